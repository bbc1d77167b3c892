#pragma once

// Layer velmora_app: may use the state layer and every layer below it; not cli or screens.

#include "providers/vpn_timing.h"
#include "services/api_config.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ApiService;
class AuthProvider;
class PreferencesStore;
class SettingsProvider;
class TokenStore;
class TunnelDriver;
class VpnProvider;

// Owns the client's state objects and the services under them for the life of the process:
// the preferences store, the token store, the backend client, the session and the settings
// at once; the tunnel driver and the connection controller the first time they are asked
// for. The desktop client and the command-line client both run on one of these.
class AppContext final : public QObject {
    Q_OBJECT

public:
    struct Options {
        ApiConfig api = ApiConfig::fromEnvironment();
        // The user's own store unless a file is given (tests).
        std::optional<QString> preferencesFile;
        QString keychainService = QStringLiteral("VelmoraVPN");
        VpnTiming timing = timingFromEnvironment();
        // Makes the tunnel driver when the controller is first needed; the platform's driver
        // when empty. Tests of whole screens hand in a scripted one.
        std::function<std::unique_ptr<TunnelDriver>()> makeTunnelDriver;
    };

    // The controller's timings with the shortenings that tests and demos ask for through the
    // environment, so a usage report does not take half a minute to come:
    //   VELMORA_STATS_TICK_MS    statistics tick (default 1000)
    //   VELMORA_USAGE_REPORT_MS  usage report period (default 30000)
    // A value counts only when it is a whole number of milliseconds from 100 up to below the
    // default; anything else (longer, zero, text) is ignored, so the variables can make the
    // client report more often but never less often than the service expects.
    [[nodiscard]] static VpnTiming timingFromEnvironment(VpnTiming defaults = {});

    explicit AppContext(Options options, QObject *parent = nullptr);
    ~AppContext() override;

    PreferencesStore &preferences() { return *m_preferences; }
    TokenStore &tokens() { return *m_tokens; }
    ApiService &api() { return *m_api; }
    AuthProvider &auth() { return *m_auth; }
    SettingsProvider &settings() { return *m_settings; }
    // Created on first use, with the platform's tunnel driver.
    VpnProvider &vpn();
    bool hasVpn() const { return m_vpn != nullptr; }

    // Whether this process runs on after the commands it answers, as the desktop client does
    // for the commands forwarded to it: there a sign-in that no credential store took still
    // lasts while the process runs. A command in a process of its own ends with it, so only
    // the credential store can keep its sign-in. Set by whoever answers forwarded commands.
    bool outlivesCommands() const { return m_outlivesCommands; }
    void setOutlivesCommands(bool on) { m_outlivesCommands = on; }

private:
    Options m_options;
    // Declared in the order they depend on each other, so they go in the reverse order:
    // the controller first, the store last.
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<TokenStore> m_tokens;
    std::unique_ptr<ApiService> m_api;
    std::unique_ptr<AuthProvider> m_auth;
    std::unique_ptr<SettingsProvider> m_settings;
    std::unique_ptr<TunnelDriver> m_driver;
    std::unique_ptr<VpnProvider> m_vpn;
    bool m_outlivesCommands = false;
};
