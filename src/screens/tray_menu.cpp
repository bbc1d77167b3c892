/*
 * Turns the session and connection state into the tray menu's items and carries out the clicked
 * one. stateOf() reads the live objects into a plain TrayMenuState, from which build() makes the
 * items and snapshotOf() a coarser summary. takeChange() compares that summary with the last one
 * to tell whether a rebuild is due. activate() hands the key to a free coroutine that holds its
 * own guarded pointers and hooks, so it can outlast the menu object.
 */
#include "tray_menu.h"

#include "core/app_exception.h"
#include "core/diagnostics.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"

using namespace Qt::StringLiterals;
using Stage = VpnProvider::AppVpnStage;

namespace {

// 1024 * 1024 * 1024, so 1610612736 remaining bytes are written as "1.50".
constexpr double BytesPerGb = 1073741824.0;

TrayMenuItem normal(QString key, QString label, bool disabled = false)
{
    return {std::move(key), TrayMenuItem::Kind::Normal, std::move(label), disabled};
}

TrayMenuItem separator()
{
    return {QString(), TrayMenuItem::Kind::Separator, QString(), true};
}

// A failure is logged and not passed on, so that "quit" still goes on to end the process when the
// tunnel cannot be removed.
QCoro::Task<> disconnectFromTray(QPointer<VpnProvider> vpn)
{
    try {
        if (vpn)
            co_await vpn->disconnect();
    } catch (const std::exception &e) {
        diagnostic(u"Could not remove the tunnel: "_s + stripExceptionPrefix(exceptionText(e)));
    }
}

// The parameters are taken by value because they must live in the coroutine's frame across each
// co_await; references could dangle. The QPointers turn null if their object is destroyed
// meanwhile, hence the repeated checks of vpn after a wait.
QCoro::Task<> runAction(QString key, QPointer<VpnProvider> vpn, QPointer<SettingsProvider> settings,
                        TrayMenu::Hooks hooks)
{
    if (!vpn)
        co_return;

    if (key == u"show"_s) {
        hooks.showWindow();
    } else if (key == u"connect"_s) {
        // The order is the user's own choice, then the best server known, and only with an empty
        // list a load followed by a second try.
        std::optional<VpnServer> server = vpn->selectedServer();
        if (!server)
            server = vpn->bestServer();
        if (!server && vpn->servers().isEmpty()) {
            co_await vpn->loadServers();
            if (!vpn)
                co_return;
            server = vpn->bestServer();
        }
        if (server) {
            vpn->selectServer(*server);
            // Followed through the controller's notifications, not waited for here.
            vpn->requestConnect(*server, settings.data());
        }
        // Runs with or without a server, so the user sees the progress or can pick one.
        hooks.showWindow();
    } else if (key == u"disconnect"_s) {
        co_await disconnectFromTray(vpn);
    } else if (key == u"quit"_s) {
        // The tunnel service goes before the process does.
        if (vpn->stage() == Stage::connected || vpn->stage() == Stage::connecting)
            co_await disconnectFromTray(vpn);
        // The last usage report of the session gets its short chance to reach the backend.
        if (vpn)
            co_await vpn->waitForFinalReports();
        hooks.exitProcess(0);
    }
}

} // namespace

TrayMenu::TrayMenu(VpnProvider &vpn, AuthProvider &auth, SettingsProvider &settings, Hooks hooks)
    : m_vpn(&vpn), m_auth(&auth), m_settings(&settings), m_hooks(std::move(hooks))
{}

TrayMenuState TrayMenu::stateOf(const VpnProvider &vpn, const AuthProvider &auth)
{
    TrayMenuState state;
    state.stage = vpn.stage();
    if (vpn.selectedServer())
        state.serverName = vpn.selectedServer()->name();
    state.user = auth.user();
    return state;
}

QString TrayMenu::statusLabel(Stage stage, const std::optional<QString> &serverName)
{
    switch (stage) {
    case Stage::idle:
        return u"\u25CB Disconnected"_s;
    case Stage::connecting:
        return u"\u25CC Connecting..."_s;
    case Stage::connected:
        return u"\u25CF Connected \u00B7 "_s + serverName.value_or(QString());
    case Stage::disconnecting:
        return u"\u25CC Disconnecting..."_s;
    case Stage::error:
        return u"\u2715 VPN Error"_s;
    }
    // Reached only by a value outside the enum; the switch has no default, so the compiler can
    // warn when a new stage is not handled.
    return QString();
}

QString TrayMenu::dataLabel(const std::optional<User> &user)
{
    if (!user)
        return QString();
    if (user->isPremium())
        return u"\u2605 Premium \u00B7 Unlimited data"_s;
    return u"\u25C8 "_s + QString::number(double(user->remainingBytes()) / BytesPerGb, 'f', 2) +
           u" GB remaining"_s;
}

QList<TrayMenuItem> TrayMenu::build(const TrayMenuState &state)
{
    QList<TrayMenuItem> items;
    items << normal(u"status"_s, statusLabel(state.stage, state.serverName), true);
    const QString data = dataLabel(state.user);
    if (!data.isEmpty())
        items << normal(u"data"_s, data, true);
    items << separator();
    // While connecting, neither entry appears. While disconnecting, idle or in error, "connect" is
    // offered.
    if (state.stage == Stage::connected)
        items << normal(u"disconnect"_s, u"Disconnect VPN"_s);
    if (state.stage != Stage::connected && state.stage != Stage::connecting)
        items << normal(u"connect"_s,
                        state.serverName ? u"Connect to "_s + *state.serverName : u"Connect VPN"_s);
    items << separator() << normal(u"show"_s, u"Open Velmora VPN"_s) << separator()
          << normal(u"quit"_s, u"Quit"_s);
    return items;
}

TraySnapshot TrayMenu::snapshotOf(const TrayMenuState &state)
{
    TraySnapshot snapshot;
    snapshot.stage = state.stage;
    snapshot.serverName = state.serverName;
    snapshot.connected = state.stage == Stage::connected;
    if (state.user) {
        snapshot.premium = state.user->isPremium();
        // One decimal here against two in the label: going from 1.52 to 1.48 GB keeps the key
        // "1.5" and the menu as it is, while 1.44 GB gives "1.4" and a rebuild. Premium accounts
        // have a fixed key, so their usage never causes one.
        snapshot.dataKey =
            state.user->isPremium()
                ? u"premium"_s
                : QString::number(double(state.user->remainingBytes()) / BytesPerGb, 'f', 1);
    }
    return snapshot;
}

QList<TrayMenuItem> TrayMenu::items() const
{
    if (!m_vpn || !m_auth)
        return {};
    return build(stateOf(*m_vpn, *m_auth));
}

// A true result also stores the new snapshot, so the caller must rebuild then: asking again
// without a change gives false.
bool TrayMenu::takeChange()
{
    if (!m_vpn || !m_auth)
        return false;
    TraySnapshot next = snapshotOf(stateOf(*m_vpn, *m_auth));
    // The first comparison always differs, because the stored stage is still empty and the new one
    // is set.
    if (next == m_snapshot)
        return false;
    m_snapshot = std::move(next);
    return true;
}

QCoro::Task<> TrayMenu::activate(QString key)
{
    // The action runs apart from this object, which may be gone before it finishes.
    return runAction(std::move(key), m_vpn, m_settings, m_hooks);
}
