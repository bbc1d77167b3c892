// Latency probes for a 5,000-server catalogue on loopback: half the servers listen, half
// refuse. Reports how long it takes until every entry of the ping table holds a figure, and
// the most client sockets open at once, counted twice: by the prober and independently from
// the process's descriptor table.

#include "providers/server_catalogue.h"
#include "qt_benchmark_main.h"
#include "services/latency_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ServerCount = 5000;
// The 2,500 listening servers share these addresses, so each listener is sent 50 connections per
// iteration.
constexpr int ListenerCount = 50; // 127.0.1.1 .. 127.0.1.50, one port

// Loopback listeners that never accept during a run; their queues are drained between runs.
class Listeners final {
public:
    Listeners()
    {
        for (int i = 1; i <= ListenerCount; ++i) {
            // Non-blocking matters for drain(): accept() has to fail on an empty queue, not wait
            // for the next client.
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
            // The first bind asks for port 0 and the system picks a free one. The other 49
            // addresses then bind that same number, because the prober is given a single port.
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

// Sockets in this process's descriptor table.
int openSocketDescriptors()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The entries are links to targets such as socket:[123], which do not exist as paths, and QDir
    // lists those only with the System filter. symLinkTarget() puts a directory in front, hence
    // contains() below.
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(name)).symLinkTarget().contains(QLatin1String("socket:")))
            ++count;
    }
    return count;
}

// The address is taken by value, so the coroutine keeps its own copy across the suspension. The
// other arguments are references and must outlive all probes, which the caller ensures by waiting
// until done reaches ServerCount.
QCoro::Task<> probeInto(LatencyProber &prober, PingTable &pings, qint64 id, QString address,
                        int &done, QEventLoop &loop)
{
    const std::optional<qint64> ms = co_await prober.measure(address);
    if (ms)
        pings.insert(id, *ms);
    // A probe without a figure is counted too, so the wait still ends. Its empty entry is found by
    // the check after the run.
    if (++done == ServerCount)
        loop.quit();
}

void BM_Probe5000Servers(benchmark::State &state)
{
    Listeners listeners;
    QStringList addresses;
    for (int i = 0; i < ServerCount; ++i) {
        if (i % 2 == 0)
            addresses.append(QStringLiteral("127.0.1.%1").arg(1 + (i / 2) % ListenerCount));
        else // nobody listens on 127.0.2.x / 127.0.3.x: refused
            addresses.append(
                QStringLiteral("127.0.%1.%2").arg(2 + (i / 2) / 250).arg(1 + (i / 2) % 250));
    }
    // Taken after the listeners are open, so that their 50 sockets are not counted as the
    // client's.
    const int baseline = openSocketDescriptors();

    int peakProber = 0;
    int peakDescriptors = 0;
    qint64 slowestMs = 0;
    qint64 lastFillMs = 0;
    for (auto _ : state) {
        LatencyProber prober({listeners.port(), std::chrono::milliseconds(3000),
                              std::chrono::milliseconds(2900), 64});
        PingTable pings;
        for (int i = 0; i < ServerCount; ++i)
            pings.insert(i, std::nullopt);

        int done = 0;
        int sampledPeak = 0;
        // Counting descriptors costs time of its own: the timed figure comes from runs
        // without it (argument 0), the count from runs with it (argument 1).
        QTimer sampler;
        sampler.setTimerType(Qt::PreciseTimer);
        // The timer fires only while the event loop runs, so this is a sampled maximum and can
        // miss a peak between two ticks.
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            sampledPeak = std::max(sampledPeak, openSocketDescriptors() - baseline);
        });
        if (state.range(0))
            sampler.start(1);

        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < ServerCount; ++i)
            probeInto(prober, pings, i, addresses.at(i), done, loop);
        // Calling quit() on a loop that is not running has no effect, so exec() would never return
        // if all the probes had already finished.
        if (done < ServerCount)
            loop.exec();
        lastFillMs = clock.elapsed();
        sampler.stop();

        int filled = 0;
        // Refused servers need a figure as well: a single entry left at nullopt makes the run an
        // error.
        for (auto it = pings.cbegin(); it != pings.cend(); ++it) {
            if (it.value()) {
                ++filled;
                slowestMs = std::max(slowestMs, *it.value());
            }
        }
        if (filled != ServerCount)
            state.SkipWithError("some entries stayed empty");
        // The peaks and the slowest probe are maxima over all iterations, whereas fill_ms is the
        // last iteration's alone.
        peakProber = std::max(peakProber, prober.peakOpenSockets());
        peakDescriptors = std::max(peakDescriptors, sampledPeak);

        state.PauseTiming();
        // Empties the accept queues, so that connections do not pile up from one iteration to the
        // next.
        listeners.drain();
        state.ResumeTiming();
    }
    state.counters["fill_ms"] = double(lastFillMs);
    state.counters["slowest_probe_ms"] = double(slowestMs);
    state.counters["peak_sockets_prober"] = peakProber;
    if (state.range(0))
        state.counters["peak_sockets_fd_table"] = peakDescriptors;
}

} // namespace

BENCHMARK(BM_Probe5000Servers)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

int main(int argc, char **argv)
{
    return runQtBenchmarks(argc, argv);
}
