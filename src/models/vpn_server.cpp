#include "vpn_server.h"

#include "core/app_exception.h"
#include "json_fields.h"
#include "json_text.h"

using namespace Qt::StringLiterals;

namespace {

// The members a server record reads, found in one pass over the object: a catalogue holds
// thousands of servers, and reading each member once is cheaper than a keyed lookup per field.
struct ServerMembers {
    QJsonValue id, name, country, countryCode, city, ipAddress, port, protocol, ping, load,
        isPremium, connectedUsers, wgConfig;

    explicit ServerMembers(const QJsonObject &object)
    {
        for (auto it = object.constBegin(), end = object.constEnd(); it != end; ++it) {
            if (QJsonValue *slot = slotFor(it.key()))
                *slot = it.value();
        }
    }

    QJsonValue *slotFor(const QString &key)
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

} // namespace

VpnServer VpnServer::fromJson(const QJsonObject &object)
{
    constexpr auto record = "server"_L1;
    const ServerMembers members(object);
    VpnServer server;
    server.m_id = JsonFields::requiredInteger(members.id, "id"_L1, record);
    server.m_name = JsonFields::textOr(members.name, "name"_L1, QString(), record);
    server.m_country = JsonFields::textOr(members.country, "country"_L1, QString(), record);
    server.m_countryCode =
        JsonFields::textOr(members.countryCode, "country_code"_L1, u"UN"_s, record).toUpper();
    server.m_city = JsonFields::textOr(members.city, "city"_L1, QString(), record);
    server.m_ipAddress = JsonFields::textOr(members.ipAddress, "ip_address"_L1, QString(), record);
    server.m_port = JsonFields::requiredInteger(members.port, "port"_L1, record);
    server.m_protocol = JsonFields::textOr(members.protocol, "protocol"_L1, u"udp"_s, record);
    server.m_ping = JsonFields::requiredInteger(members.ping, "ping"_L1, record);
    server.m_load = JsonFields::requiredInteger(members.load, "load"_L1, record);
    server.m_isPremium = JsonFields::isServerPremium(members.isPremium);
    server.m_connectedUsers = JsonFields::decimalInteger(members.connectedUsers).value_or(0);
    if (!members.wgConfig.isUndefined() && !members.wgConfig.isNull())
        server.m_wgConfig = JsonFields::textOr(members.wgConfig, "wg_config"_L1, QString(), record);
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
