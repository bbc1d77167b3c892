/*
 * Serves the JSON API for sign-in, registration, password resets, server configurations and usage
 * reports. handleRequest copies a request into an Incoming and starts respond, which awaits
 * dispatch and the matching handler, then hands the reply to the connection's guard so that
 * replies leave in request order. Password hashing runs on a thread pool and wg runs are awaited,
 * so other requests proceed in between; handlers therefore check that the server object still
 * exists and read changeable data again after a wait. Tunnel keys are taken off through
 * revokePeers or removePeerOrKeepPending, and a timer retries unfinished removals and ends idle
 * sessions.
 */
#include "api_server.h"

#include "account_rules.h"
#include "connection_guard.h"
#include "crypto.h"
#include "service_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QtConcurrent/QtConcurrentRun>
#include <limits>
#include <qcoro/qcorofuture.h>

namespace backend {

using json::failure;
using json::Reply;
using json::success;

namespace {

const QString kApiRoot = QStringLiteral("/vpn-api/api");

const QString kSessionExpired = QStringLiteral("Session expired. Please log in again.");
const QString kNoRoom = QStringLiteral("This server has no room for new connections. Please "
                                       "choose another one.");
const QString kInternalError =
    QStringLiteral("The service could not complete the request. Please try again later.");

// dispatch uses the table to tell an unknown path (404) from a wrong method (405), then picks the
// handler in its own chain of comparisons. A path added here needs a branch there too, or it is
// answered as servers.php.
struct Route {
    // Given without kApiRoot: "/servers.php" stands for a request to "/vpn-api/api/servers.php".
    const char *path;
    const char *method;
};

// Every endpoint and the one method it answers.
constexpr Route kRoutes[] = {
    {"/auth/login.php", "POST"},
    {"/auth/register.php", "POST"},
    {"/auth/forgot_password.php", "POST"},
    {"/auth/reset_password.php", "POST"},
    {"/auth/logout.php", "POST"},
    {"/user_status.php", "GET"},
    {"/servers.php", "GET"},
    {"/usage_report.php", "POST"},
};

// Gives the text that dispatch compares with Route::method and respond writes to the log.
// "UNKNOWN" equals no method in the table, so such a request to a known path ends in 405.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

// Clears the in-progress mark of a provisioning however its coroutine ends.
class ProvisioningMark final {
public:
    // The key is the pair of account id and server id. serverDetail checks that it is absent
    // before creating a mark, since the set cannot count two holders of one key.
    ProvisioningMark(QSet<QPair<qint64, qint64>> &set, QPair<qint64, qint64> key, QObject *owner)
        : m_set(&set), m_key(key), m_owner(owner)
    {
        m_set->insert(m_key);
    }
    // The set is a member of the owner. A coroutine may end after the owner is gone, and then the
    // set must not be touched.
    ~ProvisioningMark()
    {
        if (m_owner)
            m_set->remove(m_key);
    }
    // A copy would remove the key when it is destroyed, while the provisioning it stands for is
    // still running.
    ProvisioningMark(const ProvisioningMark &) = delete;
    ProvisioningMark &operator=(const ProvisioningMark &) = delete;

private:
    QSet<QPair<qint64, qint64>> *m_set;
    QPair<qint64, qint64> m_key;
    QPointer<QObject> m_owner;
};

// Limits count per network: an IPv6 client usually holds a whole /64.
QString addressKey(const QHostAddress &peer)
{
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    if (peer.protocol() != QAbstractSocket::IPv6Protocol)
        return peer.toString();
    Q_IPV6ADDR bytes = peer.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

} // namespace

// The responder of a request whose reply may come after an await. The socket pointer
// turns null when the client hangs up; writing then would touch a deleted socket.
struct ApiServer::PendingReply {
    // Kept in a shared object because the reply is written long after handleRequest has returned,
    // possibly by the guard.
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
    // Replies of one connection go out in request order; null for an unguarded socket.
    QPointer<ConnectionGuard> guard;
    // The place of this request among those of its connection, handed back to the guard with the
    // reply; 0 when there is no guard.
    quint64 ticket = 0;
};

// The catalog and settings are moved into members first, and the wg control and limiters read
// those members, not the emptied parameters. Members are initialised in the order of their
// declaration, so m_catalog and m_settings must be declared ahead of them. m_dummyHash is the hash
// of a random token; login checks against it when an address has no account.
ApiServer::ApiServer(Database &database, ServerCatalog catalog, ServiceSettings settings,
                     QObject *parent)
    : QAbstractHttpServer(parent), m_db(database), m_catalog(std::move(catalog)),
      m_settings(std::move(settings)),
      m_wg(m_catalog.wgPath, m_catalog.ipPath, m_catalog.handshakeWindowSeconds),
      m_dummyHash(crypto::hashPassword(QString::fromLatin1(crypto::newToken()))),
      m_signInAccounts(m_settings.limits.signInFailuresPerAccount,
                       m_settings.limits.attemptWindowSeconds),
      m_signInAddresses(m_settings.limits.signInFailuresPerAddress,
                        m_settings.limits.attemptWindowSeconds),
      m_registrationAddresses(m_settings.limits.registrationsPerAddress,
                              m_settings.limits.attemptWindowSeconds),
      m_resetAddresses(m_settings.limits.resetRequestsPerAddress,
                       m_settings.limits.attemptWindowSeconds)
{
    // Argon2 takes a fraction of a second and tens of MiB per run; a few at a time.
    m_hashPool.setMaxThreadCount(int(std::clamp<qint64>(m_settings.limits.hashThreads, 1, 64)));
    // Clamping comes before the conversion to milliseconds: the upper bound of 86400 seconds gives
    // 86400000, which fits an int, and the lower bound keeps the interval from becoming 0.
    m_housekeepingTimer.setInterval(
        int(std::clamp<qint64>(m_settings.limits.housekeepingSeconds, 1, 86400) * 1000));
    connect(&m_housekeepingTimer, &QTimer::timeout, this, [this] {
        // A pass waits for wg runs and can outlast the interval; a tick during that time is
        // skipped, so two passes do not work on the same removals.
        if (!m_housekeepingRunning)
            housekeeping();
    });
    m_housekeepingTimer.start();
}

// Copies what the handlers need, because they go on after this function has returned and the
// request reference cannot be relied on by then. It returns true for every request, including
// unknown paths, which dispatch answers with 404.
bool ApiServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Incoming incoming;
    incoming.method = methodName(request.method());
    incoming.path = request.url().path();
    incoming.query = request.query();
    incoming.body = request.body();
    incoming.peer = socket->peerAddress();
    const auto headers = request.headers();
    // Header names are compared without regard to case. If the header is repeated, the last value
    // counts.
    for (const auto &[name, value] : headers) {
        if (name.compare("X-Auth-Token", Qt::CaseInsensitive) == 0)
            incoming.token = value.trimmed();
    }
    ConnectionGuard *guard = ConnectionGuard::of(socket);
    // Taken here, while requests are still handled in the order they were read, and before the
    // coroutine can finish and ask for its turn.
    const quint64 ticket = guard ? guard->requestRead() : 0;
    auto pending = std::make_shared<PendingReply>(
        PendingReply{makeResponder(request, socket), QPointer<QTcpSocket>(socket), guard, ticket});
    // Runs until its first wait; the task finishes on its own afterwards.
    auto task = respond(std::move(incoming), std::move(pending));
    Q_UNUSED(task);
    return true;
}

void ApiServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // handleRequest answers everything; kept for completeness.
    makeResponder(request, socket)
        .write(QJsonDocument(failure(404, QStringLiteral("Not found.")).body),
               QHttpServerResponder::StatusCode::NotFound);
}

