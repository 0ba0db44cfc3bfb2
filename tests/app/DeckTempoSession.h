#pragma once
// The engine root as the program runs it (an audio thread of its own, the
// idle timer, the loaders on their threads) for tests of what the decks'
// tempo controls and grid edits leave in the decks and in the files beside
// a track: a session of the program (Session), what a deck or the files
// hold of a track's grid and marks (Seen), the tempo presses of a deck's
// own controls (multiplierPressed, tempoTyped), and click tracks of their
// own for each case (NewTracks). Deck 1's analysis can be held at a moment
// of its own clock (AnalysisClock).

#include "ClickTrack.h"
#include "EngineRootRun.h"
#include "EventLoopWait.h"
#include "HeldTrackFiles.h"

#include "app/ZorletEngine.h"
#include "controls/SpeedControl.h"
#include "engine/DeckWrapper.h"
#include "engine/Device.h"
#include "engine/DirectAccessSource.h"
#include "engine/EngineWrapper.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "media/BeatDetector.h"
#include "media/PeakFileStore.h"
#include "state/ZorletStateMap.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace decktempo {

constexpr int Frames = 256;
// 60 s: at the economy pace (three pauses of 300 ms a slice of about 6 s)
// the analysis takes about 10 s and finds a first grid once it has taken
// 30 s of the track, about 5.4 s into it.
constexpr double TrackSeconds = 60.0;

// The grid's tempo, first bar and first beat line, and the marks beside it.
struct Seen
{
    double tempo = -1.0;
    int firstBar = -1, firstBeat = -1;
    bool hasBeats = false;
    int loopIn = 0, loopOut = 0, cuePoint = 0;
    int peaks = 0;

    static Seen of(TimeStretchableAudioSource& s)
    {
        Seen seen;
        if (const vyr::ref_ptr<BeatDetector> grid = s.deck()->grid().current())
            seen.takeGrid(*grid);
        seen.loopIn = s.loopIn();
        seen.loopOut = s.loopOut();
        seen.cuePoint = s.cuePoint();
        seen.peaks = -1;   // a deck's overview is the files' or the analysis's
        return seen;
    }
    // What the files beside the track hold (false without them): the grid
    // of the beat grid's own file, the analysis block's marks and its
    // overview; the block's tempo must be the grid's.
    static bool inFiles(const QString& track, Seen& seen)
    {
        PeakFileStore store;
        int version = PeakFileStore::currentVersion;
        const juce::String path = juce::String::fromUTF8(track.toUtf8().constData());
        const juce::MemoryBlock block = store.readAnalysis(path, version);
        if (block.getSize() < 8 + 8 * 4 + 4)
            return false;
        juce::MemoryInputStream in(block, false);
        const double blockTempo = in.readDouble();
        seen.loopIn = in.readInt();
        seen.loopOut = in.readInt();
        seen.cuePoint = in.readInt();
        for (int q = 0; q < TimeStretchableAudioSource::QuickCueCount; ++q)
            in.readInt();
        seen.peaks = in.readInt() / 4;
        const int frames = int(rendertest::ClickRate * TrackSeconds);
        vyr::ref_ptr<BeatDetector> grid(new BeatDetector(rendertest::ClickRate, frames, 5.0, nullptr));
        if (!grid->load(track, false))
            return false;
        grid->refreshGrid();
        seen.takeGrid(*grid);
        if (std::fabs(blockTempo - seen.tempo) >= 0.01)
            seen.tempo = -blockTempo;   // the two files disagree
        return true;
    }
    void takeGrid(const BeatDetector& grid)
    {
        tempo = grid.getCurrentBpm();
        firstBar = grid.getFirstBarPosition();
        BeatRecord beat;
        int count = 0;
        grid.getBeats(&beat, 1, count);
        hasBeats = count > 0;
        firstBeat = hasBeats ? beat.position : -1;
    }
    // Both the bars and the beat lines lie where the analysis's (from frame
    // 0) lie, moved by move frames; a bar's start may be told in any bar.
    bool startsAt(int move) const
    {
        const double beat = 60.0 * rendertest::ClickRate / std::fabs(tempo);
        return std::fabs(std::remainder(firstBar - move, 4.0 * beat)) <= 1.0
               && std::fabs(std::remainder(firstBeat - move, beat)) <= 1.0;
    }
    bool sameGrid(const Seen& o) const
    {
        return std::fabs(tempo - o.tempo) < 1e-6 && firstBar == o.firstBar && firstBeat == o.firstBeat;
    }
    // The same grid within what a tempo the deck's controls computed from
    // the one it shows may differ by.
    bool nearGrid(const Seen& o) const
    {
        const double beat = 60.0 * rendertest::ClickRate / std::fabs(tempo);
        return std::fabs(tempo - o.tempo) < 0.01 && std::fabs(std::remainder(firstBar - o.firstBar, 4.0 * beat)) <= 2.0
               && std::fabs(std::remainder(firstBeat - o.firstBeat, beat)) <= 2.0;
    }
    bool sameMarks(const Seen& o) const
    {
        return loopIn == o.loopIn && loopOut == o.loopOut && cuePoint == o.cuePoint && peaks == o.peaks;
    }
    std::string text() const
    {
        char line[200];
        std::snprintf(line, sizeof line, "tempo %.3f, first bar %d, first beat %d, loop %d-%d, cue %d, %d peaks",
                      tempo, firstBar, firstBeat, loopIn, loopOut, cuePoint, peaks);
        return line;
    }
};

