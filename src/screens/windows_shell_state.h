#pragma once

#include "l10n/app_strings.h"
#include "providers/auth_provider.h"
#include "providers/vpn_provider.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

// The decisions behind the main window shell, where tests reach them without a window.

// The main window shell's own state (_WindowsShellState): the section shown, and what the
// sidebar's status pill says about the connection. Lives as long as the shell, so every
// sign-in starts on the VPN section; it also goes back there when a new sign-in happens while
// it lives.
// Not final: QML derives a class of its own from the types it creates.
class WindowsShellState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthProvider *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(VpnProvider *vpn READ vpn WRITE setVpn NOTIFY vpnChanged)
    Q_PROPERTY(AppStrings *strings READ strings WRITE setStrings NOTIFY stringsChanged)
    Q_PROPERTY(Section section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY statusChanged)
    Q_PROPERTY(QColor statusFill READ statusFill NOTIFY statusChanged)
    Q_PROPERTY(QColor statusBorder READ statusBorder NOTIFY statusChanged)

public:
    // The sidebar's sections, in its order.
    enum class Section {
        Vpn,      // the VPN home page
        Servers,  // the server list
        Settings, // the settings page
        Account,  // the account page
    };
    Q_ENUM(Section)

    explicit WindowsShellState(QObject *parent = nullptr);

    // The pill's text: the string table's status words, but "ERROR" in every language.
    static QString statusText(VpnProvider::AppVpnStage stage, const AppLocalizations &strings);
    // The pill's dot and text colour; its fill and border are the same colour at 12 % and 30 %.
    static QColor statusColor(VpnProvider::AppVpnStage stage);

    AuthProvider *auth() const { return m_auth; }
    void setAuth(AuthProvider *auth);
    VpnProvider *vpn() const { return m_vpn; }
    void setVpn(VpnProvider *vpn);
    AppStrings *strings() const { return m_strings; }
    void setStrings(AppStrings *strings);

    Section section() const { return m_section; }
    // Choosing the section already shown changes nothing.
    void setSection(Section section);

    QString statusText() const;
    QColor statusColor() const;
    QColor statusFill() const;
    QColor statusBorder() const;

signals:
    void authChanged();
    void vpnChanged();
    void stringsChanged();
    void sectionChanged();
    void statusChanged();

private:
    VpnProvider::AppVpnStage stage() const;
    void followSession();
    void followStage();

    QPointer<AuthProvider> m_auth;
    QPointer<VpnProvider> m_vpn;
    QPointer<AppStrings> m_strings;
    Section m_section = Section::Vpn;
    bool m_signedIn = false;
    VpnProvider::AppVpnStage m_stage = VpnProvider::AppVpnStage::idle;
};
