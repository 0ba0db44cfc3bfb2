#include "platform/FloatWavWriter.h"
#include "platform/NullAudioEndpoint.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstring>
#include <thread>

using namespace vyr::platform;

namespace {

// Waits for a client's period event; false after timeoutMs without one.
bool waitForEvent(AudioClient& client, int timeoutMs)
{
    pollfd fds[4];
    const int n = client.pollDescriptors(fds, 4);
    if (n <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left < 0)
            return false;
        if (::poll(fds, nfds_t(n), int(left)) > 0 && client.pollSignalled(fds, n))
            return true;
    }
}

std::unique_ptr<AudioClient> startedClient(NullAudioEndpoint& ep, uint32_t rate = 48000)
{
    std::unique_ptr<AudioClient> client;
    EXPECT_EQ(ep.activate(client), AudioOk);
    int64_t period = 0, minimum = 0;
    EXPECT_EQ(client->getDevicePeriod(period, minimum), AudioOk);
    AudioFormat format{ep.config().channels, rate};
    EXPECT_EQ(client->initialize(format, period), AudioOk);
    EXPECT_EQ(client->startStream(), AudioOk);
    return client;
}

struct WavData
{
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<float> samples;
};

WavData readWav(const QString& path)
{
    WavData w;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return w;
    const QByteArray d = f.readAll();
    auto u16 = [&](int at) { uint16_t v; std::memcpy(&v, d.constData() + at, 2); return v; };
    auto u32 = [&](int at) { uint32_t v; std::memcpy(&v, d.constData() + at, 4); return v; };
    if (d.size() < 12 || d.left(4) != "RIFF" || d.mid(8, 4) != "WAVE")
        return w;
    int at = 12;
    while (at + 8 <= d.size()) {
        const QByteArray id = d.mid(at, 4);
        const uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            w.format = u16(at + 8);
            w.channels = u16(at + 10);
            w.rate = u32(at + 12);
            w.bits = u16(at + 22);
        } else if (id == "data") {
            w.samples.resize(size / 4);
            std::memcpy(w.samples.data(), d.constData() + at + 8, size_t(size / 4) * 4);
        }
        at += 8 + int(size) + int(size & 1);
    }
    return w;
}

} // namespace

TEST(NullAudioEndpointTest, LockstepClockGivesOnePeriodPerRenderedPeriod)
{
    NullAudioConfig cfg;
    auto clock = std::make_shared<LockstepNullAudioClock>(5);
    cfg.clock = clock;
    NullAudioEndpoint ep(cfg);
    auto client = startedClient(ep);

    for (int period = 0; period < 5; ++period) {
        ASSERT_TRUE(waitForEvent(*client, 2000)) << "period " << period;
        uint32_t size = 0, queued = 0;
        ASSERT_EQ(client->getBufferSize(size), AudioOk);
        ASSERT_EQ(client->getCurrentPadding(queued), AudioOk);
        EXPECT_EQ(size - queued, 480u);
        float* data = nullptr;
        ASSERT_EQ(client->getBuffer(480, data), AudioOk);
        std::fill(data, data + 960, 0.5f);
        ASSERT_EQ(client->releaseBuffer(480), AudioOk);
    }
    EXPECT_FALSE(waitForEvent(*client, 50)); // the clock allowed five periods only
    EXPECT_EQ(client->stopStream(), AudioOk);
    EXPECT_EQ(clock->periodsIssued(), 5u);
    EXPECT_EQ(ep.stats().framesRendered.load(), 5u * 480u);
    EXPECT_EQ(ep.stats().underruns.load(), 0u);
}

namespace {

// Periods issued one at a time by the test.
class SteppedClock : public NullAudioClock
{
public:
    void begin(int64_t) override {}
    bool waitForNextPeriod(const NullAudioProgress&, const std::atomic<bool>& stop) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [&] { return stop.load() || m_allowed > 0; });
        if (stop.load())
            return false;
        --m_allowed;
        return true;
    }
    void interrupt() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_wake.notify_all();
    }
    void step()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_allowed;
        }
        m_wake.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_allowed = 0;
};

} // namespace

