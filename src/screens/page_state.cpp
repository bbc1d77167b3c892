/*
 * Holds a page's inputs in guarded pointers; the setters swap them through replace, which moves
 * the connection and then signals the page.
 */
#include "page_state.h"

using namespace Qt::StringLiterals;

PageState::PageState(QObject *parent) : QObject(parent) {}

template <typename Input, typename Signal>
void PageState::replace(QPointer<Input> &slot, Input *value, Signal signal)
{
    if (value == slot)
        return;
    // Drops every connection from the old object to this one, including those made in followVpn,
    // so it must precede the assignment.
    if (slot)
        disconnect(slot, nullptr, this, nullptr);
    slot = value;
    if (slot && signal)
        connect(slot, signal, this, &PageState::changed);
    emit inputsChanged();
    emit changed();
}

void PageState::setAuth(AuthProvider *auth)
{
    replace(m_auth, auth, &AuthProvider::changed);
}

void PageState::setSettings(SettingsProvider *settings)
{
    replace(m_settings, settings, &SettingsProvider::changed);
}

void PageState::setVpn(VpnProvider *vpn)
{
    // Repeats the test in replace, which doesn't report an unchanged value, so that followVpn
    // isn't called again for the same controller.
    if (vpn == m_vpn)
        return;
    // The typed null signal leaves the controller unconnected.
    replace(m_vpn, vpn, static_cast<void (VpnProvider::*)()>(nullptr));
    followVpn(vpn);
}

void PageState::setStrings(AppStrings *strings)
{
    replace(m_strings, strings, &AppStrings::languageChanged);
}

void PageState::followVpn(VpnProvider *) {}

std::optional<User> PageState::user() const
{
    return m_auth ? m_auth->user() : std::nullopt;
}

QString PageState::language() const
{
    if (m_strings)
        return m_strings->language();
    return m_settings ? m_settings->language() : u"en"_s;
}
