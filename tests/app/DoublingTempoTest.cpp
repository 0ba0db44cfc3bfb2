// A doubled deck is its source's copy at the copy, whatever it held before:
// the tempo it plays, the multiplier it shows and acts from are the
// source's, and an edit made on the source after the doubling began reaches
// the copy. The doubling edits nothing: the files beside the track hold the
// last tempo edit after the quit, the source's, or one typed on the target
// after it. Deck D doubles deck A (its default source) in a session of the
// program, A paused or playing, D empty or holding the track already, with
// a tempo of its own typed before or after A's edit.

#include "DeckTempoSession.h"

#include "translators/NormalizedFloatTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

namespace doublingtempo {

using namespace decktempo;
using DoublingTempoTest = NewTracks;

constexpr int A = 0, D = 3;

double gridTempo(Session& s, int deck)
{
    const vyr::ref_ptr<TimeStretchableAudioSource> source = s.signalPath(deck)->source();
    return source ? source->gridTempo() : -1.0;
}

// The deck holds the track, and its controls show the tempo it has (within
// what the analysis's tempo, a hair off the track's, becomes at *4).
bool reportsTempo(Session& s, int deck, double bpm)
{
    constexpr double Near = 0.05;
    return waitFor(
        [&] { return std::fabs(gridTempo(s, deck) - bpm) < Near && std::fabs(s.reports->tempo(deck) - bpm) < Near; },
        20000);
}

// Deck A holds the track, and shows its tempo: the analysis's last grid's,
// which its multipliers scale (a hair off the first grid's, found halfway).
bool loadOntoA(Session& s, const QString& track, const juce::String& trackPath)
{
    s.setTrackName(A, track);
    return s.loaded(A, trackPath) && reportsTempo(s, A, 120.0) && s.showsTrackTempo(A);
}

// Deck D has doubled the track: the doubling has ended with the track loaded.
bool doublingEnded(Session& s, const juce::String& trackPath)
{
    const vyr::ref_ptr<Property> doubling = s.deckLeaf(D, "InstantDoubling");
    return waitFor(
        [&] {
            return !doubling->translator<TwoStateTranslator>()->isOn() && s.signalPath(D)->trackPath() == trackPath
                   && s.signalPath(D)->hasTrack();
        },
        30000);
}

void pressDoubleInstance(Session& s)
{
    s.deckLeaf(D, "DoubleInstance")->translator<TwoStateTranslator>()->setOn(true);
}

struct Case
{
    const char* name;
    bool targetHoldsTheTrack;
    const char* targetTyped;    // a tempo typed on D first (nullptr: none)
    bool typedAfterTheSource;   // D's tempo typed after A's edit
    Press sourceEdit;           // on A
    double sourceTempo;         // A's tempo once edited
    const char* sourceShown;    // A's multiplier then
    bool sourcePlays;
    // A's edit made this long after the doubling began, D's load held on
    // the track's file thread until then (-1: before the doubling).
    int editAfterMs;
    // Then *1/2 pressed on both decks.
    bool halveBoth;
    // The files' tempo after the quit where it is not the one A played: a
    // tempo D typed after A's edit is the track's last edit.
    double filesTempo = -1.0;
};

const Press Doubled = multiplierPressed(2.0, A);
const Press TypedThenDoubled = [](Session& s) {
    tempoTyped("126", A)(s);
    ASSERT_TRUE(reportsTempo(s, A, 126.0)) << "deck A does not play the typed tempo";
    multiplierPressed(2.0, A)(s);
};

TEST_F(DoublingTempoTest, ADoubledDeckTakesTheSourcesTempoMultiplierAndFiles)
{
    const Case cases[] = {
        {"D empty, A at *2", false, nullptr, false, Doubled, 240.0, "*2", false, -1, true},
        {"D empty, A playing at *2", false, nullptr, false, Doubled, 240.0, "*2", true, -1, true},
        {"D empty, A's *2 pressed as the doubling begins", false, nullptr, false, Doubled, 240.0, "*2", false, 0,
         false},
        {"D empty, A's *2 pressed 30 ms after the doubling began", false, nullptr, false, Doubled, 240.0, "*2",
         false, 30, false},
        {"D holding the track at a typed 110, A at *2", true, "110", false, Doubled, 240.0, "*2", false, -1, true},
        {"D holding the track at a typed 110, A playing at *2", true, "110", false, Doubled, 240.0, "*2", true, -1,
         false},
        {"D holding the track, A typed 126, then *2", true, nullptr, false, TypedThenDoubled, 252.0, "*2", false, -1,
         true},
        {"D holding the track, A at *2, then 110 typed on D", true, "110", true, Doubled, 240.0, "*2", false, -1,
         false, 110.0},
    };
    int wrongTempo = 0, wrongShown = 0, wrongAfterHalving = 0, wrongFiles = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString track = newTrack();
        const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
        Session s;
        ASSERT_TRUE(loadOntoA(s, track, trackPath)) << "deck A did not load the track";
        const auto typeOnTarget = [&] {
            if (!c.targetTyped)
                return;
            tempoTyped(c.targetTyped, D)(s);
            ASSERT_TRUE(reportsTempo(s, D, std::atof(c.targetTyped))) << "deck D does not play the typed tempo";
        };
        if (c.targetHoldsTheTrack) {
            s.setTrackName(D, track);
            ASSERT_TRUE(s.loaded(D, trackPath) && reportsTempo(s, D, 120.0)) << "deck D did not load the track";
            if (!c.typedAfterTheSource)
                typeOnTarget();
        }
        if (c.editAfterMs < 0) {
            c.sourceEdit(s);
            ASSERT_TRUE(reportsTempo(s, A, c.sourceTempo)) << "deck A does not play its edit";
        }
        if (c.typedAfterTheSource)
            typeOnTarget();
        if (HasFatalFailure())
            return;
        if (c.sourcePlays) {
            s.facade(A)->play();
            ASSERT_TRUE(waitFor([&] { return s.signalPath(A)->isPlaying(); })) << "deck A does not play";
        }
        const auto release = holdTrackFiles(trackPath, c.editAfterMs >= 0);
        pressDoubleInstance(s);
        if (c.editAfterMs >= 0) {
            if (c.editAfterMs > 0)
                waitFor([] { return false; }, c.editAfterMs);
            c.sourceEdit(s);
            release->store(true);
            ASSERT_TRUE(reportsTempo(s, A, c.sourceTempo)) << "deck A does not play its edit";
        }
        ASSERT_TRUE(doublingEnded(s, trackPath)) << "deck D did not double deck A";
        if (!reportsTempo(s, D, c.sourceTempo)) {
            ++wrongTempo;
            ADD_FAILURE() << "deck D plays " << gridTempo(s, D) << " (reported " << s.reports->tempo(D)
                          << "), deck A " << gridTempo(s, A);
        }
        if (s.multiplierShown(D) != c.sourceShown) {
            ++wrongShown;
            ADD_FAILURE() << "deck D shows " << s.multiplierShown(D).toStdString() << ", deck A "
                          << s.multiplierShown(A).toStdString();
        }
        double expected = c.sourceTempo;
        if (c.halveBoth) {
            // One button pressed on the track's two decks: one tempo.
            multiplierPressed(0.5, A)(s);
            multiplierPressed(0.5, D)(s);
            expected = c.sourceTempo / 2.0 * 0.5;
            ASSERT_TRUE(reportsTempo(s, A, expected)) << "deck A plays " << gridTempo(s, A);
            if (!reportsTempo(s, D, expected) || s.multiplierShown(D) != "*1/2") {
                ++wrongAfterHalving;
                ADD_FAILURE() << "after *1/2 on both, deck A plays " << gridTempo(s, A) << ", deck D "
                              << gridTempo(s, D) << " showing " << s.multiplierShown(D).toStdString();
            }
        }
        s.quit();
        ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
        Seen files;
        ASSERT_TRUE(Seen::inFiles(track, files)) << "no analysis beside the track";
        const double inFiles = c.filesTempo > 0.0 ? c.filesTempo : expected;
        if (std::fabs(files.tempo - inFiles) >= 0.01) {
            ++wrongFiles;
            ADD_FAILURE() << "the files hold " << files.text() << ", the last edit was " << inFiles;
        }
    }
    std::printf("doubling onto deck D: its tempo not A's %d, its multiplier not A's %d, not one tempo after *1/2 on "
                "both %d, the files not the last edit %d, of %d\n",
                wrongTempo, wrongShown, wrongAfterHalving, wrongFiles, int(std::size(cases)));
}

