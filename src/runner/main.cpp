#include "app/app_context.h"
#include "cli/command_line_client.h"
#include "cli/terminal.h"
#include "core/app_exception.h"
#include "core/diagnostics.h"

#include <QApplication>
#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

namespace {

void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int runCommandLine(int argc, char *argv[], const QStringList &arguments)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VelmoraVPN"));
    QCoreApplication::setApplicationName(QStringLiteral("VelmoraVPN"));

    std::unique_ptr<AppContext> context;
    try {
        context = std::make_unique<AppContext>(AppContext::Options{});
    } catch (const std::exception &e) {
        writeLine(stderr, stripExceptionPrefix(exceptionText(e)));
        return CommandLineClient::Failure;
    }
    CommandLineClient client(*context, {[](const QString &line) { writeLine(stdout, line); },
                                        [](const QString &line) { writeLine(stderr, line); },
                                        &Terminal::readSecret});
    // Started from inside the event loop, so that a command that finishes without waiting
    // still ends the loop.
    QTimer::singleShot(0, &client, [&client, arguments] {
        QCoro::connect(client.run(arguments), &client,
                       [](int status) { QCoreApplication::exit(status); });
    });
    return app.exec();
}

int runDesktop(int argc, char *argv[])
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

} // namespace

int main(int argc, char *argv[])
{
    // The arguments after the program name, as the user gave them.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    if (CommandLineClient::isCommand(arguments))
        return runCommandLine(argc, argv, arguments);
    return runDesktop(argc, argv);
}
