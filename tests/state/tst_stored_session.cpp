#include "app/app_context.h"
#include "cli/command_forwarding.h"
#include "cli/command_line_client.h"
#include "cli/instance_host.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "services/api_service.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"
#include "support/https_test_server.h"
#include "support/task_outcome.h"
#include "support/test_requirements.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>
#include <qt6keychain/keychain.h>

using namespace std::chrono_literals;

// The session across runs on the real credential store: what a later run restores is always
// one account's, and a sign-in that no credential store keeps is not reported as kept.
// Runs without a credential store happen in child processes whose session bus points
// nowhere; the service is a scripted HTTPS server on loopback in this process.

namespace {

const char *const SignInChild = "--sign-in-child";
const char *const CommandChild = "--command-child";
const char *const ForwardedChild = "--forwarded-child";

const QString LoginPath = QStringLiteral("/auth/login.php");
const QString RegisterPath = QStringLiteral("/auth/register.php");
const QString LogoutPath = QStringLiteral("/auth/logout.php");
const QString StatusPath = QStringLiteral("/user_status.php");
const QString Password = QStringLiteral("pw-secret-9");

// Account A (id 1, "tok-A...") and account B (id 2, "tok-B..."), told apart by the e-mail.
struct Account {
    qint64 id;
    QString email;
    QString name;
    QString token;
};
const Account AccountA{1, QStringLiteral("ana@example.com"), QStringLiteral("Ana"),
                       QStringLiteral("tok-A-51c9e2")};
const Account AccountB{2, QStringLiteral("bea@example.com"), QStringLiteral("Bea"),
                       QStringLiteral("tok-B-8d04f7")};

const Account &accountFor(const QByteArray &requestBody)
{
    const QString email =
        QJsonDocument::fromJson(requestBody).object().value(QLatin1String("email")).toString();
    return email == AccountB.email ? AccountB : AccountA;
}

TestReply signInReply(const Account &account)
{
    QJsonObject user;
    user.insert(QStringLiteral("id"), account.id);
    user.insert(QStringLiteral("email"), account.email);
    user.insert(QStringLiteral("name"), account.name);
    user.insert(QStringLiteral("is_premium"), false);
    QJsonObject data;
    data.insert(QStringLiteral("token"), account.token);
    data.insert(QStringLiteral("user"), user);
    QJsonObject envelope;
    envelope.insert(QStringLiteral("success"), true);
    envelope.insert(QStringLiteral("data"), data);
    return TestReply::json(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
}

void writeLine(FILE *stream, const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stream);
    std::fflush(stream);
}

CommandLineClient::Io childIo()
{
    return {[](const QString &line) { writeLine(stdout, line); },
            [](const QString &line) { writeLine(stderr, line); },
            [](const QString &) { return std::optional<QString>(Password); }};
}

// The network stack hands its connections to deleteLater, and their sockets follow the same
// way; a child ends only once they are gone.
void finishDeferredDeletes()
{
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Signs in as B on the credential store named argv[2] (unreachable here) and the
// preferences file argv[3], as a desktop client would.
int signInChild(char **argv)
{
    int status = 0;
    {
        TokenStore tokens(QString::fromLocal8Bit(argv[2]));
        PreferencesStore store(QString::fromLocal8Bit(argv[3]));
        ApiService api(ApiConfig::fromEnvironment(), tokens);
        AuthProvider auth(api, store, tokens);
        QCoro::waitFor(auth.init());
        const auto outcome = runTask(auth.login(AccountB.email, Password));
        if (!outcome.succeeded())
            writeLine(stderr, outcome.failure.value_or(QString()));
        status = !outcome.succeeded()                                    ? 1
                 : !(auth.hasUser() && auth.user()->id() == AccountB.id) ? 2
                                                                         : 0;
        // The status refresh it started ends before the service client goes.
        if (!QTest::qWaitFor([&auth] { return auth.refreshesRunning() == 0; }, 10000))
            status = 3;
    }
    finishDeferredDeletes();
    return status;
}

AppContext::Options childOptions(char **argv)
{
    AppContext::Options options; // the service from VELMORA_API_BASE and VELMORA_CA_FILE
    options.preferencesFile = QString::fromLocal8Bit(argv[2]);
    options.keychainService = QString::fromLocal8Bit(argv[3]);
    return options;
}

QStringList commandArguments(int argc, char **argv, int first)
{
    QStringList arguments;
    for (int i = first; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

const char *const TlsTornDownAtExit = "TLS library torn down at exit";

// `velmoravpn ARGS...` in a process of its own: preferences argv[2], credential store argv[3].
// Says so on stderr if OpenSSL frees its process-wide state as the process ends: the network
// thread may still be ending then, and both would free the same state.
int commandChild(int argc, char **argv)
{
    int status = 0;
    {
        AppContext context(childOptions(argv));
        CommandLineClient client(context, childIo());
        status = QCoro::waitFor(client.run(commandArguments(argc, argv, 4)));
        // The status refresh a sign-in starts on its own ends before the service client goes.
        if (!QTest::qWaitFor([&context] { return context.auth().refreshesRunning() == 0; }, 10000))
            return 102;
    }
    finishDeferredDeletes();
    OPENSSL_atexit([] { std::fputs(TlsTornDownAtExit, stderr); });
    return status;
}

// A desktop client (preferences argv[2], credential store argv[3]) answering on the local
// socket argv[4], and `velmoravpn ARGS...` forwarded to it. Prints the desktop client's
// account afterwards.
int forwardedChild(int argc, char **argv)
{
    std::optional<int> status;
    {
        AppContext desktop(childOptions(argv));
        // Restored as behind the desktop client's splash.
        QCoro::waitFor(desktop.settings().init());
        QCoro::waitFor(desktop.auth().init());
        QLocalServer server;
        const QString name = QString::fromLocal8Bit(argv[4]);
        QLocalServer::removeServer(name);
        if (!server.listen(name))
            return 100;
        InstanceHost host(server, desktop);
        status = QCoro::waitFor(
            CommandForwarding::forwardCommand(name, commandArguments(argc, argv, 5), childIo()));
        writeLine(stdout, QStringLiteral("desktop account: %1")
                              .arg(desktop.auth().hasUser() ? desktop.auth().user()->id() : 0));
        if (!QTest::qWaitFor([&desktop] { return desktop.auth().refreshesRunning() == 0; }, 10000))
            return 102;
    }
    finishDeferredDeletes();
    return status.value_or(101);
}

// The credential store's entry for service as QtKeychain holds it, bypassing TokenStore.
std::optional<QString> rawEntry(const QString &service)
{
    QKeychain::ReadPasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QStringLiteral("auth_token"));
    job.start();
    QCoro::waitFor(qCoro(&job, &QKeychain::Job::finished));
    if (job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (job.error() != QKeychain::NoError)
        qFatal("credential store: %s", qPrintable(job.errorString()));
    return job.textData();
}

bool writeRawEntry(const QString &service, const QString &text)
{
    QKeychain::WritePasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QStringLiteral("auth_token"));
    job.setTextData(text);
    job.start();
    QCoro::waitFor(qCoro(&job, &QKeychain::Job::finished));
    return job.error() == QKeychain::NoError;
}

} // namespace

class TestStoredSession final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void accountSignedInWithoutStoreDoesNotInheritEarlierToken();
    void restoreRefusesTokenNotOfStoredAccount_data();
    void restoreRefusesTokenNotOfStoredAccount();
    void standaloneSignInWithoutStoreFails_data();
    void standaloneSignInWithoutStoreFails();
    void standaloneSignInWithStoreIsKept();
    void forwardedSignInWithoutStoreSaysItLastsWhileDesktopRuns();

private:
    bool haveSessionBus() const { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }
    QString prefsPath() const { return m_dir->filePath(QStringLiteral("prefs.ini")); }
    // Runs this program in child mode without a reachable credential store; waits for it
    // while the service here answers.
    struct ChildResult {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    ChildResult runWithoutCredentialStore(const QStringList &arguments);
    void verifyNoTokenOnDisk();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HttpsTestServer> m_server;
    QString m_service;
    QString m_caFile;
};

void TestStoredSession::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<HttpsTestServer>();
    QVERIFY(m_server->isListening());
    for (const QString &path : {LoginPath, RegisterPath}) {
        m_server->setHandler("POST", path, [](const RecordedRequest &request) {
            return signInReply(accountFor(request.body));
        });
    }
    m_server->setReply("POST", LogoutPath, TestReply::json(R"({"success":true})"));
    m_server->setReply("GET", StatusPath,
                       TestReply::json(R"({"success":true,"data":{"is_premium":false}})"));
    m_caFile = m_dir->filePath(QStringLiteral("ca.pem"));
    QFile ca(m_caFile);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.write(HttpsTestServer::caCertificate().toPem());
    ca.close();
    // An entry of this test's own, never the client's real one.
    m_service = QStringLiteral("VelmoraVPN-test-stored-%1-%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(QString::fromLatin1(QTest::currentTestFunction()));
}

void TestStoredSession::cleanup()
{
    if (haveSessionBus()) {
        TokenStore store(m_service);
        QCoro::waitFor(store.remove());
    }
    m_server.reset();
    m_dir.reset();
}

TestStoredSession::ChildResult
TestStoredSession::runWithoutCredentialStore(const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A session bus that is not there: no credential store answers in the child.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("no-bus")));
    env.remove(QStringLiteral("DISPLAY"));
    // Anything a careless fallback would write (a settings file) would land in here.
    const QString home = m_dir->filePath(QStringLiteral("home"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("VELMORA_API_BASE"), m_server->apiBase().toString());
    env.insert(QStringLiteral("VELMORA_CA_FILE"), m_caFile);
    // Under LeakSanitizer: OpenSSL's per-connection state that Qt 6.4 drops when a short-lived
    // process tears its TLS connections down is reported from inside libcrypto only (seen in
    // about one run in five). The child keeps every suppression this process has and adds
    // that one.
    if (const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS")); !lsan.isEmpty()) {
        QByteArray suppressions;
        QStringList options;
        for (const QString &option : lsan.split(u':', Qt::SkipEmptyParts)) {
            if (option.startsWith(QLatin1String("suppressions="))) {
                QFile file(option.mid(int(qstrlen("suppressions="))));
                if (file.open(QIODevice::ReadOnly))
                    suppressions = file.readAll() + '\n';
            } else {
                options << option;
            }
        }
        const QString file = m_dir->filePath(QStringLiteral("child-lsan.supp"));
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(suppressions + "leak:libcrypto.so\n");
        options << QStringLiteral("suppressions=") + file << QStringLiteral("print_suppressions=0");
        env.insert(QStringLiteral("LSAN_OPTIONS"), options.join(u':'));
    }

    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    ChildResult result;
    if (!child.waitForStarted(30000)) {
        result.err = child.errorString().toUtf8();
        return result;
    }
    // Not waitForFinished: the service the child talks to answers from this event loop.
    (void)QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, 60000);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    result.out = child.readAllStandardOutput();
    result.err = child.readAllStandardError();
    if (child.exitStatus() == QProcess::NormalExit)
        result.exitCode = child.exitCode();
    return result;
}