// The analysis's clock: the pauses it asks for, counted instead of slept.
// The pause in which the clock reaches the press's moment waits until the
// test has pressed.
class AnalysisClock
{
public:
    explicit AnalysisClock(int pressMs) : m_pressMs(pressMs) {}
    void pause(int ms)
    {
        const int before = m_elapsedMs.fetch_add(ms);
        if (before > m_pressMs || before + ms <= m_pressMs)
            return;
        m_held = true;
        while (!m_pressed.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool held() const { return m_held.load(); }
    void pressed() { m_pressed = true; }

private:
    const int m_pressMs;
    std::atomic<int> m_elapsedMs{0};
    std::atomic<bool> m_held{false}, m_pressed{false};
};

// Each case's track is new: nothing of another case's edits in its files.
class NewTracks : public EngineRootFolders
{
protected:
    QString newTrack(double bpm = 120.0)
    {
        const QString track = m_dir.filePath(QStringLiteral("track-%1.wav").arg(++m_serial));
        EXPECT_TRUE(rendertest::writeClicks(track, TrackSeconds, bpm));
        return track;
    }

private:
    int m_serial = 0;
};

// What the decks report to the controls, which hear of it before this:
// the tracks deck 1 announces (newFile), and the last tempo each deck
// reported.
class DeckReports : public EngineObserver
{
public:
    explicit DeckReports(EngineListener* listener) : m_listener(listener) { m_listener->addObserver(this); }
    ~DeckReports() override { m_listener->removeObserver(this); }
    DeckReports(const DeckReports&) = delete;
    DeckReports& operator=(const DeckReports&) = delete;
    void newFile(int deck, const char*, bool) override
    {
        if (deck == 0)
            ++m_announced;
    }
    void tempoChanged(int deck, double bpm, bool, double) override
    {
        if (deck >= 0 && deck < 4)
            m_tempo[deck] = bpm;
    }
    int announced() const { return m_announced.load(); }
    double tempo(int deck) const { return m_tempo[deck].load(); }

private:
    EngineListener* const m_listener;
    std::atomic<int> m_announced{0};
    std::atomic<double> m_tempo[4] = {};
};

// One start of the program: deck 1's analysis keeps the test's clock where
// one is given; every other analysis runs without pauses.
class Session : public EngineRootSession
{
public:
    explicit Session(AnalysisClock* clock = nullptr) : EngineRootSession(Frames)
    {
        engine->device()->setNormalQuality(false);
        for (int d = 0; d < 4; ++d) {
            engine->device()->signalPath(d)->setSourceHook([d, clock](TimeStretchableAudioSource& s) {
                if (d == 0 && clock)
                    s.loader()->setSlicePause([clock](int ms) { clock->pause(ms); });
                else
                    s.loader()->setSlicePause([](int) {});
            });
            engine->device()->signalPath(d)->setThreadedLoads(true);
        }
        audio = std::make_unique<EngineAudioThread>(engine.get(), Frames);
        reports = std::make_unique<DeckReports>(engine->engineListenerObject());
    }
    ~Session() { quit(); }

    void quit()
    {
        if (audio)
            audio->stop();
        reports = nullptr;
        engine = nullptr;
    }
    QString multiplierShown(int deck) { return deckLeaf(deck, "TempoMultiplier")->translator()->string(); }
    // The deck has told its controls the tempo of the grid it holds where
    // it stands.
    bool showsTrackTempo(int deck)
    {
        return waitFor(
            [&] {
                vyr::ref_ptr<TimeStretchableAudioSource> source = signalPath(deck)->source();
                return source && source->tempo() > 0.0 && std::fabs(reports->tempo(deck) - source->tempo()) < 1e-6;
            },
            20000);
    }
    // The deck's source once it holds the track with its analysis, and is
    // not the source before (null: any).
    vyr::ref_ptr<TimeStretchableAudioSource> loaded(int deck, const juce::String& track,
                                                    const vyr::weak_ref<TimeStretchableAudioSource>& before = {})
    {
        vyr::ref_ptr<TimeStretchableAudioSource> found;
        waitFor(
            [&] {
                vyr::ref_ptr<TimeStretchableAudioSource> s = signalPath(deck)->source();
                const vyr::ref_ptr<TimeStretchableAudioSource> old = before.lock();
                if (s && s != old && s->loader()->hasAnalysis() && s->loader()->path() == track)
                    found = s;
                return bool(found);
            },
            60000);
        return found;
    }

    std::unique_ptr<DeckReports> reports;
};

// What the user does.
using Press = std::function<void(Session&)>;

// The deck's own controls, as a button, a mapped key or the tempo field
// set them.
inline Press multiplierPressed(double multiplier, int deck = 0)
{
    return [multiplier, deck](Session& s) {
        s.deckLeaf(deck, "TempoMultiplier")
            ->translator<StringListTranslator>()
            ->setIndex(SpeedControl::indexOfMultiplier(multiplier));
    };
}
inline Press tempoTyped(const char* bpm, int deck = 0)
{
    return [bpm, deck](Session& s) {
        s.deckLeaf(deck, "SetOriginalTempo")->translator<StringTranslator>()->setString(QString::fromLatin1(bpm));
    };
}

} // namespace decktempo
