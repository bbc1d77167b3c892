#pragma once

#include "json_reader.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <memory>
#include <optional>

namespace JsonFields {
class TextCache;
}

// One entry of the server catalogue. Immutable. Only the single-server reply carries a
// WireGuard configuration (wgConfig); records read from the list or from toJson() have none.
class VpnServer final {
    Q_GADGET
    Q_PROPERTY(qint64 id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString country READ country CONSTANT)
    Q_PROPERTY(QString countryCode READ countryCode CONSTANT)
    Q_PROPERTY(QString city READ city CONSTANT)
    Q_PROPERTY(QString ipAddress READ ipAddress CONSTANT)
    Q_PROPERTY(qint64 port READ port CONSTANT)
    Q_PROPERTY(QString protocol READ protocol CONSTANT)
    Q_PROPERTY(qint64 ping READ ping CONSTANT)
    Q_PROPERTY(qint64 load READ load CONSTANT)
    Q_PROPERTY(bool isPremium READ isPremium CONSTANT)
    Q_PROPERTY(qint64 connectedUsers READ connectedUsers CONSTANT)
    Q_PROPERTY(bool isFull READ isFull CONSTANT)
    Q_PROPERTY(QString flagEmoji READ flagEmoji CONSTANT)

public:
    // A server with this many connected users or more is full everywhere.
    static constexpr qint64 FullUserCount = 100;

    VpnServer() = default;

    // Throws AppException when a required integer ("id", "port", "ping", "load") is
    // missing, null or not a decimal integer, or when a text field is not a string.
    // An object that went through QJsonDocument::fromJson cannot tell 42.0 from 42; one from
    // JsonFields::toJsonObject() can, and so can the JsonReader form.
    [[nodiscard]] static VpnServer fromJson(const QJsonObject &object);
    // The same rules read straight from a decoded reply; also throws when it is not an object.
    [[nodiscard]] static VpnServer fromJson(JsonReader::Value object);

    class Builder;

    // fromJson() of a JSON text read with JsonReader, so that "id": 42.0 fails as it does in
    // a backend reply. Throws AppException when the text is not valid JSON or not an object.
    [[nodiscard]] static VpnServer fromJsonText(const QByteArray &text);

    // Exactly the keys the stored selected server uses: "id", "name", "country",
    // "country_code", "city", "ip_address", "port", "protocol", "ping", "load",
    // "is_premium", "connected_users". wgConfig is never written. QJsonObject keeps its keys
    // sorted, so this form cannot keep that order: store toJsonText() instead.
    QJsonObject toJson() const;
    // The same members as compact JSON text, in exactly the order above.
    QByteArray toJsonText() const;

    qint64 id() const { return m_id; }
    const QString &name() const { return m_name; }
    const QString &country() const { return m_country; }
    const QString &countryCode() const { return m_countryCode; }
    const QString &city() const { return m_city; }
    const QString &ipAddress() const { return m_ipAddress; }
    qint64 port() const { return m_port; }
    const QString &protocol() const { return m_protocol; }
    qint64 ping() const { return m_ping; }
    qint64 load() const { return m_load; }
    bool isPremium() const { return m_isPremium; }
    qint64 connectedUsers() const { return m_connectedUsers; }
    const std::optional<QString> &wgConfig() const { return m_wgConfig; }

    bool isFull() const { return m_connectedUsers >= FullUserCount; }
    QString flagEmoji() const;

    bool operator==(const VpnServer &) const = default;

private:
    struct Fields; // the members a record reads, from either kind of object
    // With caches, the country, city and protocol texts that servers share come from texts,
    // and the country codes from codes, instead of being made anew for each server.
    [[nodiscard]] static VpnServer fromFields(const Fields &fields, JsonFields::TextCache *texts,
                                              JsonFields::TextCache *codes);

    qint64 m_id = 0;
    QString m_name;
    QString m_country;
    QString m_countryCode = QStringLiteral("UN");
    QString m_city;
    QString m_ipAddress;
    qint64 m_port = 0;
    QString m_protocol = QStringLiteral("udp");
    qint64 m_ping = 0;
    qint64 m_load = 0;
    bool m_isPremium = false;
    qint64 m_connectedUsers = 0;
    std::optional<QString> m_wgConfig;
};

// Builds servers from members that arrive one at a time, as a reply read with a streaming
// JsonReader delivers them, by the same rules as fromJson():
//
//     builder.start();
//     builder.add(key, value); // for each member
//     servers.append(builder.build());
class VpnServer::Builder final {
public:
    Builder();
    ~Builder();
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

    // Forgets the members of the last server.
    void start();
    // One member; a text it holds must stay valid until build().
    void add(QUtf8StringView key, JsonReader::Value value);
    // The server from the members added since start(); throws AppException as fromJson() does.
    // The texts that servers share (countries, codes, cities, protocols) are made once per
    // builder, not once per server.
    [[nodiscard]] VpnServer build();

private:
    std::unique_ptr<Fields> m_fields;
    std::unique_ptr<JsonFields::TextCache> m_texts;
    std::unique_ptr<JsonFields::TextCache> m_codes;
};

// Moved in memory as it is (its members are), so a growing list reallocates in place.
Q_DECLARE_TYPEINFO(VpnServer, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(VpnServer)