TEST(NullAudioEndpointTest, UnderrunsCountOnlyOnceTheStreamWasFed)
{
    NullAudioConfig cfg;
    auto clock = std::make_shared<SteppedClock>();
    cfg.clock = clock;
    NullAudioEndpoint ep(cfg);
    auto client = startedClient(ep);
    auto period = [&](bool write) {
        clock->step();
        ASSERT_TRUE(waitForEvent(*client, 5000));
        if (!write)
            return;
        float* data = nullptr;
        ASSERT_EQ(client->getBuffer(480, data), AudioOk);
        std::fill(data, data + 960, 0.25f);
        ASSERT_EQ(client->releaseBuffer(480), AudioOk);
    };
    // The program's start-up: the stream runs a while before its first buffer.
    for (int i = 0; i < 60; ++i)
        period(false);
    EXPECT_EQ(ep.stats().underruns.load(), 0u);
    for (int i = 0; i < 20; ++i)
        period(true);
    EXPECT_EQ(ep.stats().underruns.load(), 0u);
    // Once fed, every period left empty is one.
    period(false);
    period(false);
    period(false);
    EXPECT_EQ(ep.stats().underruns.load(), 2u) << "the first empty period still plays the last buffer";
    EXPECT_EQ(client->stopStream(), AudioOk);
}

TEST(NullAudioEndpointTest, RenderedAudioReachesWavFileBitForBit)
{
    QTemporaryDir dir;
    NullAudioConfig cfg;
    cfg.clock = std::make_shared<LockstepNullAudioClock>(3);
    cfg.wavPath = dir.filePath("out.wav");
    NullAudioEndpoint ep(cfg);
    auto client = startedClient(ep);

    std::vector<float> expected;
    for (int period = 0; period < 3; ++period) {
        ASSERT_TRUE(waitForEvent(*client, 2000));
        float* data = nullptr;
        ASSERT_EQ(client->getBuffer(480, data), AudioOk);
        for (int i = 0; i < 960; ++i) {
            data[i] = float(expected.size()) * 0.001f - 1.5f; // beyond +-1 on purpose
            expected.push_back(data[i]);
        }
        ASSERT_EQ(client->releaseBuffer(480), AudioOk);
    }
    client->stopStream();

    const WavData wav = readWav(cfg.wavPath);
    EXPECT_EQ(wav.format, 3); // IEEE float
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.bits, 32);
    ASSERT_EQ(wav.samples.size(), expected.size());
    EXPECT_EQ(std::memcmp(wav.samples.data(), expected.data(), expected.size() * 4), 0);
}

TEST(NullAudioEndpointTest, FormatChecksFollowConfiguredRates)
{
    NullAudioConfig cfg;
    cfg.rates = {44100, 48000, 96000};
    NullAudioEndpoint ep(cfg);
    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(ep.activate(client), AudioOk);

    struct Case { bool exclusive; uint32_t rate; int channels; int result; uint32_t closest; };
    const Case cases[] = {
        {true, 44100, 2, AudioOk, 0},
        {true, 88200, 2, AudioErrUnsupportedFormat, 0},
        {false, 88200, 2, AudioFalse, 96000},
        {false, 50000, 2, AudioFalse, 48000},
        {false, 192000, 2, AudioFalse, 96000},
        {true, 48000, 6, AudioErrUnsupportedFormat, 0},
    };
    for (const Case& c : cases) {
        uint32_t closest = 0;
        EXPECT_EQ(client->isFormatSupported(c.exclusive, AudioFormat{c.channels, c.rate}, &closest), c.result)
            << c.rate << (c.exclusive ? " exclusive" : " shared");
        EXPECT_EQ(closest, c.closest) << c.rate;
    }
}

