#include "vpn_provider.h"

#include "core/app_exception.h"
#include "core/diagnostics.h"
#include "presentation/traffic_format.h"
#include "providers/server_catalogue.h"
#include "providers/settings_provider.h"
#include "services/api_service.h"
#include "services/wg_config.h"
#include "storage/preferences_store.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaEnum>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString FullServerText = u"Este servidor está lleno. Elige otro."_s;
const QString NoConfigText = u"No VPN config available for this server"_s;
const QString TunnelTimeoutText = u"Tunnel did not come up in time"_s;
const QString CatalogueFailedText = u"Could not load servers. Check your connection."_s;

const QString SelectedServerKey = u"vpn_selected_server"_s;
const QString ConnectedSinceKey = u"vpn_connected_since"_s;
const QString BaseRxKey = u"vpn_base_rx"_s;
const QString BaseTxKey = u"vpn_base_tx"_s;
// The tunnel counters at the last usage report, kept with the bases so that a restarted
// client that re-attaches does not report bytes the earlier run already reported.
const QString LastReportedRxKey = u"vpn_last_reported_rx"_s;
const QString LastReportedTxKey = u"vpn_last_reported_tx"_s;

QString failureText(const std::exception &e)
{
    return stripExceptionPrefix(exceptionText(e));
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The QML forms cannot hand a failure back: it is printed instead.
QCoro::Task<> disconnectReporting(QPointer<VpnProvider> provider)
{
    try {
        if (provider)
            co_await provider->disconnect();
    } catch (const std::exception &e) {
        diagnostic(u"Could not remove the tunnel: "_s + failureText(e));
    }
}

QCoro::Task<> switchReporting(QPointer<VpnProvider> provider, VpnServer server,
                              QPointer<SettingsProvider> settings)
{
    try {
        if (provider)
            co_await provider->switchServer(server, settings.data());
    } catch (const std::exception &e) {
        diagnostic(u"Could not remove the tunnel: "_s + failureText(e));
    }
}

} // namespace

VpnProvider::VpnProvider(ApiService &api, TunnelDriver &driver, PreferencesStore &store,
                         VpnTiming timing, QObject *parent)
    : QObject(parent), m_api(api), m_driver(driver), m_store(store), m_timing(timing),
      m_prober(LatencyProber::Settings{timing.probePort, timing.probeTimeout, timing.probeNoAnswer,
                                       timing.probeConcurrency})
{
    m_statsTimer.setInterval(m_timing.statsTick);
    m_usageTimer.setInterval(m_timing.usageReport);
    // A tick does not wait for the previous one: each reads the tunnel afresh.
    QObject::connect(&m_statsTimer, &QTimer::timeout, this,
                     [this] { m_work.start(statsTick(m_statsRun)); });
    QObject::connect(&m_usageTimer, &QTimer::timeout, this,
                     [this] { m_work.start(usageReport(m_statsRun)); });
}

VpnProvider::~VpnProvider()
{
    if (m_statsRun)
        m_statsRun->stopped = true;
}

// ---- Properties -------------------------------------------------------------------------

QVariant VpnProvider::selectedServerValue() const
{
    return m_selectedServer ? QVariant::fromValue(*m_selectedServer) : QVariant();
}

QVariantMap VpnProvider::pingsValue() const
{
    QVariantMap map;
    for (auto it = m_pings.cbegin(); it != m_pings.cend(); ++it)
        map.insert(QString::number(it.key()), it.value() ? QVariant(*it.value()) : QVariant());
    return map;
}

QVariant VpnProvider::bestServerValue() const
{
    const auto best = bestServer();
    return best ? QVariant::fromValue(*best) : QVariant();
}

std::optional<VpnServer> VpnProvider::bestServer() const
{
    return pickBestServer(m_servers, m_pings);
}

QString VpnProvider::trafficUp() const
{
    return TrafficFormat::bytes(m_txBytes);
}

QString VpnProvider::trafficDown() const
{
    return TrafficFormat::bytes(m_rxBytes);
}

QString VpnProvider::duration() const
{
    if (!m_connectedSinceMs)
        return TrafficFormat::duration(0);
    return TrafficFormat::duration(nowMs() - *m_connectedSinceMs);
}

