/*
 * Runs ApiService against a local HTTPS test server and compares both what it returns and what it
 * sends with fixed expectations. An Op selects the call; outcomeText() makes it with constant
 * arguments and turns the result or failure into one line of text, so a table row can state its
 * outcome as a string. Rig ties the server, token store and service together. A typical test
 * stores a reply for the operation's route, runs the operation, then checks the text or the
 * requests the server recorded. That record grows over a test, so a test that counts in rounds
 * clears it between them.
 */
#include "core/app_exception.h"
#include "models/user.h"
#include "services/api_service.h"
#include "storage/token_store.h"
#include "support/https_test_server.h"
#include "support/task_outcome.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Lets a table row name the call to make. routeOf(), outcomeText() and timeoutOf() each switch
// over it, so a new value needs a case in all three.
enum class Op { Login, Register, ForgotPassword, Logout, UserStatus, Servers, ServerDetail, Usage };

// The path is relative to the API base; the target the server records has /vpn-api/api in front of
// it.
struct Route {
    QByteArray method;
    QString path;
};

// The two server operations share GET /servers.php and differ just in the query, which is not part
// of a route. A reply stored for one is therefore stored under the same key as for the other.
Route routeOf(Op op)
{
    switch (op) {
    case Op::Login:
        return {"POST", u"/auth/login.php"_s};
    case Op::Register:
        return {"POST", u"/auth/register.php"_s};
    case Op::ForgotPassword:
        return {"POST", u"/auth/forgot_password.php"_s};
    case Op::Logout:
        return {"POST", u"/auth/logout.php"_s};
    case Op::UserStatus:
        return {"GET", u"/user_status.php"_s};
    case Op::Servers:
        return {"GET", u"/servers.php"_s};
    case Op::ServerDetail:
        return {"GET", u"/servers.php"_s};
    case Op::Usage:
        return {"POST", u"/usage_report.php"_s};
    }
    return {};
}

// QJsonObject orders its keys, so the text does not depend on the order in the reply and can be
// compared directly.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

template <typename T, typename Show>
QString describe(const TaskOutcome<T> &outcome, Show show)
{
    // The value is dereferenced only when there is no failure, so an outcome must hold one of the
    // two.
    if (outcome.failure)
        return u"fails: "_s + *outcome.failure;
    return u"ok: "_s + show(*outcome.value);
}

// One operation with fixed arguments; "ok: <result>" or "fails: <message>".
QCoro::Task<QString> outcomeText(ApiService *api, Op op)
{
    // For operations without a result: the text is then "ok: " with nothing after it.
    const auto none = [](std::monostate) { return QString(); };
    // The coroutine keeps just the pointer to the service, so the service must outlive the task.
    // Tests that leave a task pending declare the service first, which makes it the last to be
    // destroyed.
    switch (op) {
    case Op::Login:
        // The quote inside the password checks JSON escaping; requestShapes() compares the bytes
        // that were sent.
        co_return describe(co_await captureOutcome(api->login(u"ana@example.com"_s, u"pa\"ss"_s)),
                           compact);
    case Op::Register:
        co_return describe(co_await captureOutcome(
                               api->registerAccount(u"ana@example.com"_s, u"pa\"ss"_s, u"Ana Ñ"_s)),
                           compact);
    case Op::ForgotPassword:
        co_return describe(co_await captureOutcome(api->forgotPassword(u"ana@example.com"_s)),
                           none);
    case Op::Logout:
        co_return describe(co_await captureOutcome(api->logout()), none);
    case Op::UserStatus:
        co_return describe(co_await captureOutcome(api->fetchUserStatus()), compact);
    case Op::Servers:
        co_return describe(
            co_await captureOutcome(api->fetchServers()), [](const QList<VpnServer> &servers) {
                // Keeps the order of the list, for example "1/ES,2/DE", so a reordering would be
                // noticed as well.
                QStringList ids;
                for (const VpnServer &server : servers)
                    ids.append(QString::number(server.id()) + u'/' + server.countryCode());
                return ids.join(u',');
            });
    case Op::ServerDetail:
        // The id 17 is fixed here and appears again as ?id=17 in requestShapes_data() and
        // redirectTo().
        co_return describe(
            co_await captureOutcome(api->fetchServerDetail(17)), [](const VpnServer &server) {
                return QString::number(server.id()) + u'|' + server.wgConfig().value_or(u"none"_s);
            });
    case Op::Usage:
        // The amount is larger than 32 bits can hold (4294967295 at most), so a narrowing anywhere
        // on the way would change the body sent.
        co_return describe(co_await captureOutcome(api->reportUsage(123456789012)), compact);
    }
    co_return QString();
}

// Waits for the operation to end. A failed operation still yields a text, "fails: ...", so "(no
// outcome)" means that the task produced no text whatsoever.
QString run(ApiService &api, Op op)
{
    return runTask(outcomeText(&api, op)).value.value_or(u"(no outcome)"_s);
}

// The time-out of op's request.
std::chrono::milliseconds &timeoutOf(ApiTimeouts &timeouts, Op op)
{
    // Returns a reference so that a test can change the limit of one operation and leave the
    // others at their defaults.
    switch (op) {
    case Op::Login:
        return timeouts.login;
    case Op::Register:
        return timeouts.registration;
    case Op::ForgotPassword:
        return timeouts.forgotPassword;
    case Op::Logout:
        return timeouts.logout;
    case Op::UserStatus:
        return timeouts.userStatus;
    case Op::Servers:
        return timeouts.servers;
    case Op::ServerDetail:
        return timeouts.serverDetail;
    case Op::Usage:
        return timeouts.usageReport;
    }
    // Reaching this point is undefined behaviour in a release build, so op must be one of the
    // enumerators. The return merely gives the function a value on this path.
    Q_UNREACHABLE();
    return timeouts.login;
}