// Frames one request: it builds the log text, awaits the reply, logs the status and sends the
// body. The log text is prepared first because incoming is moved into dispatch.
QCoro::Task<> ApiServer::respond(Incoming incoming, std::shared_ptr<PendingReply> pending)
{
    // Becomes null when the server is destroyed during a wait. After such a wait no member may be
    // used before this pointer has been checked; the handlers below follow the same pattern.
    QPointer<ApiServer> self(this);
    // Encoded as sent: a decoded path could carry a line break into the log.
    QString line =
        QString::fromLatin1(incoming.method) + QLatin1Char(' ') +
        QString::fromLatin1(QUrl::toPercentEncoding(incoming.path, "/!$&'()*+,;=:@-._~"));
    // The id is the one query value that is logged, still encoded and cut to 20 characters so that
    // a long value cannot swell the log.
    if (incoming.query.hasQueryItem(QStringLiteral("id")))
        line += QStringLiteral("?id=") +
                incoming.query.queryItemValue(QStringLiteral("id"), QUrl::FullyEncoded).left(20);
    const Reply reply = co_await dispatch(std::move(incoming));
    if (!self)
        co_return;
    // Logged before the socket check, so a request whose client has hung up still leaves a line
    // with its outcome.
    logLine(line + QLatin1Char(' ') + QString::number(reply.status));
    if (!pending->socket)
        co_return;
    const QByteArray body = QJsonDocument(reply.body).toJson(QJsonDocument::Compact);
    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    // Captures its own copies, as the guard may call it after this coroutine has ended. For the
    // same reason it tests the socket again: the client may leave while the reply waits its turn.
    auto write = [pending, body, status, allow = reply.allow] {
        if (!pending->socket)
            return;
        // Allow is filled in by dispatch for a 405; other replies go out without the header.
        if (allow.isEmpty()) {
            pending->responder.write(
                body, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                status);
        } else {
            pending->responder.write(body,
                                     {{"Content-Type", "application/json"},
                                      {"Cache-Control", "no-store"},
                                      {"Allow", allow}},
                                     status);
        }
    };
    // A later request on the same connection may finish first; its reply waits its turn.
    if (pending->guard)
        pending->guard->answer(pending->ticket, std::move(write));
    else
        write();
}

// Checks size, prefix, path and method in that order, so a handler sees only a request of
// acceptable size with the right method. Handlers that wait are awaited; forgotPassword and
// userStatus return directly.
QCoro::Task<Reply> ApiServer::dispatch(Incoming incoming)
{
    if (incoming.body.size() > kMaxBodyBytes)
        co_return failure(413, QStringLiteral("The request body is too large."));
    // The added slash makes the prefix end at a path segment: "/vpn-api/apiother" is not taken for
    // part of the API.
    if (!incoming.path.startsWith(kApiRoot + QLatin1Char('/')))
        co_return failure(404, QStringLiteral("Not found."));
    const QString route = incoming.path.mid(kApiRoot.size());
    const Route *match = nullptr;
    for (const auto &candidate : kRoutes) {
        if (route == QLatin1String(candidate.path))
            match = &candidate;
    }
    if (!match)
        co_return failure(404, QStringLiteral("Not found."));
    if (incoming.method != match->method) {
        Reply reply = failure(405, QStringLiteral("Method not allowed."));
        // A 405 reply names the accepted method; respond turns this field into the Allow header.
        reply.allow = match->method;
        co_return reply;
    }

    if (route == QLatin1String("/auth/login.php"))
        co_return co_await login(std::move(incoming));
    if (route == QLatin1String("/auth/register.php"))
        co_return co_await registerAccount(std::move(incoming));
    if (route == QLatin1String("/auth/forgot_password.php"))
        co_return forgotPassword(incoming);
    if (route == QLatin1String("/auth/reset_password.php"))
        co_return co_await resetPassword(std::move(incoming));
    if (route == QLatin1String("/auth/logout.php"))
        co_return co_await logout(std::move(incoming));
    if (route == QLatin1String("/user_status.php"))
        co_return userStatus(incoming);
    if (route == QLatin1String("/usage_report.php"))
        co_return co_await usageReport(std::move(incoming));

    // servers.php: the list, or one server with ?id=N
    if (!incoming.query.hasQueryItem(QStringLiteral("id")))
        co_return co_await serverList(std::move(incoming));
    const QString idText = incoming.query.queryItemValue(QStringLiteral("id"));
    // At most 18 ASCII digits are accepted, so toLongLong cannot overflow: 999999999999999999 is
    // below the 64-bit limit of about 9.22e18. isDigit alone would also accept digits of other
    // scripts, hence the limit of 128.
    bool ok = idText.size() <= 18 && !idText.isEmpty();
    for (QChar c : idText)
        ok = ok && c.isDigit() && c.unicode() < 128;
    if (!ok)
        co_return failure(400, QStringLiteral("Invalid server id."));
    co_return co_await serverDetail(std::move(incoming), idText.toLongLong());
}

