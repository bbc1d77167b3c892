#include "api_service.h"

#include "core/app_exception.h"
#include "core/diagnostics.h"
#include "models/json_fields.h"
#include "models/json_reader.h"
#include "models/json_text.h"
#include "services/tls_library.h"
#include "storage/token_store.h"

#include <QCoroNetworkReply>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

AppException invalidReply(const QString &what)
{
    return AppException(u"Invalid response from the server: "_s + what);
}

// The envelope's "message" as the text to show, or fallback when it is missing or null.
QString failureText(const QJsonValue &message, const QString &fallback)
{
    switch (message.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return fallback;
    case QJsonValue::String:
        return message.toString();
    case QJsonValue::Bool:
        return message.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double:
        return message.toVariant().toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(message.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(message.toObject()).toJson(QJsonDocument::Compact));
    }
    return fallback;
}

// Only the JSON value true counts as success: not 1, not "true".
bool succeeded(const QJsonObject &reply)
{
    const QJsonValue success = reply.value("success"_L1);
    return success.isBool() && success.toBool();
}

// "data" of a successful envelope, which must be an object; otherwise the failure text.
QJsonObject dataObject(const QJsonObject &reply, const QString &fallback)
{
    if (!succeeded(reply))
        throw AppException(failureText(reply.value("message"_L1), fallback));
    const QJsonValue data = reply.value("data"_L1);
    if (!data.isObject())
        throw invalidReply(u"\"data\" is not an object"_s);
    return data.toObject();
}

// The charset parameter of a Content-Type, unquoted; null when there is none.
QByteArray charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray charset = parameter.mid(equals + 1).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        return charset.isNull() ? QByteArray("") : charset;
    }
    return QByteArray();
}

bool isJsonType(const QByteArray &contentType)
{
    return contentType.split(';').value(0).trimmed().toLower() == "application/json";
}

// The body as UTF-8 for the parser: as it came when it is UTF-8 already (the parser checks
// it), otherwise decoded by its charset and encoded again.
QByteArray jsonBytes(QByteArray body, const QByteArray &contentType)
{
    if (ApiService::isUtf8(contentType))
        return body;
    return ApiService::decodeText(body, contentType).toUtf8();
}

// Everything the reply holds, with room behind it for the parser's padding, so that a large
// body (a catalogue) is parsed where it lies instead of being copied once more.
QByteArray readBody(QNetworkReply &reply)
{
    QByteArray body;
    body.reserve(reply.bytesAvailable() + JsonReader::ScanPadding);
    for (qint64 available = reply.bytesAvailable(); available > 0;
         available = reply.bytesAvailable()) {
        const qsizetype at = body.size();
        body.resize(at + available);
        const qint64 read = reply.read(body.data() + at, available);
        body.resize(at + std::max<qint64>(read, 0));
        if (read <= 0)
            break;
    }
    return body;
}

// Throws AppException with the parser's error when the body was not JSON.
const JsonReader &checked(const JsonReader &json)
{
    if (!json.ok())
        throw invalidReply(json.error());
    if (!json.root().isObject())
        throw invalidReply(u"not a JSON object"_s);
    return json;
}

// The reply body parsed; throws AppException with the parser's error when it is not JSON.
JsonReader parseReply(const QByteArray &body, const QByteArray &contentType)
{
    JsonReader json(jsonBytes(body, contentType));
    checked(json);
    return json;
}

// Builds the servers of a list reply's "data" while the reply is read. A server that cannot
// be built is remembered, not thrown: the envelope (read to its end) decides first whether
// the reply failed as a whole.
class ServerCollector final : public JsonReader::ArrayReceiver {
public:
    void arrayStarted() override
    {
        m_servers.clear();
        m_failure.reset();
    }

    void objectStarted() override { m_server.start(); }

    void member(QUtf8StringView key, JsonReader::Value value) override
    {
        if (!m_failure)
            m_server.add(key, value);
    }

