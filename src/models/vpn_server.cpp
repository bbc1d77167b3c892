#include "vpn_server.h"

#include "core/app_exception.h"
#include "json_fields.h"
#include "json_text.h"

using namespace Qt::StringLiterals;

namespace {

// The members a server record reads, found in one pass over the object and read where they
// lie: a catalogue holds thousands of servers, and a keyed lookup plus a value copy per field
// costs more than reading each member once.
struct ServerMembers {
    using Member = std::optional<QJsonValueConstRef>;

    Member id, name, country, countryCode, city, ipAddress, port, protocol, ping, load, isPremium,
        connectedUsers, wgConfig;

    explicit ServerMembers(const QJsonObject &object)
    {
        for (auto it = object.constBegin(), end = object.constEnd(); it != end; ++it) {
            if (Member *slot = slotFor(it.key()))
                slot->emplace(it.value());
        }
    }

    Member *slotFor(const QString &key)
    {
        switch (key.size()) {
        case 2:
            return key == u"id" ? &id : nullptr;
        case 4:
            if (key == u"name")
                return &name;
            if (key == u"city")
                return &city;
            if (key == u"port")
                return &port;
            if (key == u"ping")
                return &ping;
            return key == u"load" ? &load : nullptr;
        case 7:
            return key == u"country" ? &country : nullptr;
        case 8:
            return key == u"protocol" ? &protocol : nullptr;
        case 9:
            return key == u"wg_config" ? &wgConfig : nullptr;
        case 10:
            if (key == u"ip_address")
                return &ipAddress;
            return key == u"is_premium" ? &isPremium : nullptr;
        case 12:
            return key == u"country_code" ? &countryCode : nullptr;
        case 15:
            return key == u"connected_users" ? &connectedUsers : nullptr;
        default:
            return nullptr;
        }
    }
};

// read(value) on the member, or on an undefined value when the member is missing.
template <typename Read>
auto onMember(const ServerMembers::Member &member, Read read)
{
    if (member)
        return read(*member);
    return read(QJsonValue(QJsonValue::Undefined));
}

qint64 requiredInteger(const ServerMembers::Member &member, QLatin1StringView key)
{
    return onMember(member, [key](const auto &value) {
        return JsonFields::requiredInteger(value, key, "server"_L1);
    });
}

QString textOr(const ServerMembers::Member &member, QLatin1StringView key, const QString &fallback)
{
    return onMember(member, [key, &fallback](const auto &value) {
        return JsonFields::textOr(value, key, fallback, "server"_L1);
    });
}

} // namespace

VpnServer VpnServer::fromJson(const QJsonObject &object)
{
    const ServerMembers members(object);
    VpnServer server;
    server.m_id = requiredInteger(members.id, "id"_L1);
    server.m_name = textOr(members.name, "name"_L1, QString());
    server.m_country = textOr(members.country, "country"_L1, QString());
    server.m_countryCode = textOr(members.countryCode, "country_code"_L1, u"UN"_s).toUpper();
    server.m_city = textOr(members.city, "city"_L1, QString());
    server.m_ipAddress = textOr(members.ipAddress, "ip_address"_L1, QString());
    server.m_port = requiredInteger(members.port, "port"_L1);
    server.m_protocol = textOr(members.protocol, "protocol"_L1, u"udp"_s);
    server.m_ping = requiredInteger(members.ping, "ping"_L1);
    server.m_load = requiredInteger(members.load, "load"_L1);
    server.m_isPremium = onMember(
        members.isPremium, [](const auto &value) { return JsonFields::isServerPremium(value); });
    server.m_connectedUsers = onMember(members.connectedUsers, [](const auto &value) {
        return JsonFields::decimalInteger(value).value_or(0);
    });
    if (members.wgConfig && !members.wgConfig->isNull())
        server.m_wgConfig = textOr(members.wgConfig, "wg_config"_L1, QString());
    return server;
}

VpnServer VpnServer::fromJsonText(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = JsonText::parse(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw AppException(u"Invalid server data: "_s + error.errorString());
    if (!document.isObject())
        throw AppException(u"Invalid server data: not a JSON object"_s);
    return fromJson(document.object());
}

QJsonObject VpnServer::toJson() const
{
    return QJsonObject{
        {"id"_L1, m_id},
        {"name"_L1, m_name},
        {"country"_L1, m_country},
        {"country_code"_L1, m_countryCode},
        {"city"_L1, m_city},
        {"ip_address"_L1, m_ipAddress},
        {"port"_L1, m_port},
        {"protocol"_L1, m_protocol},
        {"ping"_L1, m_ping},
        {"load"_L1, m_load},
        {"is_premium"_L1, m_isPremium},
        {"connected_users"_L1, m_connectedUsers},
    };
}

QByteArray VpnServer::toJsonText() const
{
    return JsonText::ObjectWriter()
        .addInteger("id"_L1, m_id)
        .addText("name"_L1, m_name)
        .addText("country"_L1, m_country)
        .addText("country_code"_L1, m_countryCode)
        .addText("city"_L1, m_city)
        .addText("ip_address"_L1, m_ipAddress)
        .addInteger("port"_L1, m_port)
        .addText("protocol"_L1, m_protocol)
        .addInteger("ping"_L1, m_ping)
        .addInteger("load"_L1, m_load)
        .addBool("is_premium"_L1, m_isPremium)
        .addInteger("connected_users"_L1, m_connectedUsers)
        .toJson();
}

QString VpnServer::flagEmoji() const
{
    if (m_countryCode.size() != 2) {
        const char32_t globe = 0x1F310;
        return QString::fromUcs4(&globe, 1);
    }
    // Regional indicator symbols sit 127397 (0x1F1A5) code points above 'A'..'Z'; other
    // characters are shifted the same way, without a check.
    // The code is upper case since construction.
    const char32_t symbols[2] = {char32_t(m_countryCode[0].unicode()) + 0x1F1A5,
                                 char32_t(m_countryCode[1].unicode()) + 0x1F1A5};
    return QString::fromUcs4(symbols, 2);
}
