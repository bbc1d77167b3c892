#include "screens/system_tray.h"
#include "support/test_requirements.h"
#include "support/window_rig.h"

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace Qt::StringLiterals;

namespace {

// An X server with a tray host of its own for this test: Xvfb on a display it picks itself,
// and trayer as the notification area (a 100 x 32 panel at the top left, so the first icon
// sits under the point 10,10). Both are ended when the test ends.
class TrayDesktop final {
public:
    TrayDesktop()
    {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        const QString trayer = QStandardPaths::findExecutable(u"trayer"_s);
        const QString xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
        if (xvfb.isEmpty() || trayer.isEmpty() || xdotool.isEmpty()) {
            m_missing = u"needs Xvfb, trayer and xdotool (scripts/install-deps.sh)"_s;
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            m_problem = u"no pipe for Xvfb"_s;
            return;
        }
        const QByteArray fd = QByteArray::number(fds[1]);
        m_xvfb = spawn({xvfb.toLocal8Bit(), "-displayfd", fd, "-screen", "0", "640x480x24",
                        "-nolisten", "tcp"});
        ::close(fds[1]);
        const QByteArray number = readLine(fds[0], 60000);
        ::close(fds[0]);
        if (m_xvfb <= 0 || number.isEmpty()) {
            m_problem = u"Xvfb did not start"_s;
            return;
        }
        m_display = ":" + number;
        qputenv("DISPLAY", m_display);
        m_trayer = spawn({trayer.toLocal8Bit(), "--edge", "top", "--align", "left", "--widthtype",
                          "pixel", "--width", "100", "--height", "32"});
        if (m_trayer <= 0)
            m_problem = u"trayer did not start"_s;
    }

    ~TrayDesktop()
    {
        stop(m_trayer);
        stop(m_xvfb);
    }

    // Empty when the programs exist.
    const QString &missing() const { return m_missing; }
    // Empty when the desktop is up (and nothing is missing).
    QString problem() const { return m_missing.isEmpty() ? m_problem : m_missing; }

    static bool xdotool(const QStringList &arguments)
    {
        return QProcess::execute(u"xdotool"_s, arguments) == 0;
    }

private:
    static pid_t spawn(const QList<QByteArray> &argv)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            std::vector<char *> args;
            for (const QByteArray &arg : argv)
                args.push_back(const_cast<char *>(arg.constData()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        return pid;
    }

    static QByteArray readLine(int fd, int timeoutMs)
    {
        QByteArray line;
        pollfd waiting{fd, POLLIN, 0};
        while (!line.endsWith('\n') && ::poll(&waiting, 1, timeoutMs) > 0) {
            char c = 0;
            if (::read(fd, &c, 1) != 1)
                break;
            line += c;
        }
        return line.trimmed();
    }

    static void stop(pid_t pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    QString m_missing;
    QString m_problem;
    QByteArray m_display;
    pid_t m_xvfb = -1;
    pid_t m_trayer = -1;
};

TrayDesktop *g_desktop = nullptr;

QStringList menuTexts(const QMenu &menu)
{
    QStringList texts;
    for (const QAction *action : menu.actions())
        texts << (action->isSeparator()
                      ? u"-"_s
                      : action->text() + (action->isEnabled() ? u""_s : u"|off"_s));
    return texts;
}

} // namespace

// The real tray icon in a real X11 notification area: it appears once someone is signed in,
// a left click brings the hidden window back, a right click opens the menu built from the
// session and the connection, and Quit ends the event loop with 0 after removing the tunnel.
class TestSystemTray final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void iconClicksAndMenu();
    void labelsKeepAmpersandsAndMinimisedWindowComesBack();
    void quitRemovesTheTunnelThenExitsWithZero();

private:
    std::unique_ptr<WindowRig> m_rig;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<SystemTray> m_tray;
};

void TestSystemTray::initTestCase()
{
    if (!g_desktop->missing().isEmpty())
        VELMORA_SKIP((u"No X11 tray to test against: "_s + g_desktop->missing()).toUtf8());
    QVERIFY2(g_desktop->problem().isEmpty(), qPrintable(g_desktop->problem()));
    // trayer takes the notification area some time after it starts, much later on a loaded
    // machine.
    QVERIFY2(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 60000),
             "trayer did not take the notification area within 60 s");
}

void TestSystemTray::init()
{
    m_rig = std::make_unique<WindowRig>();
    m_window = std::make_unique<QQuickWindow>();
    m_window->setGeometry(200, 200, 300, 200);
    m_tray = std::make_unique<SystemTray>(*m_rig->app, m_window.get());
}

void TestSystemTray::cleanup()
{
    m_tray.reset();
    m_window.reset();
    m_rig.reset();
}

