#include "traffic_format.h"

namespace TrafficFormat {

QString bytes(qint64 count)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = kb * 1024;
    constexpr qint64 gb = mb * 1024;
    // QString::number never uses the locale, so the separator stays a point.
    if (count <= 0)
        return QStringLiteral("0 B");
    if (count < kb)
        return QString::number(count) + QStringLiteral(" B");
    if (count < mb)
        return QString::number(double(count) / kb, 'f', 1) + QStringLiteral(" KB");
    if (count < gb)
        return QString::number(double(count) / mb, 'f', 2) + QStringLiteral(" MB");
    return QString::number(double(count) / gb, 'f', 2) + QStringLiteral(" GB");
}

QString duration(qint64 elapsedMs)
{
    // Whole units truncated toward zero; minutes and seconds wrap into 0..59 even for a
    // start that lies in the future (a clock set back).
    const qint64 totalSeconds = elapsedMs / 1000;
    const qint64 hours = totalSeconds / 3600;
    const qint64 minutes = ((totalSeconds / 60) % 60 + 60) % 60;
    const qint64 seconds = (totalSeconds % 60 + 60) % 60;
    const auto two = [](qint64 n) {
        return QString::number(n).rightJustified(2, QLatin1Char('0'));
    };
    return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

} // namespace TrafficFormat
