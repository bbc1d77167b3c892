/*
 * Turns a local socket into a stream of JSON objects, one per line, and holds the helpers both
 * ends use to build and read them. Incoming bytes collect in one buffer; readMessages cuts whole
 * lines off it with takeMessage and emits each, while send goes the other way through encode. The
 * end of the socket is reported once, after the last whole lines have been delivered. connectTo
 * works on a bare socket, which a connection object can then take over.
 */
#include "instance_connection.h"

#include "services/local_socket_watch.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>

namespace {

const QString KindKey = QStringLiteral("kind");

} // namespace

// --- InstanceConnection ---

InstanceConnection::InstanceConnection(QLocalSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket)
{
    m_socket->setParent(this);
    connect(m_socket, &QLocalSocket::readyRead, this, &InstanceConnection::readMessages);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        // What arrived just before the end still counts.
        readMessages();
        if (!m_closed) {
            m_closed = true;
            emit closed();
        }
    });
    // Bytes that arrived before the connect above raise no new readyRead. The first read is queued
    // rather than done here, so the creator can still connect to received.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &InstanceConnection::readMessages, Qt::QueuedConnection);
}

InstanceConnection::~InstanceConnection()
{
    // No signals into a half-destroyed owner.
    m_socket->disconnect(this);
}

QByteArray InstanceConnection::encode(const QJsonObject &message)
{
    // Compact JSON escapes line breaks inside strings, so the only raw newline is the one added
    // here, and it can serve as the end mark.
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> InstanceConnection::takeMessage(QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    const QByteArray line = buffer.left(end);
    // The newline goes too: a buffer of "{}\n{" yields the object and keeps "{" for the next read.
    buffer.remove(0, end + 1);
    return QJsonDocument::fromJson(line).object();
}

void InstanceConnection::send(const QJsonObject &message)
{
    if (isOpen())
        m_socket->write(encode(message));
}

void InstanceConnection::close()
{
    if (m_socket->state() != QLocalSocket::UnconnectedState)
        m_socket->disconnectFromServer();
}

bool InstanceConnection::isOpen() const
{
    return !m_closed && m_socket->state() == QLocalSocket::ConnectedState;
}

void InstanceConnection::readMessages()
{
    // A peer that sends a very long line is not one of ours.
    constexpr qsizetype Limit = 1 << 20;
    m_buffer += m_socket->readAll();
    // A slot on received may delete this object; the pointer then turns null and the loop ends
    // before it touches m_buffer again.
    QPointer<InstanceConnection> self(this);
    while (self) {
        std::optional<QJsonObject> next = takeMessage(m_buffer);
        if (!next)
            break;
        emit received(*next);
    }
    // Only the unfinished rest is measured, after whole lines are taken off. The buffer is emptied
    // before abort() because the disconnected handler calls readMessages again.
    if (self && m_buffer.size() > Limit) {
        m_buffer.clear();
        m_socket->abort();
    }
}

// --- InstanceChannel ---

QJsonObject InstanceChannel::message(const QString &kind)
{
    QJsonObject object;
    object.insert(KindKey, kind);
    return object;
}

QJsonObject InstanceChannel::lineMessage(const QString &kind, const QString &line)
{
    QJsonObject object = message(kind);
    object.insert(QStringLiteral("line"), line);
    return object;
}

QJsonObject InstanceChannel::doneMessage(int status)
{
    QJsonObject object = message(QStringLiteral("done"));
    object.insert(QStringLiteral("status"), status);
    return object;
}

QStringList InstanceChannel::textsOf(const QJsonValue &value)
{
    QStringList texts;
    for (const QJsonValue &item : value.toArray()) {
        if (item.isString())
            texts.append(item.toString());
    }
    return texts;
}

QString InstanceChannel::kindOf(const QJsonObject &message)
{
    return message.value(KindKey).toString();
}

QCoro::Task<bool> InstanceChannel::connectTo(QLocalSocket *socket, QString serverName,
                                             std::chrono::milliseconds timeout)
{
    if (serverName.isEmpty())
        co_return false;
    LocalSocketWatch watch(socket);
    socket->connectToServer(serverName);
    // The attempt may already be decided when connectToServer returns; waiting is only for one
    // still under way.
    if (socket->state() == QLocalSocket::ConnectingState)
        co_await qCoro(&watch, &LocalSocketWatch::changed, timeout);
    co_return socket->state() == QLocalSocket::ConnectedState;
}