// Resolves the token to an account, or to nothing when it is malformed, unknown or idle too long;
// handlers answer that with 401. Each success also renews the session, so the idle time counts
// from the last use and not from sign-in.
std::optional<ApiServer::Session> ApiServer::session(const Incoming &incoming)
{
    // Text that cannot be a token is turned away before the digest and the database query.
    if (!crypto::looksLikeToken(incoming.token))
        return std::nullopt;
    const QByteArray digest = crypto::tokenDigest(incoming.token);
    const qint64 now = nowSeconds();
    // The second argument is the oldest acceptable last use: with the default of 30 days, now
    // minus 2592000 seconds.
    const auto account = m_db.accountForSession(digest, now - m_settings.limits.sessionIdleSeconds);
    if (!account)
        return std::nullopt;
    m_db.touchSession(digest, now);
    return Session{*account, digest};
}

// Runs the hash on m_hashPool so that the event loop keeps serving other requests; calls beyond
// the thread limit queue in the pool. The password is taken by value because the coroutine
// outlives the call expression. An empty result means failure, which callers must check.
QCoro::Task<QByteArray> ApiServer::hashPassword(QString password)
{
    const QFuture<QByteArray> hashed =
        QtConcurrent::run(&m_hashPool, &crypto::hashPassword, password);
    const QByteArray hash = co_await hashed;
    co_return hash;
}

// Works like hashPassword, on the same pool, so checks and new hashes share one thread limit.
// After the wait it uses nothing but local values; the caller checks whether the server still
// exists.
QCoro::Task<bool> ApiServer::verifyPassword(QByteArray storedHash, QString password)
{
    const QFuture<bool> verified =
        QtConcurrent::run(&m_hashPool, &crypto::verifyPassword, storedHash, password);
    const bool ok = co_await verified;
    co_return ok;
}

// Only reads the limiters; recording an attempt is left to the caller, which decides what counts.
// With two keys the longer wait applies: 40 seconds for the account and 15 for the address give a
// 429 naming 40 seconds.
std::optional<Reply> ApiServer::throttled(const AttemptLimiter &limiter, const QString &key,
                                          const AttemptLimiter *second, const QString &secondKey)
{
    const qint64 now = nowSeconds();
    qint64 wait = limiter.waitSeconds(key, now);
    if (second)
        wait = std::max(wait, second->waitSeconds(secondKey, now));
    if (wait == 0)
        return std::nullopt;
    return failure(429, QStringLiteral("Too many attempts. Please wait %1 and try again.")
                            .arg(wait == 1 ? QStringLiteral("a second")
                                           : QStringLiteral("%1 seconds").arg(wait)));
}

// Creates a session and returns the token to the client, while the database gets just its digest.
// registerAccount calls this inside a transaction, so nothing is committed here, and a status
// other than the requested one tells that caller to roll back.
Reply ApiServer::signedIn(const Account &account, int status)
{
    QByteArray token = crypto::newToken();
    if (!m_db.createSession(account.id, crypto::tokenDigest(token))) {
        logLine(QStringLiteral("cannot store a session: %1").arg(m_db.lastError()));
        return failure(500, kInternalError);
    }
    Reply reply = success(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)},
                                      {QStringLiteral("user"), account.toApiJson()}},
                          status);
    // Must follow the building of the reply, which has its own copy of the token by now.
    crypto::wipe(token);
    return reply;
}

