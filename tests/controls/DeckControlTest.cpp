/*
 * Exercises a single deck's controls against a recording engine. User input goes in as property
 * writes (setText, press, setKey), and the engine's reports go in through r.listener. Results are
 * read back from the properties and from the text log of engine calls. Taking the log also empties
 * it, so a test that compares the log takes it once after its setup to drop the setup's calls. A
 * fresh rig per test, or per case where the state would carry over, keeps the runs independent.
 */
#include "DeckControlRig.h"
#include "state/UserMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

using decktest::DeckRig;

namespace {

// Builds the expected log as a whole list, so a comparison with log.take() also fails on an extra
// call or a different order.
std::vector<std::string> calls(std::initializer_list<const char*> list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

} // namespace

TEST(DeckControlTest, RefusedPathsRevertTrackNameWithoutCallingTheEngine)
{
    DeckRig r;
    // A good track goes in first, so that a refusal has a name to fall back to.
    r.setText("TrackName", "/music/a.wav");
    EXPECT_EQ(r.log.take(), calls({"loadTrack(/music/a.wav,1)"}));
    for (const char* refused : {"/music/b.MP2", "/music/b.mp2", "/music/notes.txt", "/music/noext"}) {
        SCOPED_TRACE(refused);
        r.setText("TrackName", refused);
        EXPECT_EQ(r.text("TrackName"), "/music/a.wav");
        // Writing the old name back is itself a change of TrackName, so the empty log also shows
        // that the revert does not reload /music/a.wav.
        EXPECT_TRUE(r.log.take().empty());
    }
    EXPECT_EQ(r.deck->trackPath(), "/music/a.wav");
}

TEST(DeckControlTest, SamePathReloadsWithoutSavingFirst)
{
    DeckRig r;
    r.setText("TrackName", "/music/a.wav");
    r.log.take();
    // The same text again is no change of the property: the browser loads
    // by writing the path, so empty it first as a reload through it would.
    r.deck->stateChanged(r.leaf("TrackName").get());
    // The last argument is the save-first flag: 0 for the path the deck already holds, 1 when
    // another path replaces it.
    EXPECT_EQ(r.log.take(), calls({"loadTrack(/music/a.wav,0)"}));
    r.setText("TrackName", "/music/b.flac");
    EXPECT_EQ(r.log.take(), calls({"loadTrack(/music/b.flac,1)"}));
}

TEST(DeckControlTest, EmptyTrackNameUnloadsOnlyALoadedTrack)
{
    DeckRig r;
    // Notifies the deck directly, because writing "" over an already empty name would be no change
    // and would prove nothing.
    r.deck->stateChanged(r.leaf("TrackName").get());
    EXPECT_TRUE(r.log.take().empty());
    r.setText("TrackName", "/music/a.wav");
    r.setText("ArtistName", "Artist");
    r.setText("SongName", "Song");
    r.log.take();
    r.setText("TrackName", "");
    // An unload reaches the engine as loadTrack with an empty path; there is no separate call for
    // it.
    EXPECT_EQ(r.log.take(), calls({"loadTrack(,1)"}));
    EXPECT_EQ(r.text("ArtistName"), "");
    EXPECT_EQ(r.text("SongName"), "");
}

TEST(DeckControlTest, UnloadReturnsToZeroAndEmptiesTheDeck)
{
    DeckRig r;
    r.setText("TrackName", "/music/a.wav");
    r.log.take();
    r.press("Unload");
    EXPECT_FALSE(DeckRig::isOn(r.leaf("Unload")));
    EXPECT_EQ(r.text("TrackName"), "");
    // Matches on the start of the call, so the save-first flag is left open here.
    EXPECT_EQ(r.log.count("loadTrack(,"), 1);
}

TEST(DeckControlTest, AFailedLoadNamesItsPathAndAnUnloadOrTheNextLoadClearsIt)
{
    DeckRig r;
    r.setText("TrackName", "/music/gone.mp3");
    r.log.take();
    EXPECT_EQ(r.text("LoadFailed"), "");
    // The report carries just the deck index, so the path shown in LoadFailed has to come from
    // what the deck was last asked to load.
    r.listener->fileLoadingAborted(0);
    EXPECT_EQ(r.text("LoadFailed"), "/music/gone.mp3");
    r.setText("TrackName", "/music/b.flac");
    EXPECT_EQ(r.text("LoadFailed"), "");
    r.setText("TrackName", "");
    r.listener->fileLoadingAborted(0); // the unload's own report
    EXPECT_EQ(r.text("LoadFailed"), "") << "an unload is no failed load";
    // A path the deck refuses outright is named too, and the user told.
    vyr::takeUserMessages();
    r.setText("TrackName", "/music/notes.txt");
    EXPECT_EQ(r.text("LoadFailed"), "/music/notes.txt");
    const QStringList told = vyr::takeUserMessages();
    // An assertion that stops the test, since told[0] is read next.
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("/music/notes.txt: files of this type cannot be played")) << told[0].toStdString();
}

