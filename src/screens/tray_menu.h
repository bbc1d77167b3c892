#pragma once

#include "models/user.h"
#include "providers/vpn_provider.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class AuthProvider;
class SettingsProvider;

// One entry of the tray icon's context menu.
struct TrayMenuItem {
    enum class Kind { Normal, Separator };

    QString key; // what a click reports; empty for separators
    Kind kind = Kind::Normal;
    QString label; // empty for separators
    bool disabled = false;

    bool operator==(const TrayMenuItem &) const = default;
};

// What the menu shows, read from the session and the connection controller.
struct TrayMenuState {
    VpnProvider::AppVpnStage stage = VpnProvider::AppVpnStage::idle;
    std::optional<QString> serverName; // the selected server's name
    std::optional<User> user;
};

// The five values the menu was last built from. All empty until the first build, so the
// first change always rebuilds. "No value" only ever equals "no value".
struct TraySnapshot {
    std::optional<VpnProvider::AppVpnStage> stage;
    std::optional<QString> serverName;
    std::optional<bool> connected;
    std::optional<bool> premium; // none while nobody is signed in
    // none while nobody is signed in, "premium", or the remaining GB with one decimal: the
    // menu writes two decimals but only follows the data in 0.1 GB steps.
    std::optional<QString> dataKey;

    bool operator==(const TraySnapshot &) const = default;
};

// The tray menu's contents and its click actions, apart from the tray icon itself so that
// both run without a desktop. The menu texts are English in every interface language.
class TrayMenu final {
public:
    struct Hooks {
        std::function<void()> showWindow;     // show the main window and focus it
        std::function<void(int)> exitProcess; // end the application with this code
    };

    // The state objects must outlive the menu (the application owns them for the process).
    TrayMenu(VpnProvider &vpn, AuthProvider &auth, SettingsProvider &settings, Hooks hooks);

    static TrayMenuState stateOf(const VpnProvider &vpn, const AuthProvider &auth);
    static QString statusLabel(VpnProvider::AppVpnStage stage,
                               const std::optional<QString> &serverName);
    // Empty while nobody is signed in.
    static QString dataLabel(const std::optional<User> &user);
    static QList<TrayMenuItem> build(const TrayMenuState &state);
    static TraySnapshot snapshotOf(const TrayMenuState &state);

    // The menu for the state objects as they are now.
    QList<TrayMenuItem> items() const;
    // Called after each change of the session or the connection: true, remembering the new
    // snapshot, when the menu must be rebuilt.
    bool takeChange();
    const TraySnapshot &snapshot() const { return m_snapshot; }

    // Runs the action of the item with this key; unknown keys do nothing. Finishes when the
    // action has: a connect is started, not waited for.
    QCoro::Task<> activate(QString key);

private:
    QPointer<VpnProvider> m_vpn;
    QPointer<AuthProvider> m_auth;
    QPointer<SettingsProvider> m_settings;
    Hooks m_hooks;
    TraySnapshot m_snapshot;
};
