// The background recorder: the ring between the audio thread and the writer,
// the feed's file handling at the engine idle, and the WAV it leaves.

#include "tests/support/AudioGuardedTest.h"
#include "tests/support/FullFilesystem.h"
#include "engine/CircularBuffer.h"
#include "engine/EngineListener.h"
#include "engine/EngineObserver.h"
#include "engine/RecorderFeed.h"
#include "platform/guard/AudioThreadGuard.h"
#include "state/StateMap.h"
#include "translators/TranslatorFactory.h"

#include "tests/media/MediaTestSupport.h"
#include "tests/support/LogCapture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using vyr::platform::AudioThreadGuard;

namespace {

struct RecordingEvents : EngineObserver
{
    void recordingStopped() override { ++aborted; }
    void recordingTimeChanged(int frames) override { times.push_back(frames); }
    std::atomic<int> aborted{0};
    std::vector<int> times;
};

struct Stereo
{
    std::vector<float> left, right;
    double rate = 0.0;
    int bits = 0;
};

Stereo readWav(const juce::File& file)
{
    Stereo s;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (!reader)
        return s;
    s.rate = reader->sampleRate;
    s.bits = int(reader->bitsPerSample);
    const int n = int(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(2, std::max(n, 1));
    reader->read(&buffer, 0, n, 0, true, true);
    s.left.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    s.right.assign(buffer.getReadPointer(1), buffer.getReadPointer(1) + n);
    return s;
}

// A recorder feed as the Device owns it, with the listener it reports to.
struct RecorderRig
{
    RecorderRig()
    {
        listener->addObserver(&events);
        feed = std::make_unique<RecorderFeed>(listener.get());
    }
    ~RecorderRig()
    {
        feed.reset();
        listener->removeObserver(&events);
    }

    // Names the file, starts and lets the idle pass open it.
    juce::File open(const char* name, double rate = 44100.0)
    {
        const juce::File file = folder.folder().getChildFile(name);
        feed->setFile(file.getFullPathName());
        feed->setSampleRate(rate);
        EXPECT_TRUE(feed->start());
        feed->idle();
        return file;
    }

    // One buffer of n frames whose samples are value(frame index).
    template <class Value>
    void buffer(int n, Value value)
    {
        std::vector<double> l(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            l[std::size_t(i)] = value(next + i, 0);
            r[std::size_t(i)] = value(next + i, 1);
        }
        next += n;
        onAudioThread([&] { feed->process(l.data(), r.data(), n); });
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new StateMap(factory.get(), nullptr, false)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    RecordingEvents events;
    std::unique_ptr<RecorderFeed> feed;
    mediatest::TempFolder folder;
    int next = 0;
};

// A signal that visits the whole range, beyond full scale and NaN.
double testSignal(int frame, int channel)
{
    if (frame % 997 == 5)
        return std::numeric_limits<double>::quiet_NaN();
    const double x = 1.3 * std::sin(0.0123 * frame + channel);
    return channel ? -x : x;
}

double recorded(double x)
{
    return std::isnan(x) ? 0.0 : std::clamp(x, -1.0, 1.0);
}

// A frame's index spread over both channels, half a 16-bit step above a
// step so the writer's truncation keeps it.
double indexSample(int frame, int channel)
{
    return ((channel ? frame / 30000 : frame % 30000) + 0.5) / 32768.0;
}

int indexOf(const Stereo& s, std::size_t i)
{
    return int(std::lround(s.left[i] * 32768.0)) + 30000 * int(std::lround(s.right[i] * 32768.0));
}

// How a take holds frames from..to of the master (each frame carries its
// index): empty when it holds each once, in order, and nothing else.
std::string holdsFrames(const Stereo& s, int from, int to)
{
    if (int(s.left.size()) != to - from)
        return "the take holds " + std::to_string(s.left.size()) + " frames, not the "
               + std::to_string(to - from) + " from frame " + std::to_string(from)
               + (s.left.empty() ? std::string() : ", its first is frame " + std::to_string(indexOf(s, 0)));
    for (std::size_t i = 0; i < s.left.size(); ++i)
        if (indexOf(s, i) != from + int(i))
            return "frame " + std::to_string(i) + " of the take is frame " + std::to_string(indexOf(s, i))
                   + " of the master, not " + std::to_string(from + int(i));
    return std::string();
}

} // namespace

class CircularBufferTest : public AudioGuardedTest
{
};
class RecorderFeedTest : public AudioGuardedTest
{
};
class RecorderThreadTest : public AudioGuardedTest
{
};

TEST_F(CircularBufferTest, FullRingKeepsItsUnreadFramesAndWrapsInOrder)
{
    CircularBuffer ring(8);
    std::vector<double> in(12), l(12), r(12);
    for (int i = 0; i < 12; ++i)
        in[std::size_t(i)] = i;
    EXPECT_EQ(ring.write(in.data(), in.data(), 5), 5);
    EXPECT_EQ(ring.write(in.data() + 5, in.data() + 5, 5), 3);   // only 3 fit: 0..7 unread
    EXPECT_EQ(ring.count(), 8);
    ASSERT_EQ(ring.read(l.data(), r.data(), 4), 4);
    EXPECT_EQ(l[0], 0.0);
    EXPECT_EQ(l[3], 3.0);
    EXPECT_EQ(ring.write(in.data() + 8, in.data() + 8, 4), 4);   // wraps
    ASSERT_EQ(ring.read(l.data(), r.data(), 12), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(l[std::size_t(i)], double(i + 4));
    EXPECT_EQ(ring.count(), 0);
    ring.write(in.data(), in.data(), 3);
    ring.clear();
    EXPECT_EQ(ring.count(), 0);
}

class RecorderRateTest : public ::testing::TestWithParam<double>
{
};

TEST_P(RecorderRateTest, RecordingReadsBackAsThePassedMasterWithinSixteenBits)
{
    const double rate = GetParam();
    RecorderRig rig;
    const juce::File file = rig.folder.folder().getChildFile("take.wav");
    ASSERT_TRUE(file.create());   // the master section reserves the take empty
    rig.feed->setFile(file.getFullPathName());
    rig.feed->setSampleRate(rate);
    ASSERT_TRUE(rig.feed->start());
    // The buffer before the idle pass opens the file is the take's first.
    constexpr int First = 256, Buffers = 40, Frames = 512, Total = First + Buffers * Frames;
    rig.buffer(First, testSignal);
    rig.feed->idle();
    for (int b = 0; b < Buffers; ++b)
        rig.buffer(Frames, testSignal);
    EXPECT_EQ(rig.feed->recordedFrames(), uint64_t(Total));
    rig.feed->stop();
    rig.feed->idle();

    const Stereo s = readWav(file);
    EXPECT_EQ(s.rate, rate);
    EXPECT_EQ(s.bits, 16);
    ASSERT_EQ(int(s.left.size()), Total);
    for (int i = 0; i < Total; ++i) {
        ASSERT_NEAR(s.left[std::size_t(i)], recorded(testSignal(i, 0)), 1.0 / 32768.0 + 1e-9) << i;
        ASSERT_NEAR(s.right[std::size_t(i)], recorded(testSignal(i, 1)), 1.0 / 32768.0 + 1e-9) << i;
    }
    ASSERT_FALSE(rig.events.times.empty());
    EXPECT_EQ(rig.events.times.back(), Total);
    EXPECT_EQ(rig.events.aborted.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, RecorderRateTest, ::testing::Values(44100.0, 48000.0));

TEST_F(RecorderFeedTest, StopAndStartWriteTheFileAnewAndZeroTheTime)
{
    RecorderRig rig;
    const juce::File file = rig.open("set.wav");
    for (int b = 0; b < 20; ++b)
        rig.buffer(441, [](int, int) { return 0.5; });
    rig.feed->idle();
    ASSERT_FALSE(rig.events.times.empty());
    EXPECT_EQ(rig.events.times.back(), 8820);
    rig.feed->stop();
    rig.feed->start();
    EXPECT_EQ(rig.feed->recordedFrames(), 0u);
    rig.feed->idle();   // the first take is closed, the second opened
    EXPECT_EQ(rig.events.times.back(), 0);
    for (int b = 0; b < 3; ++b)
        rig.buffer(100, [](int, int) { return -0.25; });
    rig.feed->stop();
    rig.feed->idle();

    const Stereo s = readWav(file);
    ASSERT_EQ(s.left.size(), 300u);
    for (float v : s.left)
        ASSERT_NEAR(v, -0.25, 1.0 / 32768.0);
    EXPECT_EQ(rig.events.times.back(), 300);
}

// The main thread is busy for 300 ms after REC before its idle pass opens
// the file; a second take is pressed as the first stops, again 300 ms
// before an idle pass. Each take holds the master from the buffer its
// press reached to the one its stop reached, nothing missing.
TEST_F(RecorderFeedTest, ATakeBeginsAtTheBufferRecReachedWhenTheMainThreadOpensItsFileLate)
{
    RecorderRig rig;
    constexpr int Frames = 480; // 10 ms at 48 kHz
    const juce::File first = rig.folder.folder().getChildFile("first.wav");
    const juce::File second = rig.folder.folder().getChildFile("second.wav");
    rig.feed->setSampleRate(48000.0);
    rig.feed->setFile(first.getFullPathName());
    for (int b = 0; b < 10; ++b)
        rig.buffer(Frames, indexSample);
    const int pressed = rig.next;
    ASSERT_TRUE(rig.feed->start());
    for (int b = 0; b < 30; ++b)
        rig.buffer(Frames, indexSample);
    rig.feed->idle();
    for (int b = 0; b < 20; ++b)
        rig.buffer(Frames, indexSample);

    rig.feed->stop();
    const int switched = rig.next;
    rig.feed->setFile(second.getFullPathName());
    ASSERT_TRUE(rig.feed->start());
    for (int b = 0; b < 30; ++b)
        rig.buffer(Frames, indexSample);
    rig.feed->idle(); // the first take's file is closed, the second's opened
    for (int b = 0; b < 5; ++b)
        rig.buffer(Frames, indexSample);
    rig.feed->stop();
    const int stopped = rig.next;
    rig.feed->idle();

    EXPECT_EQ(holdsFrames(readWav(first), pressed, switched), "");
    EXPECT_EQ(holdsFrames(readWav(second), switched, stopped), "");
    ASSERT_FALSE(rig.events.times.empty());
    EXPECT_EQ(rig.events.times.back(), stopped - switched);
    EXPECT_EQ(rig.feed->droppedFrames(), 0u);
    EXPECT_EQ(rig.events.aborted.load(), 0);
}

// A main thread later than the ring holds: the frames kept since the press
// would be followed by a gap, so the take begins at the opening instead,
// whole from there, and the log says how late the file opened.
TEST_F(RecorderFeedTest, AFileOpenedLaterThanTheRingHoldsBeginsTheTakeThereWholeAndSaysSo)
{
    RecorderRig rig;
    constexpr int Frames = 480;
    const juce::File file = rig.folder.folder().getChildFile("late.wav");
    rig.feed->setSampleRate(48000.0);
    rig.feed->setFile(file.getFullPathName());
    ASSERT_TRUE(rig.feed->start());
    const int capacity = rig.feed->recorder().ringCapacity();
    ASSERT_GT(capacity, 0);
    while (rig.next < capacity + 10 * Frames)
        rig.buffer(Frames, indexSample);
    const int opened = rig.next;
    const QString told = QStringLiteral("Recording: the file %1 opened %2 s after the recording started")
                             .arg(QString::fromUtf8(file.getFullPathName().toRawUTF8()))
                             .arg(double(opened) / 48000.0, 0, 'f', 1);
    {
        LogCapture log;
        rig.feed->idle();
        EXPECT_EQ(log.count(told), 1) << log.lines().join('|').toStdString();
        EXPECT_EQ(log.count("frames were dropped"), 0);
    }
    for (int b = 0; b < 20; ++b)
        rig.buffer(Frames, indexSample);
    rig.feed->stop();
    rig.feed->idle();

    EXPECT_EQ(holdsFrames(readWav(file), opened, rig.next), "");
    ASSERT_FALSE(rig.events.times.empty());
    EXPECT_EQ(rig.events.times.back(), rig.next - opened);
    EXPECT_EQ(rig.events.aborted.load(), 0);
}

TEST_F(RecorderFeedTest, MissingFolderAbortsWithoutLeavingAFile)
{
    RecorderRig rig;
    const juce::File file = rig.folder.folder().getChildFile("no such folder").getChildFile("take.wav");
    LogCapture log;
    rig.feed->setFile(file.getFullPathName());
    ASSERT_TRUE(rig.feed->start());
    rig.feed->idle();
    rig.buffer(64, [](int, int) { return 0.5; });
    EXPECT_EQ(log.count("Couldn't open the file for recording"), 1);
    EXPECT_EQ(log.count("Aborting recording"), 1);
    EXPECT_EQ(rig.events.aborted.load(), 1);
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(file.getParentDirectory().exists());
    EXPECT_EQ(rig.feed->recordedFrames(), 0u);
}

// The "data" chunk's declared size and the bytes that follow it, or -1s
// when the file holds no such chunk.
std::pair<int64_t, int64_t> declaredAndHeldData(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() < 12)
        return {-1, -1};
    const auto* p = static_cast<const unsigned char*>(bytes.getData());
    auto le32 = [p](size_t at) {
        return int64_t(p[at]) | int64_t(p[at + 1]) << 8 | int64_t(p[at + 2]) << 16 | int64_t(p[at + 3]) << 24;
    };
    for (size_t at = 12; at + 8 <= bytes.getSize();) {
        const int64_t size = le32(at + 4);
        if (std::memcmp(p + at, "data", 4) == 0)
            return {size, int64_t(bytes.getSize()) - int64_t(at + 8)};
        at += 8 + size_t(size) + size_t(size & 1);
    }
    return {-1, -1};
}

TEST_F(RecorderFeedTest, FullDiskStopsWithPathAndReasonAndAHeaderThatFitsTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const juce::String path = juce::String::fromUTF8(dir.filePath("set.wav").toUtf8().constData());
    // 256 KB hold about 1.5 s of 16-bit stereo; 4 s are recorded.
    const std::string failed = testsupport::runOnSmallFilesystem(
        dir.path().toStdString(), 256, [] {},
        [&]() -> std::string {
            LogCapture log;
            RecorderRig rig;
            rig.feed->setFile(path);
            if (!rig.feed->start())
                return "the recording did not start";
            rig.feed->idle();
            for (int b = 0; b < 40 && rig.events.aborted.load() == 0; ++b) {
                rig.buffer(4410, indexSample);
                rig.feed->recorder().waitUntilWritten(5000);
                rig.feed->idle();
            }
            rig.feed->stop();
            rig.feed->idle();
            std::string out;
            if (rig.events.aborted.load() != 1)
                out += "aborted " + std::to_string(rig.events.aborted.load()) + " times; ";
            const QString expected = QStringLiteral("Recording: writing %1 failed: %2")
                                         .arg(QString::fromUtf8(path.toRawUTF8()),
                                              QString::fromStdString(testsupport::fullDiskError()));
            if (log.count(expected) != 1)
                out += "no line \"" + expected.toStdString() + "\" in: " + log.lines().join('|').toStdString() + "; ";
            const juce::File file(path);
            const auto [declared, held] = declaredAndHeldData(file);
            if (declared <= 0 || declared != held || declared % 4 != 0)
                out += "the header claims " + std::to_string(declared) + " data bytes, the file holds "
                    + std::to_string(held) + "; ";
            const Stereo s = readWav(file);
            if (int64_t(s.left.size()) * 4 != declared)
                out += "the reader took " + std::to_string(s.left.size()) + " frames; ";
            for (std::size_t i = 0; i < s.left.size(); ++i)
                if (indexOf(s, i) != int(i))
                    return out + "frame " + std::to_string(i) + " holds " + std::to_string(indexOf(s, i));
            return out;
        });
    EXPECT_EQ(failed, "");
}

TEST_F(RecorderFeedTest, StartWithoutAFileIsRefused)
{
    RecorderRig rig;
    EXPECT_FALSE(rig.feed->start());
    EXPECT_FALSE(rig.feed->isRecording());
}

TEST_F(RecorderThreadTest, SlowedWriterLosesNoFrameWithinTheRingAndCountsTheRest)
{
    RecorderRig rig;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    rig.feed->recorder().setBeforeWriteHook([gate] { gate.wait(); });
    const juce::File file = rig.open("slow.wav");
    const int capacity = rig.feed->recorder().ringCapacity();
    ASSERT_GE(capacity, 44100);
    // Frame i carries its index, so the file shows which frames it kept.
    auto index = [](int frame, int channel) { return indexSample(frame, channel); };
    const int total = capacity + 1000;
    for (int done = 0; done < total; done += 500)
        rig.buffer(std::min(500, total - done), index);
    {
        LogCapture log;
        rig.feed->idle();
        EXPECT_EQ(log.count("frames were dropped"), 1);
    }
    EXPECT_EQ(rig.feed->droppedFrames(), 1000u);
    EXPECT_EQ(rig.feed->recordedFrames(), uint64_t(capacity));
    open.set_value();
    rig.feed->stop();
    rig.feed->idle();

    const Stereo s = readWav(file);
    ASSERT_EQ(int(s.left.size()), capacity);
    for (int i = 0; i < capacity; i += 97) {
        ASSERT_EQ(indexOf(s, std::size_t(i)), i);
    }
}

TEST_F(RecorderThreadTest, AudioThreadFeedsConcurrentWithTheWriterWithoutLockingOrAllocating)
{
    RecorderRig rig;
    const juce::File file = rig.open("live.wav");
    constexpr int Buffers = 400, Frames = 256;
    AudioThreadGuard::reset();
    std::thread audio([&] {
        std::vector<double> l(Frames), r(Frames);
        AudioThreadGuard::Scope marked;
        for (int b = 0; b < Buffers; ++b) {
            for (int i = 0; i < Frames; ++i) {
                const int frame = b * Frames + i;
                l[std::size_t(i)] = indexSample(frame, 0);
                r[std::size_t(i)] = indexSample(frame, 1);
            }
            onAudioThread([&] { rig.feed->process(l.data(), r.data(), Frames); });
            if (b % 16 == 0)
                std::this_thread::yield();
        }
    });
    // The main thread's idle passes run alongside.
    for (int pass = 0; pass < 20; ++pass)
        rig.feed->idle();
    audio.join();
    if (AudioThreadGuard::available()) {
        EXPECT_EQ(AudioThreadGuard::counts().allocations, 0u);
        EXPECT_EQ(AudioThreadGuard::counts().blockingWaits, 0u);
    }
    rig.feed->stop();
    rig.feed->idle();

    // Whatever the writer kept is in order; what it missed was counted.
    const Stereo s = readWav(file);
    int expected = 0;
    uint64_t gaps = 0;
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        const int got = indexOf(s, i);
        ASSERT_GE(got, expected);
        gaps += uint64_t(got - expected);
        expected = got + 1;
    }
    gaps += uint64_t(Buffers * Frames - expected);
    EXPECT_EQ(gaps, rig.feed->droppedFrames());
    EXPECT_EQ(s.left.size() + gaps, std::size_t(Buffers * Frames));
}

// The same with an audio thread of its own, a buffer every 10 ms: it feeds
// the ring while the main thread, busy for 300 ms after REC, opens the file.
TEST_F(RecorderThreadTest, AnAudioThreadLosesNoFrameOfATakeWhoseFileTheMainThreadOpensLate)
{
    RecorderRig rig;
    constexpr int Frames = 480;
    const juce::File file = rig.folder.folder().getChildFile("live.wav");
    rig.feed->setSampleRate(48000.0);
    rig.feed->setFile(file.getFullPathName());
    std::atomic<int> fed{0};
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<double> l(Frames), r(Frames);
        auto due = std::chrono::steady_clock::now();
        for (int b = 0; !done.load(); ++b) {
            for (int i = 0; i < Frames; ++i) {
                l[std::size_t(i)] = indexSample(b * Frames + i, 0);
                r[std::size_t(i)] = indexSample(b * Frames + i, 1);
            }
            onAudioThread([&] { rig.feed->process(l.data(), r.data(), Frames); });
            fed.store(b + 1);
            due += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(due);
        }
    });
    while (fed.load() < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The buffer that REC reached is one of those begun while start ran.
    const int pressedFrom = fed.load();
    EXPECT_TRUE(rig.feed->start());
    const int pressedTo = fed.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int pass = 0; pass < 5; ++pass) {
        rig.feed->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    const int stoppedFrom = fed.load();
    rig.feed->stop();
    const int stoppedTo = fed.load();
    rig.feed->idle();
    done = true;
    audio.join();

    const Stereo s = readWav(file);
    ASSERT_FALSE(s.left.empty());
    const int first = indexOf(s, 0), end = first + int(s.left.size());
    EXPECT_EQ(first % Frames, 0);
    EXPECT_GE(first / Frames, pressedFrom);
    EXPECT_LE(first / Frames, pressedTo);
    EXPECT_GE(end / Frames, stoppedFrom);
    EXPECT_LE(end / Frames, stoppedTo + 1);
    EXPECT_EQ(holdsFrames(s, first, end), "");
    EXPECT_EQ(rig.feed->droppedFrames(), 0u);
}
