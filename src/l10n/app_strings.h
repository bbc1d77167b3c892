#pragma once

// Layer velmora_records (core, models, l10n): Qt Core and QCoro, nothing else of the client.

#include "l10n/app_localizations.h"

#include <QObject>
#include <QString>

// The string table as QML sees it: one read-only property per key, all of them notified when
// `language` changes, so a binding such as `text: strings.signIn` follows a language switch
// without the screen being rebuilt. Screens bind `language` to the settings' language.
// Not final: QML wraps default-constructible types in a class of its own.
class AppStrings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
#define VELMORA_DECLARE_PROPERTY(key, en, es)                                                      \
    Q_PROPERTY(QString key READ key NOTIFY languageChanged)
    VELMORA_APP_STRINGS(VELMORA_DECLARE_PROPERTY)
#undef VELMORA_DECLARE_PROPERTY

public:
    explicit AppStrings(QObject *parent = nullptr);

    QString language() const
    {
        return m_strings.languageCode();
    }
    void setLanguage(const QString &code);

    const AppLocalizations &localizations() const
    {
        return m_strings;
    }

#define VELMORA_DEFINE_FORWARD(key, en, es)                                                        \
    QString key() const                                                                            \
    {                                                                                              \
        return m_strings.key();                                                                    \
    }
    VELMORA_APP_STRINGS(VELMORA_DEFINE_FORWARD)
#undef VELMORA_DEFINE_FORWARD

    // For texts whose key a screen computes at run time; "" for an unknown key.
    Q_INVOKABLE QString text(const QString &key) const
    {
        return m_strings.text(key);
    }

signals:
    void languageChanged();

private:
    AppLocalizations m_strings;
};
