// vesklin-deck: plays a track through a whole deck, as the engine renders
// it, into a WAV file: loaded and analysed (or restored) by the deck's loader,
// played by its renderer with the click-free start, at another tempo (key
// kept unless asked not to), optionally looping a number of beats placed on
// the beat grid, and reports the grid's tempo, the loop and the track's end.
//
//   vesklin-deck --out deck.wav --tempo 1.04 --start 30 --seconds 20 track.mp3
//   vesklin-deck --out loop.wav --start 45 --loop 2 --seconds 10 track.flac

#include "engine/EngineListener.h"
#include "engine/EngineObserver.h"
#include "engine/TimeStretchableAudioSource.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "state/StateMap.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

void usage()
{
    std::printf("usage: vesklin-deck --out FILE.wav [options] TRACK\n"
                "  --tempo FACTOR   playing tempo (1.04: 4 %% faster; default 1)\n"
                "  --no-key-lock    let the tempo change the pitch too\n"
                "  --start SECONDS  where play starts (default 0)\n"
                "  --seconds N      how much is written (default 30)\n"
                "  --loop BEATS     loop that many beats from the start, placed on the beat grid\n"
                "  --no-write       do not write the track's analysis file\n");
}

// Goes through UTF-8, so names outside ASCII survive the change of string type.
juce::String juceText(const QString& s)
{
    return juce::String::fromUTF8(s.toUtf8().constData());
}

// Keeps what the deck reports while main's calls on it run. main reads aborted after the load and
// the loop's ends after setting the loop, as those calls give it no such answer directly.
struct Printer : EngineObserver
{
    void trackEnded(int) override { std::printf("end of track reached\n"); }
    void fileLoadingAborted(int) override { aborted = true; }
    void loopInChanged(int, int position) override { loopIn = position; }
    void loopOutChanged(int, int position) override { loopOut = position; }
    bool aborted = false;
    int loopIn = 0, loopOut = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    app.setOrganizationName("BRUSEC");
    app.setApplicationName("Vesklin");

    // A loop of 0 beats means no loop.
    double tempo = 1.0, start = 0.0, seconds = 30.0, loopBeats = 0.0;
    bool keyLock = true, writeAnalysis = true;
    QString out, track;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // The branches that take a value also ask for a next argument, so an option left without
        // one at the end of the line falls through to the "--" branch and gets the usage text.
        const QString& a = args[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else if ((a == "--tempo" || a == "--start" || a == "--seconds" || a == "--loop") && i + 1 < args.size()) {
            bool ok = false;
            const double value = args[++i].toDouble(&ok);
            if (!ok || !std::isfinite(value) || value < 0.0 || (a == "--tempo" && !(value > 0.0 && value <= 4.0))) {
                std::fprintf(stderr, "%s: not a usable value\n", a.toUtf8().constData());
                return 2;
            }
            (a == "--tempo" ? tempo : a == "--start" ? start : a == "--seconds" ? seconds : loopBeats) = value;
        } else if (a == "--no-key-lock") {
            keyLock = false;
        } else if (a == "--no-write") {
            writeAnalysis = false;
        } else if (a.startsWith("--") || !track.isEmpty()) {
            // Reached by an unknown option and by a second track alike.
            usage();
            return 2;
        } else {
            track = a;
        }
    }
    if (track.isEmpty() || out.isEmpty()) {
        usage();
        return 2;
    }

