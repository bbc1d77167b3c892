#pragma once

#include "app/app_context.h"
#include "controller/controller_test_support.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "screens/toolkit_translations.h"
#include "screens/velmora_app.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"
#include "support/account_replies.h"
#include "support/https_test_server.h"
#include "support/task_outcome.h"
#include "support/window_messages.h"

#include <QColor>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

// The desktop client's state as its windows get it, and a real window offscreen on it: an
// AppContext on a scripted HTTPS service on loopback, a scripted tunnel, the preferences in a
// temporary folder, the token under a keychain entry of the test's own, and the VelmoraApp
// the QML singleton hands out. Nothing of the user's is touched.
//
// Every warning while the rig lives (a QML TypeError or ReferenceError, a failed import, any
// qWarning) fails the test at teardown unless the test declared it with expectWarning().
// Teardown also fails the test when the service still holds back answers or the connection
// controller is still busy: the test left work running that it did not wait for.
class WindowRig final {
public:
    // The account the service knows, and the token it gives out.
    static constexpr qint64 UserId = 42;
    static inline const QString Email = QStringLiteral("ana@example.com");
    static inline const QString Token = QStringLiteral("tok-ui-7f3a");

    struct Options {
        // Settings and session restored and English chosen before the test starts. Without,
        // only English is stored and the test starts the restore itself (startRestore()),
        // to see the splash first.
        bool restored = true;
        VpnTiming timing = quickTiming();
    };

    // The main window's tests: the client as it starts, product timing.
    static Options startingClient()
    {
        Options options;
        options.restored = false;
        options.timing = VpnTiming();
        // Latency probes to a port where nothing listens, answered at once.
        options.timing.probePort = 1;
        return options;
    }

    // The shell's and pages' tests: signed out, restored, short waits.
    static Options signedOut() { return Options(); }

    // The controller's waits shortened; the latency probes keep the product's own limit,
    // which a refused probe on loopback never comes near, however loaded the machine.
    static VpnTiming quickTiming() { return fastTimingWithProductProbes(); }

    // Once per test process, before the first window: the style the executable uses.
    static void prepareProcess() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    WindowRig() : WindowRig(signedOut()) {}

    explicit WindowRig(Options options)
    {
        WindowMessages::install();
        AppContext::Options context;
        context.api = backend.apiConfig();
        context.preferencesFile = dir.filePath(QStringLiteral("prefs.ini"));
        context.keychainService =
            QStringLiteral("VelmoraVPN-window-test-%1").arg(QCoreApplication::applicationPid());
        context.timing = options.timing;
        context.makeTunnelDriver = [this] {
            auto made = std::make_unique<ScriptedTunnelDriver>();
            driver = made.get();
            return std::unique_ptr<TunnelDriver>(std::move(made));
        };
        this->context = std::make_unique<AppContext>(std::move(context));
        app = std::make_unique<VelmoraApp>(*this->context);
        VelmoraApp::setInstance(app.get());

        backend.setReply("GET", AccountReplies::StatusPath, statusReply(false));
        backend.setReply("POST", AccountReplies::LogoutPath,
                         TestReply::json(R"({"success":true})"));
        installServerHandler();
        if (options.restored) {
            runTask(settings().init());
            runTask(auth().init());
            runTask(settings().setLanguage(QStringLiteral("en")));
        } else {
            // Not the machine's language: every test says which one it means.
            setStoredLanguage(QStringLiteral("en"));
        }
    }

    ~WindowRig()
    {
        // Requests still on their way when the context goes would leave the coroutines that
        // wait for them suspended for good: answers held back are sent, and the account
        // status, the catalogue, the probes and a connect or disconnect under way are let
        // finish.
        backend.releaseHeld();
        if (!QTest::qWaitFor([this] { return backend.delayedAnswers() == 0; }, 20000))
            QTest::qFail("The test service still held back answers at teardown", __FILE__,
                         __LINE__);
        // A restored or new session asks for the account's status without waiting for it.
        if (!QTest::qWaitFor([this] { return auth().refreshesRunning() == 0; }, 20000))
            QTest::qFail("The account status was still being fetched at teardown", __FILE__,
                         __LINE__);
        if (context->hasVpn() &&
            !QTest::qWaitFor([this] { return settled(context->vpn()); }, 20000))
            QTest::qFail("The connection controller was still busy at teardown", __FILE__,
                         __LINE__);
        // What the last answers resumed runs to its end.
        QCoreApplication::processEvents();
        ownedWindow.reset();
        window = nullptr;
        engine.reset();
        translations.reset();
        runTask(context->tokens().remove());
        VelmoraApp::setInstance(nullptr);
        app.reset();
        context.reset();
        WindowMessages::check();
    }

