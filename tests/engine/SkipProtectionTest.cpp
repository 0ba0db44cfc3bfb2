// A deck under external control with its skip protection on, fed control
// readings as a timecode decoder would hand them over: the skip hold, the
// stop hold, the relative hold with its time-out, the events they raise,
// the holds the mixer reads, and how a held deck plays and syncs. The
// engine clock is moved by hand.

#include "ClickTrack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mixertest;

namespace {

struct ProtectionEvents : EngineObserver
{
    void relativeModeChanged(int deck, bool relative) override { add(deck, relative ? "relative" : "absolute"); }
    void relativeModeEntered(int deck) override { add(deck, "entered"); }
    void skipProtectionEnded(int deck, bool returned) override { add(deck, returned ? "returned" : "timed out"); }
    void freeWheelModeChanged(int deck, bool on) override { add(deck, on ? "free wheel" : "free wheel ended"); }
    void relativeSpeedModeReset(int deck) override { add(deck, "speed mode reset"); }
    void controlSpeedChanged(int deck, double speed) override
    {
        if (deck == 0)
            speeds.push_back(speed);
    }
    void playStateChanged(int deck, bool playing) override
    {
        if (deck == 0)
            plays.push_back(playing);
    }
    void add(int deck, const char* what)
    {
        if (deck == 0)
            heard.push_back(what);
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(heard);
        return out;
    }
    std::vector<std::string> heard;
    std::vector<double> speeds;
    std::vector<bool> plays;
};

using Heard = std::vector<std::string>;
using Constants = std::vector<std::pair<std::string, std::string>>;

// Deck 1 under external control, skip protection on; readings 10 ms apart.
struct ProtectionRig
{
    explicit ProtectionRig(Constants constants = {})
        : mixer(44100.0, std::move(constants))
    {
        mixer.listener->addObserver(&events);
        mixer.timer->idlePass();   // the test thread becomes the main thread
        elapse(0.01);
        path().setExternalControl(true, false, false);
        path().setSkipProtection(true);
    }
    ~ProtectionRig() { mixer.listener->removeObserver(&events); }

    SignalPath& path() { return *mixer.device->signalPath(0); }
    // A 5 s track of 120 BPM on the deck, its play position at the start.
    void loadTrack() { loadClickTrack(mixer, path(), folder.path("track.wav"), 5.0); }
    // Whether the deck follows a sync target of 128 BPM now: its playback
    // factor moves to 128 / 120 when it does. The factor is put back.
    bool followsSync()
    {
        TimeStretchableAudioSource& source = *path().source();
        const double factor = source.playbackFactor();
        path().setSyncTarget(128.0, true);
        const bool followed = source.playbackFactor() != factor;
        path().setSpeedScale(path().speedScale(), factor);
        return followed;
    }
    // A reading 10 ms after the last, at the given speed; the record moves
    // on by speed x 10 ms unless a position is given.
    void read(double speed, double at = -1.0)
    {
        position = at >= 0.0 ? at : position + speed * 10.0;
        path().controlReading(speed, position, 10.0);
    }
    void steady(int readings, double speed = 1.0)
    {
        for (int i = 0; i < readings; ++i)
            read(speed);
    }
    // The engine clock moves on by seconds in buffers of 10 ms, each
    // followed by an idle pass (a hold armed now fires within 10 ms of its time).
    void elapse(double seconds)
    {
        for (int i = 0; i < int(seconds * 100.0 + 0.5); ++i) {
            mixer.timer->advanceAudioTime(0.01);
            mixer.timer->idlePass();
        }
    }

    MixerRig mixer;
    streamingtest::TempFolder folder;
    ProtectionEvents events;
    double position = 60000.0;
};

} // namespace

TEST(SkipProtectionTest, ASkipHoldsTheDeckRelativeAndAGlitchGivesTheModeBack)
{
    ProtectionRig rig;
    rig.steady(5);
    EXPECT_FALSE(rig.path().skipProtectionHolds());
    EXPECT_TRUE(rig.events.take().empty());

    rig.read(1.0, rig.position + 1000.0);   // the needle leaves its groove
    EXPECT_TRUE(rig.path().skipDetected());
    EXPECT_TRUE(rig.path().skipProtectionHolds());
    EXPECT_TRUE(rig.path().relativeMode());
    EXPECT_EQ(rig.events.take(), Heard({"relative"}));
    rig.read(1.0, rig.position - 1000.0 + 10.0);   // and is back where it was
    EXPECT_EQ(rig.events.take(), Heard({"entered"}));
    rig.steady(20);

    rig.elapse(0.5);
    EXPECT_TRUE(rig.path().skipProtectionHolds()) << "the hold lasts 0.8 s";
    rig.elapse(0.4);
    EXPECT_FALSE(rig.path().skipProtectionHolds());
    EXPECT_FALSE(rig.path().relativeMode());
    EXPECT_EQ(rig.events.take(), Heard({"absolute"}));
}

