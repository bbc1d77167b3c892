/*
 * Checks how a session is restored, refreshed, started and forgotten, against a local HTTPS server
 * whose replies the tests script. A session has two halves, the token in a TokenStore and the
 * account's id, e-mail and name in a preferences file, and AuthProvider::init() joins them. Tests
 * seed both halves or sign in, await the provider's task and count changed(): the restore or
 * sign-in emits it once, and the status refresh that follows on its own emits it again when it
 * brings a usable reply. refreshesRunning() falling to 0 marks the end of that background work,
 * which must be awaited before claiming that a late reply changed nothing.
 */
#include "providers/auth_provider.h"
#include "services/api_service.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"
#include "support/https_test_server.h"
#include "support/task_outcome.h"
#include "support/test_requirements.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A distinctive text, so that searching the raw preferences file for it can show whether the token
// was written there.
const QString Token = QStringLiteral("tok-5d1e8a");
const QString StatusPath = QStringLiteral("/user_status.php");
const QString LoginPath = QStringLiteral("/auth/login.php");
const QString RegisterPath = QStringLiteral("/auth/register.php");
const QString LogoutPath = QStringLiteral("/auth/logout.php");

// Serves login and registration alike. Each arg() fills the lowest placeholder left, so token, id
// and e-mail have to come in this order, and none may itself contain a percent sign followed by a
// digit. The user is always free here, so a premium plan seen later can only come from the status
// refresh.
QByteArray signInReply(const QString &token, qint64 id, const QString &email)
{
    return QStringLiteral(R"({"success":true,"data":{"token":"%1","user":{"id":%2,"email":"%3",)"
                          R"("name":"Ana","is_premium":false}}})")
        .arg(token)
        .arg(id)
        .arg(email)
        .toUtf8();
}

// Pastes the data in as raw JSON, which lets a row send fields of the wrong type. For example "{}"
// gives {"success":true,"data":{}}.
TestReply statusReply(const QByteArray &data)
{
    return TestReply::json(R"({"success":true,"data":)" + data + "}");
}

const TestReply StatusRefused = TestReply::json(R"({"success":false,"message":"Invalid token"})");

// Whose token the token store holds.
enum class TokenOf { Nobody, Account42, Account7, Unknown };

} // namespace

// The session against a scripted HTTPS service on loopback. The token lives in memory here;
// tokenGoesToTheKeychain covers the real credential store.
class TestAuthProvider final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void restore_data();
    void restore();
    void statusRefresh_data();
    void statusRefresh();
    void signIn_data();
    void signIn();
    void unusableSignInReply_data();
    void unusableSignInReply();
    void signOut_data();
    void signOut();
    void signOutDuringRefreshWins();
    void lateStatusOfAnEarlierAccountIsDropped();
    void tokenGoesToTheKeychain();

private:
    // Valid only between init() and cleanup(), while the temporary directory exists.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("prefs.ini")); }
    // The defaults are the account and token that most checks expect: id 42 with Token.
    void seedSession(qint64 id = 42, const QString &token = Token);
    QByteArray iniText() const;

    // Listed in the order they are built: the API takes the server's configuration and the token
    // store, and the provider takes the API, the preferences and the token store. cleanup() goes
    // through them backwards.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HttpsTestServer> m_server;
    std::unique_ptr<TokenStore> m_tokens;
    std::unique_ptr<ApiService> m_api;
    std::unique_ptr<PreferencesStore> m_store;
    std::unique_ptr<AuthProvider> m_auth;
};

void TestAuthProvider::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<HttpsTestServer>();
    // If this fails, Qt Test does not run the test function, so no test starts without its server.
    QVERIFY(m_server->isListening());
    m_tokens = std::make_unique<TokenStore>(QStringLiteral("VelmoraVPN-test"),
                                            TokenStore::Backend::MemoryOnly);
    m_api = std::make_unique<ApiService>(m_server->apiConfig(), *m_tokens);
    ApiTimeouts timeouts;
    // Short, so that the unanswered logout in signOut() costs about 300 ms. The status limit of 2
    // s leaves room for the replies that some tests delay by 300 ms.
    timeouts.logout = 300ms;
    timeouts.userStatus = 2s;
    m_api->setTimeouts(timeouts);
    m_store = std::make_unique<PreferencesStore>(iniPath());
    m_auth = std::make_unique<AuthProvider>(*m_api, *m_store, *m_tokens);
    // A default for tests that sign out along the way; signOut() replaces it with its own reply.
    m_server->setReply("POST", LogoutPath, TestReply::json(R"({"success":true})"));
}

