#include "app/instance_connection.h"
#include "app/single_instance.h"
#include "cli/instance_host.h"
#include "controller/controller_test_support.h"
#include "screens/main_window.h"
#include "support/window_rig.h"

#include <QJsonArray>
#include <QProcess>
#include <QtQml/QQmlExtensionPlugin>
#include <csignal>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace std::chrono_literals;

// One desktop client per user: a second launch of the real executable brings the first
// window forward and ends; the command-line front end's commands are answered by the running
// desktop client, on its state objects. The "running desktop client" is this test process
// with the real window offscreen, listening where the executable looks for it.
class TestSingleInstance final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void secretPrompts_data();
    void secretPrompts();
    void messageFraming();
    void onePrimaryAtATime();
    void secondLaunchBringsWindowForward();
    void statusAnsweredByDesktop();
    void loginReadsPasswordInFrontEnd();
    void connectStreamsUntilStopped();
    void frontEndRunsAloneWithoutDesktop();

private:
    // The primary instance, as main() sets it up.
    void becomePrimary();
    // Runs the real executable with these arguments and standard input; waits (with the
    // event loop running, so this process can answer) until it ends.
    void runClient(QProcess &process, const QStringList &arguments, const QByteArray &input = {});

    QTemporaryDir m_home;
    std::unique_ptr<WindowRig> h;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<InstanceHost> m_host;
    int m_activations = 0;
};

void TestSingleInstance::initTestCase()
{
    // The executable derives its address from the user's store and runtime folder: both
    // point into this test's own folder, for this process and its children.
    QVERIFY(m_home.isValid());
    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    qunsetenv("VELMORA_API_BASE");
    WindowRig::prepareProcess();
}

void TestSingleInstance::init()
{
    h = std::make_unique<WindowRig>(WindowRig::startingClient());
    m_activations = 0;
}

void TestSingleInstance::cleanup()
{
    m_host.reset();
    m_instance.reset();
    h.reset();
}

void TestSingleInstance::becomePrimary()
{
    const QString name = SingleInstance::defaultServerName();
    QVERIFY(name.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    m_instance = std::make_unique<SingleInstance>(name);
    QVERIFY(m_instance->becomePrimary());
    QVERIFY(m_instance->server());
    m_host = std::make_unique<InstanceHost>(*m_instance->server(), *h->context);
    connect(m_host.get(), &InstanceHost::activationRequested, h->window, [this] {
        ++m_activations;
        MainWindow::bringToFront(h->window);
    });
}

void TestSingleInstance::runClient(QProcess &process, const QStringList &arguments,
                                   const QByteArray &input)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The real client uses the product's own credential-store entry, which other tests'
    // clients share: without a session bus it cannot remove one of theirs at its restore.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELMORA_CLIENT_PATH), arguments);
    QVERIFY(process.waitForStarted());
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 20000);
}

void TestSingleInstance::secretPrompts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("prompts");
    QTest::newRow("login") << QStringList{"login", "ana@example.com"} << "en"
                           << QStringList{"Password: "};
    QTest::newRow("login es") << QStringList{"login", "ana@example.com"} << "es"
                              << QStringList{"Contraseña: "};
    QTest::newRow("login without address") << QStringList{"login"} << "en" << QStringList{};
    QTest::newRow("register") << QStringList{"register", "ana@example.com", "Ana", "Demo"} << "en"
                              << QStringList{"Password: ", "Confirm Password: "};
    QTest::newRow("register without name")
        << QStringList{"register", "ana@example.com"} << "en" << QStringList{};
    QTest::newRow("status") << QStringList{"status"} << "en" << QStringList{};
}

void TestSingleInstance::secretPrompts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, language);
    QFETCH(QStringList, prompts);
    QCOMPARE(InstanceHost::secretPrompts(arguments, language), prompts);
}

void TestSingleInstance::messageFraming()
{
    QJsonObject first;
    first.insert(QStringLiteral("kind"), QStringLiteral("out"));
    first.insert(QStringLiteral("line"), QStringLiteral("Cuenta\tAna · línea\n2"));
    QByteArray buffer = InstanceConnection::encode(first) + "not json\n" + R"({"kind":"do)";
    QCOMPARE(buffer.count('\n'), 2); // a line break inside a text never splits a message
    QCOMPARE(InstanceConnection::takeMessage(buffer), std::optional<QJsonObject>(first));
    QCOMPARE(InstanceConnection::takeMessage(buffer), std::optional<QJsonObject>(QJsonObject()));
    QCOMPARE(InstanceConnection::takeMessage(buffer), std::nullopt);
    buffer += "ne\"}\n";
    const auto last = InstanceConnection::takeMessage(buffer);
    QVERIFY(last);
    QCOMPARE(last->value(QStringLiteral("kind")).toString(), QStringLiteral("done"));
    QVERIFY(buffer.isEmpty());
}

