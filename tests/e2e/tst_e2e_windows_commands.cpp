// The Windows driver's exact command lines on a real tunnel. Stand-ins for wireguard.exe and
// wg.exe (tests/e2e/windows) sit in a `wireguard` folder beside this "executable" and carry
// the command lines out with wg-quick and wg; the connection controller drives them against
// the reference service and a WireGuard server in a network namespace.
//
// Started by run_e2e.sh (case windows_command_lines) inside the client's namespace, which
// hands over the service, an account and the server through the environment; on its own it
// skips.

#include "providers/vpn_provider.h"
#include "services/api_config.h"
#include "services/api_service.h"
#include "services/vpn_windows_service.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"
#include "support/task_outcome.h"
#include "windows_standins.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

bool interfaceExists(const QString &name)
{
    QProcess ip;
    ip.start(QStandardPaths::findExecutable(QStringLiteral("ip"),
                                            {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                             QStringLiteral("/usr/bin"), QStringLiteral("/bin")}),
             {QStringLiteral("link"), QStringLiteral("show"), name});
    return ip.waitForFinished(10'000) && ip.exitStatus() == QProcess::NormalExit &&
           ip.exitCode() == 0;
}

// Passes every call to the driver and counts those still running, so that the test can wait
// for a statistics tick that was already asking wg.exe when the tunnel went.
class RunningCalls final : public TunnelDriver {
public:
    explicit RunningCalls(TunnelDriver &driver) : m_driver(driver) {}

    int running() const { return m_running; }

    QCoro::Task<std::optional<QString>> connect(QString config) override
    {
        const Running running(m_running);
        co_return co_await m_driver.connect(std::move(config));
    }
    QCoro::Task<> disconnect() override
    {
        const Running running(m_running);
        co_await m_driver.disconnect();
    }
    QCoro::Task<State> getState() override
    {
        const Running running(m_running);
        co_return co_await m_driver.getState();
    }
    QCoro::Task<TunnelStats> getStats() override
    {
        const Running running(m_running);
        co_return co_await m_driver.getStats();
    }

private:
    // Counted from the call until its coroutine ends, however it ends.
    struct Running {
        explicit Running(int &counter) : count(counter) { ++count; }
        ~Running() { --count; }
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;
        int &count;
    };

    TunnelDriver &m_driver;
    int m_running = 0;
};

} // namespace

