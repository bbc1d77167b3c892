/*
 * Turns table entries into toolkit colours; a tint's opacity replaces its base's alpha.
 */
#include "presentation/theme.h"

namespace ThemeTable {

QColor color(QRgb argb)
{
    return QColor::fromRgba(argb);
}

QColor color(Tint tint)
{
    QColor result = QColor::fromRgba(tint.base);
    result.setAlphaF(tint.opacity);
    return result;
}

} // namespace ThemeTable
