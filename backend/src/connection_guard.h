#pragma once

#include "request_head.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>

class QSslSocket;
class QTcpSocket;

namespace backend {

// What one client connection may hold and how long it may keep the service waiting.
struct TransportLimits {
    qint64 maxBodyBytes = 64 * 1024;
    qint64 maxHeadBytes = 16 * 1024;
    std::chrono::milliseconds handshakeTimeout{10000};
    std::chrono::milliseconds idleTimeout{30000};
    std::chrono::milliseconds requestTimeout{30000};
    // Requests read but not answered yet; each may run wg, so a flood ends the connection.
    int maxRequestsInFlight = 16;
};

// Watches one TLS connection for the HTTP server: reads each request head before the server
// reads the body, refuses what is too large while little of it has arrived, closes
// connections that stall, and lets replies out in the order their requests came in.
// Lives as a child of its socket.
class ConnectionGuard final : public QObject {
    Q_OBJECT

public:
    ConnectionGuard(QSslSocket *socket, const TransportLimits &limits);

    // The guard of a socket the service accepted; null for any other socket.
    static ConnectionGuard *of(QTcpSocket *socket);

    // The handshake finished and the HTTP server took the socket (and connected to it).
    void handedOver();

    // The server finished reading one request; answers its place in the reply order.
    quint64 requestRead();
    // Runs `write` once every request read before this one has been answered.
    void answer(quint64 ticket, std::function<void()> write);

private:
    enum class Phase {
        Head,    // collecting a request head
        Body,    // m_bodyLeft bytes of a declared length to come
        Chunked, // a chunked body, until the server has read the request
    };

    void beforeServerReads();
    void afterServerRead();
    void scan(QByteArrayView bytes);
    void beginRequest();
    void endRequest();
    void refuse(int status, const char *reason, const QString &message);
    void drain();
    void flush();
    void updateDeadline();
    void deadlinePassed();
    void linger();
    void close();

    QSslSocket *m_socket;
    TransportLimits m_limits;
    QTimer m_deadline;
    enum class Deadline { None, Handshake, Idle, Request, Lingering, Closing };
    Deadline m_deadlineKind = Deadline::None;

    bool m_encrypted = false;
    bool m_refused = false;
    bool m_rescan = false;   // the server ended a chunked request: look at what follows anew
    qint64 m_seen = 0;       // unread bytes of the socket already scanned
    qint64 m_dropped = 0;    // bytes read and dropped after a refusal
    qint64 m_unfinished = 0; // bytes since the server last finished reading a request

    Phase m_phase = Phase::Head;
    bool m_inRequest = false;
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    qint64 m_chunkedBytes = 0;

    quint64 m_issued = 0;  // tickets given out
    quint64 m_written = 0; // the next ticket whose reply may go out
    std::map<quint64, std::function<void()>> m_ready;
};

} // namespace backend
