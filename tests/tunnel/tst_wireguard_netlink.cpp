// Kernel WireGuard's netlink answers, built here with libmnl's own message builders, as the
// Linux driver decodes them; and the fall-through on a machine without kernel WireGuard.

#include "services/wireguard_netlink.h"

#include <QFileInfo>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <libmnl/libmnl.h>
#include <linux/genetlink.h>
#include <linux/wireguard.h>

using namespace std::chrono_literals;
using namespace WireGuardNetlink;

namespace {

constexpr std::uint16_t Family = 0x21;

// One peer nest of a device message: its counters, or none for a peer continued from the
// message before.
struct PeerPart {
    char key;
    std::optional<std::uint64_t> rx;
    std::optional<std::uint64_t> tx;
};

QByteArray finish(nlmsghdr *message, QByteArray &buffer)
{
    buffer.truncate(message->nlmsg_len);
    return buffer;
}

QByteArray deviceMessage(const QList<PeerPart> &peers, std::uint16_t type = Family)
{
    QByteArray buffer(MNL_SOCKET_BUFFER_SIZE, '\0');
    nlmsghdr *message = WireGuardNetlink::startMessage(buffer.data(), type, NLM_F_MULTI, 0,
                                                       WG_CMD_GET_DEVICE, WG_GENL_VERSION);
    mnl_attr_put_strz(message, WGDEVICE_A_IFNAME, "velmoravpn");
    mnl_attr_put_u16(message, WGDEVICE_A_LISTEN_PORT, 51820);
    nlattr *list = mnl_attr_nest_start(message, WGDEVICE_A_PEERS);
    for (qsizetype i = 0; i < peers.size(); ++i) {
        const PeerPart &peer = peers[i];
        nlattr *nest = mnl_attr_nest_start(message, std::uint16_t(i));
        const QByteArray key(WG_KEY_LEN, peer.key);
        mnl_attr_put(message, WGPEER_A_PUBLIC_KEY, WG_KEY_LEN, key.constData());
        if (peer.rx)
            mnl_attr_put_u64(message, WGPEER_A_RX_BYTES, *peer.rx);
        if (peer.tx)
            mnl_attr_put_u64(message, WGPEER_A_TX_BYTES, *peer.tx);
        nlattr *allowed = mnl_attr_nest_start(message, WGPEER_A_ALLOWEDIPS);
        mnl_attr_nest_end(message, allowed);
        mnl_attr_nest_end(message, nest);
    }
    mnl_attr_nest_end(message, list);
    return finish(message, buffer);
}

// The end of a dump, carrying its error code; or an error message.
QByteArray controlMessage(std::uint16_t type, int error)
{
    QByteArray buffer(MNL_SOCKET_BUFFER_SIZE, '\0');
    nlmsghdr *message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = type;
    if (type == NLMSG_ERROR) {
        auto *payload =
            static_cast<nlmsgerr *>(mnl_nlmsg_put_extra_header(message, sizeof(nlmsgerr)));
        payload->error = error;
    } else {
        auto *payload = static_cast<int *>(mnl_nlmsg_put_extra_header(message, sizeof(int)));
        *payload = error;
    }
    return finish(message, buffer);
}
QByteArray done(int error = 0)
{
    return controlMessage(NLMSG_DONE, error);
}

// A peer with a 32-bit counter where 64 bits belong.
QByteArray shortCounterMessage()
{
    QByteArray buffer(MNL_SOCKET_BUFFER_SIZE, '\0');
    nlmsghdr *message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = Family;
    mnl_nlmsg_put_extra_header(message, sizeof(genlmsghdr));
    nlattr *list = mnl_attr_nest_start(message, WGDEVICE_A_PEERS);
    nlattr *nest = mnl_attr_nest_start(message, 0);
    const QByteArray key(WG_KEY_LEN, 'k');
    mnl_attr_put(message, WGPEER_A_PUBLIC_KEY, WG_KEY_LEN, key.constData());
    mnl_attr_put_u32(message, WGPEER_A_RX_BYTES, 1);
    mnl_attr_put_u64(message, WGPEER_A_TX_BYTES, 2);
    mnl_attr_nest_end(message, nest);
    mnl_attr_nest_end(message, list);
    return finish(message, buffer);
}

QByteArray familyReply(std::uint16_t id)
{
    QByteArray buffer(MNL_SOCKET_BUFFER_SIZE, '\0');
    nlmsghdr *message =
        WireGuardNetlink::startMessage(buffer.data(), GENL_ID_CTRL, 0, 0, CTRL_CMD_NEWFAMILY, 0);
    mnl_attr_put_strz(message, CTRL_ATTR_FAMILY_NAME, WG_GENL_NAME);
    mnl_attr_put_u16(message, CTRL_ATTR_FAMILY_ID, id);
    return finish(message, buffer);
}

} // namespace

Q_DECLARE_METATYPE(WireGuardNetlink::Progress)