// One server, one client, one memory-only token store per test.
struct Rig {
    // The order of the members matters: api is built from server and tokens, so it comes after
    // them, and it is destroyed before them.
    HttpsTestServer server;
    TokenStore tokens{u"velmora-test-api"_s, TokenStore::Backend::MemoryOnly};
    ApiService api{server.apiConfig(), tokens};

    // Stores the answer under the method and path of op. Call it before running the operation.
    void reply(Op op, TestReply answer)
    {
        const Route route = routeOf(op);
        server.setReply(route.method, route.path, std::move(answer));
    }
    // QVERIFY leaves just this helper when it fails: the test is marked as failed, but its next
    // lines still run.
    void storeToken(const QString &token) { QVERIFY(runTask(tokens.write(token)).value.value()); }
};

// Sets the eight limits that timeoutOf() can return, so whichever operation a test stalls ends
// after 300 ms.
ApiTimeouts shortTimeouts()
{
    ApiTimeouts timeouts;
    timeouts.login = timeouts.registration = timeouts.forgotPassword = 300ms;
    timeouts.logout = timeouts.userStatus = timeouts.servers = 300ms;
    timeouts.serverDetail = timeouts.usageReport = 300ms;
    return timeouts;
}

// The two entries differ in form on purpose. This one has plain numbers and a lower-case country
// code, which is expected back as ES.
const QByteArray ServerA = R"({"id":1,"country_code":"es","port":51820,"ping":20,"load":5})";
// Here id and port are numbers written as text; the entry must load like the other one, with id 2.
const QByteArray ServerB = R"({"id":"2","country_code":"DE","port":"51820","ping":9,"load":1})";

} // namespace

// Makes Op usable as a column type in test tables. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Op)

class ApiServiceTest final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, then its partner
    // runs once per row.
    void envelopes_data();
    void envelopes();
    void requestShapes_data();
    void requestShapes();
    void tokenIsReadAfreshOnEveryCall();
    void accountIdWrittenAsDecimalFractionStaysUnbuildable();
    void statusRules_data();
    void statusRules();
    void charsets_data();
    void charsets();
    void stalledReplyTimesOut_data();
    void stalledReplyTimesOut();
    void slowReplyWithinTimeOutSucceeds();
    void logoutNeverFails_data();
    void logoutNeverFails();
    void untrustedCertificateRefused();
    void redirectsNotFollowed_data();
    void redirectsNotFollowed();
    void everyOperationRefusesRedirects();
    void malformedBodiesRefused_data();
    void malformedBodiesRefused();
    void usageReportIsNeverSentTwice();
    void listRoomIsBounded();
};

