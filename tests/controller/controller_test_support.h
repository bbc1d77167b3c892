#pragma once

#include "providers/settings_provider.h"
#include "providers/vpn_provider.h"
#include "scripted_tunnel_driver.h"
#include "services/api_service.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"
#include "support/https_test_server.h"
#include "support/stdout_capture.h"
#include "support/task_outcome.h"

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;
using Stage = VpnProvider::AppVpnStage;

// Every wait shortened; the counts stay as in the product.
inline VpnTiming fastTiming()
{
    VpnTiming timing;
    timing.connectPollInterval = 5ms;
    timing.driverQueryLimit = 100ms;
    timing.statsTick = 20ms;
    timing.usageReport = 150ms;
    timing.catalogueRetryStep = 60ms;
    timing.probeTimeout = 300ms;
    timing.probeNoAnswer = 290ms;
    // Catalogue servers are on loopback; port 1 has no listener.
    timing.probePort = 1;
    return timing;
}

// fastTiming() with the product's probe limits, for tests that read probe figures rather than
// test the limit: on a loaded machine a loopback attempt may outlast the short one and read as
// no answer.
inline VpnTiming fastTimingWithProductProbes()
{
    VpnTiming timing = fastTiming();
    const VpnTiming product;
    timing.probeTimeout = product.probeTimeout;
    timing.probeNoAnswer = product.probeNoAnswer;
    return timing;
}

// One server object as the backend sends it.
inline QByteArray serverJson(qint64 id, qint64 connectedUsers = 3, qint64 ping = 20,
                             const QByteArray &ip = "127.0.0.1",
                             const QByteArray &extra = QByteArray())
{
    return QByteArray(R"({"id":)") + QByteArray::number(id) + R"(,"name":"Server )" +
           QByteArray::number(id) + R"(","country":"Spain","country_code":"es","city":"Madrid",)" +
           R"("ip_address":")" + ip + R"(","port":51820,"protocol":"udp","ping":)" +
           QByteArray::number(ping) + R"(,"load":10,"is_premium":false,"connected_users":)" +
           QByteArray::number(connectedUsers) + extra + "}";
}

inline VpnServer server(qint64 id, qint64 connectedUsers = 3, qint64 ping = 20,
                        const QByteArray &ip = "127.0.0.1")
{
    return VpnServer::fromJsonText(serverJson(id, connectedUsers, ping, ip));
}

inline QByteArray envelope(const QByteArray &data)
{
    return R"({"success":true,"data":)" + data + "}";
}

inline const QByteArray SampleConfig = "[Interface]\n"
                                       "PrivateKey = cGxhY2Vob2xkZXIgcHJpdmF0ZSBrZXkgdGV4dA==\n"
                                       "Address = 10.8.0.2/32\n"
                                       "DNS = 10.8.0.1\n"
                                       "\n"
                                       "[Peer]\n"
                                       "PublicKey = cGxhY2Vob2xkZXIgcHVibGljIGtleSB0ZXh0IQ==\n"
                                       "AllowedIPs = 0.0.0.0/0\n"
                                       "Endpoint = 127.0.0.1:51820\n";

// JSON string literal of text (quotes included).
inline QByteArray jsonString(const QByteArray &text)
{
    QByteArray out = "\"";
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"' || c == '\\')
            out += QByteArray("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

// The controller with everything it talks to: a backend on loopback, a scripted driver, a
// store in a temporary folder and real settings. Records the stage at every notification.
struct ControllerRig {
    explicit ControllerRig(VpnTiming timing = fastTiming())
    {
        store = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini")));
        tokens = std::make_unique<TokenStore>(QStringLiteral("velmora-test-controller"),
                                              TokenStore::Backend::MemoryOnly);
        api = std::make_unique<ApiService>(backend.apiConfig(), *tokens);
        settings = std::make_unique<SettingsProvider>(*store, [] { return QStringLiteral("en"); });
        runTask(settings->init());
        makeController(timing);
    }

    // Probes still running when the test ends would never finish: let them.
    ~ControllerRig()
    {
        if (vpn && !QTest::qWaitFor([this] { return !vpn->isMeasuringPings(); }, 15000))
            qWarning("Latency probes were still running at teardown");
    }

    void makeController(VpnTiming timing)
    {
        vpn.reset();
        vpn = std::make_unique<VpnProvider>(*api, driver, *store, timing);
        stages.clear();
        QObject::connect(vpn.get(), &VpnProvider::changed, vpn.get(),
                         [this] { stages.append(vpn->stage()); });
    }

    // The detail reply for id: the server with a configuration (or the given reply).
    void serveDetail(qint64 id, qint64 connectedUsers = 3, const QByteArray &config = SampleConfig)
    {
        detailReplies[id] = TestReply::json(envelope(serverJson(
            id, connectedUsers, 20, "127.0.0.1", ",\"wg_config\":" + jsonString(config))));
        installDetailHandler();
    }
    void serveDetailReply(qint64 id, TestReply reply)
    {
        detailReplies[id] = std::move(reply);
        installDetailHandler();
    }

    void installDetailHandler()
    {
        backend.setHandler(
            "GET", QStringLiteral("/servers.php"), [this](const RecordedRequest &request) {
                if (request.query.isEmpty())
                    return catalogueReply;
                const qint64 id = request.query.mid(3).toLongLong();
                const auto it = detailReplies.find(id);
                return it != detailReplies.end() ? it->second : TestReply::json("{}", 404);
            });
    }

    void serveCatalogue(const QList<QByteArray> &servers)
    {
        QByteArray list = "[";
        for (qsizetype i = 0; i < servers.size(); ++i)
            list += (i ? "," : "") + servers.at(i);
        catalogueReply = TestReply::json(envelope(list + "]"));
        installDetailHandler();
    }

    int catalogueRequests() const
    {
        int count = 0;
        for (const RecordedRequest &request :
             backend.requestsTo("GET", QStringLiteral("/servers.php")))
            count += request.query.isEmpty() ? 1 : 0;
        return count;
    }

    // Connects to a fresh server whose tunnel comes up at the first poll.
    void connectUp(qint64 id = 7)
    {
        serveDetail(id);
        driver.stateScript = {TunnelDriver::State::connected};
        driver.state = TunnelDriver::State::connected;
        runTask(vpn->connectToServer(server(id), settings.get()));
        QCOMPARE(vpn->stage(), Stage::connected);
    }

    QTemporaryDir dir;
    HttpsTestServer backend;
    std::unique_ptr<PreferencesStore> store;
    std::unique_ptr<TokenStore> tokens;
    std::unique_ptr<ApiService> api;
    std::unique_ptr<SettingsProvider> settings;
    ScriptedTunnelDriver driver;
    std::unique_ptr<VpnProvider> vpn;
    QList<Stage> stages;

    std::map<qint64, TestReply> detailReplies;
    TestReply catalogueReply = TestReply::json(envelope("[]"));
};
