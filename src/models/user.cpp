/*
 * Builds the account record from either kind of decoded JSON object and works out how much data is
 * left. Both fromJson() forms pass userFrom() a lookup by key, so the defaults and checks exist
 * once.
 */
#include "user.h"

#include "core/app_exception.h"
#include "json_fields.h"

using namespace Qt::StringLiterals;

namespace {

// One set of rules whatever decoded the object: member(key) gives the member as a Field.
template <typename Member>
User userFrom(Member member)
{
    constexpr auto record = "account"_L1;
    // C++ leaves the evaluation order of these arguments open, so with two bad fields either one
    // may be reported.
    return User(JsonFields::requiredInteger(member("id"_L1), "id"_L1, record),
                JsonFields::textOr(member("email"_L1), "email"_L1, QString(), record),
                JsonFields::textOr(member("name"_L1), "name"_L1, QString(), record),
                JsonFields::isAccountPremium(member("is_premium"_L1)),
                JsonFields::integerOr(member("data_used_bytes"_L1), 0),
                JsonFields::integerOr(member("data_limit_bytes"_L1), User::DefaultDataLimit));
}

} // namespace

User::User(qint64 id, QString email, QString name, bool isPremium, qint64 dataUsedBytes,
           qint64 dataLimitBytes)
    : m_id(id), m_email(std::move(email)), m_name(std::move(name)), m_isPremium(isPremium),
      m_dataUsedBytes(dataUsedBytes), m_dataLimitBytes(dataLimitBytes)
{}

User User::fromJson(const QJsonObject &object)
{
    return userFrom(
        [&object](QLatin1StringView key) { return JsonFields::Field(object.value(key)); });
}

User User::fromJson(JsonReader::Value object)
{
    if (!object.isObject())
        throw AppException(u"Invalid account data: not a JSON object"_s);
    return userFrom(
        [object](QLatin1StringView key) { return JsonFields::Field(object.member(key)); });
}

qint64 User::remainingBytes() const
{
    if (m_isPremium)
        return -1;
    qint64 left = 0;
    // Negative usage under a huge limit overflows upwards and counts as the whole limit; positive
    // usage overflows downwards and counts as 0.
    if (__builtin_sub_overflow(m_dataLimitBytes, m_dataUsedBytes, &left))
        left = m_dataUsedBytes < 0 ? m_dataLimitBytes : 0; // beyond either end of the range
    if (left < 0)
        return 0;
    // Negative usage would leave more than the limit: limit 100 and usage -50 give 150, cut to
    // 100.
    if (left > m_dataLimitBytes)
        return m_dataLimitBytes;
    return left;
}

bool User::hasData() const
{
    // Premium is tested first because its -1 from remainingBytes() would read as no data.
    return m_isPremium || remainingBytes() > 0;
}