    void objectEnded() override
    {
        if (m_failure)
            return;
        try {
            m_servers.append(m_server.build());
        } catch (const AppException &e) {
            m_failure = e;
        }
    }

    void element(JsonReader::Value) override
    {
        if (!m_failure)
            m_failure = invalidReply(u"a server entry is not an object"_s);
    }

    void expectedSize(qsizetype elements) override
    {
        // Room for all of them at once: growing a list of thousands of servers step by step
        // copies it again and again into fresh memory. Bounded, whatever a reply's first
        // servers make the rest of it look like.
        m_servers.reserve(std::min(elements, MaxReserved));
    }

    // The servers, or the first failure.
    QList<VpnServer> take()
    {
        if (m_failure)
            throw *m_failure;
        // A guess far above what came is not kept for the list's lifetime.
        if (m_servers.capacity() > 2 * m_servers.size())
            m_servers.squeeze();
        return std::move(m_servers);
    }

private:
    // Five times the largest catalogue the client is built for.
    static constexpr qsizetype MaxReserved = 50'000;

    QList<VpnServer> m_servers;
    VpnServer::Builder m_server; // the server being read
    std::optional<AppException> m_failure;
};

// "data" of a successful envelope read straight from the parser; otherwise the failure text.
JsonReader::Value successfulData(JsonReader::Value envelope, const QString &fallback)
{
    const JsonReader::Value success = envelope.member("success"_L1);
    if (success.kind() != JsonReader::Value::Kind::Bool || !success.toBool())
        throw AppException(
            failureText(JsonFields::toJsonValue(envelope.member("message"_L1)), fallback));
    return envelope.member("data"_L1);
}

// A request body that can be read only once. Qt's HTTP layer sends a request again by itself
// when the connection closes before the reply; for a usage report that would bill the same
// bytes twice. With nothing to rewind, such a retry fails instead (ContentReSendError), so
// the service sees the report at most once.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return m_data.size() - m_read + QIODevice::bytesAvailable();
    }
    bool seek(qint64) override { return false; }
    bool reset() override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, qint64(m_data.size()) - m_read);
        std::memcpy(data, m_data.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_read = 0;
};

// The two server operations judge the status before touching the body.
void checkServerStatus(int status)
{
    if (status == 401)
        throw AppException(u"Session expired. Please log in again."_s);
    if (status != 200)
        throw AppException(u"HTTP "_s + QString::number(status));
}

// Errors up to the proxy range, and protocol errors, mean no usable HTTP reply arrived.
// Content and server errors (401, 404, 500, ...) still carry a status and a readable body.
bool isTransportError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError)
        return false;
    return error < QNetworkReply::ContentAccessDenied ||
           (error >= QNetworkReply::ProtocolUnknownError &&
            error <= QNetworkReply::ProtocolFailure);
}

} // namespace

