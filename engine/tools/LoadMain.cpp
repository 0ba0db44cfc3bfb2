// vesklin-load: loads a track the way a deck does and reports what the deck
// would hear: the track's format, the analysis (restored from its ".zad" file
// or run slice by slice), the tempo the beat detector finds, the waveform
// peaks; optionally writes the whole track as read back through the streaming
// buffer to a WAV file, or plays it through a deck's motion engine and
// time-stretch reader at another tempo (keeping its key unless asked not to).
//
//   vesklin-load ~/Music/track.mp3
//   vesklin-load --no-read --out decoded.wav track.flac
//   vesklin-load --play faster.wav --tempo 1.06 --start 30 --seconds 20 track.mp3
//   vesklin-load --disc image.cue image.cue/Track02.cda

#include "engine/DeckEngine.h"
#include "engine/DirectAccessSource.h"
#include "engine/EngineListener.h"
#include "engine/EngineObserver.h"
#include "engine/TimeStretchReader.h"
#include "media/AudioCDManager.h"
#include "media/BeatAnalysisData.h"
#include "media/BeatDetector.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "state/StateMap.h"
#include "translators/TextPropertyFile.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void usage()
{
    std::printf("usage: vesklin-load [options] TRACK\n"
                "  Loads TRACK as a deck does and prints what the deck is told.\n"
                "  --no-read        ignore the track's analysis file: analyse it anew\n"
                "  --no-write       do not write the analysis file\n"
                "  --throttle       pause between analysis steps as a playing deck does\n"
                "  --one-bar [BPM]  load it as a one-bar sample (tempo from its length without BPM)\n"
                "  --out FILE.wav   write the track as read back through the streaming buffer\n"
                "  --play FILE.wav  write the track as a deck plays it at --tempo through the\n"
                "                   motion engine and the time-stretch reader\n"
                "  --tempo FACTOR   playing tempo for --play (1.06: 6 %% faster; default 1)\n"
                "  --no-key-lock    let --tempo change the pitch too (plain resampling)\n"
                "  --start SECONDS  where --play starts in the track (default 0)\n"
                "  --seconds N      how much --play writes (default: to the end)\n"
                "  --disc NAME      also take the drive or disc image NAME for \"NAME/TrackNN.cda\" paths\n");
}

juce::String juceText(const QString& text)
{
    // UTF-8 on both sides keeps names outside ASCII whole.
    return juce::String::fromUTF8(text.toUtf8().constData());
}

// Prints the loader's events as they arrive.
struct Printer : EngineObserver
{
    void analysisStarted(int framesPerPeak) override { std::printf("analysis started: one peak per %d frames\n", framesPerPeak); }
    void newFile(int, const char* path, bool) override { std::printf("new file: %s\n", path); }
    void trackLengthChanged(int, int length, double rate) override
    {
        // 441000 frames at 44100 Hz print as 10.00 s; a rate of 0 prints 0.00 instead of dividing
        // by it.
        std::printf("length: %d frames at %.0f Hz (%.2f s)\n", length, rate, rate > 0 ? length / rate : 0.0);
    }
    void quickCuesCleared(int) override
    {
        // Taken as the sign that no stored analysis was used: main words its report by this flag,
        // which stays false when the analysis was restored.
        analysed = true;
        std::printf("no usable analysis file: analysing\n");
    }
    // Peaks arrive in batches, so the counts are added up for the total main prints.
    void waveformDataAdded(int, const float*, int count) override { peaks += count; }
    void loadingProgress(double fraction) override
    {
        // Counted before printing, so the first slice is number 1; a fraction of 0.25 shows as 25
        // %.
        ++slices;
        std::printf("  slice %d at %.0f %%\n", slices, fraction * 100.0);
    }
    void fileLoaded(int) override { std::printf("file loaded\n"); }
    void fileLoadingAborted(int) override
    {
        // main can't tell a failed load from the call itself, so it looks at this flag afterwards.
        aborted = true;
        std::printf("loading aborted\n");
    }

    int peaks = 0;
    int slices = 0;
    bool analysed = false;
    bool aborted = false;
};

