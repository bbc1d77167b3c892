// Cold start of the desktop client against a minimal Qt Quick Controls window built in the
// same tree, side by side in one run: each iteration starts a fresh process of each and
// measures the time from starting it to its first frame, and its peak resident memory (the
// client once it shows the sign-in screen, the yardstick once its first frame is drawn).
//
// Both run offscreen with the software renderer. The client gets a store and a runtime
// folder of its own, so it starts signed out and as the only instance. Targets: at most 1.5
// times the yardstick's time to the first frame and 1.3 times its memory.
//
// The programs are found beside this one (startup/minimal_quick_window) and in the build's
// src/runner; VELMORA_CLIENT and VELMORA_YARDSTICK override them.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
    double firstFrameMs = 0;
    double signInFrameMs = 0; // the client only
    double peakMb = 0;
};

fs::path g_self;
std::vector<Run> g_client;
std::vector<Run> g_yardstick;

std::string program(const char *variable, const fs::path &fallback)
{
    if (const char *value = std::getenv(variable); value && *value)
        return value;
    return fallback.lexically_normal().string();
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts program with extra environment entries and reads its output lines until it ends.
// The time of each marker line is recorded from just before the start.
bool measure(const std::string &path, const std::vector<std::string> &extraEnvironment, Run &run,
             std::string &failure)
{
    std::vector<std::string> environment(extraEnvironment);
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        const bool overridden = std::any_of(
            extraEnvironment.begin(), extraEnvironment.end(),
            [&name](const std::string &extra) { return extra.rfind(name + "=", 0) == 0; });
        if (!overridden)
            environment.push_back(text);
    }
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) {
        failure = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string argument0 = path;
    char *argv[] = {argument0.data(), nullptr};

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        failure = "cannot start " + path + ": " + std::strerror(spawned);
        return false;
    }

    std::string pending;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
        const double at = msSince(start);
        pending.append(buffer, size_t(got));
        size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "first-frame")
                run.firstFrameMs = at;
            else if (line == "sign-in-frame")
                run.signInFrameMs = at;
        }
    }
    ::close(out[0]);

    int status = 0;
    rusage usage = {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        run.firstFrameMs == 0) {
        failure = path + " did not reach its first frame";
        return false;
    }
    run.peakMb = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    return true;
}

std::vector<std::string> offscreen()
{
    return {"QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software"};
}

// One pair per iteration, the yardstick first, so both sides see the same load on the
// machine; the summary compares them pair by pair.
void BM_StartupSideBySide(benchmark::State &state)
{
    const std::string yardstick =
        program("VELMORA_YARDSTICK", g_self.parent_path() / "startup" / "minimal_quick_window");
    const std::string client =
        program("VELMORA_CLIENT", g_self.parent_path() / ".." / "src" / "runner" / "velmoravpn");
    char folder[] = "/tmp/velmora-bench-startup.XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    int index = 0;
    for (auto _ : state) {
        Run minimal;
        std::string failure;
        if (!measure(yardstick, offscreen(), minimal, failure)) {
            state.SkipWithError(failure.c_str());
            break;
        }
        // A fresh store each time: signed out, first start, the only instance.
        const fs::path home = fs::path(folder) / std::to_string(index++);
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        std::vector<std::string> environment = offscreen();
        environment.push_back("VELMORA_STARTUP_PROBE=1");
        environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        environment.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
        Run run;
        if (!measure(client, environment, run, failure)) {
            state.SkipWithError(failure.c_str());
            break;
        }
        state.SetIterationTime(run.firstFrameMs / 1000.0);
        g_yardstick.push_back(minimal);
        g_client.push_back(run);
    }
    fs::remove_all(folder);
    const auto average = [](const std::vector<Run> &runs, double Run::*field) {
        double sum = 0;
        for (const Run &run : runs)
            sum += run.*field;
        return runs.empty() ? 0 : sum / double(runs.size());
    };
    state.counters["minimal_ms"] = average(g_yardstick, &Run::firstFrameMs);
    state.counters["client_ms"] = average(g_client, &Run::firstFrameMs);
    state.counters["sign_in_ms"] = average(g_client, &Run::signInFrameMs);
    state.counters["minimal_MB"] = average(g_yardstick, &Run::peakMb);
    state.counters["client_MB"] = average(g_client, &Run::peakMb);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Field>
double medianOf(const std::vector<Run> &runs, Field field)
{
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(run.*field);
    return median(values);
}

} // namespace

BENCHMARK(BM_StartupSideBySide)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    g_self = fs::absolute(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_client.empty() || g_yardstick.empty())
        return 0;
    // Pair by pair, then the median: a burst of load elsewhere on the machine hits both
    // sides of a pair alike.
    std::vector<double> timeRatios;
    std::vector<double> memoryRatios;
    for (size_t i = 0; i < g_client.size() && i < g_yardstick.size(); ++i) {
        timeRatios.push_back(g_client[i].firstFrameMs / g_yardstick[i].firstFrameMs);
        memoryRatios.push_back(g_client[i].peakMb / g_yardstick[i].peakMb);
    }
    std::printf("\nMedians over %zu pairs (offscreen, software renderer):\n", g_client.size());
    std::printf("  minimal window  first frame %7.1f ms   peak memory %6.1f MB\n",
                medianOf(g_yardstick, &Run::firstFrameMs), medianOf(g_yardstick, &Run::peakMb));
    std::printf("  client          first frame %7.1f ms   peak memory %6.1f MB   sign-in screen "
                "drawn %.1f ms\n",
                medianOf(g_client, &Run::firstFrameMs), medianOf(g_client, &Run::peakMb),
                medianOf(g_client, &Run::signInFrameMs));
    std::printf("  ratio           time %.2f (target <= 1.50)   memory %.2f (target <= 1.30)\n",
                median(timeRatios), median(memoryRatios));
    return 0;
}