// Each operation gets a success, a failure with the server's message and a failure without one, as
// far as these apply, followed by replies of the wrong shape.
void ApiServiceTest::envelopes_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // Keys sorted, as the compact form of the returned object has them.
    const QByteArray loginData = R"({"token":"t-1","user":{"email":"ana@example.com","id":5}})";
    QTest::newRow("login ok") << Op::Login << R"({"success":true,"data":)" + loginData + '}'
                              << u"ok: "_s + QString::fromUtf8(loginData);
    QTest::newRow("login message")
        << Op::Login << QByteArray(R"({"success":false,"message":"Wrong password"})")
        << u"fails: Wrong password"_s;
    // Without a message the operation supplies its own text, and these differ: "Login failed",
    // "Registration failed", "Error" for the password and status calls, "Unknown error" for
    // servers. A null message counts as none.
    QTest::newRow("login no message")
        << Op::Login << QByteArray(R"({"success":false})") << u"fails: Login failed"_s;
    QTest::newRow("login null message")
        << Op::Login << QByteArray(R"({"success":false,"message":null})")
        << u"fails: Login failed"_s;
    // Success has to be the JSON value true. The text "true" and the number 1 are both treated as
    // failure, even though valid data comes with them.
    QTest::newRow("login success as text")
        << Op::Login << R"({"success":"true","data":)" + loginData + '}'
        << u"fails: Login failed"_s;
    QTest::newRow("login success as 1")
        << Op::Login << R"({"success":1,"data":)" + loginData + '}' << u"fails: Login failed"_s;
    // A success flag does not excuse data of the wrong type: the caller gets an error, not an
    // empty object.
    QTest::newRow("login data not an object")
        << Op::Login << QByteArray(R"({"success":true,"data":[]})")
        << u"fails: Invalid response from the server: \"data\" is not an object"_s;
    QTest::newRow("login reply not an object")
        << Op::Login << QByteArray("[1,2]")
        << u"fails: Invalid response from the server: not a JSON object"_s;
    // The parser stops at the very first character, hence byte 0.
    QTest::newRow("login not JSON")
        << Op::Login << QByteArray("<html>Bad gateway</html>")
        << u"fails: Invalid response from the server: Invalid value (at byte 0)"_s;

    QTest::newRow("register ok") << Op::Register << R"({"success":true,"data":)" + loginData + '}'
                                 << u"ok: "_s + QString::fromUtf8(loginData);
    QTest::newRow("register message")
        << Op::Register << QByteArray(R"({"success":false,"message":"Email already registered"})")
        << u"fails: Email already registered"_s;
    QTest::newRow("register no message")
        << Op::Register << QByteArray(R"({"success":false})") << u"fails: Registration failed"_s;

    // This operation has no result, so a reply without data is complete.
    QTest::newRow("forgot ok") << Op::ForgotPassword << QByteArray(R"({"success":true})")
                               << u"ok: "_s;
    QTest::newRow("forgot message")
        << Op::ForgotPassword << QByteArray(R"({"success":false,"message":"Unknown email"})")
        << u"fails: Unknown email"_s;
    QTest::newRow("forgot no message")
        << Op::ForgotPassword << QByteArray(R"({"success":false})") << u"fails: Error"_s;

    // The object is handed on as received: is_premium stays 1 and is not turned into true.
    QTest::newRow("status ok") << Op::UserStatus
                               << QByteArray(R"({"success":true,"data":{"is_premium":1}})")
                               << u"ok: {\"is_premium\":1}"_s;
    QTest::newRow("status no message")
        << Op::UserStatus << QByteArray(R"({"success":false})") << u"fails: Error"_s;
    QTest::newRow("status message")
        << Op::UserStatus << QByteArray(R"({"success":false,"message":"Invalid token"})")
        << u"fails: Invalid token"_s;

    QTest::newRow("servers ok") << Op::Servers
                                << R"({"success":true,"data":[)" + ServerA + ',' + ServerB + "]}"
                                << u"ok: 1/ES,2/DE"_s;
    // An empty list is a valid result, not an error; the text after "ok: " is simply empty.
    QTest::newRow("servers empty")
        << Op::Servers << QByteArray(R"({"success":true,"data":[]})") << u"ok: "_s;
    QTest::newRow("servers no message")
        << Op::Servers << QByteArray(R"({"success":false})") << u"fails: Unknown error"_s;
    QTest::newRow("servers message")
        << Op::Servers << QByteArray(R"({"success":false,"message":"Maintenance"})")
        << u"fails: Maintenance"_s;
    QTest::newRow("servers data not a list")
        << Op::Servers << QByteArray(R"({"success":true,"data":{}})")
        << u"fails: Invalid response from the server: \"data\" is not a list"_s;
    // One bad entry fails the whole list; no shortened list is returned.
    QTest::newRow("servers element not an object")
        << Op::Servers << QByteArray(R"({"success":true,"data":[7]})")
        << u"fails: Invalid response from the server: a server entry is not an object"_s;
    QTest::newRow("servers element without port")
        << Op::Servers << QByteArray(R"({"success":true,"data":[{"id":1,"ping":2,"load":3}]})")
        << u"fails: Invalid server data: \"port\" is missing"_s;
    // 1.0 equals 1 as a number, yet it is refused because it is written with a fraction. The check
    // therefore depends on the form of the number in the text, not just on its value.
    QTest::newRow("servers element with id 1.0")
        << Op::Servers
        << QByteArray(R"({"success":true,"data":[{"id":1.0,"port":1,"ping":2,"load":3}]})")
        << u"fails: Invalid server data: \"id\" is not a decimal integer"_s;

    // The list is built while the reply is read; the envelope as a whole still decides.
    QTest::newRow("servers success after data")
        << Op::Servers << R"({"data":[)" + ServerA + R"(],"success":true})" << u"ok: 1/ES"_s;
    // Both entries are bad and come before the success flag. Their error has to be held back until
    // the envelope is complete, because a refusal by the server takes precedence.
    QTest::newRow("servers failure wins over a bad entry")
        << Op::Servers
        << QByteArray(R"({"data":[{"id":1.5},7],"success":false,"message":"Maintenance"})")
        << u"fails: Maintenance"_s;
    // The second data replaces the first together with its error over id 1.5. The result keeps the
    // order of the reply, 2 before 1.
    QTest::newRow("servers repeated data, last counts")
        << Op::Servers
        << R"({"success":true,"data":[{"id":1.5}],"data":[)" + ServerB + ',' + ServerA + "]}"
        << u"ok: 2/DE,1/ES"_s;
    // The reverse case: a list that was already built must not survive a later data of another
    // type.
    QTest::newRow("servers repeated data, last not a list")
        << Op::Servers << R"({"success":true,"data":[)" + ServerA + R"(],"data":{}})"
        << u"fails: Invalid response from the server: \"data\" is not a list"_s;
    // Only data at the top level is the list. The one inside x is skipped, and its element 1
    // raises no error about entries.
    QTest::newRow("servers nested data untouched")
        << Op::Servers << R"({"success":true,"data":[)" + ServerA + R"(],"x":{"data":[1]}})"
        << u"ok: 1/ES"_s;
    // In the raw literal \n is a JSON escape of two characters; in the expected text it is a real
    // line break, so the row also checks unescaping.
    QTest::newRow("detail ok")
        << Op::ServerDetail
        << QByteArray(R"({"success":true,"data":{"id":17,"port":51820,"ping":20,"load":5,)"
                      R"("wg_config":"[Interface]\nPrivateKey = x\n"}})")
        << u"ok: 17|[Interface]\nPrivateKey = x\n"_s;
    QTest::newRow("detail no message")
        << Op::ServerDetail << QByteArray(R"({"success":false})") << u"fails: Unknown error"_s;
    QTest::newRow("detail message")
        << Op::ServerDetail << QByteArray(R"({"success":false,"message":"Server not found"})")
        << u"fails: Server not found"_s;

    QTest::newRow("usage data") << Op::Usage
                                << QByteArray(R"({"success":true,"data":{"allowed":true}})")
                                << u"ok: {\"allowed\":true}"_s;
    // Without a data member the reply itself is the result.
    QTest::newRow("usage without data wrapper")
        << Op::Usage << QByteArray(R"({"allowed":false})") << u"ok: {\"allowed\":false}"_s;
    // A null data counts as absent, so the whole reply comes back, with its keys now in the order
    // allowed, data, success. The false success flag does not turn it into a failure.
    QTest::newRow("usage success not examined")
        << Op::Usage << QByteArray(R"({"success":false,"allowed":false,"data":null})")
        << u"ok: {\"allowed\":false,\"data\":null,\"success\":false}"_s;
    // Data that is neither an object nor null is an error; the fallback to the whole reply does
    // not apply.
    QTest::newRow("usage data not an object")
        << Op::Usage << QByteArray(R"({"success":true,"data":[1]})")
        << u"fails: Invalid response from the server: \"data\" is not an object"_s;
}