TEST(NullAudioEndpointTest, DevicePeriodGivesBackWholePeriodFrames)
{
    const struct { uint32_t frames, rate; } cases[] = {{480, 48000}, {441, 44100}, {2500, 48000},
                                                      {1000, 44100}, {64, 96000}, {4096, 192000}};
    for (const auto& c : cases) {
        NullAudioConfig cfg;
        cfg.periodFrames = c.frames;
        cfg.mixRate = c.rate;
        NullAudioEndpoint ep(cfg);
        std::unique_ptr<AudioClient> client;
        ASSERT_EQ(ep.activate(client), AudioOk);
        int64_t ns = 0, minimum = 0;
        ASSERT_EQ(client->getDevicePeriod(ns, minimum), AudioOk);
        EXPECT_EQ(ns * int64_t(c.rate) / 1000000000LL, int64_t(c.frames)) << c.frames << "@" << c.rate;
        ASSERT_EQ(client->initialize(AudioFormat{2, c.rate}, ns), AudioOk);
        uint32_t size = 0;
        client->getBufferSize(size);
        EXPECT_EQ(size, c.frames);
    }
}

TEST(NullAudioEndpointTest, InitializeRefusesWhatTheDeviceDoesNotTake)
{
    NullAudioConfig cfg;
    cfg.rates = {48000};
    NullAudioEndpoint ep(cfg);
    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(ep.activate(client), AudioOk);
    EXPECT_EQ(client->initialize(AudioFormat{2, 44100}, 10000000), AudioErrUnsupportedFormat);
    EXPECT_EQ(client->initialize(AudioFormat{4, 48000}, 10000000), AudioErrUnsupportedFormat);
    EXPECT_EQ(client->initialize(AudioFormat{2, 48000}, 0), AudioErrInvalidSize);
    EXPECT_EQ(client->startStream(), AudioErrNotInitialized);
    EXPECT_EQ(client->pollDescriptorCount(), 0);
    ASSERT_EQ(client->initialize(AudioFormat{2, 48000}, 10000000), AudioOk);
    EXPECT_EQ(client->initialize(AudioFormat{2, 48000}, 10000000), AudioErrAlreadyInitialized);
    EXPECT_EQ(client->pollDescriptorCount(), 1);
    float* data = nullptr;
    EXPECT_EQ(client->getBuffer(481, data), AudioErrBufferTooLarge);
}

TEST(NullAudioEndpointTest, CaptureModesDeliverWhatTheyPromise)
{
    struct Case { NullCaptureMode mode; bool event; uint32_t packet; uint32_t flags; };
    const Case cases[] = {
        {NullCaptureMode::Silence, true, 480, AudioBufferSilent},
        {NullCaptureMode::Generated, true, 480, 0},
        {NullCaptureMode::Starved, true, 0, 0},
        {NullCaptureMode::Stalled, false, 0, 0},
    };
    for (const Case& c : cases) {
        NullAudioConfig cfg;
        cfg.flow = AudioFlow::Capture;
        cfg.clock = std::make_shared<LockstepNullAudioClock>(1);
        cfg.captureMode = c.mode;
        cfg.generator = [](float* out, uint32_t frames, int channels, uint64_t first) {
            for (uint32_t i = 0; i < frames * uint32_t(channels); ++i)
                out[i] = float(first * uint64_t(channels) + i);
        };
        NullAudioEndpoint ep(cfg);
        EXPECT_EQ(ep.friendlyName(), "Null Input");
        auto client = startedClient(ep);
        EXPECT_EQ(waitForEvent(*client, c.event ? 2000 : 50), c.event) << int(c.mode);
        uint32_t packet = 99;
        ASSERT_EQ(client->getNextPacketSize(packet), AudioOk);
        EXPECT_EQ(packet, c.packet) << int(c.mode);
        if (packet) {
            float* data = nullptr;
            uint32_t frames = 0, flags = 99;
            ASSERT_EQ(client->getCaptureBuffer(data, frames, flags), AudioOk);
            EXPECT_EQ(frames, 480u);
            EXPECT_EQ(flags, c.flags);
            EXPECT_EQ(data[7], c.flags ? 0.0f : 7.0f);
            EXPECT_EQ(client->releaseCaptureBuffer(frames), AudioOk);
            EXPECT_EQ(ep.stats().framesCaptured.load(), 480u);
        }
        client->stopStream();
    }
}

