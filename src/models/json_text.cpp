#include "json_text.h"

#include <QJsonArray>
#include <array>
#include <cstring>

namespace JsonText {
namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isIntegerKey(QByteArrayView key)
{
    static constexpr std::array<std::string_view, 7> keys{
        "id", "port", "ping", "load", "connected_users", "data_used_bytes", "data_limit_bytes"};
    for (const auto &candidate : keys) {
        if (key == QByteArrayView(candidate.data(), qsizetype(candidate.size())))
            return true;
    }
    return false;
}

// A key written with escapes ("i\u0064") is compared in its decoded form.
QByteArray unescapedKey(QByteArrayView raw)
{
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[\"") + raw.toByteArray() + QByteArray("\"]"));
    return doc.array().at(0).toString().toUtf8();
}

} // namespace

QJsonDocument parse(const QByteArray &json, QJsonParseError *error)
{
    // One pass over the text to find number literals with a fraction or an exponent that
    // stand as the value of an integer key. The pass only tracks strings and member keys;
    // QJsonDocument still does all the validation.
    QList<std::pair<qsizetype, qsizetype>> literals;
    const char *text = json.constData();
    const qsizetype size = json.size();
    QByteArray decodedKey;
    QByteArrayView memberKey;
    bool memberValueNext = false;

    qsizetype i = 0;
    while (i < size) {
        const char c = text[i];
        if (c == '"') {
            const qsizetype start = ++i;
            // Jump from quote to quote; a quote after an odd run of backslashes is escaped.
            while (i < size) {
                const auto *quote =
                    static_cast<const char *>(std::memchr(text + i, '"', std::size_t(size - i)));
                if (!quote) {
                    i = size;
                    break;
                }
                i = quote - text;
                qsizetype backslashes = 0;
                while (i - backslashes > start && text[i - backslashes - 1] == '\\')
                    ++backslashes;
                if (backslashes % 2 == 0)
                    break;
                ++i;
            }
            const QByteArrayView raw(text + start, i - start);
            ++i; // past the closing quote
            qsizetype next = i;
            while (next < size && isJsonSpace(text[next]))
                ++next;
            if (next < size && text[next] == ':') {
                if (raw.contains('\\')) {
                    decodedKey = unescapedKey(raw);
                    memberKey = decodedKey;
                } else {
                    memberKey = raw;
                }
                memberValueNext = true;
                i = next + 1;
            } else {
                memberValueNext = false;
            }
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const qsizetype start = i;
            bool integerLiteral = true;
            while (i < size) {
                const char d = text[i];
                if (d == '.' || d == 'e' || d == 'E')
                    integerLiteral = false;
                else if (!((d >= '0' && d <= '9') || d == '+' || d == '-'))
                    break;
                ++i;
            }
            if (!integerLiteral && memberValueNext && isIntegerKey(memberKey))
                literals.append({start, i});
            memberValueNext = false;
            continue;
        }
        if (!isJsonSpace(c))
            memberValueNext = false;
        ++i;
    }

    if (literals.isEmpty())
        return QJsonDocument::fromJson(json, error);

    QByteArray rewritten;
    rewritten.reserve(size + 2 * literals.size());
    qsizetype copied = 0;
    for (const auto &[start, end] : std::as_const(literals)) {
        rewritten.append(text + copied, start - copied);
        rewritten.append('"');
        rewritten.append(text + start, end - start);
        rewritten.append('"');
        copied = end;
    }
    rewritten.append(text + copied, size - copied);
    return QJsonDocument::fromJson(rewritten, error);
}

QByteArray quoted(QStringView value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out.append("\\u00");
                out.append(hex[(c >> 4) & 0xf]);
                out.append(hex[c & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
    return out;
}

void ObjectWriter::addKey(QLatin1StringView key)
{
    if (!m_members.isEmpty())
        m_members.append(',');
    m_members.append(quoted(QString(key)));
    m_members.append(':');
}

ObjectWriter &ObjectWriter::addText(QLatin1StringView key, const QString &value)
{
    addKey(key);
    m_members.append(quoted(value));
    return *this;
}

ObjectWriter &ObjectWriter::addInteger(QLatin1StringView key, qint64 value)
{
    addKey(key);
    m_members.append(QByteArray::number(value));
    return *this;
}

ObjectWriter &ObjectWriter::addBool(QLatin1StringView key, bool value)
{
    addKey(key);
    m_members.append(value ? "true" : "false");
    return *this;
}

QByteArray ObjectWriter::toJson() const
{
    return '{' + m_members + '}';
}

} // namespace JsonText
