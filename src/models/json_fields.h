#pragma once

// Layer velmora_records (core, models, l10n): Qt Core and QCoro, nothing else of the client.

#include "json_reader.h"

#include <QAnyStringView>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <optional>

// How the client reads the loosely typed fields of the backend's account and server
// objects. The backend sends integers sometimes as numbers and sometimes as numeric strings,
// and flags as booleans, numbers or strings; these rules decide once what each form means.
// They read a Field, which either decoder's values turn into, so that a reply read with
// JsonReader and an object handed around as a QJsonObject follow the same rules.
namespace JsonFields {

// One member's value as the rules see it.
class Field final {
public:
    enum class Kind {
        Missing,
        Null,
        Bool,
        Integer, // an integer literal within the range of qint64
        Number,  // any other number: a fraction, an exponent, an integer beyond 64 bits
        Text,
        Other, // an array or an object
    };

    Field() = default;
    explicit Field(JsonReader::Value value) { *this = value; }
    // Now holds value, whatever it held before.
    Field &operator=(JsonReader::Value value);
    // QJsonValue keeps an integer literal as a 64-bit integer and everything else as a
    // double, but it also stores a double such as 12.0 as the integer 12: an object that
    // went through QJsonDocument::fromJson cannot tell 42.0 from 42. See toJsonValue().
    explicit Field(const QJsonValue &value);
    explicit Field(QJsonValueConstRef value);

    Kind kind() const { return m_kind; }
    bool isMissingOrNull() const { return m_kind == Kind::Missing || m_kind == Kind::Null; }

    // Bool: the flag; Integer: the value; Number: the value; Text: the string.
    bool flag() const { return m_flag; }
    qint64 integer() const { return m_integer; }
    double number() const { return m_number; }
    QAnyStringView text() const { return m_text; }

private:
    Kind m_kind = Kind::Missing;
    bool m_flag = false;
    qint64 m_integer = 0;
    double m_number = 0;
    QAnyStringView m_text; // into the reader, or into m_ownText
    QString m_ownText;     // a QJsonValue's string, which has no other owner
};

// The value's text form parsed as a decimal integer: an integer number literal, or a
// string of an optional sign and decimal digits that fits in 64 bits. A number written
// with a fraction or an exponent (12.0, 1e3) or beyond 64 bits is not a decimal integer.
// Missing, null, booleans, objects, arrays and anything else give std::nullopt.
std::optional<qint64> decimalInteger(const Field &field);

// Strict decimal parse of a text: [+-]?[0-9]+ within the range of qint64.
std::optional<qint64> parseDecimal(QAnyStringView text);

// decimalInteger(), or fallback when that gives nothing.
qint64 integerOr(const Field &field, qint64 fallback);

// decimalInteger(); throws AppException naming the record and the key when the value is
// missing, null or not a decimal integer.
qint64 requiredInteger(const Field &field, QLatin1StringView key, QLatin1StringView record);

// The field as text, or fallback when it is missing or null; throws AppException naming the
// record and the key when it holds anything other than a string.
QString textOr(const Field &field, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record);

// An account is premium when the flag is the boolean true or the number 1.
bool isAccountPremium(const Field &field);

// A server is premium when the flag is the boolean true, the number 1 or the string "1".
bool isServerPremium(const Field &field);

// The keys whose values the records read as decimal integers.
bool isIntegerKey(QUtf8StringView key);

// value as a QJsonValue, for replies that are handed on as QJsonObject. QJsonValue would turn
// 12.0 into the integer 12, so a Number that stands as the value of one of the records'
// integer keys is handed on as its text form ("12.0", "9223372036854775808"), which the rules
// above read as not a decimal integer, just as they read the number itself. Every other
// value converts as it is.
QJsonValue toJsonValue(JsonReader::Value value);
// toJsonValue() of an object; an empty object for anything else.
QJsonObject toJsonObject(JsonReader::Value value);

} // namespace JsonFields
