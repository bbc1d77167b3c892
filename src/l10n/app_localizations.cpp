/*
 * Expands the string table twice: into an array searched by name and into one getter per key. Both
 * choose the language through isSpanish(), so they cannot disagree.
 */
#include "app_localizations.h"

#include <array>

namespace {

// The views point at string literals, which live as long as the program, so the table copies no
// text.
struct Entry {
    QStringView key;
    QStringView en;
    QStringView es;
};

// #key turns the name into a literal, and the empty u"" in front makes the joined literal UTF-16:
// the row for back becomes Entry{u"back", u"Back", u"Atrás"}.
#define VELMORA_ENTRY(key, en, es) Entry{u"" #key, u"" en, u"" es},
constexpr std::array entries{VELMORA_APP_STRINGS(VELMORA_ENTRY)};
#undef VELMORA_ENTRY

static_assert(entries.size() == AppLocalizations::keyCount());

} // namespace

AppLocalizations::AppLocalizations(QString languageCode) : m_languageCode(std::move(languageCode))
{}

// The one language test behind every getter.
bool AppLocalizations::isSpanish() const
{
    return m_languageCode == QLatin1String("es");
}

#define VELMORA_DEFINE_GETTER(key, en, es)                                                         \
    QString AppLocalizations::key() const                                                          \
    {                                                                                              \
        return isSpanish() ? QStringLiteral(es) : QStringLiteral(en);                              \
    }
VELMORA_APP_STRINGS(VELMORA_DEFINE_GETTER)
#undef VELMORA_DEFINE_GETTER

QString AppLocalizations::text(QStringView key) const
{
    // A linear search for an exact, case-sensitive match. toString() copies the text, while the
    // getters return static QStringLiteral data.
    for (const Entry &entry : entries) {
        if (entry.key == key)
            return (isSpanish() ? entry.es : entry.en).toString();
    }
    return QString();
}

QStringList AppLocalizations::keys()
{
    QStringList result;
    result.reserve(int(entries.size()));
    for (const Entry &entry : entries)
        result.append(entry.key.toString());
    return result;
}
