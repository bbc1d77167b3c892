#pragma once

#include <QString>
#include <QStringList>

// Handling of the WireGuard configuration text that the backend sends before it reaches the
// tunnel driver. The text is installed by a program that runs with root or administrator
// rights and executes hook keys (PreUp, PostUp, ...) as commands, so only the keys a client
// tunnel needs are let through.
namespace WgConfig {

struct Sanitized {
    QString text;            // the configuration the driver may install
    QStringList droppedKeys; // names of what was left out (never values), each once
};

// Keeps section headers ([Interface], [Peer]), blank lines and these keys:
//   [Interface] PrivateKey, Address, DNS, MTU, ListenPort
//   [Peer]      PublicKey, PresharedKey, AllowedIPs, Endpoint, PersistentKeepalive
// Keys and headers are matched without regard to case and written in the spelling above;
// comments are removed. Every other line is dropped: hook keys, Table, SaveConfig, unknown
// keys or sections, lines outside a section, lines that are not "key = value".
// CR, LF and CRLF all end a line; the result uses LF.
[[nodiscard]] Sanitized sanitize(const QString &config);

// True when text is one IP address in its standard form: dotted-quad IPv4 without leading
// zeros, or IPv6 text without a scope.
[[nodiscard]] bool isStandardAddress(const QString &text);

// True when text is a comma-separated list of standard IPv4/IPv6 addresses (blanks around
// the commas allowed), the only form of DNS setting that is written into a configuration.
// The settings page, the command line and the driver all apply this one rule.
[[nodiscard]] bool isDnsAddressList(const QString &text);

// Replaces every line that starts with "DNS =" (blanks allowed) by "DNS = " + dns. Matches
// are case-sensitive and never cross a line end; a configuration without one is unchanged.
[[nodiscard]] QString rewriteDns(const QString &config, const QString &dns);

// What the controller hands to the driver: the sanitised server configuration with the DNS
// line rewritten to effectiveDns when that is a valid address list. An empty effectiveDns
// keeps the server's line; an invalid one too, with a diagnostic line saying so. Prints one
// diagnostic line naming the keys that were dropped, if any.
[[nodiscard]] QString prepare(const QString &serverConfig, const QString &effectiveDns);

} // namespace WgConfig