void TestAuthProvider::cleanup()
{
    // Users go before what they use: the provider first, then its stores and the API, and last the
    // server and the directory that holds the preferences file.
    m_auth.reset();
    m_store.reset();
    m_api.reset();
    m_tokens.reset();
    m_server.reset();
    m_dir.reset();
}

// Leaves behind what an earlier run's sign-in would have left, so it has to be called before
// m_auth->init(). The same id goes into both halves, because a token bound to another account is
// not restored.
void TestAuthProvider::seedSession(qint64 id, const QString &token)
{
    QVERIFY(QCoro::waitFor(m_tokens->write(id, token)));
    QVERIFY(m_store->setInteger(QStringLiteral("user_id"), id));
    QVERIFY(m_store->setText(QStringLiteral("user_email"), QStringLiteral("ana@example.com")));
    QVERIFY(m_store->setText(QStringLiteral("user_name"), QStringLiteral("Ana")));
}

// Gives the raw bytes, so a leaked secret is found under whatever key it was stored. A file that
// cannot be opened gives an empty array, in which a search for a secret also finds nothing;
// callers need another check that the file was written.
QByteArray TestAuthProvider::iniText() const
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestAuthProvider::restore_data()
{
    QTest::addColumn<int>("token");
    QTest::addColumn<QVariant>("id"); // invalid: absent
    QTest::addColumn<QVariant>("email");
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("expectedName");
    // Kept apart from "restored" because the two can differ: without an e-mail nobody is signed
    // in, yet the token stays in the store.
    QTest::addColumn<bool>("entryStays");
    const QVariant none;
    const QVariant email = QStringLiteral("ana@example.com");
    const QVariant name = QStringLiteral("Ana");
    const int own = int(TokenOf::Account42);
    QTest::newRow("complete") << own << QVariant(42) << email << name << true << "Ana" << true;
    // Only the name may be missing; it is then restored as an empty text.
    QTest::newRow("no name") << own << QVariant(42) << email << none << true << "" << true;
    QTest::newRow("no e-mail") << own << QVariant(42) << none << name << false << "" << true;
    QTest::newRow("no token") << int(TokenOf::Nobody) << QVariant(42) << email << name << false
                              << "" << false;
    // Without a usable id the token cannot be matched to the stored account, so it is removed. The
    // same goes for the id "abc" below.
    QTest::newRow("no id") << own << none << email << name << false << "" << false;
    QTest::newRow("id not a number")
        << own << QVariant(QStringLiteral("abc")) << email << name << false << "" << false;
    // A token is never sent for an account it was not issued to.
    QTest::newRow("token of another account")
        << int(TokenOf::Account7) << QVariant(42) << email << name << false << "" << false;
    QTest::newRow("token of no known account")
        << int(TokenOf::Unknown) << QVariant(42) << email << name << false << "" << false;
}

