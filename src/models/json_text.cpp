/*
 * Writes JSON directly into byte arrays. quoted() turns one text into a string literal, and the
 * add methods append key and value pairs to m_members through addKey(). toJson() wraps what has
 * been gathered in braces without changing it, so a writer with no members gives {}.
 */
#include "json_text.h"

namespace JsonText {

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

// Keys are not compared with earlier ones: a key added twice is written twice.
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