void TestSystemTray::iconClicksAndMenu()
{
    // Nobody signed in: no icon, and no connection controller made for it.
    QVERIFY(!m_tray->isActive());
    QVERIFY(!m_tray->icon().isVisible());
    QVERIFY(!m_rig->context->hasVpn());

    QVERIFY(m_rig->signIn());
    QVERIFY(m_tray->isActive());
    // At the sizes trays draw, sharp from the file's large image; nothing larger kept.
    const QList<QSize> sizes = m_tray->icon().icon().availableSizes();
    QVERIFY2(!sizes.isEmpty(), "the module lacks its tray icon, :/Velmora/assets/logo.png");
    for (const QSize size : {QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(64, 64)})
        QVERIFY2(sizes.contains(size), qPrintable(u"%1 px"_s.arg(size.width())));
    QVERIFY(std::all_of(sizes.cbegin(), sizes.cend(),
                        [](QSize size) { return size.width() <= 64 && size.height() <= 64; }));
    QCOMPARE(m_tray->icon().icon().pixmap(QSize(22, 22)).size(), QSize(22, 22));
    QCOMPARE(m_tray->icon().toolTip(), u"Velmora VPN"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_tray->icon().geometry().contains(QPoint(10, 10)), 30000);

    // A left click on the icon brings the hidden window back.
    QVERIFY(!m_window->isVisible());
    QVERIFY(TrayDesktop::xdotool({u"mousemove"_s, u"10"_s, u"10"_s, u"click"_s, u"1"_s}));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 15000);
    m_window->hide();

    // A right click opens the menu; the window stays hidden.
    QVERIFY(TrayDesktop::xdotool({u"mousemove"_s, u"10"_s, u"10"_s, u"click"_s, u"3"_s}));
    QTRY_VERIFY_WITH_TIMEOUT(m_tray->menu().isVisible(), 15000);
    QCOMPARE(menuTexts(m_tray->menu()),
             (QStringList{u"○ Disconnected|off"_s, u"◈ 1.00 GB remaining|off"_s, u"-"_s,
                          u"Connect VPN"_s, u"-"_s, u"Open Velmora VPN"_s, u"-"_s, u"Quit"_s}));
    QVERIFY(!m_window->isVisible());
    m_tray->menu().hide();

    // The menu follows the connection.
    QVERIFY(m_rig->connectUp(7));
    QCOMPARE(menuTexts(m_tray->menu()).mid(0, 4),
             (QStringList{u"● Connected · Server 7|off"_s, u"◈ 1.00 GB remaining|off"_s, u"-"_s,
                          u"Disconnect VPN"_s}));

    // "Open Velmora VPN" shows the window.
    const QList<QAction *> actions = m_tray->menu().actions();
    actions.at(5)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 15000);

    // Signing out takes the icon away; nobody would answer it.
    runTask(m_rig->vpn().disconnect());
    runTask(m_rig->auth().logout());
    QVERIFY(!m_tray->isActive());
    QVERIFY(!m_tray->icon().isVisible());
}

// QMenu would take "&" as the mark of a shortcut letter; and a minimised window is restored,
// not only shown, by the menu's "Open Velmora VPN" as by a left click.
void TestSystemTray::labelsKeepAmpersandsAndMinimisedWindowComesBack()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(m_rig->connectUp(7));
    QByteArray named = serverJson(7);
    named.replace("Server 7", "Trinidad & Tobago");
    m_rig->vpn().selectServer(VpnServer::fromJsonText(named));
    QAction *status = m_tray->menu().actions().constFirst();
    // What the menu draws: the text with its shortcut marks taken out.
    QCOMPARE(status->iconText(), u"● Connected · Trinidad & Tobago"_s);

    m_window->show();
    m_window->showMinimized();
    QTRY_VERIFY(m_window->windowStates().testFlag(Qt::WindowMinimized));
    QAction *open = m_tray->menu().actions().at(5);
    QCOMPARE(open->text(), u"Open Velmora VPN"_s);
    open->trigger();
    QTRY_VERIFY(!m_window->windowStates().testFlag(Qt::WindowMinimized));
    QVERIFY(m_window->isVisible());

    runTask(m_rig->vpn().disconnect());
}

void TestSystemTray::quitRemovesTheTunnelThenExitsWithZero()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(m_rig->connectUp(7));
    m_rig->driver->disconnectDelay = 100ms;

    QAction *quit = m_tray->menu().actions().constLast();
    QCOMPARE(quit->text(), u"Quit"_s);
    int disconnectsAtExit = -1;
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [&] { disconnectsAtExit = m_rig->driver->count(u"disconnect"_s); });
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(30000);

    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(disconnectsAtExit, 1);
    QCOMPARE(m_rig->vpn().stage(), Stage::idle);
}

int main(int argc, char *argv[])
{
    // With a display but no session bus, the credential store would launch a bus on the
    // test's X server and wait on it; point it at none so the token stays in memory.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus");
    TrayDesktop desktop;
    g_desktop = &desktop;
    // The tray needs the X11 platform; without a desktop the test skips under offscreen.
    if (desktop.problem().isEmpty())
        qputenv("QT_QPA_PLATFORM", "xcb");
    int status = 0;
    {
        QApplication app(argc, argv);
        TestSystemTray test;
        status = QTest::qExec(&test, argc, argv);
    }
    g_desktop = nullptr;
    return status;
}

#include "tst_system_tray.moc"
