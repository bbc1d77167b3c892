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
//
// No attempt begins inside the call that asks for it: attempts begin in later turns of the
// event loop, a few per turn, so that the turn in which a whole catalogue is asked for (the
// one that also shows it) opens no socket.
class LatencyProber final {
public:
    struct Settings {
        quint16 port = 22;
        std::chrono::milliseconds timeout{3000};
        std::chrono::milliseconds noAnswer{2900};
        int maxConcurrent = 64;
        // Attempts begun in one turn of the event loop.
        int startsPerTurn = 64;
    };

    explicit LatencyProber(Settings settings);
    ~LatencyProber();

    LatencyProber(const LatencyProber &) = delete;
    LatencyProber &operator=(const LatencyProber &) = delete;

    // Milliseconds the attempt took, the name lookup included when the address is a host
    // name (a quick refusal counts too), -1 when it took noAnswer or longer or the name does
    // not resolve, std::nullopt when no attempt could be made from here (no address, or this
    // machine could not make the socket). Safe to leave running when the prober is
    // destroyed: an attempt under way finishes on its own, one that has not begun never
    // begins and gives std::nullopt.
    QCoro::Task<std::optional<qint64>> measure(QString address);

    // Sockets open right now and the most that were open at once (for benchmarks).
    int openSockets() const;
    int peakOpenSockets() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
