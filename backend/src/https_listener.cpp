/*
 * Turns raw incoming TCP connections into TLS ones and keeps each out of the pending queue until
 * its handshake has finished. A new descriptor gets an encrypted socket and a guard, the signals
 * are wired, then the handshake starts; success queues the socket and tells the guard, while
 * failure reports the reason and aborts. The cipher filter runs beforehand, on the configuration
 * later given to the constructor. The loopback trial uses the same listener with a throwaway
 * client, so a configuration is tested on the very path that real connections take.
 */
#include "https_listener.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslCipher>
#include <QSslSocket>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace backend {

HttpsListener::HttpsListener(QSslConfiguration tls, TransportLimits limits, QObject *parent)
    : QTcpServer(parent), m_tls(std::move(tls)), m_limits(limits)
{}

QSslConfiguration HttpsListener::restricted(QSslConfiguration tls)
{
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    QList<QSslCipher> allowed;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        if (cipher.protocol() == QSsl::TlsV1_3) {
            allowed.append(cipher); // every TLS 1.3 suite is ephemeral and AEAD
            continue;
        }
        // Suites of older protocols are dropped here, matching the minimum version set above.
        if (cipher.protocol() != QSsl::TlsV1_2)
            continue;
        const QString exchange = cipher.keyExchangeMethod();
        const QString auth = cipher.authenticationMethod();
        const QString encryption = cipher.encryptionMethod();
        const bool forwardSecret =
            exchange == QLatin1String("ECDH") || exchange == QLatin1String("DH");
        const bool certified = auth == QLatin1String("RSA") || auth == QLatin1String("ECDSA");
        // Prefixes are compared because the method name carries the key size.
        // ECDHE-RSA-AES128-GCM-SHA256 reports ECDH, RSA and AESGCM(128) and passes;
        // ECDHE-RSA-AES128-SHA256 reports AES(128) and is dropped.
        const bool aead = encryption.startsWith(QLatin1String("AESGCM")) ||
                          encryption.startsWith(QLatin1String("CHACHA20"));
        if (forwardSecret && certified && aead)
            allowed.append(cipher);
    }
    tls.setCiphers(allowed);
    return tls;
}

void HttpsListener::incomingConnection(qintptr handle)
{
    auto *socket = new QSslSocket(this);
    // On failure no signal is connected yet, so the socket must be deleted by hand.
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(m_tls);
    auto *guard = new ConnectionGuard(socket, m_limits);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::encrypted, this, [this, socket, guard] {
        // The server connects its reader here; the guard's own comes after it.
        addPendingConnection(socket);
        guard->handedOver();
        emit handshakeSucceeded();
    });
    connect(socket, &QAbstractSocket::errorOccurred, socket, [this, socket] {
        // Once encrypted, an error such as the peer closing is no handshake failure and is left to
        // the connection's reader.
        if (socket->isEncrypted())
            return;
        emit handshakeFailed(socket->errorString());
        socket->abort();
    });
    // Comes last, so that the handlers above are in place before the handshake can succeed or
    // fail.
    socket->startServerEncryption();
}

QCoro::Task<QString> HttpsListener::handshakeProblem(QSslConfiguration tls)
{
    HttpsListener listener(tls, TransportLimits{});
    // Port 0 lets the system pick a free port, which the client below reads back.
    if (!listener.listen(QHostAddress::LocalHost, 0))
        co_return QStringLiteral("cannot listen on loopback: %1").arg(listener.errorString());
    QString problem;
    bool accepted = false;
    // One timer ends the wait: the handshake's outcome fires it at once.
    QTimer outcome;
    outcome.setSingleShot(true);
    connect(&listener, &HttpsListener::handshakeFailed, &outcome, [&](const QString &reason) {
        problem = reason;
        outcome.start(0);
    });
    connect(&listener, &HttpsListener::handshakeSucceeded, &outcome, [&] {
        while (QTcpSocket *socket = listener.nextPendingConnection())
            socket->disconnectFromHost();
        accepted = true;
        outcome.start(0);
    });

    QSslSocket client;
    QSslConfiguration clientTls = QSslConfiguration::defaultConfiguration();
    clientTls.setPeerVerifyMode(QSslSocket::VerifyNone); // only the server side is checked
    client.setSslConfiguration(clientTls);
    connect(&client, &QAbstractSocket::errorOccurred, &outcome, [&] {
        // A reason already given by the server side is kept; in the other order, handshakeFailed
        // overwrites the client's text during the 200 ms wait.
        if (problem.isEmpty())
            problem = client.errorString();
        outcome.start(200); // the server side usually says more, right after
    });
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
    // The upper bound for the wait; each handler above restarts this same timer with a shorter
    // delay.
    outcome.start(10000);
    co_await outcome;
    if (problem.isEmpty() && !accepted)
        problem = QStringLiteral("no TLS handshake within 10 seconds");
    client.abort();
    co_return problem;
}

} // namespace backend