// Throttling comes first, then the hash check on the pool, then a second look at the account
// before a session is made. Failures count against both the typed address and the client's
// network.
QCoro::Task<Reply> ApiServer::login(Incoming incoming)
{
    QPointer<ApiServer> self(this);
    Reply error;
    const auto object = json::parseObject(incoming.body, &error);
    if (!object)
        co_return error;
    const auto email = json::requireString(*object, QStringLiteral("email"), &error);
    if (!email)
        co_return error;
    const auto password = json::requireString(*object, QStringLiteral("password"), &error);
    if (!password)
        co_return error;

    // One reply for an unknown address, a wrong password and an overlong one, so the answer does
    // not tell them apart.
    const Reply refused = failure(401, QStringLiteral("Invalid email or password."));
    const QString accountKey = rules::emailKey(*email);
    const QString address = addressKey(incoming.peer);
    if (auto wait = throttled(m_signInAccounts, accountKey, &m_signInAddresses, address))
        co_return *wait;
    // No password of an account can be this long, so it needs no hashing to refuse.
    if (password->size() > rules::kMaxPasswordLength * 2) {
        // The bound is 2048 UTF-16 units, as a password may have 1024 code points of at most two
        // units each. Such a refusal still counts as a failed attempt.
        m_signInAccounts.record(accountKey, nowSeconds());
        m_signInAddresses.record(address, nowSeconds());
        co_return refused;
    }

    const auto account = m_db.accountByEmailKey(accountKey);
    // An address without an account goes through a full check against m_dummyHash, so both cases
    // do the same kind of hashing work.
    const QByteArray storedHash = account ? account->passwordHash : m_dummyHash;
    const QString typed = *password;
    const bool verified = co_await verifyPassword(storedHash, typed);
    if (!self)
        co_return failure(500, kInternalError);
    // The missing account is tested as well, because the result of the dummy check must not sign
    // anyone in.
    if (!account || !verified) {
        m_signInAccounts.record(accountKey, nowSeconds());
        m_signInAddresses.record(address, nowSeconds());
        co_return refused;
    }
    // Clears the failures of this account only. Those of the network stay, so one successful
    // sign-in does not reset the count for attempts on other accounts.
    m_signInAccounts.forget(accountKey);
    // Read again: the account may have changed while the password was checked.
    const auto current = m_db.accountById(account->id);
    // A changed hash means the password was replaced during the check, for example by
    // resetPassword. The old password was verified then and must not open a new session.
    if (!current || current->passwordHash != account->passwordHash)
        co_return refused;
    co_return signedIn(*current, 200);
}

// Validates the input, hashes the password on the pool, then stores account and first session in
// one transaction, so the client gets either both or an error.
QCoro::Task<Reply> ApiServer::registerAccount(Incoming incoming)
{
    QPointer<ApiServer> self(this);
    Reply error;
    const auto object = json::parseObject(incoming.body, &error);
    if (!object)
        co_return error;
    const auto email = json::requireString(*object, QStringLiteral("email"), &error);
    if (!email)
        co_return error;
    const auto password = json::requireString(*object, QStringLiteral("password"), &error);
    if (!password)
        co_return error;
    const auto name = json::requireString(*object, QStringLiteral("name"), &error);
    if (!name)
        co_return error;
    const QString address = addressKey(incoming.peer);
    if (auto wait = throttled(m_registrationAddresses, address))
        co_return *wait;
    // Counted before the content checks, so a sign-up refused for a bad address or a short
    // password also uses up an attempt. A body with missing fields has returned earlier and is not
    // counted.
    m_registrationAddresses.record(address, nowSeconds());
    if (const QString problem = rules::emailProblem(*email); !problem.isEmpty())
        co_return failure(400, problem);
    if (const QString problem = rules::passwordProblem(*password); !problem.isEmpty())
        co_return failure(400, problem);
    if (const QString problem = rules::nameProblem(*name); !problem.isEmpty())
        co_return failure(400, problem);
    const QString key = rules::emailKey(*email);
    const QString duplicate = QStringLiteral("An account with this email address already exists.");
    // Spares the costly hash for a known address. The same test follows after the wait, as another
    // request may have registered the address meanwhile.
    if (m_db.accountByEmailKey(key))
        co_return failure(409, duplicate);

    const QString chosen = *password;
    const QByteArray hash = co_await hashPassword(chosen);
    if (!self || hash.isEmpty())
        co_return failure(500, kInternalError);
    if (m_db.accountByEmailKey(key))
        co_return failure(409, duplicate);
    // From here to the commit there is no co_await, so no other handler can slip its own queries
    // into this transaction. Keep it that way when adding steps.
    if (!m_db.transaction())
        co_return failure(500, kInternalError);
    qint64 id = 0;
    const auto created = m_db.createAccount(email->trimmed(), key, name->trimmed(), hash,
                                            m_settings.freeLimitBytes, &id);
    if (created != Database::CreateResult::Created) {
        m_db.rollback();
        // Looks for the key again after the rollback: if another process has just stored the
        // address, the client gets the 409 even when the failure was not reported as a duplicate.
        if (created == Database::CreateResult::Duplicate || m_db.accountByEmailKey(key))
            co_return failure(409, duplicate);
        logLine(QStringLiteral("cannot create an account: %1").arg(m_db.lastError()));
        co_return failure(500, kInternalError);
    }
    const auto account = m_db.accountById(id);
    if (!account) {
        m_db.rollback();
        co_return failure(500, kInternalError);
    }
    Reply reply = signedIn(*account, 200);
    // Without a session the new account is undone too, so the client can repeat the sign-up
    // without meeting a 409.
    if (reply.status != 200) {
        m_db.rollback();
        co_return reply;
    }
    // The prepared reply contains a token, but it is sent only if the commit succeeds; otherwise
    // that token belongs to no stored session.
    if (!m_db.commit()) {
        logLine(QStringLiteral("cannot create an account: %1").arg(m_db.lastError()));
        co_return failure(500, kInternalError);
    }
    co_return reply;
}