// ---- Connection -------------------------------------------------------------------------

QCoro::Task<> VpnProvider::initialize()
{
    if (m_initialized)
        co_return;
    m_initialized = true;
    QPointer self(this);
    const TunnelDriver::State state = co_await m_driver.getState();
    if (!self)
        co_return;
    if (state == TunnelDriver::State::connected)
        _attachToExistingVpn();
}

QCoro::Task<> VpnProvider::tryAutoConnect(SettingsProvider *settingsArg)
{
    QPointer self(this);
    QPointer<SettingsProvider> settings(settingsArg);
    if (!settings || !settings->autoConnect() || !settings->autoConnectServerId() ||
        m_stage != AppVpnStage::idle)
        co_return;
    const qint64 serverId = *settings->autoConnectServerId();

    if (m_servers.isEmpty()) {
        co_await loadServers();
        if (!self)
            co_return;
    }
    const auto it = std::find_if(m_servers.cbegin(), m_servers.cend(),
                                 [serverId](const VpnServer &s) { return s.id() == serverId; });
    if (it == m_servers.cend())
        co_return;
    co_await connectToServer(*it, settings.data());
}

void VpnProvider::selectServer(const VpnServer &server)
{
    m_selectedServer = server;
    emit changed();
}

QCoro::Task<> VpnProvider::connectToServer(VpnServer server, SettingsProvider *settingsArg)
{
    QPointer self(this);
    QPointer<SettingsProvider> settings(settingsArg);

    if (server.connectedUsers() >= VpnServer::FullUserCount) {
        m_errorMessage = FullServerText;
        emit changed();
        co_return;
    }

    const quint64 attempt = ++m_connectAttempt;
    const auto superseded = [&] { return !self || m_connectAttempt != attempt; };
    m_connectRequested = true;
    m_errorMessage.clear();
    setStage(AppVpnStage::connecting);

    QString failure;
    bool timedOut = false;
    try {
        const VpnServer detail = co_await m_api.fetchServerDetail(server.id());
        if (superseded())
            co_return;
        if (!detail.wgConfig() || detail.wgConfig()->isEmpty())
            throw AppException(NoConfigText);

        m_selectedServer = detail;
        _saveSelectedServer(detail);
        emit changed();

        const QString dns = settings ? settings->effectiveDns() : QString();
        const QString config = WgConfig::prepare(*detail.wgConfig(), dns);
        co_await m_tunnelTurns.take();
        if (!self)
            co_return;
        auto passTurn = qScopeGuard([this, self] {
            if (self)
                m_tunnelTurns.pass();
        });
        if (superseded())
            co_return;
        const std::optional<QString> driverError = co_await m_driver.connect(config);
        if (!self)
            co_return;
        if (superseded()) {
            // Nobody will watch this tunnel. A removal already asked for runs right after
            // this turn; without one, it goes now, before another install can start.
            if (!driverError && m_removalsPending == 0) {
                try {
                    co_await m_driver.disconnect();
                } catch (const std::exception &e) {
                    diagnostic(u"Could not remove the tunnel of a cancelled connection: "_s +
                               failureText(e));
                }
            }
            co_return;
        }
        passTurn.dismiss();
        m_tunnelTurns.pass();
        if (driverError)
            throw AppException(*driverError);

        setStage(AppVpnStage::connecting);

        timedOut = true;
        for (int poll = 0; poll < m_timing.connectPolls; ++poll) {
            co_await QCoro::sleepFor(m_timing.connectPollInterval);
            if (superseded())
                co_return;
            const TunnelDriver::State state = co_await m_driver.getState();
            if (superseded())
                co_return;
            if (state == TunnelDriver::State::connected) {
                tunnelUp();
                timedOut = false;
                break;
            }
        }
    } catch (const std::exception &e) {
        failure = failureText(e);
        timedOut = false;
    } catch (...) {
        failure = u"Unknown error"_s;
        timedOut = false;
    }

    if (timedOut) {
        // The tunnel was installed but never came up: remove it rather than leave a
        // half-working tunnel (and its configuration file) behind.
        ++m_removalsPending;
        try {
            co_await removeTunnel();
        } catch (const std::exception &e) {
            diagnostic(u"Could not remove the tunnel that did not come up: "_s + failureText(e));
        }
        failure = TunnelTimeoutText;
    }
    if (failure.isNull() || superseded())
        co_return;
    m_errorMessage = failure;
    setStage(AppVpnStage::error);
}

