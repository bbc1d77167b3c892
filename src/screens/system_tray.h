#pragma once

#include "screens/tray_menu.h"

#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

class QQuickWindow;
class VelmoraApp;

// The notification-area icon of the desktop client, a thin layer over TrayMenu: it shows the
// icon while the root shows the main window shell (someone is signed in), rebuilds the context menu
// when TrayMenu says so, brings the window back on a left click and runs the clicked item's
// action. Needs a QApplication (QSystemTrayIcon is a widgets class).
//
// The desktop client makes one after loading the QML root, for the life of the window:
//
//     auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
//     SystemTray tray(velmoraApp, window);
//
// `app` and `window` must outlive it. It reads `app.vpn()` (creating the connection
// controller) only once a user is signed in. "Quit" ends the event loop with
// QCoreApplication::exit(0) once a connected or connecting tunnel has been removed.
class SystemTray final : public QObject {
    Q_OBJECT

public:
    SystemTray(VelmoraApp &app, QQuickWindow *window, QObject *parent = nullptr);
    ~SystemTray() override;

    // For tests: the icon and its menu as they stand.
    QSystemTrayIcon &icon() { return m_icon; }
    QMenu &menu() { return *m_menu; }
    bool isActive() const { return m_tray != nullptr; }

    // Shows the main window and gives it the focus.
    void showWindow();

private:
    void followSession();
    void activate();
    void deactivate();
    void onProviderChange();
    void refreshMenu();
    void onIconActivated(QSystemTrayIcon::ActivationReason reason);

    VelmoraApp &m_app;
    QPointer<QQuickWindow> m_window;
    QSystemTrayIcon m_icon;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<TrayMenu> m_tray; // set while the shell is up
    QList<QMetaObject::Connection> m_providerConnections;
};
