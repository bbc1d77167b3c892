#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class PreferencesStore;

// The user's preferences: DNS choice, auto-connect and its server, auto-reconnect and the
// interface language. Restored from the preferences store by init(), written back by each
// setter. Listeners hear changed() once init() has finished and after every setter's write.
class SettingsProvider final : public QObject {
    Q_OBJECT
    Q_PROPERTY(DnsOption dnsOption READ dnsOption NOTIFY changed)
    Q_PROPERTY(QString customDns READ customDns NOTIFY changed)
    Q_PROPERTY(bool autoConnect READ autoConnect NOTIFY changed)
    Q_PROPERTY(bool autoReconnect READ autoReconnect NOTIFY changed)
    // Both read as undefined in QML while no auto-connect server is chosen.
    Q_PROPERTY(QVariant autoConnectServerId READ autoConnectServerIdValue NOTIFY changed)
    Q_PROPERTY(QVariant autoConnectServerName READ autoConnectServerNameValue NOTIFY changed)
    Q_PROPERTY(QString language READ language NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(QString effectiveDns READ effectiveDns NOTIFY changed)

public:
    // Stored by index ("dns_option"), so the order is fixed.
    enum class DnsOption {
        cloudflare, // 1.1.1.1
        google,     // 8.8.8.8
        adguard,    // 94.140.14.14
        custom,     // the user's own address, customDns
    };
    Q_ENUM(DnsOption)

    // The platform's two-letter language code, asked for on a first start only.
    using LanguageSource = std::function<QString()>;
    static QString systemLanguageCode();

    explicit SettingsProvider(
        PreferencesStore &store,
        LanguageSource platformLanguage = &SettingsProvider::systemLanguageCode,
        QObject *parent = nullptr);

    DnsOption dnsOption() const { return m_dnsOption; }
    const QString &customDns() const { return m_customDns; }
    bool autoConnect() const { return m_autoConnect; }
    bool autoReconnect() const { return m_autoReconnect; }
    std::optional<qint64> autoConnectServerId() const { return m_autoConnectServerId; }
    const std::optional<QString> &autoConnectServerName() const { return m_autoConnectServerName; }
    const QString &language() const { return m_language; }
    bool loaded() const { return m_loaded; }

    // The address written into the tunnel configuration; "" for a custom choice left empty.
    QString effectiveDns() const;

    // Restores every field from the store; sets loaded and notifies once at the end.
    QCoro::Task<> init();

    // Each changes its field at once, writes the store, then notifies.
    QCoro::Task<> setDns(DnsOption option);
    QCoro::Task<> setCustomDns(QString text);
    QCoro::Task<> setAutoConnect(bool on);
    QCoro::Task<> setAutoReconnect(bool on);
    // No id forgets the server: both keys are removed from the store.
    QCoro::Task<> setAutoConnectServer(std::optional<qint64> id, std::optional<QString> name);
    QCoro::Task<> setLanguage(QString code);

signals:
    void changed();

private:
    QVariant autoConnectServerIdValue() const;
    QVariant autoConnectServerNameValue() const;

    PreferencesStore &m_store;
    LanguageSource m_platformLanguage;

    DnsOption m_dnsOption = DnsOption::google;
    QString m_customDns;
    bool m_autoConnect = false;
    bool m_autoReconnect = true;
    std::optional<qint64> m_autoConnectServerId;
    std::optional<QString> m_autoConnectServerName;
    QString m_language = QStringLiteral("en");
    bool m_loaded = false;
};

using DnsOption = SettingsProvider::DnsOption;