    FModSystem decoders;
    PeakFileStore::makeInstance();
    // The same choice is given twice: to the store here, and to the engine through the
    // WriteMetaData property below. Reading stays on, so an analysis already there can be used.
    PeakFileStore::instance()->setWriteEnabled(writeAnalysis);
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new StateMap(factory.get(), nullptr, false));
    vyr::ref_ptr<Property> readSwitch, writeSwitch;
    map->createProperty(readSwitch, "/Engine/ReadMetaData", makeTwoStateState(1, 1, "No", "Yes"), true);
    map->createProperty(writeSwitch, "/Engine/WriteMetaData", makeTwoStateState(writeAnalysis, 1, "No", "Yes"), true);
    vyr::ref_ptr<EngineListener> listener(new EngineListener(map.get()));
    Printer printer;
    // Added before the deck loads anything, so that a failed load is noticed.
    listener->addObserver(&printer);

    int exitCode = 0;
    {
        // Without a Device every change applies at once: this thread is
        // both the control side and the audio thread.
        vyr::ref_ptr<TimeStretchableAudioSource> deck(
            new TimeStretchableAudioSource(44100.0, 0, false, listener.get(), nullptr));
        // Replaces the pause between analysis slices with nothing: no playback competes with the
        // analysis here.
        deck->loader()->setSlicePause([](int) {});
        // With the manual worker, blocks of the track are loaded when this thread calls
        // serviceRequests, so the loops below have to call it themselves.
        deck->loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
        deck->load(juceText(QFileInfo(track).absoluteFilePath()), false, -1.0, false, 0);
        const double rate = deck->trackSampleRate();
        vyr::ref_ptr<AudioStreamingBuffer> buffer = deck->loader()->buffer();
        // Written as a negated comparison so that a rate that is not a number is refused too.
        if (printer.aborted || !buffer || !(rate > 0.0)) {
            std::fprintf(stderr, "cannot load %s\n", track.toUtf8().constData());
            exitCode = 1;
        } else {
            // The deck renders at the track's own rate, and the WAV file gets the same one.
            deck->setSampleRate(rate);
            const double bpm = deck->gridTempo();
            if (bpm > 0.0)
                std::printf("tempo: %.2f BPM\n", bpm);
            else
                std::printf("tempo: none found\n");
            // The deck's switch has the opposite sense to the option: true ties the key to the
            // tempo, so keeping the key passes false.
            deck->setKeyTempoLock(!keyLock);
            deck->setSpeed(tempo, 0, true, true);
            // Seconds become frames of the track: 30 s at 44100 Hz is frame 1323000.
            deck->seek(int(start * rate), false);
            if (loopBeats > 0.0) {
                // Comes after the seek, since the loop is laid from where the deck then stands.
                // The printed ends are those the printer was told of during this call.
                deck->setLoopLength(loopBeats, false, true);
                std::printf("loop: %d to %d (%.3f beats)\n", printer.loopIn, printer.loopOut,
                            deck->loopLengthBeats());
            }
            juce::File file(juceText(QFileInfo(out).absoluteFilePath()));
            // An existing file would be opened at its end and added to.
            file.deleteFile();
            std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
            juce::WavAudioFormat wav;
            // 32 bits makes JUCE write float samples. Without a stream there is no writer either,
            // so the one test below covers both failures.
            std::unique_ptr<juce::AudioFormatWriter> writer(
                stream ? wav.createWriterFor(stream.get(), rate, 2, 32, {}, 0) : nullptr);
            if (!writer) {
                std::fprintf(stderr, "cannot write %s\n", out.toUtf8().constData());
                exitCode = 1;
            } else {
                // The writer owns the stream from here and deletes it with itself.
                stream.release();
                for (int pass = 0; pass < 2; ++pass) {   // the start's blocks in memory first
                    // The samples read are thrown away: the read is there to request the blocks
                    // around the start, and serviceRequests then loads them. The second pass asks
                    // again with the first requests served.
                    double l = 0.0, r = 0.0;
                    deck->loader()->readInterpolated(deck->position(), false, &l, &r);
                    buffer->serviceRequests();
                }
                deck->play();
                const int block = 512;
                // 30 s at 44100 Hz is 1323000 frames: 2583 full blocks and a last one of 504.
                const int total = int(seconds * rate);
                std::vector<double> left(block), right(block);
                juce::AudioBuffer<float> samples(2, block);
                for (int done = 0; done < total && exitCode == 0; done += block) {
                    const int n = std::min(block, total - done);
                    deck->render(left.data(), right.data(), n);
                    // Loads what the render just asked for before the next block needs it. Leaving
                    // it out would starve the deck, as no other thread does the loading.
                    buffer->serviceRequests();
                    for (int i = 0; i < n; ++i) {
                        samples.setSample(0, i, float(left[size_t(i)]));
                        samples.setSample(1, i, float(right[size_t(i)]));
                    }
                    if (!writer->writeFromAudioSampleBuffer(samples, 0, n))
                        exitCode = 1;
                }
                std::printf("played %.2f s at tempo %.3f (%s), ended at frame %d; wrote %s\n", total / rate, tempo,
                            keyLock ? "key kept" : "key follows the tempo", deck->position(),
                            out.toUtf8().constData());
            }
        }
        // Set on the failure paths too, and before the deck is let go at the end of this scope,
        // when the store, the listener and the printer still exist.
        deck->setSaveOnUnload(writeAnalysis);
    }
    listener->setMuted(true);
    // Stays after the deck's scope, because unloading may still save through the store.
    PeakFileStore::deleteInstance();
    return exitCode;
}
