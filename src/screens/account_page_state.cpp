/*
 * Supplies the account page's texts and premium flag from the current user and language, and runs
 * sign-out. The getters read the user on each call and fall back when there is none. Sign-out
 * removes a connected tunnel first and logs out only if that succeeded.
 */
#include "account_page_state.h"

#include "core/app_exception.h"
#include "core/diagnostics.h"
#include "providers/auth_provider.h"
#include "providers/vpn_provider.h"

#include <QPointer>
#include <exception>

using namespace Qt::StringLiterals;

AccountPageState::AccountPageState(QObject *parent) : PageState(parent) {}

QString AccountPageState::profileTitle(const std::optional<User> &user)
{
    return user ? user->name() : u"User"_s;
}

QString AccountPageState::premiumButtonLabel(const QString &languageCode)
{
    // Only the exact code matches: "es" gives the Spanish label, "es-MX" the English one.
    return languageCode == u"es"_s ? u"Hacerse Premium"_s : u"Go Premium"_s;
}

QString AccountPageState::profileTitle() const
{
    return profileTitle(user());
}

QString AccountPageState::profileSubtitle() const
{
    const std::optional<User> current = user();
    return current ? current->email() : QString();
}

bool AccountPageState::premium() const
{
    const std::optional<User> current = user();
    return current && current->isPremium();
}

QString AccountPageState::premiumButtonLabel() const
{
    return premiumButtonLabel(language());
}

void AccountPageState::signOut()
{
    startFlow(signOutFlow());
}

QCoro::Task<> AccountPageState::signOutFlow()
{
    // Taken before the first suspension, these turn null if their objects are destroyed during the
    // wait, when this could no longer be used.
    QPointer<AccountPageState> self(this);
    QPointer<VpnProvider> vpn = this->vpn();
    QPointer<AuthProvider> auth = this->auth();

    if (vpn && vpn->stage() == VpnProvider::AppVpnStage::connected) {
        try {
            co_await vpn->disconnect();
        } catch (const std::exception &e) {
            diagnostic(u"Could not remove the tunnel: "_s + stripExceptionPrefix(exceptionText(e)));
            // Ends the flow before logout, so a failed disconnect leaves the user signed in.
            co_return;
        }
    }
    // The page may have gone while the tunnel was being removed.
    if (!self || !auth)
        co_return;
    co_await auth->logout();
}
