/*
 * Filters text for a terminal and writes it, flushed at once, to the stream last chosen with
 * setDiagnosticStream(), a setting shared by the whole process.
 */
#include "diagnostics.h"

#include <cstdio>

namespace {
DiagnosticStream g_stream = DiagnosticStream::standardOutput;
} // namespace

void setDiagnosticStream(DiagnosticStream stream)
{
    g_stream = stream;
}

void diagnostic(const QString &line)
{
    std::FILE *out = g_stream == DiagnosticStream::standardError ? stderr : stdout;
    // The closing line feed is added after the filter; line feeds inside the text pass through it
    // as well.
    const QByteArray bytes = printableText(line).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

QString printableText(const QString &text)
{
    const auto hidden = [](char16_t c) {
        return (c < 0x20 && c != u'\n') || (c >= 0x7f && c <= 0x9f) ||
               (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    };
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // Tested before hidden(), which would drop a tab as a control character: "a", tab, "b",
        // escape becomes "a b".
        if (c == u'\t')
            shown += QLatin1Char(' ');
        else if (!hidden(c.unicode()))
            shown += c;
    }
    return shown;
}
