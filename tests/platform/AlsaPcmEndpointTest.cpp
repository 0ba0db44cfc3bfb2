/*
 * Exercises an ALSA endpoint from its configuration to the samples it writes, without needing a
 * sound card. The playback and failed-activation tests write a small ALSA configuration into a
 * temporary folder; playback then follows the client's order of calls: activate, initialize,
 * start, get and release a buffer, stop, close. The device-id test builds a miniature sysfs tree
 * instead. The others check endpoint names, the null fallback, result texts and the error handler,
 * which involves swapping the process-wide Qt message handler and putting it back.
 */
#include "platform/AlsaPcmEndpoint.h"
#include "platform/NullAudioEndpoint.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>

using namespace vyr::platform;

namespace {

// An ALSA configuration of our own: a "file" PCM that writes raw samples
// over a "null" PCM, so the real ALSA code runs without a sound card.
QString writeFilePcmConfig(const QTemporaryDir& dir, const QString& rawPath)
{
    // The name is fixed, so a second call for the same folder overwrites the first configuration.
    // An empty string comes back when the file cannot be opened. On success the QFile closes as
    // the function returns, which writes out its buffered text before ALSA reads it.
    const QString conf = dir.filePath("asound.conf");
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(QStringLiteral("pcm.vesklin_file {\n"
                           "  type file\n"
                           "  slave.pcm { type null }\n"
                           "  file \"%1\"\n"
                           "  format \"raw\"\n"
                           "}\n").arg(rawPath).toUtf8());
    return conf;
}

bool writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

bool makeLink(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).absolutePath());
    return QFile::link(target, link);
}

} // namespace

TEST(AlsaPcmEndpointTest, FilePcmOverNullPlaysFloatStereo)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath("out.raw");
    AlsaPcmInfo info;
    info.pcmName = QStringLiteral("vesklin_file");
    info.configFile = writeFilePcmConfig(dir, raw);
    info.friendlyName = QStringLiteral("Test File");
    AlsaPcmEndpoint ep(info);
    EXPECT_EQ(ep.friendlyName(), "Test File");
    QString id;
    EXPECT_LT(ep.connectedDeviceId(id), 0); // no card behind a configured PCM
    EXPECT_TRUE(id.isEmpty());

    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(ep.activate(client), AudioOk);
    AudioFormat mix;
    ASSERT_EQ(client->getMixFormat(mix), AudioOk);
    EXPECT_EQ(mix.channels, 2);
    EXPECT_EQ(mix.rate, 48000u);
    int64_t period = 0, minimum = 0;
    ASSERT_EQ(client->getDevicePeriod(period, minimum), AudioOk);
    // The value is in nanoseconds: 480 frames at 48000 per second last 0.01 s, which is 10000000
    // ns.
    EXPECT_EQ(period, 10000000); // 10 ms
    EXPECT_EQ(client->isFormatSupported(true, AudioFormat{2, 44100}, nullptr), AudioOk);

    ASSERT_EQ(client->initialize(mix, period), AudioOk);
    uint32_t size = 0;
    ASSERT_EQ(client->getBufferSize(size), AudioOk);
    EXPECT_EQ(size, 960u); // two periods of 480
    EXPECT_GT(client->pollDescriptorCount(), 0);
    ASSERT_EQ(client->startStream(), AudioOk);

    // Starts at a wrong value, so a call that reports success without setting it is caught.
    uint32_t queued = 99;
    ASSERT_EQ(client->getCurrentPadding(queued), AudioOk);
    EXPECT_EQ(queued, 0u);
    float* data = nullptr;
    ASSERT_EQ(client->getBuffer(480, data), AudioOk);
    // The buffer is counted in frames, and 480 stereo frames hold 960 floats. The ramp starts at
    // -480, far outside the usual -1 to 1, so clipping or scaling would show. Whole numbers of
    // this size are exact in a float, which allows the checks for equality below.
    for (int i = 0; i < 960; ++i)
        data[i] = float(i) - 480.0f;
    ASSERT_EQ(client->releaseBuffer(480), AudioOk);
    EXPECT_EQ(client->stopStream(), AudioOk);
    client.reset(); // closing flushes the file

    QFile f(raw);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // 480 frames of two 4-byte floats make 3840 bytes. The check is fatal because the memcpy needs
    // at least eight.
    ASSERT_EQ(bytes.size(), 960 * 4);
    float first[2];
    std::memcpy(first, bytes.constData(), sizeof first);
    EXPECT_EQ(first[0], -480.0f);
    EXPECT_EQ(first[1], -479.0f);
}

