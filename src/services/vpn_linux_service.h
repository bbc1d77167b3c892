#pragma once

#include "services/tunnel_driver.h"

#include <QString>
#include <QStringList>
#include <chrono>

// Drives wireguard-tools: `wg-quick up`/`down` on the configuration file, `wg show` for
// the state and the byte counters. The programs are taken only from fixed system folders
// by absolute path, never through a shell or the caller's PATH.
//
// A connection looks at its tunnel every second, and starting a process for each look costs
// more than the rest of the connected client. So on Linux the queries first ask WireGuard
// directly: userspace WireGuard's control socket, then kernel WireGuard over netlink; `wg`
// answers only when neither can.
class VpnLinuxService final : public TunnelDriver {
public:
    // The folders searched for `wg-quick`, `wg` and `ip`, in order.
    static QStringList systemProgramDirs();

    // Where userspace WireGuard keeps its control sockets.
    static QString systemControlSocketDir();

    explicit VpnLinuxService(std::chrono::milliseconds queryTimeout = std::chrono::seconds(3),
                             QStringList programDirs = systemProgramDirs(),
                             QString controlSocketDir = systemControlSocketDir());

    QCoro::Task<std::optional<QString>> connect(QString config) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<State> getState() override;
    QCoro::Task<TunnelStats> getStats() override;
    // One look at the device, else one `wg show NAME transfer`: it fails when the interface
    // is gone, so one run answers both questions.
    QCoro::Task<Reading> read() override;

    // $XDG_CONFIG_HOME/VelmoraVPN, else ~/.config/VelmoraVPN; read on every call.
    QString confDir() const;
    // wg-quick names the interface after the file, so its base name is the tunnel name.
    QString confPath() const;
    // Absolute path of a program in the searched folders; empty when none has it.
    QString findProgram(const QString &name) const;

private:
    QString controlSocketPath() const;

    std::chrono::milliseconds m_queryTimeout;
    QStringList m_programDirs;
    QString m_controlSocketDir;
};
