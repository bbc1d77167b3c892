#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// The reply envelope every endpoint answers with, and strict readers for request bodies.
namespace backend::json {

struct Reply {
    int status = 200;
    QJsonObject body;
    QByteArray allow; // Allow header of a 405
};

// {"success": true, "data": data}
Reply success(const QJsonValue &data, int status = 200);
// {"success": false, "message": message}
Reply failure(int status, const QString &message);

// Parses a request body that must be one JSON object; on failure `error` holds the reply.
std::optional<QJsonObject> parseObject(const QByteArray &body, Reply *error);
// A member that must be a string; missing or mistyped members fill `error`.
std::optional<QString> requireString(const QJsonObject &object, const QString &key, Reply *error);

// Raw source text of each member value of a JSON object text, keyed by the decoded member
// name. The JSON reader turns 12.0 and 1e3 into integers; callers that accept integer
// literals only read the text. Expects text that already parsed as an object.
QHash<QString, QByteArray> rawMembers(const QByteArray &objectText);
// A non-negative integer literal (no sign, fraction or exponent) within 64 bits.
std::optional<qint64> nonNegativeIntegerLiteral(const QByteArray &text);

} // namespace backend::json
