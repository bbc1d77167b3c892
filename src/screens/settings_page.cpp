/*
 * Turns the user, settings and VPN state reached through the base class into ready texts, numbers
 * and lists for the settings page, and carries the page's choices back. Static functions do the
 * formatting and checking; members of the same name feed them current values. Choices that write
 * more than once or must report completion run as coroutines started with startFlow. The page or
 * the settings store can be destroyed while one is suspended, so these hold QPointers and test
 * them before further use.
 */
#include "settings_page.h"

#include "services/wg_config.h"

#include <QUrl>
#include <cmath>

using namespace Qt::StringLiterals;
using Stage = VpnProvider::AppVpnStage;

namespace {

bool isSpanish(const QString &languageCode)
{
    return languageCode == u"es"_s;
}

} // namespace

SettingsPageState::SettingsPageState(QObject *parent) : PageState(parent) {}

// Whole units round to the nearest: 511 bytes gives "0 KB", 512 gives "1 KB", and 1.5 GiB gives
// "1.50 GB".
QString SettingsPageState::fmtBytes(qint64 bytes)
{
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = 1024 * KiB;
    constexpr qint64 GiB = 1024 * MiB;
    if (bytes < 0)
        return u"Unlimited"_s;
    if (bytes < MiB)
        return QString::number(std::llround(double(bytes) / KiB)) + u" KB"_s;
    if (bytes < GiB)
        return QString::number(std::llround(double(bytes) / MiB)) + u" MB"_s;
    return QString::number(double(bytes) / GiB, 'f', 2) + u" GB"_s;
}

double SettingsPageState::usedFraction(qint64 usedBytes, qint64 limitBytes)
{
    // Covers zero, which would divide by zero, and the negative values that fmtBytes writes as
    // "Unlimited".
    if (limitBytes < 1)
        return 0.0;
    // Usage can pass the limit: 3 GiB used of 2 GiB is 1.5 and becomes 1.0.
    return std::clamp(double(usedBytes) / double(limitBytes), 0.0, 1.0);
}

QString SettingsPageState::dnsOptionLabel(DnsOption option)
{
    switch (option) {
    case DnsOption::cloudflare:
        return u"Cloudflare (1.1.1.1)"_s;
    case DnsOption::google:
        return u"Google (8.8.8.8)"_s;
    case DnsOption::adguard:
        return u"AdGuard (94.140.14.14)"_s;
    // Leaves for the shared return below, which also serves a value outside the enumerators.
    case DnsOption::custom:
        break;
    }
    return u"Custom"_s;
}

QString SettingsPageState::dnsText(DnsOption option, const QString &customDns)
{
    // With custom chosen but no address stored, the row falls back to the plain "Custom" label.
    if (option == DnsOption::custom && !customDns.isEmpty())
        return customDns;
    return dnsOptionLabel(option);
}

QString SettingsPageState::trimmedCustomDns(const QString &text)
{
    return text.trimmed();
}

// Checks the same trimmed text that applyDns stores, so blanks alone count as empty and pass.
bool SettingsPageState::isAcceptableCustomDns(const QString &text)
{
    const QString trimmed = trimmedCustomDns(text);
    return trimmed.isEmpty() || WgConfig::isDnsAddressList(trimmed);
}

QString SettingsPageState::customDnsError(const QString &languageCode)
{
    return isSpanish(languageCode) ? u"Introduce una o varias direcciones IP separadas por comas."_s
                                   : u"Enter one or more IP addresses, separated by commas."_s;
}

QString SettingsPageState::languageDialogTitle(const QString &languageCode)
{
    return isSpanish(languageCode) ? u"Idioma"_s : u"Language"_s;
}

QString SettingsPageState::languageLabel(const QString &value, const QString &languageCode)
{
    if (value == u"es"_s)
        return isSpanish(languageCode) ? u"Español"_s : u"Spanish"_s;
    return isSpanish(languageCode) ? u"Inglés"_s : u"English"_s;
}

QString SettingsPageState::dnsDialogTitle(const QString &languageCode)
{
    return isSpanish(languageCode) ? u"Servidor DNS"_s : u"DNS Server"_s;
}

// Drops scheme, port and path. A bare name without a scheme parses as a path, which leaves the
// host empty.
QString SettingsPageState::hostOf(const QString &apiBase)
{
    return QUrl(apiBase).host();
}

// ---- Inputs ------------------------------------------------------------------------------

void SettingsPageState::setApiBase(const QString &apiBase)
{
    if (apiBase == m_apiBase)
        return;
    m_apiBase = apiBase;
    emit inputsChanged();
}

void SettingsPageState::followVpn(VpnProvider *vpn)
{
    // The page shows nothing of the connection itself; only the picker follows the
    // catalogue, and it is not re-read on every latency result or statistics tick.
    if (vpn)
        connect(vpn, &VpnProvider::changed, this, &SettingsPageState::followCatalogue);
    followCatalogue();
}

