/*
 * Places, first shows and restores a window, using opacity to hide it until its first frame is
 * swapped.
 */
#include "main_window.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace MainWindow {

void placeCentred(QWindow *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // In a 1920 x 1040 area at (0, 0), an 800 x 600 window goes to (559, 219).
    window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

void showAfterFirstFrame(QQuickWindow *window)
{
    // Headless platforms draw nothing anyone could see, and cannot make a window transparent.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        window->show();
        return;
    }
    window->setOpacity(0);
    // Connected before show() so the first frame can't be missed, and once only, so later frames
    // don't take the focus again.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window] {
            window->setOpacity(1);
            window->raise();
            window->requestActivate();
        },
        Qt::SingleShotConnection);
    window->show();
}

void bringToFront(QWindow *window)
{
    // Clears only the minimised bit, so a maximised window comes back maximised.
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace MainWindow