    WindowRig(const WindowRig &) = delete;
    WindowRig &operator=(const WindowRig &) = delete;

    // A warning the test provokes on purpose (or a known fault it names): it must come, and
    // does not fail the test.
    static void
    expectWarning(const QRegularExpression &pattern,
                  WindowMessages::Expectation kind = WindowMessages::Expectation::Required)
    {
        WindowMessages::expect(pattern, kind);
    }

    static bool settled(const VpnProvider &vpn)
    {
        // Connects that pages start themselves are not the controller's own work.
        return vpn.settled() && vpn.stage() != Stage::connecting &&
               vpn.stage() != Stage::disconnecting;
    }

    AuthProvider &auth() { return context->auth(); }
    SettingsProvider &settings() { return context->settings(); }
    VpnProvider &vpn() { return context->vpn(); }

    // The service's account replies, for the account above.
    static AccountReplies::Account account(bool premium = false)
    {
        AccountReplies::Account account;
        account.id = UserId;
        account.email = Email;
        account.premium = premium;
        return account;
    }
    static TestReply statusReply(bool premium)
    {
        return AccountReplies::statusReply(account(premium).withUsage(536870912));
    }
    static QByteArray signInReply() { return AccountReplies::signInBody(account(), Token); }

    // A session as an earlier run left it: token in the keychain, account in the store.
    void seedSession() { QVERIFY(AccountReplies::storeSession(*context, account(), Token)); }

    void setStoredLanguage(const QString &code)
    {
        context->preferences().setText(QStringLiteral("language"), code);
    }

    // Signs in through the client, then lets the status refresh that follows land.
    bool signIn(const QString &email = Email, const QString &name = QStringLiteral("Ana"),
                bool premium = false, qint64 used = 0)
    {
        AccountReplies::Account signedIn = account(premium).withUsage(used);
        signedIn.email = email;
        signedIn.name = name;
        return AccountReplies::signInThrough(auth(), backend, signedIn, Token);
    }

    // Detail replies (with a configuration) for any server id, held back until
    // backend.releaseHeld() while holdDetails is set; the catalogue from `catalogue`.
    void installServerHandler()
    {
        backend.setHandler(
            "GET", QStringLiteral("/servers.php"), [this](const RecordedRequest &request) {
                if (request.query.isEmpty())
                    return TestReply::json(envelope(catalogue));
                const qint64 id = request.query.mid(3).toLongLong();
                TestReply reply = TestReply::json(envelope(serverJson(
                    id, 3, 20, "127.0.0.1", ",\"wg_config\":" + jsonString(SampleConfig))));
                return holdDetails ? TestReply::held(reply) : reply;
            });
    }

    // Connects to server `id`, its tunnel coming up at the first poll.
    bool connectUp(qint64 id = 7)
    {
        driver->stateScript = {TunnelDriver::State::connected};
        driver->state = TunnelDriver::State::connected;
        runTask(vpn().connectToServer(server(id), &settings()));
        return vpn().stage() == Stage::connected;
    }