QCoro::Task<> VpnProvider::disconnect()
{
    QPointer self(this);
    // A connect still waiting for its tunnel must not end this in error or connected.
    ++m_connectAttempt;
    ++m_removalsPending;
    setStage(AppVpnStage::disconnecting);
    co_await reportRemainingUsage();
    if (!self)
        co_return;
    co_await removeTunnel();
    if (!self)
        co_return;
    tunnelGone();
}

QCoro::Task<> VpnProvider::switchServer(VpnServer server, SettingsProvider *settingsArg)
{
    QPointer self(this);
    QPointer<SettingsProvider> settings(settingsArg);
    if (m_stage == AppVpnStage::idle || m_stage == AppVpnStage::error) {
        selectServer(server);
        co_await connectToServer(server, settings.data());
        co_return;
    }
    ++m_connectAttempt;
    ++m_removalsPending;
    m_afterRemoval = FollowUp{server, settings};
    setStage(AppVpnStage::disconnecting);
    co_await reportRemainingUsage();
    if (!self)
        co_return;
    co_await removeTunnel();
    if (!self)
        co_return;
    tunnelGone();
}

void VpnProvider::clearError()
{
    m_errorMessage.clear();
    setStage(m_stage == AppVpnStage::error ? AppVpnStage::idle : m_stage);
}

void VpnProvider::dispose()
{
    m_statsTimer.stop();
    m_usageTimer.stop();
    QObject::disconnect(this, &VpnProvider::changed, nullptr, nullptr);
}

void VpnProvider::setStage(AppVpnStage stage, StageNotice notice)
{
    if (stage != m_stage) {
        const QMetaEnum names = QMetaEnum::fromType<AppVpnStage>();
        QString line = u"stage: "_s + QLatin1StringView(names.valueToKey(int(m_stage))) +
                       u" -> "_s + QLatin1StringView(names.valueToKey(int(stage)));
        if (m_selectedServer)
            line += u" ("_s + m_selectedServer->name() + u')';
        diagnostic(line);
        m_stage = stage;
    }
    if (notice == StageNotice::notify)
        emit changed();
}

void VpnProvider::tunnelUp()
{
    if (m_stage == AppVpnStage::connected) {
        emit changed();
        return;
    }
    if (!m_connectRequested) {
        // Up without a connect of ours: adopt it; the attach notifies.
        _attachToExistingVpn();
        return;
    }
    m_connectRequested = false;
    m_connectedSinceMs = nowMs();
    _saveConnectedSince();
    _startStatsTimer();
    setStage(AppVpnStage::connected);
}

void VpnProvider::tunnelGone()
{
    const bool wasUp = m_stage == AppVpnStage::connected || m_stage == AppVpnStage::disconnecting;
    if (!m_afterRemoval) {
        if (wasUp)
            _stopStatsTimer();
        setStage(AppVpnStage::idle);
        return;
    }
    // A switch: idle for no longer than this step, so that nothing can run (or be shown)
    // between the old tunnel's removal and the new connect, which notifies at once.
    setStage(AppVpnStage::idle, StageNotice::silent);
    if (wasUp)
        _stopStatsTimer();
    const FollowUp next = *std::exchange(m_afterRemoval, std::nullopt);
    m_work.start(connectToServer(next.server, next.settings.data()));
}

