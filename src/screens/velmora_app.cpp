/*
 * Gives QML one object through which it reaches the shared state, and decides which page the root
 * shows. Most getters forward to AppContext, so little is stored here beyond the strings, the
 * arguments and the current page. The application must call setInstance() before an engine asks
 * for the singleton, since create() hands out that instance and makes none.
 */
#include "velmora_app.h"

#include "app/app_context.h"
#include "l10n/app_strings.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "providers/vpn_provider.h"
#include "services/api_service.h"

#include <QDesktopServices>
#include <QPointer>

namespace {
// A QPointer, so instance() gives null once the object has been destroyed.
QPointer<VelmoraApp> g_instance;
}

VelmoraApp::VelmoraApp(AppContext &context, QObject *parent)
    : QObject(parent), m_context(context), m_strings(new AppStrings(this))
{
    // Every screen's texts follow the settings' language at once.
    const auto followLanguage = [this] { m_strings->setLanguage(m_context.settings().language()); };
    connect(&m_context.settings(), &SettingsProvider::changed, this, followLanguage);
    // Connected ahead of updateGatePage, so on a settings change the strings switch language
    // before the page is chosen.
    followLanguage();

    connect(&m_context.auth(), &AuthProvider::changed, this, &VelmoraApp::updateGatePage);
    connect(&m_context.settings(), &SettingsProvider::changed, this, &VelmoraApp::updateGatePage);
    updateGatePage();
}

VelmoraApp::~VelmoraApp() = default;

void VelmoraApp::setInstance(VelmoraApp *app)
{
    g_instance = app;
}

VelmoraApp *VelmoraApp::create(QQmlEngine *, QJSEngine *)
{
    Q_ASSERT(g_instance);
    // The application keeps ownership; QML must not delete it.
    QJSEngine::setObjectOwnership(g_instance.data(), QJSEngine::CppOwnership);
    return g_instance.data();
}

void VelmoraApp::prepareEngine(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
}

VelmoraApp *VelmoraApp::instance()
{
    return g_instance.data();
}

VelmoraApp::GatePage VelmoraApp::choosePage(bool sessionLoading, bool settingsLoaded, bool signedIn)
{
    // Waiting for both keeps the sign-in screen from flashing up before a stored session is
    // restored.
    if (sessionLoading || !settingsLoaded)
        return GatePage::Splash;
    return signedIn ? GatePage::Shell : GatePage::SignIn;
}

void VelmoraApp::updateGatePage()
{
    const AuthProvider &auth = m_context.auth();
    const GatePage page = choosePage(auth.loading(), m_context.settings().loaded(), auth.hasUser());
    if (page == m_gatePage)
        return;
    m_gatePage = page;
    emit gatePageChanged();
}

AuthProvider *VelmoraApp::auth()
{
    return &m_context.auth();
}

SettingsProvider *VelmoraApp::settings()
{
    return &m_context.settings();
}

VpnProvider *VelmoraApp::vpn()
{
    // Must be read before vpn() is called, as that call creates the controller. The signal follows
    // the creation, so its handlers find hasVpn true.
    const bool created = !m_context.hasVpn();
    VpnProvider *vpn = &m_context.vpn();
    if (created)
        emit vpnCreated();
    return vpn;
}

bool VelmoraApp::hasVpn() const
{
    return m_context.hasVpn();
}

QUrl VelmoraApp::websiteUrl() const
{
    return m_context.api().config().websiteUrl();
}

QUrl VelmoraApp::subscribeUrl() const
{
    return m_context.api().config().subscribeUrl();
}

QString VelmoraApp::apiBase() const
{
    return m_context.api().config().base.toString();
}

void VelmoraApp::openUrl(const QUrl &url) const
{
    QDesktopServices::openUrl(url);
}
