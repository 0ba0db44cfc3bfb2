/*
 * Runs WASAPICombinedDevice, mainly on null endpoints instead of sound hardware, and checks which
 * calls reach a recording client, of what size and with what samples. A typical test builds a Rig,
 * describes its endpoints with NullSetup, adds them to the combined device, starts it, waits for a
 * number of calls and stops it. The calls come from the device's audio thread, so handlers set by
 * a test run there and not on the test's thread. A lockstep clock yields a fixed number of periods
 * and thus exact counts; the real-time clock serves the tests of pacing and starvation. The last
 * tests swap outputs while audio is running.
 */
#include "AudioTestSupport.h"

#include "devices/WASAPICombinedDevice.h"
#include "devices/WASAPIInDevice.h"
#include "devices/WASAPIOutDevice.h"
#include "platform/NullAudioEndpoint.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <ctime>

using namespace vyr::platform;
using audiotest::waitFor;

namespace {

WASAPICombinedDevice::Options testOptions()
{
    WASAPICombinedDevice::Options o;
    o.realtimePriority = false; // tests share the machine; priority is not what they prove
    return o;
}

// Describes one null endpoint. The defaults give a stereo output with periods of 480 frames and a
// lockstep clock whose limit is too high to be reached, so a test sets only the fields it is
// about.
struct NullSetup
{
    AudioFlow flow = AudioFlow::Render;
    uint64_t periods = std::numeric_limits<uint64_t>::max(); // 0: real-time clock
    uint32_t periodFrames = 480;
    int channels = 2;
    std::vector<uint32_t> rates{44100, 48000, 88200, 96000, 192000};
    NullCaptureMode mode = NullCaptureMode::Silence;
    // When set, the rendered samples can be read back from this WAV file after the device has
    // stopped.
    QString wavPath;
    uint32_t silentPeriodsPerWake = 1;
};

// Each call creates a clock of its own, so an input and an output in one test do not share a
// period limit. With periods at 0 the clock in the configuration is left as it was, which selects
// real time.
std::shared_ptr<NullAudioEndpoint> makeNull(const NullSetup& s)
{
    NullAudioConfig cfg;
    cfg.flow = s.flow;
    cfg.periodFrames = s.periodFrames;
    cfg.channels = s.channels;
    cfg.rates = s.rates;
    cfg.captureMode = s.mode;
    cfg.wavPath = s.wavPath;
    cfg.silentPeriodsPerWake = s.silentPeriodsPerWake;
    if (s.periods)
        cfg.clock = std::make_shared<LockstepNullAudioClock>(s.periods);
    // A sample tells its place in the stream: ten times the frame number plus the channel, so
    // frame 3 on channel 1 is 31. Because first carries the position on from block to block, a
    // lost or repeated frame shows up as a wrong value. Floats hold these whole numbers exactly up
    // to 16777216, far beyond what the tests capture.
    cfg.generator = [](float* out, uint32_t frames, int channels, uint64_t first) {
        for (uint32_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out[i * uint32_t(channels) + uint32_t(c)] = float((first + i) * 10 + uint64_t(c));
    };
    return std::make_shared<NullAudioEndpoint>(cfg);
}

vyr::ref_ptr<WASAPIOutDevice> nullOut(const NullSetup& s = NullSetup())
{
    return vyr::ref_ptr<WASAPIOutDevice>(new WASAPIOutDevice(makeNull(s)));
}

// Taken by value because the flow is overwritten; the caller's setup keeps its own.
vyr::ref_ptr<WASAPIInDevice> nullIn(NullSetup s)
{
    s.flow = AudioFlow::Capture;
    return vyr::ref_ptr<WASAPIInDevice>(new WASAPIInDevice(makeNull(s)));
}

// Declared in this order so that the device (and its audio thread) goes
// before the host and the client it calls.
struct Rig
{
    vyrHostCallback host;
    audiotest::RecordingClient client{&host};
    vyr::ref_ptr<WASAPICombinedDevice> dev{new WASAPICombinedDevice(&host, testOptions())};
};

// Counts the processor time of the whole process, so work done on the audio thread is included
// although the caller runs on another thread.
double processCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Measures on the steady clock, which changes to the system time do not disturb. The result is cut
// down to whole milliseconds.
template <class F>
std::chrono::milliseconds timed(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

} // namespace

TEST(WASAPICombinedDeviceTest, NPeriodsGiveNCallsOfThePeriodSize)
{
    Rig rig;
    NullSetup setup;
    setup.periods = 25;
    auto out = nullOut(setup);
    ASSERT_TRUE(rig.dev->addDevice(out.get(), true));
    ASSERT_TRUE(rig.dev->start());
    ASSERT_TRUE(waitFor([&] { return rig.client.count() >= 25; }));
    // The wait ends with the 25th call; this pause gives a surplus call time to appear before the
    // exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rig.dev->stop();
    ASSERT_EQ(rig.client.count(), 25);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(rig.client.call(i).frames, 480) << i;
        EXPECT_EQ(rig.client.call(i).numOutputs, 2);
        EXPECT_EQ(rig.client.call(i).numInputs, 0);
        EXPECT_TRUE(rig.client.call(i).inputsNull);
    }
    EXPECT_EQ(rig.dev->stats().callbacks.load(), 25u);
    // 25 periods of 480 frames make 12000, so the endpoint took neither fewer nor more frames than
    // the client was asked for.
    EXPECT_EQ(std::dynamic_pointer_cast<NullAudioEndpoint>(out->endpoint())->stats().framesRendered.load(),
              25u * 480u);
}

// A period of 2500 frames is split into 1024 + 1024 + 452, so three periods make nine calls.
TEST(WASAPICombinedDeviceTest, LongPeriodReachesTheClientIn1024FrameBlocks)
{
    QTemporaryDir dir;
    Rig rig;
    NullSetup setup;
    setup.periods = 3;
    setup.periodFrames = 2500;
    setup.wavPath = dir.filePath("long.wav");
    auto out = nullOut(setup);
    ASSERT_EQ(out->getBufferSizes(), QList<int>({2500}));
    // The client writes a ramp over everything it is given; the file must
    // show it interleaved, in order, with nothing lost at block edges.
    uint64_t frame = 0;
    // The value written is the sample's index in the interleaved stream: frame 3 on channel 1
    // gives 3 * 2 + 1 = 7. The file must therefore read 0, 1, 2 and so on. The frame counter runs
    // on across calls, so a block written twice or left out breaks the sequence.
    rig.client.onAudio = [&](int, const float* const*, int outs, float* const* o, int frames) {
        for (int i = 0; i < frames; ++i, ++frame)
            for (int c = 0; c < outs; ++c)
                o[c][i] = float(frame * 2 + uint64_t(c));
    };
    rig.dev->addDevice(out.get(), true);
    ASSERT_TRUE(rig.dev->start());
    ASSERT_TRUE(waitFor([&] { return rig.client.count() >= 9; }));
    rig.dev->stop();
    ASSERT_EQ(rig.client.count(), 9);

    const int sizes[3] = {1024, 1024, 452};
    for (int period = 0; period < 3; ++period) {
        const audiotest::Call& first = rig.client.call(period * 3);
        for (int b = 0; b < 3; ++b) {
            const audiotest::Call& call = rig.client.call(period * 3 + b);
            EXPECT_EQ(call.frames, sizes[b]) << period << "/" << b;
            // The blocks of a period are neighbouring slices of one buffer: the second starts 1024
            // samples after the first, the third 2048.
            EXPECT_EQ(call.out0, first.out0 + 1024 * b) << period << "/" << b;
            EXPECT_TRUE(call.outputsWereClear) << period << "/" << b;
        }
    }

    QFile f(setup.wavPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray d = f.readAll();
    // Skips the four letters of the chunk's name and its four-byte length to reach the first
    // sample.
    const int at = d.indexOf("data") + 8;
    // 7500 frames of two four-byte samples make 60000 bytes. The size is asserted first, since the
    // comparison below reads that many bytes from the file's data.
    ASSERT_EQ(d.size() - at, 3 * 2500 * 2 * 4);
    std::vector<float> expected(3 * 2500 * 2);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = float(i);
    EXPECT_EQ(std::memcmp(d.constData() + at, expected.data(), expected.size() * 4), 0);
}

TEST(WASAPICombinedDeviceTest, RateListsIntersect)
{
    Rig rig;
    EXPECT_TRUE(rig.dev->getSampleRates().isEmpty()); // no main device
    EXPECT_TRUE(rig.dev->getBufferSizes().isEmpty());
    EXPECT_FALSE(rig.dev->setSampleRate(48000));
    NullSetup a, b;
    a.rates = {44100, 48000, 96000};
    b.rates = {48000, 96000, 192000};
    auto out = nullOut(a);
    auto in = nullIn(b);
    EXPECT_EQ(out->getSampleRates(), QList<int>({44100, 48000, 96000}));
    EXPECT_EQ(in->getSampleRates(), QList<int>({48000, 96000, 192000}));
    rig.dev->addDevice(out.get(), true);
    rig.dev->addDevice(in.get(), false);
    // 44100 is offered by the output alone and 192000 by the input alone, so both drop out of the
    // common list.
    EXPECT_EQ(rig.dev->getSampleRates(), QList<int>({48000, 96000}));
    EXPECT_EQ(rig.dev->getBufferSizes(), QList<int>({480}));
    EXPECT_TRUE(rig.dev->isSampleRateSupported(96000));
    EXPECT_FALSE(rig.dev->isSampleRateSupported(44100));
}

TEST(WASAPICombinedDeviceTest, StopReturnsPromptlyWithoutDevices)
{
    // The device is created and released inside the timed function, so the end of its audio thread
    // counts towards the limit as well as the stop call.
    const auto elapsed = timed([] {
        vyrHostCallback host;
        vyr::ref_ptr<WASAPICombinedDevice> dev(new WASAPICombinedDevice(&host, testOptions()));
        EXPECT_TRUE(dev->isAudioThreadRunning());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dev->stop();
        EXPECT_EQ(dev->stats().callbacks.load(), 0u);
    });
    EXPECT_LT(elapsed.count(), 1000); // well under the 2 s hand-shake time-out
}

TEST(WASAPICombinedDeviceTest, StopReturnsPromptlyWithAStalledInput)
{
    Rig rig;
    NullSetup stalled;
    stalled.mode = NullCaptureMode::Stalled;
    auto out = nullOut();
    auto in = nullIn(stalled);
    rig.dev->addDevice(out.get(), true);
    rig.dev->addDevice(in.get(), false);
    ASSERT_TRUE(rig.dev->start());
    // Until the combined device counts as running only the output is waited
    // for, so a period may slip through during start; after it, none.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int afterStart = rig.client.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.client.count(), afterStart); // the input's event never comes
    // Stop must not depend on the input's event, which never arrives in this mode.
    EXPECT_LT(timed([&] { rig.dev->stop(); }).count(), 1000);
    EXPECT_FALSE(out->isRunning());
    EXPECT_FALSE(in->isRunning());
    // Ending the thread is a step apart from stopping the endpoints, so it is timed on its own.
    EXPECT_LT(timed([&] { rig.dev->stopAudioThread(); }).count(), 1000);
}

TEST(WASAPICombinedDeviceTest, StarvedInputIsPaddedWithSilence)
{
    Rig rig;
    NullSetup outSetup, inSetup;
    outSetup.periods = 5;
    inSetup.mode = NullCaptureMode::Starved;
    inSetup.periods = 0; // real time: it fires without being serviced
    auto out = nullOut(outSetup);
    auto in = nullIn(inSetup);
    std::atomic<int> nonZero{0};
    // Runs on the audio thread while the total is read on the test's thread, hence the atomic
    // counter.
    rig.client.onAudio = [&](int ins, const float* const* i, int, float* const*, int frames) {
        for (int c = 0; c < ins; ++c)
            for (int k = 0; k < frames; ++k)
                if (i[c][k] != 0.0f)
                    nonZero.fetch_add(1);
    };
    rig.dev->addDevice(in.get(), false); // started, and its buffers sized, before the output runs
    rig.dev->addDevice(out.get(), true);
    ASSERT_TRUE(rig.dev->start());
    ASSERT_TRUE(waitFor([&] { return rig.client.count() >= 5; }));
    rig.dev->stop();
    EXPECT_EQ(rig.client.count(), 5);
    // A starved input still counts as two channels; the client gets zeros in them, not null
    // pointers or fewer inputs.
    EXPECT_EQ(rig.client.call(0).numInputs, 2);
    EXPECT_EQ(nonZero.load(), 0);
    // Each of the five periods falls short by its full 480 frames, which makes 2400 padded frames.
    EXPECT_EQ(rig.dev->stats().captureShortfalls.load(), 5u);
    EXPECT_EQ(rig.dev->stats().framesPadded.load(), 5u * 480u);
    // Capturing begins only now, so the line found below comes from reportCounters and not from
    // the run.
    LogCapture logs;
    rig.dev->reportCounters();
    EXPECT_TRUE(logs.contains("padded with silence"));
}

TEST(WASAPICombinedDeviceTest, CapturedInputReachesTheClientPerChannel)
{
    Rig rig;
    NullSetup outSetup, inSetup;
    outSetup.periods = 4;
    inSetup.mode = NullCaptureMode::Generated;
    auto out = nullOut(outSetup);
    auto in = nullIn(inSetup);
    std::atomic<int> wrong{0};
    // The stream position expected at the start of the next call. It needs no atomic because only
    // the handler touches it.
    uint64_t first = 0;
    rig.client.onAudio = [&](int ins, const float* const* i, int, float* const*, int frames) {
        // With 480 frames per call, the second call must begin with 4800 on channel 0 and 4801 on
        // channel 1. Once a frame is lost or repeated, all later samples differ as well.
        for (int k = 0; k < frames; ++k)
            for (int c = 0; c < ins; ++c)
                if (i[c][k] != float((first + uint64_t(k)) * 10 + uint64_t(c)))
                    wrong.fetch_add(1);
        first += uint64_t(frames);
    };
    // The input first: it then runs before the output's first period.
    rig.dev->addDevice(in.get(), false);
    rig.dev->addDevice(out.get(), true);
    ASSERT_TRUE(rig.dev->start());
    ASSERT_TRUE(waitFor([&] { return rig.client.count() >= 4; }));
    rig.dev->stop();
    EXPECT_EQ(rig.client.count(), 4);
    EXPECT_EQ(rig.client.call(3).numInputs, 2);
    EXPECT_EQ(wrong.load(), 0);
    // Zero shortfalls show that the samples really came from the input and that no period was
    // topped up with silence.
    EXPECT_EQ(rig.dev->stats().captureShortfalls.load(), 0u);
}

// A silent output on the real-time clock wakes once for a batch of periods
// and serves the rest of the batch without waiting; with an input beside it
// the input's event still paces each period. Either way every period that
// fell due is called, and none before it is due. The clock starts afresh
// after a thread held up for more than eight periods, so a machine that
// stalls the test for that long loses periods: such a run is tried again.
TEST(WASAPICombinedDeviceTest, SilentPeriodsServedInBatchesKeepTime)
{
    for (const bool withInput : {false, true}) {
        SCOPED_TRACE(withInput ? "output and input" : "output alone");
        // Rig and endpoints are built anew for each attempt, so counts do not carry over. The
        // third attempt goes on to the checks whatever its count, which ends the loop.
        for (int attempt = 1;; ++attempt) {
            Rig rig;
            NullSetup outSetup, inSetup;
            outSetup.periods = 0;
            outSetup.silentPeriodsPerWake = 10;
            inSetup.periods = 0;
            auto out = nullOut(outSetup);
            auto in = nullIn(inSetup);
            if (withInput)
                rig.dev->addDevice(in.get(), false);
            rig.dev->addDevice(out.get(), true);
            const auto t0 = std::chrono::steady_clock::now();
            const double cpu0 = processCpuSeconds();
            ASSERT_TRUE(rig.dev->start());
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            // A period of 480 frames at 48000 Hz lasts 0.01 s, so the 1.5 s sleep makes about 150
            // periods due.
            const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 0.01;
            // Read after the due time was taken, so one more period may fall in between; the upper
            // bound below allows for it with its + 1.
            const int calls = rig.client.count();
            // Taken before stop, so the cost of shutting down is not charged to the waiting.
            const double cpu = processCpuSeconds() - cpu0;
            rig.dev->stop();
            // With 150 periods due the threshold is 90 calls. A run below it is repeated without
            // looking at the other limits.
            if (calls < int(due * 0.6) && attempt < 3)
                continue;
            // Only the audio thread works meanwhile: a wait that does not sleep
            // (a taken period's event left in the poll) spins for the whole time.
            EXPECT_LT(cpu, 0.5) << "the audio thread waits between periods";
            EXPECT_LE(calls, int(due) + 1) << "a period is called only once it is due";
            EXPECT_GE(calls, int(due * 0.6)) << "the periods of a batch are all called (attempt " << attempt << ")";
            for (int i = 0; i < calls; ++i)
                ASSERT_EQ(rig.client.call(i).frames, 480) << i;
            break;
        }
    }
}

TEST(WASAPICombinedDeviceTest, StoppedDeviceMakesNoCalls)
{
    Rig rig;
    auto out = nullOut();
    // Adding a main device does not start it: the audio thread exists already, but the client must
    // not be called.
    rig.dev->addDevice(out.get(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rig.client.count(), 0);
    EXPECT_EQ(rig.dev->getBufferSize(), 0); // a stopped render endpoint has no free frames
    EXPECT_LT(timed([&] { rig.dev->stopAudioThread(); }).count(), 1000);
}

TEST(WASAPICombinedDeviceTest, AddingReplacesTheSameDirectionAndKeepsTheOther)
{
    Rig rig;
    auto out1 = nullOut();
    auto out2 = nullOut();
    auto in = nullIn(NullSetup());
    EXPECT_FALSE(rig.dev->addDevice(nullptr, true));
    EXPECT_TRUE(rig.dev->addDevice(out1.get(), true));
    EXPECT_TRUE(rig.dev->addDevice(in.get(), false));
    // The endpoint's direction decides what is replaced, not the flag: out2 takes the place of
    // out1 although it is not added as main. The input stays and moves to the front, and the
    // newcomer goes to the end.
    EXPECT_TRUE(rig.dev->addDevice(out2.get(), false));
    const std::vector<vyrDevicePtr> list = rig.dev->getDevices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].get(), in.get());
    EXPECT_EQ(list[1].get(), out2.get());
    // The replaced endpoint has lost its observer, so the combined device no longer hears from it.
    EXPECT_EQ(out1->observerCount(), 0);
    EXPECT_EQ(out2->observerCount(), 1);
    // Without the main flag, adding leaves the main device alone, so it is still out1 even though
    // out1 has left the list.
    EXPECT_EQ(rig.dev->getMainDevice().get(), out1.get());
    EXPECT_FALSE(rig.dev->addDevice(out2.get(), true)); // listed already: main unchanged
    EXPECT_EQ(rig.dev->getMainDevice().get(), out1.get());
    EXPECT_TRUE(rig.dev->removeDevice(in.get()));
    EXPECT_EQ(rig.dev->getDevices().size(), 1u);
}

TEST(WASAPICombinedDeviceTest, AnEndpointAddedWhileRunningGetsBuffersForAllItsChannels)
{
    Rig rig;
    auto stereo = nullOut();
    ASSERT_TRUE(rig.dev->addDevice(stereo.get(), true));
    ASSERT_TRUE(rig.dev->start());
    rig.dev->stop();
    ASSERT_EQ(rig.dev->outputBufferSet().channelCount, 2u);

    NullSetup wide;
    wide.channels = 8;
    wide.periods = 5;
    auto eight = nullOut(wide);
    ASSERT_TRUE(eight->start()); // runs before it joins, so it never announced its stream
    // The buffers were last sized for two channels, and the stream of eight is already running.
    // Joining has to enlarge them by itself, before the audio thread uses them for this endpoint.
    ASSERT_TRUE(rig.dev->addDevice(eight.get(), true));
    // Lower bounds only: a set may be larger than needed, but fewer than eight channels would
    // leave some without a buffer. The host's own split arrays need the same room.
    EXPECT_GE(rig.dev->outputBufferSet().channelCount, 8u);
    EXPECT_GE(rig.host.splitCapacityOut(), 8);
    ASSERT_TRUE(rig.dev->start());
    ASSERT_TRUE(waitFor([&] { return rig.client.count() >= 5; }));
    rig.dev->stop();
    for (int i = 0; i < rig.client.count(); ++i)
        EXPECT_EQ(rig.client.call(i).numOutputs, 8) << i;
}

TEST(WASAPICombinedDeviceTest, SecondAudioThreadIsRefused)
{
    Rig rig;
    EXPECT_TRUE(rig.dev->isAudioThreadRunning());
    // Construction has started the thread already, so a second one is refused. Once it has been
    // stopped a new one may be started, as the last line checks.
    EXPECT_FALSE(rig.dev->startAudioThread());
    rig.dev->stopAudioThread();
    EXPECT_FALSE(rig.dev->isAudioThreadRunning());
    rig.dev->stopAudioThread(); // nothing to stop
    EXPECT_TRUE(rig.dev->startAudioThread());
}

TEST(WASAPICombinedDeviceTest, AnEndpointThatCannotStartFailsTheStart)
{
    Rig rig;
    AlsaPcmInfo info;
    info.pcmName = QStringLiteral("vesklin_absent");
    // The configuration file does not exist, so the name above cannot be resolved and the PCM does
    // not open. The start of the combined device must then fail as a whole and leave it not
    // running.
    info.configFile = QStringLiteral("/nonexistent/asound.conf");
    vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(info));
    rig.dev->addDevice(out.get(), true);
    EXPECT_FALSE(rig.dev->start());
    EXPECT_FALSE(rig.dev->isRunning());
}

