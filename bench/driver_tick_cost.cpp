// What a connected tunnel costs the client between its statistics ticks, driver by driver: the
// connection controller with its shipped timing, connected to a real WireGuard server through
// the Windows driver's command lines and through the Linux driver, each for
// VELMORA_COST_SECONDS (default 60). Prints the CPU time of this process and of the children
// it reaped, each as percent of one core, and the wg.exe runs per second.
//
// WireGuard for Windows is stood in for by tests/e2e/windows: wireguard.exe and wg.exe are
// shell scripts that carry their command lines out with wg-quick and wg. The client's column
// is its own work for the runs (starting them, watching them, reading what they print), as
// this system charges it; the children's column is a shell and a wg per run, not the one
// native process a wg.exe run is on Windows.
//
// Started by run_e2e.sh (case connected_cost, from bench/bench_connected_cost.sh) inside the
// client's namespace, which hands over the service, an account, the server and the stand-ins
// through the environment; on its own it says so and ends.

#include "e2e/windows_standins.h"
#include "providers/vpn_provider.h"
#include "services/api_config.h"
#include "services/api_service.h"
#include "services/vpn_linux_service.h"
#include "services/vpn_windows_service.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "driver_tick_cost: %s\n", qPrintable(why));
    std::exit(1);
}

// CPU seconds so far of this process, and of every child it has reaped.
struct CpuTime {
    double own = 0;
    double children = 0;

    static CpuTime now()
    {
        const auto seconds = [](int who) {
            rusage usage{};
            ::getrusage(who, &usage);
            return double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                   double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
        };
        return {seconds(RUSAGE_SELF), seconds(RUSAGE_CHILDREN)};
    }
};

// The stand-ins' calls of one program; none without a log.
qsizetype callsOf(const QString &log, const QString &program)
{
    const QStringList calls = windowsStandInCalls(log);
    return std::count_if(calls.cbegin(), calls.cend(), [&](const QString &call) {
        return call.startsWith(program + QLatin1Char(' '));
    });
}

void waitFor(std::chrono::milliseconds duration)
{
    QCoro::waitFor(QCoro::sleepFor(duration));
}

struct Row {
    QString driver;
    double seconds = 0;
    double ownPercent = 0;
    double childrenPercent = 0;
    std::optional<double> wgExePerSecond;
};

// One connected session through driver: connected, counters taken as the byte bases, then
// measured while nothing but the controller's own timers runs. The wg.exe runs are counted
// from callLog when there is one.
Row measure(const QString &name, TunnelDriver &driver, const VpnTiming &timing, ApiService &api,
            const VpnServer &server, const QString &folder, const QString &callLog = QString())
{
    PreferencesStore store(folder + u"/preferences-"_s + name + u".ini"_s);
    VpnProvider vpn(api, driver, store, timing);
    QCoro::waitFor(vpn.connectToServer(server, nullptr));
    if (vpn.stage() != VpnProvider::AppVpnStage::connected)
        fail(name + u": not connected: "_s + vpn.errorMessage());
    // The bases are taken from the first counters after the handshake; then the ticks settle.
    QElapsedTimer waited;
    waited.start();
    while (!store.integer(u"vpn_base_rx"_s).has_value()) {
        if (waited.elapsed() > 15'000)
            fail(name + u": no handshake"_s);
        waitFor(100ms);
    }
    waitFor(2s);

    const int asked = env("VELMORA_COST_SECONDS").toInt();
    const std::chrono::seconds length(asked > 0 ? asked : 60);
    const qsizetype callsBefore = callsOf(callLog, u"wg.exe"_s);
    const CpuTime before = CpuTime::now();
    QElapsedTimer clock;
    clock.start();
    waitFor(length);
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const CpuTime after = CpuTime::now();
    const qsizetype calls = callsOf(callLog, u"wg.exe"_s) - callsBefore;

    if (vpn.stage() != VpnProvider::AppVpnStage::connected)
        fail(name + u": the connection ended during the measurement"_s);
    QCoro::waitFor(vpn.disconnect());
    // A tick that was asking the driver when the tunnel went ends within the query's limit.
    waitFor(timing.driverQueryLimit + 500ms);

    Row row{name, elapsed, (after.own - before.own) / elapsed * 100,
            (after.children - before.children) / elapsed * 100, std::nullopt};
    if (!callLog.isEmpty())
        row.wgExePerSecond = calls / elapsed;
    return row;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (env("VELMORA_E2E_EMAIL").isEmpty()) {
        std::puts("driver_tick_cost: run by bench/bench_connected_cost.sh, which builds the "
                  "network, the service and the account");
        return 0;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(u"no temporary folder"_s);

    // The executable's folder with WireGuard for Windows beside it.
    const QString exeDir = dir.filePath(u"app"_s);
    const QString callLog = placeWindowsStandIns(exeDir);
    if (callLog.isEmpty())
        fail(u"cannot place the stand-ins for WireGuard for Windows"_s);
    qputenv("APPDATA", QFile::encodeName(dir.filePath(u"AppData"_s)));

    TokenStore tokens(u"VelmoraTickCost"_s, TokenStore::Backend::MemoryOnly);
    ApiService api(ApiConfig::fromEnvironment(), tokens);
    const QJsonObject signIn =
        QCoro::waitFor(api.login(env("VELMORA_E2E_EMAIL"), env("VELMORA_E2E_PASSWORD")));
    if (!QCoro::waitFor(tokens.write(signIn.value(u"token"_s).toString())))
        fail(u"the session token was not kept"_s);
    const qint64 serverId = env("VELMORA_E2E_SERVER_ID").toLongLong();
    std::optional<VpnServer> server;
    for (const VpnServer &candidate : QCoro::waitFor(api.fetchServers()))
        if (candidate.id() == serverId)
            server = candidate;
    if (!server)
        fail(u"no server "_s + QString::number(serverId));

    const VpnTiming timing; // as shipped: a tick a second, a usage report every 30 s
    VpnWindowsService windows(timing.driverQueryLimit,
                              WindowsToolLayout{exeDir, QString(), QLatin1Char('/')});
    VpnLinuxService linuxDriver(timing.driverQueryLimit);
    const Row rows[] = {measure(u"windows"_s, windows, timing, api, *server, dir.path(), callLog),
                        measure(u"linux"_s, linuxDriver, timing, api, *server, dir.path())};

    std::printf("\ndriver    seconds  client %%  children %%  CPU %%  wg.exe runs/s\n");
    for (const Row &row : rows) {
        std::printf("%-8s  %7.1f  %8.2f  %10.2f  %5.2f  %s\n", qPrintable(row.driver), row.seconds,
                    row.ownPercent, row.childrenPercent, row.ownPercent + row.childrenPercent,
                    row.wgExePerSecond ? qPrintable(QString::number(*row.wgExePerSecond, 'f', 2))
                                       : "-");
    }
    std::printf("Percent of one core: the client's own, and the children it reaped (a stand-in "
                "wg.exe is a shell script that starts wg).\n");
    return 0;
}