// A tempo pressed on deck D while it doubles deck A (its load held on the
// track's file thread, so that the press comes before the copy) waits for
// the copy, as every press on a doubling deck does, and acts on it as the
// same press would once the copy is in place: from the multiplier the copy
// shows, with the fader the copy has.
TEST_F(DoublingTempoTest, ATempoPressedOnADoublingDeckActsOnTheCopy)
{
    const struct
    {
        const char* name;
        Press press;
        double tempo;            // deck D's grid tempo afterwards
        const char* multiplier;  // and the multiplier it shows
    } cases[] = {
        {"*1/2", multiplierPressed(0.5, D), 60.0, "*1/2"},
        {"*1/2, then *4",
         [](Session& s) {
             multiplierPressed(0.5, D)(s);
             multiplierPressed(4.0, D)(s);
         },
         480.0, "*4"},
        {"126 typed, A's fader at +4 %", tempoTyped("126", D), 126.0 / 1.04, "*1"},
        {"the tempo reset",
         [](Session& s) { s.deckLeaf(D, "ResetTempo")->translator<TwoStateTranslator>()->setOn(true); }, 120.0, "*1"},
    };
    int wrong = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString track = newTrack();
        const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
        Session s;
        ASSERT_TRUE(loadOntoA(s, track, trackPath)) << "deck A did not load the track";
        Doubled(s);
        ASSERT_TRUE(reportsTempo(s, A, 240.0)) << "deck A does not play its edit";
        s.deckLeaf(A, "Speed")->translator<NormalizedFloatTranslator>()->setUnnormalized(4.0f);
        const auto release = holdTrackFiles(trackPath);
        pressDoubleInstance(s);
        c.press(s);
        release->store(true);
        ASSERT_TRUE(doublingEnded(s, trackPath)) << "deck D did not double deck A";
        if (!reportsTempo(s, D, c.tempo) || s.multiplierShown(D) != c.multiplier) {
            ++wrong;
            ADD_FAILURE() << "deck D plays " << gridTempo(s, D) << " showing " << s.multiplierShown(D).toStdString();
        }
        EXPECT_NEAR(gridTempo(s, A), 240.0, 0.01) << "deck A's tempo changed";
        EXPECT_EQ(s.multiplierShown(A), "*2");
    }
    std::printf("tempo presses on a doubling deck not acting on the copy: %d of %d\n", wrong, int(std::size(cases)));
}

} // namespace doublingtempo
