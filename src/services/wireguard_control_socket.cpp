#include "wireguard_control_socket.h"

#include "services/local_socket_watch.h"
#include "services/tunnel_driver_support.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <algorithm>

namespace {

// Far more than a device with hundreds of peers answers; a longer answer is not read.
constexpr qsizetype MaxAnswer = 4 * 1024 * 1024;

} // namespace

namespace WireGuardControlSocket {

QString socketPath(const QString &folder, const QString &interfaceName)
{
    return QDir(folder).filePath(interfaceName + QStringLiteral(".sock"));
}

QCoro::Task<std::optional<QList<TunnelStats>>> readPeers(QString path,
                                                         std::chrono::milliseconds limit)
{
    // No socket, no userspace device: not even a connect is tried.
    if (!QFileInfo(path).exists())
        co_return std::nullopt;

    const QDeadlineTimer deadline(limit);
    const auto remaining = [&deadline] {
        return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
    };
    QLocalSocket socket;
    LocalSocketWatch watch(&socket);
    socket.connectToServer(path);
    while (socket.state() == QLocalSocket::ConnectingState) {
        if (!co_await qCoro(&watch, &LocalSocketWatch::changed, remaining()))
            co_return std::nullopt;
    }
    if (socket.state() != QLocalSocket::ConnectedState)
        co_return std::nullopt;

    socket.write("get=1\n\n");
    QByteArray answer;
    for (;;) {
        answer += socket.readAll();
        const qsizetype length = TunnelDriverSupport::deviceTextLength(answer);
        if (length >= 0) {
            answer.truncate(length);
            break;
        }
        if (answer.size() > MaxAnswer || socket.state() != QLocalSocket::ConnectedState)
            co_return std::nullopt;
        if (!co_await qCoro(&watch, &LocalSocketWatch::changed, remaining()))
            co_return std::nullopt;
    }
    std::optional<QList<TunnelStats>> peers = TunnelDriverSupport::peersFromDeviceText(answer);
    // The answer holds the device's private key: it is not left behind in freed memory.
    answer.fill('\0');
    co_return peers;
}

} // namespace WireGuardControlSocket

