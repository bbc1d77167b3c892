/*
 * Wires the stores, the backend client and the providers together by reference and hands them out
 * through AppContext. The tunnel driver and VpnProvider are left out at construction and built by
 * the first vpn() call. Timings pass through timingFromEnvironment, where environment variables
 * can shorten two of them.
 */
#include "app_context.h"

#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "providers/vpn_provider.h"
#include "services/api_service.h"
#include "services/platform_tunnel_driver.h"
#include "services/tunnel_driver.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"

namespace {

// The shortest period a variable may set: anything quicker only spawns WireGuard queries.
constexpr std::chrono::milliseconds ShortestPeriod{100};

// With a period of 1000, "250" gives 250 ms, while "50", "1000" and "fast" leave 1000. An unset
// variable reads as an empty string, fails to parse and also leaves the period alone.
std::chrono::milliseconds shortenedPeriod(const char *variable, std::chrono::milliseconds period)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(variable).toLongLong(&ok);
    if (!ok || value < ShortestPeriod.count() || value >= period.count())
        return period;
    return std::chrono::milliseconds(value);
}

} // namespace

VpnTiming AppContext::timingFromEnvironment(VpnTiming defaults)
{
    defaults.statsTick = shortenedPeriod("VELMORA_STATS_TICK_MS", defaults.statsTick);
    defaults.usageReport = shortenedPeriod("VELMORA_USAGE_REPORT_MS", defaults.usageReport);
    return defaults;
}

// The options are moved into m_options first, so every later initializer reads m_options and not
// the emptied parameter.
AppContext::AppContext(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_preferences(m_options.preferencesFile
                        ? std::make_unique<PreferencesStore>(*m_options.preferencesFile)
                        : std::make_unique<PreferencesStore>()),
      m_tokens(std::make_unique<TokenStore>(m_options.keychainService)),
      m_api(std::make_unique<ApiService>(m_options.api, *m_tokens)),
      m_auth(std::make_unique<AuthProvider>(*m_api, *m_preferences, *m_tokens)),
      m_settings(std::make_unique<SettingsProvider>(*m_preferences))
{}

// The body runs before the members are destroyed, so dispose() still has the driver, the client
// and the preferences that the controller refers to.
AppContext::~AppContext()
{
    if (m_vpn)
        m_vpn->dispose();
}

VpnProvider &AppContext::vpn()
{
    if (!m_vpn) {
        // The driver comes first because the controller keeps company with it by reference.
        m_driver = m_options.makeTunnelDriver
                       ? m_options.makeTunnelDriver()
                       : makePlatformTunnelDriver(m_options.timing.driverQueryLimit);
        m_vpn = std::make_unique<VpnProvider>(*m_api, *m_driver, *m_preferences, m_options.timing);
    }
    return *m_vpn;
}
