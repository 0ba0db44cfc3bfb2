// Decode speed of a five-minute MP3 and FLAC through the program's reader,
// against the ffmpeg command-line decoder on the same file in the same run.
//   build/bench/vesklin-bench --benchmark_filter=Decode
// "vs_ffmpeg" is ffmpeg's time divided by ours: above 1 means faster.
#include "media/FModAudioFormat.h"
#include "platform/FfmpegEncoder.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Encodes one synthetic stereo track per codec, decodes it whole through the reader on each
// benchmark iteration, then times ffmpeg on that same file and reports both as ratios. The BM_
// functions pick the codec and hand over to decodeWhole, which gets the file from fixture and the
// reference time from ffmpegSeconds. A failed encode or a refused file skips the benchmark, while
// a failed ffmpeg run only zeroes its counter.
constexpr int kRate = 44100;
constexpr int kSeconds = 300;

// Something closer to music than a sine: a few drifting partials and noise,
// so the encoders spend their bits as they would on a track.
std::string fixture(const std::string& codec, const std::string& extension, int64_t bitRate)
{
    // Static, so the directory and the files in it outlast the call and later calls can reuse
    // them.
    static QTemporaryDir dir(QDir::tempPath() + "/vesklin-bench-XXXXXX");
    static std::map<std::string, std::string> made;
    // The codec alone is the key: a second call with the same codec gets the first file, whatever
    // its extension and bit rate. Failures are not stored, so the next call encodes again.
    const auto it = made.find(codec);
    if (it != made.end())
        return it->second;
    const std::string path = dir.path().toStdString() + "/five-minutes" + extension;
    FfmpegEncoder encoder;
    FfmpegEncoder::Settings settings;
    settings.codec = codec;
    settings.bitRate = bitRate;
    if (!encoder.open(path, settings))
        return {};
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.03);
    const int block = 4410;
    std::vector<int32_t> left(block), right(block);
    // 300 s at 44100 Hz is 13230000 frames, exactly 3000 blocks of 4410, so no short block is left
    // at the end.
    for (int64_t at = 0; at < int64_t{kRate} * kSeconds; at += block) {
        for (int i = 0; i < block; ++i) {
            const double t = static_cast<double>(at + i) / kRate;
            const double f = 110.0 * (1.0 + 0.5 * std::sin(0.05 * t));
            const double v = 0.25 * std::sin(2 * M_PI * f * t) + 0.15 * std::sin(2 * M_PI * 3.01 * f * t)
                + 0.1 * std::sin(2 * M_PI * 7.2 * f * t);
            // Puts a 16-bit value in the upper half of the 32-bit sample. The partials peak at 0.5
            // at most, about 16383 * 65536, which leaves half the range for the noise.
            left[static_cast<size_t>(i)] = static_cast<int32_t>((v + noise(rng)) * 32767.0) * 65536;
            right[static_cast<size_t>(i)] = static_cast<int32_t>((v * 0.8 + noise(rng)) * 32767.0) * 65536;
        }
        const int32_t* planes[2] = {left.data(), right.data()};
        if (!encoder.write(planes, block))
            return {};
    }
    if (!encoder.finish())
        return {};
    made[codec] = path;
    return path;
}

double ffmpegSeconds(const std::string& path)
{
    const std::string command = "ffmpeg -v error -nostdin -threads 1 -i '" + path + "' -f null - > /dev/null 2>&1";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            return 0.0;
        // Keeps the fastest of three runs, each of which includes starting the process.
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void decodeWhole(benchmark::State& state, const std::string& codec, const std::string& extension, int64_t bitRate)
{
    FModSystem system;
    const std::string path = fixture(codec, extension, bitRate);
    if (path.empty()) {
        state.SkipWithError("cannot encode the fixture");
        return;
    }
    std::vector<int> left(88200), right(88200);
    int* dest[2] = {left.data(), right.data()};
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FModAudioFormat format;
        std::unique_ptr<FModAudioFormatReader> reader(format.createReaderForFile(juce::File(path)));
        if (!reader) {
            state.SkipWithError("the reader refused the fixture");
            return;
        }
        // The block length matches the buffers, two seconds at 44100 Hz.
        reader->prepareToRead(88200);
        while (reader->readNextBlock(dest, 88200) > 0)
            benchmark::DoNotOptimize(left.data());
        // Opening the file counts towards the time, but destroying the reader does not.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double ours = seconds / static_cast<double>(state.iterations());
    const double theirs = ffmpegSeconds(path);
    // If ours is 0.5 s and ffmpeg takes 1 s, x_realtime is 600 and vs_ffmpeg is 2.
    state.counters["x_realtime"] = kSeconds / ours;
    state.counters["vs_ffmpeg"] = theirs > 0.0 ? theirs / ours : 0.0;
}

void BM_DecodeMp3FiveMinutes(benchmark::State& state)
{
    decodeWhole(state, "libmp3lame", ".mp3", 192000);
}

void BM_DecodeFlacFiveMinutes(benchmark::State& state)
{
    decodeWhole(state, "flac", ".flac", 0);
}

} // namespace

BENCHMARK(BM_DecodeMp3FiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeFlacFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);
