#include "json_fields.h"

#include "core/app_exception.h"

#include <QVariant>

namespace JsonFields {

std::optional<qint64> parseDecimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum of qint64 parses too.
    qint64 result = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (result < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        result = result * 10 - digit;
    }
    if (!negative) {
        if (result == std::numeric_limits<qint64>::min())
            return std::nullopt;
        result = -result;
    }
    return result;
}

namespace {

// The rules below serve QJsonValue and QJsonValueConstRef alike; the latter reads a member
// where it lies, which matters when thousands of server objects are read.
template <typename Value>
std::optional<qint64> decimalIntegerOf(const Value &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return parseDecimal(value.toString());
    case QJsonValue::Double: {
        // QJsonValue keeps integer literals as 64-bit integers and everything else as a
        // double; only the former print as a decimal integer.
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return number.toLongLong();
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

template <typename Value>
qint64 requiredIntegerOf(const Value &value, QLatin1StringView key, QLatin1StringView record)
{
    if (const auto number = decimalIntegerOf(value))
        return *number;
    if (value.isUndefined() || value.isNull())
        throw AppException(QStringLiteral("Invalid %1 data: \"%2\" is missing").arg(record, key));
    throw AppException(
        QStringLiteral("Invalid %1 data: \"%2\" is not a decimal integer").arg(record, key));
}

template <typename Value>
QString textOf(const Value &value, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull())
        return fallback;
    throw AppException(QStringLiteral("Invalid %1 data: \"%2\" is not text").arg(record, key));
}

template <typename Value>
bool isAccountPremiumOf(const Value &value)
{
    if (value.isBool())
        return value.toBool();
    return value.isDouble() && value.toDouble() == 1.0;
}

template <typename Value>
bool isServerPremiumOf(const Value &value)
{
    if (value.isString())
        return value.toString() == u"1";
    return isAccountPremiumOf(value);
}

} // namespace

std::optional<qint64> decimalInteger(const QJsonValue &value)
{
    return decimalIntegerOf(value);
}

std::optional<qint64> decimalInteger(QJsonValueConstRef value)
{
    return decimalIntegerOf(value);
}

qint64 integerOr(const QJsonObject &object, QLatin1StringView key, qint64 fallback)
{
    return decimalInteger(object.value(key)).value_or(fallback);
}

qint64 requiredInteger(const QJsonValue &value, QLatin1StringView key, QLatin1StringView record)
{
    return requiredIntegerOf(value, key, record);
}

qint64 requiredInteger(QJsonValueConstRef value, QLatin1StringView key, QLatin1StringView record)
{
    return requiredIntegerOf(value, key, record);
}

qint64 requiredInteger(const QJsonObject &object, QLatin1StringView key, QLatin1StringView record)
{
    return requiredIntegerOf(object.value(key), key, record);
}

QString textOr(const QJsonValue &value, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record)
{
    return textOf(value, key, fallback, record);
}

QString textOr(QJsonValueConstRef value, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record)
{
    return textOf(value, key, fallback, record);
}

QString textOr(const QJsonObject &object, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record)
{
    return textOf(object.value(key), key, fallback, record);
}

bool isAccountPremium(const QJsonValue &value)
{
    return isAccountPremiumOf(value);
}

bool isAccountPremium(QJsonValueConstRef value)
{
    return isAccountPremiumOf(value);
}

bool isServerPremium(const QJsonValue &value)
{
    return isServerPremiumOf(value);
}

bool isServerPremium(QJsonValueConstRef value)
{
    return isServerPremiumOf(value);
}

} // namespace JsonFields