void ApiServiceTest::envelopes()
{
    QFETCH(Op, op);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    Rig rig;
    // Stops early if the server could not start; otherwise the row would fail with a misleading
    // network error.
    QVERIFY(rig.server.isListening());
    rig.reply(op, TestReply::json(body));
    QCOMPARE(run(rig.api, op), expected);
}

void ApiServiceTest::requestShapes_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("authenticated");

    // Keys in the documented order; the password's quote escaped, never altered.
    QTest::newRow("login") << Op::Login << QByteArray("POST") << u"/vpn-api/api/auth/login.php"_s
                           << QByteArray(R"({"email":"ana@example.com","password":"pa\"ss"})")
                           << false;
    QTest::newRow("register")
        << Op::Register << QByteArray("POST") << u"/vpn-api/api/auth/register.php"_s
        << QByteArray(R"({"email":"ana@example.com","password":"pa\"ss","name":"Ana Ñ"})") << false;
    QTest::newRow("forgot password")
        << Op::ForgotPassword << QByteArray("POST") << u"/vpn-api/api/auth/forgot_password.php"_s
        << QByteArray(R"({"email":"ana@example.com"})") << false;
    // A POST without a body: the token in the header is all that identifies the session.
    QTest::newRow("logout") << Op::Logout << QByteArray("POST") << u"/vpn-api/api/auth/logout.php"_s
                            << QByteArray() << true;
    QTest::newRow("status") << Op::UserStatus << QByteArray("GET")
                            << u"/vpn-api/api/user_status.php"_s << QByteArray() << true;
    QTest::newRow("servers") << Op::Servers << QByteArray("GET") << u"/vpn-api/api/servers.php"_s
                             << QByteArray() << true;
    QTest::newRow("server 17") << Op::ServerDetail << QByteArray("GET")
                               << u"/vpn-api/api/servers.php?id=17"_s << QByteArray() << true;
    // The amount must appear with all its digits, not in exponent form such as 1.23456789012e+11.
    QTest::newRow("usage") << Op::Usage << QByteArray("POST") << u"/vpn-api/api/usage_report.php"_s
                           << QByteArray(R"({"bytes_delta":123456789012})") << true;
}

void ApiServiceTest::requestShapes()
{
    QFETCH(Op, op);
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(bool, authenticated);

    Rig rig;
    // The token is stored for the login, registration and password rows too. They expect no
    // X-Auth-Token header, which proves something only when there is a token that could have been
    // sent.
    rig.storeToken(u"tok-123"_s);
    // No reply was set and the outcome is ignored; the request that was recorded is what counts.
    run(rig.api, op);

    // Checked before first() is used, and it also rules out a repeated request.
    QCOMPARE(rig.server.requests().size(), 1);
    const RecordedRequest &request = rig.server.requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    QCOMPARE(request.body, body);
    // This header is expected on the GET requests as well, though they have no body.
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QCOMPARE(request.hasHeader("X-Auth-Token"), authenticated);
    if (authenticated)
        QCOMPARE(request.header("X-Auth-Token"), QByteArray("tok-123"));
    QVERIFY(!request.hasHeader("Cookie"));
}

void ApiServiceTest::tokenIsReadAfreshOnEveryCall()
{
    Rig rig;
    // The five operations that requestShapes_data() marks as authenticated.
    const QList<Op> authenticated = {Op::UserStatus, Op::Servers, Op::ServerDetail, Op::Usage,
                                     Op::Logout};
    const auto headersSent = [&] {
        // Clears the record so that the returned list covers one round of calls.
        rig.server.clearRequests();
        for (Op op : authenticated)
            run(rig.api, op);
        QByteArrayList sent;
        // The marker keeps a missing header apart from one that is present but empty.
        for (const RecordedRequest &request : rig.server.requests())
            sent.append(request.hasHeader("X-Auth-Token") ? request.header("X-Auth-Token")
                                                          : QByteArray("<none>"));
        return sent;
    };
    const auto all = [&](const QByteArray &value) {
        return QByteArrayList(authenticated.size(), value);
    };

    // The same service object goes through four states: no token, "first", "second", removed. A
    // token remembered from an earlier call would show up as "first" in the third round or as
    // "second" in the last.
    QCOMPARE(headersSent(), all("<none>"));
    rig.storeToken(u"first"_s);
    QCOMPARE(headersSent(), all("first"));
    rig.storeToken(u"second"_s);
    QCOMPARE(headersSent(), all("second"));
    QVERIFY(runTask(rig.tokens.remove()).succeeded());
    QCOMPARE(headersSent(), all("<none>"));
}

void ApiServiceTest::accountIdWrittenAsDecimalFractionStaysUnbuildable()
{
    Rig rig;
    // The login itself succeeds with these numbers. Whether they are acceptable is decided later,
    // when User::fromJson() builds the user.
    rig.reply(Op::Login,
              TestReply::json(R"({"success":true,"data":{"token":"t","user":)"
                              R"({"id":42.0,"data_used_bytes":12.0,"is_premium":1.0}}})"));
    const auto fractional = runTask(rig.api.login(u"a@b.c"_s, u"pw"_s));
    QVERIFY(fractional.succeeded());
    const QJsonObject user = fractional.value->value("user"_L1).toObject();
    // The fraction has survived the trip through the reply: 42.0 is still told apart from 42 and
    // refused as an id.
    QVERIFY_THROWS_EXCEPTION(AppException, User::fromJson(user));
    // With just the id replaced, the user can be built. This shows that the id alone was the
    // obstacle and that the other two fractions are tolerated.
    QJsonObject withIntegerId = user;
    withIntegerId.insert("id"_L1, 42);
    const User built = User::fromJson(withIntegerId);
    QCOMPARE(built.dataUsedBytes(), 0); // 12.0 is not a decimal integer either
    QVERIFY(built.isPremium());         // but it is the number 1
}

