#pragma once

#include <QString>
#include <cstdio>

namespace backend {

// Plain lines on standard output. Callers never pass passwords, tokens or keys.
inline void logLine(const QString &line)
{
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace backend
