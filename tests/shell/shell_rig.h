#pragma once

#include "app/app_context.h"
#include "controller/controller_test_support.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "screens/velmora_app.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

// The desktop client's state as the screens get it: an AppContext on an HTTPS backend on
// loopback, a scripted tunnel, a store in a temporary folder, and the VelmoraApp the QML
// singleton hands out. Settings and session are restored, the language is English and
// nobody is signed in.
struct ShellRig {
    ShellRig()
    {
        AppContext::Options options;
        options.api = backend.apiConfig();
        options.preferencesFile = dir.filePath(QStringLiteral("prefs.ini"));
        options.keychainService = QStringLiteral("velmora-test-shell");
        options.timing = fastTiming();
        options.makeTunnelDriver = [this] {
            auto made = std::make_unique<ScriptedTunnelDriver>();
            driver = made.get();
            return std::unique_ptr<TunnelDriver>(std::move(made));
        };
        context = std::make_unique<AppContext>(std::move(options));
        app = std::make_unique<VelmoraApp>(*context);
        VelmoraApp::setInstance(app.get());

        runTask(context->settings().init());
        runTask(context->auth().init());
        runTask(context->settings().setLanguage(QStringLiteral("en")));
        backend.setReply("POST", QStringLiteral("/auth/logout.php"),
                         TestReply::json(R"({"success":true})"));
        installServerHandler();
    }

    // Requests still on their way when the context goes would leave the coroutines that wait
    // for them suspended for good: the catalogue, the probes and a connect or disconnect under
    // way are let finish first.
    ~ShellRig()
    {
        if (!QTest::qWaitFor([this] { return backend.delayedAnswers() == 0; }, 10000))
            qWarning("Answers of the test service still held back at teardown");
        if (context->hasVpn() && !QTest::qWaitFor([this] { return settled(context->vpn()); }, 10000))
            qWarning("The connection controller was still busy at teardown");
        // What the last answers resumed runs to its end.
        QTest::qWait(50);
    }

    static bool settled(const VpnProvider &vpn)
    {
        return !vpn.isLoadingServers() && !vpn.isMeasuringPings() &&
               vpn.stage() != Stage::connecting && vpn.stage() != Stage::disconnecting;
    }

    AuthProvider &auth() { return context->auth(); }
    SettingsProvider &settings() { return context->settings(); }
    VpnProvider &vpn() { return context->vpn(); }

    static QByteArray accountJson(const QString &email, const QString &name, bool premium,
                                  qint64 used)
    {
        QJsonObject account{{QStringLiteral("id"), 4},
                            {QStringLiteral("email"), email},
                            {QStringLiteral("name"), name},
                            {QStringLiteral("is_premium"), premium},
                            {QStringLiteral("data_used_bytes"), used},
                            {QStringLiteral("data_limit_bytes"), 1073741824}};
        return QJsonDocument(account).toJson(QJsonDocument::Compact);
    }

    // Signs in, then lets the status refresh that follows a sign-in land.
    bool signIn(const QString &email = QStringLiteral("ana@example.com"),
                const QString &name = QStringLiteral("Ana"), bool premium = false, qint64 used = 0)
    {
        const QByteArray account = accountJson(email, name, premium, used);
        backend.setReply(
            "POST", QStringLiteral("/auth/login.php"),
            TestReply::json(envelope(R"({"token":"tok-shell","user":)" + account + "}")));
        backend.setReply("GET", QStringLiteral("/user_status.php"),
                         TestReply::json(envelope(account)));
        QSignalSpy changes(&auth(), &AuthProvider::changed);
        if (!runTask(auth().login(email, QStringLiteral("secret-pass"))).succeeded())
            return false;
        return QTest::qWaitFor([&] { return changes.count() >= 2; }, 5000);
    }

    // Detail replies (with a configuration) for any server id; the catalogue from `catalogue`.
    void installServerHandler()
    {
        backend.setHandler(
            "GET", QStringLiteral("/servers.php"), [this](const RecordedRequest &request) {
                if (request.query.isEmpty())
                    return TestReply::json(envelope(catalogue));
                const qint64 id = request.query.mid(3).toLongLong();
                TestReply reply = TestReply::json(envelope(serverJson(
                    id, 3, 20, "127.0.0.1", ",\"wg_config\":" + jsonString(SampleConfig))));
                reply.delay = detailDelay;
                return reply;
            });
    }

    // Connects to server `id`, its tunnel coming up at the first poll.
    bool connectUp(qint64 id = 7)
    {
        driver->stateScript = {TunnelDriver::StateConnected};
        driver->state = TunnelDriver::StateConnected;
        runTask(vpn().connectToServer(server(id), &settings()));
        return vpn().stage() == Stage::connected;
    }

    QTemporaryDir dir;
    HttpsTestServer backend;
    ScriptedTunnelDriver *driver = nullptr; // owned by the context, made with the controller
    std::unique_ptr<AppContext> context;
    std::unique_ptr<VelmoraApp> app;
    QByteArray catalogue = "[]";
    std::chrono::milliseconds detailDelay{0};
};