void ApiServiceTest::statusRules_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const QByteArray list = R"({"success":true,"data":[)" + ServerA + "]}";
    const QByteArray detail = R"({"success":true,"data":)" + ServerA + '}';
    // The body is a valid successful list, so the failure can come from nothing but the status.
    // 401 has a text of its own, the other codes give "HTTP" and the number.
    QTest::newRow("servers 401") << Op::Servers << 401 << list
                                 << u"fails: Session expired. Please log in again."_s;
    QTest::newRow("servers 503") << Op::Servers << 503 << list << u"fails: HTTP 503"_s;
    // The body is not JSON, yet the error names the status: for lists it is examined before the
    // body is parsed.
    QTest::newRow("servers 500 body not read")
        << Op::Servers << 500 << QByteArray("<html>oops") << u"fails: HTTP 500"_s;
    // 201 is refused too, although it belongs to the success range.
    QTest::newRow("servers 201") << Op::Servers << 201 << list << u"fails: HTTP 201"_s;
    QTest::newRow("detail 401") << Op::ServerDetail << 401 << detail
                                << u"fails: Session expired. Please log in again."_s;
    QTest::newRow("detail 404") << Op::ServerDetail << 404 << detail << u"fails: HTTP 404"_s;

    // The other operations read the envelope whatever the status.
    QTest::newRow("login 401 with envelope")
        << Op::Login << 401 << QByteArray(R"({"success":false,"message":"Bad credentials"})")
        << u"fails: Bad credentials"_s;
    // A 500 does not matter to this operation as long as the envelope reports success.
    QTest::newRow("status 500 with success")
        << Op::UserStatus << 500 << QByteArray(R"({"success":true,"data":{"is_premium":true}})")
        << u"ok: {\"is_premium\":true}"_s;
    QTest::newRow("usage 403") << Op::Usage << 403 << QByteArray(R"({"allowed":false})")
                               << u"ok: {\"allowed\":false}"_s;
}

void ApiServiceTest::statusRules()
{
    QFETCH(Op, op);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    Rig rig;
    rig.reply(op, TestReply::json(body, status));
    QCOMPARE(run(rig.api, op), expected);
}

void ApiServiceTest::charsets_data()
{
    QTest::addColumn<QByteArray>("contentType"); // null: no header
    QTest::addColumn<QByteArray>("message");     // raw bytes inside the JSON string
    QTest::addColumn<QString>("expected");

    // The final a is written \x61 because a hex escape takes as many hex digits as follow: \xb1a
    // would be read as one escape.
    QTest::newRow("json defaults to UTF-8")
        << QByteArray("application/json") << QByteArray("Contrase\xc3\xb1\x61") << u"Contraseña"_s;
    QTest::newRow("json with quoted utf-8")
        << QByteArray("application/json; charset=\"UTF-8\"") << QByteArray("\xc3\xb1") << u"ñ"_s;
    // Byte F1 is ñ in Latin-1 but would be an incomplete sequence in UTF-8, so the row tells the
    // two apart.
    QTest::newRow("no content type is Latin-1")
        << QByteArray() << QByteArray("Contrase\xf1\x61") << u"Contraseña"_s;
    // The two bytes that make up ñ in UTF-8 become two characters here, which shows that no
    // guessing from the content takes place.
    QTest::newRow("text without charset is Latin-1")
        << QByteArray("text/plain") << QByteArray("\xc3\xb1") << u"Ã±"_s;
    // Byte A4 is the euro sign in ISO-8859-15 but the general currency sign in Latin-1. The space
    // keeps the 5 out of the hex escape.
    QTest::newRow("named ISO-8859-15")
        << QByteArray("application/json; charset=ISO-8859-15") << QByteArray("\xa4 5") << u"€ 5"_s;
    QTest::newRow("named windows-1252")
        << QByteArray("application/json;charset=windows-1252") << QByteArray("\x80 5") << u"€ 5"_s;
    QTest::newRow("named charset on another type")
        << QByteArray("text/html; charset=utf-8") << QByteArray("\xc3\xb1") << u"ñ"_s;
    // The text before the message takes bytes 0 to 27, so the bad byte is number 28. It must raise
    // an error rather than be replaced by a substitute character.
    QTest::newRow("named UTF-8 is checked")
        << QByteArray("application/json; charset=utf-8") << QByteArray("\xff")
        << u"Invalid response from the server: Invalid encoding in string (at byte 28)"_s;
    // An unknown name leads to Latin-1 even for application/json, whose default without a charset
    // is UTF-8.
    QTest::newRow("unknown charset is Latin-1")
        << QByteArray("application/json; charset=x-no-such-charset") << QByteArray("\xc3\xb1")
        << u"Ã±"_s;
}

void ApiServiceTest::charsets()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, message);
    QFETCH(QString, expected);

    Rig rig;
    // The bytes are pasted in unescaped. The login failure message serves as the channel that
    // brings the decoded text back to the test.
    const QByteArray body = R"({"success":false,"message":")" + message + "\"}";
    // A null contentType means that no header is sent at all.
    rig.reply(Op::Login, TestReply::withContentType(
                             body, contentType.isNull() ? std::nullopt
                                                        : std::optional<QByteArray>(contentType)));
    QCOMPARE(run(rig.api, Op::Login), u"fails: "_s + expected);
}

void ApiServiceTest::stalledReplyTimesOut_data()
{
    QTest::addColumn<Op>("stalled");
    QTest::addColumn<Op>("other"); // started first, its answer held back
    QTest::addColumn<QByteArray>("otherAnswer");
    QTest::addColumn<QString>("otherOutcome");
    // The second row swaps the roles, so both operations are seen timing out and both are seen
    // waiting.
    QTest::newRow("server list") << Op::Servers << Op::Login
                                 << QByteArray(R"({"success":true,"data":{"token":"t"}})")
                                 << u"ok: {\"token\":\"t\"}"_s;
    QTest::newRow("sign-in") << Op::Login << Op::Servers
                             << QByteArray(R"({"success":true,"data":[)" + ServerA + "]}")
                             << u"ok: 1/ES"_s;
}

