// vesklin-waveform: loads a track into a deck as the application does (the
// deck's loader on its own thread, its events through the engine's waveform
// feed to the deck's sampler on the main thread) and prints what a waveform
// view would draw from: length, rate, peaks, levels, the beat grid, and the
// track's overview as one line of columns. Given OUT.png it also paints the
// deck's scrolling waveform at a position into that picture, with the
// track overview item under it.
//
//   vesklin-waveform ~/Music/track.mp3
//   vesklin-waveform --columns 120 --grid 8 track.flac
//   vesklin-waveform --at 60 --seconds 7 --size 1920x200 track.mp3 deck.png

#include "controls/global/WaveFormControl.h"
#include "engine/EngineListener.h"
#include "engine/TimeStretchableAudioSource.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "state/ZorletStateMap.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"
#include "waveform/WaveformViewControl.h"
#include "waveform/tools/GeneratedMarkers.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

void usage()
{
    std::printf("usage: vesklin-waveform [options] TRACK [OUT.png]\n"
                "  --at S        play position of the painted deck view in seconds (default 30)\n"
                "  --seconds S   seconds the deck view shows (default 7.1)\n"
                "  --size WxH    size of the painted deck view (default 1920x200); the track\n"
                "                overview adds 60 rows under it\n"
                "  --columns N   width of the overview line (default 72, 8 to 1000)\n"
                "  --grid N      list the first N beats of the grid (default 4)\n"
                "  --no-read     analyse the track even when it has an analysis file\n"
                "  --write       store the analysis in the track's analysis file\n");
}

// Rows of the overview painted under the deck view.
constexpr int OverviewHeight = 60;

// Eight heights of a column.
const char* const Bars[] = {" ", "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};

// Paints the deck view and, below it, the track overview into one image without opening a window.
// Both items read the same sampler, so the track must have finished loading before the call. The
// result is false only when the picture cannot be saved.
bool paintDeck(const vyr::ref_ptr<WaveformViewControl>& control, WaveformSampler* sampler, double at, double seconds,
               QSize size, const QString& out)
{
    // Declared before the markers, so it is destroyed after them: the SVG files they point to stay
    // on disk for as long as the markers exist.
    QTemporaryDir dir;
    // The last argument is the line width within a picture nine units wide. Integer division
    // places it: width 1 starts at (9 - 1) / 2 = 4, width 2 at 7 / 2 = 3.
    GeneratedMarker beat(dir, "beat.svg", "#707070", 1), downbeat(dir, "downbeat.svg", "#e0e0e0", 2),
        cue(dir, "cue.svg", "#ff8000", 2), loop(dir, "loop.svg", "#00c000", 2), quick(dir, "quick.svg", "#ff3030", 2);
    PaintableWaveform item;
    item.setSize(QSizeF(size));
    item.setViewControl(control);
    item.setSampler(sampler);
    item.setSecondsToDisplay(float(seconds));
    // These properties are looked up by name at run time. A misspelt name still compiles and only
    // creates a dynamic property, so that marker would be missing from the picture with no error.
    item.setProperty("svgBeatMarker", QVariant::fromValue(&beat.marker));
    item.setProperty("svgDownbeatMarker", QVariant::fromValue(&downbeat.marker));
    item.setProperty("svgCueMarker", QVariant::fromValue(&cue.marker));
    item.setProperty("svgLoopInMarker", QVariant::fromValue(&loop.marker));
    item.setProperty("svgLoopOutMarker", QVariant::fromValue(&loop.marker));
    item.setProperty("svgQuickCueMarker", QVariant::fromValue(&quick.marker));
    item.setWaveformPenColor(QColor(0, 200, 255));
    item.setNowLinePenColor(Qt::white);
    item.setDrawMirrored(true);
    // Seconds become frames: 60 s at 44100 Hz is frame 2646000. The clamp comes before the
    // conversion to int because --at accepts up to a million seconds, which at that rate is far
    // beyond the int range; a position past the end lands on the track's last frame.
    const double frame = std::clamp(at * sampler->sampleRate(), 0.0, double(sampler->trackLength()));
    item.setTrackPosition(int(frame));

    // The track's overview under it: played part, loop, cues and the now line.
    PaintableOverview overview;
    overview.setSize(QSizeF(size.width(), OverviewHeight));
    overview.setSampler(sampler);
    overview.setSvgQuickCueMarker(&quick.marker);
    overview.setWaveformRemainingPenColor(QColor(0, 200, 255));
    overview.setWaveformElapsedPenColor(QColor(60, 90, 110));
    overview.setWaveformElapsedLoopPenColor(QColor(60, 160, 60));
    overview.setWaveformBordersPenColor(QColor(60, 60, 60));
    overview.setNowLinePenColor(Qt::white);
    overview.setNowLinePenWidth(2);
    overview.setLoopMarkerPenColor(QColor(0, 192, 0));
    overview.setCueMarkerPenColor(QColor(255, 128, 0));
    overview.setTempoAnchorsPenColor(QColor(255, 255, 0));
    overview.setQuickCueMarkerFontColor(Qt::white);
    overview.setTrackPosition(int(frame));

    // The deck view's size excludes the overview, so 1920x200 gives an image of 1920 by 260.
    QImage image(size.width(), size.height() + OverviewHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(16, 16, 16));
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&image);
        // The deck view leaves its own transform behind.
        painter.save();
        // The clip keeps the deck view out of the overview's rows; the restore below drops it
        // together with the transform.
        painter.setClipRect(0, 0, size.width(), size.height());
        item.paintDevicePixels(&painter);
        painter.restore();
        painter.translate(0, size.height());
        overview.paintDevicePixels(&painter);
    }
    // The format is PNG whatever suffix the file name has.
    return image.save(out, "PNG");
}

