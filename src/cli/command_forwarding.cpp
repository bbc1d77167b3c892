/*
 * Runs a command in another process over the local socket and makes it look local. forwardCommand
 * connects, then lets a ForwardingClient send the request and wait. That client writes incoming
 * lines to the caller's io, answers prompts from it, and passes stop requests on. The first
 * status, whether from a "done" message or from a lost connection, ends the wait and becomes the
 * exit status.
 */
#include "command_forwarding.h"

#include "app/instance_connection.h"
#include "cli/stop_requests.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QLocalSocket>
#include <memory>

using namespace std::chrono_literals;
using namespace InstanceChannel;

namespace {

// The front end's side of a forwarded command.
class ForwardingClient final : public QObject {
    Q_OBJECT

public:
    ForwardingClient(QLocalSocket *socket, QStringList arguments, CommandLineClient::Io io)
        : m_connection(new InstanceConnection(socket, this)), m_io(std::move(io)),
          m_isConnect(!arguments.isEmpty() && arguments.constFirst() == QLatin1String("connect"))
    {
        // Both handlers are in place before the request goes out, so no reply or early close can
        // be missed.
        connect(m_connection, &InstanceConnection::received, this, &ForwardingClient::onMessage);
        connect(m_connection, &InstanceConnection::closed, this, [this] {
            // A close after "done" is the normal end; only one without a status is a failure.
            if (!m_status) {
                m_io.err(QStringLiteral("Velmora VPN closed before the command finished."));
                finish(CommandLineClient::Failure);
            }
        });
        QJsonObject request = message(QStringLiteral("run"));
        request.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
        m_connection->send(request);
        if (m_isConnect)
            listenForStops();
    }

    const std::optional<int> &status() const { return m_status; }

signals:
    void finished();

private:
    void onMessage(const QJsonObject &message)
    {
        const QString kind = kindOf(message);
        if (kind == QLatin1String("out")) {
            m_io.out(message.value(QStringLiteral("line")).toString());
        } else if (kind == QLatin1String("err")) {
            m_io.err(message.value(QStringLiteral("line")).toString());
        } else if (kind == QLatin1String("prompts")) {
            // Read here, on this terminal, before the command goes on over there.
            QStringList values;
            for (const QString &prompt : textsOf(message.value(QStringLiteral("prompts")))) {
                const std::optional<QString> value = m_io.secret(prompt);
                // A secret that could not be read ends the questions, but the reply still goes out
                // with the values so far, so the other side is not left waiting.
                if (!value)
                    break;
                values.append(*value);
            }
            QJsonObject reply = InstanceChannel::message(QStringLiteral("secrets"));
            reply.insert(QStringLiteral("values"), QJsonArray::fromStringList(values));
            m_connection->send(reply);
        } else if (kind == QLatin1String("done")) {
            // A status that is missing or not a number counts as Failure.
            finish(message.value(QStringLiteral("status")).toInt(CommandLineClient::Failure));
        }
    }

    void listenForStops()
    {
        // A foreground connection runs over there; Ctrl-C here asks it to end.
        m_stops = std::make_unique<StopRequests>();
        connect(m_stops.get(), &StopRequests::stopRequested, this,
                [this] { m_connection->send(message(QStringLiteral("stop"))); });
    }

    void finish(int status)
    {
        // The first status stands: a close that follows "done" can neither change it nor emit
        // finished twice.
        if (m_status)
            return;
        m_status = status;
        m_stops.reset();
        emit finished();
    }

    InstanceConnection *m_connection;
    CommandLineClient::Io m_io;
    bool m_isConnect;
    std::unique_ptr<StopRequests> m_stops;
    std::optional<int> m_status;
};

} // namespace

QCoro::Task<std::optional<int>> CommandForwarding::forwardCommand(QString serverName,
                                                                  QStringList arguments,
                                                                  CommandLineClient::Io io)
{
    auto *socket = new QLocalSocket;
    if (!co_await connectTo(socket, serverName, 1s)) {
        // The socket has no parent yet; only the connection inside ForwardingClient takes
        // ownership, so a failed attempt frees it here.
        delete socket;
        co_return std::nullopt;
    }
    ForwardingClient client(socket, std::move(arguments), std::move(io));
    // finished is emitted once, so awaiting it after the status is set would never end.
    if (!client.status())
        co_await qCoro(&client, &ForwardingClient::finished);
    co_return client.status();
}

#include "command_forwarding.moc"
