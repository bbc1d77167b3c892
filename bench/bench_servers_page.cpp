// Frame times of the real servers page while the latency figures of a 5,000-server catalogue
// come in. The page is shown offscreen on the client's real state objects; opening it loads
// the catalogue from an HTTPS service on loopback and the controller probes every server with
// real TCP connection attempts (half to loopback listeners, half refused), exactly as in use.
//
// Something always moves (a turning mark in a corner, and in the second case the list scrolls
// on its own), so frames follow each other without pause and the time between two frames is
// the time the interface thread needed for everything in between: probe results, model
// updates, bindings, polish, rendering. Reported for the frames while probes were arriving:
//   interval_*   time between consecutive frames (p50, p95, max), ms
//   render_*     synchronisation plus rendering of one frame, ms
//   busy_*       CPU time the interface thread spent from one frame to the next, ms: the
//                interval without the waits and without time taken by other processes
//   first_busy   the same for the frame in which the catalogue arrived (the reply decoded,
//                the probes set going), which the figures above leave out
//   reset_busy   the same for the frame in which the list took the catalogue in (the list
//                model reset, the rows created and laid out); the list waits for the frame
//                under way, so this is the frame after first_busy's
//   arrival_*    first_busy's median split into its steps, CPU ms of the interface thread:
//                other (events handled in earlier turns of the same frame), decode (from the
//                event-loop turn's start to the new catalogue, the reply read and decoded),
//                probes (the catalogue handed on until every probe is scheduled), show (until
//                the frame is synchronised), render (synchronisation and drawing)
//   *_busy_p50   first_busy and reset_busy are the worst of the runs; these the median
//   reset_*      reset_busy's median split: reset (the list model's reset, with the view's
//                own reaction to it), show (until the frame is synchronised: rows laid out),
//                render (synchronisation and drawing)
//   idle_p50/95  the interval once every figure is in, for comparison: the pacing of frames
//                that the platform gives an offscreen window when nothing else happens

#include "app/app_context.h"
#include "providers/settings_provider.h"
#include "providers/vpn_provider.h"
#include "screens/velmora_app.h"
#include "services/tunnel_driver.h"
#include "support/https_test_server.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

namespace {

constexpr int ServerCount = 5000;
constexpr int ListenerCount = 50; // 127.0.1.1 .. 127.0.1.50, one port

const QByteArray WindowQml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

ApplicationWindow {
    id: window

    width: 980
    height: 620
    visible: true
    color: "#081729"
    Material.theme: Material.Dark

    property bool scrolling: false

    WindowsServersPage {
        id: page
        anchors.fill: parent
    }

    // Keeps frames coming while nothing else moves.
    Rectangle {
        width: 6
        height: 6
        color: "#EFB323"
        NumberAnimation on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }

    // Scrolls the list back and forth while the figures come in.
    SequentialAnimation {
        running: window.scrolling
        loops: Animation.Infinite
        NumberAnimation {
            target: page.children.length ? list() : null
            property: "contentY"
            from: 0
            to: 30000
            duration: 4000
        }
        NumberAnimation {
            target: page.children.length ? list() : null
            property: "contentY"
            from: 30000
            to: 0
            duration: 4000
        }
    }

    function list() {
        return findList(page);
    }
    function findList(item) {
        if (item.objectName === "serversPageList")
            return item;
        for (let i = 0; i < item.children.length; ++i) {
            const found = findList(item.children[i]);
            if (found)
                return found;
        }
        return null;
    }
}
)";