    // A window that shows the main window shell while someone is signed in: the application
    // root's rule, reduced to what the shell needs.
    static inline const QByteArray ShellQml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

ApplicationWindow {
    width: 980
    height: 620
    visible: true
    Material.theme: Material.Dark
    Material.accent: "#EFB323"

    StackView {
        id: pages

        objectName: "pages"
        anchors.fill: parent
        initialItem: Loader {
            objectName: "gate"
            active: VelmoraApp.auth.hasUser
            sourceComponent: Component {
                WindowsShell {
                    stack: pages
                }
            }
        }
    }
}
)";

    [[nodiscard]] bool openShell()
    {
        return open(ShellQml, QUrl(QStringLiteral("qrc:/shell-test/Window.qml")));
    }

    // The real root window (Main.qml), shown as the executable shows it, without starting
    // the restore.
    [[nodiscard]] bool load()
    {
        auto application = std::make_unique<QQmlApplicationEngine>();
        VelmoraApp::prepareEngine(*application);
        translations =
            std::make_unique<ToolkitTranslations>(context->settings(), application.get());
        application->load(QUrl(QStringLiteral("qrc:/Velmora/Main.qml")));
        const QList<QObject *> roots = application->rootObjects();
        engine = std::move(application);
        if (roots.isEmpty())
            return false;
        window = qobject_cast<QQuickWindow *>(roots.constFirst());
        if (!window)
            return false;
        window->show();
        return QTest::qWaitForWindowExposed(window);
    }

    // A window of the test's own, written in QML (an ApplicationWindow using the module).
    [[nodiscard]] bool open(const QByteArray &qml, const QUrl &url)
    {
        engine = std::make_unique<QQmlEngine>();
        VelmoraApp::prepareEngine(*engine);
        QQmlComponent component(engine.get());
        component.setData(qml, url);
        ownedWindow.reset(qobject_cast<QQuickWindow *>(component.create()));
        window = ownedWindow.get();
        if (!window) {
            qWarning().noquote() << component.errorString();
            return false;
        }
        return QTest::qWaitForWindowExposed(window);
    }

    void startRestore()
    {
        context->settings().init();
        context->auth().init();
    }

    // load() and startRestore(), then wait until the gate left the splash.
    [[nodiscard]] bool start()
    {
        if (!load())
            return false;
        startRestore();
        return QTest::qWaitFor([this] { return app->gatePage() != VelmoraApp::GatePage::Splash; },
                               10000);
    }

    // The first object of that name under `under`, or under the window's content and then
    // the rest of the window (its popups' overlay).
    QObject *find(const QString &name, QObject *under = nullptr) const
    {
        if (under)
            return findIn(under, name);
        if (!window)
            return nullptr;
        if (QObject *found = findIn(window->contentItem(), name))
            return found;
        return findIn(window, name);
    }

    QQuickItem *item(const QString &name, QObject *under = nullptr) const
    {
        return qobject_cast<QQuickItem *>(find(name, under));
    }

    QString text(const QString &name) const
    {
        QObject *found = find(name);
        return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }

    bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }

    // What the gate's loader shows now.
    QObject *gateItem() const
    {
        QObject *loader = find(QStringLiteral("gatePage"));
        return loader ? loader->property("item").value<QObject *>() : nullptr;
    }

    // The shell's current page.
    QString page() const
    {
        QQuickItem *content = item(QStringLiteral("shellContent"));
        if (!content)
            return QStringLiteral("<no shell>");
        auto *current = content->property("item").value<QQuickItem *>();
        return current ? current->objectName() : QString();
    }

    // The item on top of the window's page stack.
    QString topScreen() const
    {
        QObject *stack = find(QStringLiteral("pages"));
        auto *top = stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
        return top ? top->objectName() : QString();
    }

    // A real mouse click in the middle of a visible item.
    void click(QQuickItem *target) const
    {
        QVERIFY(target);
        QVERIFY2(target->isVisible(), qPrintable(target->objectName()));
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void click(const QString &name) const
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        click(target);
    }

    // What typing into an AuthField (or a text field) leaves in it.
    static void type(QObject *field, const QString &text)
    {
        QVERIFY(field);
        QVERIFY(field->setProperty("text", text));
    }

    static QJsonObject body(const RecordedRequest &request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    // Colours compared as 8-bit ARGB, the precision the screens are written in.
    static QRgb argb(const QVariant &colour) { return colour.value<QColor>().rgba(); }

    static QObject *findIn(QObject *root, const QString &name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        if (auto *visual = qobject_cast<QQuickItem *>(root)) {
            // Read through a const list: iterating the returned copy would detach it, one
            // allocation per item on every poll of a wait.
            const QList<QQuickItem *> items = visual->childItems();
            for (QQuickItem *child : items)
                if (QObject *found = findIn(child, name))
                    return found;
        }
        for (QObject *child : root->children())
            if (QObject *found = findIn(child, name))
                return found;
        return nullptr;
    }

    QTemporaryDir dir;
    HttpsTestServer backend;
    ScriptedTunnelDriver *driver = nullptr; // owned by the context, made with the controller
    std::unique_ptr<AppContext> context;
    std::unique_ptr<VelmoraApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<ToolkitTranslations> translations;
    std::unique_ptr<QQuickWindow> ownedWindow; // a window made by open()
    QQuickWindow *window = nullptr;
    QByteArray catalogue = "[]";
    bool holdDetails = false;
};
