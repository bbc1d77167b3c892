#pragma once

#include "models/vpn_server.h"

#include <QHash>
#include <QList>
#include <optional>

// Measured latency per server id: a value in milliseconds (-1 for no answer), std::nullopt
// while a probe runs; absent when the server was never measured.
using PingTable = QHash<qint64, std::optional<qint64>>;

// The server to suggest: among the servers that are not full, the one with the lowest
// measured latency; when none of them has a measurement, the one with the lowest latency
// the backend reported. std::nullopt for an empty catalogue or one where every server is full.
[[nodiscard]] std::optional<VpnServer> pickBestServer(const QList<VpnServer> &servers,
                                                      const PingTable &pings);
