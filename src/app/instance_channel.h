#pragma once

#include "cli/command_line_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class AppContext;
class QLocalServer;
class QLocalSocket;

// The conversation on the primary instance's local socket: one JSON object per line, each
// with a "kind".
//
//   launcher -> primary   {"kind":"activate"}                     show the window
//   front end -> primary  {"kind":"run","arguments":[...]}        run a command
//   primary -> front end  {"kind":"prompts","prompts":[...]}      secrets the command needs
//   front end -> primary  {"kind":"secrets","values":[...]}       what the user typed
//   primary -> front end  {"kind":"out"|"err","line":"..."}       the command's output
//   front end -> primary  {"kind":"stop"}                         Ctrl-C during `connect`
//   primary -> caller     {"kind":"done","status":N}              the exit status
//
// The socket is reachable by its own user only, so passwords may travel on it; they are
// never logged on either side.
class InstanceConnection final : public QObject {
    Q_OBJECT

public:
    // Takes ownership of a connected socket.
    explicit InstanceConnection(QLocalSocket *socket, QObject *parent = nullptr);
    ~InstanceConnection() override;

    void send(const QJsonObject &message);
    // Sends what is queued, then closes.
    void close();
    bool isOpen() const;

    static QByteArray encode(const QJsonObject &message);
    // Takes the first complete line off buffer; std::nullopt when none is complete yet.
    // A line that is not a JSON object comes out as an empty object.
    static std::optional<QJsonObject> takeMessage(QByteArray &buffer);

signals:
    void received(const QJsonObject &message);
    void closed();

private:
    void readMessages();

    QLocalSocket *m_socket;
    QByteArray m_buffer;
    bool m_closed = false;
};

// The primary instance's side: answers activation requests and runs forwarded commands with
// the command-line client on the desktop client's own state objects, so the commands see and
// change what the window shows.
// It marks the context as outliving its commands (AppContext::outlivesCommands): a sign-in
// forwarded here lasts while the desktop client runs, in memory when no credential store
// answers.
class InstanceHost final : public QObject {
    Q_OBJECT

public:
    InstanceHost(QLocalServer &server, AppContext &context, QObject *parent = nullptr);
    ~InstanceHost() override;

    // The secrets a command will ask for, in order, with their prompts.
    static QStringList secretPrompts(const QStringList &arguments, const QString &language);

signals:
    void activationRequested();

private:
    class Session;

    void accept();

    QLocalServer &m_server;
    AppContext &m_context;
};

namespace InstanceChannel {

// Hands a command to the running desktop client and relays its output through io, reading
// the secrets it needs with io.secret. The exit status is the command's; std::nullopt when no
// desktop client answered (the caller then runs the command itself). A Ctrl-C (or SIGTERM)
// while it runs is passed on as a stop request.
QCoro::Task<std::optional<int>> forwardCommand(QString serverName, QStringList arguments,
                                               CommandLineClient::Io io);

// Connects socket to serverName. False when nothing listens there (known at once on both
// platforms) or the connection did not complete within timeout.
QCoro::Task<bool> connectTo(QLocalSocket *socket, QString serverName,
                            std::chrono::milliseconds timeout);

} // namespace InstanceChannel
