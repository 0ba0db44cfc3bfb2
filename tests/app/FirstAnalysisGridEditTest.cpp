// A grid edit made while a deck analyses a track loaded for the first time:
// a tempo typed (as "@deck1.setTempo 126 0 0" does) and the grid moved on
// the waveform, 0.1, 1, 5 and 8 s into the analysis. The engine root runs as
// the program runs it (an audio thread of its own, the idle timer, the
// loaders on their threads), the analysis at the economy pace, whose pauses
// the test counts as its clock: the analysis waits in the pause where the
// press comes until the press is made. When the analysis ends, the deck, a
// later load of the track on deck 2 and the files beside the track after the
// quit (the beat grid's own and the analysis block) hold the grid the same
// edit makes once the track has loaded; the analysis's overview and the
// marks the user did not touch are still the analysis's.

#include "ClickTrack.h"
#include "EngineRootRun.h"
#include "EventLoopWait.h"

#include "app/ZorletEngine.h"
#include "controls/SpeedControl.h"
#include "engine/DeckWrapper.h"
#include "engine/Device.h"
#include "engine/DirectAccessSource.h"
#include "engine/EngineWrapper.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "engine/TrackFolderWork.h"
#include "media/BeatDetector.h"
#include "media/PeakFileStore.h"
#include "state/ZorletStateMap.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace firstanalysis {

constexpr int Frames = 256;
// 60 s: at the economy pace (three pauses of 300 ms a slice of about 6 s)
// the analysis takes about 10 s and finds a first grid once it has taken
// 30 s of the track, about 5.4 s into it.
constexpr double TrackSeconds = 60.0;
constexpr double TypedTempo = 126.0;
constexpr int Moved = 3000;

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
    QString newTrack()
    {
        const QString track = m_dir.filePath(QStringLiteral("track-%1.wav").arg(++m_serial));
        EXPECT_TRUE(rendertest::writeClicks(track, TrackSeconds));
        return track;
    }

private:
    int m_serial = 0;
};

using FirstAnalysisGridEditTest = NewTracks;
using LoadTempoPressTest = NewTracks;

// When the user presses, counted on the analysis's clock, and whether the
// analysis has found a grid by then.
const struct
{
    int ms;
    bool gridFound;
} AnalysisMoments[] = {{100, false}, {1000, false}, {5000, false}, {8000, true}};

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