// Stores a reset digest and writes the mail within one call, with no wait. Unknown address,
// cooldown, storage failure and success all return the same reply; failures show up in the log
// only.
Reply ApiServer::forgotPassword(const Incoming &incoming)
{
    Reply error;
    const auto object = json::parseObject(incoming.body, &error);
    if (!object)
        return error;
    const auto email = json::requireString(*object, QStringLiteral("email"), &error);
    if (!email)
        return error;
    if (const QString problem = rules::emailProblem(*email); !problem.isEmpty())
        return failure(400, problem);
    const QString address = addressKey(incoming.peer);
    if (auto wait = throttled(m_resetAddresses, address))
        return *wait;
    const qint64 now = nowSeconds();
    // Recorded before the account is looked up, so requests for unknown addresses count as well.
    m_resetAddresses.record(address, now);

    // The same answer whether or not the address has an account.
    Reply reply = success(QJsonObject{});
    reply.body.insert(QStringLiteral("message"),
                      QStringLiteral("If an account exists for this address, we have sent it "
                                     "a link to reset the password."));

    const auto account = m_db.accountByEmailKey(rules::emailKey(*email));
    if (!account)
        return reply;
    // One mail per cooldown and account, however often it is asked for.
    const auto last = m_db.lastResetAt(account->id);
    // With the default of 300 seconds, a mail stored at 1000 blocks a request at 1299, while one
    // at 1300 is served again.
    if (last && now - *last < m_settings.limits.resetMailCooldownSeconds)
        return reply;
    QByteArray token = crypto::newToken();
    const qint64 expires = now + m_settings.resetLifetimeSeconds;
    // The digest is stored before the mail is written, so a link in the outbox has its database
    // entry already. If storing fails, no mail is written.
    if (!m_db.createReset(account->id, crypto::tokenDigest(token), expires, now))
        logLine(QStringLiteral("cannot store a password reset: %1").arg(m_db.lastError()));
    else if (!writeResetMail(*account, token))
        logLine(QStringLiteral("cannot write a password reset mail to the outbox"));
    crypto::wipe(token);
    return reply;
}

// Puts the mail as a file into the outbox folder under the data directory; it does not send
// anything itself. The result is true only if the complete text was written and flushed.
bool ApiServer::writeResetMail(const Account &account, const QByteArray &token)
{
    QDir outbox(QDir(m_settings.dataDir).filePath(QStringLiteral("outbox")));
    if (!outbox.exists()) {
        if (!outbox.mkpath(QStringLiteral(".")))
            return false;
        // Applies only to a folder created just now; an existing outbox keeps its permissions.
        QFile::setPermissions(outbox.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
    }
    QUrl link = m_settings.publicUrl;
    // Appended to the path of the public address, so a service under "/vpn" links to
    // "/vpn/reset_password.html".
    link.setPath(link.path() + QStringLiteral("/reset_password.html"));
    link.setQuery(QStringLiteral("token=") + QString::fromLatin1(token));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The time has a resolution of one second, so 12 random characters keep mails of the same
    // second apart. They come from a fresh token, not from the one in the link. NewOnly then
    // refuses to overwrite a file should a name still repeat.
    const QString fileName = QStringLiteral("%1-%2.eml")
                                 .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                      QString::fromLatin1(crypto::newToken().left(12)));
    QFile file(outbox.filePath(fileName));
    // Owner-only: the file carries a live reset token.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // The empty line after Content-Type ends the mail headers. The lifetime is shown in whole
    // minutes, rounded down: 3600 seconds give 60.
    const QString text =
        QStringLiteral("To: %1\r\n"
                       "From: Velmora VPN <no-reply@%2>\r\n"
                       "Subject: Reset your Velmora VPN password\r\n"
                       "Date: %3\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\n"
                       "\r\n"
                       "Hello %4,\r\n"
                       "\r\n"
                       "Someone asked to reset the password of your Velmora VPN account.\r\n"
                       "To choose a new password, open this link within %5 minutes:\r\n"
                       "\r\n"
                       "%6\r\n"
                       "\r\n"
                       "If it was not you, ignore this message: your password stays as it is.\r\n")
            // One pass: a placeholder inside the name or address stays as typed.
            .arg(account.email, m_settings.publicUrl.host(), now.toString(Qt::RFC2822Date),
                 account.name, QString::number(m_settings.resetLifetimeSeconds / 60),
                 link.toString(QUrl::FullyEncoded));
    const QByteArray bytes = text.toUtf8();
    // A full disk can cut the write short, so the number of bytes written is compared as well.
    return file.write(bytes) == bytes.size() && file.flush();
}

// Exchanges a live reset link for a new password, then ends the sessions and tunnels of the
// account. It signs nobody in; the client logs in afterwards with the new password.
QCoro::Task<Reply> ApiServer::resetPassword(Incoming incoming)
{
    QPointer<ApiServer> self(this);
    Reply error;
    const auto object = json::parseObject(incoming.body, &error);
    if (!object)
        co_return error;
    const auto token = json::requireString(*object, QStringLiteral("token"), &error);
    if (!token)
        co_return error;
    const auto password = json::requireString(*object, QStringLiteral("password"), &error);
    if (!password)
        co_return error;
    if (const QString problem = rules::passwordProblem(*password); !problem.isEmpty())
        co_return failure(400, problem);

    const Reply invalid =
        failure(400, QStringLiteral("This reset link is invalid or has expired."));
    // Uses the same limiter as forgotPassword, so mail requests and failed links from one network
    // add up.
    const QString address = addressKey(incoming.peer);
    if (auto wait = throttled(m_resetAddresses, address))
        co_return *wait;
    // The link is checked before the costly hash, and again when it is spent.
    const QByteArray digest = crypto::tokenDigest(token->toLatin1());
    // Only a failed link is recorded here; using a valid one costs no attempt.
    if (!crypto::looksLikeToken(token->toLatin1()) || !m_db.resetIsLive(digest, nowSeconds())) {
        m_resetAddresses.record(address, nowSeconds());
        co_return invalid;
    }
    const QString chosen = *password;
    const QByteArray hash = co_await hashPassword(chosen);
    if (!self || hash.isEmpty())
        co_return failure(500, kInternalError);
    // The link is spent only now, after the hash exists, so a hashing failure leaves it usable. If
    // it was used or expired during the wait, there is no user id and the password stays
    // unchanged.
    const auto userId = m_db.consumeReset(digest, nowSeconds());
    if (!userId)
        co_return invalid;
    if (!m_db.setPasswordHash(*userId, hash))
        co_return failure(500, kInternalError);
    // A new password ends every session and tunnel of the account.
    const auto peers = m_db.livePeersOfAccount(*userId);
    // Deleted before the wait below. A serverDetail call that is waiting for wg at this moment
    // then finds its session gone and takes its new key back.
    m_db.deleteSessionsOf(*userId);
    co_await revokePeers(peers);
    if (!self)
        co_return failure(500, kInternalError);
    co_return success(QJsonObject{});
}