TEST(DeckControlTest, KeyButtonsStepResetAndRound)
{
    DeckRig r;
    r.press("IncrementKey");
    EXPECT_FLOAT_EQ(r.key(), 1.0f);
    r.press("IncrementKey", false);
    r.press("DecrementKey");
    // The key went to 1, then back to 0 with DecrementKey, which is still down. A plain step up
    // would now give 1, but with both buttons down the key ends at 0.
    r.press("IncrementKey");   // both held
    EXPECT_FLOAT_EQ(r.key(), 0.0f);

    struct Case { float key; const char* button; float expected; };
    // KeyReset drops the whole semitones and keeps the signed fraction: 3.25 gives 0.25 and -2.7
    // gives -0.7. A key as close to a whole number as 2.998 counts as whole and gives 0, not
    // 0.998. KeyResetDecimal does the opposite and takes 3.25 to 3.
    const Case cases[] = {
        {3.25f, "KeyReset", 0.25f}, {-2.7f, "KeyReset", -0.7f}, {2.998f, "KeyReset", 0.0f},
        {3.25f, "KeyResetDecimal", 3.0f}, {2.998f, "KeyResetDecimal", 2.998f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " at " + std::to_string(c.key));
        r.setKey(c.key);
        // Released first because consecutive cases use the same button: without this, the next
        // press would find it already on and change nothing.
        r.press(c.button, false);
        r.press(c.button);
        EXPECT_NEAR(r.key(), c.expected, 0.011f);
    }
}

TEST(DeckControlTest, PitchFlagsAndKeyLock)
{
    DeckRig r;
    // The flags have a dead zone around zero: 0.004 lights neither, while -0.02 further down
    // already lights KeyIsPitchedDown.
    r.setKey(0.004f);
    EXPECT_FALSE(DeckRig::isOn(r.leaf("KeyIsPitchedUp")));
    EXPECT_FALSE(DeckRig::isOn(r.leaf("KeyIsPitchedDown")));
    r.setKey(2.0f);
    EXPECT_TRUE(DeckRig::isOn(r.leaf("KeyIsPitchedUp")));
    r.setKey(-0.02f);
    EXPECT_TRUE(DeckRig::isOn(r.leaf("KeyIsPitchedDown")));
    r.setKey(2.0f);
    r.log.take();
    r.press("KeyTempoLock");
    EXPECT_FALSE(DeckRig::isOn(r.leaf("KeyIsPitchedUp")));
    r.setKey(-3.0f);
    // While the lock is on, a written key is put back to the one held before.
    EXPECT_FLOAT_EQ(r.key(), 2.0f);
    // The lock is the sole call logged, so the rejected -3 did not get through to the engine.
    EXPECT_EQ(r.log.take(), calls({"setKeyTempoLock(1)"}));
    r.press("KeyTempoLock", false);
    // The key of 2 was kept under the lock, so the flag comes back without a new key being set.
    EXPECT_TRUE(DeckRig::isOn(r.leaf("KeyIsPitchedUp")));
}

