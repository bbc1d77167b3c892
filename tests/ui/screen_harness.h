#pragma once

#include "app/app_context.h"
#include "controller/scripted_tunnel_driver.h"
#include "providers/auth_provider.h"
#include "providers/preferences_store.h"
#include "providers/settings_provider.h"
#include "providers/token_store.h"
#include "screens/toolkit_translations.h"
#include "screens/velmora_app.h"
#include "support/https_test_server.h"
#include "support/task_outcome.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The real client window offscreen (Main.qml with every screen) on the desktop client's state
// objects, talking HTTPS to a scripted service on loopback. The preferences live in a
// temporary file, the token under a keychain entry of the test's own, and the tunnel is a
// scripted stand-in, so nothing of the user's is touched.
class ScreenHarness final {
public:
    static constexpr qint64 UserId = 42;
    static inline const QString Email = QStringLiteral("ana@example.com");
    static inline const QString Token = QStringLiteral("tok-ui-7f3a");

    // Once per test process, before the first window: the style the executable uses.
    static void prepareProcess() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    ScreenHarness()
    {
        server.setReply("GET", QStringLiteral("/user_status.php"), statusReply(false));
        server.setReply("GET", QStringLiteral("/servers.php"),
                        TestReply::json(R"({"success":true,"data":[]})"));
        AppContext::Options options;
        options.api = server.apiConfig();
        options.preferencesFile = dir.filePath(QStringLiteral("prefs.ini"));
        // Latency probes to a port where nothing listens, answered at once.
        options.timing.probePort = 1;
        options.keychainService =
            QStringLiteral("VelmoraVPN-ui-test-%1").arg(QCoreApplication::applicationPid());
        options.makeTunnelDriver = [this] {
            auto driver = std::make_unique<ScriptedTunnelDriver>();
            tunnel = driver.get();
            return std::unique_ptr<TunnelDriver>(std::move(driver));
        };
        context = std::make_unique<AppContext>(std::move(options));
        app = std::make_unique<VelmoraApp>(*context);
        VelmoraApp::setInstance(app.get());
        // Not the machine's language: every test says which one it means.
        setStoredLanguage(QStringLiteral("en"));
    }

    ~ScreenHarness()
    {
        engine.reset();
        translations.reset();
        runTask(context->tokens().remove());
        VelmoraApp::setInstance(nullptr);
        app.reset();
        context.reset();
    }

    static TestReply statusReply(bool premium)
    {
        return TestReply::json(
            QStringLiteral(R"({"success":true,"data":{"id":%1,"email":"%2","name":"Ana",)"
                           R"("is_premium":%3,"data_used_bytes":536870912,)"
                           R"("data_limit_bytes":1073741824}})")
                .arg(UserId)
                .arg(Email, premium ? QStringLiteral("true") : QStringLiteral("false"))
                .toUtf8());
    }

    static QByteArray signInReply()
    {
        return QStringLiteral(R"({"success":true,"data":{"token":"%1","user":{"id":%2,)"
                              R"("email":"%3","name":"Ana","is_premium":false}}})")
            .arg(Token)
            .arg(UserId)
            .arg(Email)
            .toUtf8();
    }

    // A session as an earlier run left it: token in the keychain, account in the store.
    void seedSession()
    {
        QVERIFY(runTask(context->tokens().write(UserId, Token)).succeeded());
        context->preferences().setInteger(QStringLiteral("user_id"), UserId);
        context->preferences().setText(QStringLiteral("user_email"), Email);
        context->preferences().setText(QStringLiteral("user_name"), QStringLiteral("Ana"));
    }

    void setStoredLanguage(const QString &code)
    {
        context->preferences().setText(QStringLiteral("language"), code);
    }

    // Loads the root window and shows it, as the executable does, without starting the
    // restore: tests start it themselves (startRestore) to see the splash first.
    [[nodiscard]] bool load()
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        VelmoraApp::prepareEngine(*engine);
        translations = std::make_unique<ToolkitTranslations>(context->settings(), engine.get());
        engine->load(QUrl(QStringLiteral("qrc:/Velmora/Main.qml")));
        if (engine->rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
        if (!window)
            return false;
        window->show();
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
        return QTest::qWaitFor([this] { return app->gatePage() != VelmoraApp::GatePage::Splash; });
    }

    QObject *find(const QString &name, QObject *under = nullptr) const
    {
        QObject *root = under ? under : static_cast<QObject *>(window);
        return root->findChild<QObject *>(name);
    }

    QQuickItem *item(const QString &name, QObject *under = nullptr) const
    {
        return qobject_cast<QQuickItem *>(find(name, under));
    }

    // What the gate's loader shows now.
    QObject *gateItem() const
    {
        QObject *loader = find(QStringLiteral("gatePage"));
        return loader ? loader->property("item").value<QObject *>() : nullptr;
    }

    // A real mouse click in the middle of an item.
    void click(QQuickItem *target) const
    {
        QVERIFY(target);
        QVERIFY(target->isVisible());
        const QPointF centre = target->mapToScene(QPointF(target->width(), target->height()) / 2);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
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

    QTemporaryDir dir;
    HttpsTestServer server;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<VelmoraApp> app;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<ToolkitTranslations> translations;
    QQuickWindow *window = nullptr;
    ScriptedTunnelDriver *tunnel = nullptr; // set once the controller exists
};
