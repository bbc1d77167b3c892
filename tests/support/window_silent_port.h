#pragma once

#include <QList>
#include <QtGlobal>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A listener whose queue is full: connection attempts to address:port get no answer, so a
// latency probe of it runs until its time-out.
class SilentListener final {
public:
    SilentListener(const char *address, quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &where.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 ||
            ::listen(m_fd, 0) != 0)
            return;
        // Fill the accept queue; later handshakes are dropped.
        for (int i = 0; i < 3; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(client, reinterpret_cast<sockaddr *>(&where), sizeof where);
            m_clients.append(client);
        }
        // The queue is full once the first handshake has completed: that client's connect
        // then reports the socket writable.
        pollfd first{m_clients.constFirst(), POLLOUT, 0};
        m_ok = ::poll(&first, 1, 5000) == 1 && (first.revents & POLLOUT);
    }
    ~SilentListener()
    {
        for (const int fd : m_clients)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    QList<int> m_clients;
    bool m_ok = false;
};
