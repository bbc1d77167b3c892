#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// Byte counters of the tunnel, cumulative since its interface came up.
struct TunnelStats {
    qint64 rx = 0; // received by this machine
    qint64 tx = 0; // sent by this machine
    bool operator==(const TunnelStats &) const = default;
};

// What the connection controller needs from WireGuard: install a tunnel from a configuration,
// remove it, ask whether it is up and read its counters. The platform's driver is picked at
// build time (VpnWindowsService on Windows, VpnLinuxService on Linux).
class TunnelDriver {
public:
    static inline const QString TunnelName = QStringLiteral("velmoravpn");

    // Whether our tunnel is up.
    enum class State { connected, disconnected };

    // What one look at the tunnel finds: whether it is up and, when it is, its counters.
    struct Reading {
        State state = State::disconnected;
        TunnelStats stats;
        bool operator==(const Reading &) const = default;
    };

    virtual ~TunnelDriver() = default;

    // std::nullopt on success, else the text to show. Throws AppException when the folder
    // or file cannot be written or the WireGuard program cannot be started.
    virtual QCoro::Task<std::optional<QString>> connect(QString config) = 0;
    // Removes the tunnel and its configuration file. Throws when the program cannot be started.
    virtual QCoro::Task<> disconnect() = 0;
    // Never throws: a query that fails reads as disconnected.
    virtual QCoro::Task<State> getState() = 0;
    // Zero counters on any failure; never throws.
    virtual QCoro::Task<TunnelStats> getStats() = 0;
    // The state and, when the tunnel is up, its counters: what a connection looks at every
    // second. This one asks getState() and then getStats(); a driver that can answer both with
    // one query does so. Never throws.
    virtual QCoro::Task<Reading> read();
};
