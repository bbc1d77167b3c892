#pragma once

#include <QString>
#include <optional>

namespace Terminal {

// Asks for a secret on the terminal without echoing it; when standard input is not a
// terminal, reads one line from it instead (scripts pipe the password in). std::nullopt at
// end of input. The command-line client asks before any other work starts, so nothing else
// waits on the event loop meanwhile.
std::optional<QString> readSecret(const QString &prompt);

} // namespace Terminal