TEST(WASAPICombinedDeviceTest, EndpointOutlivingItsCombinedDeviceStopsSafely)
{
    // Host and endpoint are declared outside the inner block, so both outlive the combined device.
    // When the endpoint stops later, it must not call back into the destroyed observer.
    vyrHostCallback host;
    auto out = nullOut();
    {
        vyr::ref_ptr<WASAPICombinedDevice> dev(new WASAPICombinedDevice(&host, testOptions()));
        dev->addDevice(out.get(), true);
        ASSERT_TRUE(dev->start());
    }
    EXPECT_TRUE(out->isRunning()); // the combined device does not stop what it held
    out->stop();
    EXPECT_FALSE(out->isRunning());
}

TEST(WASAPICombinedDeviceTest, AudioThreadAsksForRealTimePriority)
{
    vyrHostCallback host;
    // Built without testOptions, since those switch the priority request off.
    vyr::ref_ptr<WASAPICombinedDevice> dev(new WASAPICombinedDevice(&host));
    // The value stays at -1 until the audio thread has recorded the outcome of its request, so the
    // test waits for any other value.
    ASSERT_TRUE(waitFor([&] { return dev->stats().realtime.load() != -1; }));
    // Granted or refused, the thread runs on.
    EXPECT_TRUE(dev->isAudioThreadRunning());
    dev->stopAudioThread();
}

