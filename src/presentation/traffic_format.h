#pragma once

#include <QString>
#include <QtGlobal>

// How the connection's figures are written on screen. The decimal separator is always a
// point, whatever the interface language.
namespace TrafficFormat {

// "0 B" for 0 or less; "N B" below 1024; KB with 1 decimal below 1 MB; MB and GB with 2
// decimals (powers of 1024).
[[nodiscard]] QString bytes(qint64 count);

// "HH:MM:SS" for an elapsed time; hours keep growing past 99 ("100:00:00").
[[nodiscard]] QString duration(qint64 elapsedMs);

} // namespace TrafficFormat
