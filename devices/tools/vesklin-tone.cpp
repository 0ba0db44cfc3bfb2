// vesklin-tone: plays a 1 kHz sine for a few seconds on "Audio::Default",
// ALSA's default device when there is one and the null device otherwise,
// through the same combined device and audio thread the program uses.
//
//   vesklin-tone                      3 seconds on the default device
//   vesklin-tone --seconds 5 --device plughw:CARD=PCH,DEV=0
//   vesklin-tone --null --wav tone.wav

#include "devices/WASAPICombinedDevice.h"
#include "devices/WASAPIOutDevice.h"
#include "devices/vyrClient.h"
#include "devices/vyrHostCallback.h"
#include "platform/AlsaPcmEndpoint.h"
#include "platform/NullAudioEndpoint.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace vyr::platform;

namespace {

// Fills each output channel with the same sine. The phase carries over from one callback to the
// next, so the wave continues without a jump at period borders.
class ToneClient : public vyrClient
{
public:
    // The step is the phase advance per frame: at 48000 Hz it is about 0.131 radians, or 48 frames
    // per cycle. The rate must be above zero, which main checks before making the client.
    ToneClient(vyrHostCallback* host, double rate)
        : vyrClient(host), m_step(2.0 * M_PI * 1000.0 / rate) {}

    void audioDeviceIOCallback(vyrAudioDevice*, int, const float* const*, int numOutputs,
                               float* const* outputs, int frames) override
    {
        for (int i = 0; i < frames; ++i) {
            // The peak is a quarter of full scale, about 12 dB below it.
            const float v = float(0.25 * std::sin(m_phase));
            m_phase += m_step;
            // Wrapping keeps the phase small, so that it loses no precision over a long run. One
            // subtraction is enough while the step is below a full turn, that is, at rates above
            // 1000 Hz.
            if (m_phase > 2.0 * M_PI)
                m_phase -= 2.0 * M_PI;
            for (int c = 0; c < numOutputs; ++c)
                outputs[c][i] = v;
        }
    }
    void deviceMessage(vyrDevice*, int, const vyrMidiMessage*) override {}
    void devicesChanged(const vyrIdentifiedDeviceList&) override {}

private:
    const double m_step;
    double m_phase = 0.0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesklin-tone"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays a 1 kHz tone on \"Audio::Default\"."));
    parser.addHelpOption();
    QCommandLineOption secondsOpt(QStringLiteral("seconds"), QStringLiteral("How long to play."),
                                  QStringLiteral("n"), QStringLiteral("3"));
    QCommandLineOption deviceOpt(QStringLiteral("device"), QStringLiteral("An ALSA PCM to play on instead."),
                                 QStringLiteral("pcm"));
    QCommandLineOption nullOpt(QStringLiteral("null"), QStringLiteral("Play on the null device."));
    QCommandLineOption wavOpt(QStringLiteral("wav"),
                              QStringLiteral("Null device: write what it plays to this WAV file."),
                              QStringLiteral("file"));
    parser.addOptions({secondsOpt, deviceOpt, nullOpt, wavOpt});
    parser.process(app);

    bool ok = false;
    const double seconds = parser.value(secondsOpt).toDouble(&ok);
    // Text such as "abc" clears ok; 0 and 3601 are refused, while 3600 is accepted. Bad arguments
    // exit with 2, device failures with 1.
    if (!ok || seconds <= 0 || seconds > 3600) {
        std::fprintf(stderr, "vesklin-tone: --seconds needs a number between 0 and 3600\n");
        return 2;
    }

    AudioEndpointPtr endpoint;
    // Giving --wav alone also selects the null device, and either option wins over --device.
    if (parser.isSet(nullOpt) || parser.isSet(wavOpt)) {
        NullAudioConfig config;
        config.wavPath = parser.value(wavOpt);
        endpoint = std::make_shared<NullAudioEndpoint>(config);
    } else if (parser.isSet(deviceOpt)) {
        AlsaPcmInfo info;
        info.pcmName = parser.value(deviceOpt);
        endpoint = std::make_shared<AlsaPcmEndpoint>(info);
    } else {
        endpoint = openDefaultAudioEndpoint(AudioFlow::Render);
    }

    vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(endpoint));
    // A rate of zero or less is taken as an endpoint that cannot be opened. The test must come
    // before ToneClient, which divides by the rate.
    if (out->getSampleRate() <= 0) {
        std::fprintf(stderr, "vesklin-tone: %s cannot be opened\n", qPrintable(out->getQualifiedName()));
        return 1;
    }
    vyrHostCallback host;
    ToneClient client(&host, out->getSampleRate());
    // Declared after host and client, so this reference is released before either of them is
    // destroyed.
    vyr::ref_ptr<WASAPICombinedDevice> device(new WASAPICombinedDevice(&host));
    device->addDevice(out.get(), true);
    std::printf("Playing 1 kHz on %s: %d channels, %d Hz, %d frames per period\n",
                qPrintable(out->getQualifiedName()), out->getNumChannels(), out->getSampleRate(),
                out->getBufferSizes().value(0));
    // Piped output is buffered in full, and without the flush this line would not show until the
    // tone is over.
    std::fflush(stdout);
    if (!device->start()) {
        std::fprintf(stderr, "vesklin-tone: %s did not start\n", qPrintable(out->getQualifiedName()));
        return 1;
    }
    // No Qt event loop runs here; the main thread just waits while the audio thread plays.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Stopped before the counters are read, so that the report covers the finished run.
    device->stop();
    device->reportCounters();
    // The casts make the arguments match %llu whatever integer width the counters have.
    std::printf("Played %llu frames in %llu periods\n",
                static_cast<unsigned long long>(device->stats().framesCalled.load()),
                static_cast<unsigned long long>(device->stats().callbacks.load()));
    return 0;
}
