#pragma once

#include <QString>
#include <optional>

namespace Terminal {

// Asks for a secret on the terminal without echoing it; when standard input is not a
// terminal, reads one line from it instead (scripts pipe the password in). std::nullopt at
// end of input. The command-line client asks before any other work starts, so nothing else
// waits on the event loop meanwhile.
std::optional<QString> readSecret(const QString &prompt);

// text as it may reach a terminal: without C0 control characters but the line feed (a tab
// becomes a space), DEL, C1 control characters (U+009B is an escape sequence's start on its
// own) and the bidirectional embeddings, overrides and isolates that reorder what is shown.
QString printable(const QString &text);

} // namespace Terminal