// One start of the program: deck 1's analysis keeps the test's clock, the
// other decks' run without pauses.
class Session
{
public:
    explicit Session(AnalysisClock& clock)
    {
        engine = new ZorletTimer::Receiver<ZorletEngine>(map.get(), timer.get(), nullptr);
        engine->initEngine(nullptr, nullptr);
        engine->setAudioFormat({44100, Frames});
        engine->device()->setNormalQuality(false);
        for (int d = 0; d < 4; ++d) {
            engine->device()->signalPath(d)->setSourceHook([d, &clock](TimeStretchableAudioSource& s) {
                if (d == 0)
                    s.loader()->setSlicePause([&clock](int ms) { clock.pause(ms); });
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
    void setTrackName(int deck, const QString& track)
    {
        map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Deck/TrackName")
            ->translator<StringTranslator>()
            ->setString(track);
    }
    SignalPath* signalPath(int deck) { return engine->device()->signalPath(deck); }
    // Every deck that holds a track loads it again.
    void changeTimeStretchMode()
    {
        const vyr::ref_ptr<StringListTranslator> mode =
            map->property("/Engine/Master/TimeStretchMode")->translator<StringListTranslator>();
        mode->setIndex(mode->index() == 0 ? 1 : 0);
    }
    QString multiplierShown(int deck)
    {
        return map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Deck/TempoMultiplier")
            ->translator()
            ->string();
    }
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
    DeckWrapper* facade(int deck) { return engine->engineWrapper()->deck(deck); }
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

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get())};
    vyr::ref_ptr<ZorletEngine> engine;
    std::unique_ptr<EngineAudioThread> audio;
    std::unique_ptr<DeckReports> reports;
};

// Where the user's grid is: the deck that analysed the track, deck 2 that
// loads it afterwards, the files after the quit.
struct Holders
{
    Seen deck, laterLoad, files;
    // The multiplier deck 1 shows once the track has loaded.
    QString multiplier;
};

enum Edit { Tempo = 1, Move = 2 };

// What the user does on deck 1.
using Press = std::function<void(Session&)>;

// The engine's own calls, as a script makes them.
Press engineCalls(int edits)
{
    return [edits](Session& s) {
        if (edits & Tempo)
            s.facade(0)->setTempo(TypedTempo, 0, false);
        if (edits & Move)
            s.facade(0)->offsetPhase(Moved);
    };
}

// The deck's own controls, as a button, a mapped key or the tempo field
// set them.
Press multiplierPressed(double multiplier)
{
    return [multiplier](Session& s) {
        s.map->property("/Engine/Deck1/Deck/TempoMultiplier")
            ->translator<StringListTranslator>()
            ->setIndex(SpeedControl::indexOfMultiplier(multiplier));
    };
}
Press tempoTyped(const char* bpm)
{
    return [bpm](Session& s) {
        s.map->property("/Engine/Deck1/Deck/SetOriginalTempo")
            ->translator<StringTranslator>()
            ->setString(QString::fromLatin1(bpm));
    };
}

// What deck 1 (its source) holds of the track, then deck 2's later load of
// it, and the files after the program quits.
void followTheTrack(Session& s, const QString& track, vyr::ref_ptr<TimeStretchableAudioSource> source, Holders& seen)
{
    seen.deck = Seen::of(*source);
    seen.multiplier = s.multiplierShown(0);
    source = nullptr;
    s.setTrackName(1, track);
    vyr::ref_ptr<TimeStretchableAudioSource> later = s.loaded(1, juce::String::fromUTF8(track.toUtf8().constData()));
    ASSERT_TRUE(later) << "deck 2 did not load the track";
    seen.laterLoad = Seen::of(*later);
    later = nullptr;
    s.quit();
    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
    ASSERT_TRUE(Seen::inFiles(track, seen.files)) << "no analysis beside the track";
}

// A session of the program: deck 1 loads the track, never analysed; the
// press is made when the analysis's clock reaches pressMs (never: once
// the track has loaded); then deck 2 loads the track, and the program quits.
void editAndLoadAgain(const QString& track, const Press& press, int pressMs, bool gridFoundByThen, Holders& seen)
{
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    const bool duringAnalysis = pressMs >= 0;
    AnalysisClock clock(duringAnalysis ? pressMs : INT_MAX);
    {
        Session s(clock);
        s.setTrackName(0, track);
        if (duringAnalysis) {
            ASSERT_TRUE(waitFor([&] { return clock.held(); }, 60000)) << "the analysis did not come that far";
            vyr::ref_ptr<TimeStretchableAudioSource> analysing = s.signalPath(0)->source();
            ASSERT_TRUE(analysing && analysing->length() > 0 && !analysing->hasTrack())
                << "the deck is not analysing the track";
            ASSERT_EQ(Seen::of(*analysing).hasBeats, gridFoundByThen) << "the analysis is not where the case presses";
        } else {
            ASSERT_TRUE(s.loaded(0, trackPath)) << "the track did not load";
            // The deck shows the track's tempo, which its multipliers scale.
            ASSERT_TRUE(s.showsTrackTempo(0)) << "the deck does not show the track's tempo";
        }
        press(s);
        clock.pressed();
        vyr::ref_ptr<TimeStretchableAudioSource> source = s.loaded(0, trackPath);
        ASSERT_TRUE(source) << "the analysis did not end";
        followTheTrack(s, track, std::move(source), seen);
    }
}

// Where the grids of a case differ from those of the same press once the
// track had loaded: counted per holder, and a failure for each.
struct Lost
{
    int deck = 0, laterLoad = 0, files = 0, shown = 0, cases = 0;

    // exact: the same grid to the frame (an edit the engine makes alike
    // either way), else within what a tempo computed from the one shown may
    // differ by.
    void compare(const Holders& got, const Holders& expected, bool exact)
    {
        ++cases;
        const struct
        {
            const char* where;
            const Seen& got;
            const Seen& expected;
            int& lost;
        } holders[] = {{"the deck", got.deck, expected.deck, deck},
                       {"deck 2's later load", got.laterLoad, expected.laterLoad, laterLoad},
                       {"the files", got.files, expected.files, files}};
        for (const auto& h : holders)
            if (!(exact ? h.got.sameGrid(h.expected) : h.got.nearGrid(h.expected))) {
                ++h.lost;
                ADD_FAILURE() << h.where << " hold " << h.got.text() << ", the same press once loaded made "
                              << h.expected.text();
            }
        if (got.multiplier != expected.multiplier) {
            ++shown;
            ADD_FAILURE() << "the deck shows " << got.multiplier.toStdString() << ", after the load "
                          << expected.multiplier.toStdString();
        }
    }
    void print(const char* what) const
    {
        std::printf("%s: lost in the deck %d, in a later load %d, in the files %d, multiplier shown wrong %d, "
                    "of %d\n",
                    what, deck, laterLoad, files, shown, cases);
    }
};

TEST_F(FirstAnalysisGridEditTest, AGridEditDuringTheFirstAnalysisIsInTheDeckALaterLoadAndTheFiles)
{
    const struct
    {
        const char* name;
        int edits;
    } edits[] = {{"a tempo typed", Tempo}, {"the grid moved", Move}, {"a tempo typed, then the grid moved", Tempo | Move}};
    const int overview = (int(rendertest::ClickRate * TrackSeconds) + 255) / 256;
    Lost lost;
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        // The same edit once the track has loaded: the user's values as the
        // deck, a later load and the files keep them.
        Holders after;
        editAndLoadAgain(newTrack(), engineCalls(edit.edits), -1, true, after);
        if (HasFatalFailure())
            return;
        ASSERT_NEAR(after.deck.tempo, edit.edits & Tempo ? TypedTempo : 120.0, 0.01) << after.deck.text();
        ASSERT_TRUE(after.deck.startsAt(edit.edits & Move ? Moved : 0)) << after.deck.text();
        for (const auto& press : AnalysisMoments) {
            SCOPED_TRACE(std::to_string(press.ms) + " ms into the analysis");
            Holders during;
            editAndLoadAgain(newTrack(), engineCalls(edit.edits), press.ms, press.gridFound, during);
            if (HasFatalFailure())
                return;
            lost.compare(during, after, true);
            // The rest is the analysis's: the whole track's overview, its
            // loop and cue.
            EXPECT_EQ(during.files.peaks, overview);
            EXPECT_TRUE(during.files.sameMarks(after.files)) << during.files.text() << " / " << after.files.text();
            EXPECT_TRUE(during.laterLoad.sameMarks(after.laterLoad))
                << during.laterLoad.text() << " / " << after.laterLoad.text();
        }
    }
    lost.print("the engine's grid edits during the first analysis");
}

// The tempo edits of the deck's own controls: the multipliers, which scale
// the tempo the track has, and a tempo typed into the tempo field.
struct ControlPress
{
    const char* name;
    Press press;
    double tempo;            // of the 120 BPM track, once edited
    const char* multiplier;  // the multiplier the deck shows then
};

const ControlPress ControlPresses[] = {
    {"*2", multiplierPressed(2.0), 240.0, "*2"},
    {"*1/2", multiplierPressed(0.5), 60.0, "*1/2"},
    {"*2, then *1/2",
     [](Session& s) {
         multiplierPressed(2.0)(s);
         multiplierPressed(0.5)(s);
     },
     60.0, "*1/2"},
    {"126 typed", tempoTyped("126"), 126.0, "*1"},
};


TEST_F(FirstAnalysisGridEditTest, ATempoPressedOnTheDecksControlsDuringTheFirstAnalysisIsKept)
{
    Lost lost;
    for (const ControlPress& p : ControlPresses) {
        SCOPED_TRACE(p.name);
        Holders after;
        editAndLoadAgain(newTrack(), p.press, -1, true, after);
        if (HasFatalFailure())
            return;
        ASSERT_NEAR(after.deck.tempo, p.tempo, 0.01) << after.deck.text();
        ASSERT_EQ(after.multiplier, p.multiplier);
        for (const auto& at : AnalysisMoments) {
            SCOPED_TRACE(std::to_string(at.ms) + " ms into the analysis");
            Holders during;
            editAndLoadAgain(newTrack(), p.press, at.ms, at.gridFound, during);
            if (HasFatalFailure())
                return;
            lost.compare(during, after, false);
        }
    }
    lost.print("the deck's tempo controls during the first analysis");
}

// When, as deck 1 loads a track analysed before, the press is made: as the
// load is asked for (on a deck that was empty, or that held another track
// at another tempo), while the load waits for the track's files (held by
// the test), or some time into the load, wherever it has come by then.
struct LoadMoment
{
    // What deck 1 holds before: nothing, another track at another tempo, or
    // the track, which it loads again as the time-stretch mode changes.
    enum Before { Empty, OtherTrack, TheTrack };
    const char* name;
    Before before;
    bool heldOnTheFiles;
    int ms;   // -1: once the track has loaded
};

// Deck 1 loads the track, which a session before analysed, and the press
// is made at the moment; then deck 2 loads the track, and the program quits.
void pressAsItLoads(const QString& track, const QString& other, const Press& press, const LoadMoment& at,
                    Holders& seen)
{
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    AnalysisClock unheld(INT_MAX);
    {
        Session s(unheld);
        s.setTrackName(0, track);
        ASSERT_TRUE(s.loaded(0, trackPath)) << "the track was not analysed";
        s.quit();
    }
    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
    Session s(unheld);
    if (at.before != LoadMoment::Empty) {
        const QString first = at.before == LoadMoment::OtherTrack ? other : track;
        s.setTrackName(0, first);
        ASSERT_TRUE(s.loaded(0, juce::String::fromUTF8(first.toUtf8().constData()))) << "the first track did not load";
        ASSERT_TRUE(s.showsTrackTempo(0)) << "the deck does not show the first track's tempo";
    }
    const vyr::weak_ref<TimeStretchableAudioSource> before(s.signalPath(0)->source().get());
    // The test's thread is the program's main thread from the engine's
    // first idle pass on, and the surface's loads begin there at once.
    ASSERT_TRUE(waitFor([&] { return s.timer->onMainThread(); }, 20000));
    const auto release = std::make_shared<std::atomic<bool>>(false);
    if (at.heldOnTheFiles)
        TrackFolderWork::post(trackPath, "held by the test", [release] {
            while (!release->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    const int announced = s.reports->announced();
    if (at.before == LoadMoment::TheTrack)
        s.changeTimeStretchMode();
    else
        s.setTrackName(0, track);
    if (at.heldOnTheFiles) {
        ASSERT_TRUE(waitFor([&] { return s.reports->announced() > announced; }, 20000))
            << "the load did not open the track";
    } else if (at.ms > 0) {
        waitFor([] { return false; }, at.ms);
    } else if (at.ms < 0) {
        ASSERT_TRUE(s.loaded(0, trackPath, before) && s.showsTrackTempo(0)) << "the track did not load";
    }
    press(s);
    if (at.heldOnTheFiles) {
        EXPECT_FALSE(s.signalPath(0)->source()->loader()->hasAnalysis()) << "the load was not held";
        release->store(true);
    }
    vyr::ref_ptr<TimeStretchableAudioSource> source = s.loaded(0, trackPath, before);
    ASSERT_TRUE(source) << "the track did not load";
    // Every press has reached the deck once it shows the tempo of its grid.
    ASSERT_TRUE(s.showsTrackTempo(0)) << s.reports->tempo(0) << " reported, " << source->tempo() << " held";
    followTheTrack(s, track, std::move(source), seen);
}

TEST_F(LoadTempoPressTest, ATempoPressedOnTheDecksControlsAsAnAnalysedTrackLoadsIsKept)
{
    const LoadMoment moments[] = {
        {"as the load is asked for, on an empty deck", LoadMoment::Empty, false, 0},
        {"as the load is asked for, on a deck holding a 100 BPM track", LoadMoment::OtherTrack, false, 0},
        {"as the deck reloads the track", LoadMoment::TheTrack, false, 0},
        {"while the load waits for the track's files", LoadMoment::Empty, true, 0},
        {"while the load waits for the track's files, on a deck holding a 100 BPM track", LoadMoment::OtherTrack,
         true, 0},
        {"while the reload waits for the track's files", LoadMoment::TheTrack, true, 0},
        {"50 ms into the load", LoadMoment::Empty, false, 50},
        {"250 ms into the load, on a deck holding a 100 BPM track", LoadMoment::OtherTrack, false, 250},
        {"100 ms into the reload", LoadMoment::TheTrack, false, 100},
        {"500 ms into the load", LoadMoment::Empty, false, 500},
    };
    const QString other = m_dir.filePath(QStringLiteral("other.wav"));
    ASSERT_TRUE(rendertest::writeClicks(other, 30.0, 100.0));
    Lost lost;
    const LoadMoment loaded = {"once the track has loaded", LoadMoment::Empty, false, -1};
    for (const ControlPress& p : ControlPresses) {
        SCOPED_TRACE(p.name);
        Holders after;
        pressAsItLoads(newTrack(), other, p.press, loaded, after);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(after.multiplier, p.multiplier);
        ASSERT_NEAR(after.deck.tempo, p.tempo, 0.01) << after.deck.text();
        for (const LoadMoment& at : moments) {
            SCOPED_TRACE(at.name);
            Holders during;
            pressAsItLoads(newTrack(), other, p.press, at, during);
            if (HasFatalFailure())
                return;
            lost.compare(during, after, false);
        }
    }
    lost.print("the deck's tempo controls as an analysed track loads");
}

} // namespace firstanalysis
