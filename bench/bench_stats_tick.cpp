// The cost of one statistics tick of a running connection: the timer firing, the state and
// counter queries (answered at once by an in-process driver), the traffic figures and the
// notification, with one listener that reads the figures as the home page would.

#include "providers/vpn_provider.h"
#include "qt_benchmark_main.h"
#include "services/api_service.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Answers at once: the tunnel is up and its counters grow on every read.
class InstantDriver final : public TunnelDriver {
public:
    QCoro::Task<std::optional<QString>> connect(QString) override { co_return std::nullopt; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<State> getState() override { co_return State::connected; }
    QCoro::Task<TunnelStats> getStats() override
    {
        m_rx += 1500;
        m_tx += 400;
        co_return TunnelStats{m_rx, m_tx};
    }

private:
    qint64 m_rx = 1'000'000;
    qint64 m_tx = 250'000;
};

void BM_StatsTick(benchmark::State &state)
{
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("prefs.ini")));
    TokenStore tokens(QStringLiteral("velmora-bench"), TokenStore::Backend::MemoryOnly);
    // Never asked during ticks: the usage report period is far beyond the run.
    ApiService api(ApiConfig(QUrl(QStringLiteral("https://127.0.0.1:9/vpn-api/api"))), tokens);
    InstantDriver driver;

    VpnTiming timing;
    timing.statsTick = std::chrono::milliseconds(0); // a tick on every pass of the event loop
    timing.usageReport = std::chrono::hours(1);
    VpnProvider vpn(api, driver, store, timing);

    qint64 ticks = 0;
    QString shown;
    QObject::connect(&vpn, &VpnProvider::changed, &vpn, [&] {
        ++ticks;
        shown = vpn.trafficDown() + vpn.trafficUp() + vpn.duration();
    });
    // Adopt the "running" tunnel: the stage becomes connected and the timers start.
    QCoro::waitFor(vpn.initialize());
    if (vpn.stage() != VpnProvider::AppVpnStage::connected) {
        state.SkipWithError("not connected");
        return;
    }

    for (auto _ : state) {
        const qint64 target = ticks + 1;
        while (ticks < target)
            QCoreApplication::processEvents();
    }
    benchmark::DoNotOptimize(shown);
    state.counters["ticks"] = double(ticks);
    vpn.dispose();
}

} // namespace

BENCHMARK(BM_StatsTick);

int main(int argc, char **argv)
{
    return runQtBenchmarks(argc, argv);
}
