#pragma once

// Layer velmora_cli: may use app and every layer below it; not screens.

#include "cli/command_line_client.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace CommandForwarding {

// Hands a command to the running desktop client and relays its output through io, reading
// the secrets it needs with io.secret. The exit status is the command's; std::nullopt when no
// desktop client answered (the caller then runs the command itself). A Ctrl-C (or SIGTERM)
// while it runs is passed on as a stop request.
QCoro::Task<std::optional<int>> forwardCommand(QString serverName, QStringList arguments,
                                               CommandLineClient::Io io);

} // namespace CommandForwarding
