/*
 * Sets the servers with room aside, scans them once for the lowest probe result, and compares the
 * backend's figures only if no probe counted.
 */
#include "server_catalogue.h"

#include <algorithm>

std::optional<VpnServer> pickBestServer(const QList<VpnServer> &servers, const PingTable &pings)
{
    QList<VpnServer> candidates;
    for (const VpnServer &server : servers) {
        if (!server.isFull())
            candidates.append(server);
    }
    if (candidates.isEmpty())
        return std::nullopt;

    const auto measured = [&pings](const VpnServer &server) -> std::optional<qint64> {
        const auto it = pings.constFind(server.id());
        // Never probed, still being probed and unanswered (-1) all count as unmeasured here.
        if (it == pings.cend() || !it.value() || *it.value() < 0)
            return std::nullopt;
        return it.value();
    };
    const VpnServer *best = nullptr;
    std::optional<qint64> bestPing;
    for (const VpnServer &server : candidates) {
        const auto ping = measured(server);
        // Strictly less, so the earlier server keeps a tie: 40, 30, 30 picks the second.
        if (ping && (!bestPing || *ping < *bestPing)) {
            best = &server;
            bestPing = ping;
        }
    }
    if (best)
        return *best;
    return *std::min_element(
        candidates.cbegin(), candidates.cend(),
        [](const VpnServer &a, const VpnServer &b) { return a.ping() < b.ping(); });
}
