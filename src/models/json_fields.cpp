/*
 * Brings JSON values from two sources, Qt's own types and JsonReader, into one Field form and
 * reads typed values out of it. The reading functions branch on the field's kind, and those for
 * integers also accept decimal text. Unusable data gives nullopt, a fallback or an AppException,
 * depending on the function called. toJsonValue() and toJsonObject() turn reader values into Qt
 * JSON and call each other for nested data.
 */
#include "json_fields.h"

#include "core/app_exception.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QVariant>
#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace JsonFields {

namespace {

char16_t codeUnit(QChar c)
{
    return c.unicode();
}

char16_t codeUnit(char c)
{
    // Through unsigned char first: where char is signed, a UTF-8 byte such as 0xC3 would otherwise
    // widen to 0xFFC3.
    return static_cast<unsigned char>(c);
}

// Reads the text one code unit at a time in whatever encoding the view has, without converting it
// first. The form is an optional sign and at least one ASCII digit, with nothing around them:
// "+42" gives 42 and "-0" gives 0, while "", "-", " 42" and "4.2" give nullopt.
template <typename View>
std::optional<qint64> parseDecimalIn(View text)
{
    auto it = text.begin();
    const auto end = text.end();
    bool negative = false;
    if (it != end && (codeUnit(*it) == u'+' || codeUnit(*it) == u'-')) {
        negative = codeUnit(*it) == u'-';
        ++it;
    }
    if (it == end)
        return std::nullopt;
    // Accumulate as a negative number so that the minimum of qint64 parses too.
    qint64 result = 0;
    for (; it != end; ++it) {
        const char16_t c = codeUnit(*it);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Checked before the multiplication, since signed overflow is undefined. The division
        // rounds towards zero: at a result of -922337203685477580 the digit 8 still passes and
        // gives the minimum, while 9 moves the bound to -922337203685477579 and is refused.
        if (result < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        result = result * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "9223372036854775808" is refused here, but
        // parses with a minus sign in front.
        if (result == std::numeric_limits<qint64>::min())
            return std::nullopt;
        result = -result;
    }
    return result;
}

// Serves both QJsonValue and QJsonValueConstRef. Writes kind and the outputs that go with it; the
// others keep what the caller put there.
template <typename Value>
void readQtValue(const Value &value, Field::Kind &kind, bool &flag, qint64 &integer, double &number,
                 QString &text)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
        kind = Field::Kind::Missing;
        break;
    case QJsonValue::Null:
        kind = Field::Kind::Null;
        break;
    case QJsonValue::Bool:
        kind = Field::Kind::Bool;
        flag = value.toBool();
        break;
    case QJsonValue::Double: {
        // Integers are kept as 64-bit integers, everything else as a double.
        const QVariant stored = value.toVariant();
        // number is filled for integers too, not just for doubles.
        number = value.toDouble();
        if (stored.typeId() == QMetaType::LongLong) {
            kind = Field::Kind::Integer;
            integer = stored.toLongLong();
        } else {
            kind = Field::Kind::Number;
        }
        break;
    }
    case QJsonValue::String:
        kind = Field::Kind::Text;
        text = value.toString();
        break;
    case QJsonValue::Array:
    case QJsonValue::Object:
        kind = Field::Kind::Other;
        break;
    }
}

} // namespace

// Takes over a reader's value without copying its text, so that text must outlive the field's use
// of it. Flag, integer, number and text are all overwritten, whatever the kind, so nothing of an
// earlier value stays behind.
Field &Field::operator=(JsonReader::Value value)
{
    using ReaderKind = JsonReader::Value::Kind;
    const JsonReader::Value::Scalar plain = value.scalar();
    switch (plain.kind) {
    case ReaderKind::Missing:
        m_kind = Kind::Missing;
        break;
    case ReaderKind::Null:
        m_kind = Kind::Null;
        break;
    case ReaderKind::Bool:
        m_kind = Kind::Bool;
        break;
    case ReaderKind::Integer:
        m_kind = Kind::Integer;
        break;
    case ReaderKind::Number:
        m_kind = Kind::Number;
        break;
    case ReaderKind::Text:
        m_kind = Kind::Text;
        break;
    case ReaderKind::Array:
    case ReaderKind::Object:
        m_kind = Kind::Other;
        break;
    }
    m_flag = plain.flag;
    m_integer = plain.integer;
    m_number = plain.number;
    m_text = plain.text; // into the reader's text
    // A field built from a Qt value may still own a text. m_text no longer refers to it at this
    // point, so it can be released.
    if (!m_ownText.isNull())
        m_ownText = QString();
    return *this;
}

