// What sharing a value's bytes saves: a copy takes a share of the buffer,
// a deep copy allocates and copies it. Compare the two rows per size.
#include "state/State.h"

#include <benchmark/benchmark.h>

static void StateCopy(benchmark::State& bench)
{
    const State value = State::allocate(1, int32_t(bench.range(0)));
    for (auto _ : bench) {
        State copy = value;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(StateCopy)->Arg(4)->Arg(256)->Arg(64 * 1024);

static void StateDeepCopy(benchmark::State& bench)
{
    const State value = State::allocate(1, int32_t(bench.range(0)));
    for (auto _ : bench) {
        State copy = value.deepCopy();
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(StateDeepCopy)->Arg(4)->Arg(256)->Arg(64 * 1024);
