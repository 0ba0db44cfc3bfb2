// What the crossfader styles and the deck equaliser cost on the audio
// thread: CPU time per second of stereo audio at 44.1 kHz in 256-frame
// blocks ("cpu_per_audio_s"; 0.001 is a thousandth of one core). The
// fader sits in the middle, where every style does all of its work.
#include "engine/CrossfaderHolder.h"
#include "engine/DeckEqualizer.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

struct Noise
{
    explicit Noise(uint32_t seed) : left(kBlock), right(kBlock)
    {
        std::mt19937 generator(seed);
        std::uniform_real_distribution<double> d(-0.5, 0.5);
        for (int i = 0; i < kBlock; ++i) {
            left[size_t(i)] = d(generator);
            right[size_t(i)] = d(generator);
        }
        ptr[0] = left.data();
        ptr[1] = right.data();
    }
    std::vector<double> left, right;
    double* ptr[2];
};

void reportAudioSeconds(benchmark::State& bench)
{
    const double seconds = double(bench.iterations()) * kBlock / kRate;
    bench.counters["cpu_per_audio_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

static void CrossfaderStyle(benchmark::State& bench)
{
    CrossfaderHolder holder;
    holder.prepare(kRate, kBlock);
    holder.setStyle(int32_t(bench.range(0)));
    holder.setSideGains(0.5, 0.5);
    Noise a(1), b(2), out(3);
    double phase = 0.0;
    const double beatsPerSample = 128.0 / (kRate * 60.0);
    for (auto _ : bench) {
        holder.process(a.ptr, b.ptr, out.ptr, kBlock, phase, beatsPerSample, false);
        phase += kBlock * beatsPerSample;
        benchmark::DoNotOptimize(out.left.data());
    }
    reportAudioSeconds(bench);
}
BENCHMARK(CrossfaderStyle)->DenseRange(0, CrossfaderHolder::kStyleCount - 1);

static void DeckEqualizerBands(benchmark::State& bench)
{
    DeckEqualizer eq;
    eq.setLowFrequency(250.0);
    eq.setHighFrequency(5000.0);
    eq.setSampleRate(kRate);
    eq.setLowGain(-6.0);
    eq.setHighGain(3.0);
    Noise signal(4);
    Noise work(5);
    for (auto _ : bench) {
        // The kernel works in place and the input must stay loud, or it
        // would go quiet and skip its filters.
        work.left = signal.left;
        work.right = signal.right;
        eq.process(work.left.data(), work.right.data(), kBlock);
        benchmark::DoNotOptimize(work.left.data());
    }
    reportAudioSeconds(bench);
}
BENCHMARK(DeckEqualizerBands);
