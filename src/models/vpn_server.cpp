#include "vpn_server.h"

#include "core/app_exception.h"
#include "json_fields.h"
#include "json_text.h"

using namespace Qt::StringLiterals;

VpnServer VpnServer::fromJson(const QJsonObject &object)
{
    constexpr auto record = "server"_L1;
    VpnServer server;
    server.m_id = JsonFields::requiredInteger(object, "id"_L1, record);
    server.m_name = JsonFields::textOr(object, "name"_L1, QString(), record);
    server.m_country = JsonFields::textOr(object, "country"_L1, QString(), record);
    server.m_countryCode = JsonFields::textOr(object, "country_code"_L1, u"UN"_s, record).toUpper();
    server.m_city = JsonFields::textOr(object, "city"_L1, QString(), record);
    server.m_ipAddress = JsonFields::textOr(object, "ip_address"_L1, QString(), record);
    server.m_port = JsonFields::requiredInteger(object, "port"_L1, record);
    server.m_protocol = JsonFields::textOr(object, "protocol"_L1, u"udp"_s, record);
    server.m_ping = JsonFields::requiredInteger(object, "ping"_L1, record);
    server.m_load = JsonFields::requiredInteger(object, "load"_L1, record);
    server.m_isPremium = JsonFields::isServerPremium(object.value("is_premium"_L1));
    server.m_connectedUsers = JsonFields::integerOr(object, "connected_users"_L1, 0);
    const QJsonValue config = object.value("wg_config"_L1);
    if (!config.isUndefined() && !config.isNull())
        server.m_wgConfig = JsonFields::textOr(object, "wg_config"_L1, QString(), record);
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
