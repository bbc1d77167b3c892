#include "wireguard_netlink.h"

#ifdef __linux__

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <libmnl/libmnl.h>
#include <limits>
#include <linux/genetlink.h>
#include <linux/wireguard.h>
#include <memory>
#include <net/if.h>
#include <sys/socket.h>

namespace WireGuardNetlink {

namespace {

// What one message was read into: the decoder it belongs to, and whether it went wrong.
struct FamilyContext {
    std::optional<std::uint16_t> id;
};

int familyAttribute(const nlattr *attribute, void *data)
{
    if (mnl_attr_get_type(attribute) == CTRL_ATTR_FAMILY_ID) {
        if (mnl_attr_validate(attribute, MNL_TYPE_U16) < 0)
            return MNL_CB_ERROR;
        static_cast<FamilyContext *>(data)->id = mnl_attr_get_u16(attribute);
    }
    return MNL_CB_OK;
}

int familyMessage(const nlmsghdr *message, void *data)
{
    if (message->nlmsg_type != GENL_ID_CTRL ||
        mnl_nlmsg_get_payload_len(message) < sizeof(genlmsghdr))
        return MNL_CB_ERROR;
    return mnl_attr_parse(message, sizeof(genlmsghdr), familyAttribute, data);
}

struct DeviceContext {
    DeviceDecoder *decoder;
    std::uint16_t familyId;
    bool sawDevice = false;
};

int peerAttribute(const nlattr *attribute, void *data)
{
    auto *peer = static_cast<DeviceDecoder::Peer *>(data);
    switch (mnl_attr_get_type(attribute)) {
    case WGPEER_A_PUBLIC_KEY:
        if (mnl_attr_validate2(attribute, MNL_TYPE_BINARY, WG_KEY_LEN) < 0)
            return MNL_CB_ERROR;
        peer->publicKey =
            QByteArray(static_cast<const char *>(mnl_attr_get_payload(attribute)), WG_KEY_LEN);
        break;
    case WGPEER_A_RX_BYTES:
    case WGPEER_A_TX_BYTES: {
        std::optional<qint64> &slot =
            mnl_attr_get_type(attribute) == WGPEER_A_RX_BYTES ? peer->rx : peer->tx;
        if (slot || mnl_attr_validate(attribute, MNL_TYPE_U64) < 0)
            return MNL_CB_ERROR;
        const std::uint64_t value = mnl_attr_get_u64(attribute);
        // The counters are kept as signed 64-bit numbers, as wg's text is read.
        if (value > std::uint64_t(std::numeric_limits<qint64>::max()))
            return MNL_CB_ERROR;
        slot = qint64(value);
        break;
    }
    default:
        break;
    }
    return MNL_CB_OK;
}

int peerEntry(const nlattr *attribute, void *data)
{
    if (mnl_attr_validate(attribute, MNL_TYPE_NESTED) < 0)
        return MNL_CB_ERROR;
    DeviceDecoder::Peer peer;
    if (mnl_attr_parse_nested(attribute, peerAttribute, &peer) <= MNL_CB_STOP)
        return MNL_CB_ERROR;
    return static_cast<DeviceContext *>(data)->decoder->addPeer(peer) ? MNL_CB_OK : MNL_CB_ERROR;
}

int deviceAttribute(const nlattr *attribute, void *data)
{
    if (mnl_attr_get_type(attribute) != WGDEVICE_A_PEERS)
        return MNL_CB_OK;
    if (mnl_attr_validate(attribute, MNL_TYPE_NESTED) < 0)
        return MNL_CB_ERROR;
    return mnl_attr_parse_nested(attribute, peerEntry, data);
}

int deviceMessage(const nlmsghdr *message, void *data)
{
    auto *context = static_cast<DeviceContext *>(data);
    if (message->nlmsg_type != context->familyId ||
        mnl_nlmsg_get_payload_len(message) < sizeof(genlmsghdr))
        return MNL_CB_ERROR;
    context->sawDevice = true;
    return mnl_attr_parse(message, sizeof(genlmsghdr), deviceAttribute, data);
}

// An error message ends the answer: with 0 it acknowledges, otherwise it is the failure.
int errorMessage(const nlmsghdr *message, void *)
{
    if (mnl_nlmsg_get_payload_len(message) < sizeof(nlmsgerr))
        return MNL_CB_ERROR;
    nlmsgerr error{};
    memcpy(&error, mnl_nlmsg_get_payload(message), sizeof(error));
    return error.error == 0 ? MNL_CB_STOP : MNL_CB_ERROR;
}

// The end of a dump carries the dump's own error code (0 or a negative errno).
int doneMessage(const nlmsghdr *message, void *)
{
    if (mnl_nlmsg_get_payload_len(message) >= sizeof(int)) {
        int error = 0;
        memcpy(&error, mnl_nlmsg_get_payload(message), sizeof(error));
        if (error != 0)
            return MNL_CB_ERROR;
    }
    return MNL_CB_STOP;
}

// Handlers for the control messages below NLMSG_MIN_TYPE that matter here; with the array
// given, libmnl's own handlers are not used for these types. (libmnl takes the array as
// mutable, hence a fresh one each time.)
std::array<mnl_cb_t, NLMSG_DONE + 1> controlHandlers()
{
    std::array<mnl_cb_t, NLMSG_DONE + 1> handlers{};
    handlers[NLMSG_ERROR] = errorMessage;
    handlers[NLMSG_DONE] = doneMessage;
    return handlers;
}

// libmnl reads a message's length as a signed int: a length of 2 GiB or more passes its
// bounds check and then either walks off the datagram or, rounded up past 4 GiB, stays on the
// same message for ever. The kernel never sends one; a datagram that holds one is refused.
bool lengthsInRange(QByteArrayView datagram)
{
    qsizetype at = 0;
    while (datagram.size() - at >= qsizetype(sizeof(nlmsghdr))) {
        std::uint32_t length = 0;
        std::memcpy(&length, datagram.data() + at + offsetof(nlmsghdr, nlmsg_len), sizeof length);
        if (length > std::uint32_t(std::numeric_limits<int>::max()))
            return false;
        if (length < sizeof(nlmsghdr) || qsizetype(length) > datagram.size() - at)
            return true; // libmnl stops at this message by itself
        at += qsizetype(NLMSG_ALIGN(length));
    }
    return true;
}

} // namespace

FamilyDecoder::FamilyDecoder(std::uint32_t sequence, std::uint32_t portId)
    : m_sequence(sequence), m_portId(portId)
{}

Progress FamilyDecoder::feed(QByteArrayView datagram)
{
    if (!lengthsInRange(datagram))
        return Progress::failed;
    FamilyContext context;
    std::array handlers = controlHandlers();
    const int result = mnl_cb_run2(datagram.data(), size_t(datagram.size()), m_sequence, m_portId,
                                   familyMessage, &context, handlers.data(), handlers.size());
    if (result == MNL_CB_ERROR)
        return Progress::failed;
    if (context.id)
        m_familyId = context.id;
    if (m_familyId)
        return Progress::done;
    return result == MNL_CB_STOP ? Progress::failed : Progress::more;
}

DeviceDecoder::DeviceDecoder(std::uint16_t familyId, std::uint32_t sequence, std::uint32_t portId)
    : m_familyId(familyId), m_sequence(sequence), m_portId(portId)
{}

Progress DeviceDecoder::feed(QByteArrayView datagram)
{
    if (!lengthsInRange(datagram))
        return Progress::failed;
    DeviceContext context{this, m_familyId};
    std::array handlers = controlHandlers();
    const int result = mnl_cb_run2(datagram.data(), size_t(datagram.size()), m_sequence, m_portId,
                                   deviceMessage, &context, handlers.data(), handlers.size());
    m_sawDevice = m_sawDevice || context.sawDevice;
    if (result == MNL_CB_ERROR)
        return Progress::failed;
    if (result == MNL_CB_STOP)
        return m_sawDevice ? Progress::done : Progress::failed;
    return Progress::more;
}

bool DeviceDecoder::addPeer(const Peer &peer)
{
    if (peer.publicKey.isEmpty() || peer.rx.has_value() != peer.tx.has_value())
        return false;
    if (peer.rx) {
        m_peers.append(peer);
        return true;
    }
    // Without counters it continues the peer before it.
    return !m_peers.isEmpty() && m_peers.last().publicKey == peer.publicKey;
}

QList<TunnelStats> DeviceDecoder::peers() const
{
    QList<TunnelStats> counters;
    counters.reserve(m_peers.size());
    for (const Peer &peer : m_peers)
        counters.append(TunnelStats{*peer.rx, *peer.tx});
    return counters;
}

namespace {

// Wakes when the socket has something to read. (QSocketNotifier::activated carries a
// private-signal tag that QCoro cannot await directly.)
class ReadWatch final : public QObject {
    Q_OBJECT

public:
    explicit ReadWatch(int descriptor) : m_notifier(descriptor, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &ReadWatch::readable);
    }

signals:
    void readable();

private:
    QSocketNotifier m_notifier;
};

struct SocketCloser {
    void operator()(mnl_socket *socket) const { mnl_socket_close(socket); }
};
using Socket = std::unique_ptr<mnl_socket, SocketCloser>;

// Large enough for one datagram of a dump, which the kernel sizes to what the reader can take.
constexpr size_t DatagramSize = 32768;

template <typename Decoder>
QCoro::Task<bool> exchange(mnl_socket *socket, ReadWatch *watch, QByteArray request,
                           Decoder *decoder, QDeadlineTimer deadline)
{
    if (mnl_socket_sendto(socket, request.constData(), size_t(request.size())) < 0)
        co_return false;
    QByteArray datagram(DatagramSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket, datagram.data(), DatagramSize);
        if (received < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                co_return false;
            const auto remaining =
                std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
            if (!co_await qCoro(watch, &ReadWatch::readable, remaining))
                co_return false;
            continue;
        }
        switch (decoder->feed(QByteArrayView(datagram.constData(), received))) {
        case Progress::more:
            break;
        case Progress::done:
            co_return true;
        case Progress::failed:
            co_return false;
        }
    }
}