TEST(WASAPICombinedDeviceThreadTest, ConcurrentAddDeviceWhileRunningIsRaceFree)
{
    Rig rig;
    NullSetup inSetup;
    inSetup.mode = NullCaptureMode::Generated;
    auto a = nullOut();
    auto b = nullOut();
    auto in = nullIn(inSetup);
    rig.dev->addDevice(a.get(), true);
    rig.dev->addDevice(in.get(), false);
    ASSERT_TRUE(rig.dev->start());
    ASSERT_TRUE(waitFor([&] { return rig.client.count() > 0; }));

    std::atomic<bool> done{false};
    // The answers are thrown away; the reader is there so that the getters overlap with the swaps
    // and the audio callbacks.
    std::thread reader([&] {
        while (!done.load()) {
            rig.dev->getSampleRates();
            rig.dev->getBufferSize();
            rig.dev->getOutputDevices();
            std::this_thread::yield();
        }
    });
    // Even rounds bring in b and odd ones a, so each round replaces the output that is playing.
    // The combined device must keep running throughout, and the client's count must go on rising
    // after each swap.
    for (int i = 0; i < 12; ++i) {
        const int before = rig.client.count();
        ASSERT_TRUE(rig.dev->addDevice(i % 2 ? a.get() : b.get(), true)) << i;
        ASSERT_TRUE(rig.dev->isRunning());
        ASSERT_TRUE(waitFor([&] { return rig.client.count() > before; })) << i;
    }
    // The reader loops until this flag is set, so setting it has to come before the join.
    done.store(true);
    reader.join();
    rig.dev->stop();
    // Whichever output was swapped in last, both must be idle: one was stopped by a swap, the
    // other by stop.
    EXPECT_FALSE(a->isRunning());
    EXPECT_FALSE(b->isRunning());
    // One call before the loop and at least one more in each of the 12 rounds make 13.
    EXPECT_GE(rig.dev->stats().callbacks.load(), 13u);
}