// Ends one session and the tunnels tied to it; other sessions of the account are left alone.
QCoro::Task<Reply> ApiServer::logout(Incoming incoming)
{
    QPointer<ApiServer> self(this);
    const auto current = session(incoming);
    if (!current)
        co_return failure(401, kSessionExpired);
    // The tunnels are looked up by the session's digest, so they are read while the session still
    // exists.
    const auto peers = m_db.livePeersOfSession(current->digest);
    if (!m_db.deleteSession(current->digest))
        co_return failure(500, kInternalError);
    // The tunnels this session set up end with it.
    co_await revokePeers(peers);
    // The session is already deleted by now; the check only keeps the code from going on after the
    // server object is gone.
    if (!self)
        co_return failure(500, kInternalError);
    co_return success(QJsonObject{});
}

// Answers from the account that session has just read. The call also renews the session, so a
// client that polls its status stays signed in.
Reply ApiServer::userStatus(const Incoming &incoming)
{
    const auto current = session(incoming);
    if (!current)
        return failure(401, kSessionExpired);
    return success(current->account.toApiJson());
}

// Lists the catalog with a connected count for each server. Reading the interfaces side by side
// makes the waiting time about that of the slowest wg run, not the sum of them.
QCoro::Task<Reply> ApiServer::serverList(Incoming incoming)
{
    QPointer<ApiServer> self(this);
    if (!session(incoming))
        co_return failure(401, kSessionExpired);
    // A local copy, so the entries stay valid during the waits even if the server object goes
    // away.
    const QList<ServerEntry> servers = m_catalog.servers();
    // All interfaces are read at once; each task starts its wg run right away.
    std::vector<QCoro::Task<qint64>> counts;
    counts.reserve(servers.size());
    // A server without provision gets an empty task as a placeholder, which keeps counts[i]
    // matched to servers[i]. The loop below awaits only the tasks of provisioned servers.
    for (const auto &server : servers) {
        if (server.provision)
            counts.push_back(m_wg.connectedUsers(server));
        else
            counts.emplace_back();
    }
    QJsonArray list;
    for (qsizetype i = 0; i < servers.size(); ++i) {
        qint64 connected = servers[i].connectedUsers;
        if (servers[i].provision) {
            connected = co_await counts[size_t(i)];
            if (!self)
                co_return failure(500, kInternalError);
        }
        list.append(servers[i].toApiJson(connected));
    }
    co_return success(list);
}

