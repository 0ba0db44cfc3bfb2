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

#include "DeckTempoSession.h"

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
#include "translators/NormalizedFloatTranslator.h"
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

using namespace decktempo;

constexpr double TypedTempo = 126.0;
constexpr int Moved = 3000;

using FirstAnalysisGridEditTest = NewTracks;

// When the user presses, counted on the analysis's clock, and whether the
// analysis has found a grid by then.
const struct
{
    int ms;
    bool gridFound;
} AnalysisMoments[] = {{100, false}, {1000, false}, {5000, false}, {8000, true}};

// Where the user's grid is: the deck that analysed the track, deck 2 that
// loads it afterwards, the files after the quit.
struct Holders
{
    Seen deck, laterLoad, files;
    // The multiplier deck 1 shows once the track has loaded.
    QString multiplier;
};

enum Edit { Tempo = 1, Move = 2 };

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
        Session s(&clock);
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
    double tempo;            // of the track, once edited
    const char* multiplier;  // the multiplier the deck shows then
    double bpm = 120.0;      // the track's own tempo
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
    // The fader where the deck held the other track, in percent (the load
    // sets it back to 0 %).
    float oldFader = 0.0f;
    // The load asked for on another thread (a controller's): it begins at
    // the engine's next idle.
    bool askedElsewhere = false;
};

// Deck 1 loads the track, which a session before analysed, and the press
// is made at the moment; then deck 2 loads the track, and the program quits.
void pressAsItLoads(const QString& track, const QString& other, const Press& press, const LoadMoment& at,
                    Holders& seen)
{
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    {
        Session s;
        s.setTrackName(0, track);
        ASSERT_TRUE(s.loaded(0, trackPath)) << "the track was not analysed";
        s.quit();
    }
    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
    Session s;
    double otherTempo = -1.0;
    if (at.before != LoadMoment::Empty) {
        const QString first = at.before == LoadMoment::OtherTrack ? other : track;
        s.setTrackName(0, first);
        ASSERT_TRUE(s.loaded(0, juce::String::fromUTF8(first.toUtf8().constData()))) << "the first track did not load";
        ASSERT_TRUE(s.showsTrackTempo(0)) << "the deck does not show the first track's tempo";
        otherTempo = s.signalPath(0)->source()->gridTempo();
        if (at.oldFader != 0.0f) {
            s.map->property("/Engine/Deck1/Deck/Speed")->translator<NormalizedFloatTranslator>()->setUnnormalized(
                at.oldFader);
            const double ratio = 1.0 + at.oldFader / 100.0;
            ASSERT_TRUE(waitFor([&] { return std::fabs(s.signalPath(0)->speed() - ratio) < 1e-4; }))
                << "the deck does not play at the fader's speed";
        }
    }
    const vyr::weak_ref<TimeStretchableAudioSource> before(s.signalPath(0)->source().get());
    // The test's thread is the program's main thread from the engine's
    // first idle pass on, and the surface's loads begin there at once.
    ASSERT_TRUE(waitFor([&] { return s.timer->onMainThread(); }, 20000));
    const auto release = holdTrackFiles(trackPath, at.heldOnTheFiles);
    const int announced = s.reports->announced();
    if (at.before == LoadMoment::TheTrack)
        s.changeTimeStretchMode();
    else if (at.askedElsewhere)
        std::thread([&] { s.setTrackName(0, track); }).join();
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
    if (at.before == LoadMoment::OtherTrack) {
        // Nothing pressed for the new track reached the one it replaced.
        Seen left;
        ASSERT_TRUE(Seen::inFiles(other, left)) << "no analysis beside the replaced track";
        EXPECT_NEAR(left.tempo, otherTempo, 0.01) << "the replaced track's files hold " << left.text();
    }
}

// Each press at each moment against the same press once the track has
// loaded: in the deck, a later load and the files, and the multiplier shown.
class LoadTempoPressTest : public NewTracks
{
protected:
    template <std::size_t PressCount, std::size_t MomentCount>
    void pressAtEachMoment(const ControlPress (&presses)[PressCount], const LoadMoment (&moments)[MomentCount],
                           const char* what)
    {
        const QString other = m_dir.filePath(QStringLiteral("other.wav"));
        ASSERT_TRUE(rendertest::writeClicks(other, 30.0, 100.0));
        Lost lost;
        const LoadMoment loaded = {"once the track has loaded", LoadMoment::Empty, false, -1};
        for (const ControlPress& p : presses) {
            SCOPED_TRACE(p.name);
            Holders after;
            pressAsItLoads(newTrack(p.bpm), other, p.press, loaded, after);
            if (HasFatalFailure())
                return;
            ASSERT_EQ(after.multiplier, p.multiplier);
            ASSERT_NEAR(after.deck.tempo, p.tempo, 0.01) << after.deck.text();
            for (const LoadMoment& at : moments) {
                SCOPED_TRACE(at.name);
                Holders during;
                pressAsItLoads(newTrack(p.bpm), other, p.press, at, during);
                if (HasFatalFailure())
                    return;
                lost.compare(during, after, false);
            }
        }
        lost.print(what);
    }
};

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
    pressAtEachMoment(ControlPresses, moments, "the deck's tempo controls as an analysed track loads");
}

// A tempo pressed as a load is asked for acts on the new track as it would
// once loaded: with the fader the track gets (the load sets the old track's
// +4 % back to 0 %), a step refused past the highest tempo leaving the tempo
// and the multiplier shown as they were, and, for a load asked from a
// controller's thread, which begins at the engine's next idle, not on the
// old track or its files.
TEST_F(LoadTempoPressTest, ATempoPressedAsALoadIsAskedForActsOnTheNewTrackAsOnceLoaded)
{
    const ControlPress presses[] = {
        {"126 typed", tempoTyped("126"), 126.0, "*1"},
        {"*2", multiplierPressed(2.0), 240.0, "*2"},
        {"*4 past the highest", multiplierPressed(4.0), 200.0, "*1", 200.0},
        {"*4 past the highest, then *1",
         [](Session& s) {
             multiplierPressed(4.0)(s);
             multiplierPressed(1.0)(s);
         },
         200.0, "*1", 200.0},
    };
    const LoadMoment moments[] = {
        {"as the load is asked for, the old track's fader at +4 %", LoadMoment::OtherTrack, false, 0, 4.0f},
        {"while the load waits for the track's files, the old track's fader at +4 %", LoadMoment::OtherTrack, true,
         0, 4.0f},
        {"50 ms into the load, the old track's fader at +4 %", LoadMoment::OtherTrack, false, 50, 4.0f},
        {"as a controller asks for the load, on a deck holding a 100 BPM track", LoadMoment::OtherTrack, false, 0,
         0.0f, true},
        {"as a controller asks for the load, the old track's fader at +4 %", LoadMoment::OtherTrack, false, 0, 4.0f,
         true},
    };
    pressAtEachMoment(presses, moments, "tempo presses as a load is asked for");
}

} // namespace firstanalysis
