#pragma once

// Layer velmora_records (core, models, l10n): Qt Core and QCoro, nothing else of the client.

#include <QAnyStringView>
#include <QString>
#include <string>
#include <string_view>
#include <unordered_map>

namespace JsonFields {

// Hands out one shared QString for texts that come again and again (the countries and cities
// of a catalogue), so that thousands of records do not each allocate the same text. Bounded:
// past MaxTexts different texts, further ones are simply made each time.
class TextCache final {
public:
    // Each new text goes through shape, when given, before it is handed out and kept.
    explicit TextCache(QString (*shape)(QString) = nullptr) : m_shape(shape) {}

    QString text(QAnyStringView text);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const
        {
            return std::hash<std::string_view>()(text);
        }
    };
    static constexpr std::size_t MaxTexts = 256;
    QString (*m_shape)(QString);
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_texts; // UTF-8 -> text
};

} // namespace JsonFields