// Prepares a tunnel in stages: check plan and allowance, reserve an address, put a new key on the
// interface, retire the old key, record the new one, and return the configuration. The interface
// changes before the database does, so the failure branches after addPeer take the new key off
// again.
QCoro::Task<Reply> ApiServer::serverDetail(Incoming incoming, qint64 serverId)
{
    QPointer<ApiServer> self(this);
    const auto current = session(incoming);
    if (!current)
        co_return failure(401, kSessionExpired);
    const Account account = current->account;
    const ServerEntry *found = m_catalog.find(serverId);
    if (!found)
        co_return failure(404, QStringLiteral("Server not found."));
    // The pointer leads into m_catalog, which belongs to the server object. The copy remains
    // usable across the waits below.
    const ServerEntry server = *found;
    if (server.isPremium && !account.isPremium)
        co_return failure(403, QStringLiteral("This server is available with a premium plan "
                                              "only. Upgrade to connect to it."));
    if (!account.allowed())
        co_return failure(403, QStringLiteral("You have used all the data of your plan."));

    // Two parallel fetches for one account and server would each rotate the key and undo the
    // other's result, so the second gets a 409.
    const QPair<qint64, qint64> key(account.id, server.id);
    if (m_provisioning.contains(key))
        co_return failure(409, QStringLiteral("This server is already being prepared for your "
                                              "account. Please try again in a moment."));
    // Set without a wait after the check above, so no other request can get in between. It holds
    // until the coroutine ends by whatever return, and it also makes reclaimAddress pass over this
    // reservation.
    const ProvisioningMark mark(m_provisioning, key, this);

    // One tunnel address per account and server, kept while the account uses it.
    const auto existing = m_db.peer(account.id, server.id);
    // 0 stands for "nothing reserved yet" and drives both the loop condition and the test after
    // it.
    quint32 address = 0;
    if (existing) {
        address = existing->address;
    } else {
        // Each round reads the used addresses afresh, so one lost to another process in the first
        // round is seen as taken in the second. After three failed inserts the request gives up
        // with a 500.
        for (int attempt = 0; attempt < 3 && address == 0; ++attempt) {
            auto inUse = m_db.addressesInUse(server.id);
            // A missing result is a failed query, which differs from an empty set. Treating it as
            // empty would hand out an address that is in use.
            if (!inUse)
                co_return failure(500, kInternalError);
            auto candidate = firstFreeAddress(server, *inUse);
            if (!candidate) {
                // Full: take back an address that its account no longer uses.
                const bool freed = co_await reclaimAddress(server);
                if (!self)
                    co_return failure(500, kInternalError);
                // The earlier set still contains the freed address, so it has to be read again
                // before a free one can be found.
                if (freed)
                    inUse = m_db.addressesInUse(server.id);
                if (!inUse)
                    co_return failure(500, kInternalError);
                candidate = firstFreeAddress(server, *inUse);
            }
            // No address is free and none could be taken back; a further round would not help, so
            // the loop ends with a 503.
            if (!candidate)
                co_return failure(503, kNoRoom);
            // Another service process may take the same address first; then try again.
            if (m_db.insertPeer(account.id, server.id, *candidate))
                address = *candidate;
        }
        if (address == 0) {
            logLine(QStringLiteral("cannot reserve a tunnel address: %1").arg(m_db.lastError()));
            co_return failure(500, kInternalError);
        }
    }

    // A new pair for every fetch. Only the public key goes to the interface and the database; the
    // private key reaches the client in wg_config, so a lost configuration is replaced by fetching
    // again.
    crypto::WgKeyPair keys = crypto::newWgKeyPair();
    // Without provision the interface is left alone; the address and key are still recorded and
    // put into the configuration.
    if (server.provision) {
        const auto added = co_await m_wg.addPeer(server, keys.publicKey, address);
        if (!self)
            co_return failure(500, kInternalError);
        if (!added.ok) {
            logLine(QStringLiteral("server %1: cannot add a peer: %2")
                        .arg(server.id)
                        .arg(added.failure));
            crypto::wipe(keys.privateKey);
            co_return failure(503, QStringLiteral("This server is not available right now. "
                                                  "Please try another one."));
        }
        // The session may have ended while wg ran; its tunnels must not outlive it.
        const auto still = m_db.accountForSession(
            current->digest, nowSeconds() - m_settings.limits.sessionIdleSeconds);
        // The key is not in the database yet, so a logout or usage report handled during the wg
        // run could not find and revoke it. It is removed here instead, with 403 for a used-up
        // allowance and 401 for an ended session.
        if (!still || !still->allowed()) {
            co_await removePeerOrKeepPending(m_db, m_wg, server, keys.publicKey);
            crypto::wipe(keys.privateKey);
            co_return still
                ? failure(403, QStringLiteral("You have used all the data of your plan."))
                : failure(401, kSessionExpired);
        }
        // Keys rotate on every fetch: the previous device's key stops working.
        if (existing && !existing->publicKey.isEmpty() && existing->publicKey != keys.publicKey) {
            // Runs after the new key is on the interface, so a failed addPeer leaves the previous
            // tunnel working. If wg fails here, the old key stays listed for a later try by
            // housekeeping.
            co_await removePeerOrKeepPending(m_db, m_wg, server, existing->publicKey);
            if (!self)
                co_return failure(500, kInternalError);
        }
    }
    // Storing the session digest with the key is what lets logout and housekeeping find this
    // tunnel through livePeersOfSession.
    if (!m_db.setPeerKey(account.id, server.id, keys.publicKey, current->digest)) {
        logLine(QStringLiteral("cannot store a peer: %1").arg(m_db.lastError()));
        // A key that is on the interface but not in the database would work without any later
        // revocation finding it, so it is taken off.
        if (server.provision)
            co_await removePeerOrKeepPending(m_db, m_wg, server, keys.publicKey);
        crypto::wipe(keys.privateKey);
        co_return failure(500, kInternalError);
    }

    qint64 connected = server.connectedUsers;
    if (server.provision) {
        // Read after the new peer was added, so the count describes the interface as it is now.
        connected = co_await m_wg.connectedUsers(server);
        if (!self) {
            crypto::wipe(keys.privateKey);
            co_return failure(500, kInternalError);
        }
    }
    QJsonObject data = server.toApiJson(connected);
    // The private key is copied into the configuration text here; wiping it before this line would
    // give the client an unusable file.
    data.insert(QStringLiteral("wg_config"), clientConfig(server, keys.privateKey, address));
    crypto::wipe(keys.privateKey);
    co_return success(data);
}

// Builds the text of a WireGuard client configuration, with the client's part under [Interface]
// and the server under [Peer].
QString ApiServer::clientConfig(const ServerEntry &server, const QByteArray &privateKey,
                                quint32 address) const
{
    QString text;
    text += QStringLiteral("[Interface]\n");
    text += QStringLiteral("PrivateKey = %1\n").arg(QString::fromLatin1(privateKey));
    // The /32 gives the client exactly the one address reserved for it.
    text += QStringLiteral("Address = %1/32\n").arg(ipv4Text(address));
    // The line is left out entirely when the catalog sets no DNS, and the client then keeps its
    // own resolver.
    if (server.dns)
        text += QStringLiteral("DNS = %1\n").arg(*server.dns);
    text += QStringLiteral("\n[Peer]\n");
    text += QStringLiteral("PublicKey = %1\n").arg(QString::fromLatin1(server.publicKey));
    text += QStringLiteral("Endpoint = %1\n").arg(server.endpoint());
    text += QStringLiteral("AllowedIPs = %1\n").arg(server.allowedIps);
    // Sends a packet every 25 seconds when idle, which keeps the mapping in a NAT router or
    // firewall open.
    text += QStringLiteral("PersistentKeepalive = 25\n");
    return text;
}

