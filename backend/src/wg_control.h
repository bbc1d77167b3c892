#pragma once

#include "database.h"
#include "server_catalog.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace backend {

// Runs wg(8) for one server's interface, inside its network namespace when it has one.
// Always an argument list started by absolute path, never through a shell.
class WgControl final {
public:
    struct Result {
        bool ok = false;
        QByteArray output;
        QString failure; // first line of standard error, or why it did not run
    };

    WgControl(QString wgPath, QString ipPath, int handshakeWindowSeconds);

    QCoro::Task<Result> addPeer(ServerEntry server, QByteArray publicKey, quint32 address) const;
    QCoro::Task<Result> removePeer(ServerEntry server, QByteArray publicKey) const;
    // Peers whose latest handshake is recent; 0 when the interface cannot be read.
    QCoro::Task<qint64> connectedUsers(ServerEntry server) const;

private:
    QCoro::Task<Result> run(ServerEntry server, QStringList wgArguments) const;

    QString m_wgPath;
    QString m_ipPath;
    int m_handshakeWindowSeconds;
};

// Takes a key off its server's interface. The removal is stored before wg runs and dropped
// only once wg succeeded, so a failed one stays pending and is retried later; a peer never
// outlives the account's right to it just because one wg run failed.
QCoro::Task<bool> removePeerOrKeepPending(Database &db, const WgControl &wg, ServerEntry server,
                                          QByteArray publicKey);

} // namespace backend
