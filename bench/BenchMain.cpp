// The benchmarks' main: Google Benchmark's own, then the scenes the
// benchmarks kept are destroyed while the application and Qt's statics
// still live.
#include "BenchApplication.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tearDownBenchScenes();
    return 0;
}
