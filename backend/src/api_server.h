#pragma once

#include "account_rules.h"
#include "attempt_limiter.h"
#include "database.h"
#include "json_envelope.h"
#include "server_catalog.h"
#include "wg_control.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QPair>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace backend {

struct ServiceSettings {
    QString dataDir;                    // outbox/ lives here
    qint64 freeLimitBytes = 1073741824; // limit of new free accounts
    QUrl publicUrl;                     // base of links in outgoing mail
    int resetLifetimeSeconds = 3600;
    rules::Limits limits;
};

// The service's REST API under /vpn-api/api. Requests are handled one at a time on the
// event loop; the wg(8) runs and password hashing (on a small pool of its own) are awaited,
// so neither a slow interface nor a sign-in holds up other requests.
class ApiServer final : public QAbstractHttpServer {
    Q_OBJECT

public:
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;

    ApiServer(Database &database, ServerCatalog catalog, ServiceSettings settings,
              QObject *parent = nullptr);

    void setPublicUrl(const QUrl &url) { m_settings.publicUrl = url; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    // What a handler needs of a request, copied: the server reuses its request object.
    struct Incoming {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QByteArray token;
        QByteArray body;
        QHostAddress peer;
    };
    struct Session {
        Account account;
        QByteArray digest;
    };
    struct PendingReply;

    QCoro::Task<> respond(Incoming incoming, std::shared_ptr<PendingReply> pending);
    QCoro::Task<json::Reply> dispatch(Incoming incoming);

    QCoro::Task<json::Reply> login(Incoming incoming);
    QCoro::Task<json::Reply> registerAccount(Incoming incoming);
    json::Reply forgotPassword(const Incoming &incoming);
    QCoro::Task<json::Reply> resetPassword(Incoming incoming);
    QCoro::Task<json::Reply> logout(Incoming incoming);
    json::Reply userStatus(const Incoming &incoming);
    QCoro::Task<json::Reply> serverList(Incoming incoming);
    QCoro::Task<json::Reply> serverDetail(Incoming incoming, qint64 serverId);
    QCoro::Task<json::Reply> usageReport(Incoming incoming);

    std::optional<Session> session(const Incoming &incoming);
    QCoro::Task<QByteArray> hashPassword(QString password);
    QCoro::Task<bool> verifyPassword(QByteArray storedHash, QString password);
    // A 429 reply when any of the keys must still wait, else nothing.
    std::optional<json::Reply> throttled(const AttemptLimiter &limiter, const QString &key,
                                         const AttemptLimiter *second = nullptr,
                                         const QString &secondKey = {});
    json::Reply signedIn(const Account &account, int status);
    bool writeResetMail(const Account &account, const QByteArray &token);
    // Takes the given peers off their interfaces and forgets their keys; a removal that fails
    // stays pending and is retried by the housekeeping.
    QCoro::Task<> revokePeers(QList<PeerRecord> peers);
    // Frees one reservation of a full server that may be taken back; false when none.
    QCoro::Task<bool> reclaimAddress(ServerEntry server);
    // Retries pending peer removals and ends idle sessions, with their tunnels.
    QCoro::Task<> housekeeping();
    QString clientConfig(const ServerEntry &server, const QByteArray &privateKey,
                         quint32 address) const;

    Database &m_db;
    ServerCatalog m_catalog;
    ServiceSettings m_settings;
    WgControl m_wg;
    QByteArray m_dummyHash; // verified against for unknown addresses, so timing tells nothing
    QSet<QPair<qint64, qint64>> m_provisioning; // (account, server) being provisioned
    AttemptLimiter m_signInAccounts;
    AttemptLimiter m_signInAddresses;
    AttemptLimiter m_registrationAddresses;
    AttemptLimiter m_resetAddresses;
    QThreadPool m_hashPool;
    QTimer m_housekeepingTimer;
    bool m_housekeepingRunning = false;
};

} // namespace backend