void VpnProvider::_attachToExistingVpn()
{
    m_connectedSinceMs = m_store.integer(ConnectedSinceKey).value_or(nowMs());
    const auto baseRx = m_store.integer(BaseRxKey);
    const auto baseTx = m_store.integer(BaseTxKey);
    const auto lastRx = m_store.integer(LastReportedRxKey);
    const auto lastTx = m_store.integer(LastReportedTxKey);

    if (const auto text = m_store.text(SelectedServerKey); text && !m_selectedServer) {
        try {
            m_selectedServer = VpnServer::fromJsonText(text->toUtf8());
        } catch (...) {
            // A stored server that cannot be read is simply not restored.
        }
    }

    std::optional<TunnelStats> lastReported;
    if (lastRx && lastTx)
        lastReported = TunnelStats{*lastRx, *lastTx};
    // One notice once everything of the adopted session is in place.
    setStage(AppVpnStage::connected, StageNotice::silent);
    _startStatsTimer(baseRx, baseTx, lastReported);
    emit changed();
}

void VpnProvider::_saveSelectedServer(const VpnServer &server)
{
    m_store.setText(SelectedServerKey, QString::fromUtf8(server.toJsonText()));
}

// ---- Statistics and usage ---------------------------------------------------------------

void VpnProvider::_startStatsTimer(std::optional<qint64> restoredBaseRx,
                                   std::optional<qint64> restoredBaseTx,
                                   std::optional<TunnelStats> restoredLastReported)
{
    if (m_statsRun)
        m_statsRun->stopped = true;
    m_statsRun = std::make_shared<StatsRun>();
    m_statsTimer.stop();

    m_rxBytes = 0;
    m_txBytes = 0;
    m_lastReportedRx = 0;
    m_lastReportedTx = 0;
    if (restoredBaseRx && restoredBaseTx) {
        m_statsRun->hasBase = true;
        m_baseRx = *restoredBaseRx;
        m_baseTx = *restoredBaseTx;
        // Without stored report counters, count from the bases: reporting bytes twice is
        // worse than missing the few an earlier version counted but did not report.
        const TunnelStats last = restoredLastReported.value_or(TunnelStats{m_baseRx, m_baseTx});
        m_lastReportedRx = last.rx;
        m_lastReportedTx = last.tx;
    } else {
        m_baseRx = 0;
        m_baseTx = 0;
    }

    m_statsTimer.start();
    m_usageTimer.stop();
    m_usageTimer.start();
}

void VpnProvider::_stopStatsTimer()
{
    m_statsTimer.stop();
    m_usageTimer.stop();
    if (m_statsRun)
        m_statsRun->stopped = true;
    m_statsRun.reset();

    m_connectedSinceMs.reset();
    m_rxBytes = 0;
    m_txBytes = 0;
    m_baseRx = 0;
    m_baseTx = 0;
    m_lastReportedRx = 0;
    m_lastReportedTx = 0;
    _clearSessionKeys();
}

QCoro::Task<> VpnProvider::statsTick(std::shared_ptr<StatsRun> run)
{
    if (!run)
        co_return;
    QPointer self(this);
    TunnelStats counters;
    if (m_stage == AppVpnStage::connected) {
        // One look answers both whether the tunnel is still up and what it counted.
        const TunnelDriver::Reading reading = co_await m_driver.read();
        if (!self || run->stopped)
            co_return;
        // Only a tunnel we still consider up can be found gone; a disconnect or switch
        // started meanwhile owns the transition.
        if (reading.state != TunnelDriver::State::connected) {
            if (m_stage == AppVpnStage::connected)
                tunnelGone();
            co_return;
        }
        counters = reading.stats;
    } else {
        counters = co_await m_driver.getStats();
        if (!self || run->stopped)
            co_return;
    }
    if (!run->hasBase && (counters.rx > 0 || counters.tx > 0)) {
        m_baseRx = counters.rx;
        m_baseTx = counters.tx;
        m_lastReportedRx = counters.rx;
        m_lastReportedTx = counters.tx;
        run->hasBase = true;
        _saveBaseBytes();
        _saveLastReported();
    }
    if (run->hasBase) {
        m_rxBytes = std::max<qint64>(0, counters.rx - m_baseRx);
        m_txBytes = std::max<qint64>(0, counters.tx - m_baseTx);
    }
    emit changed();
}