// Adds the reported bytes to the account and answers with the new totals. Running out of data is
// not an error: the reply is still a success, with allowed set to false.
QCoro::Task<Reply> ApiServer::usageReport(Incoming incoming)
{
    QPointer<ApiServer> self(this);
    const auto current = session(incoming);
    if (!current)
        co_return failure(401, kSessionExpired);
    Reply error;
    // Establishes that the body is a valid JSON object before its members are read as raw text.
    if (!json::parseObject(incoming.body, &error))
        co_return error;
    const auto members = json::rawMembers(incoming.body);
    if (!members.contains(QStringLiteral("bytes_delta")))
        co_return failure(400, QStringLiteral("Missing field: bytes_delta."));
    // Works on the literal text of the number and not on a parsed value, so the check sees what
    // the client really wrote.
    const auto delta =
        json::nonNegativeIntegerLiteral(members.value(QStringLiteral("bytes_delta")));
    if (!delta)
        co_return failure(400, QStringLiteral("Field bytes_delta must be a non-negative integer."));

    const auto updated = m_db.addUsage(current->account.id, *delta);
    if (!updated) {
        // Tells a sum beyond the 64-bit range (400) from a database failure (500). Subtracting
        // avoids an overflow in the test itself: with 10 bytes used and a delta of the maximum
        // minus 5, it compares 10 > 5 and refuses.
        if (current->account.dataUsedBytes > std::numeric_limits<qint64>::max() - *delta)
            co_return failure(400, QStringLiteral("Field bytes_delta is too large."));
        logLine(QStringLiteral("cannot record usage: %1").arg(m_db.lastError()));
        co_return failure(500, kInternalError);
    }
    // Uses the account as returned by addUsage, since current still holds the totals from before
    // this report.
    if (!updated->allowed()) {
        // Out of data: the account's tunnels stop here too, not only in the client.
        const auto peers = m_db.livePeersOfAccount(updated->id);
        if (!peers.isEmpty()) {
            co_await revokePeers(peers);
            if (!self)
                co_return failure(500, kInternalError);
        }
    }
    co_return success(QJsonObject{
        {QStringLiteral("allowed"), updated->allowed()},
        {QStringLiteral("data_used_bytes"), updated->dataUsedBytes},
        {QStringLiteral("data_limit_bytes"), updated->dataLimitBytes},
        {QStringLiteral("is_premium"), updated->isPremium},
    });
}

// Takes the given keys out of use, in the database at once and on the interface as soon as wg
// succeeds. The peer rows keep their address reservation; reclaimAddress releases that separately.
// The list is taken by value so that it outlives the waits.
QCoro::Task<> ApiServer::revokePeers(QList<PeerRecord> peers)
{
    QPointer<ApiServer> self(this);
    for (const PeerRecord &peer : peers) {
        const ServerEntry *found = m_catalog.find(peer.serverId);
        if (found && found->provision) {
            // Copied before the wait, because found points into the catalog of a server object
            // that may be gone afterwards.
            const ServerEntry server = *found;
            // Stored as pending first, so the key is forgotten here but never the removal.
            m_db.addPendingRemoval(server.id, peer.publicKey);
            m_db.clearPeerKey(peer.userId, peer.serverId, peer.publicKey);
            co_await removePeerOrKeepPending(m_db, m_wg, server, peer.publicKey);
            if (!self)
                co_return;
        } else {
            // The server has left the catalog or is not provisioned, so there is no interface to
            // update and no removal to keep pending.
            m_db.clearPeerKey(peer.userId, peer.serverId, peer.publicKey);
        }
    }
}

// Frees at most one address per call, which is enough for the one request waiting for it. False
// means that no candidate could be released, or that the server object has gone.
QCoro::Task<bool> ApiServer::reclaimAddress(ServerEntry server)
{
    QPointer<ApiServer> self(this);
    const qint64 idleBefore = nowSeconds() - m_settings.limits.addressIdleSeconds;
    const QList<PeerRecord> candidates = m_db.reclaimablePeers(server.id, idleBefore);
    for (const PeerRecord &peer : candidates) {
        // An account being provisioned holds a reservation without a key for a moment.
        if (m_provisioning.contains({peer.userId, peer.serverId}))
            continue;
        // A row without a key has nothing on the interface and can be released directly. A row
        // with one is revoked first, so its old tunnel does not go on using an address given to
        // another account.
        if (!peer.publicKey.isEmpty()) {
            const QList<PeerRecord> live{peer};
            co_await revokePeers(live);
            if (!self)
                co_return false;
        }
        // If the row cannot be released, the loop moves on to the next candidate.
        if (m_db.releasePeer(peer.userId, peer.serverId)) {
            logLine(QStringLiteral("server %1: took back the unused address %2")
                        .arg(server.id)
                        .arg(ipv4Text(peer.address)));
            co_return true;
        }
    }
    co_return false;
}

// One pass ends idle sessions first and then retries pending removals. The steps run one after the
// other, with a wait for each wg run.
QCoro::Task<> ApiServer::housekeeping()
{
    QPointer<ApiServer> self(this);
    // Cleared at the end of the pass. The early returns in between leave it set, which does no
    // harm, as they are taken only when the server object no longer exists.
    m_housekeepingRunning = true;
    const qint64 usedBefore = nowSeconds() - m_settings.limits.sessionIdleSeconds;
    const QList<QByteArray> idle = m_db.idleSessions(usedBefore);
    for (const QByteArray &digest : idle) {
        // An idle session ends like a sign-out, tunnels included.
        const auto peers = m_db.livePeersOfSession(digest);
        // Deleted after its tunnels were read and before the wait, so the token is already useless
        // while wg is still running.
        m_db.deleteSession(digest);
        co_await revokePeers(peers);
        if (!self)
            co_return;
    }
    // Read after the sessions were handled, so a removal that has just failed above gets another
    // try in this same pass.
    const auto pending = m_db.pendingRemovals();
    for (const auto &removal : pending) {
        const ServerEntry *found = m_catalog.find(removal.first);
        if (!found || !found->provision) {
            // No managed interface belongs to this server any more, so the entry could not be
            // completed and would come back in every pass.
            m_db.dropPendingRemoval(removal.first, removal.second);
            continue;
        }
        co_await removePeerOrKeepPending(m_db, m_wg, *found, removal.second);
        if (!self)
            co_return;
    }
    m_housekeepingRunning = false;
}

} // namespace backend