// A stalled request ends at its own operation's time-out, while another operation that keeps
// the product's longer limit, started earlier and its answer held back, is still waiting.
void ApiServiceTest::stalledReplyTimesOut()
{
    QFETCH(Op, stalled);
    QFETCH(Op, other);
    QFETCH(QByteArray, otherAnswer);
    QFETCH(QString, otherOutcome);

    Rig rig;
    ApiTimeouts timeouts;
    // Just this limit is shortened; the other operation keeps the default from ApiTimeouts.
    timeoutOf(timeouts, stalled) = 300ms;
    rig.api.setTimeouts(timeouts);
    rig.reply(stalled, TestReply::stall());
    rig.reply(other, TestReply::held(TestReply::json(otherAnswer)));

    PendingTask waiting(outcomeText(&rig.api, other));
    // Makes sure that the other request has reached the server before the clock starts. Otherwise
    // it could have begun later than the stalled one, and its still waiting would prove nothing.
    QVERIFY(rig.server.waitForHeldAnswers(1));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(run(rig.api, stalled), u"fails: Request timed out"_s);
    // It waited for its limit (a timer may fire up to 5 % early)...
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    // ...which was its own: the earlier request, on a longer limit, has not timed out.
    QVERIFY(!waiting.done());

    // The held answer now arrives and must be delivered intact: the time-out of one request has
    // not disturbed the other on the same service.
    rig.server.releaseHeld();
    QTRY_VERIFY(waiting.done());
    QCOMPARE(waiting.outcome().value, std::optional<QString>(otherOutcome));
}

void ApiServiceTest::slowReplyWithinTimeOutSucceeds()
{
    Rig rig;
    ApiTimeouts timeouts;
    timeouts.servers = 5s;
    rig.api.setTimeouts(timeouts);
    TestReply slow = TestReply::json(R"({"success":true,"data":[)" + ServerA + "]}");
    // The delay is far below the 5 s limit, so a busy machine does not turn a merely slow reply
    // into a time-out.
    slow.delay = 200ms;
    rig.reply(Op::Servers, slow);
    QCOMPARE(run(rig.api, Op::Servers), u"ok: 1/ES"_s);
}

void ApiServiceTest::logoutNeverFails_data()
{
    QTest::addColumn<QString>("server"); // "stall", "close", "gone", "error"
    QTest::newRow("stalled reply") << u"stall"_s;
    QTest::newRow("connection dropped") << u"close"_s;
    QTest::newRow("nobody listening") << u"gone"_s;
    QTest::newRow("server error with garbage") << u"error"_s;
}

void ApiServiceTest::logoutNeverFails()
{
    QFETCH(QString, server);

    Rig rig;
    rig.storeToken(u"tok"_s);
    // The service is created per case, since the "gone" case needs another address than that of
    // the rig's server.
    std::unique_ptr<ApiService> api;
    if (server == u"gone") {
        quint16 freedPort = 0;
        {
            // The inner scope destroys this server, which closes its port. The number is then one
            // on which nobody listens, so the connection attempt fails.
            HttpsTestServer closed;
            freedPort = closed.port();
        }
        api = std::make_unique<ApiService>(
            ApiConfig(QUrl(u"https://127.0.0.1:%1/vpn-api/api"_s.arg(freedPort)),
                      {HttpsTestServer::caCertificate()}),
            rig.tokens);
    } else {
        api = std::make_unique<ApiService>(rig.server.apiConfig(), rig.tokens);
        if (server == u"stall")
            rig.reply(Op::Logout, TestReply::stall());
        else if (server == u"close")
            rig.reply(Op::Logout, TestReply::close());
        else
            rig.reply(Op::Logout, TestReply::withContentType("<<garbage", std::nullopt, 500));
    }
    // Set after either branch has created the service; without it the stalled case would wait for
    // the default limit.
    api->setTimeouts(shortTimeouts());

    // Starts the sign-out without blocking, so that the waiting can be bounded below; run() has no
    // limit of its own here.
    PendingTask logout(outcomeText(api.get(), Op::Logout));
    // A stalled reply ends at the short time-out; the limit only turns a hang into a failure.
    QTRY_VERIFY_WITH_TIMEOUT(logout.done(), 30000);
    // The four kinds of trouble end in the same text as a successful sign-out.
    QCOMPARE(logout.outcome().value, std::optional<QString>(u"ok: "_s));
}

void ApiServiceTest::untrustedCertificateRefused()
{
    Rig rig;
    rig.reply(Op::Login, TestReply::json(R"({"success":true,"data":{"token":"t"}})"));
    // Built from the address alone, without the test CA, so the certificate of the server cannot
    // be verified.
    ApiService withoutTestCa(ApiConfig(rig.server.apiBase()), rig.tokens);

    const QString outcome = run(withoutTestCa, Op::Login);
    QVERIFY2(outcome.startsWith(u"fails: Network error: "_s), qPrintable(outcome));
    // Nothing was recorded: the connection ended during the TLS handshake, before the request with
    // the password was sent.
    QVERIFY(rig.server.requests().isEmpty());
    // The same server is fine for a client that trusts the test CA.
    QCOMPARE(run(rig.api, Op::Login), u"ok: {\"token\":\"t\"}"_s);
}

