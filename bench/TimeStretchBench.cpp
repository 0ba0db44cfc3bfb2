// What the time-stretch reader costs on the audio thread: CPU time per
// second of stereo audio at 44.1 kHz ("cpu_per_audio_s"; 0.001 is a
// thousandth of one core), playing a generated track at speeds 0.94 and
// 1.06 (the reader's range argument is the speed in thousandths), splices
// and waveform searches included, with the program's time-stretch constants
// (15 splices a second at most). Decoding the track (the streaming worker's
// part) is kept out of the timing. Next to it, on the same two tones and
// speeds, Debian's librubberband in its real-time mode, when the benchmark
// was built with it (otherwise the comparison reports that it was skipped).
#include "BenchApplication.h"

#include "engine/DirectAccessSource.h"
#include "engine/EngineListener.h"
#include "engine/TimeStretchReader.h"
#include "state/StateMap.h"
#include "translators/TextPropertyFile.h"
#include "translators/TranslatorFactory.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#ifdef VESKLIN_BENCH_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// The loader's owner, with nothing to report to.
struct QuietOwner : IDeckLoaderOwner
{
    int deckIndex() const override { return 0; }
    void notifyAnalysisSampling(int) override {}
    void notifyTrackFormat(int, double) override {}
    void notifyFileName(const juce::String&) override {}
    void notifyLoadFailed() override {}
    void sendWaveformPeaks(const juce::MemoryOutputStream&) override {}
    void analyse(const float*, const float*, int, bool) override {}
    void setStartPosition(int) override {}
    void setTrackSampleRate(double) override {}
    void resetLoop() override {}
    bool saveState(juce::OutputStream&) override { return false; }
    bool restoreState(juce::InputStream&, const QByteArray&) override { return false; }
    void sendBeatList(int) override {}
    double tempo() override { return 120.0; }
    double gridTempo() override { return 120.0; }
    void setBpmKeepGrid(double) override {}
    void touchTempo(double) override {}
    void setDownbeat(int) override {}
};

// The track's two tones, left and right.
double tone(int channel, int frame)
{
    return 0.3 * std::sin(2.0 * 3.14159265358979 * (channel == 0 ? 440.0 : 330.0) * frame / kRate);
}

// Two tones in a temporary float WAV file of seconds seconds.
juce::File writeTrack(double seconds)
{
    juce::File file = juce::File::createTempFile(".wav");
    std::unique_ptr<juce::OutputStream> out(file.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), kRate, 2, 32, {}, 0));
    if (!writer)
        return {};
    out.release();
    const int frames = int(kRate * seconds);
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i) {
        buffer.setSample(0, i, float(tone(0, i)));
        buffer.setSample(1, i, float(tone(1, i)));
    }
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

} // namespace

static void TimeStretchReader_Speed(benchmark::State& bench)
{
    const double speed = double(bench.range(0)) / 1000.0;
    const juce::File file = writeTrack(30.0);
    QuietOwner owner;
    vyr::ref_ptr<DirectAccessSource> loader(new DirectAccessSource(&owner, nullptr, nullptr));
    loader->setSlicePause([](int) {});
    loader->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
    loader->load(file.getFullPathName(), false, -1.0, false, 0);
    vyr::ref_ptr<AudioStreamingBuffer> buffer = loader->buffer();
    if (!buffer) {
        bench.SkipWithError("the generated track did not load");
        return;
    }
    // The reader reads its constants through the listener's state map, as
    // the constants file fills it in the program.
    benchApplication();
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new StateMap(factory.get(), nullptr, false));
    setPropertyFromText(map.get(), "/Constants/TimeStretchSpeedUpFadeDuration", "0.025");
    setPropertyFromText(map.get(), "/Constants/TimeStretchSpeedDownFadeDuration", "0.035");
    setPropertyFromText(map.get(), "/Constants/TimeStretchJumpsPerSecond", "15");
    vyr::ref_ptr<EngineListener> listener(new EngineListener(map.get()));
    TimeStretchReader reader(loader.get(), listener.get());
    reader.setSeed(11);
    reader.setSampleRate(kRate);
    reader.setSpeed(speed, 0);
    const double end = loader->length() / speed - kRate;
    double target = 0.0;
    double sum = 0.0;
    for (auto _ : bench) {
        for (int i = 0; i < kBlock; ++i) {
            double l, r;
            reader.readFrame(target, &l, &r);
            sum += l + r;
            target += 1.0;
        }
        bench.PauseTiming();
        buffer->serviceRequests();
        if (target > end) {
            target = 0.0;
            reader.readFrame(target, &sum, &sum);
        }
        bench.ResumeTiming();
    }
    benchmark::DoNotOptimize(sum);
    const double seconds = double(bench.iterations()) * kBlock / kRate;
    bench.counters["cpu_per_audio_s"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    bench.counters["splices_per_s"] = double(reader.headsStarted()) / seconds;
    bench.counters["searches_per_s"] = double(reader.searches()) / seconds;
    loader->unload(false);
    file.deleteFile();
}
BENCHMARK(TimeStretchReader_Speed)->Arg(940)->Arg(1060);

#ifdef VESKLIN_BENCH_RUBBERBAND

static void TimeStretchRubberBand_Speed(benchmark::State& bench)
{
    const double speed = double(bench.range(0)) / 1000.0;
    const int frames = int(kRate * 30.0);
    std::vector<float> in[2] = {std::vector<float>(std::size_t(frames)), std::vector<float>(std::size_t(frames))};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            in[c][std::size_t(i)] = float(tone(c, i));
    // Real-time mode, as a deck would use it: the output is kBlock frames a pass.
    RubberBand::RubberBandStretcher stretcher(std::size_t(kRate), 2,
                                              RubberBand::RubberBandStretcher::OptionProcessRealTime, 1.0 / speed);
    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::size_t at = 0;
    double sum = 0.0;
    for (auto _ : bench) {
        int got = 0;
        while (got < kBlock) {
            const int available = stretcher.available();
            if (available > 0) {
                const std::size_t n = std::size_t(std::min(available, kBlock - got));
                float* const o[2] = {out[0].data() + got, out[1].data() + got};
                stretcher.retrieve(o, n);
                got += int(n);
                continue;
            }
            const std::size_t need =
                std::min<std::size_t>(std::max<std::size_t>(stretcher.getSamplesRequired(), 1), 4096);
            if (at + need > std::size_t(frames))
                at = 0;
            const float* const i[2] = {in[0].data() + at, in[1].data() + at};
            stretcher.process(i, need, false);
            at += need;
        }
        sum += double(out[0][0]) + double(out[1][kBlock - 1]);
    }
    benchmark::DoNotOptimize(sum);
    const double seconds = double(bench.iterations()) * kBlock / kRate;
    bench.counters["cpu_per_audio_s"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(TimeStretchRubberBand_Speed)->Arg(940)->Arg(1060);

#else

static void TimeStretchRubberBand_Speed(benchmark::State& bench)
{
    bench.SkipWithError("librubberband comparison skipped: built without librubberband-dev (scripts/install-deps)");
    for (auto _ : bench) {
    }
}
BENCHMARK(TimeStretchRubberBand_Speed);

#endif
