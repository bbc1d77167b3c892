#pragma once

#include "connection_guard.h"

#include <QSslConfiguration>
#include <QTcpServer>
#include <qcoro/qcorotask.h>

namespace backend {

// The service's listening socket: each connection becomes a QSslSocket with the service's
// TLS settings and a ConnectionGuard, and reaches the HTTP server (bind()) once its
// handshake is done.
class HttpsListener final : public QTcpServer {
    Q_OBJECT

public:
    HttpsListener(QSslConfiguration tls, TransportLimits limits, QObject *parent = nullptr);

    // The given configuration narrowed to TLS 1.2 and later with forward-secret AEAD suites.
    static QSslConfiguration restricted(QSslConfiguration tls);

    // Empty when a client completes a handshake with `tls` on loopback; else what went wrong
    // (a key that does not belong to the certificate, say).
    static QCoro::Task<QString> handshakeProblem(QSslConfiguration tls);

signals:
    void handshakeFailed(const QString &reason);
    void handshakeSucceeded();

protected:
    void incomingConnection(qintptr handle) override;

private:
    QSslConfiguration m_tls;
    TransportLimits m_limits;
};

} // namespace backend
