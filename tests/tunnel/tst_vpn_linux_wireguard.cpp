// The Linux driver against real wireguard-tools and wireguard-go. A WireGuard peer runs in
// one network namespace; the driver works in another. The test executable runs twice: the
// outer run builds the two namespaces and the peer, then starts itself again under
// `ip netns exec` (the inner run, marked by an environment variable) where the driver's
// operations are checked; the outer run then checks that nothing of the tunnel is left.
// Needs root and /dev/net/tun; skipped otherwise.
//
// Run as root, the executable first starts itself again under `unshare` in mount and pid
// namespaces of its own: the network namespaces' names live on a private /run/netns, and when
// the test ends in any way (a failed check, an abort, ctest's time-out killing it) the kernel
// ends every process it started and the namespaces go with them.

#include "controller/controller_test_support.h"
#include "services/vpn_linux_service.h"
#include "support/test_requirements.h"
#include "tunnel_test_support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Set in the inner run to the work folder the outer run prepared.
constexpr char InnerWorkDirVariable[] = "VELMORA_WG_TEST_WORKDIR";
// Set in the outer run once it runs in namespaces of its own, to the pid it had before: the
// names it makes carry that pid, so they tell runs apart as seen from outside.
constexpr char PrivateRunVariable[] = "VELMORA_WG_TEST_PRIVATE";
// When set, the outer run stops once the peer is up and waits to be killed (the check that
// a killed run leaves nothing behind).
constexpr char HoldVariable[] = "VELMORA_WG_TEST_HOLD";

// Children that must not outlive the test: killed when it dies, however it dies.
void endWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Addresses exist only inside the two namespaces this test makes.
const QString PeerLinkAddress = QStringLiteral("10.77.1.1");
const QString ClientLinkAddress = QStringLiteral("10.77.1.2");
const QString PeerTunnelAddress = QStringLiteral("10.77.2.1");
const QString ClientTunnelAddress = QStringLiteral("10.77.2.2");
constexpr int PeerPort = 51820;

struct CommandResult {
    int exitCode = -1;
    QByteArray output;
};

// Blocking runs are fine in a test.
CommandResult runCommand(const QString &program, const QStringList &arguments,
                         const QByteArray &input = {})
{
    QProcess process;
    endWithParent(process);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10'000))
        return {-1, process.errorString().toUtf8()};
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished(5'000);
        return {-1, "timed out"};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll()};
}

QString systemProgram(const QString &name)
{
    return VpnLinuxService().findProgram(name);
}

bool interfaceExists(const QString &name)
{
    return runCommand(systemProgram(QStringLiteral("ip")),
                      {QStringLiteral("link"), QStringLiteral("show"), name})
               .exitCode == 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The real driver, with a hook that runs once an install has started: wg-quick up is then
// running, so whatever the hook starts lands in the middle of it.
class InstallHookDriver final : public TunnelDriver {
public:
    std::function<void()> onInstallStarted;

    QCoro::Task<std::optional<QString>> connect(QString config) override
    {
        QCoro::Task<std::optional<QString>> install = m_real.connect(std::move(config));
        if (const auto hook = std::exchange(onInstallStarted, {}))
            hook();
        co_return co_await std::move(install);
    }
    QCoro::Task<> disconnect() override { return m_real.disconnect(); }
    QCoro::Task<State> getState() override
    {
        ++queriesRunning;
        const State state = co_await m_real.getState();
        --queriesRunning;
        co_return state;
    }
    QCoro::Task<TunnelStats> getStats() override
    {
        ++queriesRunning;
        const TunnelStats stats = co_await m_real.getStats();
        --queriesRunning;
        co_return stats;
    }

    // State and counter queries still waiting for wg: a statistics tick started just before
    // a disconnect finishes after it, and must not outlive the controller.
    int queriesRunning = 0;

private:
    VpnLinuxService m_real;
};

} // namespace

// ---- Inner run: inside the client namespace ----

