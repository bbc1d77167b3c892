#pragma once

#include "core/running_work.h"
#include "models/vpn_server.h"
#include "providers/server_catalogue.h"
#include "providers/vpn_timing.h"
#include "services/latency_probe.h"
#include "services/tunnel_driver.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

class ApiService;
class PreferencesStore;
class SettingsProvider;

// Owns the VPN connection: its stage, the server in use, the running session's traffic and
// duration with the data-usage reports, and the server catalogue with its latency figures.
// Screens and the tray read its properties and call its operations; changed() is emitted
// after every change they need to show.
//
// The driver, the backend client and the store are pushed in and must outlive this object.
class VpnProvider final : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppVpnStage stage READ stage NOTIFY changed)
    // A VpnServer, or undefined in QML when none is chosen.
    Q_PROPERTY(QVariant selectedServer READ selectedServerValue NOTIFY changed)
    Q_PROPERTY(QList<VpnServer> servers READ servers NOTIFY changed)
    Q_PROPERTY(bool isLoadingServers READ isLoadingServers NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    // Server id (as text) -> milliseconds, -1 for no answer, null while measuring.
    Q_PROPERTY(QVariantMap pings READ pingsValue NOTIFY changed)
    Q_PROPERTY(QVariant bestServer READ bestServerValue NOTIFY changed)
    Q_PROPERTY(QString trafficUp READ trafficUp NOTIFY changed)
    Q_PROPERTY(QString trafficDown READ trafficDown NOTIFY changed)
    Q_PROPERTY(QString duration READ duration NOTIFY changed)

public:
    // The order matters: the tray menu compares stages by it.
    enum class AppVpnStage {
        idle,          // no tunnel of ours is up, as far as we know
        connecting,    // a connect is fetching the configuration or waiting for the tunnel
        connected,     // the tunnel is up; statistics and usage reports run
        disconnecting, // the tunnel is being removed
        error,         // the last connect failed; errorMessage says why
    };
    Q_ENUM(AppVpnStage)

    VpnProvider(ApiService &api, TunnelDriver &driver, PreferencesStore &store,
                VpnTiming timing = {}, QObject *parent = nullptr);
    ~VpnProvider() override;

    AppVpnStage stage() const { return m_stage; }
    const std::optional<VpnServer> &selectedServer() const { return m_selectedServer; }
    const QList<VpnServer> &servers() const { return m_servers; }
    bool isLoadingServers() const { return m_isLoadingServers; }
    const QString &errorMessage() const { return m_errorMessage; }
    const PingTable &pings() const { return m_pings; }
    // True while a latency probe started by a catalogue load has not finished.
    bool isMeasuringPings() const { return m_probesRunning > 0; }
    // The free server with the lowest measured latency, else the lowest backend figure.
    std::optional<VpnServer> bestServer() const;
    QString trafficUp() const;
    QString trafficDown() const;
    QString duration() const;
    const VpnTiming &timing() const { return m_timing; }

    // Adopts a tunnel left up by an earlier run; does something on its first call only.
    QCoro::Task<> initialize();
    // Connects to the settings' auto-connect server when auto-connect is on and we are idle.
    QCoro::Task<> tryAutoConnect(SettingsProvider *settings);
    Q_INVOKABLE void selectServer(const VpnServer &server);
    // Never throws: a failure ends in stage error with errorMessage set. settings may be
    // null (the server's DNS line is then kept).
    QCoro::Task<> connectToServer(VpnServer server, SettingsProvider *settings);
    // Throws AppException when the WireGuard program cannot be started; the stage then
    // stays disconnecting and a second call tries again.
    QCoro::Task<> disconnect();
    // Connects to server, first removing the current tunnel when one is up or coming up.
    QCoro::Task<> switchServer(VpnServer server, SettingsProvider *settings);
    Q_INVOKABLE void clearError();
    // Stops the timers and forgets the listeners; the tunnel is left as it is.
    void dispose();
    // Fetches the catalogue (with retries) and measures every server's latency.
    QCoro::Task<> loadServers();
    // Waits for the last usage reports that stopped sessions still send, at most
    // timing().finalReportWait. Quit calls it before the process ends.
    QCoro::Task<> waitForFinalReports();
    // Whether nothing this object started is still running: the request forms below, the
    // statistics ticks and usage reports, the latency probes, the last reports, a switch's
    // next connect. settle() waits for that, without a limit (teardown and tests).
    bool settled() const;
    QCoro::Task<> settle();

    // The same operations for QML: started here, followed through changed(). A failure
    // that the awaitable form would throw is printed as a diagnostic line.
    Q_INVOKABLE void startUp(SettingsProvider *settings); // initialize, then tryAutoConnect
    Q_INVOKABLE void requestConnect(const VpnServer &server, SettingsProvider *settings);
    Q_INVOKABLE void requestDisconnect();
    Q_INVOKABLE void requestSwitch(const VpnServer &server, SettingsProvider *settings);
    Q_INVOKABLE void requestLoadServers();

signals:
    void changed();

    // Finer-grained companions of changed(), for lists that redraw only what moved; each is
    // followed by changed(). catalogueReplaced: a load received a new catalogue and every
    // server's probe restarted (all entries none). pingMeasured: one probe wrote its entry.
    void catalogueReplaced();
    void pingMeasured(qint64 id);

private:
    // One run of the statistics, from _startStatsTimer to _stopStatsTimer. Ticks and
    // reports hold it, so one that finishes after its run ended changes nothing.
    struct StatsRun {
        bool hasBase = false;
        bool stopped = false;
        bool finalReportTaken = false; // its last report has been started
    };

    // Installs and removals of the tunnel run one at a time, in the order they were asked
    // for, so that a removal never runs while an install is still in flight.
    class TunnelTurns final {
    public:
        explicit TunnelTurns(QObject *context) : m_context(context) {}
        // co_await turns.take(): resumes once this caller holds the turn.
        auto take()
        {
            struct Awaiter {
                TunnelTurns &turns;
                bool await_ready() const noexcept
                {
                    if (turns.m_busy)
                        return false;
                    turns.m_busy = true;
                    return true;
                }
                void await_suspend(std::coroutine_handle<> waiter)
                {
                    turns.m_waiting.push_back(waiter);
                }
                void await_resume() const noexcept {}
            };
            return Awaiter{*this};
        }
        // Hands the turn to the next waiting caller, resumed from the event loop.
        void pass();

    private:
        QObject *m_context;
        bool m_busy = false;
        std::deque<std::coroutine_handle<>> m_waiting;
    };

    QVariant selectedServerValue() const;
    QVariantMap pingsValue() const;
    QVariant bestServerValue() const;

    // Whether changed() follows a change of stage. Silent where the same step notifies
    // anyway: the stage and the error text change together, an attach sets up the whole
    // adopted session first, a switch passes through idle on its way to the next connect.
    enum class StageNotice { notify, silent };
    // The only writer of the stage; prints one diagnostic line per transition.
    void setStage(AppVpnStage stage, StageNotice notice = StageNotice::notify);
    // The driver found our tunnel up after a connect of ours (or one we did not start).
    void tunnelUp();
    // The tunnel went: removed by us, or found gone. Starts the connect of a pending switch.
    void tunnelGone();
    void _attachToExistingVpn();
    void _saveSelectedServer(const VpnServer &server);

    void _startStatsTimer(std::optional<qint64> restoredBaseRx = std::nullopt,
                          std::optional<qint64> restoredBaseTx = std::nullopt,
                          std::optional<TunnelStats> restoredLastReported = std::nullopt);
    void _stopStatsTimer();
    QCoro::Task<> statsTick(std::shared_ptr<StatsRun> run);
    QCoro::Task<> usageReport(std::shared_ptr<StatsRun> run);
    // The bytes counted since the last report (received plus sent), now marked as reported;
    // 0 when there are none.
    qint64 takeUnreportedBytes(const TunnelStats &counters);
    QCoro::Task<> reportRemainingUsage();
    QCoro::Task<> sendFinalReport(qint64 bytes);
    QCoro::Task<> removeTunnel();
    void _saveConnectedSince();
    void _saveBaseBytes();
    void _saveLastReported();
    void _clearSessionKeys();

    void _startPingMeasurements();
    QCoro::Task<> startProbes(QList<VpnServer> servers, quint64 catalogue);
    QCoro::Task<> measurePing(VpnServer server);

    QCoro::Task<> startUpTask(QPointer<SettingsProvider> settings);

    ApiService &m_api;
    TunnelDriver &m_driver;
    PreferencesStore &m_store;
    const VpnTiming m_timing;
    LatencyProber m_prober;

    AppVpnStage m_stage = AppVpnStage::idle;
    std::optional<VpnServer> m_selectedServer;
    QList<VpnServer> m_servers;
    bool m_isLoadingServers = false;
    QString m_errorMessage;
    PingTable m_pings;
    int m_probesRunning = 0;
    // Bumped by every catalogue received: probes of an older one are no longer started.
    quint64 m_catalogue = 0;

    bool m_initialized = false;
    bool m_connectRequested = false;
    // Bumped by every connect, disconnect and switch: a connect that finds it changed after
    // a wait was superseded and stops without touching anything.
    quint64 m_connectAttempt = 0;
    // What a switch connects to once the current tunnel has been removed.
    struct FollowUp {
        VpnServer server;
        QPointer<SettingsProvider> settings;
    };
    std::optional<FollowUp> m_afterRemoval;
    TunnelTurns m_tunnelTurns{this};
    // Removals asked for and not finished: an install that finds itself superseded leaves
    // its tunnel to them rather than removing it twice.
    int m_removalsPending = 0;
    // Coroutines started here and not awaited by anyone; the last reports of stopped
    // sessions, which Quit waits for, apart.
    RunningWork m_work;
    RunningWork m_finalReports;

    std::optional<qint64> m_connectedSinceMs; // session start, ms since the epoch
    QTimer m_statsTimer;
    QTimer m_usageTimer;
    std::shared_ptr<StatsRun> m_statsRun;
    qint64 m_rxBytes = 0;
    qint64 m_txBytes = 0;
    qint64 m_baseRx = 0;
    qint64 m_baseTx = 0;
    qint64 m_lastReportedRx = 0;
    qint64 m_lastReportedTx = 0;
};
