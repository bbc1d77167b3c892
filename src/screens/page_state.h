#pragma once

#include "core/running_work.h"
#include "l10n/app_strings.h"
#include "models/user.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "providers/vpn_provider.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <optional>

// What a page's own state object takes from the application: the session, the settings, the
// connection controller and the string table, each set by the page (usually from VelmoraApp).
// changed() tells the page to read its texts again: after any change of the session, the
// settings or the language. Changes of the controller are left to the derived state
// (followVpn), because it reports every latency result and statistics tick.
class PageState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(AuthProvider *auth READ auth WRITE setAuth NOTIFY inputsChanged)
    Q_PROPERTY(SettingsProvider *settings READ settings WRITE setSettings NOTIFY inputsChanged)
    Q_PROPERTY(VpnProvider *vpn READ vpn WRITE setVpn NOTIFY inputsChanged)
    Q_PROPERTY(AppStrings *strings READ strings WRITE setStrings NOTIFY inputsChanged)

public:
    AuthProvider *auth() const { return m_auth; }
    void setAuth(AuthProvider *auth);
    SettingsProvider *settings() const { return m_settings; }
    void setSettings(SettingsProvider *settings);
    VpnProvider *vpn() const { return m_vpn; }
    void setVpn(VpnProvider *vpn);
    AppStrings *strings() const { return m_strings; }
    void setStrings(AppStrings *strings);

    // Whether a flow this page started (a sign-out, a save, a connect) is still running;
    // settle() waits for that (teardown and tests).
    bool settled() const { return m_work.settled(); }
    QCoro::Task<> settle() { return m_work.settle(); }

signals:
    void inputsChanged();
    void changed();

protected:
    explicit PageState(QObject *parent = nullptr);

    // The signed-in user, if any.
    std::optional<User> user() const;
    // The interface language: the string table's, else the settings', else English.
    QString language() const;
    // Called with the new controller (or none) whenever it is set; the old one's
    // connections to this object are already gone.
    virtual void followVpn(VpnProvider *vpn);
    // Runs a flow that QML or a timer starts and nobody awaits, counted until it ends.
    void startFlow(QCoro::Task<> flow) { m_work.start(std::move(flow)); }

private:
    template <typename Input, typename Signal>
    void replace(QPointer<Input> &slot, Input *value, Signal signal);

    QPointer<AuthProvider> m_auth;
    QPointer<SettingsProvider> m_settings;
    QPointer<VpnProvider> m_vpn;
    QPointer<AppStrings> m_strings;
    RunningWork m_work;
};
