#include "api_server.h"

#include "account_rules.h"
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
#include <limits>

namespace backend {

using json::failure;
using json::Reply;
using json::success;

namespace {

const QString kApiRoot = QStringLiteral("/vpn-api/api");

const QString kSessionExpired = QStringLiteral("Session expired. Please log in again.");
const QString kInternalError =
    QStringLiteral("The service could not complete the request. Please try again later.");

struct Route {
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
    ProvisioningMark(QSet<QPair<qint64, qint64>> &set, QPair<qint64, qint64> key, QObject *owner)
        : m_set(&set), m_key(key), m_owner(owner)
    {
        m_set->insert(m_key);
    }
    ~ProvisioningMark()
    {
        if (m_owner)
            m_set->remove(m_key);
    }
    ProvisioningMark(const ProvisioningMark &) = delete;
    ProvisioningMark &operator=(const ProvisioningMark &) = delete;

private:
    QSet<QPair<qint64, qint64>> *m_set;
    QPair<qint64, qint64> m_key;
    QPointer<QObject> m_owner;
};

} // namespace

// The responder of a request whose reply may come after an await. The socket pointer
// turns null when the client hangs up; writing then would touch a deleted socket.
struct ApiServer::PendingReply {
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
};

ApiServer::ApiServer(Database &database, ServerCatalog catalog, ServiceSettings settings,
                     QObject *parent)
    : QAbstractHttpServer(parent), m_db(database), m_catalog(std::move(catalog)),
      m_settings(std::move(settings)),
      m_wg(m_catalog.wgPath, m_catalog.ipPath, m_catalog.handshakeWindowSeconds),
      m_dummyHash(crypto::hashPassword(QString::fromLatin1(crypto::newToken())))
{}

bool ApiServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Incoming incoming;
    incoming.method = methodName(request.method());
    incoming.path = request.url().path();
    incoming.query = request.query();
    incoming.body = request.body();
    const auto headers = request.headers();
    for (const auto &[name, value] : headers) {
        if (name.compare("X-Auth-Token", Qt::CaseInsensitive) == 0)
            incoming.token = value.trimmed();
    }
    auto pending = std::make_shared<PendingReply>(
        PendingReply{makeResponder(request, socket), QPointer<QTcpSocket>(socket)});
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

QCoro::Task<> ApiServer::respond(Incoming incoming, std::shared_ptr<PendingReply> pending)
{
    QPointer<ApiServer> self(this);
    QString line = QString::fromLatin1(incoming.method) + QLatin1Char(' ') + incoming.path;
    if (incoming.query.hasQueryItem(QStringLiteral("id")))
        line += QStringLiteral("?id=") +
                incoming.query.queryItemValue(QStringLiteral("id"), QUrl::FullyEncoded).left(20);
    const Reply reply = co_await dispatch(std::move(incoming));
    if (!self)
        co_return;
    logLine(QStringLiteral("%1 %2").arg(line).arg(reply.status));
    if (!pending->socket)
        co_return;
    const QByteArray body = QJsonDocument(reply.body).toJson(QJsonDocument::Compact);
    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    if (reply.allow.isEmpty()) {
        pending->responder.write(
            body, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, status);
    } else {
        pending->responder.write(body,
                                 {{"Content-Type", "application/json"},
                                  {"Cache-Control", "no-store"},
                                  {"Allow", reply.allow}},
                                 status);
    }
}

QCoro::Task<Reply> ApiServer::dispatch(Incoming incoming)
{
    if (incoming.body.size() > kMaxBodyBytes)
        co_return failure(413, QStringLiteral("The request body is too large."));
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
        reply.allow = match->method;
        co_return reply;
    }

    if (route == QLatin1String("/auth/login.php"))
        co_return login(incoming);
    if (route == QLatin1String("/auth/register.php"))
        co_return registerAccount(incoming);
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
    bool ok = idText.size() <= 18 && !idText.isEmpty();
    for (QChar c : idText)
        ok = ok && c.isDigit() && c.unicode() < 128;
    if (!ok)
        co_return failure(400, QStringLiteral("Invalid server id."));
    co_return co_await serverDetail(std::move(incoming), idText.toLongLong());
}

