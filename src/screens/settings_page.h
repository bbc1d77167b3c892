#pragma once

#include "models/vpn_server.h"
#include "page_state.h"
#include "presentation/server_display.h"

#include <QCoroTask>
#include <QList>
#include <QQmlEngine>
#include <QString>
#include <optional>

// What the settings page (_WindowsSettingsPage) shows and what its switches and pickers do,
// where tests reach them without a window. Made by the page, so it goes when the page does;
// a picker's action that finishes after that leaves the tunnel alone.
// Not final: QML derives a class of its own from the types it creates.
class SettingsPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    // The service's API base address; the connection card shows its host.
    Q_PROPERTY(QString apiBase READ apiBase WRITE setApiBase NOTIFY inputsChanged)

    // Plan card
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY changed)
    Q_PROPERTY(bool premium READ premium NOTIFY changed)
    Q_PROPERTY(QString remainingText READ remainingText NOTIFY changed)
    Q_PROPERTY(QString limitText READ limitText NOTIFY changed)
    Q_PROPERTY(double usedFraction READ usedFraction NOTIFY changed)
    // Rows
    Q_PROPERTY(QString dnsText READ dnsText NOTIFY changed)
    Q_PROPERTY(QString languageText READ languageText NOTIFY changed)
    Q_PROPERTY(QString autoConnectServerText READ autoConnectServerText NOTIFY changed)
    Q_PROPERTY(QString apiHost READ apiHost NOTIFY inputsChanged)
    // Pickers: their fixed titles and labels follow the page's language.
    Q_PROPERTY(QString languageDialogTitle READ languageDialogTitle NOTIFY changed)
    Q_PROPERTY(QString englishLabel READ englishLabel NOTIFY changed)
    Q_PROPERTY(QString spanishLabel READ spanishLabel NOTIFY changed)
    Q_PROPERTY(QString dnsDialogTitle READ dnsDialogTitle NOTIFY changed)
    Q_PROPERTY(QString customDnsError READ customDnsError NOTIFY changed)
    // The auto-connect server picker's list; replaced only when the catalogue is.
    Q_PROPERTY(QList<VpnServer> pickerServers READ pickerServers NOTIFY pickerServersChanged)
    Q_PROPERTY(bool pickerLoading READ pickerLoading NOTIFY pickerLoadingChanged)

public:
    explicit SettingsPageState(QObject *parent = nullptr);

    // A byte count as the plan card writes it: "Unlimited" below 0; whole KB below 1 MiB;
    // whole MB below 1 GiB; GB with two decimals from there (units of 1024).
    static QString fmtBytes(qint64 bytes);
    // The bar's fraction: used over limit, within 0..1; 0 when the limit is below 1.
    static double usedFraction(qint64 usedBytes, qint64 limitBytes);
    // The DNS row's text. In the picker the custom row always reads "Custom".
    static QString dnsText(DnsOption option, const QString &customDns);
    static QString dnsOptionLabel(DnsOption option);
    // The custom address as it is stored: without blanks at either end.
    static QString trimmedCustomDns(const QString &text);
    // True when Apply may store the text: empty (the server's DNS line stays) or a list of
    // IP addresses separated by commas. The address goes into a configuration that a root
    // or administrator tool runs, so nothing else gets there.
    static bool isAcceptableCustomDns(const QString &text);
    static QString customDnsError(const QString &languageCode);
    static QString languageDialogTitle(const QString &languageCode);
    static QString languageLabel(const QString &value, const QString &languageCode);
    static QString dnsDialogTitle(const QString &languageCode);
    static QString hostOf(const QString &apiBase);

    QString apiBase() const { return m_apiBase; }
    void setApiBase(const QString &apiBase);

    bool hasUser() const;
    bool premium() const;
    QString remainingText() const;
    QString limitText() const;
    double usedFraction() const;
    QString dnsText() const;
    QString languageText() const;
    QString autoConnectServerText() const;
    QString apiHost() const { return hostOf(m_apiBase); }
    QString languageDialogTitle() const { return languageDialogTitle(language()); }
    QString englishLabel() const { return languageLabel(QStringLiteral("en"), language()); }
    QString spanishLabel() const { return languageLabel(QStringLiteral("es"), language()); }
    QString dnsDialogTitle() const { return dnsDialogTitle(language()); }
    QString customDnsError() const { return customDnsError(language()); }
    const QList<VpnServer> &pickerServers() const { return m_pickerServers; }
    bool pickerLoading() const { return m_pickerLoading; }

    // The auto-connect switch: turning it off also forgets the server chosen for it.
    Q_INVOKABLE void setAutoConnect(bool on);
    QCoro::Task<> setAutoConnectFlow(bool on);
    Q_INVOKABLE void setAutoReconnect(bool on);
    Q_INVOKABLE void chooseLanguage(const QString &code);
    Q_INVOKABLE bool isAcceptableDnsInput(const QString &text) const
    {
        return isAcceptableCustomDns(text);
    }
    // The DNS picker's Apply: false (nothing saved) when a custom text is not acceptable.
    // Otherwise saves the choice (and the trimmed custom text), then rebuilds a connected
    // tunnel on the same server so that it uses the new DNS. Runs also without a change.
    // dnsSaved() tells the picker when the writes are done.
    Q_INVOKABLE bool applyDns(int option, const QString &customText);
    QCoro::Task<> applyDnsFlow(DnsOption option, std::optional<QString> customText);
    // The auto-connect server picker: opening it loads the catalogue when there is none;
    // choosing saves the server, and autoConnectServerSaved() follows the write.
    Q_INVOKABLE void openAutoConnectPicker();
    Q_INVOKABLE void chooseAutoConnectServer(const VpnServer &server);
    // What a screen reader says for a server in the picker.
    Q_INVOKABLE QString pickerAccessibleName(const VpnServer &server) const
    {
        return ServerDisplay::nameAndCity(server);
    }
    QCoro::Task<> chooseAutoConnectServerFlow(VpnServer server);

signals:
    void pickerServersChanged();
    void pickerLoadingChanged();
    void dnsSaved();
    void autoConnectServerSaved();

protected:
    void followVpn(VpnProvider *vpn) override;

private:
    void followCatalogue();

    QString m_apiBase;
    QList<VpnServer> m_pickerServers;
    bool m_pickerLoading = false;
};
