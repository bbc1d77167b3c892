#pragma once

// Layer velmora_records (core, models, l10n): Qt Core and QCoro, nothing else of the client.

#include "l10n/string_table.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// The interface texts for one language code: Spanish exactly when the code is "es"
// (case-sensitive), English for any other code. Cheap to build; holds nothing but the code.
class AppLocalizations final {
public:
    explicit AppLocalizations(QString languageCode = QString());

    const QString &languageCode() const { return m_languageCode; }

#define VELMORA_DECLARE_GETTER(key, en, es) QString key() const;
    VELMORA_APP_STRINGS(VELMORA_DECLARE_GETTER)
#undef VELMORA_DECLARE_GETTER

    // The text of a key given by name; an empty text for a name that is not a key.
    QString text(QStringView key) const;

    // Every key, in table order.
    static QStringList keys();
    static constexpr int keyCount()
    {
#define VELMORA_COUNT_KEY(key, en, es) +1
        return 0 VELMORA_APP_STRINGS(VELMORA_COUNT_KEY);
#undef VELMORA_COUNT_KEY
    }

private:
    bool isSpanish() const;

    QString m_languageCode;
};
