/*
 * Lets one process hand its command line to another over a local socket and receive the output
 * lines and exit status back. InstanceChannel::forwardCommand connects and sends "run" through a
 * ForwardingClient; on the other end InstanceHost gives each socket a ForwardedSession, which runs
 * a CommandLineClient on the shared AppContext. Both ends talk through InstanceConnection, one
 * JSON object per line. The session may answer with "prompts" and wait for "secrets", then sends
 * "out" and "err" lines and finally "done", while "stop" travels the other way.
 */
#include "instance_channel.h"

#include "app/app_context.h"
#include "cli/stop_requests.h"
#include "l10n/app_strings.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

using namespace std::chrono_literals;

namespace {

const QString KindKey = QStringLiteral("kind");

QJsonObject message(const QString &kind)
{
    QJsonObject object;
    object.insert(KindKey, kind);
    return object;
}

QJsonObject lineMessage(const QString &kind, const QString &line)
{
    QJsonObject object = message(kind);
    object.insert(QStringLiteral("line"), line);
    return object;
}

QJsonObject doneMessage(int status)
{
    QJsonObject object = message(QStringLiteral("done"));
    object.insert(QStringLiteral("status"), status);
    return object;
}

// A value that is not an array gives an empty list, and items that are not strings are skipped:
// ["a", 1, "b"] becomes a, b.
QStringList textsOf(const QJsonValue &value)
{
    QStringList texts;
    for (const QJsonValue &item : value.toArray()) {
        if (item.isString())
            texts.append(item.toString());
    }
    return texts;
}

// Settles when a connection attempt either succeeds or fails.
class ConnectWait final : public QObject {
    Q_OBJECT

public:
    explicit ConnectWait(QLocalSocket *socket)
    {
        // Both outcomes feed one signal because the coroutine in connectTo awaits a single one.
        connect(socket, &QLocalSocket::connected, this, &ConnectWait::settled);
        connect(socket, &QLocalSocket::errorOccurred, this, &ConnectWait::settled);
    }

signals:
    void settled();
};

// One caller of the primary instance: an activation request or a forwarded command.
class ForwardedSession final : public QObject {
    Q_OBJECT

public:
    // The host is the parent, so a session still running goes with it; otherwise the session
    // deletes itself through onClosed() or finish(). The connection is a child of the session and
    // owns the socket.
    ForwardedSession(QLocalSocket *socket, InstanceHost &host, AppContext &context)
        : QObject(&host), m_host(host), m_context(context),
          m_connection(new InstanceConnection(socket, this))
    {
        connect(m_connection, &InstanceConnection::received, this, &ForwardedSession::onMessage);
        connect(m_connection, &InstanceConnection::closed, this, &ForwardedSession::onClosed);
    }

signals:
    void secretsArrived();

private:
    // A connection carries one request: "run" goes from Waiting to Running and then Finished,
    // "activate" straight to Finished. A message that does not fit the current step is ignored.
    enum class Step { Waiting, Running, Finished };

    void onMessage(const QJsonObject &message)
    {
        const QString kind = message.value(KindKey).toString();
        if (m_step == Step::Waiting && kind == QLatin1String("activate")) {
            // Set before close(), so that onClosed() sees a finished session and deletes it.
            m_step = Step::Finished;
            emit m_host.activationRequested();
            m_connection->send(doneMessage(CommandLineClient::Success));
            m_connection->close();
        } else if (m_step == Step::Waiting && kind == QLatin1String("run")) {
            m_step = Step::Running;
            // The returned task is dropped and the coroutine carries on without it, which is why
            // run() watches for the session's end itself.
            run(textsOf(message.value(QStringLiteral("arguments"))));
        } else if (m_step == Step::Running && kind == QLatin1String("secrets") &&
                   m_awaitingSecrets) {
            for (const QString &value : textsOf(message.value(QStringLiteral("values"))))
                m_secrets.push_back(value);
            m_awaitingSecrets = false;
            emit secretsArrived();
        } else if (m_step == Step::Running && kind == QLatin1String("stop")) {
            if (m_client)
                m_client->requestStop();
        }
    }

    // While a command runs, the session must outlive its socket because run() still uses its
    // members; finish() deletes it later. In the other steps nothing needs it any more.
    void onClosed()
    {
        if (m_step != Step::Running) {
            deleteLater();
            return;
        }
        // The front end is gone (Ctrl-C after a stop, or killed): a foreground connection ends
        // with it, as it would in its own process. Other commands run to their end unheard.
        if (m_client)
            m_client->requestStop();
        // Wakes run() from its wait for the secrets; it then finds the connection closed and
        // finishes without starting the command.
        if (m_awaitingSecrets) {
            m_awaitingSecrets = false;
            emit secretsArrived();
        }
    }