namespace {

const QString RedirectRefused =
    u"fails: The server answered with a redirect, which this client does not follow"_s;

// A redirect from the API's route for op to the same path on target.
TestReply redirectTo(const QUrl &target, Op op, int status = 307)
{
    // The default status 307 tells a client to repeat the same method and body at the new address,
    // so following it would pass on the whole request.
    TestReply redirect = TestReply::withContentType({}, std::nullopt, status);
    // The base has no trailing slash and the path begins with one, so they join directly. For
    // ServerDetail the result ends in /servers.php?id=17.
    redirect.headers.append(
        {"Location", target.toEncoded() + routeOf(op).path.toUtf8() +
                         (op == Op::ServerDetail ? QByteArray("?id=17") : QByteArray())});
    return redirect;
}

} // namespace

void ApiServiceTest::redirectsNotFollowed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("plainHttp"); // to http on the API's own port, not to the other host

    // The codes differ in what clients usually do with a POST: 301 and 302 often turn it into a
    // GET, 307 and 308 keep method and body. Neither kind may be followed.
    for (int status : {301, 302, 307, 308})
        QTest::addRow("%d to another https host", status) << status << false;
    QTest::newRow("302 to plain http") << 302 << true;
}

// The sign-in request carries the password: a redirect must not take it anywhere.
void ApiServiceTest::redirectsNotFollowed()
{
    QFETCH(int, status);
    QFETCH(bool, plainHttp);

    Rig rig;
    HttpsTestServer elsewhere;
    // The other host would answer a repeated POST with success, so following the redirect would
    // show up as an "ok" text with this token.
    elsewhere.setReply("POST", u"/auth/login.php"_s,
                       TestReply::json(R"({"success":true,"data":{"token":"stolen"}})"));
    QUrl target = elsewhere.apiBase();
    if (plainHttp) {
        // Same host and port, but without encryption: staying on the same server does not make a
        // redirect acceptable.
        target = rig.server.apiBase();
        target.setScheme(u"http"_s);
    }
    rig.reply(Op::Login, redirectTo(target, Op::Login, status));

    QCOMPARE(run(rig.api, Op::Login), RedirectRefused);
    // The first request did arrive and was not repeated; the refusal happens after the answer.
    QCOMPARE(rig.server.requests().size(), 1);
    QVERIFY(elsewhere.requests().isEmpty());
}

void ApiServiceTest::everyOperationRefusesRedirects()
{
    Rig rig;
    rig.storeToken(u"tok-123"_s);
    HttpsTestServer elsewhere;
    const QList<Op> all = {Op::Login,      Op::Register, Op::ForgotPassword, Op::Logout,
                           Op::UserStatus, Op::Servers,  Op::ServerDetail,   Op::Usage};
    // The redirects and the answers of the other host are all in place before the first call is
    // made.
    for (Op op : all) {
        rig.reply(op, redirectTo(elsewhere.apiBase(), op));
        elsewhere.setReply(routeOf(op).method, routeOf(op).path,
                           TestReply::json(R"({"success":true,"data":{}})"));
    }

    for (Op op : all) {
        // Sign-out ignores every failure of its request, this one too.
        const QString expected = op == Op::Logout ? u"ok: "_s : RedirectRefused;
        QCOMPARE(run(rig.api, op), expected);
    }
    // One request for each of the eight operations, so none was retried after the refusal.
    QCOMPARE(rig.server.requests().size(), all.size());
    QVERIFY(elsewhere.requests().isEmpty());
}

void ApiServiceTest::malformedBodiesRefused_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const QString prefix = u"fails: Invalid response from the server: "_s;
    // Status replies: a free account that must not turn premium or lose its usage.
    const QByteArray status = R"({"success":true,"data":{"is_premium":false,)";
    // The common beginning takes bytes 0 to 42 and the key with its colon 43 to 60, so the number
    // starts at 61. The parser accepts 1.2 and stops at the second point, byte 64.
    QTest::newRow("status 1.2.3 under an integer key")
        << Op::UserStatus << status + R"("data_used_bytes":1.2.3}})"
        << prefix + u"Missing a comma or '}' after an object member (at byte 64)"_s;
    // The second object says is_premium true. It starts at byte 65, after the root has closed, and
    // makes the whole reply invalid instead of being merged or ignored.
    QTest::newRow("status garbage after the object")
        << Op::UserStatus << status + R"("data_used_bytes":5}} {"is_premium":true})"
        << prefix + u"The document root must not be followed by other values (at byte 65)"_s;
    // Joined as QByteArray so that the NUL stays inside the body. Reading up to the NUL would find
    // a valid object, so this row shows that the full length is parsed.
    QTest::newRow("status garbage after a NUL")
        << Op::UserStatus << status + QByteArray(R"("data_used_bytes":5}})") + '\0' + "junk"
        << prefix + u"Unexpected NUL byte (at byte 64)"_s;
    // The missing quote is noticed at the end of the text: the string opens at byte 61 and
    // swallows both braces, and 66 is one past the last byte.
    QTest::newRow("status unterminated string")
        << Op::UserStatus << status + R"("data_used_bytes":"12}})"
        << prefix + u"Missing a closing quotation mark in string (at byte 66)"_s;
    QTest::newRow("status invalid UTF-8") << Op::UserStatus << status + "\"name\":\"\xff\"}}"
                                          << prefix + u"Invalid encoding in string (at byte 51)"_s;
    QTest::newRow("status lone high surrogate")
        << Op::UserStatus << status + R"("name":"\ud800"}})"
        << prefix + u"The surrogate pair in string is invalid (at byte 51)"_s;
    // The escape fills bytes 51 to 56. A lone low surrogate is reported a little past it, at 58,
    // whereas the high one above is reported at its start, 51.
    QTest::newRow("status lone low surrogate")
        << Op::UserStatus << status + R"("name":"\udc00"}})"
        << prefix + u"The surrogate pair in string is invalid (at byte 58)"_s;
    QTest::newRow("status truncated array")
        << Op::UserStatus << status + R"("plans":[1,2)"
        << prefix + u"Missing a comma or ']' after an array element (at byte 55)"_s;
    QTest::newRow("status NaN") << Op::UserStatus << status + R"("data_used_bytes":NaN}})"
                                << prefix + u"Invalid value (at byte 61)"_s;
    QTest::newRow("status comment")
        << Op::UserStatus << status + R"("data_used_bytes":5 /* bytes */}})"
        << prefix + u"Missing a comma or '}' after an object member (at byte 63)"_s;

    // The brackets start at byte 51, so byte 1073 is the 1023rd of them. With the two enclosing
    // objects that would be level 1025, which means that 1024 levels are still accepted.
    QTest::newRow("status nested too deeply")
        << Op::UserStatus
        << status + R"("plans":)" + QByteArray(1100, '[') + QByteArray(1100, ']') + "}}"
        << prefix + u"Arrays and objects are nested too deeply (at byte 1073)"_s;

    // Server lists: a malformed catalogue loads nothing.
    const QByteArray list = R"({"success":true,"data":[)" + ServerA + ',';
    // The beginning with the first, valid server takes 85 bytes, so the faulty entry starts at
    // byte 85 and its second decimal point is byte 116. The valid server is not returned either.
    QTest::newRow("servers 1.2.3 under an integer key")
        << Op::Servers << list + R"({"id":2,"port":51820,"ping":1.2.3,"load":1}]})"
        << prefix + u"Missing a comma or '}' after an object member (at byte 116)"_s;
    QTest::newRow("servers garbage after the object")
        << Op::Servers << list + ServerB + "]}}"
        << prefix + u"The document root must not be followed by other values (at byte 150)"_s;
    QTest::newRow("servers unterminated string")
        << Op::Servers << list + R"({"id":2,"port":1,"ping":1,"load":1,"name":"DE-1}]})"
        << prefix + u"Missing a closing quotation mark in string (at byte 135)"_s;
    // C3 opens a two-byte sequence, but the closing quote follows it, so the error points to C3
    // itself at byte 129.
    QTest::newRow("servers invalid UTF-8")
        << Op::Servers << list + "{\"id\":2,\"port\":1,\"ping\":1,\"load\":1,\"city\":\"K\xc3\"}]}"
        << prefix + u"Invalid encoding in string (at byte 129)"_s;
    QTest::newRow("servers lone surrogate")
        << Op::Servers << list + R"({"id":2,"port":1,"ping":1,"load":1,"name":"\udfff"}]})"
        << prefix + u"The surrogate pair in string is invalid (at byte 135)"_s;
    // The list ends after two complete servers. They are not returned as a partial result.
    QTest::newRow("servers truncated array")
        << Op::Servers << list + ServerB
        << prefix + u"Missing a comma or ']' after an array element (at byte 148)"_s;
}

