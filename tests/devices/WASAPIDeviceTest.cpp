/*
 * Tests the WASAPI input and output devices singly, without the combined device and its audio
 * thread: parsing of connected ids, what construction reads, and the transfer of samples. Null
 * endpoints on a lockstep clock supply the data, by default a single period, so the amount on
 * offer is known in advance. The transfer tests start a device, call render or capture from the
 * test's own thread and compare samples or counters. Capture writes into a ChannelBufferSet, one
 * array per channel, whose growth rules have a test of their own at the end.
 */
#include "AudioTestSupport.h"

#include "devices/WASAPIInDevice.h"
#include "devices/WASAPIOutDevice.h"
#include "platform/NullAudioEndpoint.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace vyr::platform;

namespace {

// Builds an endpoint with a clock of its own that stops after maxPeriods. Generated samples are
// ten times the frame number plus the channel, so the last frame of a 480-frame period reads 4790
// and 4791.
std::shared_ptr<NullAudioEndpoint> nullEndpoint(AudioFlow flow, std::vector<uint32_t> rates = {44100, 48000, 88200, 96000, 192000},
                                                NullCaptureMode mode = NullCaptureMode::Silence,
                                                uint64_t maxPeriods = 1)
{
    NullAudioConfig cfg;
    cfg.flow = flow;
    cfg.rates = std::move(rates);
    cfg.captureMode = mode;
    cfg.clock = std::make_shared<LockstepNullAudioClock>(maxPeriods);
    cfg.generator = [](float* out, uint32_t frames, int channels, uint64_t first) {
        for (uint32_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out[i * uint32_t(channels) + uint32_t(c)] = float((first + i) * 10 + uint64_t(c));
    };
    return std::make_shared<NullAudioEndpoint>(cfg);
}

} // namespace

TEST(WASAPIDeviceTest, ConnectedIdGivesBusVendorAndDevice)
{
    // The rows fix the rules of the parser. Markers are matched in lower case only, while the
    // digits may be in either case and come back in lower case. A vid and pid pair wins over ven
    // and dev. A vendor of 0000 or one with a non-hex digit empties both fields, even when the
    // device part is good.
    struct Case { const char* id; const char* type; const char* vendor; const char* device; };
    const Case cases[] = {
        {"{2}.\\\\?\\usb#vid_1a2b&pid_3c4d&mi_00#6&1234", "USB", "1a2b", "3c4d"},
        {"{2}.\\\\?\\hdaudio#func_01&ven_10ec&dev_0662&subsys_1", "HDAUDIO", "10ec", "0662"},
        {"{2}.\\\\?\\usb#ven_1111&dev_2222&vid_1a2b&pid_3c4d#x", "USB", "1a2b", "3c4d"},
        {"{2}.\\\\?\\usb#VID_1A2B&PID_3C4D#x", "USB", "", ""},
        {"{2}.\\\\?\\usb#vid_0000&pid_3c4d#x", "USB", "", ""},
        {"{2}.\\\\?\\usb#vid_1x2b&pid_3c4d#x", "USB", "", ""},
        {"{2}.\\\\?\\usb#vid_1A2B&pid_3c4d#x", "USB", "1a2b", "3c4d"},
        {"", "", "", ""},
        {"{2}.\\\\?\\pci", "PCI", "", ""},         // no '#': to the end
        {"ab#cdefg", "CDEFG", "", ""},             // no marker: from index 3, "#" before it
        {"ab", "", "", ""},                        // start beyond the end
    };
    for (const Case& c : cases) {
        const WASAPIDevice::ConnectedIdFields f = WASAPIDevice::parseConnectedDeviceId(QString::fromUtf8(c.id));
        EXPECT_EQ(f.type, QString::fromUtf8(c.type)) << c.id;
        EXPECT_EQ(f.vendor, QString::fromUtf8(c.vendor)) << c.id;
        EXPECT_EQ(f.device, QString::fromUtf8(c.device)) << c.id;
    }
}

TEST(WASAPIDeviceTest, ConstructionReadsNameDirectionPropertiesAndRates)
{
    vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(nullEndpoint(AudioFlow::Render, {44100, 48000, 96000})));
    EXPECT_EQ(out->getName(), "Null Output");
    EXPECT_EQ(out->getQualifiedName(), "Audio::Out::WASAPI::Null Output");
    EXPECT_EQ(out->getType(), 1);
    EXPECT_EQ(out->getPropertyString("SUBSYSTEM"), "WASAPI");
    EXPECT_EQ(out->getPropertyString("TYPE"), "NULL");
    EXPECT_TRUE(out->getProperty("VENDOR").empty());
    EXPECT_EQ(out->getNumChannels(), 2);
    EXPECT_EQ(out->getSampleRate(), 48000);
    // 88200 and 192000 are answered with their closest rates, already listed.
    EXPECT_EQ(out->getSampleRates(), QList<int>({44100, 48000, 96000}));
    EXPECT_EQ(out->getBufferSizes(), QList<int>({480}));