TEST(NullAudioEndpointTest, StopEndsARealTimeWaitPromptly)
{
    NullAudioConfig cfg;
    cfg.periodFrames = 48000 * 5; // a five-second period
    NullAudioEndpoint ep(cfg);
    auto client = startedClient(ep);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(client->stopStream(), AudioOk);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000)); // the period is 5 s
}

TEST(NullAudioEndpointTest, ConnectedIdNamesTheNullBus)
{
    NullAudioEndpoint ep;
    QString id;
    EXPECT_EQ(ep.connectedDeviceId(id), AudioOk);
    EXPECT_TRUE(id.startsWith(QStringLiteral("{2}.\\\\?\\null#"))) << id.toStdString();
    EXPECT_EQ(ep.friendlyName(), "Null Output");
}

TEST(FloatWavWriterTest, RefusesAFolderItCannotWriteAndKeepsSizesPatched)
{
    FloatWavWriter w;
    EXPECT_FALSE(w.open(QStringLiteral("/nonexistent-folder/x.wav"), 2, 48000));
    EXPECT_FALSE(w.write(nullptr, 0));
    QTemporaryDir dir;
    const QString path = dir.filePath("a.wav");
    ASSERT_TRUE(w.open(path, 1, 44100));
    const float s[3] = {0.25f, -0.5f, 2.0f};
    EXPECT_TRUE(w.write(s, 3));
    EXPECT_TRUE(w.close());
    const WavData wav = readWav(path);
    EXPECT_EQ(wav.rate, 44100u);
    ASSERT_EQ(wav.samples.size(), 3u);
    EXPECT_EQ(wav.samples[2], 2.0f);
}

namespace {

// Threads of this process with the given name.
int nullAudioThreadsNamed(const char* name)
{
    int found = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++found;
    }
    return found;
}

void nullAudioRenderPeriod(AudioClient& client)
{
    float* data = nullptr;
    ASSERT_EQ(client.getBuffer(480, data), AudioOk);
    std::fill(data, data + 960, 0.25f);
    ASSERT_EQ(client.releaseBuffer(480), AudioOk);
}

// The stream under way: three periods waited for and rendered.
void renderThreePeriods(AudioClient& client)
{
    for (int period = 0; period < 3; ++period) {
        ASSERT_TRUE(waitForEvent(client, 5000));
        nullAudioRenderPeriod(client);
    }
}

} // namespace

