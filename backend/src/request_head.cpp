#include "request_head.h"

#include <QByteArray>

namespace backend::http {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.chop(1);
    return text;
}

bool sameName(QByteArrayView name, const char *expected)
{
    return QByteArray::fromRawData(name.data(), name.size())
               .compare(expected, Qt::CaseInsensitive) == 0;
}

// Digits only: a sign, spaces inside or an overflow make the framing unreadable.
qint64 decimal(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

qsizetype headLength(QByteArrayView bytes)
{
    // The server skips blank lines left over from a previous request, and takes LF as well
    // as CRLF line ends; the head ends at the first empty line either way.
    qsizetype start = 0;
    while (start < bytes.size() && isBlank(bytes[start]))
        ++start;
    for (qsizetype i = start; i < bytes.size(); ++i) {
        if (bytes[i] != '\n')
            continue;
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
            return i + 2;
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
            return i + 3;
    }
    return -1;
}

BodyFraming bodyFraming(QByteArrayView head)
{
    const BodyFraming invalid{BodyFraming::Kind::Invalid, 0};
    qint64 length = -1;
    bool chunked = false;
    bool transferCoding = false;

    while (!head.isEmpty() && isBlank(head.front()))
        head = head.sliced(1);
    bool requestLine = true;
    while (!head.isEmpty()) {
        const qsizetype end = head.indexOf('\n');
        const QByteArrayView line = end < 0 ? head : head.first(end);
        head = end < 0 ? QByteArrayView() : head.sliced(end + 1);
        if (requestLine) {
            requestLine = false;
            continue;
        }
        if (trimmed(line).isEmpty())
            break;
        // A folded line could hide a framing header from this reader but not from the server.
        if (line.front() == ' ' || line.front() == '\t')
            return invalid;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            return invalid;
        const QByteArrayView name = trimmed(line.first(colon));
        const QByteArrayView value = trimmed(line.sliced(colon + 1));
        if (sameName(name, "content-length")) {
            const qint64 declared = decimal(value);
            if (declared < 0 || (length >= 0 && declared != length))
                return invalid;
            length = declared;
        } else if (sameName(name, "transfer-encoding")) {
            transferCoding = true;
            chunked =
                chunked ||
                QByteArray::fromRawData(value.data(), value.size()).toLower().contains("chunked");
        }
    }
    if (transferCoding) {
        // Both lengths at once, or a coding other than chunked, is how requests get smuggled.
        if (!chunked || length >= 0)
            return invalid;
        return {BodyFraming::Kind::Chunked, 0};
    }
    if (length > 0)
        return {BodyFraming::Kind::Length, length};
    return {};
}

} // namespace backend::http
