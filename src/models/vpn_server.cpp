#include "vpn_server.h"

#include "core/app_exception.h"
#include "json_fields.h"
#include "text_cache.h"
#include "json_text.h"

#include <array>
#include <cstring>

using namespace Qt::StringLiterals;

using JsonFields::Field;

namespace {

// text.toUpper(), without Unicode's tables for the usual two ASCII letters.
QString upperCase(QString text)
{
    bool lower = false;
    for (const QChar c : std::as_const(text)) {
        if (c.unicode() >= 0x80)
            return std::move(text).toUpper();
        lower = lower || (c >= u'a' && c <= u'z');
    }
    if (lower) {
        for (QChar &c : text) {
            if (c >= u'a' && c <= u'z')
                c = QChar(c.unicode() - u'a' + u'A');
        }
    }
    return text;
}

} // namespace

struct VpnServer::Fields {
    Field id, name, country, countryCode, city, ipAddress, port, protocol, ping, load, isPremium,
        connectedUsers, wgConfig;

    // Looked up by key: the stored server and tests, a handful of objects.
    explicit Fields(const QJsonObject &object)
        : id(object.value("id"_L1)), name(object.value("name"_L1)),
          country(object.value("country"_L1)), countryCode(object.value("country_code"_L1)),
          city(object.value("city"_L1)), ipAddress(object.value("ip_address"_L1)),
          port(object.value("port"_L1)), protocol(object.value("protocol"_L1)),
          ping(object.value("ping"_L1)), load(object.value("load"_L1)),
          isPremium(object.value("is_premium"_L1)),
          connectedUsers(object.value("connected_users"_L1)), wgConfig(object.value("wg_config"_L1))
    {}

    // Found in one pass over the members: a catalogue holds thousands of servers. A key
    // that repeats counts with its last value, as in a QJsonObject. Each Field is made once,
    // from the member that counts.
    explicit Fields(JsonReader::Value object) : Fields(membersOf(object)) {}

private:
    enum Slot {
        Id,
        Name,
        Country,
        CountryCode,
        City,
        IpAddress,
        Port,
        Protocol,
        Ping,
        Load,
        IsPremium,
        ConnectedUsers,
        WgConfig,
        SlotCount,
        NoSlot = SlotCount
    };
    using Members = std::array<JsonReader::Value, SlotCount>;

    explicit Fields(const Members &m)
        : id(m[Id]), name(m[Name]), country(m[Country]), countryCode(m[CountryCode]), city(m[City]),
          ipAddress(m[IpAddress]), port(m[Port]), protocol(m[Protocol]), ping(m[Ping]),
          load(m[Load]), isPremium(m[IsPremium]), connectedUsers(m[ConnectedUsers]),
          wgConfig(m[WgConfig])
    {}

    static Members membersOf(JsonReader::Value object)
    {
        Members members;
        for (qsizetype i = 0, size = object.size(); i < size; ++i) {
            if (const Slot slot = slotFor(object.keyAt(i)); slot != NoSlot)
                members[slot] = object.valueAt(i);
        }
        return members;
    }

    static Slot slotFor(QUtf8StringView key)
    {
        // Each case compares keys of its own length only.
        const auto is = [key](const char *name) {
            return std::memcmp(key.data(), name, std::size_t(key.size())) == 0;
        };
        switch (key.size()) {
        case 2:
            return is("id") ? Id : NoSlot;
        case 4:
            if (is("name"))
                return Name;
            if (is("city"))
                return City;
            if (is("port"))
                return Port;
            if (is("ping"))
                return Ping;
            return is("load") ? Load : NoSlot;
        case 7:
            return is("country") ? Country : NoSlot;
        case 8:
            return is("protocol") ? Protocol : NoSlot;
        case 9:
            return is("wg_config") ? WgConfig : NoSlot;
        case 10:
            if (is("ip_address"))
                return IpAddress;
            return is("is_premium") ? IsPremium : NoSlot;
        case 12:
            return is("country_code") ? CountryCode : NoSlot;
        case 15:
            return is("connected_users") ? ConnectedUsers : NoSlot;
        default:
            return NoSlot;
        }
    }
};

VpnServer VpnServer::fromFields(const Fields &fields, JsonFields::TextCache *repeated)
{
    // Texts that many servers share come from the cache when there is one.
    const auto sharedTextOr = [repeated](const Field &field, QLatin1StringView key,
                                         const QString &fallback) {
        if (repeated && field.kind() == Field::Kind::Text)
            return repeated->text(field.text());
        return JsonFields::textOr(field, key, fallback, "server"_L1);
    };
    constexpr auto record = "server"_L1;
    using JsonFields::requiredInteger;
    using JsonFields::textOr;
    VpnServer server;
    server.m_id = requiredInteger(fields.id, "id"_L1, record);
    server.m_name = textOr(fields.name, "name"_L1, QString(), record);
    server.m_country = sharedTextOr(fields.country, "country"_L1, QString());
    server.m_countryCode = upperCase(sharedTextOr(fields.countryCode, "country_code"_L1, u"UN"_s));
    server.m_city = sharedTextOr(fields.city, "city"_L1, QString());
    server.m_ipAddress = textOr(fields.ipAddress, "ip_address"_L1, QString(), record);
    server.m_port = requiredInteger(fields.port, "port"_L1, record);
    server.m_protocol = sharedTextOr(fields.protocol, "protocol"_L1, u"udp"_s);
    server.m_ping = requiredInteger(fields.ping, "ping"_L1, record);
    server.m_load = requiredInteger(fields.load, "load"_L1, record);
    server.m_isPremium = JsonFields::isServerPremium(fields.isPremium);
    server.m_connectedUsers = JsonFields::integerOr(fields.connectedUsers, 0);
    if (!fields.wgConfig.isMissingOrNull())
        server.m_wgConfig = textOr(fields.wgConfig, "wg_config"_L1, QString(), record);
    return server;
}

VpnServer VpnServer::fromJson(const QJsonObject &object)
{
    return fromFields(Fields(object), nullptr);
}

VpnServer VpnServer::fromJson(JsonReader::Value object, JsonFields::TextCache *repeated)
{
    if (!object.isObject())
        throw AppException(u"Invalid server data: not a JSON object"_s);
    return fromFields(Fields(object), repeated);
}

VpnServer VpnServer::fromJsonText(const QByteArray &text)
{
    const JsonReader json(text);
    if (!json.ok())
        throw AppException(u"Invalid server data: "_s + json.error());
    return fromJson(json.root());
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
