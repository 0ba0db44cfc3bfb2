// What a full four-deck scene costs the audio thread: four generated
// three-minute tracks playing time-stretched (1.06, 0.94, 1.03, 0.97), each
// channel with a non-flat equaliser and two effects (reverb + dual filter,
// phaser + delay, flanger + repeat, distortion + beat reverse), the Vocoder
// crossfader, both limiters, 256-frame buffers at 44.1 kHz, rendered
// through the whole engine offline. Reported per buffer as a fraction of
// one core (the audio entry's CPU time over the buffer's duration):
// "mean_core" and "p99_buffer" (targets 0.03 and 0.15); the first second
// (effects switching on, blocks streaming in) is left out and reported on its
// own. The five slowest buffers are printed with the page faults and the
// preemptions the audio thread took in them; a slow buffer without either
// points to the host (on a virtual machine the thread's CPU clock runs on
// while the host has taken the processor). At real-time priority it shows
// the worst buffer the audio thread would see:
//
//   build/bench/vesklin-bench --benchmark_filter=Engine
//   chrt -f 50 taskset -c 4,5 build/bench/vesklin-bench --benchmark_filter=Engine
#include "BenchApplication.h"

#include "app/tools/OfflineRenderer.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;
constexpr double kSeconds = 30.0;

// A three-minute loop of music-like material at bpm: a kick on every beat,
// a hat on the off-beats and a chord that changes every bar.
bool writeTrack(const QString& path, double bpm, unsigned seed)
{
    juce::File file(path.toStdString());
    std::unique_ptr<juce::OutputStream> out(file.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), kRate, 2, 16, {}, 0));
    if (!writer)
        return false;
    out.release();
    const int frames = int(kRate * 180.0);
    const double beat = kRate * 60.0 / bpm;
    const double pi = 3.14159265358979;
    const double chords[4][3] = {{220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6},
                                 {196.0, 246.9, 311.1}};
    juce::AudioBuffer<float> buffer(2, frames);
    uint32_t noise = seed | 1u;
    for (int i = 0; i < frames; ++i) {
        const double inBeat = std::fmod(double(i), beat);
        const double kick = std::exp(-inBeat / (kRate * 0.08)) * std::sin(2.0 * pi * 55.0 * inBeat / kRate);
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double offBeat = std::fmod(double(i) + beat / 2.0, beat);
        const double hat = std::exp(-offBeat / (kRate * 0.01)) * (double(noise) / 4294967296.0 - 0.5);
        const double* chord = chords[int(double(i) / (4.0 * beat)) % 4];
        double pad = 0.0;
        for (int k = 0; k < 3; ++k)
            pad += std::sin(2.0 * pi * chord[k] * i / kRate);
        buffer.setSample(0, i, float(0.5 * kick + 0.2 * hat + 0.08 * pad));
        buffer.setSample(1, i, float(0.5 * kick - 0.2 * hat + 0.08 * pad));
    }
    return writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

QString sceneScript()
{
    const char* stretch[4] = {"1.06", "0.94", "1.03", "0.97"};
    const char* effects[4][2] = {
        {"Reverb", "Dual-Filter"}, {"Phaser", "Delay"}, {"Flanger", "Repeat"}, {"Distortion", "Beat-Reverse"}};
    QString s = QStringLiteral("0 /Constants/LimiterActive True\n"
                               "0 @master.setCrossfaderStyle 3\n"
                               "0 @master.setCrossfaderPosition 0.5\n");
    for (int d = 0; d < 4; ++d) {
        const QString deck = QString::number(d + 1);
        s += QStringLiteral("0 @master.setDeckCrossfader%1 %2 on\n").arg(d % 2 ? "Right" : "Left").arg(d);
        s += QStringLiteral("0 @deck%1.setSpeed %2 off off\n").arg(deck, stretch[d]);
        s += QStringLiteral("0 @channel%1.setEqLow 0.35\n0 @channel%1.setEqMid 0.6\n0 @channel%1.setEqHigh 0.75\n")
                 .arg(deck);
        for (int slot = 0; slot < 2; ++slot) {
            s += QStringLiteral("0 @channel%1.setEffect %2 %3\n").arg(deck).arg(slot).arg(effects[d][slot]);
            s += QStringLiteral("0 @channel%1.setEffectParameter %2 0 0.6\n").arg(deck).arg(slot);
            s += QStringLiteral("0 @channel%1.setEffectMix %2 0.5\n").arg(deck).arg(slot);
            s += QStringLiteral("0 @channel%1.setEffectEnabled %2 1\n").arg(deck).arg(slot);
        }
        s += QStringLiteral("0 @deck%1.play\n").arg(deck);
    }
    return s;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    const std::size_t k = std::min(v.size() - 1, std::size_t(std::ceil(p * double(v.size()))) - 1);
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

} // namespace

