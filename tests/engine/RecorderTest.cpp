// The background recorder: the ring between the audio thread and the writer,
// the feed's file handling at the engine idle, and the WAV it leaves.

#include "tests/support/AudioGuardedTest.h"
#include "tests/support/DropPrivileges.h"
#include "tests/support/FullFilesystem.h"
#include "engine/CircularBuffer.h"
#include "engine/EngineListener.h"
#include "engine/EngineObserver.h"
#include "engine/RecorderFeed.h"
#include "platform/guard/AudioThreadGuard.h"
#include "state/UserMessages.h"
#include "state/StateMap.h"
#include "translators/TranslatorFactory.h"

#include "media/AudioReaderFactory.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StallingFileSystem.h"
#include "tests/support/ThreadsNamed.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vyr::platform::AudioThreadGuard;

namespace {

struct RecordingEvents : EngineObserver
{
    void recordingStopped() override { ++aborted; }
    void recordingTimeChanged(int frames) override { times.push_back(frames); }
    void recordingFileOpened(const std::string& utf8Path) override { opened.push_back(utf8Path); }
    std::atomic<int> aborted{0};
    std::vector<int> times;
    std::vector<std::string> opened;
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
    std::unique_ptr<juce::FileInputStream> in = file.createInputStream();
    if (!in)
        return s;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(in.release(), true));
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

    // Names the file, starts and lets the writer open it.
    juce::File open(const char* name, double rate = 44100.0)
    {
        const juce::File file = folder.folder().getChildFile(name);
        feed->setFile(file.getFullPathName());
        feed->setSampleRate(rate);
        EXPECT_TRUE(feed->start());
        settle();
        return file;
    }

    // The writer has done what it was asked and the idle pass reported it.
    void settle()
    {
        EXPECT_TRUE(feed->recorder().waitUntilWritten(10000));
        feed->idle();
    }