class TestDriverInNamespace final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_workDir = qEnvironmentVariable(InnerWorkDirVariable);
        // wireguard-go keeps its control socket in /run/wireguard, which is not per network
        // namespace: a private one keeps this tunnel apart from any other "velmoravpn" on
        // the machine. `ip netns exec` gave this process its own mount namespace; make sure
        // of it before mounting anything.
        // The outer run is the parent (`ip netns exec` replaced itself with this program).
        struct stat own {};
        struct stat outer {};
        const QByteArray outerNs = "/proc/" + QByteArray::number(::getppid()) + "/ns/mnt";
        QVERIFY(::stat("/proc/self/ns/mnt", &own) == 0 && ::stat(outerNs.constData(), &outer) == 0);
        QVERIFY2(own.st_ino != outer.st_ino, "not in a private mount namespace");
        QVERIFY(QDir().mkpath(QStringLiteral("/run/wireguard")));
        QVERIFY2(::mount("velmora-test", "/run/wireguard", "tmpfs", MS_NOSUID | MS_NODEV,
                         "mode=0700") == 0,
                 strerror(errno));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_workDir + QStringLiteral("/config")));
        m_config = QString::fromUtf8(readFile(m_workDir + QStringLiteral("/client.conf")));
        QVERIFY(!m_config.isEmpty());
    }

    void cleanup()
    {
        // Whatever a failed check left up goes before the next test.
        runCommand(systemProgram(QStringLiteral("ip")),
                   {QStringLiteral("link"), QStringLiteral("delete"), TunnelDriver::TunnelName});
        QFile::remove(VpnLinuxService().confPath());
    }

    void connectExchangeDisconnect()
    {
        VpnLinuxService driver;
        QCOMPARE(runGetState(driver), TunnelDriver::State::disconnected);
        QCOMPARE(runGetStats(driver), TunnelStats{});

        const ConnectOutcome outcome = runConnect(driver, m_config);
        QCOMPARE(outcome.thrown, std::nullopt);
        QCOMPARE(outcome.result, std::nullopt);
        QVERIFY(interfaceExists(TunnelDriver::TunnelName));
        QCOMPARE(modeOf(driver.confDir()), 0700);
        QCOMPARE(modeOf(driver.confPath()), 0600);
        QCOMPARE(readFile(driver.confPath()), m_config.toUtf8());
        QCOMPARE(runGetState(driver), TunnelDriver::State::connected);

        // One TCP attempt to the peer's tunnel address: nothing listens there, so the
        // peer's answer is a reset, and it can only come back through the tunnel.
        QTcpSocket socket;
        socket.connectToHost(PeerTunnelAddress, 9);
        QVERIFY(!socket.waitForConnected(5'000));
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);

        const TunnelStats stats = runGetStats(driver);
        QVERIFY2(stats.rx > 0 && stats.tx > 0,
                 qPrintable(QStringLiteral("rx %1, tx %2").arg(stats.rx).arg(stats.tx)));

        QCOMPARE(runDisconnect(driver), std::nullopt);
        QVERIFY(!interfaceExists(TunnelDriver::TunnelName));
        QVERIFY(!QFile::exists(driver.confPath()));
        QCOMPARE(runGetState(driver), TunnelDriver::State::disconnected);
        QCOMPARE(runGetStats(driver), TunnelStats{});
    }

    // While the tunnel is up a look at it asks wireguard-go's control socket: the counters wg
    // prints, without a process. Without the socket, wg answers as before.
    void readsThroughTheControlSocket()
    {
        VpnLinuxService installer;
        QCOMPARE(runConnect(installer, m_config).result, std::nullopt);
        QVERIFY(QFileInfo::exists(VpnLinuxService::systemControlSocketDir() +
                                  QStringLiteral("/velmoravpn.sock")));
        QTcpSocket socket;
        socket.connectToHost(PeerTunnelAddress, 9);
        QVERIFY(!socket.waitForConnected(5'000));

        // The drivers' wg notes each run, then is the real one.
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString runs = bin.filePath(QStringLiteral("runs.log"));
        {
            QFile wrapper(bin.filePath(QStringLiteral("wg")));
            QVERIFY(wrapper.open(QIODevice::WriteOnly));
            wrapper.write("#!/bin/sh\necho \"$*\" >>'" + QFile::encodeName(runs) + "'\nexec '" +
                          QFile::encodeName(systemProgram(QStringLiteral("wg"))) + "' \"$@\"\n");
            QVERIFY(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        VpnLinuxService direct(3s, {bin.path()});
        VpnLinuxService withoutSocket(3s, {bin.path()}, bin.filePath(QStringLiteral("none")));
        const auto runCount = [&runs] { return readFile(runs).count('\n'); };

        // Keepalives may move the counters between two looks: look until they hold still.
        // The number of wg runs must be right on every look.
        bool wrongRuns = false;
        const auto sameCounters = [&] {
            const TunnelStats printed = wgTransfer();
            const int before = runCount();
            const TunnelDriver::Reading viaSocket = runRead(direct);
            const bool noProcess = runCount() == before;
            const TunnelDriver::Reading viaWg = runRead(withoutSocket);
            const bool oneProcess = runCount() == before + 1;
            const TunnelDriver::Reading connected{TunnelDriver::State::connected, printed};
            wrongRuns = wrongRuns || !noProcess || !oneProcess;
            return printed.rx > 0 && printed.tx > 0 && viaSocket == connected &&
                   viaWg == connected && wgTransfer() == printed;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sameCounters() || wrongRuns, 30'000);
        QVERIFY2(!wrongRuns, "the control socket's look ran wg, or the other did not");

        // Once the tunnel is gone, so is its socket, and wg tells the tunnel is missing.
        QCOMPARE(runDisconnect(installer), std::nullopt);
        const int before = runCount();
        QCOMPARE(runRead(direct), TunnelDriver::Reading{});
        QCOMPARE(runCount(), before + 1);
    }

    // The file is gone but the tunnel is up: it is removed by its name.
    void disconnectWithoutTheFile()
    {
        VpnLinuxService driver;
        QCOMPARE(runConnect(driver, m_config).result, std::nullopt);
        QVERIFY(QFile::remove(driver.confPath()));
        QCOMPARE(runDisconnect(driver), std::nullopt);
        QVERIFY(!interfaceExists(TunnelDriver::TunnelName));
    }

    void rejectedConfiguration()
    {
        VpnLinuxService driver;
        QString broken = m_config;
        broken.replace(QRegularExpression(QStringLiteral("PrivateKey = \\S+")),
                       QStringLiteral("PrivateKey = not-a-key"));
        const ConnectOutcome outcome = runConnect(driver, broken);
        QCOMPARE(outcome.thrown, std::nullopt);
        QVERIFY(outcome.result);
        QVERIFY2(outcome.result->contains(QLatin1String("Key is not the correct length")),
                 qPrintable(*outcome.result));
        QCOMPARE(*outcome.result, outcome.result->trimmed());
        QVERIFY(!interfaceExists(TunnelDriver::TunnelName));
        QCOMPARE(runDisconnect(driver), std::nullopt);
    }

    // The controller over the real driver: a disconnect while wg-quick up still runs waits
    // for the install and then removes the tunnel, so none is left up unwatched.
    void disconnectDuringInstallLeavesNoTunnel()
    {
        ControllerRig rig;
        rig.serveDetail(7, 3, m_config.toUtf8());
        InstallHookDriver driver;
        VpnTiming timing = fastTiming();
        timing.connectPollInterval = 50ms;
        VpnProvider vpn(*rig.api, driver, *rig.store, timing);
        std::optional<QCoro::Task<>> stopping;
        driver.onInstallStarted = [&] { stopping.emplace(vpn.disconnect()); };

        auto connecting = vpn.connectToServer(server(7), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(stopping && stopping->isReady() && connecting.isReady(), 30'000);
        QCOMPARE(vpn.stage(), VpnProvider::AppVpnStage::idle);
        QCOMPARE(vpn.errorMessage(), QString());
        QVERIFY(!interfaceExists(TunnelDriver::TunnelName));
        QCOMPARE(runGetState(driver), TunnelDriver::State::disconnected);

        // Nothing was left behind: the next connect comes up, and goes again.
        runTask(vpn.connectToServer(server(7), nullptr));
        QCOMPARE(vpn.errorMessage(), QString());
        QCOMPARE(vpn.stage(), VpnProvider::AppVpnStage::connected);
        runTask(vpn.disconnect());
        QVERIFY(!interfaceExists(TunnelDriver::TunnelName));
        runTask(vpn.settle());
        QTRY_COMPARE_WITH_TIMEOUT(driver.queriesRunning, 0, 10'000);
    }

private:
    // The counters as `wg show NAME transfer` prints them, for the one peer.
    static TunnelStats wgTransfer()
    {
        const CommandResult result = runCommand(
            systemProgram(QStringLiteral("wg")),
            {QStringLiteral("show"), TunnelDriver::TunnelName, QStringLiteral("transfer")});
        const QList<QByteArray> pieces = result.output.trimmed().split('\t');
        if (result.exitCode != 0 || pieces.size() != 3)
            return {-1, -1};
        return {pieces[1].toLongLong(), pieces[2].toLongLong()};
    }

    QString m_workDir;
    QString m_config;
};

// ---- Outer run: builds the namespaces and the peer, runs the inner run, cleans up ----

class TestVpnLinuxWireGuard final : public QObject {
    Q_OBJECT

public:
    ~TestVpnLinuxWireGuard() override { tearDown(); }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            VELMORA_SKIP("needs root to make network namespaces and tunnel interfaces");
        if (!QFileInfo::exists(QStringLiteral("/dev/net/tun")))
            VELMORA_SKIP("needs /dev/net/tun");
        for (const char *name : {"ip", "wg", "wg-quick", "wireguard-go"}) {
            if (systemProgram(QString::fromLatin1(name)).isEmpty())
                VELMORA_SKIP(QByteArray("needs ") + name +
                             " (wireguard-tools, wireguard-go, iproute2)");
        }
        if (!qEnvironmentVariableIsSet(PrivateRunVariable))
            VELMORA_SKIP("needs unshare (util-linux) to run in namespaces of its own");
        QVERIFY(m_workDir.isValid());

        // This run's own /run/netns (so no name can meet a namespace of the machine's or of
        // another run) and /run/wireguard (the peer's control socket).
        for (const auto &[folder, options] :
             {std::pair{"/run/netns", "mode=0755"}, std::pair{"/run/wireguard", "mode=0700"}}) {
            QVERIFY(QDir().mkpath(QString::fromLatin1(folder)));
            QVERIFY2(::mount("velmora-test", folder, "tmpfs", MS_NOSUID | MS_NODEV, options) == 0,
                     strerror(errno));
        }

        // Names carry the pid the run had outside its pid namespace, so that the interfaces
        // and processes of parallel runs are told apart from outside.
        const QString id = qEnvironmentVariable(PrivateRunVariable);
        m_peerNs = QStringLiteral("velmora-wgpeer-") + id;
        m_clientNs = QStringLiteral("velmora-wgclient-") + id;
        m_peerInterface = QStringLiteral("vwgpeer") + id;

        // A namespace left by an earlier run that died with the same pid goes first.
        for (const QString &ns : {m_peerNs, m_clientNs})
            runCommand(systemProgram(QStringLiteral("ip")),
                       {QStringLiteral("netns"), QStringLiteral("delete"), ns});
        QVERIFY(ip({"netns", "add", m_peerNs}));
        m_madeNamespaces << m_peerNs;
        QVERIFY(ip({"netns", "add", m_clientNs}));
        m_madeNamespaces << m_clientNs;
        QVERIFY(ip({"link", "add", "vwga" + id, "netns", m_peerNs, "type", "veth", "peer", "name",
                    "vwgb" + id, "netns", m_clientNs}));
        QVERIFY(
            ip({"-n", m_peerNs, "address", "add", PeerLinkAddress + "/24", "dev", "vwga" + id}));
        QVERIFY(ip({"-n", m_peerNs, "link", "set", "vwga" + id, "up"}));
        QVERIFY(ip(
            {"-n", m_clientNs, "address", "add", ClientLinkAddress + "/24", "dev", "vwgb" + id}));
        QVERIFY(ip({"-n", m_clientNs, "link", "set", "vwgb" + id, "up"}));
        QVERIFY(ip({"-n", m_clientNs, "link", "set", "lo", "up"}));

        const QByteArray peerKey = wg({"genkey"});
        const QByteArray clientKey = wg({"genkey"});
        const QByteArray peerPublic = wg({"pubkey"}, peerKey + '\n');
        const QByteArray clientPublic = wg({"pubkey"}, clientKey + '\n');
        QVERIFY(!peerKey.isEmpty() && !clientPublic.isEmpty());

        // The peer: wireguard-go in the foreground (`ip netns exec` replaces itself with it), so
        // its pid is ours to end, and it dies with this process.
        endWithParent(m_peer);
        m_peer.start(systemProgram(QStringLiteral("ip")),
                     {QStringLiteral("netns"), QStringLiteral("exec"), m_peerNs,
                      systemProgram(QStringLiteral("wireguard-go")), QStringLiteral("-f"),
                      m_peerInterface});
        QVERIFY(m_peer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(runCommand(systemProgram(QStringLiteral("ip")),
                                            {QStringLiteral("-n"), m_peerNs, QStringLiteral("link"),
                                             QStringLiteral("show"), m_peerInterface})
                                         .exitCode == 0,
                                 10'000);
        const QString peerKeyFile = m_workDir.filePath(QStringLiteral("peer.key"));
        QVERIFY(writeOwnerOnly(peerKeyFile, peerKey + '\n'));
        const CommandResult set = runCommand(
            systemProgram(QStringLiteral("ip")),
            {"netns", "exec", m_peerNs, systemProgram(QStringLiteral("wg")), "set", m_peerInterface,
             "listen-port", QString::number(PeerPort), "private-key", peerKeyFile, "peer",
             QString::fromLatin1(clientPublic), "allowed-ips", ClientTunnelAddress + "/32"});
        QVERIFY2(set.exitCode == 0, set.output.constData());
        QVERIFY(ip(
            {"-n", m_peerNs, "address", "add", PeerTunnelAddress + "/24", "dev", m_peerInterface}));
        QVERIFY(ip({"-n", m_peerNs, "link", "set", m_peerInterface, "up"}));

        // The client's configuration, as the backend would hand it over (without DNS).
        QVERIFY(writeOwnerOnly(m_workDir.filePath(QStringLiteral("client.conf")),
                               QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = %2/32\n\n"
                                              "[Peer]\nPublicKey = %3\nEndpoint = %4:%5\n"
                                              "AllowedIPs = %6/32\nPersistentKeepalive = 25\n")
                                   .arg(QString::fromLatin1(clientKey), ClientTunnelAddress,
                                        QString::fromLatin1(peerPublic), PeerLinkAddress)
                                   .arg(PeerPort)
                                   .arg(PeerTunnelAddress)
                                   .toUtf8()));

        if (qEnvironmentVariableIsSet(HoldVariable)) {
            qInfo("peer up; holding until killed");
            for (;;)
                ::pause();
        }
    }

    void driverInClientNamespace()
    {
        QProcess inner;
        endWithParent(inner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(InnerWorkDirVariable), m_workDir.path());
        inner.setProcessEnvironment(environment);
        inner.setProcessChannelMode(QProcess::MergedChannels);
        inner.start(systemProgram(QStringLiteral("ip")),
                    {QStringLiteral("netns"), QStringLiteral("exec"), m_clientNs,
                     QCoreApplication::applicationFilePath()});
        QVERIFY(inner.waitForStarted());
        const bool finished = inner.waitForFinished(120'000);
        if (!finished) {
            inner.kill();
            inner.waitForFinished();
        }
        const QByteArray output = inner.readAll();
        for (const QByteArray &line : output.split('\n'))
            qInfo().noquote() << "  inner:" << line;
        QVERIFY2(finished, "the run inside the namespace did not end");
        QCOMPARE(inner.exitStatus(), QProcess::NormalExit);
        QCOMPARE(inner.exitCode(), 0);

        // Nothing of the tunnel is left in the client namespace: no interface, no
        // wireguard-go.
        const CommandResult link =
            runCommand(systemProgram(QStringLiteral("ip")),
                       {QStringLiteral("-n"), m_clientNs, QStringLiteral("link"),
                        QStringLiteral("show"), TunnelDriver::TunnelName});
        QVERIFY(link.exitCode != 0);
        QTRY_COMPARE_WITH_TIMEOUT(namespacePids(m_clientNs), QList<qint64>(), 5'000);
    }

    void cleanupTestCase() { tearDown(); }

private:
    static bool ip(const QStringList &arguments)
    {
        const CommandResult result = runCommand(systemProgram(QStringLiteral("ip")), arguments);
        if (result.exitCode != 0)
            qWarning().noquote() << "ip" << arguments.join(QLatin1Char(' '))
                                 << "failed:" << result.output;
        return result.exitCode == 0;
    }

    QByteArray wg(const QStringList &arguments, const QByteArray &input = {})
    {
        const CommandResult result =
            runCommand(systemProgram(QStringLiteral("wg")), arguments, input);
        return result.exitCode == 0 ? result.output.trimmed() : QByteArray();
    }

    static bool writeOwnerOnly(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) &&
               file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) &&
               file.write(bytes) == bytes.size();
    }

    static QList<qint64> namespacePids(const QString &ns)
    {
        QList<qint64> pids;
        const CommandResult result =
            runCommand(systemProgram(QStringLiteral("ip")),
                       {QStringLiteral("netns"), QStringLiteral("pids"), ns});
        for (const QByteArray &line : result.output.split('\n')) {
            bool ok = false;
            const qint64 pid = line.trimmed().toLongLong(&ok);
            if (ok)
                pids << pid;
        }
        return pids;
    }

    // Ends the peer, anything still running in the namespaces, and the namespaces (the
    // veth pair and the tunnel interfaces go with them). Safe to call more than once.
    void tearDown()
    {
        if (m_peer.state() != QProcess::NotRunning) {
            m_peer.terminate();
            if (!m_peer.waitForFinished(3'000)) {
                m_peer.kill();
                m_peer.waitForFinished(3'000);
            }
        }
        for (const QString &ns : std::as_const(m_madeNamespaces)) {
            for (qint64 pid : namespacePids(ns))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            runCommand(systemProgram(QStringLiteral("ip")),
                       {QStringLiteral("netns"), QStringLiteral("delete"), ns});
        }
        m_madeNamespaces.clear();
        // A peer that had to be killed leaves its control socket behind.
        if (!m_peerInterface.isEmpty())
            QFile::remove(QStringLiteral("/run/wireguard/%1.sock").arg(m_peerInterface));
    }

    QTemporaryDir m_workDir;
    QString m_peerNs;
    QString m_clientNs;
    QString m_peerInterface;
    QStringList m_madeNamespaces;
    QProcess m_peer;
};

namespace {

// As root, runs this executable again in mount and pid namespaces of its own, with this test
// as the pid namespace's first process: when it ends, the kernel ends every process left in
// there, and the private /run/netns with the network namespaces' names goes too. unshare's
// --kill-child ends the test when unshare itself is killed (ctest's time-out). Returns only
// when that cannot be done; initTestCase() then says why.
void enterPrivateNamespaces(char *argv[])
{
    if (::geteuid() != 0 || qEnvironmentVariableIsSet(PrivateRunVariable) ||
        qEnvironmentVariableIsSet(InnerWorkDirVariable))
        return;
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        return;
    const QByteArray self =
        QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    qputenv(PrivateRunVariable, QByteArray::number(::getpid()));
    const QByteArray program = QFile::encodeName(unshare);
    std::vector<char *> arguments{const_cast<char *>(program.constData()),
                                  const_cast<char *>("--mount"),
                                  const_cast<char *>("--propagation"),
                                  const_cast<char *>("private"),
                                  const_cast<char *>("--pid"),
                                  const_cast<char *>("--fork"),
                                  const_cast<char *>("--kill-child"),
                                  const_cast<char *>("--mount-proc"),
                                  const_cast<char *>("--"),
                                  const_cast<char *>(self.constData())};
    for (char **argument = argv + 1; *argument; ++argument)
        arguments.push_back(*argument);
    arguments.push_back(nullptr);
    ::execv(program.constData(), arguments.data());
    qunsetenv(PrivateRunVariable); // exec failed: initTestCase() reports it
}

} // namespace

int main(int argc, char *argv[])
{
    enterPrivateNamespaces(argv);
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(InnerWorkDirVariable)) {
        TestDriverInNamespace inner;
        return QTest::qExec(&inner, argc, argv);
    }
    TestVpnLinuxWireGuard outer;
    return QTest::qExec(&outer, argc, argv);
}

#include "tst_vpn_linux_wireguard.moc"
