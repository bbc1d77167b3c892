#include "windows_integration.h"

#include "window_appearance.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>

namespace WindowsHost {
namespace {

// Watches one window: its native window may be created after installation (or created
// again), and the mode switch arrives as a native message Qt does not act on.
class WindowIntegration final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit WindowIntegration(QWindow *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
        QCoreApplication::instance()->installNativeEventFilter(this);
        if (window->handle() != nullptr)
            nativeWindowCreated();
    }

    ~WindowIntegration() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated)
            nativeWindowCreated();
        return false;
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG" || m_window.isNull() ||
            m_window->handle() == nullptr)
            return false;
        void *target = colourisationChangeTarget(message);
        if (target != nullptr && target == nativeWindow())
            applySystemTheme(target);
        return false; // Qt handles the message as usual
    }

private:
    void *nativeWindow() const { return reinterpret_cast<void *>(m_window->winId()); }

    void nativeWindowCreated()
    {
        applySystemTheme(nativeWindow());
        if (m_window->icon().isNull())
            applyApplicationIcon(nativeWindow());
    }

    QPointer<QWindow> m_window;
};

} // namespace

void installWindowsIntegration(QWindow *window)
{
    if (window != nullptr)
        new WindowIntegration(window); // a child of the window
}

} // namespace WindowsHost
