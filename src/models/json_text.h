#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

// Writing JSON text with a fixed member order: QJsonObject sorts its keys, while request
// bodies and the stored server record have a fixed key order. ObjectWriter writes members in
// the order they are added. (Reading is JsonReader's.)
namespace JsonText {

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