void SettingsPageState::followCatalogue()
{
    const QList<VpnServer> servers = vpn() ? vpn()->servers() : QList<VpnServer>();
    // The controller replaces its list on every load, so sharing the same data means the
    // same catalogue.
    if (servers.constData() != m_pickerServers.constData() ||
        servers.size() != m_pickerServers.size()) {
        // Holding the list keeps its data block alive, so a newly loaded list cannot turn up at
        // the old address and pass for the old one. The pointer test above depends on that.
        m_pickerServers = servers;
        emit pickerServersChanged();
    }
    // Compared apart from the list, so a load that starts or ends does not by itself replace the
    // picker's rows.
    const bool loading = vpn() && vpn()->isLoadingServers();
    if (loading != m_pickerLoading) {
        m_pickerLoading = loading;
        emit pickerLoadingChanged();
    }
}

// ---- What the page shows -----------------------------------------------------------------

bool SettingsPageState::hasUser() const
{
    return user().has_value();
}

bool SettingsPageState::premium() const
{
    const std::optional<User> current = user();
    return current && current->isPremium();
}

// Empty without a user; a negative remainder reads "Unlimited" through fmtBytes.
QString SettingsPageState::remainingText() const
{
    const std::optional<User> current = user();
    return current ? fmtBytes(current->remainingBytes()) : QString();
}

QString SettingsPageState::limitText() const
{
    const std::optional<User> current = user();
    return current ? fmtBytes(current->dataLimitBytes()) : QString();
}

double SettingsPageState::usedFraction() const
{
    const std::optional<User> current = user();
    return current ? usedFraction(current->dataUsedBytes(), current->dataLimitBytes()) : 0.0;
}

QString SettingsPageState::dnsText() const
{
    return settings() ? dnsText(settings()->dnsOption(), settings()->customDns()) : QString();
}

// Names the current language in that language; a code other than "es" counts as English.
QString SettingsPageState::languageText() const
{
    const AppLocalizations strings(language());
    return language() == u"es"_s ? strings.langSpanish() : strings.langEnglish();
}

// Uses the name saved with the choice, so the row needs no loaded catalogue.
QString SettingsPageState::autoConnectServerText() const
{
    if (settings() && settings()->autoConnectServerName())
        return *settings()->autoConnectServerName();
    return AppLocalizations(language()).noneSelected();
}

// ---- Actions -----------------------------------------------------------------------------

void SettingsPageState::setAutoConnect(bool on)
{
    startFlow(setAutoConnectFlow(on));
}

QCoro::Task<> SettingsPageState::setAutoConnectFlow(bool on)
{
    QPointer<SettingsProvider> store = settings();
    if (!store)
        co_return;
    co_await store->setAutoConnect(on);
    // The store is tested again because it may have gone during the first write. Two empty values
    // clear the saved id and name together.
    if (!on && store)
        co_await store->setAutoConnectServer(std::nullopt, std::nullopt);
}

void SettingsPageState::setAutoReconnect(bool on)
{
    if (settings())
        settings()->setAutoReconnect(on);
}

void SettingsPageState::chooseLanguage(const QString &code)
{
    if (settings())
        settings()->setLanguage(code);
}

bool SettingsPageState::applyDns(int option, const QString &customText)
{
    // The number comes from QML, so it is checked before the cast. The test relies on cloudflare
    // being the lowest enumerator and custom the highest.
    if (option < int(DnsOption::cloudflare) || option > int(DnsOption::custom))
        return false;
    const auto chosen = DnsOption(option);
    // Stays unset for a listed service, which leaves the stored custom address alone. An accepted
    // blank text is different: it sets an empty string, and that is written.
    std::optional<QString> custom;
    if (chosen == DnsOption::custom) {
        if (!isAcceptableCustomDns(customText))
            return false;
        custom = trimmedCustomDns(customText);
    }
    // The true returned below means the choice was accepted; the writes may still be under way.
    startFlow(applyDnsFlow(chosen, custom));
    return true;
}

// Both writes come before the switch request, which is handed the store and so finds the new
// values there. The parameters are taken by value because the coroutine can outlive the caller's
// arguments.
QCoro::Task<> SettingsPageState::applyDnsFlow(DnsOption option, std::optional<QString> customText)
{
    QPointer<SettingsPageState> self(this);
    QPointer<SettingsProvider> store = settings();
    if (!store)
        co_return;
    co_await store->setDns(option);
    if (customText && store)
        co_await store->setCustomDns(*customText);
    // The page may have gone while the settings were written.
    if (!self)
        co_return;
    emit dnsSaved();
    // A slot on dnsSaved() may delete the page, so it is tested again before vpn() is called on
    // it.
    if (!self || !store || !vpn())
        co_return;
    if (vpn()->stage() == Stage::connected && vpn()->selectedServer())
        vpn()->requestSwitch(*vpn()->selectedServer(), store.data());
}

void SettingsPageState::openAutoConnectPicker()
{
    if (vpn() && vpn()->servers().isEmpty())
        vpn()->requestLoadServers();
}

void SettingsPageState::chooseAutoConnectServer(const VpnServer &server)
{
    startFlow(chooseAutoConnectServerFlow(server));
}

// Takes its own copy of the server, since a reference into the picker's list could dangle if the
// catalogue is replaced during the write.
QCoro::Task<> SettingsPageState::chooseAutoConnectServerFlow(VpnServer server)
{
    QPointer<SettingsPageState> self(this);
    QPointer<SettingsProvider> store = settings();
    if (!store)
        co_return;
    co_await store->setAutoConnectServer(server.id(), server.name());
    if (self)
        emit autoConnectServerSaved();
}
