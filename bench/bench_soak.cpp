// A long connected session at high speed: the controller connected through the scripted
// driver, whose counters rise on every statistics tick, with the tick shortened to 1 ms and
// the usage report to 33 ms, reporting to the HTTPS service on loopback (which answers
// "allowed"). 10,000 ticks and at least 300 reports, then a disconnect, which reports the
// rest. Memory is read from /proc/self/status after a warm-up of 500 ticks and at the end.
//
// The byte accounting is checked, and a fault ends the program with status 1: every report
// the controller had to send (a usage read that found bytes not yet reported) reached the
// service and was answered, and the reported figures add up exactly to the counters' growth
// from the byte bases to the last read, so no byte was reported twice or lost.
//
// Counters (and a summary on standard output):
//   ticks                statistics ticks done
//   reports_sent         reports the controller's reads called for
//   reports_received     reports the service received
//   rss_warm, rss_end    VmRSS after the warm-up and at the end, KiB
//   rss_growth           their difference, KiB
//   hwm_warm, hwm_end    VmHWM (peak resident memory) at the same points, KiB
//   hwm_growth           their difference, KiB; the goal is under 2048

#include "controller_test_support.h"
#include "qt_benchmark_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 SoakTicks = 10'000;
constexpr qint64 WarmUpTicks = 500;
constexpr qint64 MinReports = 300;
constexpr qint64 HwmGoalKib = 2048;
// Far beyond what the run needs, even under the sanitizers.
constexpr int RunLimitMs = 15 * 60 * 1000;
constexpr int DrainLimitMs = 30 * 1000;

bool g_failed = false;

void fail(const char *what)
{
    std::printf("bench_soak: FAILED: %s\n", what);
    g_failed = true;
}

struct Memory {
    qint64 rssKib = -1;
    qint64 hwmKib = -1;
};

Memory readMemory()
{
    // procfs files report a size of 0, so they are read line by line until the end.
    Memory memory;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        const auto value = [&line] { return std::atoll(line.c_str() + line.find(':') + 1); };
        if (line.starts_with("VmRSS:"))
            memory.rssKib = value();
        else if (line.starts_with("VmHWM:"))
            memory.hwmKib = value();
    }
    return memory;
}

// What the controller read from the driver and therefore had to report, followed through
// the driver's call list: a tick asks for the state, then the counters; a usage report (the
// periodic one, or the last one at disconnect) asks for the counters alone. The counters only
// change in the bench's listener, after the list has been followed, so every read in the
// list saw the counters as they are when it is followed.
struct Ledger {
    qint64 ticks = 0;
    qint64 usageReads = 0;
    qint64 reportsSent = 0;
    qint64 bytesSent = 0;
    std::optional<TunnelStats> base; // the counters at the first tick
    TunnelStats lastReported;

    void follow(QStringList &calls, const TunnelStats &now)
    {
        for (const QString &call : std::as_const(calls)) {
            if (call == u"getState"_s) {
                m_stateAsked = true;
            } else if (call == u"getStats"_s) {
                if (m_stateAsked)
                    tick(now);
                else
                    usageRead(now);
                m_stateAsked = false;
            }
        }
        // Kept short: the list would otherwise grow with every tick.
        calls.clear();
    }

private:
    void tick(const TunnelStats &now)
    {
        ++ticks;
        if (!base && (now.rx > 0 || now.tx > 0)) {
            base = now;
            lastReported = now;
        }
    }

    void usageRead(const TunnelStats &now)
    {
        ++usageReads;
        const qint64 delta = std::max<qint64>(0, now.rx - lastReported.rx) +
                             std::max<qint64>(0, now.tx - lastReported.tx);
        if (delta == 0)
            return;
        ++reportsSent;
        bytesSent += delta;
        lastReported = now;
    }

    bool m_stateAsked = false;
};

// What the service received.
struct Tally {
    qint64 reports = 0;
    qint64 bytes = 0;
    qint64 unreadable = 0; // no integer "bytes_delta", or one of 0 or less
};

// Counts the client's finished requests: the backend client releases each reply with
// deleteLater() once its request is over, so the release marks the request's end.
class ReplyCounter final : public QObject {
public:
    int finished = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DeferredDelete && qobject_cast<QNetworkReply *>(watched))
            ++finished;
        return false;
    }
};