std::optional<ApiServer::Session> ApiServer::session(const Incoming &incoming)
{
    if (!crypto::looksLikeToken(incoming.token))
        return std::nullopt;
    const QByteArray digest = crypto::tokenDigest(incoming.token);
    const auto account = m_db.accountForSession(digest);
    if (!account)
        return std::nullopt;
    return Session{*account, digest};
}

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
    crypto::wipe(token);
    return reply;
}

Reply ApiServer::login(const Incoming &incoming)
{
    Reply error;
    const auto object = json::parseObject(incoming.body, &error);
    if (!object)
        return error;
    const auto email = json::requireString(*object, QStringLiteral("email"), &error);
    if (!email)
        return error;
    const auto password = json::requireString(*object, QStringLiteral("password"), &error);
    if (!password)
        return error;

    const auto account = m_db.accountByEmailKey(rules::emailKey(*email));
    const bool verified =
        crypto::verifyPassword(account ? account->passwordHash : m_dummyHash, *password);
    if (!account || !verified)
        return failure(401, QStringLiteral("Invalid email or password."));
    return signedIn(*account, 200);
}

Reply ApiServer::registerAccount(const Incoming &incoming)
{
    Reply error;
    const auto object = json::parseObject(incoming.body, &error);
    if (!object)
        return error;
    const auto email = json::requireString(*object, QStringLiteral("email"), &error);
    if (!email)
        return error;
    const auto password = json::requireString(*object, QStringLiteral("password"), &error);
    if (!password)
        return error;
    const auto name = json::requireString(*object, QStringLiteral("name"), &error);
    if (!name)
        return error;
    for (const QString &problem : {rules::emailProblem(*email), rules::passwordProblem(*password),
                                   rules::nameProblem(*name)}) {
        if (!problem.isEmpty())
            return failure(400, problem);
    }
    const QString key = rules::emailKey(*email);
    const QString duplicate = QStringLiteral("An account with this email address already exists.");
    if (m_db.accountByEmailKey(key))
        return failure(409, duplicate);

    const QByteArray hash = crypto::hashPassword(*password);
    if (hash.isEmpty())
        return failure(500, kInternalError);
    if (!m_db.transaction())
        return failure(500, kInternalError);
    qint64 id = 0;
    const auto created = m_db.createAccount(email->trimmed(), key, name->trimmed(), hash,
                                            m_settings.freeLimitBytes, &id);
    if (created != Database::CreateResult::Created) {
        m_db.rollback();
        if (created == Database::CreateResult::Duplicate || m_db.accountByEmailKey(key))
            return failure(409, duplicate);
        logLine(QStringLiteral("cannot create an account: %1").arg(m_db.lastError()));
        return failure(500, kInternalError);
    }
    const auto account = m_db.accountById(id);
    if (!account) {
        m_db.rollback();
        return failure(500, kInternalError);
    }
    Reply reply = signedIn(*account, 200);
    if (reply.status != 200) {
        m_db.rollback();
        return reply;
    }
    if (!m_db.commit()) {
        logLine(QStringLiteral("cannot create an account: %1").arg(m_db.lastError()));
        return failure(500, kInternalError);
    }
    return reply;
}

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

    // The same answer whether or not the address has an account.
    Reply reply = success(QJsonObject{});
    reply.body.insert(QStringLiteral("message"),
                      QStringLiteral("If an account exists for this address, we have sent it "
                                     "a link to reset the password."));

    const auto account = m_db.accountByEmailKey(rules::emailKey(*email));
    if (!account)
        return reply;
    QByteArray token = crypto::newToken();
    const qint64 expires = nowSeconds() + m_settings.resetLifetimeSeconds;
    if (!m_db.createReset(account->id, crypto::tokenDigest(token), expires))
        logLine(QStringLiteral("cannot store a password reset: %1").arg(m_db.lastError()));
    else if (!writeResetMail(*account, token))
        logLine(QStringLiteral("cannot write a password reset mail to the outbox"));
    crypto::wipe(token);
    return reply;
}

