#include "connection_guard.h"

#include "json_envelope.h"
#include "service_log.h"

#include <QJsonDocument>
#include <QSslSocket>

namespace backend {

namespace {

// Room for the chunk sizes and line ends around a chunked body of the largest allowed size.
constexpr qint64 kChunkFramingBytes = 16 * 1024;

// After a refusal the rest of the request is read and dropped for a moment before the
// connection ends: closing with unread data makes the kernel send a reset, and the client
// could lose the refusal before reading it.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr qint64 kLingerBytes = 1024 * 1024;

QString peerText(const QTcpSocket *socket)
{
    return socket->peerAddress().toString();
}

} // namespace

ConnectionGuard::ConnectionGuard(QSslSocket *socket, const TransportLimits &limits)
    : QObject(socket), m_socket(socket), m_limits(limits)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &ConnectionGuard::deadlinePassed);
    // Connected before the server connects its own reader, so it sees each byte first.
    connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::beforeServerReads);
    connect(socket, &QIODevice::bytesWritten, this, &ConnectionGuard::updateDeadline);
    m_deadlineKind = Deadline::Handshake;
    m_deadline.start(m_limits.handshakeTimeout);
}

ConnectionGuard *ConnectionGuard::of(QTcpSocket *socket)
{
    return socket ? socket->findChild<ConnectionGuard *>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void ConnectionGuard::handedOver()
{
    m_encrypted = true;
    // After the server's reader: what it left unread is known only once it has run.
    connect(m_socket, &QIODevice::readyRead, this, &ConnectionGuard::afterServerRead);
    updateDeadline();
}

void ConnectionGuard::beforeServerReads()
{
    if (m_refused) {
        drain();
        return;
    }
    const qint64 available = m_socket->bytesAvailable();
    const qint64 fresh = available - m_seen;
    if (fresh <= 0)
        return;
    m_unfinished += fresh;
    const QByteArray unread = m_socket->peek(available);
    m_seen = unread.size();
    scan(QByteArrayView(unread).sliced(unread.size() - qMin<qint64>(fresh, unread.size())));
    updateDeadline();
}

void ConnectionGuard::afterServerRead()
{
    if (m_refused)
        return;
    // The server reads all it can of an unfinished request, and stops after a finished one
    // until its next round; bytes still unread were scanned above, unless a chunked request
    // ended, whose end only the server found.
    m_seen = m_rescan ? 0 : m_socket->bytesAvailable();
    m_rescan = false;
    // What the server holds of one request plus what waits unread stays bounded even when
    // this reader and the server's parser were to disagree about where a request ends.
    const qint64 backstop = 8 * (m_limits.maxHeadBytes + m_limits.maxBodyBytes);
    if (m_unfinished > backstop)
        refuse(413, "Payload Too Large", QStringLiteral("The request is too large."));
}

void ConnectionGuard::scan(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && !m_refused) {
        switch (m_phase) {
        case Phase::Head: {
            // Line ends left after a request are no start of the next one.
            while (m_head.isEmpty() && !bytes.isEmpty() &&
                   (bytes.front() == '\r' || bytes.front() == '\n'))
                bytes = bytes.sliced(1);
            if (bytes.isEmpty())
                break;
            beginRequest();
            const qsizetype before = m_head.size();
            const qsizetype room = m_limits.maxHeadBytes + 1 - before;
            const QByteArrayView part = bytes.first(qMin<qsizetype>(bytes.size(), room));
            m_head.append(part.data(), part.size());
            const qsizetype length = http::headLength(m_head);
            if (length < 0 || length > m_limits.maxHeadBytes) {
                if (m_head.size() > m_limits.maxHeadBytes)
                    refuse(431, "Request Header Fields Too Large",
                           QStringLiteral("The request header is too large."));
                bytes = bytes.sliced(part.size());
                break;
            }
            bytes = bytes.sliced(length - before);
            const http::BodyFraming framing =
                http::bodyFraming(QByteArrayView(m_head).first(length));
            m_head.clear();
            switch (framing.kind) {
            case http::BodyFraming::Kind::None:
                endRequest();
                break;
            case http::BodyFraming::Kind::Length:
                if (framing.length > m_limits.maxBodyBytes) {
                    refuse(413, "Payload Too Large",
                           QStringLiteral("The request body is too large."));
                    break;
                }
                m_phase = Phase::Body;
                m_bodyLeft = framing.length;
                break;
            case http::BodyFraming::Kind::Chunked:
                m_phase = Phase::Chunked;
                m_chunkedBytes = 0;
                break;
            case http::BodyFraming::Kind::Invalid:
                refuse(400, "Bad Request", QStringLiteral("The request is malformed."));
                break;
            }
            break;
        }
        case Phase::Body: {
            const qsizetype take = qMin<qint64>(bytes.size(), m_bodyLeft);
            m_bodyLeft -= take;
            bytes = bytes.sliced(take);
            if (m_bodyLeft == 0)
                endRequest();
            break;
        }
        case Phase::Chunked:
            // Where the body ends shows when the server has read it (requestRead).
            m_chunkedBytes += bytes.size();
            bytes = {};
            if (m_chunkedBytes > m_limits.maxBodyBytes + kChunkFramingBytes)
                refuse(413, "Payload Too Large", QStringLiteral("The request body is too large."));
            break;
        }
    }
}

