// The main of a benchmark built on Google Benchmark's registry.
#ifndef ZW_BENCH_MAIN_H
#define ZW_BENCH_MAIN_H

#include <benchmark/benchmark.h>

namespace bench {

// Runs the benchmarks registered: false, after Google Benchmark's message,
// for options it does not know.
inline bool run_registered(int *argc, char **argv)
{
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

}  // namespace bench

#endif
