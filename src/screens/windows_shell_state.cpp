/*
 * Keeps the section on show and turns the tunnel's stage into a status pill's words and colours.
 * Three setters attach the session, the tunnel and the string table, each dropping the connections
 * to its previous source first. Session changes can move the section, while stage and language
 * changes end in one shared signal, after which the getters work their values out afresh from the
 * current stage. The remembered stage and sign-in flag serve only to tell a real change from a
 * repeated notification.
 */
#include "windows_shell_state.h"

#include "presentation/theme.h"

using namespace Qt::StringLiterals;
using Stage = VpnProvider::AppVpnStage;

namespace {

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

WindowsShellState::WindowsShellState(QObject *parent) : QObject(parent) {}

QString WindowsShellState::statusText(Stage stage, const AppLocalizations &strings)
{
    switch (stage) {
    case Stage::idle:
        return strings.statusDisconnected();
    case Stage::connecting:
        return strings.statusConnecting();
    case Stage::connected:
        return strings.statusConnected();
    case Stage::disconnecting:
        return strings.statusDisconnecting();
    case Stage::error:
        return u"ERROR"_s;
    }
    return QString();
}

QColor WindowsShellState::statusColor(Stage stage)
{
    switch (stage) {
    case Stage::connecting:
    case Stage::disconnecting:
        return ThemeTable::color(ThemeTable::Accent);
    case Stage::connected:
        return ThemeTable::color(ThemeTable::Connected);
    case Stage::error:
        return ThemeTable::color(ThemeTable::Error);
    case Stage::idle:
        break;
    }
    // Reached by idle, and by a value outside the enum.
    return ThemeTable::color(ThemeTable::DimText);
}

void WindowsShellState::setAuth(AuthProvider *auth)
{
    if (auth == m_auth)
        return;
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (m_auth) {
        // A user already signed in at this point is the starting state, so a later notification
        // for the same session does not move the section.
        m_signedIn = m_auth->hasUser();
        connect(m_auth, &AuthProvider::changed, this, &WindowsShellState::followSession);
    }
    emit authChanged();
}

void WindowsShellState::setVpn(VpnProvider *vpn)
{
    if (vpn == m_vpn)
        return;
    if (m_vpn)
        disconnect(m_vpn, nullptr, this, nullptr);
    m_vpn = vpn;
    if (m_vpn)
        connect(m_vpn, &VpnProvider::changed, this, &WindowsShellState::followStage);
    // Stored before the signals go out, so followStage() compares the next notification with this
    // provider's stage; without a provider it is idle.
    m_stage = stage();
    emit vpnChanged();
    emit statusChanged();
}

void WindowsShellState::setStrings(AppStrings *strings)
{
    if (strings == m_strings)
        return;
    if (m_strings)
        disconnect(m_strings, nullptr, this, nullptr);
    m_strings = strings;
    if (m_strings)
        connect(m_strings, &AppStrings::languageChanged, this, &WindowsShellState::statusChanged);
    emit stringsChanged();
    emit statusChanged();
}

void WindowsShellState::setSection(Section section)
{
    if (section == m_section)
        return;
    m_section = section;
    emit sectionChanged();
}

Stage WindowsShellState::stage() const
{
    return m_vpn ? m_vpn->stage() : Stage::idle;
}

void WindowsShellState::followSession()
{
    const bool signedIn = m_auth && m_auth->hasUser();
    // Only the step from signed out to signed in counts: a change while the user stays signed in
    // keeps the section they chose.
    if (signedIn && !m_signedIn)
        setSection(Section::Vpn);
    m_signedIn = signedIn;
}

void WindowsShellState::followStage()
{
    // The controller notifies every second while connected; the pill only cares for stages.
    if (stage() == m_stage)
        return;
    m_stage = stage();
    emit statusChanged();
}

QString WindowsShellState::statusText() const
{
    // Without a string table, a default-constructed AppLocalizations supplies the words.
    return statusText(stage(), m_strings ? m_strings->localizations() : AppLocalizations());
}

QColor WindowsShellState::statusColor() const
{
    return statusColor(stage());
}

QColor WindowsShellState::statusFill() const
{
    return withAlpha(statusColor(), 0.12);
}

QColor WindowsShellState::statusBorder() const
{
    return withAlpha(statusColor(), 0.30);
}