TEST(DeckControlTest, ClockAngleTurnsOnceEveryOnePointEightSeconds)
{
    DeckRig r;
    r.listener->trackLengthChanged(0, 44100 * 10, 44100.0);
    r.listener->positionChanged(0, int(0.9 * 44100), 0.0, 22050.0);
    // 0.9 s of a 1.8 s turn is half a turn. At 1.8 s the angle has to wrap to 0, as a value near 1
    // would fail the check below.
    EXPECT_NEAR(r.value("ClockAngle"), 0.5f, 0.01f);
    r.listener->positionChanged(0, int(1.8 * 44100), 0.0, 22050.0);
    EXPECT_NEAR(r.value("ClockAngle"), 0.0f, 0.01f);
    EXPECT_EQ(r.leaf("TrackPosition")->translator<IntegerTranslator>()->value(), int(1.8 * 44100));
}

TEST(DeckControlTest, ReverseTransportSwapsNudgeAndOffset)
{
    DeckRig r;
    DeckRig::setOn(r.at("/Engine/Preferences/TransportMode"), true);
    r.press("NudgeForward");
    r.press("NudgeForward", false);
    r.press("OffsetForward");
    // The forward offset arrives as offsetBackward. The nudge's release logs stopNudge, which
    // takes no direction, while releasing the offset button is not tried.
    EXPECT_EQ(r.log.take(), calls({"startNudge(0,0)", "stopNudge()", "offsetBackward(0)"}));
}

TEST(DeckControlTest, NothingReachesAGoneMixer)
{
    DeckRig r;
    r.engine->alive = false;
    r.setText("TrackName", "/music/a.wav");
    r.press("SeekTrackStart");
    EXPECT_TRUE(r.log.take().empty());
}

// ---- Play and cue

TEST(PlayCueControlTest, CueWhilePlayingJumpsToTheCueAndPauses)
{
    DeckRig r;
    r.loadTrackOf(60.0);
    // The cue at frame 1000 lies well away from the position reported below, so the jump shows in
    // the log as setSongPosition(1000).
    r.listener->cuePointChanged(0, 1000, true);
    r.press("Play");
    r.listener->positionChanged(0, 50000, 0.1, 22050.0);
    r.log.take();
    r.press("CueAction");
    EXPECT_FALSE(DeckRig::isOn(r.leaf("CueAction")));
    EXPECT_FALSE(DeckRig::isOn(r.leaf("Play")));
    const auto log = r.log.take();
    // At least one pause is required, not exactly one, so repeated pause calls are accepted; a
    // single play would fail the next check.
    EXPECT_GE(std::count(log.begin(), log.end(), "pause()"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "play()"), 0);
    EXPECT_NE(std::find(log.begin(), log.end(), "setSongPosition(1000)"), log.end());
}

TEST(PlayCueControlTest, CuePausedAwayFromTheCueMovesItAndStaysPaused)
{
    DeckRig r;
    DeckRig::setOn(r.at("/Engine/Preferences/QuantizeTo16th"), true);
    r.loadTrackOf(60.0);
    r.listener->positionChanged(0, 20000, 0.0, 22050.0);
    // Paused at frame 20000, away from the cue, the lamp is lit to show that a press would set the
    // cue here.
    EXPECT_TRUE(DeckRig::isOn(r.leaf("CueLEDState")));
    r.log.take();
    r.press("CueAction");
    const auto log = r.log.take();
    EXPECT_NE(std::find(log.begin(), log.end(), "setCuePoint(1)"), log.end());
    EXPECT_EQ(std::count(log.begin(), log.end(), "play()"), 0);
    EXPECT_FALSE(DeckRig::isOn(r.leaf("Play")));
}

TEST(PlayCueControlTest, OnBeatPulsesOncePerBeat)
{
    DeckRig r;
    r.loadTrackOf(60.0);
    r.press("Play");
    // Created after Play, so that changes of OnBeat made by loading or starting are not counted.
    mastertest::ChangeCounter beats(r.leaf("OnBeat"));
    // Bar phase in 0.05 steps over two bars: eight beat lines crossed, plus
    // the first report after starting (the stopped phase rests at half a beat).
    for (int i = 1; i <= 40; ++i)
        r.listener->positionChanged(0, i * 100, std::fmod(i * 0.05, 1.0) + 0.001, 22050.0);
    // A beat is a quarter of the bar phase, or five steps of 0.05, so 40 steps cross 8 lines, and
    // the first report makes 9. The added 0.001 keeps rounding from leaving a phase just short of
    // its line.
    EXPECT_EQ(beats.count.load(), 9);
    DeckRig::setOn(r.at("/Engine/Preferences/SendMIDIBeatFlash"), false);
    // Runs one more bar, whose four beats would bring the count to 13 if the preference were
    // ignored.
    for (int i = 41; i <= 60; ++i)
        r.listener->positionChanged(0, i * 100, std::fmod(i * 0.05, 1.0) + 0.001, 22050.0);
    EXPECT_EQ(beats.count.load(), 9);
}