// Never used: the page only lists and probes.
class IdleTunnelDriver final : public TunnelDriver {
public:
    QCoro::Task<std::optional<QString>> connect(QString) override { co_return std::nullopt; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<State> getState() override { co_return State::disconnected; }
    QCoro::Task<TunnelStats> getStats() override { co_return TunnelStats{}; }
};

// Loopback listeners that never accept during a run; their queues are drained between runs.
class Listeners final {
public:
    Listeners()
    {
        for (int i = 1; i <= ListenerCount; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(m_port);
            ::inet_pton(AF_INET, QByteArray("127.0.1." + QByteArray::number(i)).constData(),
                        &address.sin_addr);
            socklen_t length = sizeof address;
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
                ::listen(fd, 1024) != 0)
                qFatal("cannot listen on 127.0.1.%d", i);
            if (m_port == 0) {
                ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
                m_port = ntohs(address.sin_port);
            }
            m_fds.push_back(fd);
        }
    }
    ~Listeners()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }

    quint16 port() const { return m_port; }

    void drain()
    {
        for (const int fd : m_fds) {
            int accepted;
            while ((accepted = ::accept(fd, nullptr, nullptr)) >= 0)
                ::close(accepted);
        }
    }

private:
    std::vector<int> m_fds;
    quint16 m_port = 0;
};

QByteArray catalogueJson()
{
    QByteArray list = "[";
    for (int i = 0; i < ServerCount; ++i) {
        const QByteArray ip = i % 2 == 0
                                  ? "127.0.1." + QByteArray::number(1 + (i / 2) % ListenerCount)
                                  : "127.0." + QByteArray::number(2 + (i / 2) / 250) + "." +
                                        QByteArray::number(1 + (i / 2) % 250);
        list += (i ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i + 1) +
                R"(,"name":"Server )" + QByteArray::number(i + 1) +
                R"(","country":"Spain","country_code":"es","city":"Madrid","ip_address":")" + ip +
                R"(","port":51820,"protocol":"udp","ping":)" + QByteArray::number(10 + i % 90) +
                R"(,"load":10,"is_premium":)" + (i % 5 == 0 ? "true" : "false") +
                R"(,"connected_users":)" + QByteArray::number(i % 110) + "}";
    }
    return R"({"success":true,"data":)" + list + "]}";
}

// CPU time of the calling thread, ns: what the interface thread itself spent, whatever else
// runs on the machine.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

struct Bench {
    Bench()
    {
        backend.setReply("GET", QStringLiteral("/servers.php"), TestReply::json(catalogueJson()));
        AppContext::Options options;
        options.api = backend.apiConfig();
        options.preferencesFile = dir.filePath(QStringLiteral("prefs.ini"));
        options.keychainService = QStringLiteral("velmora-bench-servers-page");
        options.timing.probePort = listeners.port();
        options.makeTunnelDriver = [] { return std::make_unique<IdleTunnelDriver>(); };
        context = std::make_unique<AppContext>(std::move(options));
        app = std::make_unique<VelmoraApp>(*context);
        VelmoraApp::setInstance(app.get());
        context->settings().init();
        if (!QTest::qWaitFor([this] { return context->settings().loaded(); }))
            qFatal("the settings did not load");
    }
    ~Bench() { VelmoraApp::setInstance(nullptr); }

    QTemporaryDir dir;
    Listeners listeners;
    HttpsTestServer backend;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<VelmoraApp> app;
};

Bench *g_bench = nullptr;

