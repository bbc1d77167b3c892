/*
 * Chooses the driver at compile time, so a build includes just one service header; any target
 * other than Windows takes the Linux branch.
 */
#include "platform_tunnel_driver.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "services/vpn_windows_service.h"
#else
#include "services/vpn_linux_service.h"
#endif

std::unique_ptr<TunnelDriver> makePlatformTunnelDriver(std::chrono::milliseconds queryTimeout)
{
#ifdef Q_OS_WIN
    return std::make_unique<VpnWindowsService>(queryTimeout);
#else
    return std::make_unique<VpnLinuxService>(queryTimeout);
#endif
}
