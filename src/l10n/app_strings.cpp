/*
 * Switches the language of the string table and has QML bindings read their texts again.
 */
#include "app_strings.h"

AppStrings::AppStrings(QObject *parent) : QObject(parent), m_strings(QStringLiteral("en")) {}

void AppStrings::setLanguage(const QString &code)
{
    if (code == m_strings.languageCode())
        return;
    // Replaced before the signal goes out, because bindings read the new texts while it is being
    // delivered.
    m_strings = AppLocalizations(code);
    emit languageChanged();
}