// A deck source reduced to what the loader needs: the beat detector takes
// the analysis slices, and the marks of a fresh track are saved.
struct Owner : IDeckLoaderOwner
{
    // The one deck here is number 0, the same index the listener is given in the calls below.
    int deckIndex() const override { return 0; }
    void notifyAnalysisSampling(int framesPerPeak) override { listener->analysisStarted(framesPerPeak); }
    void notifyTrackFormat(int lengthFrames, double sampleRate) override
    {
        // Stored before being passed on: grid() builds the beat detector from this length and
        // rate, so the format has to be known before the first slice or a restored grid arrives.
        length = lengthFrames;
        rate = sampleRate;
        listener->trackLengthChanged(0, lengthFrames, sampleRate);
    }
    void notifyFileName(const juce::String& path) override
    {
        // Kept for restoreState, which isn't told the path but needs it to load the grid.
        trackPath = path;
        listener->newFile(0, path.toRawUTF8(), false);
    }
    void notifyLoadFailed() override { listener->fileLoadingAborted(0); }
    void sendWaveformPeaks(const juce::MemoryOutputStream& peaks) override
    {
        // The stream holds raw 4-byte floats, so 4096 bytes count as 1024 values.
        listener->waveformDataAdded(0, static_cast<const float*>(peaks.getData()), int(peaks.getDataSize() / 4));
    }
    void analyse(const float* left, const float* right, int count, bool last) override
    {
        // The first slice creates the detector through grid(); the later ones feed the same one.
        grid().addSamples(left, right, count, last);
    }
    // Nothing plays through this owner, so start position, playing rate and loop have nothing to
    // act on.
    void setStartPosition(int) override {}
    void setTrackSampleRate(double) override {}
    void resetLoop() override {}
    bool saveState(juce::OutputStream& out) override
    {
        // Writes 40 bytes: a double of 8 and eight ints of 4. restoreState reads the same layout,
        // so the two have to change together.
        out.writeDouble(gridTempo());
        out.writeInt(0);
        out.writeInt(length);
        out.writeInt(0);
        for (int i = 0; i < 5; ++i)
            out.writeInt(-1);
        return true;
    }
    QByteArray gridFile(const juce::String& path) override
    {
        return grid().fileContent(QString::fromUtf8(path.toRawUTF8()));
    }
    bool restoreState(juce::InputStream& in, const QByteArray& gridFile) override
    {
        // 40 bytes is the size saveState writes; a shorter record is refused before anything is
        // read from it.
        if (in.getNumBytesRemaining() < 40)
            return false;
        storedBpm = in.readDouble();
        // The eight ints are read just to move the stream past them, so it stands behind the whole
        // record afterwards.
        for (int i = 0; i < 8; ++i)
            in.readInt();
        // The answer depends on the grid file alone: a full record with a grid that can't be
        // loaded still counts as not restored.
        restored = grid().loadContent(gridFile, QString::fromUtf8(trackPath.toRawUTF8()), false);
        return restored;
    }
    void sendBeatList(int) override {}
    double tempo() override { return gridTempo(); }
    // Doesn't create a detector, unlike grid(): before any analysis or restore it answers -1,
    // which main prints as no tempo found.
    double gridTempo() override { return detector ? detector->getCurrentBpm() : -1.0; }
    void setBpmKeepGrid(double bpm) override { grid().setDefinedTempo(bpm); }
    void touchTempo(double) override {}
    void setDownbeat(int frame) override { grid().setFirstBarPosition(frame); }

    // Makes the detector on first use and hands out the same one from then on. Since it is never
    // rebuilt for a new length or rate, an owner serves one track.
    BeatDetector& grid()
    {
        if (!detector) {
            // The data is given the track's length in seconds, 240 for 10584000 frames at 44100
            // Hz, or 0 when the rate is unusable.
            vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(rate > 0 ? length / rate : 0.0, int(rate), 60, 250));
            detector = new BeatDetector(rate, length, 5.0, data);
        }
        return *detector;
    }

    // Not owned, and called without a null test, so it has to be set before the loader gets to
    // work.
    EngineListener* listener = nullptr;
    juce::String trackPath;
    int length = 0;
    double rate = 44100.0;
    double storedBpm = -1.0;
    bool restored = false;
    // Null until grid() is first called.
    vyr::ref_ptr<BeatDetector> detector;
};

