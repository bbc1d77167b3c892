/*
 * Builds the two reply shapes and reads request bodies strictly, in two ways. The parsed route
 * yields a QJsonObject and typed members, and turns each problem into a ready 400 reply for the
 * caller to send. The raw route scans the object's bytes again and cuts out each top-level value
 * as written, because the parsed form no longer shows how a number was spelled. A value cut out
 * this way can then go to the integer check. The scanning helpers pass an index along, each
 * returning the position just after what it skipped.
 */
#include "json_envelope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace backend::json {

Reply success(const QJsonValue &data, int status)
{
    return Reply{
        status, QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("data"), data}}, {}};
}

Reply failure(int status, const QString &message)
{
    return Reply{
        status,
        QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("message"), message}},
        {}};
}

// The error reply is written only on failure, so the caller must test the result before using it.
std::optional<QJsonObject> parseObject(const QByteArray &body, Reply *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = failure(400, QStringLiteral("The request body is not valid JSON."));
        return std::nullopt;
    }
    if (!document.isObject()) {
        *error = failure(400, QStringLiteral("The request body must be a JSON object."));
        return std::nullopt;
    }
    return document.object();
}

std::optional<QString> requireString(const QJsonObject &object, const QString &key, Reply *error)
{
    const QJsonValue value = object.value(key);
    // An absent key reads as undefined; an explicit null is reported as missing too. An empty
    // string passes as a value.
    if (value.isUndefined() || value.isNull()) {
        *error = failure(400, QStringLiteral("Missing field: %1.").arg(key));
        return std::nullopt;
    }
    if (!value.isString()) {
        *error = failure(400, QStringLiteral("Field %1 must be a string.").arg(key));
        return std::nullopt;
    }
    return value.toString();
}

namespace {

qsizetype skipBlanks(const QByteArray &text, qsizetype i)
{
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    return i;
}

// i is at the opening quote; answers the index after the closing one.
qsizetype skipString(const QByteArray &text, qsizetype i)
{
    for (++i; i < text.size(); ++i) {
        // Steps over the escaped character as well, so the inner quote of "a\"b" does not end the
        // string.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    // An unterminated string ends at the end of the text, which keeps the callers' indexes in
    // range.
    return text.size();
}

qsizetype skipValue(const QByteArray &text, qsizetype i)
{
    if (i >= text.size())
        return i;
    if (text[i] == '"')
        return skipString(text, i);
    if (text[i] == '{' || text[i] == '[') {
        int depth = 0;
        while (i < text.size()) {
            const char c = text[i];
            // Strings are skipped whole, because brackets inside them must not change the depth:
            // {"a":"}"} closes at its last character.
            if (c == '"') {
                i = skipString(text, i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
                --depth;
            // Advances before the depth test, so the returned index lies after the closing
            // bracket.
            ++i;
            if (depth == 0)
                return i;
        }
        return i;
    }
    // Numbers, true, false and null run up to a separator, closing bracket or blank.
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
        ++i;
    return i;
}

} // namespace

// For {"a": 12.0, "b": [1,2]} the result maps a to 12.0 and b to [1,2]. Only the outermost members
// are listed. Text that stops fitting the pattern ends the scan, and the members found so far are
// returned.
QHash<QString, QByteArray> rawMembers(const QByteArray &objectText)
{
    QHash<QString, QByteArray> members;
    qsizetype i = skipBlanks(objectText, 0);
    if (i >= objectText.size() || objectText[i] != '{')
        return members;
    ++i;
    while (true) {
        i = skipBlanks(objectText, i);
        if (i >= objectText.size() || objectText[i] != '"')
            break;
        const qsizetype keyEnd = skipString(objectText, i);
        // Let the JSON reader decode escapes in the name.
        const QJsonArray wrapped =
            QJsonDocument::fromJson('[' + objectText.mid(i, keyEnd - i) + ']').array();
        const QString key = wrapped.isEmpty() ? QString() : wrapped.first().toString();
        i = skipBlanks(objectText, keyEnd);
        if (i >= objectText.size() || objectText[i] != ':')
            break;
        i = skipBlanks(objectText, i + 1);
        const qsizetype valueEnd = skipValue(objectText, i);
        // A repeated name replaces the earlier entry, so the last one counts.
        members.insert(key, objectText.mid(i, valueEnd - i));
        i = skipBlanks(objectText, valueEnd);
        if (i >= objectText.size() || objectText[i] != ',')
            break;
        ++i;
    }
    return members;
}

std::optional<qint64> nonNegativeIntegerLiteral(const QByteArray &text)
{
    // The largest qint64, 9223372036854775807, has 19 digits, so longer text cannot fit.
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // 0 itself is accepted, but 007 is not, as JSON forbids leading zeros.
    if (text.size() > 1 && text[0] == '0')
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Catches 19-digit values above the maximum, such as 9999999999999999999.
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace backend::json