void BM_Soak(benchmark::State &state)
{
    VpnTiming timing = fastTiming();
    timing.statsTick = 1ms;
    timing.usageReport = 33ms;
    ControllerRig rig(timing);
    runTask(rig.tokens->write(u"bench-session-token"_s));

    Tally tally;
    rig.backend.setHandler("POST", u"/usage_report.php"_s, [&tally](const RecordedRequest &r) {
        const QJsonValue delta = QJsonDocument::fromJson(r.body).object().value("bytes_delta"_L1);
        const qint64 bytes = delta.isDouble() ? delta.toInteger() : 0;
        ++tally.reports;
        if (bytes <= 0)
            ++tally.unreadable;
        else
            tally.bytes += bytes;
        return TestReply::json(R"({"success":true,"data":{"allowed":true}})");
    });
    // The service keeps every request for the tests; a soak only needs the tally above.
    QObject::connect(&rig.backend, &HttpsTestServer::requestReceived, &rig.backend,
                     [&rig] { rig.backend.clearRequests(); });

    ReplyCounter replies;
    QCoreApplication::instance()->installEventFilter(&replies);

    Ledger ledger;
    QString shown;
    QObject::connect(rig.vpn.get(), &VpnProvider::changed, rig.vpn.get(), [&] {
        ledger.follow(rig.driver.calls, rig.driver.stats);
        rig.stages.clear();
        // Read as the home page does on every notification.
        shown = rig.vpn->trafficDown() + rig.vpn->trafficUp() + rig.vpn->duration();
        if (rig.vpn->stage() != Stage::connected)
            return;
        // Uneven steps, so that a byte counted twice or dropped shows in the sum.
        rig.driver.stats.rx += 1'400 + ledger.ticks % 97;
        rig.driver.stats.tx += 300 + ledger.ticks % 31;
    });

    rig.serveDetail(7);
    rig.driver.stateScript = {TunnelDriver::State::connected};
    rig.driver.state = TunnelDriver::State::connected;
    // The handshake has already moved a few bytes when the tunnel is seen up.
    rig.driver.stats = {148, 92};
    runTask(rig.vpn->connectToServer(server(7), rig.settings.get()));
    if (rig.vpn->stage() != Stage::connected) {
        fail("the controller did not connect");
        state.SkipWithError("not connected");
        return;
    }

    Memory warm;
    Memory end;
    QElapsedTimer wall;
    QElapsedTimer limit;
    for (auto _ : state) {
        wall.start();
        limit.start();
        const auto runUntil = [&](auto done) {
            while (!done() && rig.vpn->stage() == Stage::connected && !limit.hasExpired(RunLimitMs))
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        };
        runUntil([&] { return ledger.ticks >= WarmUpTicks; });
        warm = readMemory();
        runUntil([&] { return ledger.ticks >= SoakTicks && tally.reports >= MinReports; });
        end = readMemory();
    }
    const double wallSeconds = double(wall.elapsed()) / 1000.0;
    const bool completed = ledger.ticks >= SoakTicks && tally.reports >= MinReports;
    if (rig.vpn->stage() != Stage::connected)
        fail("the connection ended during the soak");
    else if (!completed)
        fail("the soak did not finish in time");

    const std::optional<qint64> storedBaseRx = rig.store->integer(u"vpn_base_rx"_s);
    const std::optional<qint64> storedBaseTx = rig.store->integer(u"vpn_base_tx"_s);

    // The disconnect reports what was counted since the last report; wait until every
    // request has been answered and its reply released, so nothing is left waiting.
    runTask(rig.vpn->disconnect());
    runTask(rig.vpn->settle());
    // One request fetched the server's detail; the others are usage reports.
    const bool drained = QTest::qWaitFor(
        [&] {
            return tally.reports >= ledger.reportsSent &&
                   replies.finished >= 1 + ledger.reportsSent;
        },
        DrainLimitMs);
    QCoreApplication::instance()->removeEventFilter(&replies);
    benchmark::DoNotOptimize(shown);

    const TunnelStats last = rig.driver.stats;
    const TunnelStats base = ledger.base.value_or(TunnelStats{});
    const qint64 counted = (last.rx - base.rx) + (last.tx - base.tx);
    if (!ledger.base || storedBaseRx != base.rx || storedBaseTx != base.tx)
        fail("the byte bases are not the counters of the first tick");
    if (!drained)
        fail("reports still unanswered at the end");
    if (tally.reports != ledger.reportsSent)
        fail("reports received differ from reports sent");
    if (tally.unreadable > 0)
        fail("a report carried no positive byte count");
    if (tally.bytes != counted || ledger.bytesSent != counted)
        fail("reported bytes differ from the counters' growth");

    const qint64 rssGrowth = end.rssKib - warm.rssKib;
    const qint64 hwmGrowth = end.hwmKib - warm.hwmKib;
    std::printf("bench_soak: %lld ticks, %lld usage reads, %lld reports sent, %lld received, "
                "%d requests answered\n",
                qint64(ledger.ticks), qint64(ledger.usageReads), qint64(ledger.reportsSent),
                qint64(tally.reports), replies.finished);
    std::printf("bench_soak: counters grew by %lld bytes from the bases; reported %lld\n",
                qint64(counted), qint64(tally.bytes));
    std::printf("bench_soak: VmRSS %lld KiB after warm-up, %lld KiB at the end (%+lld KiB)\n",
                qint64(warm.rssKib), qint64(end.rssKib), qint64(rssGrowth));
    std::printf("bench_soak: VmHWM %lld KiB after warm-up, %lld KiB at the end (%+lld KiB, goal "
                "under %lld: %s)\n",
                qint64(warm.hwmKib), qint64(end.hwmKib), qint64(hwmGrowth), qint64(HwmGoalKib),
                hwmGrowth < HwmGoalKib ? "met" : "NOT met");
    std::printf("bench_soak: wall time %.2f s\n", wallSeconds);
    std::fflush(stdout);

    state.counters["ticks"] = double(ledger.ticks);
    state.counters["reports_sent"] = double(ledger.reportsSent);
    state.counters["reports_received"] = double(tally.reports);
    state.counters["rss_warm"] = double(warm.rssKib);
    state.counters["rss_end"] = double(end.rssKib);
    state.counters["rss_growth"] = double(rssGrowth);
    state.counters["hwm_warm"] = double(warm.hwmKib);
    state.counters["hwm_end"] = double(end.hwmKib);
    state.counters["hwm_growth"] = double(hwmGrowth);
    if (g_failed)
        state.SkipWithError("byte accounting or run failed (see above)");
}

} // namespace

// One long run: the figures are the point, not repetitions.
BENCHMARK(BM_Soak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    const int status = runQtBenchmarks(argc, argv);
    return status != 0 ? status : (g_failed ? 1 : 0);
}
