#include <QApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

int main(int argc, char *argv[])
{
    // QApplication rather than QGuiApplication: the tray icon needs QtWidgets.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora VPN"));
    QApplication::setOrganizationName(QStringLiteral("VelmoraVPN"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Velmora/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;

    // Centre the window and show it only once its first frame is ready, so it never
    // appears blank.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (window) {
        if (const QScreen *screen = window->screen()) {
            const QRect area = screen->availableGeometry();
            window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [window] {
                window->raise();
                window->requestActivate();
            },
            Qt::SingleShotConnection);
        window->show();
    }
    return app.exec();
}