void TestStoredSession::verifyNoTokenOnDisk()
{
    QDirIterator files(m_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(!text.contains(AccountA.token.toUtf8()), qPrintable(file.fileName()));
        QVERIFY2(!text.contains(AccountB.token.toUtf8()), qPrintable(file.fileName()));
    }
}

// A signs in with the credential store; B signs in while it does not answer; the next run,
// with the store back, must not send A's token as B's session.
void TestStoredSession::accountSignedInWithoutStoreDoesNotInheritEarlierToken()
{
    if (!haveSessionBus())
        VELMORA_SKIP("needs a D-Bus session with a Secret Service (scripts/with-session.sh)");
    {
        TokenStore tokens(m_service);
        PreferencesStore store(prefsPath());
        ApiService api(m_server->apiConfig(), tokens);
        AuthProvider auth(api, store, tokens);
        QCoro::waitFor(auth.init());
        QVERIFY(runTask(auth.login(AccountA.email, Password)).succeeded());
        QVERIFY(tokens.usesKeychain());
        QTRY_COMPARE(auth.refreshesRunning(), 0);
    }
    QVERIFY(rawEntry(m_service).has_value());

    const ChildResult b =
        runWithoutCredentialStore({QString::fromLatin1(SignInChild), m_service, prefsPath()});
    QVERIFY2(b.exitCode == 0, b.err.constData());
    QVERIFY2(b.out.contains("in memory"), b.out.constData()); // the store did not answer there
    QCOMPARE(PreferencesStore(prefsPath()).integer(QStringLiteral("user_id")),
             std::optional<qint64>(AccountB.id));

    m_server->clearRequests();
    TokenStore tokens(m_service);
    PreferencesStore store(prefsPath());
    ApiService api(m_server->apiConfig(), tokens);
    AuthProvider restarted(api, store, tokens);
    QCoro::waitFor(restarted.init());
    QVERIFY2(!restarted.hasUser(), "restored B with A's token");
    QVERIFY(tokens.usesKeychain());
    QCOMPARE(rawEntry(m_service), std::nullopt);
    // A status refresh, had one started, would have sent its request by the time it ends.
    QTRY_COMPARE(restarted.refreshesRunning(), 0);
    for (const RecordedRequest &request : m_server->requests())
        QVERIFY(request.header("X-Auth-Token") != AccountA.token.toUtf8());
    verifyNoTokenOnDisk();
}