Field::Field(const QJsonValue &value)
{
    readQtValue(value, m_kind, m_flag, m_integer, m_number, m_ownText);
    // The field keeps the string itself, since the QJsonValue may be a temporary; m_text refers to
    // m_ownText.
    m_text = m_ownText;
}

Field::Field(QJsonValueConstRef value)
{
    readQtValue(value, m_kind, m_flag, m_integer, m_number, m_ownText);
    m_text = m_ownText;
}

std::optional<qint64> parseDecimal(QAnyStringView text)
{
    return text.visit([](auto view) { return parseDecimalIn(view); });
}

// A value of kind Number is not rounded: it gives nullopt, as do Bool, Null and Missing.
std::optional<qint64> decimalInteger(const Field &field)
{
    switch (field.kind()) {
    case Field::Kind::Integer:
        return field.integer();
    case Field::Kind::Text:
        return parseDecimal(field.text());
    default:
        return std::nullopt;
    }
}

// The fallback stands in for any failure alike: a missing field, a wrong kind, malformed text or a
// value out of range.
qint64 integerOr(const Field &field, qint64 fallback)
{
    return decimalInteger(field).value_or(fallback);
}

qint64 requiredInteger(const Field &field, QLatin1StringView key, QLatin1StringView record)
{
    // This tests whether there is a value, not the value itself, so a 0 is returned like any other
    // number.
    if (const auto number = decimalInteger(field))
        return *number;
    if (field.isMissingOrNull())
        throw AppException(u"Invalid %1 data: \"%2\" is missing"_s.arg(record, key));
    throw AppException(u"Invalid %1 data: \"%2\" is not a decimal integer"_s.arg(record, key));
}

// Stricter than integerOr(): the fallback serves only a missing or null field, and a number or a
// bool throws. An empty text counts as present and is returned as it is.
QString textOr(const Field &field, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record)
{
    if (field.kind() == Field::Kind::Text)
        return field.text().toString();
    if (field.isMissingOrNull())
        return fallback;
    throw AppException(u"Invalid %1 data: \"%2\" is not text"_s.arg(record, key));
}

// true, 1 and 1.0 count as premium; 2, null and any text, even "1", do not.
bool isAccountPremium(const Field &field)
{
    switch (field.kind()) {
    case Field::Kind::Bool:
        return field.flag();
    case Field::Kind::Integer:
        return field.integer() == 1;
    case Field::Kind::Number:
        return field.number() == 1.0;
    default:
        return false;
    }
}

// Accepts one form more than isAccountPremium(), the text "1". Other texts, such as "true" or
// "01", give false.
bool isServerPremium(const Field &field)
{
    if (field.kind() == Field::Kind::Text)
        return field.text() == u"1";
    return isAccountPremium(field);
}

bool isIntegerKey(QUtf8StringView key)
{
    static constexpr std::array<QUtf8StringView, 7> keys{
        "id", "port", "ping", "load", "connected_users", "data_used_bytes", "data_limit_bytes"};
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

QJsonValue toJsonValue(JsonReader::Value value)
{
    using Kind = JsonReader::Value::Kind;
    switch (value.kind()) {
    case Kind::Missing:
        return QJsonValue(QJsonValue::Undefined);
    case Kind::Null:
        return QJsonValue(QJsonValue::Null);
    case Kind::Bool:
        return QJsonValue(value.toBool());
    case Kind::Integer:
        return QJsonValue(value.toInteger());
    case Kind::Number:
        return QJsonValue(value.toDouble());
    case Kind::Text:
        return QJsonValue(value.toString());
    case Kind::Array: {
        QJsonArray array;
        // Elements have no key, so a Number directly inside an array stays a double; the
        // integer-key rule of toJsonObject() applies only to object members.
        for (qsizetype i = 0, size = value.size(); i < size; ++i)
            array.append(toJsonValue(value.at(i)));
        return array;
    }
    case Kind::Object:
        return toJsonObject(value);
    }
    return QJsonValue(QJsonValue::Undefined);
}

// A value that is not an object gives an empty object rather than an error, so callers that must
// tell the two apart have to check first.
QJsonObject toJsonObject(JsonReader::Value value)
{
    QJsonObject object;
    if (!value.isObject())
        return object;
    for (qsizetype i = 0, size = value.size(); i < size; ++i) {
        const QUtf8StringView key = value.keyAt(i);
        const JsonReader::Value member = value.valueAt(i);
        // A Number under an integer key is stored as its text. A Field built from it then has kind
        // Text, and decimalInteger() parses the digits instead of giving nullopt at once for the
        // kind Number.
        if (member.kind() == JsonReader::Value::Kind::Number && isIntegerKey(key))
            object.insert(key.toString(), member.numberText());
        else
            object.insert(key.toString(), toJsonValue(member));
    }
    return object;
}

} // namespace JsonFields