QCoro::Task<> VpnProvider::usageReport(std::shared_ptr<StatsRun> run)
{
    if (!run)
        co_return;
    QPointer self(this);
    const TunnelStats counters = co_await m_driver.getStats();
    // Once the statistics stopped the report counters are gone: reporting now would count
    // the whole tunnel again.
    if (!self || run->stopped)
        co_return;

    const qint64 unreported = takeUnreportedBytes(counters);
    if (unreported == 0)
        co_return;

    bool allowed = true;
    try {
        const QJsonObject reply = co_await m_api.reportUsage(unreported);
        const QJsonValue value = reply.value("allowed"_L1);
        allowed = !(value.isBool() && !value.toBool());
    } catch (...) {
        // A failed report is dropped; the next one covers only later bytes.
    }
    // A refusal that arrives after its session ended is about a tunnel already going, and
    // must not stop a session started since; the new session's own reports get the verdict.
    if (!self || allowed || run->stopped || m_stage != AppVpnStage::connected)
        co_return;

    // The account has used up its data.
    emit changed();
    try {
        co_await disconnect();
    } catch (const std::exception &e) {
        diagnostic(u"Could not stop the tunnel after the data limit was reached: "_s +
                   failureText(e));
    }
}

// The bytes counted since the last report, read before the tunnel goes (the counters go with
// it) and reported once. The stop does not wait for the backend's answer.
QCoro::Task<> VpnProvider::reportRemainingUsage()
{
    const std::shared_ptr<StatsRun> run = m_statsRun;
    // Without bases nothing of this session has been counted yet.
    if (!run || !run->hasBase || run->finalReportTaken)
        co_return;
    run->finalReportTaken = true;
    QPointer self(this);
    const TunnelStats counters = co_await m_driver.getStats();
    if (!self || run->stopped)
        co_return;
    const qint64 unreported = takeUnreportedBytes(counters);
    if (unreported > 0)
        m_finalReports.start(sendFinalReport(unreported));
}

qint64 VpnProvider::takeUnreportedBytes(const TunnelStats &counters)
{
    const qint64 rxDelta = std::max<qint64>(0, counters.rx - m_lastReportedRx);
    const qint64 txDelta = std::max<qint64>(0, counters.tx - m_lastReportedTx);
    if (rxDelta + txDelta == 0)
        return 0;
    // Taken before sending, so overlapping reports never count the same bytes; a failed
    // report is not repeated.
    m_lastReportedRx = counters.rx;
    m_lastReportedTx = counters.tx;
    _saveLastReported();
    return rxDelta + txDelta;
}

QCoro::Task<> VpnProvider::sendFinalReport(qint64 bytes)
{
    try {
        // Its answer is not read: the session is over, and a refusal must not stop a session
        // started since. The report's own time-out bounds the wait.
        co_await m_api.reportUsage(bytes);
    } catch (...) {
        // Dropped like any failed report.
    }
}

QCoro::Task<> VpnProvider::waitForFinalReports()
{
    if (m_timing.finalReportWait.count() > 0)
        co_await m_finalReports.settle(m_timing.finalReportWait);
}

bool VpnProvider::settled() const
{
    return m_work.settled() && m_finalReports.settled();
}

QCoro::Task<> VpnProvider::settle()
{
    QPointer self(this);
    while (self && !settled()) {
        co_await m_work.settle();
        if (self)
            co_await m_finalReports.settle();
    }
}

// Waits for an install of ours still in flight, then removes the tunnel. The caller counted
// this removal in m_removalsPending when it was asked for.
QCoro::Task<> VpnProvider::removeTunnel()
{
    QPointer self(this);
    co_await m_tunnelTurns.take();
    if (!self)
        co_return;
    const auto done = qScopeGuard([this, self] {
        if (!self)
            return;
        --m_removalsPending;
        m_tunnelTurns.pass();
    });
    co_await m_driver.disconnect();
}

void VpnProvider::TunnelTurns::pass()
{
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    // The turn goes straight to the next caller, so nobody can slip in before it resumes.
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    QTimer::singleShot(0, m_context, [next] { next.resume(); });
}

void VpnProvider::_saveConnectedSince()
{
    if (m_connectedSinceMs)
        m_store.setInteger(ConnectedSinceKey, *m_connectedSinceMs);
}

