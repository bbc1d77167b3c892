#pragma once

#include <QObject>

class QLocalSocket;

// Wakes on anything that can end a wait on a local socket: connected, bytes arrived, closed or
// failed. QCoro's own socket waits do not wake on a failure, so a wait goes through this
// instead and looks at the socket's state after each wake:
//
//     LocalSocketWatch watch(&socket);
//     socket.connectToServer(name);
//     while (socket.state() == QLocalSocket::ConnectingState) {
//         if (!co_await qCoro(&watch, &LocalSocketWatch::changed, remaining()))
//             break; // timed out
//     }
class LocalSocketWatch final : public QObject {
    Q_OBJECT

public:
    explicit LocalSocketWatch(QLocalSocket *socket);

signals:
    void changed();
};