// Reads a size such as 1920x200, with a lower-case x and each side from 1 to 16384. On failure
// size keeps its old value.
bool parseSize(const QString& text, QSize& size)
{
    // Empty parts are kept, so "1920x" still splits in two and is turned down by toInt, while
    // "1x2x3" fails on the count.
    const QStringList parts = text.split('x');
    if (parts.size() != 2)
        return false;
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
    if (!okW || !okH || w < 1 || h < 1 || w > 16384 || h > 16384)
        return false;
    size = QSize(w, h);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Painting a picture needs fonts and images; no display is used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is built, so the variable has to be set
    // before it. A value already in the environment is left alone.
    QGuiApplication app(argc, argv);
    app.setOrganizationName("BRUSEC");
    app.setApplicationName("Vesklin");

    int columns = 72, gridBeats = 4;
    bool readAnalysis = true, writeAnalysis = false;
    QString track, out;
    double at = 30.0, seconds = 7.1;
    QSize size(1920, 200);
    const QStringList args = app.arguments();
    // An option that takes a value matches only when another argument follows it. As the last
    // word, as in "track.mp3 --at", it falls through to the usage branch.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if ((a == "--columns" || a == "--grid") && i + 1 < args.size()) {
            bool ok = false;
            const int value = args[++i].toInt(&ok);
            // The two options share the parsing but not the range: columns run from 8 to 1000,
            // while the grid count may be 0, which lists no beats.
            if (!ok || (a == "--columns" ? value < 8 || value > 1000 : value < 0)) {
                std::fprintf(stderr, "%s: not a usable value\n", a.toUtf8().constData());
                return 2;
            }
            (a == "--columns" ? columns : gridBeats) = value;
        } else if ((a == "--at" || a == "--seconds") && i + 1 < args.size()) {
            bool ok = false;
            const double value = args[++i].toDouble(&ok);
            if (!ok || !std::isfinite(value) || value < 0 || value > 1e6 || (a == "--seconds" && value <= 0)) {
                std::fprintf(stderr, "%s: not a usable value\n", a.toUtf8().constData());
                return 2;
            }
            (a == "--at" ? at : seconds) = value;
        } else if (a == "--size" && i + 1 < args.size()) {
            if (!parseSize(args[++i], size)) {
                std::fprintf(stderr, "--size: not a usable value\n");
                return 2;
            }
        } else if (a == "--no-read") {
            readAnalysis = false;
        } else if (a == "--write") {
            writeAnalysis = true;
        } else if (a.startsWith("--") || !out.isEmpty()) {
            // Reached by an unknown option, an option lacking its value, or a third file name.
            usage();
            return 2;
        } else if (track.isEmpty()) {
            track = a;
        } else {
            out = a;
        }
    }
    if (track.isEmpty()) {
        usage();
        return 2;
    }

    FModSystem decoders;
    PeakFileStore::makeInstance();
    // Storing is off unless --write is given; the same flag also sets the write property in the
    // state map below.
    PeakFileStore::instance()->setWriteEnabled(writeAnalysis);
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    vyr::ref_ptr<Property> readSwitch, writeSwitch;
    map->createProperty(readSwitch, "/Engine/ReadMetaData", makeTwoStateState(readAnalysis, 1, "No", "Yes"), true);
    map->createProperty(writeSwitch, "/Engine/WriteMetaData", makeTwoStateState(writeAnalysis, 1, "No", "Yes"), true);
    vyr::ref_ptr<EngineListener> listener(new EngineListener(map.get()));
    vyr::ref_ptr<WaveformViewControl> waveforms(new WaveformViewControl(map.get()));
    // The one control is passed twice, since it is also the WaveformSamplerLookup through which
    // the feed finds the samplers.
    vyr::ref_ptr<WaveFormControl> feed(
        new WaveFormControl(nullptr, listener.get(), map.get(), waveforms.get(), waveforms.get()));
    // Made by the control's constructor. The plain pointer stays valid because waveforms owns the
    // sampler until main returns.
    WaveformSampler* sampler = waveforms->getSampler(0);

    QEventLoop loop;
    bool loaded = false;
    // Connected before the load starts, so no outcome is missed. Success and abort both end the
    // loop, and only this flag tells them apart afterwards.
    QObject::connect(sampler, &WaveformSampler::newTrackLoaded, &loop, [&] {
        loaded = true;
        loop.quit();
    });
    QObject::connect(sampler, &WaveformSampler::fileLoadAborted, &loop, &QEventLoop::quit);
    {
        vyr::ref_ptr<TimeStretchableAudioSource> deck(
            new TimeStretchableAudioSource(44100.0, 0, false, listener.get(), nullptr));
        // The pause callback returns at once, so it adds no waiting to the load.
        deck->loader()->setSlicePause([](int) {});
        deck->loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
        // The path is made absolute from the working directory and passed as UTF-8, so names with
        // non-Latin letters survive the change of string type.
        deck->load(juce::String::fromUTF8(QFileInfo(track).absoluteFilePath().toUtf8().constData()), false, -1.0,
                   true, 0);
        loop.exec();
        // The loader is stopped while its source still exists; the source is released at the end
        // of this block.
        deck->loader()->stop();
    }
    // What the loader raised last is still queued for the sampler.
    QCoreApplication::processEvents();
    // The loader has stopped and the queue is drained, so the feed can go. The report below reads
    // only the sampler, which waveforms still holds.
    feed = nullptr;
    listener->setMuted(true);
    PeakFileStore::deleteInstance();
    // Tested after the teardown, so a failed load cleans up the same way. Exit code 1 means the
    // load or the picture failed, 2 means bad arguments.
    if (!loaded) {
        std::fprintf(stderr, "cannot load %s\n", track.toUtf8().constData());
        return 1;
    }

    const double rate = sampler->sampleRate();
    std::printf("length: %d frames (%.2f s at %.0f Hz)\n", sampler->trackLength(),
                rate > 0.0 ? sampler->trackLength() / rate : 0.0, rate);
    std::printf("peaks: %d (one per %d frames), loudest %.3f\n", sampler->peakCount(), WaveformSampler::FramesPerPeak,
                double(sampler->maxPeak()));
    int built = 0;
    // A held slot can still be null, so the number built may be lower than levelsHeld.
    for (int d = 0; d < sampler->levelsHeld(); ++d)
        built += sampler->level(d) != nullptr;
    std::printf("levels: %d of %d built\n", built, sampler->levelCount());
    const QList<BeatMarkerPtr>& grid = sampler->gridMarkers();
    std::printf("beat grid: %d markers, regular beat %d frames, %d anchors\n", grid.size(),
                sampler->regularBeatLength(), sampler->anchors().size());
    for (int i = 0; i < grid.size() && i < gridBeats; ++i)
        std::printf("  beat %d at frame %d%s%s\n", grid[i]->beatNumber, grid[i]->position,
                    grid[i]->downbeat ? ", downbeat" : "", grid[i]->anchored ? ", anchored" : "");

    // Columns are scaled to the loudest peak. A silent track divides by 1 instead of 0 and prints
    // as blanks.
    const float top = sampler->maxPeak() > 0.0f ? sampler->maxPeak() : 1.0f;
    std::string line;
    for (int c = 0; c < columns; ++c) {
        // Each column covers an equal fraction of the track: with 72 columns, column 36 spans 0.5
        // to about 0.514. The casts prevent an integer division that would give 0.
        const float v = sampler->peakValue(double(c) / columns, double(c + 1) / columns) / top;
        // Rounds to the nearest of nine entries, blank included: 0.5 gives int(4.5) = 4, and
        // anything below 0.0625 stays blank. The bounds keep the index inside the table.
        line += Bars[std::max(0, std::min(8, int(v * 8.0f + 0.5f)))];
    }
    std::printf("overview: |%s|\n", line.c_str());
    if (!out.isEmpty()) {
        if (!paintDeck(waveforms, sampler, at, seconds, size, out)) {
            std::fprintf(stderr, "cannot write %s\n", out.toUtf8().constData());
            return 1;
        }
        std::printf("deck view at %.2f s (%.2f s shown) written to %s\n", at, seconds, out.toUtf8().constData());
    }
    return 0;
}