TEST(PlayCueControlTest, SongPositionFlashesOnlyNearTheEndOfLongTracks)
{
    struct Case { double length, at; bool flashes; };
    // The first track has 19 s left but is too short to flash. The second is long enough but has
    // 41 s left. The third, with 26 s left, meets both conditions.
    const Case cases[] = {{119, 100, false}, {121, 80, false}, {121, 95, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " s at " + std::to_string(c.at));
        DeckRig r;
        r.loadTrackOf(c.length);
        r.press("Play");
        r.listener->positionChanged(0, int(c.at * 44100), 0.0, 22050.0);
        EXPECT_EQ(ExternalControllerTranslator::of(r.leaf("SongPosition")->translator().get())->flashing(),
                  c.flashes);
    }
}

TEST(PlayCueControlTest, TimesSplitIntoHoursMinutesSecondsHundredths)
{
    // 3725.5 s is 3600 + 2 * 60 + 5 + 0.5, the half second being 50 hundredths.
    const PlayCueControl::Clock c = PlayCueControl::splitTime(3725.5);
    EXPECT_EQ(c.hours, 1);
    EXPECT_EQ(c.minutes, 2);
    EXPECT_EQ(c.seconds, 5);
    EXPECT_EQ(c.hundredths, 50);
    DeckRig r;
    r.loadTrackOf(4000.0);
    r.listener->positionChanged(0, int(3725.5 * 44100), 0.0, 22050.0);
    EXPECT_EQ(r.leaf("ElapsedTime")->translator<TimeTranslator>()->timeText(), "01:02:05:50");
}

TEST(PlayCueControlTest, EndingExternalControlKeepsPlayingOnlyAFastPlatter)
{
    struct Case { double speed; bool playing; };
    for (const Case& c : {Case{0.5, true}, Case{0.1, false}}) {
        SCOPED_TRACE(c.speed);
        DeckRig r;
        r.loadTrackOf(60.0);
        r.press("Play");
        r.press("ExternalControl");
        // The speed has to be reported while external control is still on, since the release below
        // decides from it: 0.5 plays on, 0.1 stops.
        r.listener->controlSpeedChanged(0, c.speed);
        r.press("ExternalControl", false);
        EXPECT_EQ(DeckRig::isOn(r.leaf("Play")), c.playing);
    }
}

TEST(PlayCueControlTest, TrackEndRaisedOnTheAudioThreadPausesAtTheIdle)
{
    DeckRig r;
    r.loadTrackOf(60.0);
    r.press("Play");
    std::thread audio([&] {
        // Marks this thread as the audio thread, which makes the listener queue the track's end
        // instead of acting on it there.
        r.listener->markAudioThread();
        r.listener->trackEnded(0);
    });
    // Joining first means the report has surely been made, so Play still being on shows that it
    // was deferred and not merely late.
    audio.join();
    EXPECT_TRUE(DeckRig::isOn(r.leaf("Play")));
    r.listener->deliverDeferred();
    EXPECT_FALSE(DeckRig::isOn(r.leaf("Play")));
}

TEST(PlayCueControlTest, SyncTellsTheMasterSection)
{
    DeckRig r;
    r.press("Sync");
    EXPECT_EQ(r.log.count("setDeckSync(0,1)"), 1);
    EXPECT_TRUE(DeckRig::isOn(r.leaf("SyncLEDState")));
    r.press("SetDeckToSyncMaster");
    // The master section is told the deck's zero-based index, so 0 stands for this deck and not
    // for an unset value.
    EXPECT_EQ(r.at("/Engine/Master/MasterDeckSet")->translator<StringListTranslator>()->index(), 0);
}
