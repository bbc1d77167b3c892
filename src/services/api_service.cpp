#include "api_service.h"

#include "core/app_exception.h"
#include "core/diagnostics.h"
#include "models/json_text.h"
#include "providers/token_store.h"

#include <QCoroNetworkReply>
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
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

AppException invalidReply(const QString &what)
{
    return AppException(u"Invalid response from the server: "_s + what);
}

// The envelope's "message" as the text to show, or fallback when it is missing or null.
QString failureText(const QJsonObject &reply, const QString &fallback)
{
    const QJsonValue message = reply.value("message"_L1);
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
        throw AppException(failureText(reply, fallback));
    const QJsonValue data = reply.value("data"_L1);
    if (!data.isObject())
        throw invalidReply(u"\"data\" is not an object"_s);
    return data.toObject();
}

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
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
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
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_config.extraCaCertificates);
    request.setSslConfiguration(tls);

    QPointer<QNetworkReply> reply = verb == Verb::Get
                                        ? m_network.get(request)
                                        : m_network.post(request, body.value_or(QByteArray()));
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

    co_return HttpReply{status.toInt(), reply->readAll(), reply->rawHeader("Content-Type")};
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
        throw AppException(failureText(envelope, u"Error"_s));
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
    co_return dataObject(decodeReply(reply.body, reply.contentType), u"Error"_s);
}

QCoro::Task<QList<VpnServer>> ApiService::fetchServers()
{
    const HttpReply reply =
        co_await send(Verb::Get, u"/servers.php"_s, {}, {}, true, m_timeouts.servers);
    checkServerStatus(reply.status);
    co_return serverListFromReply(decodeReply(reply.body, reply.contentType));
}

QCoro::Task<VpnServer> ApiService::fetchServerDetail(qint64 id)
{
    const HttpReply reply =
        co_await send(Verb::Get, u"/servers.php"_s, u"id="_s + QString::number(id), {}, true,
                      m_timeouts.serverDetail);
    checkServerStatus(reply.status);
    co_return VpnServer::fromJson(
        dataObject(decodeReply(reply.body, reply.contentType), u"Unknown error"_s));
}

QCoro::Task<QJsonObject> ApiService::reportUsage(qint64 bytesDelta)
{
    const QByteArray body =
        JsonText::ObjectWriter().addInteger("bytes_delta"_L1, bytesDelta).toJson();
    const HttpReply reply =
        co_await send(Verb::Post, u"/usage_report.php"_s, {}, body, true, m_timeouts.usageReport);
    const QJsonObject envelope = decodeReply(reply.body, reply.contentType);
    const QJsonValue data = envelope.value("data"_L1);
    if (data.isUndefined() || data.isNull())
        co_return envelope;
    if (!data.isObject())
        throw invalidReply(u"\"data\" is not an object"_s);
    co_return data.toObject();
}

QString ApiService::decodeText(const QByteArray &body, const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray charset = parameter.mid(equals + 1).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
        return QString::fromLatin1(body);
    }
    if (mediaType == "application/json")
        return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

QJsonObject ApiService::decodeReply(const QByteArray &body, const QByteArray &contentType)
{
    QJsonParseError error;
    const QJsonDocument document = JsonText::parse(decodeText(body, contentType).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw invalidReply(error.errorString());
    if (!document.isObject())
        throw invalidReply(u"not a JSON object"_s);
    return document.object();
}

QList<VpnServer> ApiService::serverListFromReply(const QJsonObject &reply)
{
    if (!succeeded(reply))
        throw AppException(failureText(reply, u"Unknown error"_s));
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
