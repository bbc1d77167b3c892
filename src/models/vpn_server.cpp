/*
 * Turns server objects into VpnServer records and writes them back as JSON. Each way in first
 * fills a Fields, either from a QJsonObject, from a JsonReader object or member by member through
 * Builder; fromFields() then applies one set of checks and defaults to it. Builder also lends
 * fromFields() two text caches that last as long as the builder, while the fromJson() forms work
 * without any. A Fields filled from a JsonReader refers to the reader's text, so the reader has to
 * live until the record is built.
 */
#include "vpn_server.h"

#include "core/app_exception.h"
#include "json_fields.h"
#include "text_cache.h"
#include "json_text.h"

#include <cstring>

using namespace Qt::StringLiterals;

using JsonFields::Field;

namespace {

// text.toUpper(), without Unicode's tables for the usual two ASCII letters.
QString upperCase(QString text)
{
    // The first pass only reads, through as_const so that a shared string does not detach. A text
    // without lower-case letters is therefore returned without a copy of its characters.
    bool lower = false;
    for (const QChar c : std::as_const(text)) {
        // Nothing has been changed yet at this point, so toUpper() gets the whole original text
        // even when ASCII letters came before this character.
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

    Fields() = default;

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

    // Found in one pass over the members: a catalogue holds thousands of servers.
    explicit Fields(JsonReader::Value object)
    {
        // Members are set in text order, which is what makes the last of repeated keys win.
        for (qsizetype i = 0, size = object.size(); i < size; ++i)
            set(object.keyAt(i), object.valueAt(i));
    }

    // The member key holds value; a key that repeats counts with its last value, as in a
    // QJsonObject. Keys the record does not read are passed over.
    void set(QUtf8StringView key, JsonReader::Value value)
    {
        if (Field *field = fieldFor(key))
            *field = value;
    }

private:
    // Finds the field for a key by its length first, then by its bytes; null means the record does
    // not read that key. A new key has to go under the case of its exact length: "port" belongs to
    // case 4. Under a shorter case only its beginning would be compared, and under a longer one
    // memcmp could read past the literal's end.
    Field *fieldFor(QUtf8StringView key)
    {
        // Each case compares keys of its own length only.
        const auto is = [key](const char *name) {
            return std::memcmp(key.data(), name, std::size_t(key.size())) == 0;
        };
        switch (key.size()) {
        case 2:
            return is("id") ? &id : nullptr;
        case 4:
            if (is("name"))
                return &name;
            if (is("city"))
                return &city;
            if (is("port"))
                return &port;
            if (is("ping"))
                return &ping;
            return is("load") ? &load : nullptr;
        case 7:
            return is("country") ? &country : nullptr;
        case 8:
            return is("protocol") ? &protocol : nullptr;
        case 9:
            return is("wg_config") ? &wgConfig : nullptr;
        case 10:
            if (is("ip_address"))
                return &ipAddress;
            return is("is_premium") ? &isPremium : nullptr;
        case 12:
            return is("country_code") ? &countryCode : nullptr;
        case 15:
            return is("connected_users") ? &connectedUsers : nullptr;
        // An empty key ends here too, so memcmp is never called with its data pointer.
        default:
            return nullptr;
        }
    }
};

// The country codes of a catalogue are kept already upper case.
VpnServer::Builder::Builder()
    : m_fields(std::make_unique<Fields>()),
      m_texts(std::make_unique<JsonFields::TextCache>()),
      m_codes(std::make_unique<JsonFields::TextCache>(upperCase))
{}

// Defined here because the header only declares Fields and TextCache, and unique_ptr needs the
// complete types to delete them.
VpnServer::Builder::~Builder() = default;

// Without this, a member absent from the next server would keep the previous server's value. The
// caches stay, since sharing texts across servers is their purpose.
void VpnServer::Builder::start()
{
    *m_fields = Fields();
}

void VpnServer::Builder::add(QUtf8StringView key, JsonReader::Value value)
{
    m_fields->set(key, value);
}

// Leaves the gathered members in place, so start() has to come before the next server's first
// add().
VpnServer VpnServer::Builder::build()
{
    return fromFields(*m_fields, m_texts.get(), m_codes.get());
}

// Reads the fields one after another, so with several bad ones the exception names the first in
// this order. The half-filled server is dropped when that happens.
VpnServer VpnServer::fromFields(const Fields &fields, JsonFields::TextCache *texts,
                                JsonFields::TextCache *codes)
{
    constexpr auto record = "server"_L1;
    using JsonFields::requiredInteger;
    using JsonFields::textOr;
    // Texts that many servers share come from a cache when there is one.
    const auto sharedTextOr = [record](JsonFields::TextCache *cache, const Field &field,
                                       QLatin1StringView key, const QString &fallback) {
        // Only a real text may take the cache path. A missing, null or wrongly typed member has to
        // reach textOr(), which picks the fallback or throws.
        if (cache && field.kind() == Field::Kind::Text)
            return cache->text(field.text());
        return textOr(field, key, fallback, record);
    };
    VpnServer server;
    server.m_id = requiredInteger(fields.id, "id"_L1, record);
    server.m_name = textOr(fields.name, "name"_L1, QString(), record);
    server.m_country = sharedTextOr(texts, fields.country, "country"_L1, QString());
    // A code from the cache is upper case already: upperCase() hands it back untouched.
    server.m_countryCode =
        upperCase(sharedTextOr(codes, fields.countryCode, "country_code"_L1, u"UN"_s));
    server.m_city = sharedTextOr(texts, fields.city, "city"_L1, QString());
    server.m_ipAddress = textOr(fields.ipAddress, "ip_address"_L1, QString(), record);
    server.m_port = requiredInteger(fields.port, "port"_L1, record);
    server.m_protocol = sharedTextOr(texts, fields.protocol, "protocol"_L1, u"udp"_s);
    // Only the type is checked, not the range: a negative ping is stored as it is.
    server.m_ping = requiredInteger(fields.ping, "ping"_L1, record);
    server.m_load = requiredInteger(fields.load, "load"_L1, record);
    server.m_isPremium = JsonFields::isServerPremium(fields.isPremium);
    server.m_connectedUsers = JsonFields::integerOr(fields.connectedUsers, 0);
    // The test keeps the optional unset for an absent or null member; textOr() alone would set it
    // to the fallback, an empty string.
    if (!fields.wgConfig.isMissingOrNull())
        server.m_wgConfig = textOr(fields.wgConfig, "wg_config"_L1, QString(), record);
    return server;
}

VpnServer VpnServer::fromJson(const QJsonObject &object)
{
    return fromFields(Fields(object), nullptr, nullptr);
}

VpnServer VpnServer::fromJson(JsonReader::Value object)
{
    // Needed before Fields reads the members: an array also has a size() above 0, and the loop
    // would then ask it for keys.
    if (!object.isObject())
        throw AppException(u"Invalid server data: not a JSON object"_s);
    return fromFields(Fields(object), nullptr, nullptr);
}

VpnServer VpnServer::fromJsonText(const QByteArray &text)
{
    // The reader is a local that outlives the fromJson() call below, as the fields refer to its
    // text. The finished record holds QStrings of its own.
    const JsonReader json(text);
    if (!json.ok())
        throw AppException(u"Invalid server data: "_s + json.error());
    return fromJson(json.root());
}

QJsonObject VpnServer::toJson() const
{
    // A member added here has to be added to toJsonText() as well, or the two forms differ.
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
    // The order of these calls is the order of the keys in the text. The chain works on a
    // temporary writer that lives until the end of the statement, and toJson() returns a separate
    // byte array.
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
    // The size counts UTF-16 units. The fallback code "UN" has two, so a server without a code
    // takes the flag path below, while an empty or three-letter code gets the globe.
    if (m_countryCode.size() != 2) {
        const char32_t globe = 0x1F310;
        return QString::fromUcs4(&globe, 1);
    }
    // Regional indicator symbols sit 127397 (0x1F1A5) code points above 'A'..'Z'; other
    // characters are shifted the same way, without a check.
    // The code is upper case since construction.
    const char32_t symbols[2] = {char32_t(m_countryCode[0].unicode()) + 0x1F1A5,
                                 char32_t(m_countryCode[1].unicode()) + 0x1F1A5};
    // "DE" gives 0x44 + 0x1F1A5 = 0x1F1E9 and 0x45 + 0x1F1A5 = 0x1F1EA, a pair that fonts with
    // flags draw as one. The length is passed because the array has no terminating zero.
    return QString::fromUcs4(symbols, 2);
}
