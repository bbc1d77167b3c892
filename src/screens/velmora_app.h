#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

class AppContext;
class AppStrings;
class AuthProvider;
class SettingsProvider;
class VpnProvider;

// What every screen reaches: the three shared state objects, the string table for the current
// language, and the service's web addresses. The application owns the instance and hands it
// to QML as the `VelmoraApp` singleton; the connection controller is created the first time a
// screen reads `vpn` (the shell does, once someone is signed in).
class VelmoraApp final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(AuthProvider *auth READ auth CONSTANT)
    Q_PROPERTY(SettingsProvider *settings READ settings CONSTANT)
    Q_PROPERTY(VpnProvider *vpn READ vpn CONSTANT)
    Q_PROPERTY(bool hasVpn READ hasVpn NOTIFY vpnCreated)
    Q_PROPERTY(AppStrings *strings READ strings CONSTANT)
    Q_PROPERTY(QUrl websiteUrl READ websiteUrl CONSTANT)
    Q_PROPERTY(QUrl subscribeUrl READ subscribeUrl CONSTANT)
    Q_PROPERTY(QString apiBase READ apiBase CONSTANT)

public:
    explicit VelmoraApp(AppContext &context, QObject *parent = nullptr);
    ~VelmoraApp() override;

    // The instance QML gets; set by the application before the engine loads anything.
    static void setInstance(VelmoraApp *app);
    static VelmoraApp *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    AppContext &context() { return m_context; }
    AuthProvider *auth();
    SettingsProvider *settings();
    VpnProvider *vpn();
    bool hasVpn() const;
    AppStrings *strings() { return m_strings; }
    QUrl websiteUrl() const;
    QUrl subscribeUrl() const;
    QString apiBase() const;

    // Opens an address in the default browser; a failure is ignored.
    Q_INVOKABLE void openUrl(const QUrl &url) const;

signals:
    void vpnCreated();

private:
    AppContext &m_context;
    AppStrings *m_strings;
};