// Two ways to fail: a configuration file that does not exist, and a readable one that lacks the
// requested name. Construction reports neither; activate() does, with a negative result and no
// client. As no friendly name is set, the endpoint shows the PCM name.
TEST(AlsaPcmEndpointTest, UnknownPcmOrConfigurationFailsActivation)
{
    QTemporaryDir dir;
    AlsaPcmInfo missingConf;
    missingConf.pcmName = QStringLiteral("vesklin_file");
    missingConf.configFile = dir.filePath("absent.conf");
    AlsaPcmInfo unknownPcm;
    unknownPcm.pcmName = QStringLiteral("vesklin_no_such_pcm");
    unknownPcm.configFile = writeFilePcmConfig(dir, dir.filePath("x.raw"));
    for (const AlsaPcmInfo& info : {missingConf, unknownPcm}) {
        AlsaPcmEndpoint ep(info);
        EXPECT_EQ(ep.friendlyName(), info.pcmName);
        std::unique_ptr<AudioClient> client;
        const int r = ep.activate(client);
        EXPECT_LT(r, 0) << info.configFile.toStdString();
        EXPECT_FALSE(client);
        EXPECT_FALSE(audioResultText(r).isEmpty());
    }
}

// Rebuilds a small part of sysfs in a temporary folder: class/sound/cardN/device links to the
// device, and the device's subsystem link points to its bus.
TEST(AlsaPcmEndpointTest, SysfsGivesTheBusAndNumbersOfACard)
{
    QTemporaryDir dir;
    const QString sys = dir.path();
    // USB: the card's device is an interface; the ids live one level up.
    const QString usbIf = sys + "/devices/pci0/usb1/1-1/1-1:1.0";
    // The files end in a newline, as in real sysfs, and the product id is in upper case, while the
    // finished id holds pid_3c4d. For PCI the 0x prefix goes as well: 0x10ec becomes ven_10ec.
    ASSERT_TRUE(writeText(sys + "/devices/pci0/usb1/1-1/idVendor", "1a2b\n"));
    ASSERT_TRUE(writeText(sys + "/devices/pci0/usb1/1-1/idProduct", "3C4D\n"));
    ASSERT_TRUE(writeText(usbIf + "/bInterfaceNumber", "01\n"));
    ASSERT_TRUE(QDir().mkpath(sys + "/bus/usb"));
    ASSERT_TRUE(makeLink(sys + "/bus/usb", usbIf + "/subsystem"));
    ASSERT_TRUE(makeLink(usbIf, sys + "/class/sound/card1/device"));
    // PCI.
    const QString pci = sys + "/devices/pci0/0000:00:1f.3";
    ASSERT_TRUE(writeText(pci + "/vendor", "0x10ec\n"));
    ASSERT_TRUE(writeText(pci + "/device", "0x0662\n"));
    ASSERT_TRUE(QDir().mkpath(sys + "/bus/pci"));
    ASSERT_TRUE(makeLink(sys + "/bus/pci", pci + "/subsystem"));
    ASSERT_TRUE(makeLink(pci, sys + "/class/sound/card0/device"));
    // Another bus.
    const QString plat = sys + "/devices/platform/snd-soc";
    ASSERT_TRUE(QDir().mkpath(sys + "/bus/platform"));
    ASSERT_TRUE(QDir().mkpath(plat));
    ASSERT_TRUE(makeLink(sys + "/bus/platform", plat + "/subsystem"));
    ASSERT_TRUE(makeLink(plat, sys + "/class/sound/card2/device"));

    EXPECT_EQ(AlsaPcmEndpoint::connectedIdFromSysfs(sys, 1, "Device"),
              QStringLiteral("{2}.\\\\?\\usb#vid_1a2b&pid_3c4d&mi_01#Device"));
    EXPECT_EQ(AlsaPcmEndpoint::connectedIdFromSysfs(sys, 0, "PCH"),
              QStringLiteral("{2}.\\\\?\\pci#ven_10ec&dev_0662#PCH"));
    EXPECT_EQ(AlsaPcmEndpoint::connectedIdFromSysfs(sys, 2, "soc"),
              QStringLiteral("{2}.\\\\?\\platform#soc"));
    // Card 3 has no entry in the tree, which gives an empty id, not a partial one.
    EXPECT_TRUE(AlsaPcmEndpoint::connectedIdFromSysfs(sys, 3, "gone").isEmpty());
}

