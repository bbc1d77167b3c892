#include "app/app_context.h"
#include "app/single_instance.h"
#include "cli/command_forwarding.h"
#include "cli/command_line_client.h"
#include "cli/instance_host.h"
#include "cli/terminal.h"
#include "core/app_exception.h"
#include "core/diagnostics.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "screens/main_window.h"
#include "screens/system_tray.h"
#include "screens/toolkit_translations.h"
#include "screens/velmora_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>
#include <memory>
#include <utility>

#ifdef Q_OS_WIN
#include "win/windows_integration.h"
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace std::chrono_literals;

namespace {

void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("VelmoraVPN"));
    QCoreApplication::setApplicationName(QStringLiteral("VelmoraVPN"));
}

// The same command, run here on a context of our own.
QCoro::Task<int> runHere(QStringList arguments, CommandLineClient::Io io,
                         std::shared_ptr<std::unique_ptr<AppContext>> keep)
{
    try {
        *keep = std::make_unique<AppContext>(AppContext::Options{});
    } catch (const std::exception &e) {
        io.err(stripExceptionPrefix(exceptionText(e)));
        co_return CommandLineClient::Failure;
    }
    CommandLineClient client(**keep, std::move(io));
    co_return co_await client.run(std::move(arguments));
}

// A command goes to the running desktop client when there is one, so it acts on the state
// the window shows instead of starting a second controller; else it runs here.
QCoro::Task<int> runCommand(QStringList arguments,
                            std::shared_ptr<std::unique_ptr<AppContext>> keep)
{
    const CommandLineClient::Io io{[](const QString &line) { writeLine(stdout, line); },
                                   [](const QString &line) { writeLine(stderr, line); },
                                   &Terminal::readSecret};
    const bool help = arguments.constFirst().startsWith(QLatin1Char('-')) ||
                      arguments.constFirst() == QLatin1String("help");
    if (!help) {
        const std::optional<int> forwarded = co_await CommandForwarding::forwardCommand(
            SingleInstance::defaultServerName(), arguments, io);
        if (forwarded)
            co_return *forwarded;
    }
    co_return co_await runHere(std::move(arguments), io, std::move(keep));
}

int runCommandLine(int argc, char *argv[], const QStringList &arguments)
{
    QCoreApplication app(argc, argv);
    setApplicationNames();
    setDiagnosticStream(DiagnosticStream::standardError);
    auto context = std::make_shared<std::unique_ptr<AppContext>>();
    // Started from inside the event loop, so that a command that finishes without waiting
    // still ends the loop.
    QTimer::singleShot(0, &app, [&app, arguments, context] {
        QCoro::connect(runCommand(arguments, context), &app,
                       [](int status) { QCoreApplication::exit(status); });
    });
    return app.exec();
}

// VELMORA_STARTUP_PROBE=1 (the start-up benchmark): print one line when the first frame is
// drawn and one when the sign-in screen is, then end.
void probeStartUp(QQuickWindow *window, VelmoraApp &velmora)
{
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] { writeLine(stdout, QStringLiteral("first-frame")); }, Qt::SingleShotConnection);
    const auto watchSignIn = [window, &velmora] {
        if (velmora.gatePage() != VelmoraApp::GatePage::SignIn)
            return false;
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [] {
                writeLine(stdout, QStringLiteral("sign-in-frame"));
                QCoreApplication::exit(0);
            },
            Qt::SingleShotConnection);
        window->update();
        return true;
    };
    if (!watchSignIn())
        QObject::connect(&velmora, &VelmoraApp::gatePageChanged, window, watchSignIn);
}