static void Engine_FourDeckScene(benchmark::State& bench)
{
    benchApplication();
    QTemporaryDir dir;
    RenderOptions o;
    o.sampleRate = uint32_t(kRate);
    o.blockSize = kBlock;
    o.seconds = kSeconds;
    o.timeBuffers = true;
    const double tempos[4] = {120.0, 124.0, 126.0, 128.0};
    for (int d = 0; d < 4; ++d) {
        o.deckFiles[std::size_t(d)] = dir.filePath(QStringLiteral("deck%1.wav").arg(d + 1));
        if (!writeTrack(o.deckFiles[std::size_t(d)], tempos[d], 7u + unsigned(d))) {
            bench.SkipWithError("the generated tracks could not be written");
            return;
        }
    }
    o.script = sceneScript();

    std::vector<double> fractions;
    std::vector<uint32_t> faults, preemptions;
    std::vector<std::size_t> indices;
    uint64_t allocations = 0, waits = 0, warmUpFaults = 0;
    double warmUpWorst = 0.0;
    for (auto _ : bench) {
        OfflineRenderer renderer(o);
        QString error;
        if (!renderer.prepare(&error) || !renderer.run(&error)) {
            bench.SkipWithError(error.toStdString().c_str());
            return;
        }
        const std::vector<double>& cpu = renderer.report().bufferCpuSeconds;
        const std::size_t warmUp = std::size_t(kRate / kBlock);
        const std::vector<uint32_t>& pageFaults = renderer.report().bufferPageFaults;
        const std::vector<uint32_t>& taken = renderer.report().bufferPreemptions;
        for (std::size_t i = 0; i < std::min(warmUp, pageFaults.size()); ++i)
            warmUpFaults += pageFaults[i];
        for (std::size_t i = 0; i < std::min(warmUp, cpu.size()); ++i)
            warmUpWorst = std::max(warmUpWorst, cpu[i] / (kBlock / kRate));
        for (std::size_t i = warmUp; i < cpu.size(); ++i) {
            fractions.push_back(cpu[i] / (kBlock / kRate));
            faults.push_back(i < pageFaults.size() ? pageFaults[i] : 0);
            preemptions.push_back(i < taken.size() ? taken[i] : 0);
            indices.push_back(i);
        }
        allocations += renderer.report().guard.allocations;
        waits += renderer.report().guard.blockingWaits;
    }
    if (fractions.empty()) {
        bench.SkipWithError("no buffer was timed");
        return;
    }
    bench.counters["mean_core"] = std::accumulate(fractions.begin(), fractions.end(), 0.0) / double(fractions.size());
    bench.counters["p99_buffer"] = percentile(fractions, 0.99);
    bench.counters["max_buffer"] = *std::max_element(fractions.begin(), fractions.end());
    // Where the slowest buffers' time went: the page faults the audio thread
    // took in them (first touches of memory) against the rest.
    std::vector<std::size_t> order(fractions.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(std::min<std::size_t>(5, order.size())),
                      order.end(), [&](std::size_t a, std::size_t b) { return fractions[a] > fractions[b]; });
    for (std::size_t k = 0; k < std::min<std::size_t>(5, order.size()); ++k)
        std::printf("slow buffer %zu at %.2f s: %.1f %% of its duration, %u page faults, preempted %u times\n",
                    k + 1, double(indices[order[k]]) * kBlock / kRate, 100.0 * fractions[order[k]], faults[order[k]],
                    preemptions[order[k]]);
    bench.counters["preempted_buffers"] =
        double(std::count_if(preemptions.begin(), preemptions.end(), [](uint32_t p) { return p > 0; }));
    // The first second, left out above: effects switching on, blocks
    // streaming in, memory touched for the first time.
    bench.counters["first_second_page_faults"] = double(warmUpFaults);
    bench.counters["first_second_max_buffer"] = warmUpWorst;
    bench.counters["page_faults"] = double(std::accumulate(faults.begin(), faults.end(), uint64_t(0)));
    bench.counters["buffers_with_faults"] =
        double(std::count_if(faults.begin(), faults.end(), [](uint32_t f) { return f > 0; }));
    bench.counters["buffers"] = double(fractions.size());
    bench.counters["allocations"] = double(allocations);
    bench.counters["blocking_waits"] = double(waits);
}
BENCHMARK(Engine_FourDeckScene)->Iterations(1)->Unit(benchmark::kSecond);
