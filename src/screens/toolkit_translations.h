#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTranslator>
#include <memory>
#include <vector>

class QQmlEngine;
class SettingsProvider;

// Qt's own texts (standard buttons, the edit menu of text fields) follow the interface
// language: Qt's Spanish catalogues are installed while the language is "es" and removed
// otherwise, and the default locale follows as well. QML bindings are re-evaluated after each
// switch so nothing keeps the old language.
class ToolkitTranslations final : public QObject {
    Q_OBJECT

public:
    ToolkitTranslations(SettingsProvider &settings, QQmlEngine *engine, QObject *parent = nullptr);
    ~ToolkitTranslations() override;

    // The language whose catalogues are installed ("en" needs none).
    const QString &language() const { return m_language; }

private:
    void follow();
    void install(const QString &language);
    void removeAll();

    SettingsProvider &m_settings;
    QPointer<QQmlEngine> m_engine;
    QString m_language;
    std::vector<std::unique_ptr<QTranslator>> m_translators;
};
