#pragma once

// Layer velmora_state (providers, presentation): may use services, storage and the records
// layer (core, models, l10n).

#include "models/vpn_server.h"

#include <QRgb>
#include <QString>
#include <optional>

class AppLocalizations;

// How a server's load and latency read on screen and on the command line, and what a server
// tile on the servers page or the server list screen shows and does.
namespace ServerDisplay {

inline constexpr QRgb Green = 0xFF4CAF50;
inline constexpr QRgb Amber = 0xFFFFC107;
inline constexpr QRgb Red = 0xFFFF4444;
// The servers page draws an unanswered probe in this softer red.
inline constexpr QRgb PageRed = 0xFFF44336;
inline constexpr QRgb White54 = 0x8AFFFFFF;
inline constexpr QRgb White38 = 0x61FFFFFF;

// By connected users: 80 or more "Full" (red), 40 to 79 "Busy" (amber), below 40 "Free"
// (green). A server of 80 to 99 users reads "Full" but can still be chosen.
[[nodiscard]] QString loadWord(qint64 connectedUsers, const AppLocalizations &strings);
[[nodiscard]] QRgb loadColor(qint64 connectedUsers);

// A measured latency: "..." while measuring, "?" for no answer, else "<n>ms".
[[nodiscard]] QString latencyText(std::optional<qint64> pingMs);

// "City, Country", or the country alone when the city is empty.
[[nodiscard]] QString placeText(const VpnServer &server);

// "Name, City", or the name alone when the city is empty: a server as a picker reads it out.
[[nodiscard]] QString nameAndCity(const VpnServer &server);

// Whether a server is listed for a search text: its name, country or city contains the text,
// all in lower case. The text is taken as typed (no trimming); an empty one matches all.
[[nodiscard]] bool matchesSearch(const VpnServer &server, const QString &searchText);

// The two lists that show the catalogue.
enum class Screen {
    ServersPage, // the main window's servers section: connects by itself, no plan shown
    ServerList,  // the full-window list: returns the choice, locks premium for free accounts
};

// The latency at a tile's right: a spinner instead of a text when `spinner` is set.
struct LatencyLook {
    QString text;
    QRgb color = White54;
    bool spinner = false;

    bool operator==(const LatencyLook &) const = default;
};

// Servers page: "..." while unmeasured, "?" in red for no answer, else "<n>ms", all but the
// "?" in white at 54 %. Server list: a spinner in white at 38 % while unmeasured, "?" in red,
// else "<n>ms" green below 80, amber below 150, red from 150.
[[nodiscard]] LatencyLook latencyLook(Screen screen, std::optional<qint64> pingMs);

// What tapping a tile does.
enum class TapAction {
    None,          // nothing: the server is full or already in use
    Choose,        // the server is chosen (connect on the page, returned by the list)
    PremiumDialog, // the premium notice opens instead
};

struct TileFlags {
    bool selected = false; // the controller's selected server, whatever the stage
    bool active = false;   // selected and connected
    bool locked = false;   // premium server, account not premium (or nobody signed in)
    bool dimmed = false;   // drawn faded: no tap action and neither active nor locked
    TapAction tap = TapAction::None;

    bool operator==(const TileFlags &) const = default;
};

// The connection as a tile sees it.
struct Selection {
    std::optional<qint64> selectedId;
    bool connected = false;
    bool userIsPremium = false; // false too when nobody is signed in
};

// The servers page never locks anything; the list locks premium servers for free accounts.
[[nodiscard]] TileFlags tileFlags(Screen screen, const VpnServer &server,
                                  const Selection &selection);

// What a screen reader says for a tile: its name; on the server list the premium badge of a
// premium server; its place; then the active badge while it is in use, else the latency
// (servers page) or the load word (server list). Empty parts are left out.
[[nodiscard]] QString tileAccessibleName(Screen screen, const VpnServer &server,
                                         const TileFlags &flags, std::optional<qint64> pingMs,
                                         const AppLocalizations &strings);

// The best-server tile above the list.
struct BestTileLook {
    bool active = false;
    bool tappable = false;
    bool spinner = false;   // no figure to show yet (or the probe got no answer)
    QString subtitle;       // "Measuring latency..." without a best server
    QString pingText;       // "<n>ms" when there is no spinner
    QString accessibleName; // "Best server, <subtitle>"

    bool operator==(const BestTileLook &) const = default;
};

// The best server is offered whatever its plan: a free account may get a premium one here.
[[nodiscard]] BestTileLook bestTileLook(const std::optional<VpnServer> &best,
                                        std::optional<qint64> pingMs, const Selection &selection,
                                        const AppLocalizations &strings);

// The fixed Spanish texts of the premium-server notice, the same in both languages.
inline constexpr char16_t PremiumTitle[] = u"Servidor Premium";
inline constexpr char16_t PremiumBody[] =
    u"Este servidor es exclusivo para suscriptores Premium.\n"
    u"Actualiza tu plan para acceder a servidores más rápidos y exclusivos.";
inline constexpr char16_t PremiumPlans[] = u"Ver planes";
// The badges, the same in both languages.
inline constexpr char16_t PremiumBadge[] = u"PREMIUM";
inline constexpr char16_t ActiveBadge[] = u"Active";

} // namespace ServerDisplay
