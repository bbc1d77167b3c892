#pragma once

#include "api_config.h"
#include "models/vpn_server.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>

class TokenStore;

// The only component that talks to the service's backend. Each operation reads the session
// token afresh, sends one HTTPS request, waits for the reply under its own time-out and
// either returns the payload or throws AppException carrying the text to show.
// One instance lives for the whole process, so that one QNetworkAccessManager serves every call.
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

private:
    ApiConfig m_config;
    ApiTimeouts m_timeouts;
    TokenStore &m_tokens;
    QNetworkAccessManager m_network;
};