// A generic netlink request: header, command, then one string attribute.
QByteArray request(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence,
                   std::uint8_t command, std::uint8_t version, std::uint16_t attribute,
                   const QByteArray &value)
{
    QByteArray buffer(MNL_SOCKET_BUFFER_SIZE, '\0');
    nlmsghdr *message = startMessage(buffer.data(), type, flags, sequence, command, version);
    mnl_attr_put_strz(message, attribute, value.constData());
    buffer.truncate(message->nlmsg_len);
    return buffer;
}

} // namespace

nlmsghdr *startMessage(char *buffer, std::uint16_t type, std::uint16_t flags,
                       std::uint32_t sequence, std::uint8_t command, std::uint8_t version)
{
    nlmsghdr *message = mnl_nlmsg_put_header(buffer);
    message->nlmsg_type = type;
    message->nlmsg_flags = flags;
    message->nlmsg_seq = sequence;
    auto *header =
        static_cast<genlmsghdr *>(mnl_nlmsg_put_extra_header(message, sizeof(genlmsghdr)));
    header->cmd = command;
    header->version = version;
    return message;
}

QCoro::Task<std::optional<QList<TunnelStats>>> readPeers(QString interfaceName,
                                                         std::chrono::milliseconds limit)
{
    const QByteArray name = interfaceName.toUtf8();
    if (name.isEmpty() || name.size() >= IFNAMSIZ || name.contains('\0'))
        co_return std::nullopt;
    const Socket socket(mnl_socket_open2(NETLINK_GENERIC, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        co_return std::nullopt;
    const std::uint32_t portId = mnl_socket_get_portid(socket.get());
    ReadWatch watch(mnl_socket_get_fd(socket.get()));
    const QDeadlineTimer deadline(limit);

    // Without the kernel module there is no such family: the lookup fails at once.
    FamilyDecoder family(1, portId);
    if (!co_await exchange(socket.get(), &watch,
                           request(GENL_ID_CTRL, NLM_F_REQUEST, 1, CTRL_CMD_GETFAMILY, 1,
                                   CTRL_ATTR_FAMILY_NAME, QByteArrayLiteral(WG_GENL_NAME)),
                           &family, deadline))
        co_return std::nullopt;

    DeviceDecoder device(*family.familyId(), 2, portId);
    if (!co_await exchange(socket.get(), &watch,
                           request(*family.familyId(), NLM_F_REQUEST | NLM_F_DUMP, 2,
                                   WG_CMD_GET_DEVICE, WG_GENL_VERSION, WGDEVICE_A_IFNAME, name),
                           &device, deadline))
        co_return std::nullopt;
    co_return device.peers();
}

} // namespace WireGuardNetlink

#include "wireguard_netlink.moc"

#endif
