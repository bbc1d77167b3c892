#include "user.h"

#include "json_fields.h"

using namespace Qt::StringLiterals;

User::User(qint64 id, QString email, QString name, bool isPremium, qint64 dataUsedBytes,
           qint64 dataLimitBytes)
    : m_id(id), m_email(std::move(email)), m_name(std::move(name)), m_isPremium(isPremium),
      m_dataUsedBytes(dataUsedBytes), m_dataLimitBytes(dataLimitBytes)
{}

User User::fromJson(const QJsonObject &object)
{
    constexpr auto record = "account"_L1;
    return User(JsonFields::requiredInteger(object, "id"_L1, record),
                JsonFields::textOr(object, "email"_L1, QString(), record),
                JsonFields::textOr(object, "name"_L1, QString(), record),
                JsonFields::isAccountPremium(object.value("is_premium"_L1)),
                JsonFields::integerOr(object, "data_used_bytes"_L1, 0),
                JsonFields::integerOr(object, "data_limit_bytes"_L1, DefaultDataLimit));
}

qint64 User::remainingBytes() const
{
    if (m_isPremium)
        return -1;
    qint64 left = 0;
    if (__builtin_sub_overflow(m_dataLimitBytes, m_dataUsedBytes, &left))
        left = m_dataUsedBytes < 0 ? m_dataLimitBytes : 0; // beyond either end of the range
    if (left < 0)
        return 0;
    if (left > m_dataLimitBytes)
        return m_dataLimitBytes;
    return left;
}

bool User::hasData() const
{
    return m_isPremium || remainingBytes() > 0;
}
