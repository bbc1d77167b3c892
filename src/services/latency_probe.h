#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// Measures how long a TCP connection attempt to a server takes from this machine. Nothing
// is sent: the connection is dropped as soon as it is established. Only a limited number of
// attempts are open at once; the others wait their turn, so a catalogue of thousands of
// servers never exhausts the process's sockets.
class LatencyProber final {
public:
    struct Settings {
        quint16 port = 22;
        std::chrono::milliseconds timeout{3000};
        std::chrono::milliseconds noAnswer{2900};
        int maxConcurrent = 64;
    };

    explicit LatencyProber(Settings settings);
    ~LatencyProber();

    LatencyProber(const LatencyProber &) = delete;
    LatencyProber &operator=(const LatencyProber &) = delete;

    // Milliseconds the attempt took, the name lookup included when the address is a host
    // name (a quick refusal counts too), -1 when it took noAnswer or longer or the name does
    // not resolve, std::nullopt when no attempt could be made from here (no address, or this
    // machine could not make the socket). Safe to leave running when the prober is
    // destroyed: the attempt finishes on its own.
    QCoro::Task<std::optional<qint64>> measure(QString address);

    // Sockets open right now and the most that were open at once (for benchmarks).
    int openSockets() const;
    int peakOpenSockets() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
