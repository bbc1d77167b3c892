#pragma once

#include <QtGlobal>
#include <chrono>

// Every duration and limit the connection controller works with, in one place, so that tests
// and benchmarks run the same logic with short waits.
struct VpnTiming {
    using ms = std::chrono::milliseconds;

    // Connect: wait this long before each tunnel state query, at most connectPolls times.
    ms connectPollInterval{1000};
    int connectPolls = 15;
    // Longest wait for one WireGuard state or counter query; the driver is built with it.
    ms driverQueryLimit{3000};

    // While connected: statistics tick and data-usage report periods.
    ms statsTick{1000};
    ms usageReport{30000};
    // Longest wait at Quit for the last report of a stopped session: the report's own
    // time-out (ApiTimeouts::usageReport).
    ms finalReportWait{10000};

    // Catalogue: attempts, and the wait after failed attempt n is n times this step.
    int catalogueAttempts = 3;
    ms catalogueRetryStep{2000};

    // Latency probes: one TCP connection attempt per server to probePort, given up after
    // probeTimeout; an attempt that took probeNoAnswer or more counts as no answer (-1).
    ms probeTimeout{3000};
    ms probeNoAnswer{2900};
    quint16 probePort = 22;
    // Connection attempts open at once; the others wait their turn.
    int probeConcurrency = 64;
};
