#pragma once

#include <QRgb>
#include <QString>
#include <optional>

class AppLocalizations;

// How a server's load and latency read on screen and on the command line.
namespace ServerDisplay {

inline constexpr QRgb Green = 0xFF4CAF50;
inline constexpr QRgb Amber = 0xFFFFC107;
inline constexpr QRgb Red = 0xFFFF4444;

// By connected users: 80 or more "Full" (red), 40 to 79 "Busy" (amber), below 40 "Free"
// (green). A server of 80 to 99 users reads "Full" but can still be chosen.
[[nodiscard]] QString loadWord(qint64 connectedUsers, const AppLocalizations &strings);
[[nodiscard]] QRgb loadColor(qint64 connectedUsers);

// A measured latency: "..." while measuring, "?" for no answer, else "<n>ms".
[[nodiscard]] QString latencyText(std::optional<qint64> pingMs);

// The fixed Spanish texts of the premium-server notice, the same in both languages.
inline constexpr char16_t PremiumTitle[] = u"Servidor Premium";
inline constexpr char16_t PremiumBody[] =
    u"Este servidor es exclusivo para suscriptores Premium.\n"
    u"Actualiza tu plan para acceder a servidores más rápidos y exclusivos.";

} // namespace ServerDisplay