void BM_ServersPageWhileProbing(benchmark::State &state)
{
    Bench &bench = *g_bench;
    VpnProvider &vpn = bench.context->vpn();
    std::vector<double> intervals, renders, idle, busy;
    double firstFrameBusy = 0;
    int probeResults = 0;

    // The steps of the arrival frame. Connected before any page exists, so these run ahead of
    // the list model's own handlers: "replaced" is before its reset, the first "changed"
    // after it.
    struct Arrival {
        qint64 awake = -1, replaced = -1, handedOn = -1, probesStarted = -1, synced = -1;
        qint64 resetBegun = -1, resetDone = -1, resetSynced = -1;
        bool resetCounted = false;
    } arrival;
    double resetFrameBusy = 0;
    std::vector<double> arrivalOther, arrivalDecode, arrivalProbes, arrivalShow, arrivalRender,
        resetReset, resetShow, resetRender, firstBusy, resetBusy;
    qint64 lastAwake = -1;
    const QMetaObject::Connection awake =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                         [&] { lastAwake = threadCpuNs(); });
    const QMetaObject::Connection replacedEarly =
        QObject::connect(&vpn, &VpnProvider::catalogueReplaced, [&] {
            if (arrival.replaced < 0) {
                arrival.awake = lastAwake;
                arrival.replaced = threadCpuNs();
            }
        });
    const QMetaObject::Connection changedEarly = QObject::connect(&vpn, &VpnProvider::changed, [&] {
        if (arrival.replaced < 0)
            return;
        if (arrival.handedOn < 0)
            arrival.handedOn = threadCpuNs();
        else if (arrival.probesStarted < 0 && !vpn.isLoadingServers())
            arrival.probesStarted = threadCpuNs();
    });
    // Also on the early returns below: the handlers point into this frame.
    const auto disconnectEarly = qScopeGuard([&] {
        QObject::disconnect(awake);
        QObject::disconnect(replacedEarly);
        QObject::disconnect(changedEarly);
    });

    for (auto _ : state) {
        arrival = Arrival{};
        QQmlEngine engine;
        VelmoraApp::prepareEngine(engine);
        QQmlComponent component(&engine);
        component.setData(WindowQml, QUrl(QStringLiteral("qrc:/bench/Window.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
        if (!window) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        window->setProperty("scrolling", state.range(0) == 1);
        auto *listModel = window->findChild<QAbstractItemModel *>(QStringLiteral("serversPageModel"));
        if (!listModel) {
            state.SkipWithError("no serversPageModel in the window");
            return;
        }
        // Only the reset that takes in the catalogue counts, not the empty one at the start.
        QObject::connect(listModel, &QAbstractItemModel::modelAboutToBeReset, window.get(), [&] {
            if (arrival.replaced >= 0 && arrival.resetBegun < 0)
                arrival.resetBegun = threadCpuNs();
        });
        QObject::connect(listModel, &QAbstractItemModel::modelReset, window.get(), [&] {
            if (arrival.resetBegun >= 0 && arrival.resetDone < 0)
                arrival.resetDone = threadCpuNs();
        });

        bool probing = false;
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        qint64 lastSwap = -1;
        qint64 lastCpu = 0;
        qint64 syncStart = -1;
        bool first = true;
        QObject::connect(
            window.get(), &QQuickWindow::beforeSynchronizing, window.get(),
            [&] {
                syncStart = clock.nsecsElapsed();
                if (probing && first && arrival.synced < 0)
                    arrival.synced = threadCpuNs();
                if (arrival.resetDone >= 0 && arrival.resetSynced < 0)
                    arrival.resetSynced = threadCpuNs();
            },
            Qt::DirectConnection);
        QObject::connect(
            window.get(), &QQuickWindow::frameSwapped, window.get(),
            [&] {
                const qint64 now = clock.nsecsElapsed();
                const qint64 cpu = threadCpuNs();
                const auto ms = [](qint64 from, qint64 to) {
                    return from >= 0 && to >= from ? double(to - from) / 1e6 : -1.0;
                };
                // The frame in which the list took the catalogue in: reported on its own.
                const bool resetFrame = arrival.resetSynced >= 0 && !arrival.resetCounted;
                if (resetFrame) {
                    arrival.resetCounted = true;
                    resetFrameBusy = std::max(resetFrameBusy, double(cpu - lastCpu) / 1e6);
                    resetBusy.push_back(double(cpu - lastCpu) / 1e6);
                    resetReset.push_back(ms(arrival.resetBegun, arrival.resetDone));
                    resetShow.push_back(ms(arrival.resetDone, arrival.resetSynced));
                    resetRender.push_back(ms(arrival.resetSynced, cpu));
                }
                if (probing && lastSwap >= 0) {
                    // The frame in which the catalogue arrived carries its decoding and the
                    // start of 5,000 probes: reported on its own.
                    if (first) {
                        firstFrameBusy = std::max(firstFrameBusy, double(cpu - lastCpu) / 1e6);
                        firstBusy.push_back(double(cpu - lastCpu) / 1e6);
                        arrivalOther.push_back(ms(lastCpu, arrival.awake));
                        arrivalDecode.push_back(ms(arrival.awake, arrival.replaced));
                        arrivalProbes.push_back(ms(arrival.replaced, arrival.probesStarted));
                        arrivalShow.push_back(ms(arrival.probesStarted, arrival.synced));
                        arrivalRender.push_back(ms(arrival.synced, cpu));
                    } else if (!resetFrame) {
                        intervals.push_back(double(now - lastSwap) / 1e6);
                        busy.push_back(double(cpu - lastCpu) / 1e6);
                        if (syncStart >= 0)
                            renders.push_back(double(now - syncStart) / 1e6);
                    }
                    first = false;
                } else if (done && lastSwap >= 0) {
                    idle.push_back(double(now - lastSwap) / 1e6);
                }
                lastSwap = now;
                lastCpu = cpu;
            },
            Qt::DirectConnection);
        QMetaObject::Connection counting = QObject::connect(&vpn, &VpnProvider::pingMeasured, &vpn,
                                                            [&](qint64) { ++probeResults; });
        QMetaObject::Connection starting =
            QObject::connect(&vpn, &VpnProvider::catalogueReplaced, &vpn, [&] { probing = true; });

        // The page loads the catalogue after its first frame; then every figure comes in.
        if (!QTest::qWaitFor([&] { return probing; }, 30000) ||
            !QTest::qWaitFor([&] { return !vpn.isMeasuringPings() && !vpn.isLoadingServers(); },
                             30000)) {
            state.SkipWithError("the catalogue did not load or its probes did not finish");
            return;
        }
        probing = false;
        done = true;
        QTest::qWait(500);
        QObject::disconnect(counting);
        QObject::disconnect(starting);
        window.reset();

        state.PauseTiming();
        bench.listeners.drain();
        state.ResumeTiming();
    }
    state.counters["frames"] = double(intervals.size());
    state.counters["probe_results"] = probeResults;
    state.counters["interval_p50"] = percentile(intervals, 0.5);
    state.counters["interval_p95"] = percentile(intervals, 0.95);
    state.counters["interval_max"] = percentile(intervals, 1.0);
    state.counters["render_p50"] = percentile(renders, 0.5);
    state.counters["render_p95"] = percentile(renders, 0.95);
    state.counters["render_max"] = percentile(renders, 1.0);
    state.counters["busy_p50"] = percentile(busy, 0.5);
    state.counters["busy_p95"] = percentile(busy, 0.95);
    state.counters["busy_max"] = percentile(busy, 1.0);
    state.counters["first_busy"] = firstFrameBusy;
    state.counters["arrival_other"] = percentile(arrivalOther, 0.5);
    state.counters["arrival_decode"] = percentile(arrivalDecode, 0.5);
    state.counters["arrival_probes"] = percentile(arrivalProbes, 0.5);
    state.counters["arrival_show"] = percentile(arrivalShow, 0.5);
    state.counters["arrival_render"] = percentile(arrivalRender, 0.5);
    state.counters["first_busy_p50"] = percentile(firstBusy, 0.5);
    state.counters["reset_busy"] = resetFrameBusy;
    state.counters["reset_busy_p50"] = percentile(resetBusy, 0.5);
    state.counters["reset_reset"] = percentile(resetReset, 0.5);
    state.counters["reset_show"] = percentile(resetShow, 0.5);
    state.counters["reset_render"] = percentile(resetRender, 0.5);
    state.counters["idle_p50"] = percentile(idle, 0.5);
    state.counters["idle_p95"] = percentile(idle, 0.95);
}

} // namespace

// Argument 0: the list stands still; 1: it scrolls the whole time.
BENCHMARK(BM_ServersPageWhileProbing)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

int main(int argc, char **argv)
{
    // Offscreen as the screen tests run, unless the caller chose otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Bench bench;
    g_bench = &bench;
    benchmark::RunSpecifiedBenchmarks();
    g_bench = nullptr;
    benchmark::Shutdown();
    return 0;
}