void TestStoredSession::restoreRefusesTokenNotOfStoredAccount_data()
{
    QTest::addColumn<QString>("entry");        // the credential store's text
    QTest::addColumn<qint64>("storedAccount"); // 0: no account in the preferences
    QTest::addColumn<bool>("restored");
    const QString tagged = QStringLiteral(R"({"user_id":%1,"token":"%2"})");
    QTest::newRow("own entry") << tagged.arg(AccountA.id).arg(AccountA.token) << AccountA.id
                               << true;
    QTest::newRow("another account's entry")
        << tagged.arg(AccountA.id).arg(AccountA.token) << AccountB.id << false;
    QTest::newRow("entry without an account (older format)")
        << AccountA.token << AccountA.id << false;
    QTest::newRow("entry without account id")
        << QStringLiteral(R"({"token":"%1"})").arg(AccountA.token) << AccountA.id << false;
    QTest::newRow("no stored account")
        << tagged.arg(AccountA.id).arg(AccountA.token) << qint64(0) << false;
    QTest::newRow("entry without a token")
        << QStringLiteral(R"({"user_id":%1})").arg(AccountA.id) << AccountA.id << false;
}

// A token is restored only for the account it was issued to; any other entry is refused and
// removed, so it can never be sent for another account later.
void TestStoredSession::restoreRefusesTokenNotOfStoredAccount()
{
    if (!haveSessionBus())
        VELMORA_SKIP("needs a D-Bus session with a Secret Service (scripts/with-session.sh)");
    QFETCH(QString, entry);
    QFETCH(qint64, storedAccount);
    QFETCH(bool, restored);
    QVERIFY(writeRawEntry(m_service, entry));
    PreferencesStore store(prefsPath());
    if (storedAccount != 0) {
        const Account &account = storedAccount == AccountA.id ? AccountA : AccountB;
        store.setInteger(QStringLiteral("user_id"), account.id);
        store.setText(QStringLiteral("user_email"), account.email);
        store.setText(QStringLiteral("user_name"), account.name);
    }

    TokenStore tokens(m_service);
    ApiService api(m_server->apiConfig(), tokens);
    AuthProvider auth(api, store, tokens);
    QCoro::waitFor(auth.init());
    QCOMPARE(auth.hasUser(), restored);
    if (restored) {
        QCOMPARE(auth.user()->id(), storedAccount);
        QCOMPARE(rawEntry(m_service), std::optional<QString>(entry));
        QTRY_COMPARE(auth.refreshesRunning(), 0);
        QCOMPARE(m_server->requestsTo("GET", StatusPath).size(), 1);
        QCOMPARE(m_server->requestsTo("GET", StatusPath).first().header("X-Auth-Token"),
                 AccountA.token.toUtf8());
    } else {
        QCOMPARE(rawEntry(m_service), std::nullopt);
        QCOMPARE(QCoro::waitFor(tokens.read()), std::nullopt);
        QTRY_COMPARE(auth.refreshesRunning(), 0);
        QVERIFY(m_server->requests().isEmpty());
    }
}