// Reads every frame back through the buffer, letting the worker load each
// block before it is read, and writes them as a float WAV file.
bool writeReadBack(DirectAccessSource& loader, const QString& out)
{
    vyr::ref_ptr<AudioStreamingBuffer> buffer = loader.buffer();
    // Without a buffer no track is loaded, so there is nothing to read back.
    if (!buffer)
        return false;
    const int length = loader.length();
    juce::File file(juceText(QFileInfo(out).absoluteFilePath()));
    // Removed first, because JUCE would open an existing file at its end and append.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream ? wav.createWriterFor(stream.get(), loader.trackSampleRate(), 2, 32, {}, 0) : nullptr);
    if (!writer)
        return false;
    stream.release();
    // Stepping by the buffer's own block size from frame 0 keeps each round inside one block, so a
    // single request is enough for it.
    const int block = AudioStreamingBuffer::BlockFrames;
    juce::AudioBuffer<float> samples(2, block);
    int refused = 0;
    for (int start = 0; start < length; start += block) {
        const int n = std::min(block, length - start);
        float l = 0.0f, r = 0.0f;
        // This read's result is ignored: it asks for the block, which serviceRequests then loads
        // on this thread. Without the pair, the frames below would be read before their block is
        // there.
        buffer->readFrame(start, false, &l, &r);
        buffer->serviceRequests();
        for (int i = 0; i < n; ++i) {
            // A refused frame is counted but still written, so the file keeps the track's full
            // length and later frames stay in their places.
            if (!buffer->readFrame(start + i, false, &l, &r))
                ++refused;
            samples.setSample(0, i, l);
            samples.setSample(1, i, r);
        }
        // The caller prints the error and sets the exit code.
        if (!writer->writeFromAudioSampleBuffer(samples, 0, n))
            return false;
    }
    if (refused > 0)
        std::printf("%d frames found no free slot and read as silence\n", refused);
    std::printf("wrote %d frames to %s\n", length, out.toUtf8().constData());
    return true;
}

