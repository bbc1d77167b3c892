#pragma once

#include <QCoreApplication>
#include <benchmark/benchmark.h>

// Google Benchmark's own main, inside the Qt application that coroutines, timers and sockets
// need: the registered benchmarks run with the event loop available to them.
template <typename Application = QCoreApplication>
int runQtBenchmarks(int argc, char **argv)
{
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