void TestStoredSession::standaloneSignInWithoutStoreFails_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("login") << QStringList{QStringLiteral("login"), AccountB.email}
                           << QStringLiteral("Signed in, but the session could not be kept:");
    QTest::newRow("register") << QStringList{QStringLiteral("register"), AccountB.email,
                                             AccountB.name}
                              << QStringLiteral("Account created, but the session could not be "
                                                "kept:");
}

// `velmoravpn login` on its own with no credential store: the session would end with the
// command, so it fails, says why and what to do, and leaves nothing behind.
void TestStoredSession::standaloneSignInWithoutStoreFails()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);
    const ChildResult result = runWithoutCredentialStore(
        QStringList{QString::fromLatin1(CommandChild), prefsPath(), m_service} + arguments);
    QVERIFY2(!result.err.contains(TlsTornDownAtExit), result.err.constData());
    QVERIFY2(result.exitCode == 1, result.err.constData());

    const QStringList lines = QString::fromUtf8(result.err).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 2, result.err.constData());
    QVERIFY2(lines.at(0).startsWith(firstLine), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(0).contains(QLatin1String("no credential store")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(0).contains(QLatin1String("signed out again")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).contains(QLatin1String("keyring")), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(1).contains(QLatin1String("desktop client")), qPrintable(lines.at(1)));
    QVERIFY(!result.out.contains(AccountB.email.toUtf8()));

    // The token was signed out with the service, and no account fields stay behind.
    const auto logout = m_server->requestsTo("POST", LogoutPath);
    QVERIFY(!logout.isEmpty());
    QCOMPARE(logout.first().header("X-Auth-Token"), AccountB.token.toUtf8());
    PreferencesStore store(prefsPath());
    for (const char *key : {"auth_token", "user_id", "user_email", "user_name"})
        QVERIFY2(!store.contains(QString::fromLatin1(key)), key);
    QVERIFY(!result.out.contains(AccountB.token.toUtf8()));
    QVERIFY(!result.err.contains(AccountB.token.toUtf8()));
    verifyNoTokenOnDisk();

    // The next command agrees: nobody is signed in.
    const ChildResult status = runWithoutCredentialStore(
        {QString::fromLatin1(CommandChild), prefsPath(), m_service, QStringLiteral("status")});
    QCOMPARE(status.exitCode, 1);
    QVERIFY2(status.err.contains("Not signed in"), status.err.constData());
}

