// The Linux driver's command lines and folders, run here with stand-in wg-quick, wg and ip.
// Real WireGuard is exercised in tst_vpn_linux_wireguard.

#include "services/vpn_linux_service.h"
#include "tunnel_test_support.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString Config = QStringLiteral("[Interface]\nPrivateKey = test-only-key\n");

} // namespace

class TestVpnLinuxService final : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_root.emplace();
        QVERIFY(m_root->isValid());
        m_standIns.emplace(path(QStringLiteral("answers")));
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

        QCOMPARE(runConnect(driver, Config).result, std::nullopt);
        QCOMPARE(modeOf(path(QStringLiteral("config/VelmoraVPN"))), 0700);
        QCOMPARE(modeOf(file), 0600);
        runGetState(driver);
        runGetStats(driver);
        QCOMPARE(runDisconnect(driver), std::nullopt);
        QVERIFY(!QFile::exists(file));
        // With the file gone wg-quick cannot know the tunnel: it is removed by name.
        QCOMPARE(runDisconnect(driver), std::nullopt);

        const QString bin = binDir() + QLatin1Char('/');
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
        QTest::newRow("up, with a peer")
            << 0 << QByteArray("cGVlcg==\t4096\t1024\n") << QByteArray()
            << TunnelDriver::Reading{State::connected, {4096, 1024}};
        QTest::newRow("up, no peer yet")
            << 0 << QByteArray() << QByteArray() << TunnelDriver::Reading{State::connected, {}};
        QTest::newRow("gone")
            << 1 << QByteArray() << QByteArray("Unable to access interface: No such device\n")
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

    void connectFailureText()
    {
        m_standIns->answer(QStringLiteral("wg-quick"), 1, {},
                           "[#] ip link add velmoravpn type wireguard\nLine unrecognized\n\n");
        VpnLinuxService driver = makeDriver();
        QCOMPARE(runConnect(driver, Config).result,
                 QStringLiteral("[#] ip link add velmoravpn type wireguard\nLine unrecognized"));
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
        if (xdgConfigHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else if (xdgConfigHome.startsWith(QLatin1String("relative")))
            qputenv("XDG_CONFIG_HOME", xdgConfigHome.toUtf8());
        else
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(xdgConfigHome)));
        const QString conf = VpnLinuxService().confPath();
        qputenv("HOME", oldHome);
        QCOMPARE(conf, path(expected + QStringLiteral("/VelmoraVPN/velmoravpn.conf")));
    }

    // Programs are taken only from the listed absolute folders.
    void programLookup()
    {
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        StandIns::install(elsewhere, QStringLiteral("wg"));
        QVERIFY(QDir::setCurrent(elsewhere));
        const VpnLinuxService driver(3s, {QStringLiteral("."), QStringLiteral("relative"),
                                          path(QStringLiteral("empty")), binDir()});
        QCOMPARE(driver.findProgram(QStringLiteral("wg")), binDir() + QStringLiteral("/wg"));
        QCOMPARE(driver.findProgram(QStringLiteral("wireguard-go")), QString());
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
    }

    // No wireguard-tools: the commands fail loudly, before a key reaches the disk; the
    // queries quietly.
    void programsMissing()
    {
        VpnLinuxService driver(300ms, {path(QStringLiteral("empty"))});
        const ConnectOutcome outcome = runConnect(driver, Config);
        QVERIFY(outcome.thrown);
        QVERIFY2(outcome.thrown->contains(QLatin1String("wg-quick")), qPrintable(*outcome.thrown));
        QVERIFY(!QFile::exists(driver.confPath()));
        QVERIFY(runDisconnect(driver));
        QCOMPARE(runGetState(driver), TunnelDriver::State::disconnected);
        QCOMPARE(runGetStats(driver), TunnelStats{});
        QVERIFY(m_standIns->calls().isEmpty());
    }

private:
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString binDir() const { return path(QStringLiteral("bin")); }
    VpnLinuxService makeDriver() const { return VpnLinuxService(300ms, {binDir()}); }

    std::optional<QTemporaryDir> m_root;
    std::optional<StandIns> m_standIns;
};

QTEST_GUILESS_MAIN(TestVpnLinuxService)
#include "tst_vpn_linux_service.moc"
