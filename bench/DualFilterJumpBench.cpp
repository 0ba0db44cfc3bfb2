// What a snapshot recall that makes sixteen dual filters jump at once costs
// the audio thread: the slowest 64-frame buffer at 96 kHz while every slot
// jumps from the open filter to a 20 Hz low-pass (the jump that needs the
// longest run-in), against the slowest buffer of the same stretch with no
// jump. Both channels of each slot, as the effect runs them.
//
//   build/bench/vesklin-bench --benchmark_filter=DualFilterJump
//
// Counters: "jump_worst_us" and "steady_worst_us" are the slowest buffer of
// the 30 ms after the jump and of 30 ms without one (the lower of the
// repetitions', so that a preempted buffer does not count), "ratio" the one
// over the other, "period_us" what the buffer has in all.
#include "effects/TSEDualFilter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 96000.0;
constexpr int kFrames = 64;
constexpr int kSlots = 16;

struct Slot
{
    Slot() : left(new TSEDualFilter(kRate)), right(new TSEDualFilter(kRate)) {}
    vyr::ref_ptr<TSEDualFilter> left, right;
};

void design(TSEDualFilter& f, double low, double high)
{
    f.setLowPassFrequency(low);
    f.setHighPassFrequency(high);
    f.setQ(0.0);
    f.updateCoefficients();
}

// The slowest buffer, in microseconds, of the stretch rendered after
// change() (run before the first buffer).
template <class Change>
double slowestBuffer(std::vector<Slot>& slots, std::vector<double>& signal, size_t& at, Change change)
{
    std::vector<double> l(kFrames), r(kFrames);
    const int buffers = int(0.03 * kRate) / kFrames;
    double slowest = 0.0;
    change();
    for (int b = 0; b < buffers; ++b) {
        const auto start = std::chrono::steady_clock::now();
        for (Slot& s : slots) {
            std::copy(signal.begin() + long(at), signal.begin() + long(at) + kFrames, l.begin());
            std::copy(signal.begin() + long(at), signal.begin() + long(at) + kFrames, r.begin());
            s.left->process(l.data(), l.data(), kFrames);
            s.right->process(r.data(), r.data(), kFrames);
            benchmark::DoNotOptimize(l.data());
            benchmark::DoNotOptimize(r.data());
        }
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        slowest = std::max(slowest, us);
        at = (at + kFrames) % (signal.size() - kFrames);
    }
    return slowest;
}

}  // namespace

static void DualFilterJump(benchmark::State& bench)
{
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    std::vector<double> signal(static_cast<size_t>(kRate));
    for (double& v : signal)
        v = d(generator);
    std::vector<Slot> slots(kSlots);
    size_t at = 0;
    double jump = 1e30, steady = 1e30;
    for (auto _ : bench) {
        // The open filter, settled on the music, as the knob rests in the middle.
        for (Slot& s : slots)
            for (TSEDualFilter* f : {s.left.get(), s.right.get()}) {
                design(*f, 20000.0, 20.0);
                f->setSnap(true);
            }
        slowestBuffer(slots, signal, at, [] {});
        for (Slot& s : slots)
            for (TSEDualFilter* f : {s.left.get(), s.right.get()})
                f->setSnap(false);
        steady = std::min(steady, slowestBuffer(slots, signal, at, [] {}));
        jump = std::min(jump, slowestBuffer(slots, signal, at, [&] {
            for (Slot& s : slots)
                for (TSEDualFilter* f : {s.left.get(), s.right.get()}) {
                    design(*f, 20.0, 20.0);
                    f->setSnap(true);
                }
        }));
    }
    bench.counters["jump_worst_us"] = jump;
    bench.counters["steady_worst_us"] = steady;
    bench.counters["ratio"] = jump / steady;
    bench.counters["period_us"] = kFrames / kRate * 1e6;
}
BENCHMARK(DualFilterJump)->Iterations(20)->Unit(benchmark::kMillisecond);
