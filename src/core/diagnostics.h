#pragma once

#include <QString>

// Writes one plain diagnostic line to standard output. Never pass a password, a token, a
// private key or a whole tunnel configuration.
void diagnostic(const QString &line);
