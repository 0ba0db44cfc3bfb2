// The whole audio path over real ALSA code: the combined device's audio
// thread, the host's block splitting and an ALSA PCM of our own
// configuration, a "file" PCM over a "null" one, so no sound card is needed.

#include "AudioTestSupport.h"

#include "devices/WASAPICombinedDevice.h"
#include "devices/WASAPIOutDevice.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

using namespace vyr::platform;

TEST(AlsaAudioPathTest, FiftyPeriodsOfAStereoRampArriveInTheFileBitForBit)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath("ramp.raw");
    const QString conf = dir.filePath("asound.conf");
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("pcm.vesklin_ramp {\n"
                               "  type file\n"
                               "  slave.pcm { type null }\n"
                               "  file \"%1\"\n"
                               "  format \"raw\"\n"
                               "}\n").arg(raw).toUtf8());
    }
    AlsaPcmInfo info;
    info.pcmName = QStringLiteral("vesklin_ramp");
    info.configFile = conf;
    info.friendlyName = QStringLiteral("Ramp File");
    vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(info));
    ASSERT_EQ(out->getQualifiedName(), "Audio::Out::WASAPI::Ramp File");
    ASSERT_EQ(out->getNumChannels(), 2);
    const QList<int> sizes = out->getBufferSizes();
    ASSERT_EQ(sizes, QList<int>({480}));
    const uint64_t period = uint64_t(sizes[0]);
    const uint64_t wanted = 50 * period;

    vyrHostCallback host;
    audiotest::RecordingClient client(&host, 64);
    // Every frame gets the next ramp value (frame * 2 + channel: exact in
    // float far beyond 50 periods), until 50 periods are out; then silence.
    std::atomic<uint64_t> produced{0};
    client.onAudio = [&](int, const float* const*, int outs, float* const* o, int frames) {
        uint64_t f = produced.load(std::memory_order_relaxed);
        for (int i = 0; i < frames && f < wanted; ++i, ++f)
            for (int c = 0; c < outs; ++c)
                o[c][i] = float(f * 2 + uint64_t(c));
        produced.store(f, std::memory_order_release);
    };
    WASAPICombinedDevice::Options options;
    options.realtimePriority = false; // the null PCM never blocks: keep the spin polite
    vyr::ref_ptr<WASAPICombinedDevice> dev(new WASAPICombinedDevice(&host, options));
    ASSERT_TRUE(dev->addDevice(out.get(), true));
    ASSERT_TRUE(dev->start());
    ASSERT_TRUE(audiotest::waitFor([&] { return produced.load(std::memory_order_acquire) >= wanted; }));
    dev->stop();
    dev->stopAudioThread();
    dev = nullptr;
    out = nullptr; // closes the PCM, which flushes the file

    QFile f(raw);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_GE(uint64_t(bytes.size()), wanted * 2 * 4);
    std::vector<float> expected(wanted * 2);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = float(i);
    EXPECT_EQ(std::memcmp(bytes.constData(), expected.data(), expected.size() * 4), 0);
    // What came after the ramp is the host's cleared output: silence.
    const float* tail = reinterpret_cast<const float*>(bytes.constData()) + expected.size();
    const size_t tailSamples = size_t(bytes.size()) / 4 - expected.size();
    size_t nonZero = 0;
    for (size_t i = 0; i < tailSamples; ++i)
        nonZero += tail[i] != 0.0f;
    EXPECT_EQ(nonZero, 0u);
}