class TestWireGuardNetlink final : public QObject {
    Q_OBJECT

private slots:
    // Datagrams fed one after the other: how far the answer got, and the peers it gave.
    void deviceAnswers_data()
    {
        QTest::addColumn<QList<QByteArray>>("datagrams");
        QTest::addColumn<Progress>("progress");
        QTest::addColumn<QList<TunnelStats>>("peers");
        using Peers = QList<TunnelStats>;
        using Datagrams = QList<QByteArray>;
        constexpr std::uint64_t Max63 = 9223372036854775807ULL;

        QTest::newRow("one peer, then the end")
            << Datagrams{deviceMessage({{'a', 1024, 2048}}), done()} << Progress::done
            << Peers{{1024, 2048}};
        QTest::newRow("one datagram holding both")
            << Datagrams{deviceMessage({{'a', 1024, 2048}}) + done()} << Progress::done
            << Peers{{1024, 2048}};
        QTest::newRow("no peer") << Datagrams{deviceMessage({}), done()} << Progress::done
                                 << Peers{};
        QTest::newRow("peer continued in the next message, then another")
            << Datagrams{deviceMessage({{'a', 1, 2}}),
                         deviceMessage({{'a', {}, {}}, {'b', 30, 40}}), done()}
            << Progress::done << Peers{{1, 2}, {30, 40}};
        QTest::newRow("largest counter") << Datagrams{deviceMessage({{'a', Max63, 0}}), done()}
                                         << Progress::done << Peers{{qint64(Max63), 0}};
        QTest::newRow("not ended yet")
            << Datagrams{deviceMessage({{'a', 1, 2}})} << Progress::more << Peers{};
        QTest::newRow("end without a device") << Datagrams{done()} << Progress::failed << Peers{};
        QTest::newRow("dump ended by an error")
            << Datagrams{deviceMessage({{'a', 1, 2}}), done(-EINTR)} << Progress::failed << Peers{};
        QTest::newRow("no such device")
            << Datagrams{controlMessage(NLMSG_ERROR, -ENODEV)} << Progress::failed << Peers{};
        QTest::newRow("counter beyond 63 bits")
            << Datagrams{deviceMessage({{'a', Max63 + 1, 2}}), done()} << Progress::failed
            << Peers{};
        QTest::newRow("rx without tx")
            << Datagrams{deviceMessage({{'a', 1, {}}}), done()} << Progress::failed << Peers{};
        QTest::newRow("continuation of another peer")
            << Datagrams{deviceMessage({{'a', 1, 2}}), deviceMessage({{'b', {}, {}}}), done()}
            << Progress::failed << Peers{};
        QTest::newRow("counter of the wrong size")
            << Datagrams{shortCounterMessage(), done()} << Progress::failed << Peers{};
        QTest::newRow("another family's message")
            << Datagrams{deviceMessage({{'a', 1, 2}}, Family + 1), done()} << Progress::failed
            << Peers{};
        QTest::newRow("cut short")
            << Datagrams{deviceMessage({{'a', 1, 2}}).chopped(4)} << Progress::more << Peers{};
        // Lengths that libmnl would take for negative numbers: it would read past the datagram,
        // or never move on from a length that rounds up to zero.
        for (const std::uint32_t length : {0x80000000u, 0xFFFFFFFFu}) {
            QByteArray message = deviceMessage({{'a', 1, 2}});
            std::memcpy(message.data(), &length, sizeof length);
            QTest::addRow("length 0x%x", length)
                << Datagrams{message, done()} << Progress::failed << Peers{};
            QTest::addRow("length 0x%x after a good message", length)
                << Datagrams{deviceMessage({{'a', 1, 2}}) + message} << Progress::failed << Peers{};
        }
    }
    void deviceAnswers()
    {
        QFETCH(QList<QByteArray>, datagrams);
        QFETCH(Progress, progress);
        QFETCH(QList<TunnelStats>, peers);
        DeviceDecoder decoder(Family);
        Progress reached = Progress::more;
        // A finished answer takes nothing more.
        for (qsizetype i = 0; i < datagrams.size() && reached == Progress::more; ++i)
            reached = decoder.feed(datagrams[i]);
        QCOMPARE(reached, progress);
        if (progress == Progress::done)
            QCOMPARE(decoder.peers(), peers);
    }

    void familyLookup()
    {
        FamilyDecoder found;
        QCOMPARE(found.feed(familyReply(0x1f)), Progress::done);
        QCOMPARE(found.familyId(), std::optional<std::uint16_t>(0x1f));

        FamilyDecoder missing;
        QCOMPARE(missing.feed(controlMessage(NLMSG_ERROR, -ENOENT)), Progress::failed);
        QCOMPARE(missing.familyId(), std::nullopt);
    }

    // Without kernel WireGuard the family lookup fails and the reader gives up at once,
    // leaving the look to the next way. (The limit is far beyond the test's own time-out: a
    // reader that waited for an answer would fail the test, not pass by its limit.)
    void noKernelWireGuard()
    {
        if (QFileInfo::exists(QStringLiteral("/sys/module/wireguard")))
            QSKIP("this kernel has WireGuard");
        QCOMPARE(QCoro::waitFor(readPeers(QStringLiteral("velmoravpn"), 1h)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestWireGuardNetlink)
#include "tst_wireguard_netlink.moc"
