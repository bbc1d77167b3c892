#pragma once

#include "json_reader.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// The signed-in account. Immutable: a change of plan or usage makes a new record.
class User final {
    Q_GADGET
    Q_PROPERTY(qint64 id READ id CONSTANT)
    Q_PROPERTY(QString email READ email CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool isPremium READ isPremium CONSTANT)
    Q_PROPERTY(qint64 dataUsedBytes READ dataUsedBytes CONSTANT)
    Q_PROPERTY(qint64 dataLimitBytes READ dataLimitBytes CONSTANT)
    Q_PROPERTY(qint64 remainingBytes READ remainingBytes CONSTANT)
    Q_PROPERTY(bool hasData READ hasData CONSTANT)

public:
    static constexpr qint64 DefaultDataLimit = 1073741824; // 1 GiB

    User() = default;
    User(qint64 id, QString email, QString name, bool isPremium, qint64 dataUsedBytes,
         qint64 dataLimitBytes);

    // Throws AppException when "id" is missing or not a decimal integer, or when a text
    // field holds something other than a string. An object that went through
    // QJsonDocument::fromJson cannot tell 42.0 from 42; one from JsonFields::toJsonObject()
    // can, and so can the JsonReader form.
    [[nodiscard]] static User fromJson(const QJsonObject &object);
    // The same rules read straight from a decoded reply; also throws when it is not an object.
    [[nodiscard]] static User fromJson(JsonReader::Value object);

    qint64 id() const { return m_id; }
    const QString &email() const { return m_email; }
    const QString &name() const { return m_name; }
    bool isPremium() const { return m_isPremium; }
    qint64 dataUsedBytes() const { return m_dataUsedBytes; }
    qint64 dataLimitBytes() const { return m_dataLimitBytes; }

    // -1 for premium accounts; otherwise what is left of the limit, within 0..limit.
    qint64 remainingBytes() const;
    bool hasData() const;

    bool operator==(const User &) const = default;

private:
    qint64 m_id = 0;
    QString m_email;
    QString m_name;
    bool m_isPremium = false;
    qint64 m_dataUsedBytes = 0;
    qint64 m_dataLimitBytes = DefaultDataLimit;
};

Q_DECLARE_METATYPE(User)
