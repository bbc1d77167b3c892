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

std::optional<qint64> decimalInteger(const QJsonValue &value)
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

qint64 integerOr(const QJsonObject &object, QLatin1StringView key, qint64 fallback)
{
    return decimalInteger(object.value(key)).value_or(fallback);
}

qint64 requiredInteger(const QJsonValue &value, QLatin1StringView key, QLatin1StringView record)
{
    if (const auto number = decimalInteger(value))
        return *number;
    if (value.isUndefined() || value.isNull())
        throw AppException(QStringLiteral("Invalid %1 data: \"%2\" is missing").arg(record, key));
    throw AppException(
        QStringLiteral("Invalid %1 data: \"%2\" is not a decimal integer").arg(record, key));
}

qint64 requiredInteger(const QJsonObject &object, QLatin1StringView key, QLatin1StringView record)
{
    return requiredInteger(object.value(key), key, record);
}

QString textOr(const QJsonValue &value, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull())
        return fallback;
    throw AppException(QStringLiteral("Invalid %1 data: \"%2\" is not text").arg(record, key));
}

QString textOr(const QJsonObject &object, QLatin1StringView key, const QString &fallback,
               QLatin1StringView record)
{
    return textOr(object.value(key), key, fallback, record);
}

bool isAccountPremium(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    return value.isDouble() && value.toDouble() == 1.0;
}

bool isServerPremium(const QJsonValue &value)
{
    if (value.isString())
        return value.toString() == u"1";
    return isAccountPremium(value);
}

} // namespace JsonFields