void TestAuthProvider::restore()
{
    QFETCH(int, token);
    QFETCH(QVariant, id);
    QFETCH(QVariant, email);
    QFETCH(QVariant, name);
    QFETCH(bool, restored);
    QFETCH(QString, expectedName);
    QFETCH(bool, entryStays);

    switch (TokenOf(token)) {
    case TokenOf::Nobody:
        break;
    case TokenOf::Account42:
        QVERIFY(QCoro::waitFor(m_tokens->write(42, Token)));
        break;
    case TokenOf::Account7:
        QVERIFY(QCoro::waitFor(m_tokens->write(7, Token)));
        break;
    case TokenOf::Unknown:
        // The write without an id stores a token that names no owner.
        QVERIFY(QCoro::waitFor(m_tokens->write(Token)));
        break;
    }
    // A numeric id is stored as a number and any other valid value as text, which is how "abc"
    // gets under the key. An invalid value writes nothing, so the key stays absent.
    if (id.typeId() == QMetaType::Int)
        m_store->setInteger(QStringLiteral("user_id"), id.toInt());
    else if (id.isValid())
        m_store->setText(QStringLiteral("user_id"), id.toString());
    if (email.isValid())
        m_store->setText(QStringLiteral("user_email"), email.toString());
    if (name.isValid())
        m_store->setText(QStringLiteral("user_name"), name.toString());
    // An offline start: the restored record stays as restored.
    m_server->setReply("GET", StatusPath, StatusRefused);

    QVERIFY(m_auth->loading());
    // Made before init() so that the restore's own signal is counted: exactly one, whether or not
    // a user was found.
    QSignalSpy changed(m_auth.get(), &AuthProvider::changed);
    QCoro::waitFor(m_auth->init());
    QVERIFY(!m_auth->loading());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_auth->hasUser(), restored);
    // An entry that is not the stored account's is gone with the restore.
    QCOMPARE(QCoro::waitFor(m_tokens->read()),
             entryStays ? std::optional<QString>(Token) : std::nullopt);

    if (restored) {
        // Plan and usage are not among the stored fields, so a restored user starts as free, with
        // 0 bytes used and the default limit, until a refresh says otherwise.
        const User expected(42, QStringLiteral("ana@example.com"), expectedName, false, 0,
                            User::DefaultDataLimit);
        QCOMPARE(*m_auth->user(), expected);
        // The same user read through the meta-object by property name, the way QML gets it.
        QCOMPARE(m_auth->property("user").value<User>(), expected);
        // The refresh started by init goes out with the stored token, and its refusal
        // changes nothing.
        QVERIFY(m_server->waitForRequests(1));
        QCOMPARE(m_server->requests().first().header("X-Auth-Token"), Token.toUtf8());
        // Only when the refresh has ended does an unchanged user show that the refusal was
        // ignored; before that the reply might still be on its way.
        QTRY_COMPARE_WITH_TIMEOUT(m_auth->refreshesRunning(), 0, 10'000);
        QCOMPARE(*m_auth->user(), expected);
        QCOMPARE(changed.count(), 1);
    } else {
        // No refresh was started, and a refresh is the only request a restore makes.
        QCOMPARE(m_auth->refreshesRunning(), 0);
        QVERIFY(m_server->requests().isEmpty());
    }
}

void TestAuthProvider::statusRefresh_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("premium");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("boolean true")
        << QByteArray(R"({"is_premium":true,"data_used_bytes":100,"data_limit_bytes":2000})")
        << true << qint64(100) << qint64(2000);
    // The number 1 counts as premium and the text "1" in the next row does not. Fields missing
    // from the reply come out as 0 bytes used and the default limit.
    QTest::newRow("number 1") << QByteArray(R"({"is_premium":1})") << true << qint64(0)
                              << User::DefaultDataLimit;
    QTest::newRow("text 1 stays free")
        << QByteArray(R"({"is_premium":"1"})") << false << qint64(0) << User::DefaultDataLimit;
    // Byte counts are read from text as well, unlike the premium flag: "12" gives 12.
    QTest::newRow("no limit") << QByteArray(R"({"data_used_bytes":"12"})") << false << qint64(12)
                              << User::DefaultDataLimit;
    // The status object cannot rename the account.
    QTest::newRow("foreign identity")
        << QByteArray(R"({"id":99,"email":"x@y.z","name":"Eve","data_used_bytes":7})") << false
        << qint64(7) << User::DefaultDataLimit;
}

void TestAuthProvider::statusRefresh()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, premium);
    QFETCH(qint64, used);
    QFETCH(qint64, limit);
    seedSession();
    m_server->setReply("GET", StatusPath, statusReply(data));
    QSignalSpy changed(m_auth.get(), &AuthProvider::changed);
    QCoro::waitFor(m_auth->init()); // restores, then refreshes on its own
    // One signal for the restored user and one for the refreshed user. Comparing after the first
    // would still see the values from the restore.
    QTRY_COMPARE(changed.count(), 2);

    // Compares the whole user, so the row with id 99 and the name "Eve" fails unless the stored
    // id, e-mail and name are kept.
    QCOMPARE(*m_auth->user(), User(42, QStringLiteral("ana@example.com"), QStringLiteral("Ana"),
                                   premium, used, limit));
}

void TestAuthProvider::signIn_data()
{
    QTest::addColumn<bool>("registration");
    QTest::newRow("login") << false;
    QTest::newRow("register") << true;
}