    vyr::ref_ptr<WASAPIInDevice> in(new WASAPIInDevice(nullEndpoint(AudioFlow::Capture, {48000})));
    EXPECT_EQ(in->getQualifiedName(), "Audio::In::WASAPI::Null Input");
    EXPECT_EQ(in->getType(), 0);
    EXPECT_EQ(in->getSampleRates(), QList<int>({48000}));
    EXPECT_EQ(in->getBufferSize(), 480); // the configured size, stopped or not
}

TEST(WASAPIDeviceTest, UnopenablePcmLeavesAPartlyInitialisedDevice)
{
    // Must exist before the device, because the lines looked for below are written during
    // construction.
    LogCapture logs;
    QTemporaryDir dir;
    AlsaPcmInfo info;
    info.pcmName = QStringLiteral("vesklin_absent");
    // The directory is new and empty, so this file does not exist and the PCM cannot be opened.
    info.configFile = dir.filePath("none.conf");
    vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(info));
    // The name is taken from the PCM's description, so it is there even though opening failed.
    // What has to be read from the open endpoint stays empty: no channels and no rates.
    EXPECT_EQ(out->getQualifiedName(), "Audio::Out::WASAPI::vesklin_absent");
    EXPECT_EQ(out->getPropertyString("SUBSYSTEM"), "WASAPI");
    EXPECT_EQ(out->getPropertyString("TYPE"), ""); // unreadable connected id
    EXPECT_EQ(out->getNumChannels(), 0);
    EXPECT_TRUE(out->getSampleRates().isEmpty());
    EXPECT_TRUE(logs.contains("AudioIn->initFromDevice() client activation failed"));
    EXPECT_TRUE(logs.contains("WASAPI ( Line: 110 ): Error:"));
    EXPECT_FALSE(out->start());
    EXPECT_FALSE(out->isRunning());
}

TEST(WASAPIDeviceTest, SizesAndRatesAreSetOnlyWithinTheOffer)
{
    vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(nullEndpoint(AudioFlow::Render)));
    EXPECT_FALSE(out->setSampleRate(12345));
    // A refused rate leaves the former one in force.
    EXPECT_EQ(out->getSampleRate(), 48000);
    EXPECT_TRUE(out->setSampleRate(96000));
    EXPECT_EQ(out->getSampleRate(), 96000);
    EXPECT_TRUE(out->setBufferSize(480));
    // 480 is the only size on offer, so 512 is turned down, and the list of sizes stays as it was.
    EXPECT_FALSE(out->setBufferSize(512));
    EXPECT_EQ(out->getBufferSizes(), QList<int>({480}));
    EXPECT_FALSE(out->isDefault());
    out->setDefault(true);
    EXPECT_TRUE(out->isDefault());
}

TEST(WASAPIDeviceTest, StoppedEndpointsTransferNothing)
{
    vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(nullEndpoint(AudioFlow::Render)));
    vyr::ref_ptr<WASAPIInDevice> in(new WASAPIInDevice(nullEndpoint(AudioFlow::Capture)));
    float a[480] = {}, b[480] = {};
    const float* chans[2] = {a, b};
    EXPECT_FALSE(out->render(chans, 480));
    // A stopped output reports 0, as its buffer size is the space free at the moment. An input
    // would report its configured size instead.
    EXPECT_EQ(out->getBufferSize(), 0);
    EXPECT_EQ(out->framesFree(), 0u);
    ChannelBufferSet set;
    // The set has room for a whole period, so capture is refused because the device is stopped and
    // not for lack of space.
    set.ensure(2, 480, false);
    uint32_t frames = 0;
    EXPECT_FALSE(in->capture(set, frames, 0));
    EXPECT_EQ(frames, 0u);
    pollfd fds[4];
    // A stopped device offers nothing to wait on, so a poll loop gets no descriptor from it.
    EXPECT_EQ(out->eventDescriptors(fds, 4), 0);
}