void ConnectionGuard::beginRequest()
{
    if (m_inRequest)
        return;
    m_inRequest = true;
    // The whole request must arrive within the time-out; more bytes do not extend it.
    m_deadlineKind = Deadline::Request;
    m_deadline.start(m_limits.requestTimeout);
}

void ConnectionGuard::endRequest()
{
    m_phase = Phase::Head;
    m_inRequest = false;
    m_deadline.stop();
    m_deadlineKind = Deadline::None;
}

quint64 ConnectionGuard::requestRead()
{
    const quint64 ticket = m_issued++;
    m_unfinished = m_socket->bytesAvailable();
    if (m_phase == Phase::Chunked) {
        endRequest();
        m_rescan = true;
    }
    if (m_issued - m_written > quint64(m_limits.maxRequestsInFlight) && !m_refused) {
        logLine(QStringLiteral("closing a connection from %1: too many requests at once")
                    .arg(peerText(m_socket)));
        m_refused = true;
        m_socket->abort();
    }
    updateDeadline();
    return ticket;
}

void ConnectionGuard::answer(quint64 ticket, std::function<void()> write)
{
    m_ready.emplace(ticket, std::move(write));
    flush();
}

void ConnectionGuard::flush()
{
    QPointer<ConnectionGuard> self(this);
    while (!m_ready.empty() && m_ready.begin()->first == m_written) {
        auto write = std::move(m_ready.begin()->second);
        m_ready.erase(m_ready.begin());
        ++m_written;
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            write();
        if (!self)
            return;
    }
    updateDeadline();
}

void ConnectionGuard::refuse(int status, const char *reason, const QString &message)
{
    if (m_refused)
        return;
    m_refused = true;
    logLine(QStringLiteral("refused a request from %1: %2").arg(peerText(m_socket), message));
    // Nothing more reaches the server's reader; what still arrives is dropped unread.
    QObject::disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
    connect(m_socket, &QIODevice::readyRead, this, &ConnectionGuard::drain);
    drain();

    const QByteArray body =
        QJsonDocument(json::failure(status, message).body).toJson(QJsonDocument::Compact);
    const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                             "\r\nContent-Type: application/json"
                             "\r\nCache-Control: no-store"
                             "\r\nConnection: close"
                             "\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // After the replies to earlier requests on this connection, then the connection ends.
    QPointer<ConnectionGuard> self(this);
    answer(m_issued++, [self, reply] {
        if (!self)
            return;
        self->m_socket->write(reply);
        self->linger();
    });
}

void ConnectionGuard::drain()
{
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    m_dropped += m_socket->skip(m_socket->bytesAvailable());
    if (m_deadlineKind == Deadline::Lingering && m_dropped > kLingerBytes)
        close();
}

void ConnectionGuard::linger()
{
    m_dropped = 0;
    m_deadlineKind = Deadline::Lingering;
    m_deadline.start(kLingerTime);
}

void ConnectionGuard::close()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_socket->abort();
        return;
    }
    // An orderly close; a peer that does not finish it within one more period is cut off.
    m_refused = true;
    m_deadlineKind = Deadline::Closing;
    m_deadline.start(qMax(m_limits.idleTimeout, std::chrono::milliseconds(kLingerTime)));
    m_socket->disconnectFromHost();
}

void ConnectionGuard::updateDeadline()
{
    if (!m_encrypted || m_deadlineKind == Deadline::Request ||
        m_deadlineKind == Deadline::Lingering || m_deadlineKind == Deadline::Closing)
        return;
    const bool answering = m_written < m_issued;
    if (answering && !m_refused) {
        m_deadline.stop();
        m_deadlineKind = Deadline::None;
        return;
    }
    // Idle, or refused and closing: either way the connection ends when the time is up.
    m_deadlineKind = Deadline::Idle;
    m_deadline.start(m_limits.idleTimeout);
}

void ConnectionGuard::deadlinePassed()
{
    switch (m_deadlineKind) {
    case Deadline::Handshake:
        logLine(QStringLiteral("closing a connection from %1: the TLS handshake did not finish "
                               "in time")
                    .arg(peerText(m_socket)));
        break;
    case Deadline::Request:
        logLine(QStringLiteral("closing a connection from %1: the request did not arrive in time")
                    .arg(peerText(m_socket)));
        break;
    case Deadline::Idle:
    case Deadline::Lingering:
        // Orderly, so a client about to reuse an idle connection sees it end, not a reset.
        close();
        return;
    case Deadline::Closing:
    case Deadline::None:
        break;
    }
    m_refused = true;
    m_socket->abort();
}

} // namespace backend
