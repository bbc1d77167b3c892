#pragma once

#include "services/tunnel_driver.h"

#include <QChar>
#include <QDir>
#include <QString>
#include <chrono>

// Where the Windows driver looks for WireGuard for Windows and how it builds paths. The
// defaults are the real ones; tests point the folders at stand-ins.
struct WindowsToolLayout {
    // Folder of the running executable; empty means "ask the application on every call".
    QString exeDir;
    // WireGuard for Windows' standard install folder.
    QString installDir = QStringLiteral("C:\\Program Files\\WireGuard");
    // Joins path pieces: a backslash on Windows, a slash where tests run elsewhere.
    QChar separator = QDir::separator();
};

// Drives WireGuard for Windows: installs the tunnel service from the configuration file,
// removes it, and asks `wg.exe` whether it is up and how many bytes it moved. Holds no state
// of its own: the program paths and the configuration folder are worked out on every call,
// so a `wireguard` folder placed beside the executable is used from the next call on.
class VpnWindowsService final : public TunnelDriver {
public:
    explicit VpnWindowsService(std::chrono::milliseconds queryTimeout = std::chrono::seconds(3),
                               WindowsToolLayout layout = {});

    QCoro::Task<std::optional<QString>> connect(QString config) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<State> getState() override;
    QCoro::Task<TunnelStats> getStats() override;

    // The paths as they are at this moment.
    QString exeDir() const;
    QString wgExe() const;
    QString wireguardExe() const;
    QString confDir() const;
    QString confPath() const;

private:
    QString join(QString dir, const QString &name) const;
    QString toolPath(const QString &fileName) const;

    std::chrono::milliseconds m_queryTimeout;
    WindowsToolLayout m_layout;
};
