/*
 * Works out what server tiles show and allow: texts, colours, tap actions and accessible names.
 * The functions keep no state and compute from their arguments, so a caller repeats the calls when
 * a ping, the selection or the connection changes. For a tile, tileFlags() comes first, because
 * tileAccessibleName() takes its result. A ping has three states throughout: unset while there is
 * no result, negative when unanswered, otherwise milliseconds.
 */
#include "server_display.h"

#include "l10n/app_localizations.h"

using namespace Qt::StringLiterals;

namespace ServerDisplay {

QString loadWord(qint64 connectedUsers, const AppLocalizations &strings)
{
    // These limits are separate from VpnServer::isFull(), which starts at 100: 85 users give
    // loadFull() here, yet tileFlags() does not count the server as full.
    if (connectedUsers >= 80)
        return strings.loadFull();
    if (connectedUsers >= 40)
        return strings.loadBusy();
    return strings.loadFree();
}

QRgb loadColor(qint64 connectedUsers)
{
    // Same limits as in loadWord(); change both together, or word and colour disagree.
    if (connectedUsers >= 80)
        return Red;
    if (connectedUsers >= 40)
        return Amber;
    return Green;
}

QString latencyText(std::optional<qint64> pingMs)
{
    if (!pingMs)
        return u"..."_s;
    // Zero is a valid result and gives "0ms".
    if (*pingMs < 0)
        return u"?"_s;
    return QString::number(*pingMs) + u"ms"_s;
}

QString placeText(const VpnServer &server)
{
    if (server.city().isEmpty())
        return server.country();
    return server.city() + u", "_s + server.country();
}

QString nameAndCity(const VpnServer &server)
{
    return server.city().isEmpty() ? server.name() : server.name() + u", "_s + server.city();
}

bool matchesSearch(const VpnServer &server, const QString &searchText)
{
    if (searchText.isEmpty())
        return true;
    // Lower case on both sides, as typed: "MAD" finds "Madrid", " mad" does not.
    const QString needle = searchText.toLower();
    // Each field is searched on its own, so a needle spanning city and country, as placeText()
    // joins them, does not match across the two.
    return server.name().toLower().contains(needle) ||
           server.country().toLower().contains(needle) || server.city().toLower().contains(needle);
}

LatencyLook latencyLook(Screen screen, std::optional<qint64> pingMs)
{
    // This page shows a text in every state, "..." included, and colours only an unanswered ping
    // differently.
    if (screen == Screen::ServersPage) {
        const bool unanswered = pingMs && *pingMs < 0;
        return {latencyText(pingMs), unanswered ? PageRed : White54, false};
    }
    if (!pingMs)
        return {QString(), White38, true};
    if (*pingMs < 0)
        return {u"?"_s, Red, false};
    // 79 is green, 80 to 149 amber, 150 and above red.
    const QRgb color = *pingMs < 80 ? Green : *pingMs < 150 ? Amber : Red;
    return {latencyText(pingMs), color, false};
}

TileFlags tileFlags(Screen screen, const VpnServer &server, const Selection &selection)
{
    TileFlags flags;
    flags.selected = selection.selectedId && *selection.selectedId == server.id();
    flags.active = flags.selected && selection.connected;
    flags.locked = screen == Screen::ServerList && server.isPremium() && !selection.userIsPremium;
    // Being full or active outranks the lock, so the premium dialog opens only for a locked server
    // that is neither.
    if (server.isFull() || flags.active)
        flags.tap = TapAction::None;
    else if (flags.locked)
        flags.tap = TapAction::PremiumDialog;
    else
        flags.tap = TapAction::Choose;
    // A full premium server keeps its padlock undimmed on a free account: it reads as
    // "not for your plan" rather than "full".
    flags.dimmed = flags.tap == TapAction::None && !flags.active && !flags.locked;
    return flags;
}

BestTileLook bestTileLook(const std::optional<VpnServer> &best, std::optional<qint64> pingMs,
                          const Selection &selection, const AppLocalizations &strings)
{
    BestTileLook look;
    if (!best) {
        look.subtitle = strings.measuringLatency();
        look.spinner = true;
        look.accessibleName = strings.bestServer() + u", "_s + look.subtitle;
        return look;
    }
    look.active =
        selection.connected && selection.selectedId && *selection.selectedId == best->id();
    look.tappable = !look.active;
    look.subtitle =
        best->name() + u" · "_s + (best->city().isEmpty() ? best->country() : best->city());
    // An unanswered ping keeps the spinner here, unlike latencyLook(), which shows "?".
    look.spinner = !pingMs || *pingMs < 0;
    if (!look.spinner)
        look.pingText = latencyText(pingMs);
    look.accessibleName = strings.bestServer() + u", "_s + look.subtitle;
    return look;
}

QString tileAccessibleName(Screen screen, const VpnServer &server, const TileFlags &flags,
                           std::optional<qint64> pingMs, const AppLocalizations &strings)
{
    QStringList parts{server.name()};
    if (screen == Screen::ServerList && server.isPremium())
        parts.append(QString::fromUtf16(PremiumBadge));
    parts.append(placeText(server));
    // The active badge replaces the latency or load word, whichever the screen would give.
    if (flags.active)
        parts.append(QString::fromUtf16(ActiveBadge));
    else if (screen == Screen::ServersPage)
        parts.append(latencyLook(screen, pingMs).text);
    else
        parts.append(loadWord(server.connectedUsers(), strings));
    // Empty parts, such as the place of a server with neither city nor country, would otherwise
    // leave two separators in a row.
    parts.removeAll(QString());
    return parts.join(u", "_s);
}

} // namespace ServerDisplay
