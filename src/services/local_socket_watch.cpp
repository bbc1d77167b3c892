/*
 * Funnels four socket signals into one that does not say which fired; one lost connection can emit
 * it twice, so waiters loop.
 */
#include "local_socket_watch.h"

#include <QLocalSocket>

LocalSocketWatch::LocalSocketWatch(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::connected, this, &LocalSocketWatch::changed);
    connect(socket, &QLocalSocket::readyRead, this, &LocalSocketWatch::changed);
    connect(socket, &QLocalSocket::disconnected, this, &LocalSocketWatch::changed);
    connect(socket, &QLocalSocket::errorOccurred, this, &LocalSocketWatch::changed);
}
