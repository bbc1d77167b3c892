// The Linux driver's command lines and folders, run here with stand-in wg-quick, wg and ip,
// and a stand-in userspace WireGuard control socket. Real WireGuard is exercised in
// tst_vpn_linux_wireguard.

#include "services/tunnel_driver_support.h"
#include "services/vpn_linux_service.h"
#include "tunnel_test_support.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString Config = QStringLiteral("[Interface]\nPrivateKey = test-only-key\n");

// What wg prints in the tests where the control socket cannot answer.
const QByteArray WgTransfer = "cGVlcg==\t4096\t1024\n";
// The same counters as in WgTransfer, received first. They differ from what the control socket
// tests let the socket report, so a result shows which of the two sources it came from.
const TunnelStats WgStats{4096, 1024};

// A device's answer to "get=1" with the given peers' counters (pairs of rx, tx).
QByteArray deviceAnswer(const QList<QByteArray> &counters, const QByteArray &errnoLine = "errno=0")
{
    QByteArray text =
        "private_key=e84a434e8025528aa827bf948ab185d24c759e875b0d99ac2c4321db3df85971\n"
        "listen_port=51820\n";
    // Counters are taken in pairs, and each pair makes one peer. The key's letter follows the
    // index, so {"1", "2", "30", "40"} gives a first peer of 64 times 'a' (i = 0) and a second of
    // 64 times 'c' (i = 2). An empty list leaves only the device's own lines, which is a tunnel
    // without peers.
    for (qsizetype i = 0; i + 1 < counters.size(); i += 2)
        text += "public_key=" + QByteArray(64, char('a' + i)) +
                "\nendpoint=10.77.1.1:51820\nlast_handshake_time_sec=1\n"
                "last_handshake_time_nsec=2\nrx_bytes=" +
                counters[i] + "\ntx_bytes=" + counters[i + 1] +
                "\npersistent_keepalive_interval=25\nallowed_ip=10.77.2.1/32\n"
                "protocol_version=1\n";
    // The errno line comes last and the empty line after it ends the answer; tests that need a
    // broken ending cut or replace just this part.
    return text + errnoLine + "\n\n";
}

// Stands in for userspace WireGuard's control socket: answers every request (read up to its
// empty line) with `answer`; with `close` set it hangs up instead, with an empty answer it
// keeps silent.
class ControlSocketStandIn final : public QObject {
public:
    explicit ControlSocketStandIn(const QString &path)
    {
        QVERIFY(m_server.listen(path));
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            // One signal may stand for several waiting clients, so the queue is emptied each time.
            while (QLocalSocket *client = m_server.nextPendingConnection()) {
                ++m_connections;
                connect(client, &QLocalSocket::readyRead, client, [this, client] {
                    // A request may arrive in pieces; nothing is answered until its empty line is
                    // there. The buffer is shared by all connections and not cleared: after one
                    // look it holds "get=1\n\n", after three looks the same text three times, so
                    // request() is compared right after the first.
                    m_request += client->readAll();
                    if (!m_request.endsWith("\n\n"))
                        return;
                    // Hanging up goes before any answer. With neither set the client stays
                    // connected and hears nothing, which is how the silent case is made.
                    if (m_hangUp)
                        client->disconnectFromServer();
                    else if (!m_answer.isEmpty())
                        client->write(m_answer);
                });
            }
        });
    }
    void answer(const QByteArray &bytes) { m_answer = bytes; }
    void hangUp() { m_hangUp = true; }
    int connections() const { return m_connections; }
    QByteArray request() const { return m_request; }

private:
    QLocalServer m_server;
    QByteArray m_answer;
    QByteArray m_request;
    bool m_hangUp = false;
    int m_connections = 0;
};

} // namespace