bool ApiServer::writeResetMail(const Account &account, const QByteArray &token)
{
    QDir outbox(QDir(m_settings.dataDir).filePath(QStringLiteral("outbox")));
    if (!outbox.exists()) {
        if (!outbox.mkpath(QStringLiteral(".")))
            return false;
        QFile::setPermissions(outbox.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
    }
    QUrl link = m_settings.publicUrl;
    link.setPath(link.path() + QStringLiteral("/reset_password.html"));
    link.setQuery(QStringLiteral("token=") + QString::fromLatin1(token));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString fileName = QStringLiteral("%1-%2.eml")
                                 .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                      QString::fromLatin1(crypto::newToken().left(12)));
    QFile file(outbox.filePath(fileName));
    // Owner-only: the file carries a live reset token.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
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
            .arg(account.email, m_settings.publicUrl.host(), now.toString(Qt::RFC2822Date),
                 account.name)
            .arg(m_settings.resetLifetimeSeconds / 60)
            .arg(link.toString(QUrl::FullyEncoded));
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size() && file.flush();
}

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
    if (!crypto::looksLikeToken(token->toLatin1()))
        co_return invalid;
    const QByteArray hash = crypto::hashPassword(*password);
    if (hash.isEmpty())
        co_return failure(500, kInternalError);
    const auto userId = m_db.consumeReset(crypto::tokenDigest(token->toLatin1()), nowSeconds());
    if (!userId)
        co_return invalid;
    if (!m_db.setPasswordHash(*userId, hash))
        co_return failure(500, kInternalError);
    // A new password ends every session and tunnel of the account.
    const auto peers = m_db.livePeersOfAccount(*userId);
    m_db.deleteSessionsOf(*userId);
    co_await revokePeers(peers);
    if (!self)
        co_return failure(500, kInternalError);
    co_return success(QJsonObject{});
}

QCoro::Task<Reply> ApiServer::logout(Incoming incoming)
{
    QPointer<ApiServer> self(this);
    const auto current = session(incoming);
    if (!current)
        co_return failure(401, kSessionExpired);
    const auto peers = m_db.livePeersOfSession(current->digest);
    if (!m_db.deleteSession(current->digest))
        co_return failure(500, kInternalError);
    // The tunnels this session set up end with it.
    co_await revokePeers(peers);
    if (!self)
        co_return failure(500, kInternalError);
    co_return success(QJsonObject{});
}

Reply ApiServer::userStatus(const Incoming &incoming)
{
    const auto current = session(incoming);
    if (!current)
        return failure(401, kSessionExpired);
    return success(current->account.toApiJson());
}

QCoro::Task<Reply> ApiServer::serverList(Incoming incoming)
{
    QPointer<ApiServer> self(this);
    if (!session(incoming))
        co_return failure(401, kSessionExpired);
    const QList<ServerEntry> servers = m_catalog.servers();
    // All interfaces are read at once; each task starts its wg run right away.
    std::vector<QCoro::Task<qint64>> counts;
    counts.reserve(servers.size());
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
    const ServerEntry server = *found;
    if (server.isPremium && !account.isPremium)
        co_return failure(403, QStringLiteral("This server is available with a premium plan "
                                              "only. Upgrade to connect to it."));
    if (!account.allowed())
        co_return failure(403, QStringLiteral("You have used all the data of your plan."));

    const QPair<qint64, qint64> key(account.id, server.id);
    if (m_provisioning.contains(key))
        co_return failure(409, QStringLiteral("This server is already being prepared for your "
                                              "account. Please try again in a moment."));
    const ProvisioningMark mark(m_provisioning, key, this);

    // One tunnel address per account and server, kept for good.
    const auto existing = m_db.peer(account.id, server.id);
    quint32 address = 0;
    if (existing) {
        address = existing->address;
    } else {
        for (int attempt = 0; attempt < 3 && address == 0; ++attempt) {
            const auto inUse = m_db.addressesInUse(server.id);
            if (!inUse)
                co_return failure(500, kInternalError);
            const auto candidate = firstFreeAddress(server, *inUse);
            if (!candidate)
                co_return failure(503, QStringLiteral("This server has no room for new "
                                                      "connections. Please choose another one."));
            // Another service process may take the same address first; then try again.
            if (m_db.insertPeer(account.id, server.id, *candidate))
                address = *candidate;
        }
        if (address == 0) {
            logLine(QStringLiteral("cannot reserve a tunnel address: %1").arg(m_db.lastError()));
            co_return failure(500, kInternalError);
        }
    }

    crypto::WgKeyPair keys = crypto::newWgKeyPair();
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
        if (!m_db.accountForSession(current->digest)) {
            co_await m_wg.removePeer(server, keys.publicKey);
            crypto::wipe(keys.privateKey);
            co_return failure(401, kSessionExpired);
        }
        // Keys rotate on every fetch: the previous device's key stops working.
        if (existing && !existing->publicKey.isEmpty() && existing->publicKey != keys.publicKey) {
            const auto removed = co_await m_wg.removePeer(server, existing->publicKey);
            if (!self)
                co_return failure(500, kInternalError);
            if (!removed.ok)
                logLine(QStringLiteral("server %1: cannot remove a replaced peer: %2")
                            .arg(server.id)
                            .arg(removed.failure));
        }
    }
    if (!m_db.setPeerKey(account.id, server.id, keys.publicKey, current->digest)) {
        logLine(QStringLiteral("cannot store a peer: %1").arg(m_db.lastError()));
        if (server.provision)
            co_await m_wg.removePeer(server, keys.publicKey);
        crypto::wipe(keys.privateKey);
        co_return failure(500, kInternalError);
    }

    qint64 connected = server.connectedUsers;
    if (server.provision) {
        connected = co_await m_wg.connectedUsers(server);
        if (!self) {
            crypto::wipe(keys.privateKey);
            co_return failure(500, kInternalError);
        }
    }
    QJsonObject data = server.toApiJson(connected);
    data.insert(QStringLiteral("wg_config"), clientConfig(server, keys.privateKey, address));
    crypto::wipe(keys.privateKey);
    co_return success(data);
}

