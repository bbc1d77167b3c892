#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <optional>

// How the client reads the loosely typed fields of the backend's account and server
// objects. The backend sends integers sometimes as numbers and sometimes as numeric strings,
// and flags as booleans, numbers or strings; these rules decide once what each form means.
namespace JsonFields {

// The value's text form parsed as a decimal integer: an integer number literal, or a
// string of an optional sign and decimal digits that fits in 64 bits. A number written
// with a fraction or an exponent (12.0, 1e3) is not a decimal integer; see JsonText::parse
// for how such literals survive decoding. Missing, null, booleans, objects, arrays and
// anything else give std::nullopt.
std::optional<qint64> decimalInteger(const QJsonValue &value);
// The same for a member read in place (no copy of the value).
std::optional<qint64> decimalInteger(QJsonValueConstRef value);

// Strict decimal parse of a text: [+-]?[0-9]+ within the range of qint64.
std::optional<qint64> parseDecimal(QStringView text);

// decimalInteger() of object[key], or fallback when that gives nothing.
qint64 integerOr(const QJsonObject &object, QLatin1StringView key, qint64 fallback);

// decimalInteger() of object[key]; throws AppException naming the record and the key
// when the value is missing, null or not a decimal integer.
qint64 requiredInteger(const QJsonObject &object, QLatin1StringView key, QLatin1StringView record);
// The same for a value already looked up under key.
qint64 requiredInteger(const QJsonValue &value, QLatin1StringView key, QLatin1StringView record);
qint64 requiredInteger(QJsonValueConstRef value, QLatin1StringView key, QLatin1StringView record);

// object[key] as text, or fallback when it is missing or null; throws AppException when it
// holds anything other than a string.
QString textOr(const QJsonObject &object, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record);
// The same for a value already looked up under key.
QString textOr(const QJsonValue &value, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record);
QString textOr(QJsonValueConstRef value, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record);

// An account is premium when the flag is the boolean true or the number 1.
bool isAccountPremium(const QJsonValue &value);
bool isAccountPremium(QJsonValueConstRef value);

// A server is premium when the flag is the boolean true, the number 1 or the string "1".
bool isServerPremium(const QJsonValue &value);
bool isServerPremium(QJsonValueConstRef value);

} // namespace JsonFields
