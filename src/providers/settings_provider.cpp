/*
 * Keeps the preferences in memory and mirrors them to the store under the keys below. Construction
 * reads nothing, so the getters give the header's defaults until init() has run. Each setter then
 * changes its field, writes the store and emits changed(), in that order, so a listener reading
 * back sees the new value in both places. The tasks never suspend: QCoro starts them at the call,
 * so their work is done on return even when nobody awaits them.
 */
#include "settings_provider.h"

#include "storage/preferences_store.h"

#include <QLocale>

namespace {

const QString KeyDnsOption = QStringLiteral("dns_option");
const QString KeyDnsCustom = QStringLiteral("dns_custom");
const QString KeyAutoConnect = QStringLiteral("auto_connect");
const QString KeyAutoReconnect = QStringLiteral("auto_reconnect");
const QString KeyAutoConnectServerId = QStringLiteral("auto_connect_server_id");
const QString KeyAutoConnectServerName = QStringLiteral("auto_connect_server_name");
const QString KeyLanguage = QStringLiteral("language");

// Must stay the position of google in DnsOption, the same choice dnsOptionFromIndex() falls back
// to.
constexpr qint64 DefaultDnsIndex = 1; // google

// 3 gives custom, the last option; 4 or -1 gives google. An option added after custom needs the
// upper bound moved.
DnsOption dnsOptionFromIndex(qint64 index)
{
    // Only setDns writes this key, always in range; a value edited by hand falls back to the
    // default rather than leaving the settings unloaded.
    if (index < 0 || index > qint64(DnsOption::custom))
        return DnsOption::google;
    return DnsOption(index);
}

} // namespace

QString SettingsProvider::systemLanguageCode()
{
    // The language without its region, so a system set to es_MX gives "es", the form init()
    // compares with.
    return QLocale::languageToCode(QLocale::system().language());
}

SettingsProvider::SettingsProvider(PreferencesStore &store, LanguageSource platformLanguage,
                                   QObject *parent)
    : QObject(parent), m_store(store), m_platformLanguage(std::move(platformLanguage))
{}

QString SettingsProvider::effectiveDns() const
{
    switch (m_dnsOption) {
    case DnsOption::cloudflare:
        return QStringLiteral("1.1.1.1");
    case DnsOption::google:
        return QStringLiteral("8.8.8.8");
    case DnsOption::adguard:
        return QStringLiteral("94.140.14.14");
    case DnsOption::custom:
        return m_customDns;
    }
    // Reached only by a value outside the enum; each named option returns above.
    return QString();
}

QCoro::Task<> SettingsProvider::init()
{
    m_dnsOption = dnsOptionFromIndex(m_store.integer(KeyDnsOption).value_or(DefaultDnsIndex));
    m_customDns = m_store.text(KeyDnsCustom).value_or(QString());
    m_autoConnect = m_store.boolean(KeyAutoConnect).value_or(false);
    m_autoReconnect = m_store.boolean(KeyAutoReconnect).value_or(true);
    m_autoConnectServerId = m_store.integer(KeyAutoConnectServerId);
    m_autoConnectServerName = m_store.text(KeyAutoConnectServerName);

    if (const auto stored = m_store.text(KeyLanguage)) {
        // Taken as stored, without checking it against the two codes chosen below.
        m_language = *stored;
    } else {
        // Decided once, on the first start, so a later change of the system language does
        // not switch the interface behind the user's back.
        const QString platform = m_platformLanguage ? m_platformLanguage() : QString();
        // Anything but exactly "es", including the empty text of an absent source, gives English.
        m_language = platform == QLatin1String("es") ? QStringLiteral("es") : QStringLiteral("en");
        m_store.setText(KeyLanguage, m_language);
    }

    // Set before the signal, so listeners woken by it already read loaded as true.
    m_loaded = true;
    emit changed();
    co_return;
}

QCoro::Task<> SettingsProvider::setDns(DnsOption option)
{
    m_dnsOption = option;
    m_store.setInteger(KeyDnsOption, qint64(option));
    emit changed();
    co_return;
}

QCoro::Task<> SettingsProvider::setCustomDns(QString text)
{
    m_customDns = std::move(text);
    // Written from the field, since the argument has been moved from.
    m_store.setText(KeyDnsCustom, m_customDns);
    emit changed();
    co_return;
}

QCoro::Task<> SettingsProvider::setAutoConnect(bool on)
{
    m_autoConnect = on;
    m_store.setBoolean(KeyAutoConnect, on);
    emit changed();
    co_return;
}

QCoro::Task<> SettingsProvider::setAutoReconnect(bool on)
{
    m_autoReconnect = on;
    m_store.setBoolean(KeyAutoReconnect, on);
    emit changed();
    co_return;
}

QCoro::Task<> SettingsProvider::setAutoConnectServer(std::optional<qint64> id,
                                                     std::optional<QString> name)
{
    m_autoConnectServerId = id;
    m_autoConnectServerName = std::move(name);
    if (m_autoConnectServerId) {
        m_store.setInteger(KeyAutoConnectServerId, *m_autoConnectServerId);
        // A new id without a name also clears the old name, which would otherwise be restored
        // beside the wrong server.
        if (m_autoConnectServerName)
            m_store.setText(KeyAutoConnectServerName, *m_autoConnectServerName);
        else
            m_store.remove(KeyAutoConnectServerName);
    } else {
        m_store.remove(KeyAutoConnectServerId);
        m_store.remove(KeyAutoConnectServerName);
    }
    emit changed();
    co_return;
}

QCoro::Task<> SettingsProvider::setLanguage(QString code)
{
    m_language = std::move(code);
    m_store.setText(KeyLanguage, m_language);
    emit changed();
    co_return;
}

QVariant SettingsProvider::autoConnectServerIdValue() const
{
    // Tests for presence, not for the number, so an id of 0 still reads as a value.
    return m_autoConnectServerId ? QVariant(*m_autoConnectServerId) : QVariant();
}

QVariant SettingsProvider::autoConnectServerNameValue() const
{
    return m_autoConnectServerName ? QVariant(*m_autoConnectServerName) : QVariant();
}