int runDesktop(int argc, char *argv[], const QStringList &arguments)
{
    // QApplication rather than QGuiApplication: the tray icon needs QtWidgets.
    QApplication app(argc, argv);
    setApplicationNames();
    QApplication::setApplicationDisplayName(QStringLiteral("Velmora VPN"));

    // One desktop client per user: a second launch brings the first one's window forward.
    SingleInstance instance(SingleInstance::defaultServerName());
    if (!instance.serverName().isEmpty() && !instance.becomePrimary()) {
        QTimer::singleShot(0, &app, [&app, name = instance.serverName()] {
            QCoro::connect(SingleInstance::activatePrimary(name, 10s), &app, [](bool answered) {
                if (!answered)
                    writeLine(stderr, QStringLiteral(
                                          "Velmora VPN is already running but does not answer."));
                QCoreApplication::exit(answered ? 0 : 1);
            });
        });
        return app.exec();
    }

    std::unique_ptr<AppContext> context;
    try {
        context = std::make_unique<AppContext>(AppContext::Options{});
    } catch (const std::exception &e) {
        writeLine(stderr, stripExceptionPrefix(exceptionText(e)));
        return 1;
    }
    VelmoraApp velmora(*context);
    velmora.setArguments(arguments);
    VelmoraApp::setInstance(&velmora);

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    VelmoraApp::prepareEngine(engine);
    ToolkitTranslations translations(context->settings(), &engine);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Velmora/Main.qml")));
    auto *window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;

    // The session and the settings restore themselves behind the splash, from its first
    // frame on, so the window appears without waiting for the credential store. A window
    // that draws nothing (no screen to show it on) gets them a moment later all the same.
    const auto restore = [session = &context->auth(), settings = &context->settings(),
                          started = std::make_shared<bool>(false)] {
        if (std::exchange(*started, true))
            return;
        settings->init();
        session->init();
    };
    QObject::connect(window, &QQuickWindow::frameSwapped, window, restore,
                     Qt::SingleShotConnection);
    QTimer::singleShot(1000, window, restore);

    std::unique_ptr<InstanceHost> host;
    if (instance.server()) {
        host = std::make_unique<InstanceHost>(*instance.server(), *context);
        QObject::connect(host.get(), &InstanceHost::activationRequested, window,
                         [window] { MainWindow::bringToFront(window); });
    }

    // The tray icon comes and goes with the main window shell; "Quit" in its menu is the way
    // out while someone is signed in.
    SystemTray tray(velmora, window);

#ifdef Q_OS_WIN
    WindowsHost::installWindowsIntegration(window);
#endif
    if (qEnvironmentVariableIntValue("VELMORA_STARTUP_PROBE") == 1)
        probeStartUp(window, velmora);
    MainWindow::placeCentred(window);
    MainWindow::showAfterFirstFrame(window);
    const int status = app.exec();
    // Nothing may answer another launch once the state objects start to go.
    host.reset();
    return status;
}

// The arguments after the program name, as the user gave them, in UTF-8.
QStringList programArguments(int argc, char *argv[])
{
    QStringList arguments;
#ifdef Q_OS_WIN
    // argv is in the ANSI code page there; the wide command line keeps every character.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    for (const std::string &argument : WindowsHost::commandLineArgumentsUtf8())
        arguments << QString::fromStdString(argument);
#else
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
#endif
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef __GLIBC__
    // Large blocks (decoded images, reply bodies, the catalogue) are short-lived here, and the
    // client runs for hours. glibc's allocator raises its threshold for mapping them apart to
    // the size of the largest one freed, after which they come from the heap, where what is
    // freed stays resident behind what lives on. A fixed threshold gives them back at once.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // The client matches no regular expression of its own; Qt's few (the certificate folder's
    // name filter at start) gain nothing from being compiled to machine code, and the compiler
    // keeps its executable memory pool for the whole run (0.2 MB resident).
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
#ifdef Q_OS_WIN
    // Console and COM first; COM is released after everything Qt owns is gone.
    WindowsHost::ProcessScope process;
#endif
    const QStringList arguments = programArguments(argc, argv);
    switch (CommandLineClient::startMode(arguments)) {
    case CommandLineClient::StartMode::Command:
        return runCommandLine(argc, argv, arguments);
    case CommandLineClient::StartMode::UsageError:
        // As the client answers an unknown command, without a window or a running client.
        writeLine(stderr, CommandLineClient::helpText());
        return CommandLineClient::UsageError;
    case CommandLineClient::StartMode::Desktop:
        break;
    }
    return runDesktop(argc, argv, arguments);
}