// Plays the track from start for seconds (<= 0: to the end) the way a deck
// does: the motion engine advances the position once per output sample and
// the time-stretch reader reads it. With key lock the reader's speed is the
// tempo and the engine moves at normal speed (tempo changed, pitch kept);
// without it the engine moves at the tempo through an unstretched reader.
// The worker's part (loading blocks) runs between buffers of 512 frames.
bool writePlayed(DirectAccessSource& loader, EngineListener* listener, BeatDetector* detector, const QString& out,
                 double tempo, bool keyLock, double start, double seconds)
{
    vyr::ref_ptr<AudioStreamingBuffer> buffer = loader.buffer();
    const double rate = loader.trackSampleRate();
    // The rate divides and scales positions below; the negated test also catches one that is not a
    // number.
    if (!buffer || !(rate > 0.0))
        return false;
    juce::File file(juceText(QFileInfo(out).absoluteFilePath()));
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream ? wav.createWriterFor(stream.get(), rate, 2, 32, {}, 0) : nullptr);
    if (!writer)
        return false;
    stream.release();

    // At tempo 1.06 with key lock the reader runs at 1.06 and the engine at 1; without it the
    // reader runs at 1 and the engine at 1.06. Engine positions are therefore track frames divided
    // by readerSpeed, and multiplying by it leads back to frames.
    const double readerSpeed = keyLock ? tempo : 1.0;
    TimeStretchReader reader(&loader, listener);
    // The seed is the same on every run, so it brings no difference between two runs with the same
    // options.
    reader.setSeed(1);
    reader.setSampleRate(rate);
    reader.setSpeed(readerSpeed, 0);
    reader.setBeatDetector(detector);
    DeckEngine engine(0, listener, nullptr);
    // Source and output rate are equal, so the speed alone decides how far the engine moves per
    // output sample.
    engine.setSourceRate(rate);
    engine.setOutputRate(rate);
    engine.setMinPosition(0.0);
    // The end in engine units: a track of 10600000 frames at reader speed 1.06 ends at 10000000.
    engine.setMaxPosition(loader.length() / readerSpeed);
    engine.setSpeed(keyLock ? 1.0 : tempo);
    // The start is given in seconds of the track: 30 s at 44100 Hz is frame 1323000, which at
    // reader speed 1.06 is engine position 1248113.2.
    engine.setPosition(start * rate / readerSpeed, false);
    engine.play();

    // Output samples until the track's end (engine units advance by the engine speed).
    const double remaining = (loader.length() / readerSpeed - engine.position()) / (keyLock ? 1.0 : tempo);
    // Without a length, or with one beyond the end, what remains of the track decides. A start
    // behind the end makes that negative, and max turns it into an empty file.
    const int total = int(std::max(0.0, seconds > 0.0 ? std::min(seconds * rate, remaining) : remaining));
    const int block = 512;
    juce::AudioBuffer<float> samples(2, block);
    // A copy that advance moves on with each sample, and which the reader is then given.
    double position = engine.position();
    for (int pass = 0; pass < 2; ++pass) {   // the start's blocks in memory first
        double l, r;
        // The loader wants track frames, hence the factor. The samples are dropped: the read
        // requests the blocks and serviceRequests loads them, and the second pass asks again once
        // the first requests are served.
        loader.readInterpolated(position * readerSpeed, false, &l, &r);
        buffer->serviceRequests();
    }
    for (int done = 0; done < total; done += block) {
        const int n = std::min(block, total - done);
        for (int i = 0; i < n; ++i) {
            // One step per output sample, taken before the read, so the first sample written lies
            // one step after the start.
            engine.advance(&position, 1);
            // Refreshed for each sample and before the read, so the reader knows the direction the
            // engine is moving in at that very position.
            reader.setBackward(engine.isMovingBackward());
            double l = 0.0, r = 0.0;
            reader.readFrame(position, &l, &r);
            samples.setSample(0, i, float(l));
            samples.setSample(1, i, float(r));
        }
        // Loads the blocks this buffer asked for, so that the next one finds them; no other thread
        // does it.
        buffer->serviceRequests();
        if (!writer->writeFromAudioSampleBuffer(samples, 0, n))
            return false;
    }
    std::printf("played %.2f s at tempo %.3f (%s): %lld splices, %lld waveform searches; wrote %s\n", total / rate,
                tempo, keyLock ? "key kept" : "key follows the tempo", (long long)reader.headsStarted(),
                (long long)reader.searches(), out.toUtf8().constData());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    app.setOrganizationName("BRUSEC");
    app.setApplicationName("Vesklin");

    // The defaults are a deck's normal load: stored analysis used, new analysis saved, no pauses.
    bool readAnalysis = true, writeAnalysis = true, throttle = false, oneBar = false;
    // A bpm of -1 means none was given, and 0 seconds plays to the track's end.
    double bpm = -1.0, playTempo = 1.0, playStart = 0.0, playSeconds = 0.0;
    bool keyLock = true;
    QString out, played, track;
    juce::StringArray discs;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--no-read") {
            readAnalysis = false;
        } else if (a == "--no-write") {
            writeAnalysis = false;
        } else if (a == "--throttle") {
            throttle = true;
        } else if (a == "--one-bar") {
            oneBar = true;
            bool ok = false;
            // The comma expression tries the next argument as a number and then tests ok.
            // "--one-bar 128 a.wav" takes 128 as the tempo, while "--one-bar a.wav" leaves a.wav
            // to be the track. A track whose name is a plain number would be taken for the tempo
            // here.
            if (i + 1 < args.size() && (args[i + 1].toDouble(&ok), ok))
                bpm = args[++i].toDouble();
        } else if (a == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else if (a == "--play" && i + 1 < args.size()) {
            played = args[++i];
        } else if ((a == "--tempo" || a == "--start" || a == "--seconds") && i + 1 < args.size()) {
            bool ok = false;
            const double value = args[++i].toDouble(&ok);
            if (!ok || !std::isfinite(value) || value < 0.0 || (a == "--tempo" && !(value > 0.0 && value <= 4.0))) {
                std::fprintf(stderr, "%s: not usable: %s\n", a.toUtf8().constData(), args[i].toUtf8().constData());
                return 2;
            }
            (a == "--tempo" ? playTempo : a == "--start" ? playStart : playSeconds) = value;
        } else if (a == "--no-key-lock") {
            keyLock = false;
        } else if (a == "--disc" && i + 1 < args.size()) {
            discs.add(juceText(QFileInfo(args[++i]).absoluteFilePath()));
        } else if (a.startsWith("--") || !track.isEmpty()) {
            // Also catches a known option whose value is absent at the end of the line, and a
            // second track.
            usage();
            return 2;
        } else {
            track = a;
        }
    }
    if (track.isEmpty()) {
        usage();
        return 2;
    }

    FModSystem decoders;
    // Made before the loader and deleted after it, so the store is there for the whole load and
    // unload.
    PeakFileStore::makeInstance();
    // The drives found on the machine come first and the ones named with --disc after them; the
    // manager has to know both before a ".cda" path is loaded.
    juce::StringArray drives = AudioCDReader::getAvailableCDNames();
    drives.addArray(discs);
    AudioCDManager cdManager(drives);

    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new StateMap(factory.get(), nullptr, false));
    vyr::ref_ptr<Property> readSwitch, writeSwitch;
    // --no-read and --no-write reach the engine as these two properties; writing is also switched
    // in the store itself.
    map->createProperty(readSwitch, "/Engine/ReadMetaData", makeTwoStateState(readAnalysis, 1, "No", "Yes"), true);
    map->createProperty(writeSwitch, "/Engine/WriteMetaData", makeTwoStateState(writeAnalysis, 1, "No", "Yes"), true);
    PeakFileStore::instance()->setWriteEnabled(writeAnalysis);
    vyr::ref_ptr<EngineListener> listener(new EngineListener(map.get()));
    Printer printer;
    listener->addObserver(&printer);

    Owner owner;
    // Has to precede the load, during which the owner passes events straight to the listener.
    owner.listener = listener.get();
    int exitCode = 0;
    {
        // The loader gets the owner's plain address. The owner is declared outside this scope, so
        // it is still there when the loader goes.
        vyr::ref_ptr<DirectAccessSource> loader(new DirectAccessSource(&owner, listener.get(), nullptr));
        // An empty pause lets the slices follow each other at once; --throttle leaves the loader's
        // own pause in place.
        if (!throttle)
            loader->setSlicePause([](int) {});
        // Blocks are then loaded by the serviceRequests calls in writeReadBack and writePlayed.
        loader->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);

        // A ".cda" path names a drive that does not exist as a folder.
        QString path = track;
        // Other tracks get an absolute path; the ending is compared without case, so "Track02.CDA"
        // also stays as typed.
        if (!path.endsWith(".cda", Qt::CaseInsensitive))
            path = QFileInfo(track).absoluteFilePath();
        loader->load(juceText(path), oneBar, bpm, false, 0);

        // Either sign of failure is enough; the printer has already reported an aborted load.
        if (printer.aborted || !loader->buffer()) {
            exitCode = 1;
        } else {
            // The disc is asked about first, so a disc track is reported as such even when it was
            // analysed as well.
            const char* how = loader->isCdTrack() ? "read from the disc"
                              : printer.analysed ? "analysed"
                                                 : "restored from the analysis file";
            std::printf("%s, %d peaks\n", how, printer.peaks);
            // Zero and the -1 of an owner without a detector both print as none found.
            const double tempo = owner.gridTempo();
            if (tempo > 0.0)
                std::printf("tempo: %.2f BPM\n", tempo);
            else
                std::printf("tempo: none found\n");
            // The two outputs are independent: when this one fails, --play is still carried out,
            // and the exit code stays 1.
            if (!out.isEmpty() && !writeReadBack(*loader, out)) {
                std::fprintf(stderr, "cannot write %s\n", out.toUtf8().constData());
                exitCode = 1;
            }
            if (!played.isEmpty()
                && !writePlayed(*loader, listener.get(), owner.detector.get(), played, playTempo, keyLock, playStart,
                                playSeconds)) {
                std::fprintf(stderr, "cannot write %s\n", played.toUtf8().constData());
                exitCode = 1;
            }
        }
        // Done after a failed load as well, and while the owner, the listener and the store still
        // exist.
        loader->unload(false);
    }
    listener->setMuted(true);
    // Follows the loader's scope, so nothing there can still need the store.
    PeakFileStore::deleteInstance();
    return exitCode;
}
