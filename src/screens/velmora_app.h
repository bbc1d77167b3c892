#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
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
//
// It also makes the root's page choice (`gatePage`): the splash until the session and the
// settings have both been restored, then the sign-in screen or the main window, whichever
// fits the session. The choice is made again on every notification of either.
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
    Q_PROPERTY(GatePage gatePage READ gatePage NOTIFY gatePageChanged)
    // The command-line arguments after the program name, as given (UTF-8, in order).
    Q_PROPERTY(QStringList arguments READ arguments CONSTANT)

public:
    // What the root shows.
    enum class GatePage {
        Splash, // the session or the settings are still being restored
        SignIn, // restored, nobody signed in
        Shell,  // restored, someone signed in: the main window
    };
    Q_ENUM(GatePage)

    static GatePage choosePage(bool sessionLoading, bool settingsLoaded, bool signedIn);

    explicit VelmoraApp(AppContext &context, QObject *parent = nullptr);
    ~VelmoraApp() override;

    // The instance QML gets; set by the application before the engine loads anything.
    static void setInstance(VelmoraApp *app);
    static VelmoraApp *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static VelmoraApp *instance();
    // Readies an engine for the screens before it loads any: the module's files in its
    // sub-folders (desktop/, widgets/) import it by name, and its qmldir is at qrc:/Velmora.
    static void prepareEngine(QQmlEngine &engine);

    AppContext &context() { return m_context; }
    AuthProvider *auth();
    SettingsProvider *settings();
    VpnProvider *vpn();
    bool hasVpn() const;
    AppStrings *strings() { return m_strings; }
    QUrl websiteUrl() const;
    QUrl subscribeUrl() const;
    QString apiBase() const;
    GatePage gatePage() const { return m_gatePage; }
    const QStringList &arguments() const { return m_arguments; }
    // Set once by the application before the screens load.
    void setArguments(QStringList arguments) { m_arguments = std::move(arguments); }

    // Opens an address in the default browser; a failure is ignored.
    Q_INVOKABLE void openUrl(const QUrl &url) const;

signals:
    void vpnCreated();
    void gatePageChanged();

private:
    void updateGatePage();

    AppContext &m_context;
    AppStrings *m_strings;
    GatePage m_gatePage = GatePage::Splash;
    QStringList m_arguments;
};
