// Beat and tempo analysis speed, as a multiple of real time: how many
// seconds of audio one second of analysis gets through.
//   build/bench/vesklin-bench --benchmark_filter=BeatAnalysis

#include "media/BeatDetector.h"
#include "tests/media/SyntheticTrack.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// Rendered once per slot and kept, so repeated runs of the benchmark share the samples. Slot 0
// serves every rate but 48000 and keeps the first one it was asked for.
const SyntheticTrack& fiveMinuteTrack(int rate)
{
    static SyntheticTrack tracks[2];
    SyntheticTrack& t = tracks[rate == 48000 ? 1 : 0];
    if (t.left.empty()) {
        t.bpm = 128.0;
        t.sampleRate = rate;
        t.seconds = 300.0;
        t.render();
    }
    return t;
}

void BM_BeatAnalysisFiveMinuteTrack(benchmark::State& state)
{
    const int rate = int(state.range(0));
    const SyntheticTrack& track = fiveMinuteTrack(rate);
    double bpm = 0.0;
    for (auto _ : state) {
        // Both objects are made anew in the timed loop, so their construction counts too.
        vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(track.seconds, rate, 60, 250));
        vyr::ref_ptr<BeatDetector> detector(new BeatDetector(rate, track.frames(), 5.0, data));
        const int block = 4096;
        for (int i = 0; i < track.frames(); i += block) {
            // 10000 frames would go in as 4096, 4096 and 1808, with the last flag true only for
            // the 1808.
            const int n = std::min(block, track.frames() - i);
            detector->addSamples(track.left.data() + i, track.right.data() + i, n, i + n >= track.frames());
        }
        bpm = detector->getCurrentBpm();
        benchmark::DoNotOptimize(bpm);
    }
    // The counter is multiplied by the iterations and divided by the time: 300 seconds analysed in
    // 0.5 gives 600.
    state.counters["x_realtime"] = benchmark::Counter(track.seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bpm"] = bpm;
}

} // namespace

BENCHMARK(BM_BeatAnalysisFiveMinuteTrack)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