void VpnProvider::_saveBaseBytes()
{
    m_store.setInteger(BaseRxKey, m_baseRx);
    m_store.setInteger(BaseTxKey, m_baseTx);
}

void VpnProvider::_saveLastReported()
{
    m_store.setInteger(LastReportedRxKey, m_lastReportedRx);
    m_store.setInteger(LastReportedTxKey, m_lastReportedTx);
}

void VpnProvider::_clearSessionKeys()
{
    for (const QString &key :
         {ConnectedSinceKey, BaseRxKey, BaseTxKey, LastReportedRxKey, LastReportedTxKey})
        m_store.remove(key);
}

// ---- Catalogue and latency --------------------------------------------------------------

QCoro::Task<> VpnProvider::loadServers()
{
    QPointer self(this);
    m_isLoadingServers = true;
    m_errorMessage.clear();
    emit changed();

    for (int attempt = 1; attempt <= m_timing.catalogueAttempts; ++attempt) {
        bool loaded = false;
        try {
            QList<VpnServer> servers = co_await m_api.fetchServers();
            if (!self)
                co_return;
            m_servers = std::move(servers);
            m_errorMessage.clear();
            _startPingMeasurements();
            loaded = true;
        } catch (...) {
            // Retried below.
        }
        if (!self)
            co_return;
        if (loaded)
            break;
        if (attempt == m_timing.catalogueAttempts) {
            m_errorMessage = CatalogueFailedText;
        } else {
            co_await QCoro::sleepFor(attempt * m_timing.catalogueRetryStep);
            if (!self)
                co_return;
        }
    }

    m_isLoadingServers = false;
    emit changed();
}

void VpnProvider::_startPingMeasurements()
{
    for (const VpnServer &server : std::as_const(m_servers))
        m_pings.insert(server.id(), std::nullopt);
    emit catalogueReplaced();
    emit changed();
    m_work.start(startProbes(m_servers, ++m_catalogue));
}

// A probe per server, in batches, one batch per turn of the event loop: making the tasks of
// thousands of probes at once would take a good part of the frame in which the catalogue
// arrives. The probes count as running from the start, so that the measuring does not look
// finished between two batches.
QCoro::Task<> VpnProvider::startProbes(QList<VpnServer> servers, quint64 catalogue)
{
    constexpr qsizetype ProbesPerTurn = 250;
    QPointer self(this);
    ++m_probesRunning;
    for (qsizetype at = 0; at < servers.size(); ++at) {
        if (at > 0 && at % ProbesPerTurn == 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self)
                co_return;
            if (catalogue != m_catalogue)
                break; // a newer catalogue has probes of its own
        }
        m_work.start(measurePing(servers.at(at)));
    }
    --m_probesRunning;
    if (m_probesRunning == 0)
        emit changed();
}

QCoro::Task<> VpnProvider::measurePing(VpnServer server)
{
    QPointer self(this);
    ++m_probesRunning;
    const std::optional<qint64> ms = co_await m_prober.measure(server.ipAddress());
    if (!self)
        co_return;
    --m_probesRunning;
    if (!ms)
        co_return;
    m_pings.insert(server.id(), *ms);
    emit pingMeasured(server.id());
    emit changed();
}

// ---- QML entry points -------------------------------------------------------------------

QCoro::Task<> VpnProvider::startUpTask(QPointer<SettingsProvider> settings)
{
    QPointer self(this);
    co_await initialize();
    if (!self)
        co_return;
    co_await tryAutoConnect(settings.data());
}

void VpnProvider::startUp(SettingsProvider *settings)
{
    m_work.start(startUpTask(settings));
}

void VpnProvider::requestConnect(const VpnServer &server, SettingsProvider *settings)
{
    m_work.start(connectToServer(server, settings));
}

void VpnProvider::requestDisconnect()
{
    m_work.start(disconnectReporting(this));
}

void VpnProvider::requestSwitch(const VpnServer &server, SettingsProvider *settings)
{
    m_work.start(switchReporting(this, server, settings));
}

void VpnProvider::requestLoadServers()
{
    m_work.start(loadServers());
}