void TestAuthProvider::signIn()
{
    QFETCH(bool, registration);
    m_server->setReply("POST", registration ? RegisterPath : LoginPath,
                       TestReply::json(signInReply(Token, 42, QStringLiteral("ana@example.com"))));
    m_server->setReply("GET", StatusPath, statusReply(R"({"is_premium":true})"));
    // Nothing is seeded, so this ends with nobody signed in. The spy is made afterwards and does
    // not count the signal of this empty restore.
    QCoro::waitFor(m_auth->init());
    QSignalSpy changed(m_auth.get(), &AuthProvider::changed);

    const auto outcome =
        registration
            ? runTask(m_auth->registerAccount(QStringLiteral("ana@example.com"),
                                              QStringLiteral("pw-secret"), QStringLiteral("Ana")))
            : runTask(
                  m_auth->login(QStringLiteral("ana@example.com"), QStringLiteral("pw-secret")));
    // Prints the failure text of the sign-in if there is one, which a bare QVERIFY would hide.
    QVERIFY2(outcome.succeeded(), qPrintable(outcome.failure.value_or(QString())));
    // The sign-in's own signal; the second one comes with the status refresh awaited at the end.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_auth->user()->id(), 42);
    QCOMPARE(m_auth->user()->email(), QStringLiteral("ana@example.com"));
    // A memory-only token store keeps the session for this run only.
    QVERIFY(!m_auth->sessionPersists());

    // Account fields in the preferences, the token only in the token store.
    PreferencesStore disk(iniPath());
    // Read through a second store opened on the same path, so the result does not rest on what
    // m_store holds in memory.
    QCOMPARE(disk.integer(QStringLiteral("user_id")), std::optional<qint64>(42));
    QCOMPARE(disk.text(QStringLiteral("user_email")),
             std::optional<QString>(QStringLiteral("ana@example.com")));
    QCOMPARE(disk.text(QStringLiteral("user_name")), std::optional<QString>(QStringLiteral("Ana")));
    // Searches the file's whole text, so the token and the password would be found under any key,
    // not just an expected one.
    QVERIFY(!iniText().contains(Token.toUtf8()));
    QVERIFY(!iniText().contains("pw-secret"));
    QCOMPARE(QCoro::waitFor(m_tokens->read()), std::optional<QString>(Token));

    // The status refresh follows on its own, with the new token.
    QTRY_COMPARE(changed.count(), 2);
    // The sign-in reply said is_premium false, so this can only have come from the status reply.
    QVERIFY(m_auth->user()->isPremium());
    const auto status = m_server->requestsTo("GET", StatusPath);
    // One sign-in starts exactly one refresh. The check also makes first() below valid, as it
    // needs a non-empty list.
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().header("X-Auth-Token"), Token.toUtf8());
}

void TestAuthProvider::unusableSignInReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("failure"); // empty: any failure text
    // Has an id and an e-mail, so what is wrong in the rows that use it is the token.
    const QByteArray user = R"({"id":42,"email":"ana@example.com"})";
    QTest::newRow("refused") << QByteArray(R"({"success":false,"message":"Wrong password"})")
                             << QStringLiteral("Wrong password");
    QTest::newRow("no token") << QByteArray(R"({"success":true,"data":{"user":)" + user + "}}")
                              << QString();
    // A token sent as the number 5 is refused and not turned into the text "5".
    QTest::newRow("token not text")
        << QByteArray(R"({"success":true,"data":{"token":5,"user":)" + user + "}}") << QString();
    QTest::newRow("no user") << QByteArray(R"({"success":true,"data":{"token":"t"}})") << QString();
    QTest::newRow("user not an object")
        << QByteArray(R"({"success":true,"data":{"token":"t","user":[1]}})") << QString();
    QTest::newRow("user without id")
        << QByteArray(R"({"success":true,"data":{"token":"t","user":{"email":"a@b.c"}}})")
        << QString();
}

// A sign-in that fails for any reason stores nothing and changes nothing.
void TestAuthProvider::unusableSignInReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);
    m_server->setReply("POST", LoginPath, TestReply::json(reply));
    // Ends the restore first, with nobody signed in, so the spy below sees only what the failed
    // login does.
    QCoro::waitFor(m_auth->init());
    QSignalSpy changed(m_auth.get(), &AuthProvider::changed);

    const auto outcome =
        runTask(m_auth->login(QStringLiteral("ana@example.com"), QStringLiteral("pw")));
    QVERIFY(!outcome.succeeded());
    // Only the "refused" row names a text: the server's "Wrong password" has to reach the caller
    // unchanged. In the other rows failing is enough.
    if (!failure.isEmpty())
        QCOMPARE(outcome.failure, std::optional<QString>(failure));
    QVERIFY(!m_auth->hasUser());
    QCOMPARE(changed.count(), 0);
    // The token half and, in the next line, the account half: a reply with a token but no usable
    // user must not leave one of them behind.
    QCOMPARE(QCoro::waitFor(m_tokens->read()), std::nullopt);
    QVERIFY(!PreferencesStore(iniPath()).contains(QStringLiteral("user_id")));
    // No status refresh was started (the only thing that would ask for the status).
    QCOMPARE(m_auth->refreshesRunning(), 0);
    QVERIFY(m_server->requestsTo("GET", StatusPath).isEmpty());
}