void TestSingleInstance::onePrimaryAtATime()
{
    const QString name = m_home.filePath(QStringLiteral("runtime/one.socket"));
    auto first = std::make_unique<SingleInstance>(name);
    SingleInstance second(name);
    QVERIFY(first->becomePrimary());
    QVERIFY(!second.becomePrimary());
    QVERIFY(!second.server());
    // The socket is the user's alone.
    QCOMPARE(QFileInfo(name).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFileDevice::Permissions());
    first.reset();
    QVERIFY(second.becomePrimary());
    QVERIFY(second.server());
}

void TestSingleInstance::secondLaunchBringsWindowForward()
{
    // Bringing the window forward raises it; the offscreen platform has no stacking to do
    // that in, and says so.
    WindowRig::expectWarning(
        QRegularExpression(QStringLiteral("^This plugin does not support raise\\(\\)$")));
    QVERIFY(h->start());
    becomePrimary();
    h->window->hide();
    QVERIFY(!h->window->isVisible());

    QProcess second;
    QElapsedTimer clock;
    clock.start();
    runClient(second, {});
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(clock.elapsed() < 10000, "the second launch waited for nothing");
    QCOMPARE(m_activations, 1);
    QTRY_VERIFY(h->window->isVisible());
    QCOMPARE(second.readAllStandardError().contains("does not answer"), false);
}

void TestSingleInstance::statusAnsweredByDesktop()
{
    h->seedSession();
    QVERIFY(h->start());
    QCOMPARE(h->app->gatePage(), VelmoraApp::GatePage::Shell);
    becomePrimary();

    QProcess cli;
    runClient(cli, {QStringLiteral("status")});
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    QVERIFY2(cli.exitCode() == 0, qPrintable(QString::fromUtf8(cli.readAllStandardError())));
    // The desktop client's account, which only this process knows: the front end's own store
    // and its default service address know nobody.
    QVERIFY2(out.contains(QStringLiteral("Ana <ana@example.com>")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("DISCONNECTED")), qPrintable(out));
    QCOMPARE(m_activations, 0);
}

void TestSingleInstance::loginReadsPasswordInFrontEnd()
{
    h->backend.setReply("POST", QStringLiteral("/auth/login.php"),
                        TestReply::json(WindowRig::signInReply()));
    QVERIFY(h->start());
    QCOMPARE(h->app->gatePage(), VelmoraApp::GatePage::SignIn);
    becomePrimary();

    QProcess cli;
    runClient(cli, {QStringLiteral("login"), QStringLiteral(" ana@example.com ")}, "two words\n");
    QVERIFY2(cli.exitCode() == 0, qPrintable(QString::fromUtf8(cli.readAllStandardError())));
    QVERIFY(QString::fromUtf8(cli.readAllStandardOutput()).contains("Ana <ana@example.com>"));
    const auto requests = h->backend.requestsTo("POST", QStringLiteral("/auth/login.php"));
    QCOMPARE(requests.size(), 1);
    const QJsonObject body = WindowRig::body(requests.first());
    QCOMPARE(body.value(QStringLiteral("email")).toString(), QStringLiteral("ana@example.com"));
    QCOMPARE(body.value(QStringLiteral("password")).toString(), QStringLiteral("two words"));
    // The window follows the session it shares with the command.
    QTRY_COMPARE(h->app->gatePage(), VelmoraApp::GatePage::Shell);
}

void TestSingleInstance::connectStreamsUntilStopped()
{
    h->seedSession();
    const QByteArray detail =
        envelope(serverJson(1, 3, 20, "127.0.0.1", ",\"wg_config\":" + jsonString(SampleConfig)));
    h->backend.setHandler(
        "GET", QStringLiteral("/servers.php"), [detail](const RecordedRequest &request) {
            return request.query.isEmpty() ? TestReply::json(envelope("[" + serverJson(1) + "]"))
                                           : TestReply::json(detail);
        });
    QVERIFY(h->start());
    becomePrimary();
    QVERIFY(h->app->hasVpn());
    QVERIFY(h->driver);
    h->driver->connectBringsUp = true;

    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The real client uses the product's own credential-store entry, which other tests'
    // clients share: without a session bus it cannot remove one of theirs at its restore.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(VELMORA_CLIENT_PATH),
              {QStringLiteral("connect"), QStringLiteral("1")});
    QVERIFY(cli.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("CONNECTED ·"), 20000);
    QCOMPARE(h->context->vpn().stage(), VpnProvider::AppVpnStage::connected);

    // Ctrl-C (or SIGTERM) in the front end: the tunnel goes down over here, then both end.
    ::kill(pid_t(cli.processId()), SIGINT);
    QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 20000);
    err += cli.readAllStandardError();
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == 0, err.constData());
    QVERIFY2(err.trimmed().endsWith("DISCONNECTED"), err.constData());
    QCOMPARE(h->driver->count(QStringLiteral("disconnect")), 1);
    QCOMPARE(h->context->vpn().stage(), VpnProvider::AppVpnStage::idle);
}

void TestSingleInstance::frontEndRunsAloneWithoutDesktop()
{
    // No desktop client: the front end runs the command itself, on its own store.
    QProcess cli;
    runClient(cli, {QStringLiteral("settings")});
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY(cli.readAllStandardOutput().contains("DNS"));
}

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