ApiService::ApiService(ApiConfig config, TokenStore &tokens, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_tokens(tokens)
{
    // The service never redirects. Following one would send the password or the token to
    // whatever host the Location names, so a redirect ends the request (see send()).
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QCoro::Task<ApiService::HttpReply> ApiService::send(Verb verb, QString path, QString query,
                                                    std::optional<QByteArray> body,
                                                    bool authenticated,
                                                    std::chrono::milliseconds timeout)
{
    QPointer<ApiService> self(this);
    std::optional<QString> token;
    if (authenticated) {
        token = co_await m_tokens.read();
        if (!self)
            throw AppException(u"Request cancelled"_s);
    }

    QUrl url = m_config.base;
    url.setPath(url.path() + path);
    if (!query.isEmpty())
        url.setQuery(query);

    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    if (token)
        request.setRawHeader("X-Auth-Token", token->toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    TlsLibrary::keepStateUntilExit(); // before the line below loads the TLS library
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The system's authorities are looked up on demand, as a handshake needs one, for as long
    // as the configuration is not given a list of its own: any list, even an empty one, ends
    // that. So it is left as it is unless extra authorities are named (a test or self-hosted
    // service).
    if (!m_config.extraCaCertificates.isEmpty())
        tls.addCaCertificates(m_config.extraCaCertificates);
    request.setSslConfiguration(tls);

    QPointer<QNetworkReply> reply;
    switch (verb) {
    case Verb::Get:
        reply = m_network.get(request);
        break;
    case Verb::Post:
        reply = m_network.post(request, body.value_or(QByteArray()));
        break;
    case Verb::PostOnce: {
        auto *once = new OneShotBody(body.value_or(QByteArray()));
        request.setHeader(QNetworkRequest::ContentLengthHeader, once->bytesAvailable());
        // Streamed as it is: a buffered copy is exactly what a retry would resend.
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        reply = m_network.post(request, once);
        once->setParent(reply);
        break;
    }
    }
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });

    // The limit covers the whole exchange, not just a silent stretch of it. The timer lives
    // in this frame, so it cannot fire once the wait is over.
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        if (reply)
            reply->abort();
    });
    limit.start(timeout);

    co_await reply.data();
    if (!self)
        throw AppException(u"Request cancelled"_s);
    if (timedOut)
        throw AppException(u"Request timed out"_s);
    if (!reply)
        throw AppException(u"Request cancelled"_s);
    limit.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportError(reply->error()))
        throw AppException(u"Network error: "_s + reply->errorString());
    if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid() ||
        (status.toInt() / 100 == 3 && reply->hasRawHeader("Location")))
        throw AppException(
            u"The server answered with a redirect, which this client does not follow"_s);

    co_return HttpReply{status.toInt(), readBody(*reply), reply->rawHeader("Content-Type")};
}

QCoro::Task<QJsonObject> ApiService::login(QString email, QString password)
{
    const QByteArray body = JsonText::ObjectWriter()
                                .addText("email"_L1, email)
                                .addText("password"_L1, password)
                                .toJson();
    const HttpReply reply =
        co_await send(Verb::Post, u"/auth/login.php"_s, {}, body, false, m_timeouts.login);
    co_return dataObject(decodeReply(reply.body, reply.contentType), u"Login failed"_s);
}

QCoro::Task<QJsonObject> ApiService::registerAccount(QString email, QString password, QString name)
{
    const QByteArray body = JsonText::ObjectWriter()
                                .addText("email"_L1, email)
                                .addText("password"_L1, password)
                                .addText("name"_L1, name)
                                .toJson();
    const HttpReply reply = co_await send(Verb::Post, u"/auth/register.php"_s, {}, body, false,
                                          m_timeouts.registration);
    co_return dataObject(decodeReply(reply.body, reply.contentType), u"Registration failed"_s);
}

QCoro::Task<> ApiService::forgotPassword(QString email)
{
    const QByteArray body = JsonText::ObjectWriter().addText("email"_L1, email).toJson();
    const HttpReply reply = co_await send(Verb::Post, u"/auth/forgot_password.php"_s, {}, body,
                                          false, m_timeouts.forgotPassword);
    const QJsonObject envelope = decodeReply(reply.body, reply.contentType);
    if (!succeeded(envelope))
        throw AppException(failureText(envelope.value("message"_L1), u"Error"_s));
}

QCoro::Task<> ApiService::logout()
{
    // The reply is not read: whatever happens here, the caller forgets the session locally.
    try {
        co_await send(Verb::Post, u"/auth/logout.php"_s, {}, QByteArray(), true, m_timeouts.logout);
    } catch (const std::exception &e) {
        diagnostic(u"Sign-out request failed, signing out locally: "_s +
                   stripExceptionPrefix(exceptionText(e)));
    } catch (...) {
        diagnostic(u"Sign-out request failed, signing out locally"_s);
    }
}

