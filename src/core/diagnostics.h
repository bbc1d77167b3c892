#pragma once

#include <QString>

// Where diagnostic lines go: standard output in the desktop client, standard error in
// command-line use, so that a command's own output stays clean.
enum class DiagnosticStream { standardOutput, standardError };
void setDiagnosticStream(DiagnosticStream stream);

// Writes one plain diagnostic line, without control characters (see printableText). Never
// pass a password, a token, a private key or a whole tunnel configuration.
void diagnostic(const QString &line);

// text as it may reach a terminal: control characters (C0 but the line feed, DEL, C1) and the
// bidirectional overrides and isolates removed, a tab shown as a space. Text from the service
// can then not move the cursor, retitle the window or reorder what the user reads.
QString printableText(const QString &text);