void TestStoredSession::standaloneSignInWithStoreIsKept()
{
    if (!haveSessionBus())
        VELMORA_SKIP("needs a D-Bus session with a Secret Service (scripts/with-session.sh)");
    AppContext::Options options;
    options.api = m_server->apiConfig();
    options.preferencesFile = prefsPath();
    options.keychainService = m_service;
    QStringList out;
    QStringList err;
    {
        AppContext context(options);
        CommandLineClient client(
            context, {[&out](const QString &line) { out << line; },
                      [&err](const QString &line) { err << line; },
                      [](const QString &) { return std::optional<QString>(Password); }});
        QCOMPARE(QCoro::waitFor(client.run({QStringLiteral("login"), AccountA.email})),
                 int(CommandLineClient::Success));
        QTRY_COMPARE(context.auth().refreshesRunning(), 0);
    }
    QCOMPARE(out, QStringList{QStringLiteral("Ana <ana@example.com>")});
    QCOMPARE(err, QStringList());
    QVERIFY(m_server->requestsTo("POST", LogoutPath).isEmpty());

    // The next run finds the session.
    AppContext next(options);
    QCoro::waitFor(next.auth().init());
    QVERIFY(next.auth().hasUser());
    QCOMPARE(next.auth().user()->id(), AccountA.id);
    QTRY_COMPARE(next.auth().refreshesRunning(), 0);
    verifyNoTokenOnDisk();
}

// A running desktop client keeps a session in memory while it runs, as its own sign-in
// screen does; a sign-in forwarded to it says so when no credential store answered.
void TestStoredSession::forwardedSignInWithoutStoreSaysItLastsWhileDesktopRuns()
{
    const QString socket =
        QStringLiteral("velmora-test-stored-%1").arg(QCoreApplication::applicationPid());
    const ChildResult result =
        runWithoutCredentialStore({QString::fromLatin1(ForwardedChild), prefsPath(), m_service,
                                   socket, QStringLiteral("login"), AccountB.email});
    QVERIFY2(result.exitCode == 0, (result.out + result.err).constData());
    QVERIFY2(result.out.contains("Bea <bea@example.com>\n"), result.out.constData());
    QVERIFY2(result.out.contains("desktop account: 2\n"), result.out.constData());
    const QStringList lines = QString::fromUtf8(result.err).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).contains(QLatin1String("no credential store"), Qt::CaseInsensitive),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(0).contains(QLatin1String("while the Velmora VPN desktop client runs")),
             qPrintable(lines.at(0)));
    QVERIFY(m_server->requestsTo("POST", LogoutPath).isEmpty());
    verifyNoTokenOnDisk();
}

int main(int argc, char **argv)
{
    const auto childMode = [&](const char *mode, int minimumArguments) {
        return argc >= minimumArguments && std::strcmp(argv[1], mode) == 0;
    };
    if (childMode(SignInChild, 4) || childMode(CommandChild, 5) || childMode(ForwardedChild, 6)) {
        QCoreApplication app(argc, argv);
        if (std::strcmp(argv[1], SignInChild) == 0)
            return signInChild(argv);
        if (std::strcmp(argv[1], CommandChild) == 0)
            return commandChild(argc, argv);
        return forwardedChild(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestStoredSession test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stored_session.moc"
