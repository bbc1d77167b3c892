#pragma once

#include "services/child_process.h"
#include "services/tunnel_driver.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

// Rules shared by the platform drivers: how the configuration file is written and how the
// WireGuard programs' answers are read.
namespace TunnelDriverSupport {

// Creates `dir` (with missing parents) and writes `config` to `path` as UTF-8, replacing the
// file as a whole. The file holds the tunnel's private key, so the folder is made
// owner-only before the file is created, and the file is owner-only before its first byte.
// Throws AppException when the folder or the file cannot be written.
void writeConfigFile(const QString &dir, const QString &path, const QString &config);

// The text to show for a program that ran and failed: its trimmed standard error, else
// "Exit code N".
QString failureText(const ChildProcessResult &result);

// A `show` query that exited 0 and printed an interface section means the tunnel is up.
TunnelDriver::State stateFromShow(const ChildProcessResult &result);

// Received and sent bytes from `show NAME transfer`: the second and third white-space
// separated pieces (peer key, rx, tx). Anything unreadable counts as 0.
TunnelStats statsFromTransfer(const ChildProcessResult &result);

// The length of the first complete answer of WireGuard's text control protocol in `bytes` (up
// to and with the empty line that ends it), or -1 while it has not all arrived.
qsizetype deviceTextLength(QByteArrayView bytes);

// Each peer's received and sent bytes from a complete answer to "get=1" (see deviceTextLength),
// in the order the device lists them. std::nullopt when the answer is not a well-formed
// success: a line without "=", a counter outside a peer, twice in one peer, missing, not a
// plain decimal number or beyond 63 bits, an "errno" other than 0, or none at all.
std::optional<QList<TunnelStats>> peersFromDeviceText(QByteArrayView text);

// The tunnel's counters from its peers' as `show NAME transfer` is read: none reads as zero,
// one as its own. With several, which one that reading takes depends on how wg lists them:
// std::nullopt, so the caller asks wg itself.
std::optional<TunnelStats> transferOfPeers(const QList<TunnelStats> &peers);

} // namespace TunnelDriverSupport