class TestE2eWindowsCommands final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (env("VELMORA_E2E_EMAIL").isEmpty())
            QSKIP("run by tests/e2e/run_e2e.sh (case windows_command_lines), which builds the "
                  "network, the service and the account");
        QVERIFY(m_dir.isValid());

        // The executable's folder with WireGuard for Windows beside it, and the application
        // data folder the configuration goes to.
        m_exeDir = m_dir.filePath(QStringLiteral("app"));
        m_callLog = placeWindowsStandIns(m_exeDir);
        QVERIFY(!m_callLog.isEmpty());
        qputenv("APPDATA", QFile::encodeName(m_dir.filePath(QStringLiteral("AppData"))));
    }

    void connectAndDisconnectThroughTheWindowsCommandLines()
    {
        TokenStore tokens(QStringLiteral("VelmoraE2eWindows"), TokenStore::Backend::MemoryOnly);
        ApiService api(ApiConfig::fromEnvironment(), tokens);
        const auto signIn =
            runTask(api.login(env("VELMORA_E2E_EMAIL"), env("VELMORA_E2E_PASSWORD")));
        QVERIFY2(signIn.succeeded(), qPrintable(signIn.failure.value_or(QString())));
        QVERIFY(runTask(tokens.write(signIn.value->value(QStringLiteral("token")).toString()))
                    .value.value_or(false));

        VpnWindowsService driver(3s, WindowsToolLayout{m_exeDir, QString(), QLatin1Char('/')});
        QCOMPARE(driver.wireguardExe(), m_exeDir + QStringLiteral("/wireguard/wireguard.exe"));
        PreferencesStore store(m_dir.filePath(QStringLiteral("preferences.ini")));
        RunningCalls calls(driver);
        VpnTiming timing;
        timing.statsTick = 200ms;
        VpnProvider vpn(api, calls, store, timing);

        const auto servers = runTask(api.fetchServers());
        QVERIFY2(servers.succeeded(), qPrintable(servers.failure.value_or(QString())));
        const qint64 serverId = env("VELMORA_E2E_SERVER_ID").toLongLong();
        std::optional<VpnServer> server;
        for (const VpnServer &candidate : *servers.value)
            if (candidate.id() == serverId)
                server = candidate;
        QVERIFY(server);

        runTask(vpn.connectToServer(*server, nullptr));
        QVERIFY2(vpn.stage() == VpnProvider::AppVpnStage::connected,
                 qPrintable(vpn.errorMessage()));
        QVERIFY(interfaceExists(TunnelDriver::TunnelName));
        const QString confPath =
            m_dir.filePath(QStringLiteral("AppData/VelmoraVPN/velmoravpn.conf"));
        QCOMPARE(driver.confPath(), confPath);
        QVERIFY(QFile::exists(confPath));

        // The byte bases are the first non-zero counters (the handshake): traffic sent
        // before they are taken would count as part of them.
        QTRY_VERIFY_WITH_TIMEOUT(store.integer(QStringLiteral("vpn_base_rx")).has_value(), 10'000);

        // Traffic through the tunnel: one TCP attempt to the server's tunnel address, which
        // answers with a reset that can only come back through the tunnel.
        QTcpSocket socket;
        socket.connectToHost(env("VELMORA_E2E_PEER"), 9);
        QVERIFY(!socket.waitForConnected(5'000));
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
        QTRY_VERIFY_WITH_TIMEOUT(vpn.trafficDown() != QLatin1String("0 B") &&
                                     vpn.trafficUp() != QLatin1String("0 B"),
                                 15'000);

        runTask(vpn.disconnect());
        QCOMPARE(vpn.stage(), VpnProvider::AppVpnStage::idle);
        QVERIFY(!interfaceExists(TunnelDriver::TunnelName));
        QVERIFY(!QFile::exists(confPath));
        // A statistics tick already asking wg.exe when the tunnel went ends within the
        // query's own time limit; the controller must not go while its child still runs, or
        // the coroutine waiting for it stays suspended for good. The statistics stopped with
        // the tunnel, so no call starts after this.
        QTRY_VERIFY_WITH_TIMEOUT(calls.running() == 0, int(timing.driverQueryLimit.count()) * 10);

        // The command lines exactly as WireGuard for Windows is given them.
        const QStringList lines = windowsStandInCalls(m_callLog);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(), QStringLiteral("wireguard.exe /installtunnelservice ") + confPath);
        QVERIFY(lines.contains(QStringLiteral("wg.exe show velmoravpn")));
        QVERIFY(lines.contains(QStringLiteral("wg.exe show velmoravpn transfer")));
        // A statistics tick that was under way may still ask after the removal.
        QCOMPARE(lines.count(QStringLiteral("wireguard.exe /uninstalltunnelservice velmoravpn")),
                 1);
        for (const QString &call : lines) {
            static const QStringList known = {
                QStringLiteral("wireguard.exe /installtunnelservice ") + confPath,
                QStringLiteral("wireguard.exe /uninstalltunnelservice velmoravpn"),
                QStringLiteral("wg.exe show velmoravpn"),
                QStringLiteral("wg.exe show velmoravpn transfer")};
            QVERIFY2(known.contains(call), qPrintable(call));
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_exeDir;
    QString m_callLog;
};

QTEST_GUILESS_MAIN(TestE2eWindowsCommands)
#include "tst_e2e_windows_commands.moc"
