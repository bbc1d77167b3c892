/*
 * Keeps Qt's own translators in step with the settings' language. A settings change leads to
 * follow(), which reduces the language to "es" or "en" and calls install() only when that differs
 * from m_language. install() replaces the whole set of translators and then has the engine
 * re-evaluate its texts.
 */
#include "toolkit_translations.h"

#include "core/diagnostics.h"
#include "providers/settings_provider.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>

ToolkitTranslations::ToolkitTranslations(SettingsProvider &settings, QQmlEngine *engine,
                                         QObject *parent)
    : QObject(parent), m_settings(settings), m_engine(engine)
{
    connect(&m_settings, &SettingsProvider::changed, this, &ToolkitTranslations::follow);
    // m_language is still empty here, so this first call always installs.
    follow();
}

ToolkitTranslations::~ToolkitTranslations()
{
    removeAll();
}

void ToolkitTranslations::follow()
{
    // Only the two interface languages exist; anything but "es" is English.
    const QString language =
        m_settings.language() == QLatin1String("es") ? QStringLiteral("es") : QStringLiteral("en");
    // The settings signal changes of other values too; this keeps them from retranslating the
    // whole interface.
    if (language == m_language)
        return;
    install(language);
}

void ToolkitTranslations::install(const QString &language)
{
    removeAll();
    m_language = language;
    QLocale::setDefault(QLocale(language));
    if (language != QLatin1String("en")) {
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        for (const char *catalogue : {"qtbase", "qtdeclarative"}) {
            auto translator = std::make_unique<QTranslator>();
            const QString name = QStringLiteral("%1_%2").arg(QLatin1String(catalogue), language);
            if (!translator->load(name, folder)) {
                diagnostic(
                    QStringLiteral("Qt's translations %1 not found in %2").arg(name, folder));
                // A missing catalogue is only logged; the other one is still tried.
                continue;
            }
            QCoreApplication::installTranslator(translator.get());
            m_translators.push_back(std::move(translator));
        }
    }
    // Comes last, so that re-evaluated bindings already find the new translators and locale.
    if (m_engine)
        m_engine->retranslate();
}

void ToolkitTranslations::removeAll()
{
    // The application holds bare pointers to the translators, so they are taken out before clear()
    // destroys them.
    for (const auto &translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
    m_translators.clear();
}
