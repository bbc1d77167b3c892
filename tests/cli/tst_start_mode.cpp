#include "cli/command_line_client.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// What a start of the executable runs: the desktop window, a command, or a usage error. The
// first word decides: a word is a command of this client or a mistake, an option belongs to
// the toolkit and goes to the window with it.
class TestStartMode final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startMode_data();
    void startMode();
    void executable_data();
    void executable();

private:
    QTemporaryDir m_home;
};

Q_DECLARE_METATYPE(CommandLineClient::StartMode)

void TestStartMode::initTestCase()
{
    QVERIFY(m_home.isValid());
}

void TestStartMode::startMode_data()
{
    using Mode = CommandLineClient::StartMode;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Mode>("mode");

    QTest::newRow("nothing") << QStringList() << Mode::Desktop;
    QTest::newRow("platform") << QStringList{u"-platform"_s, u"offscreen"_s} << Mode::Desktop;
    QTest::newRow("style") << QStringList{u"-style"_s, u"Fusion"_s} << Mode::Desktop;
    QTest::newRow("reverse") << QStringList{u"-reverse"_s} << Mode::Desktop;
    QTest::newRow("qml debugger") << QStringList{u"-qmljsdebugger=port:3768,block"_s}
                                  << Mode::Desktop;
    QTest::newRow("version") << QStringList{u"--version"_s} << Mode::Desktop;
    // Options first keep the whole line for the window, whatever follows them.
    QTest::newRow("option then word")
        << QStringList{u"-platform"_s, u"offscreen"_s, u"status"_s} << Mode::Desktop;

    QTest::newRow("--help") << QStringList{u"--help"_s} << Mode::Command;
    QTest::newRow("-h") << QStringList{u"-h"_s} << Mode::Command;
    QTest::newRow("help") << QStringList{u"help"_s} << Mode::Command;
    for (const char *word :
         {"login", "register", "logout", "status", "servers", "connect", "disconnect", "settings"})
        QTest::newRow(word) << QStringList{QString::fromLatin1(word)} << Mode::Command;
    QTest::newRow("command with arguments")
        << QStringList{u"settings"_s, u"dns"_s, u"google"_s} << Mode::Command;
    QTest::newRow("command then option")
        << QStringList{u"status"_s, u"-platform"_s, u"offscreen"_s} << Mode::Command;

    QTest::newRow("misspelt") << QStringList{u"stauts"_s} << Mode::UsageError;
    QTest::newRow("capitalised") << QStringList{u"Status"_s} << Mode::UsageError;
    QTest::newRow("misspelt with arguments")
        << QStringList{u"conect"_s, u"best"_s} << Mode::UsageError;
    QTest::newRow("empty word") << QStringList{QString()} << Mode::UsageError;
}

void TestStartMode::startMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLineClient::StartMode, mode);
    QCOMPARE(CommandLineClient::startMode(arguments), mode);
}

void TestStartMode::executable_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Lines standard output must hold; none at all when empty.
    QTest::addColumn<QByteArrayList>("outputLines");
    QTest::addColumn<QByteArray>("standardErrorStart");

    QTest::newRow("misspelt command") << QStringList{u"stauts"_s} << 2 << QByteArrayList()
                                      << QByteArray("Usage: velmoravpn [COMMAND [ARGUMENTS]]\n");
    // The toolkit's own option still opens the window (the start-up probe ends the process
    // once the sign-in screen is drawn).
    QTest::newRow("toolkit option")
        << QStringList{u"-platform"_s, u"offscreen"_s} << 0
        << QByteArrayList{"first-frame", "sign-in-frame"} << QByteArray();
}

void TestStartMode::executable()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArrayList, outputLines);
    QFETCH(QByteArray, standardErrorStart);

    // A folder of its own for the store and the single-instance socket: a window opened by
    // mistake must neither find the user's client nor touch the user's settings.
    QTemporaryDir home(m_home.filePath(u"run-XXXXXX"_s));
    QVERIFY(home.isValid());
    const QString runtime = home.filePath(u"runtime"_s);
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    environment.insert(u"VELMORA_STARTUP_PROBE"_s, u"1"_s);
    // The real client uses the product's own credential-store entry, which other tests'
    // clients share: without a session bus it cannot remove one of theirs at its restore.
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    // Under AddressSanitizer the client's own exit is not what this test judges: as in the
    // end-to-end runs, leak reports are off for the client's process (memory errors still
    // end it).
    const QString asan = environment.value(u"ASAN_OPTIONS"_s);
    environment.insert(u"ASAN_OPTIONS"_s,
                       (asan.isEmpty() ? QString() : asan + u':') + u"detect_leaks=0"_s);
    // The service is never reached from here: the window stops at the sign-in screen.
    environment.insert(u"VELMORA_API_BASE"_s, u"https://127.0.0.1:1/vpn-api/api"_s);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELMORA_CLIENT_PATH), arguments);
    QVERIFY(process.waitForStarted());
    process.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    const QByteArray standardError = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QByteArray standardOutput = process.readAllStandardOutput();
    if (outputLines.isEmpty())
        QCOMPARE(standardOutput, QByteArray());
    for (const QByteArray &line : outputLines)
        QVERIFY2(standardOutput.split('\n').contains(line), standardOutput.constData());
    QVERIFY2(standardError.startsWith(standardErrorStart), standardError.constData());
}

QTEST_GUILESS_MAIN(TestStartMode)
#include "tst_start_mode.moc"