    // Waits for the restore, collects the secrets the command will ask for, then runs it and
    // reports its status. The arguments are taken by value because the coroutine goes on after its
    // caller's copy is gone.
    QCoro::Task<> run(QStringList arguments)
    {
        // Each of these objects can be destroyed while the coroutine is suspended, so they are
        // checked again after a wait. The 200 ms limit below makes the loop look at
        // settings->loaded() again even if the session provider signals no change.
        QPointer<ForwardedSession> self(this);
        QPointer<AuthProvider> auth(&m_context.auth());
        QPointer<SettingsProvider> settings(&m_context.settings());
        // A launch right after the desktop client's own start waits for its restore, so the
        // command sees the same session as the window.
        while (self && auth && settings && (auth->loading() || !settings->loaded()))
            co_await qCoro(auth.data(), &AuthProvider::changed, 200ms);
        if (!self || !settings)
            co_return;

        const QStringList prompts = InstanceHost::secretPrompts(arguments, settings->language());
        if (!prompts.isEmpty()) {
            QJsonObject request = message(QStringLiteral("prompts"));
            request.insert(QStringLiteral("prompts"), QJsonArray::fromStringList(prompts));
            // Set before the request goes out, since onMessage() takes "secrets" only while this
            // is true.
            m_awaitingSecrets = true;
            m_connection->send(request);
            co_await qCoro(this, &ForwardedSession::secretsArrived);
            if (!self)
                co_return;
            if (!m_connection->isOpen()) {
                finish();
                co_return;
            }
        }

        // Output goes through a guarded pointer, and send() drops lines once the connection is
        // closed, so a command can go on without a listener.
        QPointer<InstanceConnection> connection(m_connection);
        CommandLineClient::Io io{[connection](const QString &line) {
                                     if (connection)
                                         connection->send(lineMessage(QStringLiteral("out"), line));
                                 },
                                 [connection](const QString &line) {
                                     if (connection)
                                         connection->send(lineMessage(QStringLiteral("err"), line));
                                 },
                                 [this](const QString &) -> std::optional<QString> {
                                     // The prompt text is ignored: values are handed out in the
                                     // order they were read, so secretPrompts() must match the
                                     // command's own prompts. If "register" got only one of its
                                     // two values, the second request returns nothing.
                                     if (m_secrets.empty())
                                         return std::nullopt;
                                     QString value = std::move(m_secrets.front());
                                     m_secrets.pop_front();
                                     return value;
                                 }};
        m_client = std::make_unique<CommandLineClient>(m_context, std::move(io));
        // Ctrl-C in the desktop client's own terminal is not this command's business.
        m_client->setListensToProcessSignals(false);
        const int status = co_await m_client->run(std::move(arguments));
        if (!self)
            co_return;
        m_connection->send(doneMessage(status));
        finish();
    }

    // An open connection is closed, and its closed signal brings onClosed() to delete the session.
    // If it closed during the command, that signal has already been used up, so the session is
    // deleted here.
    void finish()
    {
        m_step = Step::Finished;
        m_secrets.clear();
        // Gone once the socket has delivered what is queued and closed (onClosed).
        if (m_connection->isOpen())
            m_connection->close();
        else
            deleteLater();
    }

