/*
 * Turns a text into a QString, looking UTF-8 texts up by their raw bytes first, so that a repeated
 * one is neither converted nor shaped again.
 */
#include "text_cache.h"

#include <type_traits>

namespace JsonFields {

QString TextCache::text(QAnyStringView text)
{
    const auto make = [this](auto view) {
        QString made = view.toString();
        return m_shape ? m_shape(std::move(made)) : made;
    };
    return text.visit([this, &make](auto view) {
        // Only UTF-8 texts (from JsonReader) are worth keeping; others are made as they are.
        if constexpr (std::is_same_v<decltype(view), QUtf8StringView>) {
            const std::string_view utf8(view.data(), std::size_t(view.size()));
            // The transparent hash lets a string_view be looked up without building a std::string.
            if (const auto known = m_texts.find(utf8); known != m_texts.end())
                return known->second;
            QString made = make(view);
            // Nothing is evicted: a full cache still answers for the texts it holds.
            if (m_texts.size() < MaxTexts)
                m_texts.emplace(utf8, made);
            return made;
        } else {
            return make(view);
        }
    });
}

} // namespace JsonFields