void TestAuthProvider::signOut_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("answered") << int(TestReply::Mode::Answer);
    // Ends through the 300 ms logout limit set in init().
    QTest::newRow("no answer (time-out)") << int(TestReply::Mode::Stall);
    QTest::newRow("connection dropped") << int(TestReply::Mode::Close);
}

// Whatever the network does, signing out forgets the session here.
void TestAuthProvider::signOut()
{
    QFETCH(int, mode);
    TestReply reply = TestReply::json(R"({"success":true})");
    // The body stays the same in all rows; only the way it is delivered, or not delivered,
    // changes.
    reply.mode = TestReply::Mode(mode);
    m_server->setReply("POST", LogoutPath, reply);
    seedSession();
    m_server->setReply("GET", StatusPath, statusReply("{}"));
    QSignalSpy changed(m_auth.get(), &AuthProvider::changed);
    QCoro::waitFor(m_auth->init());
    QVERIFY(m_auth->hasUser());
    QTRY_COMPARE(changed.count(), 2); // restored and refreshed
    // Cleared only after the refresh is done, so the single signal counted below is the sign-out's
    // own.
    changed.clear();

    // Succeeds in all three rows: a logout request that got no answer is not reported to the
    // caller as a failure.
    QVERIFY(runTask(m_auth->logout()).succeeded());
    QVERIFY(!m_auth->hasUser());
    QCOMPARE(changed.count(), 1);
    // The network stack may resend a request whose connection dropped.
    const auto logout = m_server->requestsTo("POST", LogoutPath);
    QVERIFY(!logout.isEmpty());
    // The request still carries the token, so it has to be prepared before the local entry is
    // removed.
    for (const RecordedRequest &request : logout)
        QCOMPARE(request.header("X-Auth-Token"), Token.toUtf8());

    QCOMPARE(QCoro::waitFor(m_tokens->read()), std::nullopt);
    PreferencesStore disk(iniPath());
    // "auth_token" is on the list although nothing here writes it: the token must not turn up in
    // the preferences either.
    for (const char *key : {"auth_token", "user_id", "user_email", "user_name"})
        QVERIFY2(!disk.contains(QString::fromLatin1(key)), key);

    // A restart finds nobody.
    AuthProvider restarted(*m_api, disk, *m_tokens);
    // Works on the same preferences file and token store as the ended session, so a complete
    // session left behind by the logout would be restored here.
    QCoro::waitFor(restarted.init());
    QVERIFY(!restarted.hasUser());
}