// The name is built as PCM (card), with additions where it would be ambiguous: a shared card name
// gains the card id in brackets, a shared PCM name the device number. An empty PCM name becomes
// Device N, and an empty card name gives way to the card id.
TEST(AlsaPcmEndpointTest, EndpointNamesAreUniquePerCard)
{
    struct Case { const char* pcm; const char* card; const char* id; int dev; bool cardShared; bool pcmShared; const char* name; };
    const Case cases[] = {
        {"USB Audio", "DJ Controller", "Controller", 0, false, false, "USB Audio (DJ Controller)"},
        {"USB Audio", "DJ Controller", "Controller_1", 0, true, false, "USB Audio (DJ Controller [Controller_1])"},
        {"USB Audio", "DJ Controller", "Controller", 1, false, true, "USB Audio 1 (DJ Controller)"},
        {"", "HDA Intel PCH", "PCH", 3, false, false, "Device 3 (HDA Intel PCH)"},
        {"ALC662 Analog", "", "PCH", 0, false, false, "ALC662 Analog (PCH)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AlsaPcmEndpoint::uniqueEndpointName(c.pcm, c.card, c.id, c.dev, c.cardShared, c.pcmShared),
                  QString::fromUtf8(c.name));
}

TEST(AlsaPcmEndpointTest, DefaultEndpointIsTheNullDeviceWithoutACard)
{
    if (QFileInfo::exists(QStringLiteral("/dev/snd")))
        GTEST_SKIP() << "this machine has sound devices; the null fallback is not reachable";
    // Both directions are tried, since the fallback has to keep the flow it was asked for.
    for (AudioFlow flow : {AudioFlow::Render, AudioFlow::Capture}) {
        AudioEndpointPtr ep = openDefaultAudioEndpoint(flow);
        ASSERT_TRUE(ep);
        EXPECT_TRUE(std::dynamic_pointer_cast<NullAudioEndpoint>(ep));
        EXPECT_EQ(ep->flow(), flow);
    }
}

// Our own codes and negative errno values share one int, so the lookup has to tell them apart:
// ours give their names, -EPIPE gives the system's text, and a number known to neither gives a
// fixed string.
TEST(AlsaPcmEndpointTest, ResultTextsNameOurCodesAndSystemErrors)
{
    EXPECT_EQ(audioResultText(AudioErrUnsupportedFormat), "AUDIO_E_UNSUPPORTED_FORMAT");
    EXPECT_TRUE(audioResultText(AudioErrNotFloat).startsWith("AUDIO_E_NOT_FLOAT"));
    EXPECT_EQ(audioResultText(-EPIPE), QString::fromUtf8(std::strerror(EPIPE)));
    EXPECT_EQ(audioResultText(-0x7FFFFFF0), "UNKNOWN ERROR");
}

// The library logs a failed call through our handler and then returns
// -errno: a log line that touches errno must not turn the failure into a
// success (opening a missing sequencer then crashed inside the library).
TEST(AlsaPcmEndpointTest, ErrorHandlerKeepsErrnoForTheLibrarysReturnValue)
{
    AlsaPcmEndpoint::installErrorHandler();
    // The lambda captures nothing, which lets it convert to the plain function pointer Qt takes.
    // The previous handler is kept for restoring later.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {
        errno = 0; // as a time stamp or a write of the message may
    });
    errno = ENOENT;
    snd_lib_error(__FILE__, __LINE__, "snd_seq_hw_open", 0, "open %s failed", "/dev/snd/seq");
    // Copied at once, since restoring the handler or a gtest macro may itself change errno.
    const int after = errno;
    qInstallMessageHandler(previous);
    EXPECT_EQ(after, ENOENT);

    // And for real: a sequencer that cannot be opened reports an error.
    if (!QFileInfo::exists(QStringLiteral("/dev/snd/seq"))) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { errno = 0; });
        snd_seq_t* seq = nullptr;
        const int err = snd_seq_open(&seq, "hw", SND_SEQ_OPEN_DUPLEX, 0);
        qInstallMessageHandler(previous);
        EXPECT_LT(err, 0);
        // True only if the expectation above has failed; closing the handle then avoids a leak.
        if (err >= 0 && seq)
            snd_seq_close(seq);
    }
}
