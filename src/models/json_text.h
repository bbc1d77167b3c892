#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLatin1StringView>
#include <QString>

// Reading and writing JSON text where QJsonDocument alone is not exact enough.
//
// Reading: QJsonValue folds a number written as 12.0 or 1e2 into the integer 12 or 100, so
// after QJsonDocument::fromJson nobody can tell "id": 42.0 from "id": 42. The records treat
// only integer literals and numeric strings as integers, so parse() keeps a number written
// with a fraction or an exponent as its literal text (a JSON string) when it is the value
// of one of the records' integer keys ("id", "port", "ping", "load", "connected_users",
// "data_used_bytes", "data_limit_bytes"). Such a string is not a decimal integer, which is
// exactly how the records must treat the number. Every other value decodes as
// QJsonDocument decodes it.
//
// Writing: QJsonObject sorts its keys, while request bodies and the stored server record
// have a fixed key order. ObjectWriter writes members in the order they are added.
namespace JsonText {

// QJsonDocument::fromJson(json, error) with the integer-key rule above.
QJsonDocument parse(const QByteArray &json, QJsonParseError *error = nullptr);

// Builds one compact JSON object, members in the order added, as UTF-8.
class ObjectWriter final {
public:
    ObjectWriter &addText(QLatin1StringView key, const QString &value);
    ObjectWriter &addInteger(QLatin1StringView key, qint64 value);
    ObjectWriter &addBool(QLatin1StringView key, bool value);

    // The finished object, e.g. {"email":"a@b.c","password":"..."}.
    QByteArray toJson() const;

private:
    void addKey(QLatin1StringView key);

    QByteArray m_members;
};

// value as a JSON string literal, quotes included.
QByteArray quoted(QStringView value);

} // namespace JsonText
