#include "server_display.h"

#include "l10n/app_strings.h"

namespace ServerDisplay {

QString loadWord(qint64 connectedUsers, const AppLocalizations &strings)
{
    if (connectedUsers >= 80)
        return strings.loadFull();
    if (connectedUsers >= 40)
        return strings.loadBusy();
    return strings.loadFree();
}

QRgb loadColor(qint64 connectedUsers)
{
    if (connectedUsers >= 80)
        return Red;
    if (connectedUsers >= 40)
        return Amber;
    return Green;
}

QString latencyText(std::optional<qint64> pingMs)
{
    if (!pingMs)
        return QStringLiteral("...");
    if (*pingMs < 0)
        return QStringLiteral("?");
    return QString::number(*pingMs) + QStringLiteral("ms");
}

} // namespace ServerDisplay