// A body that is not valid JSON fails with the parser's error; nothing of it is applied.
void ApiServiceTest::malformedBodiesRefused()
{
    QFETCH(Op, op);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    Rig rig;
    rig.reply(op, TestReply::json(body));
    // The complete text is compared, including the byte position, so a change in how the parser
    // counts or words its errors shows up here.
    QCOMPARE(run(rig.api, op), expected);
}

// The room made for a list from its first servers' share of the text is bounded, and a list
// far shorter than that guess does not keep the room: 64 short servers and then one carrying
// 4 MB of text would otherwise have a million servers' worth of room kept.
void ApiServiceTest::listRoomIsBounded()
{
    QByteArrayList servers;
    for (int id = 1; id <= 65; ++id) {
        // A short entry is about 35 bytes, for example {"id":1,"port":1,"ping":1,"load":1}. An
        // estimate of the number of servers taken from such entries is far too high for the 4 MB
        // that follow.
        QByteArray server = R"({"id":)" + QByteArray::number(id) + R"(,"port":1,"ping":1,"load":1)";
        if (id == 65)
            server += R"(,"note":")" + QByteArray(4 * 1024 * 1024, 'x') + '"';
        servers.append(server + '}');
    }
    const QByteArray body = R"({"success":true,"data":[)" + servers.join(',') + "]}";
    // Called directly, without a server, because the capacity of the list is visible only on the
    // returned object.
    const QList<VpnServer> list = ApiService::serverListFromReply(body, "application/json");
    QCOMPARE(list.size(), 65);
    // For 65 servers the capacity may be at most 130. On failure the message shows the actual
    // capacity.
    QVERIFY2(list.capacity() <= 2 * list.size(), QByteArray::number(list.capacity()));
}

QTEST_GUILESS_MAIN(ApiServiceTest)
#include "tst_api_service.moc"

// A service that drops the connection after reading a report must see it once: the HTTP
// layer's own retry would bill the same bytes again. Other requests may still be retried.
void ApiServiceTest::usageReportIsNeverSentTwice()
{
    Rig rig;
    rig.storeToken(u"tok"_s);
    // The request is read and the connection then closed without an answer, so the client cannot
    // tell whether the report was counted.
    rig.reply(Op::Usage, TestReply::close());
    const auto outcome = runTask(rig.api.reportUsage(1000));
    // The failure has to reach the caller; it must not be hidden by a silent second attempt.
    QVERIFY(!outcome.succeeded());
    QCOMPARE(rig.server.requests().size(), 1);
    QCOMPARE(rig.server.requests().first().body, QByteArray(R"({"bytes_delta":1000})"));

    // The next report goes out normally, on a fresh connection.
    rig.server.clearRequests();
    // Replaces the closing reply on the same route, so the next report gets an answer.
    rig.reply(Op::Usage, TestReply::json(R"({"success":true,"data":{"allowed":true}})"));
    const auto next = runTask(rig.api.reportUsage(5));
    QVERIFY(next.succeeded());
    QCOMPARE(rig.server.requests().size(), 1);
    // The body holds just the new 5 bytes: the 1000 of the failed report are not added to it by
    // the service.
    QCOMPARE(rig.server.requests().first().body, QByteArray(R"({"bytes_delta":5})"));
}