TEST(WASAPIDeviceTest, RenderInterleavesChannelsUnchanged)
{
    QTemporaryDir dir;
    NullAudioConfig cfg;
    cfg.wavPath = dir.filePath("r.wav");
    cfg.clock = std::make_shared<LockstepNullAudioClock>(1);
    auto ep = std::make_shared<NullAudioEndpoint>(cfg);
    vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(ep));
    ASSERT_TRUE(out->start());
    EXPECT_TRUE(out->isRunning());
    EXPECT_EQ(out->framesFree(), 480u);
    std::vector<float> left(480), right(480);
    // Left rises from 2.5 to 481.5 and right falls from -3 to -482. Clipping or scaling would
    // change them, and whole and half numbers of this size are exact in a float, so plain equality
    // works.
    for (int i = 0; i < 480; ++i) {
        left[size_t(i)] = 2.5f + float(i);   // beyond +-1 on purpose
        right[size_t(i)] = -3.0f - float(i);
    }
    const float* chans[2] = {left.data(), right.data()};
    EXPECT_TRUE(out->render(chans, 480));
    // The device is stopped before the file is read, so that the recording is complete by then.
    out->stop();
    EXPECT_FALSE(out->isRunning());

    QFile f(cfg.wavPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray d = f.readAll();
    const int data = d.indexOf("data") + 8;
    // 480 frames of two four-byte samples make 3840 bytes. With two channels interleaved, frame
    // 479 sits at index 2 * 479, and its right sample follows.
    ASSERT_EQ(d.size() - data, 480 * 2 * 4);
    const float* s = reinterpret_cast<const float*>(d.constData() + data);
    EXPECT_EQ(s[0], 2.5f);
    EXPECT_EQ(s[1], -3.0f);
    EXPECT_EQ(s[2 * 479], 481.5f);
    EXPECT_EQ(s[2 * 479 + 1], -482.0f);
}

TEST(WASAPIDeviceTest, RenderRefusesPeriodsThatDoNotFit)
{
    vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(nullEndpoint(AudioFlow::Render)));
    ASSERT_TRUE(out->start());
    // One frame longer than a period, so the oversized call below has real samples behind its
    // pointers.
    std::vector<float> zeros(481, 0.0f);
    const float* chans[2] = {zeros.data(), zeros.data()};
    // The refusal must not use up any space, or the full period in the next line would no longer
    // fit.
    EXPECT_FALSE(out->render(chans, 481)); // more than the free space
    EXPECT_TRUE(out->render(chans, 480));  // fills the buffer
    EXPECT_FALSE(out->render(chans, 1));   // nothing free until the clock moves
    // Refusals are only counted while rendering and are written out by reportCounters. The two had
    // different causes, too little space and none at all, so each counter stands at 1.
    LogCapture logs;
    out->reportCounters();
    EXPECT_TRUE(logs.contains("WASAPI Out ( Line: 119 ): Lack of buffer space x 1"));
    EXPECT_TRUE(logs.contains("WASAPI Out ( Line: 113 ): Got 0 sized buffer ?! x 1"));
    LogCapture again;
    out->reportCounters(); // counters are reported once
    EXPECT_TRUE(again.lines().isEmpty());
    out->stop();
}

