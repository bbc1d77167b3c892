#pragma once

#include "services/child_process.h"
#include "services/tunnel_driver.h"

#include <QString>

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

} // namespace TunnelDriverSupport
