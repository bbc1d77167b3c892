#include "system_tray.h"

#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "screens/asset_image.h"
#include "screens/main_window.h"
#include "screens/velmora_app.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

namespace {
// The executable's icon (assets/app_icon.ico) is the same mark, drawn from the same code.
const QString IconPath = u":/Velmora/assets/logo.png"_s;
const QString Tooltip = u"Velmora VPN"_s;

// The icon at the sizes a tray draws (up to 32 pixels, twice that on a high-density screen),
// scaled once from the logo read at the largest of them. Null when the file cannot be read.
QIcon trayIcon()
{
    constexpr int Largest = 64;
    const QImage largest = readAssetImage(IconPath, QSize(Largest, Largest));
    QIcon icon;
    if (largest.isNull())
        return icon;
    for (const int side : {16, 20, 22, 24, 32, 40, 48})
        icon.addPixmap(QPixmap::fromImage(
            largest.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    icon.addPixmap(QPixmap::fromImage(largest));
    return icon;
}
} // namespace

SystemTray::SystemTray(VelmoraApp &app, QQuickWindow *window, QObject *parent)
    : QObject(parent), m_app(app), m_window(window), m_menu(std::make_unique<QMenu>())
{
    m_icon.setContextMenu(m_menu.get());
    connect(&m_icon, &QSystemTrayIcon::activated, this, &SystemTray::onIconActivated);
    // The icon lives while the root shows the main window shell.
    connect(&m_app, &VelmoraApp::gatePageChanged, this, &SystemTray::followSession);
    followSession();
}

SystemTray::~SystemTray()
{
    deactivate();
    m_icon.setContextMenu(nullptr);
}

void SystemTray::followSession()
{
    const bool shellUp = m_app.gatePage() == VelmoraApp::GatePage::Shell;
    if (shellUp && !m_tray)
        activate();
    else if (!shellUp && m_tray)
        deactivate();
}

void SystemTray::activate()
{
    VpnProvider *vpn = m_app.vpn();
    QPointer<SystemTray> self(this);
    m_tray =
        std::make_unique<TrayMenu>(*vpn, *m_app.auth(), *m_app.settings(),
                                   TrayMenu::Hooks{[self] {
                                                       if (self)
                                                           self->showWindow();
                                                   },
                                                   [](int code) { QCoreApplication::exit(code); }});

    // A missing icon ends the set-up quietly; later changes still rebuild the menu.
    const QIcon icon = trayIcon();
    if (!icon.isNull()) {
        m_icon.setIcon(icon);
        m_icon.setToolTip(Tooltip);
        refreshMenu();
        m_icon.show();
    }

    m_providerConnections << connect(vpn, &VpnProvider::changed, this,
                                     &SystemTray::onProviderChange)
                          << connect(m_app.auth(), &AuthProvider::changed, this,
                                     &SystemTray::onProviderChange);
}

void SystemTray::deactivate()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_providerConnections))
        disconnect(connection);
    m_providerConnections.clear();
    m_tray.reset();
    // Nobody would answer its clicks any more, so it goes until the next sign-in.
    m_icon.hide();
}

void SystemTray::onProviderChange()
{
    if (m_tray && m_tray->takeChange())
        refreshMenu();
}

void SystemTray::refreshMenu()
{
    if (!m_tray)
        return;
    // The old actions go later: a click being handled may be what changed the state.
    const QList<QAction *> old = m_menu->actions();
    for (QAction *action : old) {
        m_menu->removeAction(action);
        action->deleteLater();
    }
    for (const TrayMenuItem &item : m_tray->items()) {
        if (item.kind == TrayMenuItem::Kind::Separator) {
            m_menu->addSeparator();
            continue;
        }
        // QMenu reads "&" as the mark of a shortcut letter: "Trinidad & Tobago" must stay as
        // it is, so every "&" is doubled.
        QAction *action = m_menu->addAction(QString(item.label).replace(u'&', u"&&"_s));
        action->setEnabled(!item.disabled);
        const QString key = item.key;
        connect(action, &QAction::triggered, this, [this, key] {
            if (m_tray)
                m_tray->activate(key);
        });
    }
}

void SystemTray::onIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A left click; the right button's menu is the tray's own business.
    if (reason == QSystemTrayIcon::Trigger && m_tray)
        showWindow();
}

void SystemTray::showWindow()
{
    if (m_window)
        MainWindow::bringToFront(m_window);
}
