#include "wg_config.h"

#include "core/diagnostics.h"

#include <QHostAddress>
#include <algorithm>
#include <array>
#include <cstdio>

namespace {

enum class Section { None, Interface, Peer, Unknown };

constexpr std::array interfaceKeys{"PrivateKey", "Address", "DNS", "MTU", "ListenPort"};
constexpr std::array peerKeys{"PublicKey", "PresharedKey", "AllowedIPs", "Endpoint",
                              "PersistentKeepalive"};

// The canonical spelling of key when it belongs in section, else an empty text.
template <std::size_t N>
QString allowedKey(const std::array<const char *, N> &keys, const QString &key)
{
    for (const char *allowed : keys) {
        if (key.compare(QLatin1String(allowed), Qt::CaseInsensitive) == 0)
            return QLatin1String(allowed);
    }
    return {};
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// How a dropped key is named in the diagnostic line. Only short word-like names are shown (an
// ASCII letter, then up to 23 ASCII letters, digits, '_' or '-'): anything else could be a
// value (a stray key text, say) and is never printed.
QString nameOf(const QString &key)
{
    const auto wordCharacter = [](QChar c) {
        return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
    };
    const bool word = !key.isEmpty() && key.size() <= 24 && isAsciiLetter(key.front()) &&
                      std::all_of(key.begin(), key.end(), wordCharacter);
    return word ? key : QStringLiteral("(an unreadable key)");
}

// The lines of text, each without its end: CR LF, a lone CR or a lone LF. Like a split, the
// text after the last line end is a line too, even an empty one.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.mid(start));
    return lines;
}

// A line that sets DNS: blanks, "DNS" (case-sensitive), blanks or other white space within
// the line, then '='.
bool isDnsLine(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && isBlank(line.at(i)))
        ++i;
    if (!line.sliced(i).startsWith(u"DNS"))
        return false;
    i += 3;
    while (i < line.size() && (isBlank(line.at(i)) || line.at(i) == u'\v' || line.at(i) == u'\f'))
        ++i;
    return i < line.size() && line.at(i) == u'=';
}

} // namespace

namespace WgConfig {

Sanitized sanitize(const QString &config)
{
    const QStringList lines = splitLines(config);

    Sanitized result;
    QStringList kept;
    Section section = Section::None;
    const auto drop = [&result](const QString &name) {
        if (!result.droppedKeys.contains(name))
            result.droppedKeys.append(name);
    };

    for (const QString &raw : lines) {
        const qsizetype hash = raw.indexOf(QLatin1Char('#'));
        const QString line = raw.left(hash < 0 ? raw.size() : hash).trimmed();
        if (line.isEmpty()) {
            // A line that held only a comment goes with its comment.
            if (hash < 0)
                kept.append(QString());
            continue;
        }

        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (name.compare(QLatin1String("Interface"), Qt::CaseInsensitive) == 0) {
                section = Section::Interface;
                kept.append(QStringLiteral("[Interface]"));
            } else if (name.compare(QLatin1String("Peer"), Qt::CaseInsensitive) == 0) {
                section = Section::Peer;
                kept.append(QStringLiteral("[Peer]"));
            } else {
                section = Section::Unknown;
                drop(QStringLiteral("[%1]").arg(nameOf(name)));
            }
            continue;
        }

        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? QString() : line.left(equals).trimmed();
        if (key.isEmpty()) {
            drop(QStringLiteral("(a line that is not key = value)"));
            continue;
        }
        const QString value = line.mid(equals + 1).trimmed();

        QString canonical;
        switch (section) {
        case Section::Interface:
            canonical = allowedKey(interfaceKeys, key);
            break;
        case Section::Peer:
            canonical = allowedKey(peerKeys, key);
            break;
        case Section::None:
            drop(nameOf(key) + QStringLiteral(" (outside a section)"));
            continue;
        case Section::Unknown:
            break;
        }
        if (canonical.isEmpty()) {
            drop(nameOf(key));
            continue;
        }
        kept.append(canonical + QStringLiteral(" = ") + value);
    }

    result.text = kept.join(QLatin1Char('\n'));
    return result;
}

namespace {

// Dotted-quad IPv4 as everyone reads it: four decimal parts, no leading zeros. Qt also takes
// the old inet_aton forms ("1", "127.1", "0x8.8.8.8", "010.0.0.1" read as octal), which a
// user would not mean and other programs read differently; those are exactly the texts that
// do not come back unchanged from Qt's own canonical form.
bool isDottedQuad(QStringView text)
{
    QHostAddress parsed;
    return parsed.setAddress(text.toString()) &&
           parsed.protocol() == QAbstractSocket::IPv4Protocol && parsed.toString() == text;
}

// IPv6 text as RFC 4291 writes it: hexadecimal groups and colons, possibly ending in a
// dotted quad. No scope ("%eth0" is free text a resolver address never needs), no brackets.
bool isStandardIpv6(const QString &text)
{
    static const QString allowed = QStringLiteral("0123456789abcdefABCDEF:.");
    for (const QChar c : text) {
        if (!allowed.contains(c))
            return false;
    }
    QHostAddress parsed;
    if (!parsed.setAddress(text) || parsed.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    if (!text.contains(QLatin1Char('.')))
        return true;
    return isDottedQuad(QStringView(text).sliced(text.lastIndexOf(QLatin1Char(':')) + 1));
}

} // namespace

bool isStandardAddress(const QString &text)
{
    return isDottedQuad(text) || isStandardIpv6(text);
}

bool isDnsAddressList(const QString &text)
{
    for (const QChar c : text) {
        // Line ends and other control characters would let the text escape its line.
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\t'))
            return false;
    }
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts) {
        if (!isStandardAddress(trimBlanks(part)))
            return false;
    }
    return true;
}

QString rewriteDns(const QString &config, const QString &dns)
{
    const QString replacement = QStringLiteral("DNS = ") + dns;
    QString result;
    result.reserve(config.size());
    // Line by line, each line end (CR or LF) copied as it is, so a match never crosses one.
    qsizetype start = 0;
    while (true) {
        qsizetype end = start;
        while (end < config.size() && config.at(end) != u'\r' && config.at(end) != u'\n')
            ++end;
        const QStringView line = QStringView(config).sliced(start, end - start);
        if (isDnsLine(line))
            result += replacement;
        else
            result += line;
        if (end == config.size())
            return result;
        result += config.at(end);
        start = end + 1;
    }
}

QString prepare(const QString &serverConfig, const QString &effectiveDns)
{
    Sanitized sanitized = sanitize(serverConfig);
    if (!sanitized.droppedKeys.isEmpty()) {
        diagnostic(QStringLiteral("Tunnel configuration: left out %1")
                       .arg(sanitized.droppedKeys.join(QStringLiteral(", "))));
    }
    if (effectiveDns.isEmpty())
        return sanitized.text;
    if (!isDnsAddressList(effectiveDns)) {
        diagnostic(QStringLiteral("Tunnel configuration: the DNS setting is not a list of IP "
                                  "addresses; the server's DNS line is kept"));
        return sanitized.text;
    }
    return rewriteDns(sanitized.text, trimBlanks(effectiveDns));
}

} // namespace WgConfig
