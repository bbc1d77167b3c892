// The Windows driver run here with stand-in wireguard.exe and wg.exe: the programs it picks,
// the command lines, how it reads their answers, and the configuration file it leaves.

#include "services/vpn_windows_service.h"
#include "tunnel_test_support.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

const QString WgExe = QStringLiteral("wg.exe");
const QString WireguardExe = QStringLiteral("wireguard.exe");
// The file tests compare this text byte for byte with what the driver wrote, including the final
// newline.
const QString Config = QStringLiteral("[Interface]\nPrivateKey = test-only-key\n");

} // namespace

class TestVpnWindowsService final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so answers, logged calls and
    // files don't carry over from one row to the next.
    void init()
    {
        // Among others, QProcess warns when it has to end a child the driver left running.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // This has to come first, because path() reads m_root and the lines below build their
        // folders from it.
        m_root.emplace();
        QVERIFY(m_root->isValid());
        m_standIns.emplace(path(QStringLiteral("answers")));
        // The folder is named but not created, so a successful connect also shows that the driver
        // makes the missing folders itself.
        qputenv("APPDATA", QFile::encodeName(path(QStringLiteral("appdata"))));
        QDir().mkpath(exeDir());
        StandIns::install(installDir(), WgExe);
        StandIns::install(installDir(), WireguardExe);
    }
    void cleanup()
    {
        m_standIns.reset();
        m_root.reset();
        // Some tests put a Windows path here or unset it; clearing it keeps that from outliving
        // the test.
        qunsetenv("APPDATA");
    }

    void programsBesideTheExecutableWin_data()
    {
        QTest::addColumn<bool>("wgBeside");
        QTest::addColumn<bool>("wireguardBeside");
        QTest::newRow("both beside") << true << true;
        QTest::newRow("only wg.exe beside") << true << false;
        QTest::newRow("only wireguard.exe beside") << false << true;
        QTest::newRow("none beside") << false << false;
    }
    // The two programs are looked up independently. In the row "only wg.exe beside", wg.exe must
    // run from app/wireguard while wireguard.exe still comes from the install folder.
    void programsBesideTheExecutableWin()
    {
        QFETCH(bool, wgBeside);
        QFETCH(bool, wireguardBeside);
        if (wgBeside)
            StandIns::install(besideDir(), WgExe);
        if (wireguardBeside)
            StandIns::install(besideDir(), WireguardExe);
        VpnWindowsService driver = makeDriver();

        QCOMPARE(runConnect(driver, Config).result, std::nullopt);
        runGetState(driver);
        runGetStats(driver);
        QVERIFY(!runDisconnect(driver));

        const QString wireguard =
            QDir(wireguardBeside ? besideDir() : installDir()).filePath(WireguardExe);
        const QString wg = QDir(wgBeside ? besideDir() : installDir()).filePath(WgExe);
        const QString confPath = path(QStringLiteral("appdata/VelmoraVPN/velmoravpn.conf"));
        // Comparing the whole log pins the number of calls and their order as well as the
        // arguments: one program run for each of the four operations. Tabs separate the arguments,
        // so a path split in two or an extra argument would show.
        QCOMPARE(m_standIns->calls(),
                 QStringList({wireguard + "\t/installtunnelservice\t" + confPath,
                              wg + "\tshow\tvelmoravpn", wg + "\tshow\tvelmoravpn\ttransfer",
                              wireguard + "\t/uninstalltunnelservice\tvelmoravpn"}));
    }

    // The folder beside the executable is looked for on each call, not once.
    void besideFolderNoticedWithoutRestart()
    {
        // One driver serves all three queries, so a location remembered from construction or from
        // an earlier call would fail the checks below.
        VpnWindowsService driver = makeDriver();
        runGetState(driver);
        StandIns::install(besideDir(), WgExe);
        runGetState(driver);
        // Only the program is removed and its folder stays, so the fall back to the install folder
        // has to depend on the file itself.
        QVERIFY(QFile::remove(QDir(besideDir()).filePath(WgExe)));
        runGetState(driver);

        const QStringList calls = m_standIns->calls();
        // Checked before the indexing below; a failed QCOMPARE leaves the function, so a short
        // list is never read past its end.
        QCOMPARE(calls.size(), 3);
        QVERIFY(calls[0].startsWith(installDir()));
        QVERIFY(calls[1].startsWith(besideDir()));
        QVERIFY(calls[2].startsWith(installDir()));
    }

    void configurationFolder_data()
    {
        QTest::addColumn<bool>("appDataSet");
        QTest::addColumn<QString>("expectedFolder");
        QTest::newRow("APPDATA set") << true << QStringLiteral("appdata/VelmoraVPN");
        QTest::newRow("APPDATA unset: beside the executable")
            << false << QStringLiteral("app/VelmoraVPN");
    }
    void configurationFolder()
    {
        QFETCH(bool, appDataSet);
        QFETCH(QString, expectedFolder);
        // Done before the driver is made, so the row holds whether the variable is read at
        // construction or later.
        if (!appDataSet)
            qunsetenv("APPDATA");
        VpnWindowsService driver = makeDriver();
        const QString folder = path(expectedFolder);
        const QString file = QDir(folder).filePath(QStringLiteral("velmoravpn.conf"));
        QCOMPARE(driver.confPath(), file);

        QCOMPARE(runConnect(driver, Config).result, std::nullopt);
        QCOMPARE(readAll(file), Config.toUtf8());
        // value(0) gives an empty string when nothing was logged, so a missing call fails the
        // check instead of indexing an empty list.
        QVERIFY(m_standIns->calls().value(0).endsWith("\t/installtunnelservice\t" + file));

        // A second connect replaces the whole file.
        const QString shorter = QStringLiteral("[Interface]\n");
        // This is the first 12 bytes of Config's 39. Writing over the old file without truncating
        // it would leave exactly the old text, which the next check would catch.
        QCOMPARE(runConnect(driver, shorter).result, std::nullopt);
        QCOMPARE(readAll(file), shorter.toUtf8());

        QVERIFY(!runDisconnect(driver));
        QVERIFY(!QFile::exists(file));
    }

    // The file holds the tunnel's private key: owner-only whatever the umask and whatever
    // modes an earlier folder or file had.
    void configurationFileIsOwnerOnly()
    {
        const QString folder = path(QStringLiteral("appdata/VelmoraVPN"));
        const QString file = QDir(folder).filePath(QStringLiteral("velmoravpn.conf"));
        QVERIFY(QDir().mkpath(folder));
        // mkpath() is subject to the umask but chmod() isn't, so the folder really starts open to
        // everyone.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);

        // With no umask, nothing but the driver's own choice of modes can narrow them; an ordinary
        // mask could hide a mode that was too wide.
        const mode_t oldMask = ::umask(0);
        VpnWindowsService driver = makeDriver();
        // The outcome is kept and checked only after the umask is restored, because a failing
        // QCOMPARE returns at once and would leave the mask at 0 for later tests.
        const ConnectOutcome outcome = runConnect(driver, Config);
        ::umask(oldMask);

        QCOMPARE(outcome.result, std::nullopt);
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(file), 0600);
        QCOMPARE(readAll(file), Config.toUtf8());
        // Nothing else left in the folder: no temporary copy of the key.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("velmoravpn.conf")});
    }

    void connectFailure_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("exit 0 with a warning")
            << 0 << QByteArray("some warning\n") << std::optional<QString>();
        // Only the whitespace around the message goes, including the carriage return; the spaces
        // between its words stay.
        QTest::newRow("error text trimmed")
            << 1 << QByteArray("\n  Tunnel already installed and running \r\n\n")
            << std::optional<QString>(QStringLiteral("Tunnel already installed and running"));
        QTest::newRow("no error text")
            << 3 << QByteArray() << std::optional<QString>(QStringLiteral("Exit code 3"));
        // The text is blank once trimmed, so it counts as no text and the exit code is reported
        // instead.
        QTest::newRow("blank error text")
            << 2 << QByteArray(" \n\t ") << std::optional<QString>(QStringLiteral("Exit code 2"));
    }
    void connectFailure()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, standardError);
        QFETCH(std::optional<QString>, expected);
        // Every row prints this noise, yet no expected message contains it: the error text must
        // come from standard error alone.
        m_standIns->answer(WireguardExe, exitCode, "noise on standard output\n", standardError);
        VpnWindowsService driver = makeDriver();
        const ConnectOutcome outcome = runConnect(driver, Config);
        // A program that runs and fails is reported through the returned text; an exception here
        // would be a different kind of failure, as in programsMissing().
        QCOMPARE(outcome.thrown, std::nullopt);
        QCOMPARE(outcome.result, expected);
    }

    void state_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("connected");
        const QByteArray up =
            "interface: velmoravpn\n  public key: abc=\n  listening port: 51820\n";
        QTest::newRow("up") << 0 << up << true;
        QTest::newRow("exit 0, nothing printed") << 0 << QByteArray() << false;
        QTest::newRow("exit 0, no interface line") << 0 << QByteArray("peer: abc=\n") << false;
        // The same output as the "up" row, so only the exit code can make the answer disconnected.
        QTest::newRow("non-zero exit") << 1 << up << false;
    }
    void state()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QFETCH(bool, connected);
        m_standIns->answer(WgExe, exitCode, output);
        VpnWindowsService driver = makeDriver();
        QCOMPARE(runGetState(driver) == TunnelDriver::State::connected, connected);
    }

    void stats_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<qint64>("rx");
        QTest::addColumn<qint64>("tx");
        QTest::newRow("one peer") << 0 << QByteArray("key=\t1024\t2048\n") << 1024LL << 2048LL;
        // Both numbers are above 4294967295, so a counter passed through a 32-bit integer would
        // come out wrong.
        QTest::newRow("beyond 32 bits")
            << 0 << QByteArray("key=\t5000000000\t6000000000\n") << 5000000000LL << 6000000000LL;
        // The first line alone counts: the result is 1 and 2, not the sums 31 and 42.
        QTest::newRow("further peers ignored")
            << 0 << QByteArray("a=\t1\t2\nb=\t30\t40\n") << 1LL << 2LL;
        QTest::newRow("empty") << 0 << QByteArray() << 0LL << 0LL;
        // A line without all three fields is dropped whole, so the readable 1024 isn't reported
        // either.
        QTest::newRow("two pieces") << 0 << QByteArray("key=\t1024\n") << 0LL << 0LL;
        QTest::newRow("non-zero exit") << 1 << QByteArray("key=\t1024\t2048\n") << 0LL << 0LL;
        // Each counter is converted on its own: the unreadable one becomes 0 and the 2048 beside
        // it is kept.
        QTest::newRow("second piece not a number")
            << 0 << QByteArray("key=\tlots\t2048\n") << 0LL << 2048LL;
    }
    void stats()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QFETCH(qint64, rx);
        QFETCH(qint64, tx);
        m_standIns->answer(WgExe, exitCode, output);
        VpnWindowsService driver = makeDriver();
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // comma inside the braces.
        QCOMPARE(runGetStats(driver), (TunnelStats{rx, tx}));
    }

    // A wg.exe that hangs is given up on at the limit and ended, not left running.
    void queryPastItsLimit_data()
    {
        QTest::addColumn<bool>("stats");
        QTest::newRow("state") << false;
        QTest::newRow("counters") << true;
    }
    void queryPastItsLimit()
    {
        QFETCH(bool, stats);
        // The program hangs for 30 seconds against makeDriver()'s limit of 300 ms. Its output
        // names the interface with exit code 0, so a disconnected state can't be put down to the
        // answer itself.
        m_standIns->answer(WgExe, 0, "interface: velmoravpn\nkey=\t1\t2\n", {}, 30);
        VpnWindowsService driver = makeDriver();
        QElapsedTimer clock;
        clock.start();
        if (stats)
            QCOMPARE(runGetStats(driver), TunnelStats{});
        else
            QCOMPARE(runGetState(driver), TunnelDriver::State::disconnected);
        // The bound leaves a slow machine plenty of room above 300 ms, yet stays under the 30
        // seconds a driver that waited would need.
        QVERIFY2(clock.elapsed() < 20'000, "the driver waited for the hanging program");

        const qint64 pid = m_standIns->hangingPid(WgExe);
        // hangingPid() gives -1 when no pid was recorded, and kill() takes 0 and negative numbers
        // as groups of processes, so the pid must be positive before the next check means
        // anything.
        QVERIFY(pid > 0);
        errno = 0;
        // Signal 0 delivers nothing and only asks whether the process exists. A child that ended
        // but wasn't reaped still exists, so ESRCH shows that it was collected too.
        QCOMPARE(::kill(static_cast<pid_t>(pid), 0), -1);
        QCOMPARE(errno, ESRCH);
    }

    void disconnectWhenNothingIsInstalled()
    {
        m_standIns->answer(WireguardExe, 1, {}, "Tunnel service does not exist\n");
        VpnWindowsService driver = makeDriver();
        QVERIFY(!QFile::exists(driver.confPath()));
        // The uninstall exits with 1 here and disconnect still completes, so disconnecting twice
        // or without a tunnel is no error.
        QCOMPARE(runDisconnect(driver), std::nullopt);
        // The uninstall is attempted even though there is no configuration file, and it isn't
        // retried after failing.
        QCOMPARE(m_standIns->calls().size(), 1);
    }

    // No WireGuard anywhere: the two commands fail loudly, the two queries quietly.
    void programsMissing()
    {
        // init() never creates the folder beside the executable, so removing the install folder
        // leaves neither place to find a program.
        QVERIFY(QDir(installDir()).removeRecursively());
        VpnWindowsService driver = makeDriver();
        const ConnectOutcome outcome = runConnect(driver, Config);
        QVERIFY(outcome.thrown);
        QVERIFY2(outcome.thrown->contains(WireguardExe), qPrintable(*outcome.thrown));
        // A message is expected here, unlike in disconnectWhenNothingIsInstalled(): a failing exit
        // code is tolerated, but a program that can't be run is not.
        QVERIFY(runDisconnect(driver));
        QCOMPARE(runGetState(driver), TunnelDriver::State::disconnected);
        QCOMPARE(runGetStats(driver), TunnelStats{});
    }

    // The path texts as they come out on Windows.
    void windowsPathTexts_data()
    {
        QTest::addColumn<QString>("appData");
        QTest::addColumn<QString>("confPath");
        QTest::newRow("APPDATA set")
            << QStringLiteral("C:\\Users\\ana\\AppData\\Roaming")
            << QStringLiteral("C:\\Users\\ana\\AppData\\Roaming\\VelmoraVPN\\velmoravpn.conf");
        QTest::newRow("APPDATA unset")
            << QString() << QStringLiteral("C:\\Apps\\Velmora\\VelmoraVPN\\velmoravpn.conf");
    }
    void windowsPathTexts()
    {
        QFETCH(QString, appData);
        QFETCH(QString, confPath);
        // An empty column stands for an unset variable.
        if (appData.isEmpty())
            qunsetenv("APPDATA");
        else
            qputenv("APPDATA", appData.toUtf8());
        // The backslash separator lets Windows paths be checked on another system. The
        // executable's folder ends in a backslash, and the expected path must not double it. No
        // program is run, so the folders needn't exist.
        const VpnWindowsService driver(3s, {QStringLiteral("C:\\Apps\\Velmora\\"),
                                            QStringLiteral("C:\\Program Files\\WireGuard"),
                                            QLatin1Char('\\')});
        QCOMPARE(driver.confPath(), confPath);
        QCOMPARE(driver.wgExe(), QStringLiteral("C:\\Program Files\\WireGuard\\wg.exe"));
        QCOMPARE(driver.wireguardExe(),
                 QStringLiteral("C:\\Program Files\\WireGuard\\wireguard.exe"));
    }

private:
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString exeDir() const { return path(QStringLiteral("app")); }
    // Not created by init(); a test that wants a program here installs it, otherwise the install
    // folder is used.
    QString besideDir() const { return path(QStringLiteral("app/wireguard")); }
    QString installDir() const { return path(QStringLiteral("install")); }

    VpnWindowsService makeDriver() const
    {
        // The short limit keeps queryPastItsLimit() quick, and '/' matches the paths of the system
        // the tests run on.
        return VpnWindowsService(300ms, {exeDir(), installDir(), QLatin1Char('/')});
    }

    static QByteArray readAll(const QString &file)
    {
        QFile f(file);
        // The marker keeps a file that can't be opened apart from an empty one, which would read
        // as no bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Optional, so that init() and cleanup() can build and destroy it around every row; destroying
    // it deletes the tree.
    std::optional<QTemporaryDir> m_root;
    std::optional<StandIns> m_standIns;
};

// The tests need an event loop for the child processes and the awaited tasks, but no display.
QTEST_GUILESS_MAIN(TestVpnWindowsService)
#include "tst_vpn_windows_service.moc"