    InstanceHost &m_host;
    AppContext &m_context;
    InstanceConnection *m_connection;
    Step m_step = Step::Waiting;
    // True only from sending the prompts until the answer arrives or the connection closes.
    bool m_awaitingSecrets = false;
    std::deque<QString> m_secrets;
    // Null until run() has passed the wait for secrets, so stop requests check it first.
    std::unique_ptr<CommandLineClient> m_client;
};

// The front end's side of a forwarded command.
class ForwardingClient final : public QObject {
    Q_OBJECT

public:
    // The handlers are connected before the request is sent. Only a command whose first argument
    // is "connect" gets a StopRequests object.
    ForwardingClient(QLocalSocket *socket, QStringList arguments, CommandLineClient::Io io)
        : m_connection(new InstanceConnection(socket, this)), m_io(std::move(io)),
          m_isConnect(!arguments.isEmpty() && arguments.constFirst() == QLatin1String("connect"))
    {
        connect(m_connection, &InstanceConnection::received, this, &ForwardingClient::onMessage);
        connect(m_connection, &InstanceConnection::closed, this, [this] {
            // The other end also closes after "done"; the status is set by then, so only a close
            // without a result counts as a failure.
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
        const QString kind = message.value(KindKey).toString();
        if (kind == QLatin1String("out")) {
            m_io.out(message.value(QStringLiteral("line")).toString());
        } else if (kind == QLatin1String("err")) {
            m_io.err(message.value(QStringLiteral("line")).toString());
        } else if (kind == QLatin1String("prompts")) {
            // Read here, on this terminal, before the command goes on over there.
            QStringList values;
            // Reading stops at the first prompt without a value. The shorter list, even an empty
            // one, is still sent because the session is waiting for a reply.
            for (const QString &prompt : textsOf(message.value(QStringLiteral("prompts")))) {
                const std::optional<QString> value = m_io.secret(prompt);
                if (!value)
                    break;
                values.append(*value);
            }
            // The parameter named message hides the function, hence the leading colons.
            QJsonObject reply = ::message(QStringLiteral("secrets"));
            reply.insert(QStringLiteral("values"), QJsonArray::fromStringList(values));
            m_connection->send(reply);
        } else if (kind == QLatin1String("done")) {
            // A missing or non-numeric status counts as failure.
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
        if (m_status)
            return;
        // Stored before the signal, since forwardCommand reads it as soon as finished resumes it.
        // The first status wins.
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

// --- InstanceConnection ---

InstanceConnection::InstanceConnection(QLocalSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket)
{
    // Takes ownership: the socket is deleted with this connection.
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
    // Bytes that came in before readyRead was connected may not be announced again. The call is
    // queued so that the creator can connect to received first.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &InstanceConnection::readMessages, Qt::QueuedConnection);
}

InstanceConnection::~InstanceConnection()
{
    // No signals into a half-destroyed owner.
    m_socket->disconnect(this);
}

// Compact JSON writes a line break inside a string as an escape, so the byte added here is the
// only newline and marks the end of the message.
QByteArray InstanceConnection::encode(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

// Without a complete line the buffer stays as it is and nothing is returned. A line that is not a
// JSON object comes out as an empty object, whose missing kind both receivers ignore.
std::optional<QJsonObject> InstanceConnection::takeMessage(QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    const QByteArray line = buffer.left(end);
    buffer.remove(0, end + 1);
    return QJsonDocument::fromJson(line).object();
}

void InstanceConnection::send(const QJsonObject &message)
{
    if (isOpen())
        m_socket->write(encode(message));
}

// The socket writes out what is still queued before it disconnects, so a message sent just before
// close() is not cut off.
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
    // A receiver may delete this connection while handling a message, so no member is touched
    // after the signal until self has been checked.
    QPointer<InstanceConnection> self(this);
    while (self) {
        std::optional<QJsonObject> next = takeMessage(m_buffer);
        if (!next)
            break;
        emit received(*next);
    }
    // Complete messages have been taken out by now, so only the unfinished rest is measured,
    // against 1048576 bytes. Many short messages in one read do not add up.
    if (self && m_buffer.size() > Limit) {
        m_buffer.clear();
        m_socket->abort();
    }
}

// --- InstanceHost ---

InstanceHost::InstanceHost(QLocalServer &server, AppContext &context, QObject *parent)
    : QObject(parent), m_server(server), m_context(context)
{
    // Only the desktop client answers forwarded commands, and it runs on after each of them.
    m_context.setOutlivesCommands(true);
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceHost::accept);
}

InstanceHost::~InstanceHost() = default;

// One signal can stand for several waiting connections, so the queue is emptied. The sessions are
// not stored, as the host is their parent.
void InstanceHost::accept()
{
    while (m_server.hasPendingConnections()) {
        QLocalSocket *socket = m_server.nextPendingConnection();
        new ForwardedSession(socket, *this, m_context);
    }
}

// ["login", "x"] gives one prompt, ["register", "x", "y"] gives two and ["connect"] none. The
// order matters because the session hands the answers out by position.
QStringList InstanceHost::secretPrompts(const QStringList &arguments, const QString &language)
{
    // The same prompts, in the same order, as the command asks for when it runs on its own.
    const AppLocalizations l(language);
    const QString password = l.password() + QStringLiteral(": ");
    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("login"))
        return {password};
    if (arguments.size() >= 3 && arguments.at(0) == QLatin1String("register"))
        return {password, l.confirmPassword() + QStringLiteral(": ")};
    return {};
}

// --- InstanceChannel ---

QCoro::Task<bool> InstanceChannel::connectTo(QLocalSocket *socket, QString serverName,
                                             std::chrono::milliseconds timeout)
{
    if (serverName.isEmpty())
        co_return false;
    ConnectWait wait(socket);
    socket->connectToServer(serverName);
    // A local connection can succeed or fail inside connectToServer itself. The signal has then
    // already passed, and waiting for it would only use up the timeout.
    if (socket->state() == QLocalSocket::ConnectingState)
        co_await qCoro(&wait, &ConnectWait::settled, timeout);
    // The state decides, because the wait also ends when the time runs out.
    co_return socket->state() == QLocalSocket::ConnectedState;
}

// No value means that no connection was made, which differs from a command that ran and failed.
// Once connected, the result is always a status, because finished is emitted only after one is
// stored.
QCoro::Task<std::optional<int>>
InstanceChannel::forwardCommand(QString serverName, QStringList arguments, CommandLineClient::Io io)
{
    // Has no parent yet, so it is deleted by hand if connecting fails; afterwards the client's
    // connection owns it.
    auto *socket = new QLocalSocket;
    if (!co_await connectTo(socket, serverName, 1s)) {
        delete socket;
        co_return std::nullopt;
    }
    ForwardingClient client(socket, std::move(arguments), std::move(io));
    // Checked first because finished comes only once, and waiting after it had passed would never
    // end.
    if (!client.status())
        co_await qCoro(&client, &ForwardingClient::finished);
    co_return client.status();
}

#include "instance_channel.moc"