// A real-time render stream without a file is paced by a kernel timer that
// wakes the audio side itself: no clock thread wakes in between, and the
// periods still come at the real rate, never early.
TEST(NullAudioEndpointTest, RealTimeRenderStreamKeepsTimeWithoutAThreadOfItsOwn)
{
    NullAudioConfig cfg; // 480 frames at 48 kHz: 10 ms periods
    NullAudioEndpoint ep(cfg);
    const auto t0 = std::chrono::steady_clock::now();
    auto client = startedClient(ep);
    for (int period = 0; period < 20; ++period) {
        ASSERT_TRUE(waitForEvent(*client, 5000)) << "period " << period;
        nullAudioRenderPeriod(*client);
    }
    EXPECT_EQ(nullAudioThreadsNamed("vesklin-nullout"), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_EQ(ep.stats().framesRendered.load(), 20u * 480u);
    EXPECT_EQ(client->stopStream(), AudioOk);
    EXPECT_FALSE(waitForEvent(*client, 50)) << "a stopped stream has no periods";

    // A restarted stream runs again.
    EXPECT_EQ(client->startStream(), AudioOk);
    EXPECT_TRUE(waitForEvent(*client, 5000));
    EXPECT_EQ(ep.stats().streamsStarted.load(), 2u);
    EXPECT_EQ(client->stopStream(), AudioOk);
}

// Periods that fall due while the audio side is held up count as underruns,
// as on a card, and are then served back to back without waiting, so that
// what was rendered catches up with the clock.
TEST(NullAudioEndpointTest, PeriodsMissedByAHeldUpAudioSideAreLateAndServedAtOnce)
{
    NullAudioConfig cfg;
    NullAudioEndpoint ep(cfg);
    auto client = startedClient(ep);
    ASSERT_NO_FATAL_FAILURE(renderThreePeriods(*client));
    const uint64_t signalledBefore = ep.stats().framesRendered.load() / 480u;
    // Held up for at least three whole periods.
    std::this_thread::sleep_for(std::chrono::milliseconds(35));
    int atOnce = 0;
    while (atOnce < 20 && waitForEvent(*client, 0)) {
        nullAudioRenderPeriod(*client);
        ++atOnce;
    }
    EXPECT_GE(atOnce, 3) << "the periods that fell due are served without waiting";
    EXPECT_GE(ep.stats().underruns.load(), 2u);
    EXPECT_EQ(ep.stats().framesRendered.load() / 480u, signalledBefore + uint64_t(atOnce));
    EXPECT_EQ(client->stopStream(), AudioOk);
}

namespace {

int64_t monotonicNs(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

} // namespace

// The late periods keep the stretch in which the audio side was away, from
// its last look at the period clock before the hold-up to the look after
// it, on the clock a test reads as steady_clock.
TEST(NullAudioEndpointTest, LatePeriodsKeepTheStretchInWhichTheAudioSideWasAway)
{
    NullAudioConfig cfg;
    NullAudioEndpoint ep(cfg);
    auto client = startedClient(ep);
    ASSERT_NO_FATAL_FAILURE(renderThreePeriods(*client));
    const auto away = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(35));
    const auto back = std::chrono::steady_clock::now();
    for (int atOnce = 0; atOnce < 20 && waitForEvent(*client, 0); ++atOnce)
        nullAudioRenderPeriod(*client);
    EXPECT_EQ(client->stopStream(), AudioOk);

    ASSERT_EQ(ep.stats().lateWindows.load(), 1u);
    NullLateWindow window;
    ASSERT_TRUE(ep.stats().lateWindow(0, window));
    EXPECT_LE(window.fromNs, monotonicNs(away));
    EXPECT_GE(window.toNs, monotonicNs(back));
    EXPECT_EQ(window.periods, ep.stats().underruns.load());
    EXPECT_GE(window.periods, 2u);
}

// The last late windows are kept; older ones answer no more.
TEST(NullAudioEndpointTest, TheLastLateWindowsAreKept)
{
    NullAudioStats stats;
    const uint64_t added = NullAudioStats::LateWindows + 4;
    for (uint64_t i = 0; i < added; ++i)
        stats.addLateWindow({int64_t(i) * 100, int64_t(i) * 100 + 50, i + 1});
    NullLateWindow window;
    for (uint64_t i = 0; i < added; ++i) {
        const bool kept = stats.lateWindow(i, window);
        EXPECT_EQ(kept, i >= 4) << i;
        if (kept) {
            EXPECT_EQ(window.fromNs, int64_t(i) * 100);
            EXPECT_EQ(window.toNs, int64_t(i) * 100 + 50);
            EXPECT_EQ(window.periods, i + 1);
        }
    }
    EXPECT_FALSE(stats.lateWindow(added, window)) << "not there yet";
}

namespace {

// Serves periods of the given value until count periods were served, and
// gives how many of them needed the stream to wake the waiter (the others
// were due already and came at once).
// Serves count periods of value as the audio thread does (a period already
// owed is taken without a poll when takeDue), and counts the waits that
// slept; taken counts the periods that needed no poll.
int nullAudioWakesFor(AudioClient& client, int count, float value, bool takeDue = false, int* taken = nullptr)
{
    int wakes = 0;
    for (int served = 0; served < count; ++served) {
        if (takeDue && client.takeDuePeriod()) {
            if (taken)
                ++*taken;
        } else if (!waitForEvent(client, 0)) {
            if (!waitForEvent(client, 5000))
                return -1;
            ++wakes;
        }
        float* data = nullptr;
        if (client.getBuffer(480, data) != AudioOk)
            return -1;
        std::fill(data, data + 960, value);
        client.releaseBuffer(480);
    }
    return wakes;
}

} // namespace

// A stream given only silence for half a second wakes once for several
// periods and plays them back to back; the first buffer with sound brings
// back one wake a period. Time is kept throughout.
TEST(NullAudioEndpointTest, SilentStreamWakesOnceForSeveralPeriodsUntilSoundReturns)
{
    NullAudioConfig cfg;
    cfg.silentPeriodsPerWake = 10;
    NullAudioEndpoint ep(cfg);
    const auto t0 = std::chrono::steady_clock::now();
    auto client = startedClient(ep);
    ASSERT_GE(nullAudioWakesFor(*client, 60, 0.0f), 0); // half a second of silence and some
    // A paused deck's mix: far below anything a card plays.
    const int silentWakes = nullAudioWakesFor(*client, 40, 1e-30f);
    EXPECT_GE(silentWakes, 1);
    EXPECT_LE(silentWakes, 5) << "forty silent periods come in batches of ten";
    const int soundWakes = nullAudioWakesFor(*client, 30, 0.25f);
    EXPECT_GE(soundWakes, 6) << "with sound, periods come one per wake again";
    // 130 periods of 10 ms were served, never ahead of the clock.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
    EXPECT_EQ(client->stopStream(), AudioOk);
}

// The periods of a batch are taken one after another without a poll; the
// clock still paces them, and sound brings back one wake a period.
TEST(NullAudioEndpointTest, PeriodsOwedInABatchAreTakenWithoutAPoll)
{
    NullAudioConfig cfg;
    cfg.silentPeriodsPerWake = 10;
    NullAudioEndpoint ep(cfg);
    const auto t0 = std::chrono::steady_clock::now();
    auto client = startedClient(ep);
    EXPECT_FALSE(client->takeDuePeriod()) << "nothing is owed before the first period falls due";
    ASSERT_GE(nullAudioWakesFor(*client, 60, 0.0f, true), 0);
    int taken = 0;
    const int silentWakes = nullAudioWakesFor(*client, 40, 0.0f, true, &taken);
    EXPECT_GE(silentWakes, 1);
    EXPECT_LE(silentWakes, 5);
    EXPECT_GE(taken, 40 - 2 * silentWakes) << "the rest of each batch needs no poll";
    taken = 0;
    // Periods that fell due while this thread was held (a busy machine) are
    // late and are owed as well; only they may add to the batch.
    const uint64_t lateBefore = ep.stats().underruns.load();
    const int soundWakes = nullAudioWakesFor(*client, 30, 0.25f, true, &taken);
    const uint64_t lateDuringSound = ep.stats().underruns.load() - lateBefore;
    EXPECT_GE(soundWakes, 6);
    EXPECT_LE(uint64_t(taken), 12 + lateDuringSound) << "with sound only the batch already owed is taken";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200))
        << "taken periods are never ahead of the clock";
    EXPECT_EQ(client->stopStream(), AudioOk);
    EXPECT_FALSE(client->takeDuePeriod()) << "a stopped stream owes nothing";
}