    // Stops the take and waits until its file is closed.
    void finish()
    {
        feed->stop();
        settle();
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

// A door a worker waits at until the test opens it; the wait has an end, so
// that a fault shows as a failure rather than a hang.
class Gate
{
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_open = true;
        }
        m_opened.notify_all();
    }
    bool waitAtMost(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_opened.wait_for(lock, limit, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
};

// An audio thread of the test's own: a buffer of Frames frames every
// period, each frame carrying its index (indexSample), also while nothing
// records, until it is stopped. A period shorter than a buffer's length runs
// the audio faster than the clock.
class AudioThread
{
public:
    static constexpr int Frames = 480;

    AudioThread(RecorderFeed& feed, std::chrono::microseconds period)
        : m_thread([this, &feed, period] { run(feed, period); })
    {
    }
    ~AudioThread() { stop(); }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    // Buffers fed so far.
    int buffers() const { return m_fed.load(); }
    void waitForBuffers(int count) const
    {
        while (buffers() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run(RecorderFeed& feed, std::chrono::microseconds period)
    {
        std::vector<double> l(Frames), r(Frames);
        auto due = std::chrono::steady_clock::now();
        for (int b = 0; !m_done.load(); ++b) {
            for (int i = 0; i < Frames; ++i) {
                l[std::size_t(i)] = indexSample(b * Frames + i, 0);
                r[std::size_t(i)] = indexSample(b * Frames + i, 1);
            }
            onAudioThread([&] { feed.process(l.data(), r.data(), Frames); });
            m_fed.store(b + 1);
            due += period;
            std::this_thread::sleep_until(due);
        }
    }

    std::atomic<bool> m_done{false};
    std::atomic<int> m_fed{0};
    std::thread m_thread;
};

// A recording folder on a share that stops answering on command: every call
// on it waits until the test answers it again, the last resort at the latest.
struct StallingShare
{
    explicit StallingShare(int lastResortSeconds = 60)
        : fs(dir.filePath(QStringLiteral("backing")), dir.filePath(QStringLiteral("share")), lastResortSeconds)
    {
    }
    // A file in the share, as the recorder is told it.
    juce::File file(const char* name) const
    {
        return juce::File(juce::String::fromUTF8(fs.path().toUtf8().constData())).getChildFile(name);
    }
    // The same file behind the share, which the test may read while the share stalls.
    juce::File behind(const char* name) const
    {
        return juce::File(juce::String::fromUTF8(dir.filePath(QStringLiteral("backing")).toUtf8().constData()))
            .getChildFile(name);
    }
    QStringList files() const { return QDir(dir.filePath(QStringLiteral("backing"))).entryList(QDir::Files); }

    QTemporaryDir dir;
    testsupport::StallingFileSystem fs;
};

// Free takes of set.wav on a stalling share, recorded at 48 kHz, with the
// log and the user's messages taken from before the recorder was made.
struct TakesOnAShare
{
    explicit TakesOnAShare(int lastResortSeconds = 60) : share(lastResortSeconds)
    {
        vyr::takeUserMessages();
        rig.feed->setSampleRate(48000.0);
        rig.feed->setFile(share.file("set.wav").getFullPathName(), true);
    }

    StallingShare share;
    LogCapture log;
    RecorderRig rig;
};

// Waits until condition holds, at most limit; whether it held.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The buffers of an AudioThread that began while a start or a stop ran:
// the one it reached is among them.
struct Reached
{
    int from = 0, to = 0;
};

// How a take of an AudioThread's frames differs from every frame from the
// buffer its start reached to the one before the buffer its stop reached:
// empty when it holds them, each once and in order.
std::string holdsTheTake(const Stereo& s, Reached start, Reached stop)
{
    constexpr int Frames = AudioThread::Frames;
    if (s.left.empty())
        return "the take holds no frame";
    const int first = indexOf(s, 0), end = first + int(s.left.size());
    if (first % Frames != 0 || first / Frames < start.from || first / Frames > start.to)
        return "the take begins with frame " + std::to_string(first) + ", not with buffer " + std::to_string(start.from)
               + (start.to > start.from ? " to " + std::to_string(start.to) : std::string()) + " (frame "
               + std::to_string(start.from * Frames) + ")";
    if (end / Frames < stop.from || end / Frames > stop.to + 1)
        return "the take ends before frame " + std::to_string(end) + ", not before buffer " + std::to_string(stop.from)
               + " to " + std::to_string(stop.to + 1);
    return holdsFrames(s, first, end);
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
    rig.finish();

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
    rig.finish();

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
    rig.settle();

    EXPECT_EQ(holdsFrames(readWav(first), pressed, switched), "");
    EXPECT_EQ(holdsFrames(readWav(second), switched, stopped), "");
    ASSERT_FALSE(rig.events.times.empty());
    EXPECT_EQ(rig.events.times.back(), stopped - switched);
    EXPECT_EQ(rig.feed->droppedFrames(), 0u);
    EXPECT_EQ(rig.events.aborted.load(), 0);
}

// A folder whose every open takes seconds (a sleeping network share): REC
// and the idle passes go on at once while the take's file opens, and the
// writer goes on taking the take's frames, which wait in its memory, also
// when the open takes longer than the ring holds. The take is whole from
// REC once its file opens.
TEST_F(RecorderFeedTest, ASlowFolderHoldsNeitherTheCallerNorTheTakesStartAlsoPastWhatTheRingHolds)
{
    const struct
    {
        const char* name;
        double openSeconds;
    } cases[] = {
        {"an open within the ring", 2.0},
        {"an open longer than the ring holds", 6.0},
    };
    constexpr int Frames = 480;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderRig rig;
        LogCapture log;
        const juce::File file = rig.folder.folder().getChildFile("slow.wav");
        rig.feed->setSampleRate(48000.0);
        rig.feed->setFile(file.getFullPathName());
        Gate opened;
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> openedOnCaller{false};
        rig.feed->recorder().setBeforeOpenHook([&](const juce::String&) {
            openedOnCaller = std::this_thread::get_id() == caller;
            // The folder answers once the test has played the open's length.
            opened.waitAtMost(std::chrono::seconds(20));
        });
        for (int b = 0; b < 10; ++b)
            rig.buffer(Frames, indexSample);
        const int pressed = rig.next;
        ASSERT_TRUE(rig.feed->start());
        for (int b = 1; rig.next < pressed + int(c.openSeconds * 48000.0); ++b) {
            rig.buffer(Frames, indexSample);
            rig.feed->idle();
            // Faster than the clock, but never more than the ring holds ahead of the writer.
            if (b % 100 == 0) {
                ASSERT_TRUE(rig.feed->recorder().waitUntilTaken(10000));
            }
        }
        opened.open();
        rig.settle();
        for (int b = 0; b < 100; ++b) {
            rig.buffer(Frames, indexSample);
            rig.feed->idle();
        }
        const int stopped = rig.next;
        rig.finish();

        EXPECT_FALSE(openedOnCaller.load());
        EXPECT_EQ(holdsFrames(readWav(file), pressed, stopped), "");
        EXPECT_EQ(log.count("frames were dropped"), 0);
        EXPECT_EQ(rig.events.aborted.load(), 0);
        ASSERT_FALSE(rig.events.times.empty());
        EXPECT_EQ(rig.events.times.back(), stopped - pressed);
    }
}

// A folder that stays away longer than the recorder keeps audio for it
// (two seconds here): the take keeps the newest two seconds before its file
// opened and everything after, whole from there; the log and the user are
// told how late it begins. Of two takes that wait, the older goes first: a
// take that lost all it had is lost, told, and leaves no file.
TEST_F(RecorderFeedTest, AFolderAwayLongerThanTheRecorderKeepsAudioMakesTheTakeBeginAsLateAsItMustAndSaysSo)
{
    constexpr int Frames = 480, Rate = 48000, Kept = 2 * Rate;
    const struct
    {
        const char* name;
        int earlierTake; // frames of a take stopped before, while the folder is away
        int fedWhileAway;
        bool earlierLost;
    } cases[] = {
        {"one take, 5 s while the folder is away", 0, 5 * Rate, false},
        {"a take of 1.5 s, then one of 3 s while the folder is away", 3 * Rate / 2, 3 * Rate, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderRig rig;
        LogCapture log;
        vyr::takeUserMessages();
        const juce::File file = rig.folder.folder().getChildFile("set.wav");
        rig.feed->setSampleRate(Rate);
        rig.feed->recorder().setWaitingSeconds(double(Kept) / Rate);
        rig.feed->setFile(file.getFullPathName(), true);
        Gate opened;
        rig.feed->recorder().setBeforeOpenHook([&](const juce::String&) { opened.waitAtMost(std::chrono::seconds(20)); });
        auto play = [&](int frames) {
            for (int end = rig.next + frames, b = 1; rig.next < end; ++b) {
                rig.buffer(std::min(Frames, end - rig.next), indexSample);
                if (b % 100 == 0) {
                    ASSERT_TRUE(rig.feed->recorder().waitUntilTaken(10000));
                }
            }
        };
        rig.buffer(Frames, indexSample);
        if (c.earlierTake > 0) {
            ASSERT_TRUE(rig.feed->start());
            play(c.earlierTake);
            rig.feed->stop();
        }
        const int pressed = rig.next;
        ASSERT_TRUE(rig.feed->start());
        play(c.fedWhileAway);
        ASSERT_TRUE(rig.feed->recorder().waitUntilTaken(10000));
        const int openedAt = rig.next;
        opened.open();
        rig.settle();
        play(Rate);
        const int stopped = rig.next;
        rig.finish();

        const int first = openedAt - Kept;
        EXPECT_EQ(holdsFrames(readWav(file), first, stopped), "");
        const juce::Array<juce::File> files = rig.folder.folder().findChildFiles(juce::File::findFiles, false);
        EXPECT_EQ(files.size(), 1) << files.getFirst().getFullPathName() << " " << files.getLast().getFullPathName();
        const QString path = QString::fromUtf8(file.getFullPathName().toRawUTF8());
        const double late = double(first - pressed) / Rate;
        EXPECT_EQ(log.count(QStringLiteral("; the recording begins %1 s after it started, as the recorder keeps 2 s")
                                .arg(late, 0, 'f', 1)),
                  1)
            << log.lines().join('\n').toStdString();
        QStringList told{QStringLiteral("The recording into %1 begins %2 late: its folder did not answer within the "
                                        "2 s the recorder keeps meanwhile.")
                             .arg(path, recordedLengthText(late))};
        if (c.earlierLost)
            told.prepend(QStringLiteral("The recording into %1 was lost: its folder did not answer within the 2 s the "
                                        "recorder keeps meanwhile.")
                             .arg(path));
        EXPECT_EQ(vyr::takeUserMessages(), told) << log.lines().join('\n').toStdString();
        EXPECT_EQ(rig.events.aborted.load(), 0);
        ASSERT_FALSE(rig.events.times.empty());
        EXPECT_EQ(rig.events.times.back(), stopped - first);
    }
}

// The program is killed two and a half seconds into a take. Its file's
// header claims the audio up to the last whole second at least, and no more
// than the file holds: the project's own reader plays the take, not an
// empty file.
TEST_F(RecorderFeedTest, AProgramKilledMidTakeLeavesAFileThatReadsAsItsRecordingUpToTheLastSecond)
{
    RecorderRig rig;
    const juce::File file = rig.folder.folder().getChildFile("killed.wav");
    constexpr int Frames = 480, Rate = 48000, Fed = 5 * Rate / 2;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child records and waits to be killed; nothing of it is closed.
        close(ready[0]);
        rig.open("killed.wav", Rate);
        while (rig.next < Fed)
            rig.buffer(Frames, indexSample);
        const char written = rig.feed->recorder().waitUntilWritten(10000) ? 'y' : 'n';
        if (write(ready[1], &written, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char written = 0;
    const bool told = read(ready[0], &written, 1) == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(told) << "the child ended before it had recorded";
    ASSERT_EQ(written, 'y') << "the child's writer did not catch up";

    std::unique_ptr<juce::AudioFormatReader> reader(createAudioReader(file.getFullPathName()));
    ASSERT_TRUE(reader);
    const auto [declared, held] = declaredAndHeldData(file);
    EXPECT_GE(reader->lengthInSamples, juce::int64(2 * Rate));
    EXPECT_LE(declared, held);
    const int frames = int(reader->lengthInSamples);
    std::vector<float> left(std::size_t(std::max(frames, 1))), right(left.size());
    ASSERT_TRUE(readFloatFrames(*reader, 0, frames, left.data(), right.data()));
    Stereo s;
    s.left.assign(left.begin(), left.begin() + frames);
    s.right.assign(right.begin(), right.begin() + frames);
    EXPECT_EQ(holdsFrames(s, 0, frames), "");
}

TEST_F(RecorderFeedTest, MissingFolderAbortsWithoutLeavingAFile)
{
    RecorderRig rig;
    const juce::File file = rig.folder.folder().getChildFile("no such folder").getChildFile("take.wav");
    LogCapture log;
    rig.feed->setFile(file.getFullPathName());
    ASSERT_TRUE(rig.feed->start());
    rig.settle();
    rig.buffer(64, [](int, int) { return 0.5; });
    EXPECT_EQ(log.count("Couldn't open the file for recording"), 1);
    EXPECT_EQ(log.count("Aborting recording"), 1);
    EXPECT_EQ(rig.events.aborted.load(), 1);
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(file.getParentDirectory().exists());
    EXPECT_EQ(rig.feed->recordedFrames(), 0u);
}

TEST_F(RecorderFeedTest, FullDiskStopsTellsTheUserWhatTheFileKeepsAndLeavesAHeaderThatFitsIt)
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
            rig.settle();
            for (int b = 0; b < 40 && rig.events.aborted.load() == 0; ++b) {
                rig.buffer(4410, indexSample);
                rig.settle();
            }
            rig.finish();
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
            // The user hears of it as of every full disk, with what the file keeps.
            const std::string reason = testsupport::fullDiskError();
            const QString toldUser = QStringLiteral("The recording into %1 stopped: %2. The file keeps the first %3 of it.")
                                         .arg(QString::fromUtf8(path.toRawUTF8()),
                                              reason == std::strerror(ENOSPC) ? QStringLiteral("the disk is full")
                                                                              : QString::fromStdString(reason),
                                              recordedLengthText(double(s.left.size()) / 44100.0));
            const QStringList messages = vyr::takeUserMessages();
            if (messages != QStringList{toldUser})
                out += "the user was told \"" + messages.join('|').toStdString() + "\", not \"" + toldUser.toStdString()
                    + "\"; ";
            return out;
        });
    EXPECT_EQ(failed, "");
}

// A record path chosen in the master section: every start records into the
// first free take of it, which the writer makes, never into a file that
// was there; the idle pass names the take.
TEST_F(RecorderFeedTest, TakesOfARecordPathGoToTheFirstFreeFileWhichTheWriterMakesAndNames)
{
    RecorderRig rig;
    const juce::File chosen = rig.folder.folder().getChildFile("set.wav");
    ASSERT_TRUE(chosen.replaceWithText("an earlier set"));
    rig.feed->setFile(chosen.getFullPathName(), true);
    for (const char* expected : {"set001.wav", "set002.wav"}) {
        SCOPED_TRACE(expected);
        ASSERT_TRUE(rig.feed->start());
        rig.settle();
        const juce::File take = rig.folder.folder().getChildFile(expected);
        ASSERT_FALSE(rig.events.opened.empty());
        EXPECT_EQ(rig.events.opened.back(), take.getFullPathName().toStdString());
        const int from = rig.next;
        rig.buffer(300, indexSample);
        rig.finish();
        EXPECT_EQ(holdsFrames(readWav(take), from, rig.next), "");
    }
    EXPECT_EQ(rig.events.opened.size(), 2u);
    EXPECT_EQ(chosen.loadFileAsString(), "an earlier set");
    EXPECT_EQ(rig.events.aborted.load(), 0);
}

// The take's folder is closed to the recording user: the take stops as the
// writer finds it so, and leaves no file.
TEST_F(RecorderFeedTest, AFolderWithoutWriteRightStopsTheTakeAndLeavesNoFile)
{
    RecorderRig rig;
    // Only the folder of the take is closed to the recording user.
    ASSERT_EQ(chmod(rig.folder.folder().getFullPathName().toRawUTF8(), 0755), 0);
    const juce::File locked = rig.folder.folder().getChildFile("locked");
    ASSERT_TRUE(locked.createDirectory());
    const std::string folder = locked.getFullPathName().toStdString();
    const std::string failed = testsupport::runUnprivileged({folder}, [&]() -> std::string {
        if (chmod(folder.c_str(), 0555) != 0)
            return "cannot close the folder";
        rig.feed->setFile(locked.getChildFile("take.wav").getFullPathName(), true);
        if (!rig.feed->start())
            return "the recording did not start";
        rig.settle();
        rig.buffer(64, indexSample);
        std::string out;
        if (rig.events.aborted.load() != 1)
            out += "aborted " + std::to_string(rig.events.aborted.load()) + " times; ";
        if (!rig.events.opened.empty())
            out += "a file was opened: " + rig.events.opened.front() + "; ";
        if (locked.getNumberOfChildFiles(juce::File::findFilesAndDirectories) != 0)
            out += "the folder holds a file; ";
        if (rig.feed->recordedFrames() != 0)
            out += std::to_string(rig.feed->recordedFrames()) + " frames counted; ";
        return out;
    });
    EXPECT_EQ(failed, "");
}

// REC on and off with no buffer between (two lines of a script at one time,
// a mapping that sends both): no audio reaches the take, which is lost and
// told so as a take that lost all it had is, and leaves no file, neither
// the one it made nor the one at its path that it emptied; its folder may
// be slow to open it. One buffer apart, the take holds that buffer.
TEST_F(RecorderFeedTest, ATakeThatNoAudioReachedIsToldAsLostAndLeavesNoFile)
{
    constexpr int Frames = 480;
    const struct
    {
        const char* name;
        bool freeTake;
        bool earlierAtThePath;
        bool slowToOpen;
        // REC goes off once the take's file is being opened.
        bool offWhileOpening;
        int buffersBetween;
    } cases[] = {
        {"on and off in one buffer", true, false, false, false, 0},
        {"on and off in one buffer at the path itself, where an earlier take lies", false, true, false, false, 0},
        {"on and off in one buffer, the folder slow to open", true, false, true, false, 0},
        {"on, and off before a buffer came while the file opens", true, false, true, true, 0},
        {"on and off one buffer apart", true, false, false, false, 1},
        {"on and off one buffer apart, off while the file opens", true, false, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderRig rig;
        LogCapture log;
        vyr::takeUserMessages();
        const juce::File file = rig.folder.folder().getChildFile("set.wav");
        if (c.earlierAtThePath) {
            ASSERT_TRUE(file.replaceWithText("an earlier take"));
        }
        rig.feed->setSampleRate(48000.0);
        rig.feed->setFile(file.getFullPathName(), c.freeTake);
        Gate opened;
        std::atomic<bool> opening{false};
        if (c.slowToOpen)
            rig.feed->recorder().setBeforeOpenHook([&](const juce::String&) {
                opening = true;
                opened.waitAtMost(std::chrono::seconds(20));
            });
        rig.buffer(Frames, indexSample);
        const int pressed = rig.next;
        ASSERT_TRUE(rig.feed->start());
        if (c.offWhileOpening) {
            ASSERT_TRUE(waitUntil([&] { return opening.load(); }, std::chrono::seconds(20)));
        }
        for (int b = 0; b < c.buffersBetween; ++b)
            rig.buffer(Frames, indexSample);
        rig.feed->stop();
        const int stopped = rig.next;
        rig.buffer(Frames, indexSample);
        opened.open();
        rig.settle();

        const QString path = QString::fromUtf8(file.getFullPathName().toRawUTF8());
        const juce::Array<juce::File> left = rig.folder.folder().findChildFiles(juce::File::findFiles, false);
        if (c.buffersBetween == 0) {
            EXPECT_TRUE(left.isEmpty()) << left.getFirst().getFullPathName() << " is left, "
                                        << left.getFirst().getSize() << " bytes";
            EXPECT_EQ(vyr::takeUserMessages(),
                      QStringList{QStringLiteral("The recording into %1 was lost: it stopped before any audio "
                                                 "reached it.")
                                      .arg(path)})
                << log.lines().join('\n').toStdString();
            EXPECT_EQ(log.count("stopped before any audio reached it; it was lost and leaves no file"), 1) << log.lines().join('\n').toStdString();
        } else {
            EXPECT_EQ(holdsFrames(readWav(file), pressed, stopped), "");
            EXPECT_EQ(left.size(), 1);
            EXPECT_EQ(vyr::takeUserMessages(), QStringList());
        }
        EXPECT_EQ(rig.events.aborted.load(), 0);
    }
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
    rig.finish();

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
    rig.finish();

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
    const juce::File file = rig.folder.folder().getChildFile("live.wav");
    rig.feed->setSampleRate(48000.0);
    rig.feed->setFile(file.getFullPathName());
    AudioThread audio(*rig.feed, std::chrono::milliseconds(10));
    audio.waitForBuffers(10);
    // The buffer that REC reached is one of those begun while start ran.
    const int pressedFrom = audio.buffers();
    EXPECT_TRUE(rig.feed->start());
    const int pressedTo = audio.buffers();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int pass = 0; pass < 5; ++pass) {
        rig.feed->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    const int stoppedFrom = audio.buffers();
    rig.feed->stop();
    const int stoppedTo = audio.buffers();
    rig.feed->idle();
    audio.stop();
    rig.settle();

    EXPECT_EQ(holdsTheTake(readWav(file), {pressedFrom, pressedTo}, {stoppedFrom, stoppedTo}), "");
    EXPECT_EQ(rig.feed->droppedFrames(), 0u);
}

// A second take pressed while the first runs, with the writer held in the
// middle of a chunk (a disk that stalls): neither the start nor the stop
// waits for the writer, and the two takes meet at the buffer the start
// reached, nothing lost and nothing twice.
TEST_F(RecorderThreadTest, ATakeStartedWhileAnotherRunsBeginsAtItsBufferWithoutWaitingOnTheWriter)
{
    RecorderRig rig;
    constexpr int Frames = 480;
    Gate disk;
    std::atomic<bool> holding{false}, held{false};
    rig.feed->recorder().setBeforeWriteHook([&] {
        if (!holding.load())
            return;
        held = true;
        disk.waitAtMost(std::chrono::seconds(20));
    });
    const juce::File first = rig.open("first.wav", 48000.0);
    const juce::File second = rig.folder.folder().getChildFile("second.wav");
    const int pressed = rig.next;
    for (int b = 0; b < 20; ++b)
        rig.buffer(Frames, indexSample);
    holding = true;
    rig.buffer(Frames, indexSample);
    for (int waited = 0; !held.load() && waited < 20000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(held.load()) << "the writer never took the chunk";

    // Whatever waits on the writer stays until a watch lets the disk go on.
    std::atomic<bool> letGoByTheWatch{false};
    Gate calls;
    std::thread watch([&] {
        if (!calls.waitAtMost(std::chrono::seconds(10))) {
            letGoByTheWatch = true;
            disk.open();
        }
    });
    const int switched = rig.next;
    rig.feed->setFile(second.getFullPathName());
    EXPECT_TRUE(rig.feed->start());
    for (int b = 0; b < 30; ++b)
        rig.buffer(Frames, indexSample);
    rig.feed->stop();
    const int stopped = rig.next;
    rig.feed->idle();
    calls.open();
    watch.join();
    EXPECT_FALSE(letGoByTheWatch.load()) << "start or stop waited until the held writer was let go";
    holding = false;
    disk.open();
    rig.settle();

    EXPECT_EQ(holdsFrames(readWav(first), pressed, switched), "");
    EXPECT_EQ(holdsFrames(readWav(second), switched, stopped), "");
    EXPECT_EQ(rig.feed->droppedFrames(), 0u);
    EXPECT_EQ(rig.events.aborted.load(), 0);
}

// The first logged "opened ... s after the recording started" of a file, in
// seconds; nothing when no line says so.
std::optional<double> loggedOpenDelay(const LogCapture& log, const juce::File& file)
{
    const QString prefix = QStringLiteral("Recording: the file %1 opened ").arg(QString::fromUtf8(file.getFullPathName().toRawUTF8()));
    for (const QString& line : log.lines()) {
        if (!line.startsWith(prefix))
            continue;
        const QString rest = line.mid(prefix.size());
        const int unit = rest.indexOf(QStringLiteral(" s after the recording started"));
        bool number = false;
        const double seconds = rest.left(unit).toDouble(&number);
        if (unit > 0 && number)
            return seconds;
    }
    return std::nullopt;
}

// REC on a folder of a share that has stopped answering (asleep, or its
// network away) and answers some seconds later: the take is whole from the
// buffer REC reached, however long the folder took, also when the take
// stopped before its file opened; the folder holds the take alone, and the
// log tells the true time from REC to the file's opening. The audio runs
// twice as fast as the clock, so a take of 10 s passes in 5 s.
TEST_F(RecorderThreadTest, ATakeIsWholeFromRecHoweverLongItsFolderTakesToAnswerAndTheLogTellsTheTrueDelay)
{
    const struct
    {
        const char* name;
        double answerSeconds;
    } cases[] = {
        {"the folder answers 2 s after REC", 2.0},
        {"the folder answers 3 s after REC", 3.0},
        {"the folder answers 6 s after REC, once the take stopped", 6.0},
    };
    constexpr int Rate = 48000, Frames = AudioThread::Frames, TakeFrames = 10 * Rate;
    using Clock = std::chrono::steady_clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TakesOnAShare takes;
        auto& [share, log, rig] = takes;
        if (!share.fs.mounted())
            GTEST_SKIP() << share.fs.why();
        const juce::File take = share.file("set.wav");
        AudioThread audio(*rig.feed, std::chrono::microseconds(5000));
        audio.waitForBuffers(10);

        share.fs.stall();
        const Clock::time_point pressing = Clock::now();
        Reached start{audio.buffers(), 0};
        ASSERT_TRUE(rig.feed->start());
        start.to = audio.buffers();
        const Clock::time_point pressed = Clock::now();
        Clock::time_point answered;
        std::thread folder([&] {
            std::this_thread::sleep_until(pressing + std::chrono::duration<double>(c.answerSeconds));
            share.fs.answer();
            answered = Clock::now();
        });
        Reached stop{-1, -1};
        std::optional<Clock::time_point> openedSeen;
        while ((stop.from < 0 || !openedSeen) && Clock::now() < pressing + std::chrono::seconds(40)) {
            if (stop.from < 0 && (audio.buffers() - start.to) * Frames >= TakeFrames) {
                stop.from = audio.buffers();
                rig.feed->stop();
                stop.to = audio.buffers();
            }
            rig.feed->idle();
            if (!openedSeen && !rig.events.opened.empty())
                openedSeen = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        folder.join();
        audio.stop();
        rig.settle();

        ASSERT_TRUE(openedSeen) << "the take's file never opened";
        EXPECT_EQ(share.files(), QStringList{QStringLiteral("set.wav")});
        EXPECT_EQ(holdsTheTake(readWav(share.behind("set.wav")), start, stop), "");
        EXPECT_EQ(rig.feed->droppedFrames(), 0u);
        EXPECT_EQ(rig.events.aborted.load(), 0);
        // The file opened once the folder answered, and before the idle pass told it.
        const std::optional<double> delay = loggedOpenDelay(log, take);
        ASSERT_TRUE(delay) << "no line tells when the file opened: " << log.lines().join('|').toStdString();
        EXPECT_GE(*delay, secondsBetween(pressed, answered) - 0.05);
        EXPECT_LE(*delay, secondsBetween(pressing, *openedSeen) + 0.05);
    }
}

// The share that holds the take's folder stops answering in the middle of a
// take (it dropped out) while the audio goes on: for longer than the ring
// holds, while the take runs on or after it stopped. Once the share answers,
// the take holds every frame from the buffer REC reached to the one its stop
// reached, its header fits what the file holds, nothing was dropped and no
// loss was told. The audio runs twice as fast as the clock.
TEST_F(RecorderThreadTest, ATakeIsWholeAcrossAStallOfItsShareMidTakeLongerThanTheRingHolds)
{
    const struct
    {
        const char* name;
        int stalledSeconds; // of audio while the share does not answer
        bool stoppedWhileStalled;
    } cases[] = {
        {"6 s of audio while the share does not answer", 6, false},
        {"20 s of audio while the share does not answer", 20, false},
        {"the take stopped while the share does not answer", 6, true},
    };
    constexpr int Rate = 48000, Frames = AudioThread::Frames;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TakesOnAShare takes;
        auto& [share, log, rig] = takes;
        if (!share.fs.mounted())
            GTEST_SKIP() << share.fs.why();
        AudioThread audio(*rig.feed, std::chrono::microseconds(5000));
        audio.waitForBuffers(10);
        Reached start{audio.buffers(), 0};
        ASSERT_TRUE(rig.feed->start());
        start.to = audio.buffers();
        // Some seconds of the take are written before the share drops out.
        auto play = [&](int seconds) {
            const int until = audio.buffers() + seconds * Rate / Frames;
            while (audio.buffers() < until) {
                rig.feed->idle();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        };
        play(2);
        ASSERT_FALSE(rig.events.opened.empty()) << "the take's file did not open";

        share.fs.stall();
        ASSERT_TRUE(share.fs.waitForHeld(1)) << "nothing wrote to the share";
        Reached stop{-1, -1};
        play(c.stalledSeconds);
        if (c.stoppedWhileStalled) {
            stop.from = audio.buffers();
            rig.feed->stop();
            stop.to = audio.buffers();
            play(1);
        }
        share.fs.answer();
        if (!c.stoppedWhileStalled) {
            play(1);
            stop.from = audio.buffers();
            rig.feed->stop();
            stop.to = audio.buffers();
        }
        rig.feed->idle();
        audio.stop();
        rig.settle();

        const juce::File take = share.behind("set.wav");
        EXPECT_EQ(share.files(), QStringList{QStringLiteral("set.wav")});
        EXPECT_EQ(holdsTheTake(readWav(take), start, stop), "");
        const auto [declared, held] = declaredAndHeldData(take);
        EXPECT_EQ(declared, held);
        EXPECT_EQ(rig.feed->droppedFrames(), 0u);
        EXPECT_EQ(log.count("the recorder keeps"), 0) << log.lines().join('\n').toStdString();
        EXPECT_EQ(vyr::takeUserMessages(), QStringList());
        EXPECT_EQ(rig.events.aborted.load(), 0);
    }
}

// The share of a running take stops answering for longer than the recorder
// keeps audio for it (two seconds here). The take keeps what was written
// before, then the newest two seconds before the share answered and all
// after: one gap, which the log tells with the true times (how long and from
// when the share did not answer, where the gap is and how long) and the user
// is told of.
TEST_F(RecorderThreadTest, AShareAwayMidTakeLongerThanTheRecorderKeepsAudioLeavesOneGapThatIsToldWithItsTimes)
{
    TakesOnAShare takes;
    auto& [share, log, rig] = takes;
    if (!share.fs.mounted())
        GTEST_SKIP() << share.fs.why();
    constexpr int Frames = 480, Rate = 48000, Kept = 2 * Rate;
    using Clock = std::chrono::steady_clock;
    const juce::File file = share.file("set.wav");
    rig.feed->recorder().setWaitingSeconds(double(Kept) / Rate);
    auto play = [&](int frames) {
        for (int end = rig.next + frames, b = 1; rig.next < end; ++b) {
            rig.buffer(std::min(Frames, end - rig.next), indexSample);
            if (b % 100 == 0) {
                ASSERT_TRUE(rig.feed->recorder().waitUntilTaken(10000))
                    << "the writer took nothing for 10 s while the share did not answer";
            }
        }
    };
    rig.buffer(Frames, indexSample);
    const int pressed = rig.next;
    const Clock::time_point pressing = Clock::now();
    ASSERT_TRUE(rig.feed->start());
    rig.settle();
    play(2 * Rate);
    rig.settle();

    const Clock::time_point stalling = Clock::now();
    share.fs.stall();
    play(6 * Rate);
    ASSERT_TRUE(share.fs.waitForHeld(1)) << "nothing wrote to the share";
    const Clock::time_point held = Clock::now();
    ASSERT_TRUE(rig.feed->recorder().waitUntilTaken(10000));
    const int answeredAt = rig.next;
    // The share stays away a while, so the times the log tells can be told apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    share.fs.answer();
    const Clock::time_point answered = Clock::now();
    rig.settle();
    play(Rate);
    const int stopped = rig.next;
    rig.finish();

    // Two runs of the master's frames: up to the gap, and from the newest
    // two seconds before the share answered to the stop.
    const Stereo s = readWav(share.behind("set.wav"));
    std::size_t gap = 1;
    while (gap < s.left.size() && indexOf(s, gap) == indexOf(s, gap - 1) + 1)
        ++gap;
    const int before = int(gap), resumed = answeredAt - Kept;
    Stereo first = s, second = s;
    first.left.resize(gap);
    first.right.resize(gap);
    second.left.erase(second.left.begin(), second.left.begin() + long(gap));
    second.right.erase(second.right.begin(), second.right.begin() + long(gap));
    EXPECT_GE(before, 2 * Rate) << "the take lost what was written before the share dropped out";
    EXPECT_EQ(holdsFrames(first, pressed, pressed + before), "");
    EXPECT_EQ(holdsFrames(second, resumed, stopped), "");
    const auto [declared, heldBytes] = declaredAndHeldData(share.behind("set.wav"));
    EXPECT_EQ(declared, heldBytes);

    const double at = double(before) / Rate, lacks = double(resumed - pressed - before) / Rate;
    const QString path = QString::fromUtf8(file.getFullPathName().toRawUTF8());
    const QString prefix = QStringLiteral("Recording: the file %1 did not answer for ").arg(path);
    const QString tail = QStringLiteral(" s after the recording started; the recording lacks %1 s at %2 s, as the "
                                        "recorder keeps 2 s while files do not answer")
                             .arg(lacks, 0, 'f', 1)
                             .arg(at, 0, 'f', 1);
    const QStringList told = log.lines().filter(prefix);
    ASSERT_EQ(told.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(told.front().endsWith(tail)) << told.front().toStdString() << "\nnot ending in\n" << tail.toStdString();
    // "did not answer for X s, from Y s after the recording started": the
    // share stalled within those times.
    const QStringList times = told.front().mid(prefix.size()).split(QStringLiteral(" s, from "));
    ASSERT_EQ(times.size(), 2);
    const double away = times[0].toDouble(), since = times[1].left(times[1].indexOf(' ')).toDouble();
    EXPECT_GE(since, secondsBetween(pressing, stalling) - 0.25);
    EXPECT_LE(since, secondsBetween(pressing, held) + 0.25);
    EXPECT_GE(away, secondsBetween(held, answered) - 0.25);
    EXPECT_LE(away, secondsBetween(stalling, answered) + 0.25);
    EXPECT_EQ(vyr::takeUserMessages(),
              QStringList{QStringLiteral("The recording into %1 lacks %2 of its audio at %3: its folder did not "
                                         "answer within the 2 s the recorder keeps meanwhile.")
                              .arg(path, recordedLengthText(lacks), recordedLengthText(at))});
    EXPECT_EQ(rig.feed->droppedFrames(), 0u);
    EXPECT_EQ(rig.events.aborted.load(), 0);
    ASSERT_FALSE(rig.events.times.empty());
    EXPECT_EQ(rig.events.times.back(), int(s.left.size()));
}

// The program ends while a take's folder does not answer (a share that
// dropped out), just after a take on the local disk: the end takes a
// second or so, not as long as the share stays away; the take before is
// whole, and the one on the share is given up and logged. Once the share
// answers, nothing is left in it for the take given up.
TEST_F(RecorderThreadTest, AnEndWhileTheTakesFolderDoesNotAnswerGivesItUpWithinSecondsAndKeepsTheTakeBeforeWhole)
{
    StallingShare share(30);
    if (!share.fs.mounted())
        GTEST_SKIP() << share.fs.why();
    LogCapture log;
    RecorderRig rig;
    constexpr int Frames = 480;
    const juce::File local = rig.open("local.wav", 48000.0);
    const int localFrom = rig.next;
    for (int b = 0; b < 100; ++b)
        rig.buffer(Frames, indexSample);
    rig.feed->stop();
    const int localTo = rig.next;

    share.fs.stall();
    const juce::File onShare = share.file("set.wav");
    rig.feed->setFile(onShare.getFullPathName(), true);
    ASSERT_TRUE(rig.feed->start());
    for (int b = 0; b < 100; ++b)
        rig.buffer(Frames, indexSample);
    ASSERT_TRUE(share.fs.waitForHeld(1)) << "nothing asked the share for the take's file";

    const auto ending = std::chrono::steady_clock::now();
    rig.feed.reset();
    const double ended = secondsBetween(ending, std::chrono::steady_clock::now());
    share.fs.answer();

    EXPECT_LT(ended, 10.0) << "the end waited for the share";
    EXPECT_EQ(holdsFrames(readWav(local), localFrom, localTo), "");
    const QString givenUp = QStringLiteral("Recording: the folder of %1 did not answer before the end")
                                .arg(QString::fromUtf8(onShare.getFullPathName().toRawUTF8()));
    EXPECT_EQ(log.count(givenUp), 1) << log.lines().join('|').toStdString();
    EXPECT_TRUE(waitUntil([] { return testsupport::threadsNamed("RecordTake") == 0; }, std::chrono::seconds(20)))
        << "the take's thread did not end once the share answered";
    EXPECT_EQ(share.files(), QStringList());
}

// A take on a share that stopped answering is stopped, and the next take
// records locally; the share then answers, and the earlier take's file
// opens and takes what waited for it. The take that records now goes on
// under its own name: REC stays on, and the name shown stays the new take's.
TEST_F(RecorderThreadTest, AnEarlierTakeWhoseFileOpensLateLeavesTheTakeThatRecordsNowAsItIs)
{
    StallingShare share(30);
    if (!share.fs.mounted())
        GTEST_SKIP() << share.fs.why();
    RecorderRig rig;
    constexpr int Frames = 480;
    rig.feed->setSampleRate(48000.0);
    share.fs.stall();
    const juce::File onShare = share.file("set.wav");
    rig.feed->setFile(onShare.getFullPathName(), true);
    ASSERT_TRUE(rig.feed->start());
    for (int b = 0; b < 50; ++b)
        rig.buffer(Frames, indexSample);
    ASSERT_TRUE(share.fs.waitForHeld(1)) << "nothing asked the share for the take's file";
    rig.feed->stop();

    // The earlier take still waits for its file: nothing waits for it here.
    const juce::File local = rig.folder.folder().getChildFile("now.wav");
    const std::string now = local.getFullPathName().toStdString();
    rig.feed->setFile(local.getFullPathName());
    ASSERT_TRUE(rig.feed->start());
    ASSERT_TRUE(waitUntil(
        [&] {
            rig.buffer(Frames, indexSample);
            rig.feed->idle();
            return !rig.events.opened.empty() && rig.events.opened.back() == now;
        },
        std::chrono::seconds(20)))
        << "the take that records now did not open";
    share.fs.answer();
    const bool earlierClosed = waitUntil(
        [&] {
            rig.buffer(Frames, indexSample);
            rig.feed->idle();
            return testsupport::threadsNamed("RecordTake") == 1;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(earlierClosed) << "the earlier take's thread did not end once the share answered";
    rig.settle();

    EXPECT_EQ(rig.events.aborted.load(), 0) << "REC went off for the take that records now";
    EXPECT_EQ(rig.events.opened.back(), now) << "the name shown is no longer the take that records now";
    EXPECT_TRUE(share.behind("set.wav").existsAsFile()) << "the earlier take's file";
    rig.finish();
}

// A take on a share that stopped answering is stopped; while the share is
// away its folder goes, so that once it answers the take's file cannot be
// made. REC went off long before: the user is told the take was lost.
TEST_F(RecorderThreadTest, AnEndedTakeWhoseFileCannotBeMadeOnceItsShareAnswersIsToldAsLost)
{
    StallingShare share(30);
    if (!share.fs.mounted())
        GTEST_SKIP() << share.fs.why();
    ASSERT_TRUE(QDir().mkpath(share.dir.filePath(QStringLiteral("backing/sets"))));
    vyr::takeUserMessages();
    LogCapture log;
    RecorderRig rig;
    constexpr int Frames = 480;
    rig.feed->setSampleRate(48000.0);
    share.fs.stall();
    const juce::File onShare = share.file("sets").getChildFile("set.wav");
    rig.feed->setFile(onShare.getFullPathName(), true);
    ASSERT_TRUE(rig.feed->start());
    for (int b = 0; b < 50; ++b)
        rig.buffer(Frames, indexSample);
    ASSERT_TRUE(share.fs.waitForHeld(1)) << "nothing asked the share for the take's file";
    rig.feed->stop();
    rig.buffer(Frames, indexSample);
    ASSERT_TRUE(QDir(share.dir.filePath(QStringLiteral("backing/sets"))).removeRecursively());
    share.fs.answer();
    ASSERT_TRUE(waitUntil(
        [&] {
            rig.feed->idle();
            return testsupport::threadsNamed("RecordTake") == 0;
        },
        std::chrono::seconds(20)))
        << "the take's thread did not end once the share answered";
    rig.settle();

    const QStringList messages = vyr::takeUserMessages();
    ASSERT_EQ(messages.size(), 1) << log.lines().join('|').toStdString();
    EXPECT_TRUE(messages.first().contains(QString::fromUtf8(onShare.getFullPathName().toRawUTF8())))
        << messages.first().toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("was lost"))) << messages.first().toStdString();
}

// The share drops out while a take is written to it: the take's thread
// waits in a write. The end waits a second or so for it, then leaves it to
// end by itself, and says so with how much of the take it gave up; once the
// share answers, the thread closes the file with what it uses still there,
// and the file reads as the take up to what was given up.
TEST_F(RecorderThreadTest, AnEndLeavesATakesThreadStuckInItsFileToEndByItselfWithTheFileReadingAsWhatItWrote)
{
    TakesOnAShare takes(30);
    auto& [share, log, rig] = takes;
    if (!share.fs.mounted())
        GTEST_SKIP() << share.fs.why();
    constexpr int Frames = 480, Rate = 48000;
    const juce::File file = share.file("set.wav");
    ASSERT_TRUE(rig.feed->start());
    rig.settle();
    const int from = rig.next;
    for (int b = 0; b < 200; ++b)
        rig.buffer(Frames, indexSample);
    rig.settle();

    share.fs.stall();
    // The take's next write, or its header's update after each second, waits.
    for (int b = 0; b < 150; ++b)
        rig.buffer(Frames, indexSample);
    ASSERT_TRUE(share.fs.waitForHeld(1)) << "the take's thread did not write to the share";
    const int fed = rig.next - from;

    const auto ending = std::chrono::steady_clock::now();
    rig.feed.reset();
    const double ended = secondsBetween(ending, std::chrono::steady_clock::now());
    const QString leftLine = QStringLiteral("Recording: the file %1 did not answer within 1000 ms at the end: the "
                                            "thread of its take is left to end by itself, and the last ")
                                 .arg(QString::fromUtf8(file.getFullPathName().toRawUTF8()));
    const QStringList told = log.lines().filter(leftLine);
    share.fs.answer();

    EXPECT_LT(ended, 10.0) << "the end waited for the share";
    ASSERT_EQ(told.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(waitUntil([] { return testsupport::threadsNamed("RecordTake") == 0; }, std::chrono::seconds(20)))
        << "the take's thread did not end once the share answered";
    EXPECT_EQ(testsupport::threadsNamed("BackgroundRecor"), 0);
    const Stereo s = readWav(share.behind("set.wav"));
    EXPECT_GE(int(s.left.size()), 2 * Rate);
    EXPECT_EQ(holdsFrames(s, from, from + int(s.left.size())), "");
    const auto [declared, held] = declaredAndHeldData(share.behind("set.wav"));
    EXPECT_EQ(declared, held);
    // What the file holds and what was given up make the take.
    const double givenUp = told.front().mid(leftLine.size()).section(' ', 0, 0).toDouble();
    EXPECT_NEAR(double(s.left.size()) / Rate + givenUp, double(fed) / Rate, 0.06) << told.front().toStdString();
}