void TestAuthProvider::signOutDuringRefreshWins()
{
    seedSession();
    TestReply slow = statusReply(R"({"is_premium":true})");
    // Long enough for the sign-out below to finish while the status reply is still outstanding.
    slow.delay = 300ms;
    m_server->setReply("GET", StatusPath, slow);
    QCoro::waitFor(m_auth->init()); // starts the refresh
    // The refresh must have sent its request before the sign-out; otherwise there would be no late
    // reply to drop.
    QVERIFY(m_server->waitForRequests(1));

    QVERIFY(runTask(m_auth->logout()).succeeded());
    // Made after the sign-out, so any signal it counts would come from the late status reply.
    QSignalSpy changed(m_auth.get(), &AuthProvider::changed);
    // The refresh ends once the status reply has arrived (and been dropped).
    QTRY_COMPARE_WITH_TIMEOUT(m_auth->refreshesRunning(), 0, 10'000);
    QVERIFY(!m_server->requestsTo("GET", StatusPath).isEmpty());
    QVERIFY(!m_auth->hasUser());
    QCOMPARE(changed.count(), 0);
}

// Account A's status, still on its way when A signs out and B signs in, must not be shown
// as B's plan.
void TestAuthProvider::lateStatusOfAnEarlierAccountIsDropped()
{
    seedSession(1, QStringLiteral("tok-A"));
    // Picks the reply by the token in the request, since both accounts ask the same path. A's
    // answer comes 300 ms late and says premium; B's comes at once and says free with 5 bytes
    // used. If A's were applied to B, the plan would read as premium.
    m_server->setHandler("GET", StatusPath, [](const RecordedRequest &request) {
        if (request.header("X-Auth-Token") == "tok-A") {
            TestReply reply = statusReply(R"({"is_premium":true})");
            reply.delay = 300ms;
            return reply;
        }
        return statusReply(R"({"is_premium":false,"data_used_bytes":5})");
    });
    m_server->setReply("POST", LoginPath,
                       TestReply::json(signInReply(QStringLiteral("tok-B"), 2,
                                                   QStringLiteral("bea@example.com"))));
    QCoro::waitFor(m_auth->init());
    // A's status request has to be out, with A's token, before A signs out.
    QVERIFY(m_server->waitForRequests(1));
    QVERIFY(runTask(m_auth->logout()).succeeded());
    QVERIFY(runTask(m_auth->login(QStringLiteral("bea@example.com"), QStringLiteral("pw")))
                .succeeded());

    // Both refreshes, A's late one included, have taken their replies.
    QTRY_COMPARE_WITH_TIMEOUT(m_auth->refreshesRunning(), 0, 10'000);
    QCOMPARE(m_auth->user()->id(), 2);
    QVERIFY(!m_auth->user()->isPremium());
    QCOMPARE(m_auth->user()->dataUsedBytes(), 5);
}

// The session token is kept in the OS credential store, never in the preferences file, and
// a restart restores the session from both.
void TestAuthProvider::tokenGoesToTheKeychain()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        VELMORA_SKIP("needs a D-Bus session with a Secret Service (scripts/with-session.sh)");
    // The process id in the name keeps runs that go on at the same time from sharing an entry.
    const QString service =
        QStringLiteral("VelmoraVPN-test-auth-%1").arg(QCoreApplication::applicationPid());
    m_server->setReply("POST", LoginPath,
                       TestReply::json(signInReply(Token, 42, QStringLiteral("ana@example.com"))));
    m_server->setReply("GET", StatusPath, statusReply(R"({"is_premium":true})"));

    {
        // The first run of the app. Its token store, API and provider are gone at the closing
        // brace, so the second half has to find the session in the credential store and the
        // preferences file.
        TokenStore keychain(service);
        ApiService api(m_server->apiConfig(), keychain);
        AuthProvider auth(api, *m_store, keychain);
        QCoro::waitFor(auth.init());
        QSignalSpy changed(&auth, &AuthProvider::changed);
        QVERIFY(runTask(auth.login(QStringLiteral("ana@example.com"), QStringLiteral("pw")))
                    .succeeded());
        // Makes sure the token really went to the credential store; with a store that works in
        // memory only, the rest would say nothing about it.
        QVERIFY(keychain.usesKeychain());
        QVERIFY(auth.sessionPersists());
        QTRY_COMPARE(changed.count(), 2); // the refresh is done before this ApiService goes
        QVERIFY(auth.user()->isPremium());
    }
    // Checked first because iniText() is also empty for a file that cannot be read, and the two
    // searches below would then pass without proving anything.
    QVERIFY(!iniText().isEmpty());
    QVERIFY(!iniText().contains(Token.toUtf8()));
    QVERIFY(!iniText().contains("auth_token"));

    // The second run, with new objects on the same service name and the same file.
    TokenStore keychain(service);
    PreferencesStore store(iniPath());
    ApiService api(m_server->apiConfig(), keychain);
    AuthProvider restarted(api, store, keychain);
    QSignalSpy changed(&restarted, &AuthProvider::changed);
    QCoro::waitFor(restarted.init());
    QVERIFY(restarted.hasUser());
    QCOMPARE(restarted.user()->id(), 42);
    QVERIFY(restarted.sessionPersists());
    // Restored and then refreshed; waiting for both keeps the refresh from overlapping with the
    // sign-out below.
    QTRY_COMPARE(changed.count(), 2);

    QVERIFY(runTask(restarted.logout()).succeeded());
    QVERIFY(!restarted.sessionPersists());
    // Asked through a fresh store, so the answer does not come from something the other object
    // remembers. It also shows that the test leaves no entry in the user's credential store.
    QCOMPARE(QCoro::waitFor(TokenStore(service).read()), std::nullopt);
}

// A core application without a GUI is enough: network replies and awaited tasks need an event loop
// but no display.
QTEST_GUILESS_MAIN(TestAuthProvider)
#include "tst_auth_provider.moc"