// Outputs on the real-time clock that serve silent periods in batches are
// swapped while the audio thread takes owed periods: the swap waits for the
// thread's cycle, so no period of a stopped stream is taken.
TEST(WASAPICombinedDeviceThreadTest, SwappingOutputsThatOweSilentPeriodsIsRaceFree)
{
    Rig rig;
    NullSetup setup;
    setup.periods = 0;
    setup.silentPeriodsPerWake = 10;
    auto a = nullOut(setup);
    auto b = nullOut(setup);
    rig.dev->addDevice(a.get(), true);
    ASSERT_TRUE(rig.dev->start());
    // The wait alternates between 700 ms and 50 ms, so a is swapped out after a long silence and b
    // soon after its start. Both a stream with periods owed and a fresh one are thus replaced.
    for (int i = 0; i < 6; ++i) {
        // Long enough for the silence to start batching.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 2 ? 50 : 700));
        const int before = rig.client.count();
        ASSERT_TRUE(rig.dev->addDevice(i % 2 ? a.get() : b.get(), true)) << i;
        ASSERT_TRUE(waitFor([&] { return rig.client.count() > before; })) << i;
    }
    rig.dev->stop();
    EXPECT_FALSE(a->isRunning());
    EXPECT_FALSE(b->isRunning());
}