QString ApiServer::clientConfig(const ServerEntry &server, const QByteArray &privateKey,
                                quint32 address) const
{
    QString text;
    text += QStringLiteral("[Interface]\n");
    text += QStringLiteral("PrivateKey = %1\n").arg(QString::fromLatin1(privateKey));
    text += QStringLiteral("Address = %1/32\n").arg(ipv4Text(address));
    if (server.dns)
        text += QStringLiteral("DNS = %1\n").arg(*server.dns);
    text += QStringLiteral("\n[Peer]\n");
    text += QStringLiteral("PublicKey = %1\n").arg(QString::fromLatin1(server.publicKey));
    text += QStringLiteral("Endpoint = %1\n").arg(server.endpoint());
    text += QStringLiteral("AllowedIPs = %1\n").arg(server.allowedIps);
    text += QStringLiteral("PersistentKeepalive = 25\n");
    return text;
}

QCoro::Task<Reply> ApiServer::usageReport(Incoming incoming)
{
    QPointer<ApiServer> self(this);
    const auto current = session(incoming);
    if (!current)
        co_return failure(401, kSessionExpired);
    Reply error;
    if (!json::parseObject(incoming.body, &error))
        co_return error;
    const auto members = json::rawMembers(incoming.body);
    if (!members.contains(QStringLiteral("bytes_delta")))
        co_return failure(400, QStringLiteral("Missing field: bytes_delta."));
    const auto delta =
        json::nonNegativeIntegerLiteral(members.value(QStringLiteral("bytes_delta")));
    if (!delta)
        co_return failure(400, QStringLiteral("Field bytes_delta must be a non-negative integer."));

    const auto updated = m_db.addUsage(current->account.id, *delta);
    if (!updated) {
        if (current->account.dataUsedBytes > std::numeric_limits<qint64>::max() - *delta)
            co_return failure(400, QStringLiteral("Field bytes_delta is too large."));
        logLine(QStringLiteral("cannot record usage: %1").arg(m_db.lastError()));
        co_return failure(500, kInternalError);
    }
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

QCoro::Task<> ApiServer::revokePeers(QList<PeerRecord> peers)
{
    QPointer<ApiServer> self(this);
    for (const PeerRecord &peer : peers) {
        const ServerEntry *found = m_catalog.find(peer.serverId);
        if (found && found->provision) {
            const ServerEntry server = *found;
            const auto removed = co_await m_wg.removePeer(server, peer.publicKey);
            if (!self)
                co_return;
            if (!removed.ok)
                logLine(QStringLiteral("server %1: cannot remove a peer: %2")
                            .arg(server.id)
                            .arg(removed.failure));
        }
        m_db.clearPeerKey(peer.userId, peer.serverId, peer.publicKey);
    }
}

} // namespace backend
