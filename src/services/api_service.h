#pragma once

#include "api_config.h"
#include "models/vpn_server.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <chrono>
#include <optional>

class TokenStore;

// The only component that talks to the service's backend. Each operation reads the session
// token afresh, sends one HTTPS request, waits for the reply under its own time-out and
// either returns the payload or throws AppException carrying the text to show.
// One instance lives for the whole process, so that one QNetworkAccessManager serves every call.
//
// Transport: only https base addresses (ApiConfig checks), TLS errors are never ignored,
// redirects are never followed (a redirect fails the request: it would carry the password or
// the token to another host), and the configuration's extra CA certificates are trusted on
// top of the system's. Cookies are neither stored nor sent: the token header is
// the only session state. Neither the token nor the password is ever logged.
class ApiService final : public QObject {
    Q_OBJECT

public:
    ApiService(ApiConfig config, TokenStore &tokens, QObject *parent = nullptr);

    const ApiConfig &config() const { return m_config; }
    void setTimeouts(const ApiTimeouts &timeouts) { m_timeouts = timeouts; }

    // "data" of a successful reply: {"token": ..., "user": {...}}.
    QCoro::Task<QJsonObject> login(QString email, QString password);
    // The backend's "register" (a reserved word in C++).
    QCoro::Task<QJsonObject> registerAccount(QString email, QString password, QString name);
    QCoro::Task<> forgotPassword(QString email);
    // Never throws: a sign-out goes on locally whatever the network does.
    QCoro::Task<> logout();
    QCoro::Task<QJsonObject> fetchUserStatus();
    QCoro::Task<QList<VpnServer>> fetchServers();
    QCoro::Task<VpnServer> fetchServerDetail(qint64 id);
    // The reply's "data" object, or the whole reply when "data" is missing or null.
    QCoro::Task<QJsonObject> reportUsage(qint64 bytesDelta);

    // Reply decoding, shared by the operations above and usable without a network (the fuzz
    // targets drive these). body is the reply body as received, contentType its Content-Type
    // header (empty when there was none). The body is parsed strictly (JsonReader): when it
    // is not valid JSON they throw AppException "Invalid response from the server: " followed
    // by the parser's error, e.g. "Missing a comma or '}' after an object member (at byte 41)".

    // Whether the body is UTF-8 as it comes: application/json without a charset, or a charset
    // naming UTF-8. Such a body goes to the parser as it is, which refuses invalid UTF-8.
    static bool isUtf8(const QByteArray &contentType);
    // The body as text: UTF-8 for application/json without a charset, the named charset when
    // the Content-Type names one this client knows, Latin-1 otherwise.
    static QString decodeText(const QByteArray &body, const QByteArray &contentType);
    // The reply envelope as a JSON object (JsonFields::toJsonObject, which keeps "id": 42.0
    // unbuildable); throws AppException when the body is not JSON or not an object.
    static QJsonObject decodeReply(const QByteArray &body, const QByteArray &contentType);
    // What fetchUserStatus() returns for this body: "data" of a successful envelope. Throws
    // AppException with "message" (or "Error") when "success" is not true, and when "data"
    // is not an object.
    static QJsonObject userStatusFromReply(const QByteArray &body, const QByteArray &contentType);
    // What fetchServers() returns for this body once the status was 200: the servers, in
    // reply order, built straight from the parsed text. Throws AppException with "message"
    // (or "Unknown error") when "success" is not true, and with the type or parse failure
    // when "data" is not an array of server objects. A UTF-8 body that is not shared and
    // has room for JsonReader::ScanPadding more bytes is parsed where it lies.
    static QList<VpnServer> serverListFromReply(QByteArray body, const QByteArray &contentType);
    // The same for an envelope already decoded by decodeReply().
    static QList<VpnServer> serverListFromReply(const QJsonObject &reply);
    // What fetchServerDetail() returns for this body once the status was 200: the one
    // server of "data", with its WireGuard configuration. Throws as serverListFromReply().
    static VpnServer serverFromReply(const QByteArray &body, const QByteArray &contentType);

private:
    enum class Verb {
        Get,
        Post,
        PostOnce, // a POST that is never sent twice, not even by the HTTP layer's own retry
    };

    struct HttpReply {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
    };

    // Sends one request and waits for the whole reply for at most timeout. Throws
    // AppException on a time-out or when no HTTP reply arrived (connection, TLS).
    QCoro::Task<HttpReply> send(Verb verb, QString path, QString query,
                                std::optional<QByteArray> body, bool authenticated,
                                std::chrono::milliseconds timeout);

    ApiConfig m_config;
    ApiTimeouts m_timeouts;
    TokenStore &m_tokens;
    QNetworkAccessManager m_network;
};
