#pragma once

#include "services/tunnel_driver.h"

#include <chrono>
#include <memory>

// The driver of the platform the client was built for: WireGuard for Windows on Windows,
// wireguard-tools elsewhere. `queryTimeout` bounds each state and counter query.
std::unique_ptr<TunnelDriver>
makePlatformTunnelDriver(std::chrono::milliseconds queryTimeout = std::chrono::seconds(3));