QCoro::Task<QJsonObject> ApiService::fetchUserStatus()
{
    const HttpReply reply =
        co_await send(Verb::Get, u"/user_status.php"_s, {}, {}, true, m_timeouts.userStatus);
    co_return userStatusFromReply(reply.body, reply.contentType);
}

QCoro::Task<QList<VpnServer>> ApiService::fetchServers()
{
    HttpReply reply =
        co_await send(Verb::Get, u"/servers.php"_s, {}, {}, true, m_timeouts.servers);
    checkServerStatus(reply.status);
    co_return serverListFromReply(std::move(reply.body), reply.contentType);
}

QCoro::Task<VpnServer> ApiService::fetchServerDetail(qint64 id)
{
    const HttpReply reply =
        co_await send(Verb::Get, u"/servers.php"_s, u"id="_s + QString::number(id), {}, true,
                      m_timeouts.serverDetail);
    checkServerStatus(reply.status);
    co_return serverFromReply(reply.body, reply.contentType);
}

QCoro::Task<QJsonObject> ApiService::reportUsage(qint64 bytesDelta)
{
    const QByteArray body =
        JsonText::ObjectWriter().addInteger("bytes_delta"_L1, bytesDelta).toJson();
    const HttpReply reply = co_await send(Verb::PostOnce, u"/usage_report.php"_s, {}, body, true,
                                          m_timeouts.usageReport);
    const QJsonObject envelope = decodeReply(reply.body, reply.contentType);
    const QJsonValue data = envelope.value("data"_L1);
    if (data.isUndefined() || data.isNull())
        co_return envelope;
    if (!data.isObject())
        throw invalidReply(u"\"data\" is not an object"_s);
    co_return data.toObject();
}

bool ApiService::isUtf8(const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    if (charset.isNull())
        return isJsonType(contentType);
    return QStringConverter::encodingForName(charset.constData()) == QStringConverter::Utf8;
}

QString ApiService::decodeText(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    if (!charset.isNull()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
        return QString::fromLatin1(body);
    }
    if (isJsonType(contentType))
        return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

QJsonObject ApiService::decodeReply(const QByteArray &body, const QByteArray &contentType)
{
    return JsonFields::toJsonObject(parseReply(body, contentType).root());
}

QJsonObject ApiService::userStatusFromReply(const QByteArray &body, const QByteArray &contentType)
{
    return dataObject(decodeReply(body, contentType), u"Error"_s);
}

QList<VpnServer> ApiService::serverListFromReply(QByteArray body, const QByteArray &contentType)
{
    ServerCollector servers;
    const JsonReader json(jsonBytes(std::move(body), contentType), "data"_L1, servers);
    const JsonReader::Value data = successfulData(checked(json).root(), u"Unknown error"_s);
    if (!data.isArray()) // the servers went to the collector, an empty list stands here
        throw invalidReply(u"\"data\" is not a list"_s);
    return servers.take();
}

QList<VpnServer> ApiService::serverListFromReply(const QJsonObject &reply)
{
    if (!succeeded(reply))
        throw AppException(failureText(reply.value("message"_L1), u"Unknown error"_s));
    const QJsonValue data = reply.value("data"_L1);
    if (!data.isArray())
        throw invalidReply(u"\"data\" is not a list"_s);
    const QJsonArray items = data.toArray();
    QList<VpnServer> servers;
    servers.reserve(items.size());
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            throw invalidReply(u"a server entry is not an object"_s);
        servers.append(VpnServer::fromJson(item.toObject()));
    }
    return servers;
}

VpnServer ApiService::serverFromReply(const QByteArray &body, const QByteArray &contentType)
{
    const JsonReader json = parseReply(body, contentType);
    const JsonReader::Value data = successfulData(json.root(), u"Unknown error"_s);
    if (!data.isObject())
        throw invalidReply(u"\"data\" is not an object"_s);
    return VpnServer::fromJson(data);
}