TEST(SkipProtectionTest, ARealJumpOfTheNeedleKeepsTheDeckRelativeAndTheHoldEndsInTime)
{
    ProtectionRig rig(Constants{{"/Constants/SkipProtectionTime", "0.3"}});
    rig.loadTrack();
    rig.steady(5);
    rig.read(1.0, rig.position + 30000.0);   // dropped elsewhere on the record
    rig.steady(20);
    rig.elapse(0.2);
    EXPECT_TRUE(rig.path().skipDetected());
    EXPECT_FALSE(rig.followsSync()) << "held";
    rig.elapse(0.2);
    EXPECT_FALSE(rig.path().skipDetected());
    EXPECT_FALSE(rig.path().skipProtectionHolds()) << "the master clock takes the deck again";
    EXPECT_TRUE(rig.followsSync());
    EXPECT_TRUE(rig.path().relativeMode());
    EXPECT_EQ(rig.events.take(), Heard({"relative", "entered"}));
    // Switching the protection again clears what it noted.
    rig.read(1.0, rig.position + 30000.0);
    EXPECT_TRUE(rig.path().skipProtectionHolds());
    rig.path().setSkipProtection(true);
    EXPECT_FALSE(rig.path().skipProtectionHolds());
}

TEST(SkipProtectionTest, ReadingsThatAreNoSkipLeaveTheDeckAlone)
{
    struct Case
    {
        const char* what;
        double speed;
        double offset;   // from where the record should be
        bool protection;
        bool external;
    };
    const Case cases[] = {
        {"small wobble", 1.3, 50.0, true, true},
        {"a stop is the stop hold's", 0.0, 0.0, true, true},
        {"reversed by hand on the record", -1.0, 0.0, true, true},
        {"protection off", 1.0, 1000.0, false, true},
        {"not under external control", 1.0, 1000.0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProtectionRig rig;
        rig.path().setSkipProtection(c.protection);
        rig.path().setExternalControl(c.external, false, false);
        rig.steady(5);
        rig.read(c.speed, rig.position + c.speed * 10.0 + c.offset);
        EXPECT_FALSE(rig.path().skipDetected());
        EXPECT_FALSE(rig.path().relativeMode());
    }
}

TEST(SkipProtectionTest, ASuddenStopHoldsUntilTheSignalReturnsOrTheHoldEnds)
{
    ProtectionRig rig;
    rig.steady(5);
    rig.read(0.0);
    EXPECT_TRUE(rig.path().stopHeld());
    EXPECT_TRUE(rig.path().skipProtectionHolds());
    EXPECT_FALSE(rig.path().relativeHold()) << "an absolute deck has no relative hold";
    rig.read(1.0);
    EXPECT_FALSE(rig.path().stopHeld());
    EXPECT_EQ(rig.events.take(), Heard({"returned"}));

    rig.steady(5);
    rig.read(0.0);
    rig.elapse(0.3);
    EXPECT_TRUE(rig.path().stopHeld());
    rig.elapse(0.2);
    EXPECT_FALSE(rig.path().stopHeld());
    EXPECT_EQ(rig.events.take(), Heard({"timed out"}));

    // Slowed down by hand first: a real stop, no hold.
    rig.steady(5);
    for (double s : {0.6, 0.4, 0.2, 0.1})
        rig.read(s);
    rig.read(0.0);
    EXPECT_FALSE(rig.path().stopHeld());
    EXPECT_TRUE(rig.events.take().empty());
}

TEST(SkipProtectionTest, ARecordLeftAtRestStaysQuietOnceTheStopHoldRanOut)
{
    ProtectionRig rig;
    rig.steady(5);
    rig.read(0.0);
    rig.elapse(0.5);
    EXPECT_EQ(rig.events.take(), Heard({"timed out"}));
    for (int i = 0; i < 100; ++i) {   // two seconds at rest
        rig.read(0.0);
        rig.elapse(0.02);
        ASSERT_FALSE(rig.path().skipProtectionHolds()) << "reading " << i;
    }
    EXPECT_TRUE(rig.events.take().empty());

    // It turns again: nothing was held, so nothing returns; the next sudden
    // stop is held as the first was.
    rig.steady(5);
    EXPECT_TRUE(rig.events.take().empty());
    rig.read(0.0);
    EXPECT_TRUE(rig.path().stopHeld());
    rig.elapse(0.5);
    EXPECT_EQ(rig.events.take(), Heard({"timed out"}));
}

TEST(SkipProtectionTest, AFreeWheelingDeckPlaysOnAtTheHeldSpeedAndSyncLeavesItAlone)
{
    ProtectionRig rig(Constants{{"/Constants/FreeWheelTimeout", "1500"}});
    rig.loadTrack();
    rig.path().setRelativeMode(true);
    rig.steady(5, 1.08);
    rig.mixer.device->idle();
    EXPECT_EQ(rig.events.plays, std::vector<bool>({true}));
    rig.read(0.0);
    ASSERT_TRUE(rig.path().relativeHold());
    // Within the stop hold and after it ran out, the free wheel goes on.
    for (double seconds : {0.0, 0.5}) {
        rig.elapse(seconds);
        SCOPED_TRACE(seconds);
        EXPECT_DOUBLE_EQ(rig.path().speed(), 1.08);
        EXPECT_NEAR(rig.path().tempo(), 120.0 * 1.08, 1e-9);
        EXPECT_TRUE(rig.path().isPlaying());
        EXPECT_FALSE(rig.followsSync());
        rig.mixer.device->idle();
    }
    ASSERT_FALSE(rig.path().stopHeld());
    EXPECT_EQ(rig.events.plays, std::vector<bool>({true})) << "a free-wheeling deck does not report a stop";

    rig.elapse(1.1);
    ASSERT_FALSE(rig.path().relativeHold());
    EXPECT_EQ(rig.path().speed(), 0.0);
    EXPECT_FALSE(rig.path().isPlaying());
    rig.mixer.device->idle();
    EXPECT_EQ(rig.events.plays, std::vector<bool>({true, false}));
}

TEST(SkipProtectionTest, InRelativeModeAStopFreeWheelsAtTheLastSpeedForTheTimeout)
{
    ProtectionRig rig(Constants{{"/Constants/FreeWheelTimeout", "1500"}});
    EXPECT_EQ(rig.path().freeWheelTimeout(), 1500);
    rig.path().setRelativeMode(true);
    rig.events.take();
    rig.steady(5, 1.08);
    rig.read(0.0);
    EXPECT_TRUE(rig.path().relativeHold());
    EXPECT_DOUBLE_EQ(rig.path().heldSpeed(), 1.08);
    rig.events.speeds.clear();
    rig.mixer.device->idle();
    ASSERT_FALSE(rig.events.speeds.empty());
    EXPECT_DOUBLE_EQ(rig.events.speeds.back(), 1.08) << "the held speed is shown, not the lost signal's 0";

    // The signal comes back: both holds end.
    rig.read(1.0);
    EXPECT_FALSE(rig.path().relativeHold());
    EXPECT_EQ(rig.events.take(), Heard({"free wheel ended", "returned"}));

    // It does not: the stop hold ends after 0.4 s, the free wheel after 1.5 s.
    rig.steady(5, 1.08);
    rig.read(0.0);
    rig.elapse(0.5);
    EXPECT_EQ(rig.events.take(), Heard({"timed out"}));
    EXPECT_TRUE(rig.path().relativeHold());
    rig.elapse(1.1);
    EXPECT_FALSE(rig.path().relativeHold());
    EXPECT_EQ(rig.events.take(), Heard({"free wheel ended"}));
}

TEST(SkipProtectionTest, LeavingExternalControlEndsTheFreeWheelAndTheAutomaticRelativeSpeed)
{
    ProtectionRig rig;
    rig.path().setRelativeMode(true);
    rig.path().setAutoRelativeSpeed(true);
    rig.events.take();
    rig.steady(5);
    rig.read(0.0);
    ASSERT_TRUE(rig.path().relativeHold());
    rig.path().setExternalControl(false, false, false);
    EXPECT_FALSE(rig.path().relativeHold());
    EXPECT_FALSE(rig.path().autoRelativeSpeed());
    EXPECT_EQ(rig.events.take(), Heard({"free wheel ended", "speed mode reset"}));
    rig.path().setAutoRelativeSpeed(true);
    rig.path().setAutoRelativeSpeed(false);
    EXPECT_EQ(rig.events.take(), Heard({"speed mode reset"}));
}

TEST(SkipProtectionTest, TheConstantsAreObserved)
{
    ProtectionRig rig(Constants{{"/Constants/SkipProtectionTime", "1.5"},
                       {"/Constants/FreeWheelTimeout", "3000"},
                       {"/Constants/VinylCutoffSharpness", "0.25"}});
    EXPECT_DOUBLE_EQ(rig.path().skipProtectionTime(), 1.5);
    EXPECT_EQ(rig.path().freeWheelTimeout(), 3000);
    EXPECT_DOUBLE_EQ(rig.path().vinylCutoffSharpness(), 0.25);
    rig.steady(5);
    rig.read(1.0, rig.position + 1000.0);
    rig.read(1.0, rig.position - 990.0);
    rig.elapse(1.4);
    EXPECT_TRUE(rig.path().skipDetected());
    rig.elapse(0.2);
    EXPECT_FALSE(rig.path().skipDetected());
}