class TestVpnLinuxService final : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The folder has to exist first: path(), and with it everything below, is resolved inside
        // it.
        m_root.emplace();
        QVERIFY(m_root->isValid());
        m_standIns.emplace(path(QStringLiteral("answers")));
        // The driver derives its configuration path from this variable; without it the tests would
        // write into the user's own configuration folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
        for (const char *name : {"wg-quick", "wg", "ip"})
            StandIns::install(binDir(), QString::fromLatin1(name));
    }
    void cleanup()
    {
        m_standIns.reset();
        m_root.reset();
        qunsetenv("XDG_CONFIG_HOME");
    }

    void commandLines()
    {
        VpnLinuxService driver = makeDriver();
        const QString file = path(QStringLiteral("config/VelmoraVPN/velmoravpn.conf"));
        QCOMPARE(driver.confPath(), file);

        // No error text means that wg-quick succeeded. The file is on disk from here until the
        // disconnect, and the mode checks must come in between: it holds the private key, so only
        // the owner may have access.
        QCOMPARE(runConnect(driver, Config).result, std::nullopt);
        QCOMPARE(modeOf(path(QStringLiteral("config/VelmoraVPN"))), 0700);
        QCOMPARE(modeOf(file), 0600);
        // No control socket folder was made in this test, so both queries have to start wg and
        // show up in the calls below.
        runGetState(driver);
        runGetStats(driver);
        QCOMPARE(runDisconnect(driver), std::nullopt);
        QVERIFY(!QFile::exists(file));
        // With the file gone wg-quick cannot know the tunnel: it is removed by name.
        QCOMPARE(runDisconnect(driver), std::nullopt);

        const QString bin = binDir() + QLatin1Char('/');
        // The whole list is compared, in order: one entry per process, the program's full path and
        // its arguments separated by tabs. The two disconnects differ, wg-quick for the first and
        // ip for the second.
        QCOMPARE(
            m_standIns->calls(),
            QStringList({bin + "wg-quick\tup\t" + file, bin + "wg\tshow\tvelmoravpn",
                         bin + "wg\tshow\tvelmoravpn\ttransfer", bin + "wg-quick\tdown\t" + file,
                         bin + "ip\tlink\tdelete\tvelmoravpn"}));
        // wg-quick runs as root and finds its own helpers through PATH: only system folders.
        QCOMPARE(m_standIns->pathGiven(QStringLiteral("wg-quick")),
                 VpnLinuxService::systemProgramDirs().join(QLatin1Char(':')));
    }

    // A connection looks at its tunnel every second: one process answers whether it is up and
    // what it counted.
    void oneProcessPerLook_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<TunnelDriver::Reading>("expected");
        using State = TunnelDriver::State;
        // The line holds the peer's key, the bytes received and the bytes sent, separated by tabs.
        QTest::newRow("up, with a peer")
            << 0 << QByteArray("cGVlcg==\t4096\t1024\n") << QByteArray()
            << TunnelDriver::Reading{State::connected, {4096, 1024}};
        // Success with no output still means a tunnel that is up; its counters are zero.
        QTest::newRow("up, no peer yet")
            << 0 << QByteArray() << QByteArray() << TunnelDriver::Reading{State::connected, {}};
        QTest::newRow("gone") << 1 << QByteArray()
                              << QByteArray("Unable to access interface: No such device\n")
                              << TunnelDriver::Reading{State::disconnected, {}};
    }
    void oneProcessPerLook()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(TunnelDriver::Reading, expected);
        m_standIns->answer(QStringLiteral("wg"), exitCode, out, err);
        VpnLinuxService driver = makeDriver();
        QCOMPARE(runRead(driver), expected);
        QCOMPARE(m_standIns->calls(),
                 QStringList{binDir() + QStringLiteral("/wg\tshow\tvelmoravpn\ttransfer")});
    }

    // The answer of userspace WireGuard's control socket, as the driver reads it.
    void deviceText_data()
    {
        // In rows that are not readable the peers column is only a filler: deviceText() compares
        // peers only when the text was decoded.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QList<TunnelStats>>("peers");
        using Peers = QList<TunnelStats>;
        QTest::newRow("one peer") << deviceAnswer({"1024", "2048"}) << true << Peers{{1024, 2048}};
        QTest::newRow("no peer yet") << deviceAnswer({}) << true << Peers{};
        QTest::newRow("two peers, in the device's order")
            << deviceAnswer({"1", "2", "30", "40"}) << true << Peers{{1, 2}, {30, 40}};
        // This is 2^63 - 1, the most a signed 64-bit counter can hold. The row "beyond 63 bits" is
        // one more and must be refused, not wrapped to a negative number.
        QTest::newRow("largest counter") << deviceAnswer({"9223372036854775807", "0"}) << true
                                         << Peers{{9223372036854775807LL, 0}};
        QTest::newRow("errno set") << deviceAnswer({"1", "2"}, "errno=22") << false << Peers{};
        QTest::newRow("only errno, set") << QByteArray("errno=1\n\n") << false << Peers{};
        QTest::newRow("errno missing")
            << QByteArray("public_key=ab\nrx_bytes=1\ntx_bytes=2\n\n") << false << Peers{};
        QTest::newRow("errno not a number")
            << deviceAnswer({"1", "2"}, "errno=x") << false << Peers{};
        QTest::newRow("a line after errno")
            << QByteArray("errno=0\npublic_key=ab\n\n") << false << Peers{};
        // Cutting one byte leaves "errno=0\n" at the end: the last line is complete, but the empty
        // line that closes the answer is not there.
        QTest::newRow("not ended by an empty line")
            << deviceAnswer({"1", "2"}).chopped(1) << false << Peers{};
        QTest::newRow("beyond 63 bits")
            << deviceAnswer({"9223372036854775808", "2"}) << false << Peers{};
        QTest::newRow("beyond 64 bits")
            << deviceAnswer({"1", "184467440737095516160"}) << false << Peers{};
        QTest::newRow("negative") << deviceAnswer({"-1", "2"}) << false << Peers{};
        QTest::newRow("plus sign") << deviceAnswer({"+1", "2"}) << false << Peers{};
        QTest::newRow("blank in a number") << deviceAnswer({" 1", "2"}) << false << Peers{};
        QTest::newRow("empty number") << deviceAnswer({"", "2"}) << false << Peers{};
        QTest::newRow("hexadecimal") << deviceAnswer({"0x10", "2"}) << false << Peers{};
        QTest::newRow("counter before any peer")
            << QByteArray("rx_bytes=1\nerrno=0\n\n") << false << Peers{};
        QTest::newRow("counter twice")
            << QByteArray("public_key=ab\nrx_bytes=1\nrx_bytes=1\ntx_bytes=2\nerrno=0\n\n") << false
            << Peers{};
        QTest::newRow("peer without tx")
            << QByteArray("public_key=ab\nrx_bytes=1\nerrno=0\n\n") << false << Peers{};
        QTest::newRow("line without =") << QByteArray("hello\nerrno=0\n\n") << false << Peers{};
        QTest::newRow("empty key") << QByteArray("=1\nerrno=0\n\n") << false << Peers{};
        QTest::newRow("only the empty line") << QByteArray("\n") << false << Peers{};
        QTest::newRow("nothing") << QByteArray() << false << Peers{};
        // The length is given because the data starts with a zero byte; read as a C string it
        // would be empty and repeat the row before.
        QTest::newRow("binary") << QByteArray("\x00\xff=\x01\n\n", 6) << false << Peers{};
    }
    void deviceText()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, readable);
        QFETCH(QList<TunnelStats>, peers);
        const std::optional<QList<TunnelStats>> decoded =
            TunnelDriverSupport::peersFromDeviceText(text);
        QCOMPARE(decoded.has_value(), readable);
        if (decoded)
            QCOMPARE(*decoded, peers);
    }

    // The end of an answer is found the same way however the bytes arrive.
    void deviceTextLength()
    {
        // Every shorter piece of the answer, the empty one included, must read as unfinished (-1).
        // Bytes after the first empty line do not count towards the length, and an empty line at
        // the very start is already an end: "\nx" gives 1.
        const QByteArray answer = deviceAnswer({"1", "2"});
        for (qsizetype cut = 0; cut < answer.size(); ++cut)
            QCOMPARE(TunnelDriverSupport::deviceTextLength(answer.first(cut)), -1);
        QCOMPARE(TunnelDriverSupport::deviceTextLength(answer), answer.size());
        QCOMPARE(TunnelDriverSupport::deviceTextLength(answer + "errno=0\n\n"), answer.size());
        QCOMPARE(TunnelDriverSupport::deviceTextLength("\nx"), 1);
    }

    // With userspace WireGuard's control socket answering, a look at the tunnel starts no
    // process; whatever the socket cannot answer well, wg answers as before.
    void controlSocket_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<TunnelStats>("expected");
        QTest::addColumn<bool>("wgRuns");
        QTest::newRow("one peer") << deviceAnswer({"10", "20"}) << false << TunnelStats{10, 20}
                                  << false;
        QTest::newRow("no peer yet") << deviceAnswer({}) << false << TunnelStats{} << false;
        // Both values lie above 4294967295, so a counter squeezed through 32 bits anywhere on the
        // way would come out wrong.
        QTest::newRow("beyond 32 bits") << deviceAnswer({"5000000000", "6000000000"}) << false
                                        << TunnelStats{5000000000, 6000000000} << false;
        // This text is readable, as deviceText() shows for two peers, yet the driver does not
        // choose between them and leaves the answer to wg.
        QTest::newRow("two peers: wg picks")
            << deviceAnswer({"1", "2", "3", "4"}) << false << WgStats << true;
        QTest::newRow("errno set")
            << deviceAnswer({"10", "20"}, "errno=5") << false << WgStats << true;
        QTest::newRow("overflowing counter")
            << deviceAnswer({"99999999999999999999", "20"}) << false << WgStats << true;
        QTest::newRow("garbage") << QByteArray("garbage\n\n") << false << WgStats << true;
        QTest::newRow("hangs up") << QByteArray() << true << WgStats << true;
        QTest::newRow("silent past the limit") << QByteArray() << false << WgStats << true;
    }
    void controlSocket()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hangUp);
        QFETCH(TunnelStats, expected);
        QFETCH(bool, wgRuns);
        // wg is given a good answer in every row, also where it must not run; a needless call then
        // shows up in calls() and not as a failed look.
        m_standIns->answer(QStringLiteral("wg"), 0, WgTransfer);
        // The socket is a file in this folder, so listening fails unless the folder is there
        // first.
        QVERIFY(QDir().mkpath(socketDir()));
        ControlSocketStandIn device(socketDir() + QStringLiteral("/velmoravpn.sock"));
        device.answer(answer);
        if (hangUp)
            device.hangUp();
        VpnLinuxService driver = makeDriver();

        using State = TunnelDriver::State;
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(runRead(driver), (TunnelDriver::Reading{State::connected, expected}));
        // The request reaches the device in every row, so wg is the second choice and not a
        // replacement for asking the socket.
        QCOMPARE(device.request(), QByteArray("get=1\n\n"));
        const QString wg = binDir() + QStringLiteral("/wg\tshow\tvelmoravpn");
        QCOMPARE(m_standIns->calls(),
                 wgRuns ? QStringList{wg + QStringLiteral("\ttransfer")} : QStringList{});
        if (wgRuns)
            return;
        // The other queries look the same way.
        QCOMPARE(runGetState(driver), State::connected);
        QCOMPARE(runGetStats(driver), expected);
        // One connection each for runRead(), runGetState() and runGetStats(): the driver connects
        // anew for every look.
        QCOMPARE(device.connections(), 3);
        QVERIFY(m_standIns->calls().isEmpty());
    }

    // No socket, or one nobody listens on: wg answers, and a missing tunnel reads as
    // disconnected as before.
    void controlSocketMissing_data()
    {
        QTest::addColumn<bool>("staleFile");
        QTest::newRow("no socket") << false;
        QTest::newRow("left-over file") << true;
    }
    void controlSocketMissing()
    {
        QFETCH(bool, staleFile);
        QVERIFY(QDir().mkpath(socketDir()));
        // An ordinary file stands where the socket would be, as after a device that did not clean
        // up. Finding the path is therefore not enough; the connection itself has to fail over to
        // wg.
        if (staleFile) {
            QFile file(socketDir() + QStringLiteral("/velmoravpn.sock"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        VpnLinuxService driver = makeDriver();
        m_standIns->answer(QStringLiteral("wg"), 0, WgTransfer);
        QCOMPARE(runRead(driver), (TunnelDriver::Reading{TunnelDriver::State::connected, WgStats}));
        m_standIns->answer(QStringLiteral("wg"), 1, {}, "Unable to access interface\n");
        QCOMPARE(runRead(driver), TunnelDriver::Reading{});
        QCOMPARE(runGetState(driver), TunnelDriver::State::disconnected);
        // Two reads and one state query, one wg process for each.
        QCOMPARE(m_standIns->calls().size(), 3);
    }

    void connectFailureText()
    {
        // The error output becomes the message: its inner line break stays, the line breaks at the
        // end are cut off.
        m_standIns->answer(QStringLiteral("wg-quick"), 1, {},
                           "[#] ip link add velmoravpn type wireguard\nLine unrecognized\n\n");
        VpnLinuxService driver = makeDriver();
        QCOMPARE(runConnect(driver, Config).result,
                 QStringLiteral("[#] ip link add velmoravpn type wireguard\nLine unrecognized"));
        // With nothing printed there is no text to show, so the exit code takes its place.
        m_standIns->answer(QStringLiteral("wg-quick"), 4);
        QCOMPARE(runConnect(driver, Config).result, QStringLiteral("Exit code 4"));
    }

    void configurationFolder_data()
    {
        QTest::addColumn<QString>("xdgConfigHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("XDG_CONFIG_HOME set") << QStringLiteral("xdg") << QStringLiteral("xdg");
        QTest::newRow("unset") << QString() << QStringLiteral("home/.config");
        QTest::newRow("relative: ignored")
            << QStringLiteral("relative/dir") << QStringLiteral("home/.config");
    }
    void configurationFolder()
    {
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, expected);
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
        // An empty value stands for a variable that is not set. The relative value is passed on as
        // it is, since path() would make it absolute and the row would no longer test anything;
        // other values are placed in the test's folder.
        if (xdgConfigHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else if (xdgConfigHome.startsWith(QLatin1String("relative")))
            qputenv("XDG_CONFIG_HOME", xdgConfigHome.toUtf8());
        else
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(xdgConfigHome)));
        const QString conf = VpnLinuxService().confPath();
        // HOME is put back before the comparison, because a failing QCOMPARE returns at once and
        // later tests would run with the changed value.
        qputenv("HOME", oldHome);
        QCOMPARE(conf, path(expected + QStringLiteral("/VelmoraVPN/velmoravpn.conf")));
    }

    // Programs are taken only from the listed absolute folders.
    void programLookup()
    {
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        StandIns::install(elsewhere, QStringLiteral("wg"));
        // The current folder now holds a wg of its own. If "." were searched, that one would be
        // found first, and the comparison below would see its path instead of the one in bin.
        QVERIFY(QDir::setCurrent(elsewhere));
        const VpnLinuxService driver(3s, {QStringLiteral("."), QStringLiteral("relative"),
                                          path(QStringLiteral("empty")), binDir()});
        QCOMPARE(driver.findProgram(QStringLiteral("wg")), binDir() + QStringLiteral("/wg"));
        // A program found in none of the folders gives an empty string; no wireguard-go was
        // installed in bin.
        QCOMPARE(driver.findProgram(QStringLiteral("wireguard-go")), QString());
        // Leaves the temporary folder before cleanup() deletes it, so that the process does not
        // stay in a folder that is gone.
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
    }

    // No wireguard-tools: the commands fail loudly, before a key reaches the disk; the
    // queries quietly.
    void programsMissing()
    {
        VpnLinuxService driver(300ms, {path(QStringLiteral("empty"))}, socketDir());
        const ConnectOutcome outcome = runConnect(driver, Config);
        // A missing program is reported by an exception, unlike a wg-quick that ran and failed,
        // whose text comes back as the result (see connectFailureText()).
        QVERIFY(outcome.thrown);
        QVERIFY2(outcome.thrown->contains(QLatin1String("wg-quick")), qPrintable(*outcome.thrown));
        QVERIFY(!QFile::exists(driver.confPath()));
        // True when the optional holds a text, that is, when the disconnect reported an error.
        QVERIFY(runDisconnect(driver));
        QCOMPARE(runGetState(driver), TunnelDriver::State::disconnected);
        QCOMPARE(runGetStats(driver), TunnelStats{});
        QVERIFY(m_standIns->calls().isEmpty());
    }

private:
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString binDir() const { return path(QStringLiteral("bin")); }
    QString socketDir() const { return path(QStringLiteral("wireguard")); }
    // Only bin is searched, so a real wg or wg-quick on the machine is not started. The short time
    // keeps the test with the silent socket quick.
    VpnLinuxService makeDriver() const { return VpnLinuxService(300ms, {binDir()}, socketDir()); }

    // Optional, so that init() can build both anew for each test and cleanup() can destroy them in
    // a chosen order.
    std::optional<QTemporaryDir> m_root;
    std::optional<StandIns> m_standIns;
};

// Gives the tests an application object without a display; the local socket's signals need its
// event loop.
QTEST_GUILESS_MAIN(TestVpnLinuxService)
#include "tst_vpn_linux_service.moc"
