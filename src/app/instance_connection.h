#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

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

namespace InstanceChannel {

// Connects socket to serverName. False when nothing listens there (known at once on both
// platforms) or the connection did not complete within timeout.
QCoro::Task<bool> connectTo(QLocalSocket *socket, QString serverName,
                            std::chrono::milliseconds timeout);

// The parts of a message that both sides build and read.
QJsonObject message(const QString &kind);
QString kindOf(const QJsonObject &message);
QJsonObject lineMessage(const QString &kind, const QString &line);
QJsonObject doneMessage(int status);
// The strings of a JSON array; anything else in it is left out.
QStringList textsOf(const QJsonValue &value);

} // namespace InstanceChannel