TEST(WASAPIDeviceTest, CaptureLandsAtItsOffsetAndKeepsEarlierFrames)
{
    auto ep = nullEndpoint(AudioFlow::Capture, {48000}, NullCaptureMode::Generated);
    vyr::ref_ptr<WASAPIInDevice> in(new WASAPIInDevice(ep));
    ChannelBufferSet set;
    // 736 is the offset of 256 plus one period of 480, so the capture fits exactly.
    set.ensure(2, 736, false);
    // The marker -1 does not occur among the generated samples, so any frame that capture leaves
    // alone can be recognised.
    for (uint32_t c = 0; c < 2; ++c)
        std::fill(set.channels[c], set.channels[c] + 736, -1.0f);
    uint32_t frames = 0;
    ASSERT_TRUE(in->start());
    ASSERT_TRUE(audiotest::waitFor([&] { return ep->stats().streamsStarted.load() == 1; }));
    // Capture also returns true when no data is waiting, so the loop asks for a frame count above
    // zero as well. The count is reset before each try because capture may leave it untouched.
    ASSERT_TRUE(audiotest::waitFor([&] {
        frames = 0;
        return in->capture(set, frames, 256) && frames > 0;
    }));
    EXPECT_EQ(frames, 480u);
    // Frame 255 is the last one before the offset and keeps its marker; frame 256 holds the first
    // captured sample. The period ends at 256 + 479 = 735 with the values 4790 and 4791.
    EXPECT_EQ(set.channels[0][255], -1.0f);
    EXPECT_EQ(set.channels[0][256], 0.0f);
    EXPECT_EQ(set.channels[1][256], 1.0f);
    EXPECT_EQ(set.channels[0][735], 4790.0f);
    EXPECT_EQ(set.channels[1][735], 4791.0f);

    // Nothing waiting: true, frames untouched.
    uint32_t none = 0;
    EXPECT_TRUE(in->capture(set, none, 0));
    EXPECT_EQ(none, 0u);
    in->stop();
}

TEST(WASAPIDeviceTest, CaptureThatDoesNotFitIsDroppedNotGrown)
{
    auto ep = nullEndpoint(AudioFlow::Capture, {48000}, NullCaptureMode::Silence);
    vyr::ref_ptr<WASAPIInDevice> in(new WASAPIInDevice(ep));
    ChannelBufferSet set;
    set.ensure(2, 300, false);
    for (uint32_t c = 0; c < 2; ++c)
        std::fill(set.channels[c], set.channels[c] + 300, -1.0f);
    ASSERT_TRUE(in->start());
    uint32_t frames = 0;
    ASSERT_TRUE(audiotest::waitFor([&] { frames = 0; return in->capture(set, frames, 100) && frames > 0; }));
    // A set of 300 frames with an offset of 100 has room for 200 of the 480 captured. The other
    // 280 are dropped and counted, and the set keeps its size.
    EXPECT_EQ(frames, 200u);
    EXPECT_EQ(set.frameCount, 300u);
    EXPECT_EQ(set.channels[0][99], -1.0f);
    EXPECT_EQ(set.channels[0][100], 0.0f); // a silent packet reads as zeros
    EXPECT_EQ(set.channels[1][299], 0.0f);
    LogCapture logs;
    in->reportCounters();
    EXPECT_TRUE(logs.contains("280 captured frames did not fit"));
    in->stop();
}

TEST(WASAPIDeviceTest, ChannelBufferSetGrowsAsDocumented)
{
    ChannelBufferSet set;
    EXPECT_TRUE(set.ensure(2, 100, false));
    // False means that the buffers in place are large enough and were left as they are, here for
    // fewer frames and in the next line for fewer channels.
    EXPECT_FALSE(set.ensure(2, 50, false));
    EXPECT_FALSE(set.ensure(1, 100, true));
    set.channels[0][10] = 5.0f;
    // The added frames start as zeros, which the sample at 150 shows, while the one at 10 is
    // carried over.
    EXPECT_TRUE(set.ensure(2, 200, true)); // same channels, keep: samples survive
    EXPECT_EQ(set.channels[0][10], 5.0f);
    EXPECT_EQ(set.channels[0][150], 0.0f);
    // The keep flag holds only for an unchanged channel count: going from two to three clears the
    // old samples too.
    EXPECT_TRUE(set.ensure(3, 200, true)); // other channel count: rebuilt
    EXPECT_EQ(set.channels[0][10], 0.0f);
    // Fewer channels do not count as enough when more frames are needed: the set is rebuilt and
    // the channel count falls to 1.
    EXPECT_TRUE(set.ensure(1, 400, false)); // fewer channels, more frames
    EXPECT_EQ(set.channelCount, 1u);
    EXPECT_EQ(set.frameCount, 400u);
    set.channels[0][5] = 1.0f;
    set.clear(0, 10);
    EXPECT_EQ(set.channels[0][5], 0.0f);
    set.release();
    EXPECT_EQ(set.channels, nullptr);
    EXPECT_EQ(set.channelCount, 0u);
}
