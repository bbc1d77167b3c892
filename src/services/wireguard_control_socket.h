#pragma once

#include "services/tunnel_driver.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

// Userspace WireGuard (wireguard-go) answers its text control protocol on a Unix socket named
// after the interface. Reading the counters there costs no process.
namespace WireGuardControlSocket {

// Where the control socket of `interfaceName` lives under `folder`.
QString socketPath(const QString &folder, const QString &interfaceName);

// Asks the socket at `path` for the device ("get=1") and returns each peer's counters.
// std::nullopt when there is no socket, nobody answers, the answer is not a well-formed
// success, or `limit` passes first. Never throws.
QCoro::Task<std::optional<QList<TunnelStats>>> readPeers(QString path,
                                                         std::chrono::milliseconds limit);

} // namespace WireGuardControlSocket
