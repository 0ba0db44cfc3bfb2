// The scratch-wheel node over a recording deck facade, its timers driven
// by a stepped engine clock.

#include "DeckControlRig.h"
#include "controls/ScratchWheelControl.h"
#include "translators/DeltaActionTranslator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using mastertest::CallLog;

// Records the wheel calls of one deck with their arguments. The same log goes to the base class,
// so its calls and these stand in one sequence, which the tests compare exactly.
class WheelDeck : public decktest::RecordingDeck
{
public:
    WheelDeck(CallLog* log, int deck) : RecordingDeck(log, deck), m_log(log) {}
    void moveScratchWheel(double d) override { m_log->add("moveScratchWheel", d); }
    void setWheelSpeed(int32_t mode, double speed) override { m_log->add("setWheelSpeed", int(mode), speed); }
    void setMouseScratch(bool on) override { m_log->add("setMouseScratch", on); }
    void setWheelTouched(bool on) override { m_log->add("setWheelTouched", on); }
    void releaseScratchWheel() override { m_log->add("releaseScratchWheel"); }
    void setScratchSpeed(bool on, double a, double b) override { m_log->add("setScratchSpeed", on, a, b); }
    void setControlMode(int32_t mode) override { m_log->add("setControlMode", int(mode)); }
    void offsetPhase(int32_t frames) override { m_log->add("offsetPhase", int(frames)); }

private:
    CallLog* const m_log;
};

class WheelEngine : public mastertest::RecordingEngine
{
public:
    explicit WheelEngine(CallLog* log) : RecordingEngine(log), m_deck(log, 0) {}
    // Deck 0 is a member, so the pointer is good as long as the engine lives; other indexes get
    // null.
    DeckWrapper* deck(int index) override { return index == 0 ? &m_deck : nullptr; }

private:
    WheelDeck m_deck;
};

// Ticks at 1 MHz, moved only by the test.
class SteppedClock : public HighPerformanceTimer::Clock
{
public:
    int64_t frequency() const noexcept override { return 1000000; }
    int64_t ticks() const noexcept override { return m_ticks.load(); }
    int64_t milliseconds() const noexcept override { return ticks() / 1000; }
    // Adding 0.5 rounds to the nearest tick instead of cutting off: 0.025 s becomes 25000 ticks.
    // This holds for seconds of zero or more.
    void advance(double seconds) noexcept { m_ticks += int64_t(seconds * 1e6 + 0.5); }

private:
    // Atomic, so that a read on another thread while the test moves the clock is no data race.
    std::atomic<int64_t> m_ticks{0};
};

// The wheel node alone below "/Engine/Deck1/Deck", with the preferences,
// the deck leaves and the master zoom it observes.
class WheelRig
{
public:
    // The order matters: the leaves the wheel observes exist before it is built, the engine is
    // alive before the observers are notified, and the start-up calls are thrown away at the end
    // so that a test begins with an empty log.
    WheelRig()
    {
        listener->setEngineWrapper(engine.get());
        timer->initForEngine();
        deckNode = new RefcountedStateNode(root.get(), "Deck1", map.get());
        root->addChild(deckNode.get());
        node = new RefcountedStateNode(deckNode.get(), "Deck", map.get());
        deckNode->addChild(node.get());
        QStringList nine;
        for (int i = 1; i <= 9; ++i)
            nine << QString::number(i);
        // Index 4 is the text 5, the sensitivity that the expected numbers below are worked out
        // with.
        create("/Engine/Preferences/ScratchSensivity", makeStringListState(4, 4, nine));
        create("/Engine/Preferences/NudgeSensivity", makeStringListState(4, 4, nine));
        create("/Engine/Preferences/PlatterSpeedTolerance",
               makeStringListState(0, 0, {"Low", "Medium", "High", "Very High"}));
        // 200 ms, so that the ramps below end before the touch does.
        create("/Engine/Preferences/WheelStoppedMovingTime",
               makeNormalizedFloatState(0.2f, 0.05f, 0, 1000, 0, "%.2f %%", 0));
        create("/Engine/Master/WaveformZoom", makeNormalizedFloatState(0.5f, 0.5f, 1, 40, 0, "%.1f s", 0));
        create("/Engine/Deck1/Deck/Speed", makeNormalizedFloatState(0.5f, 0.5f, -8, 8, 0.01f, "%.2f %%", 0));
        create("/Engine/Deck1/Deck/ExternalControl", makeTwoStateState(0, 0, "Off", "On"));
        wheel = new ZorletTimer::Receiver<ScratchWheelControl>(node.get(), listener.get(), map.get(), 0, timer.get());
        engine->alive = true;
        map->notifyAllObservers();
        // Platter readings count from the engine's first second on.
        step(2.0);
        log.take();
    }

    vyr::ref_ptr<Property> leaf(const char* name) const { return map->property(QByteArray("/Engine/Deck1/Deck/") + name); }
    void set(const char* name, float normalized)
    {
        ExternalControllerTranslator::of(leaf(name)->translator().get())->setValue(normalized, 0, 0);
    }
    void setOn(const char* name, bool on) { leaf(name)->translator<TwoStateTranslator>()->setOn(on); }
    bool isOn(const char* name) const { return leaf(name)->translator<TwoStateTranslator>()->isOn(); }
    void setMode(int index) { leaf("ControlMode")->translator<StringListTranslator>()->setIndex(index); }
    int mode() const { return leaf("ControlMode")->translator<StringListTranslator>()->index(); }
    void playing(bool on) { listener->playStateChanged(0, on); }
    // The engine clock moves on by seconds, in buffers short enough to keep
    // the timer on audio time, then the idle pass ticks.
    void step(double seconds)
    {
        // Splits the time into buffers of at most 0.05 s: 2 s gives 40, 0.025 s gives 1.
        // Subtracting 1e-9 keeps a quotient a hair above a whole number from adding a buffer.
        const int buffers = int(std::ceil(seconds / 0.05 - 1e-9));
        for (int i = 0; i < buffers; ++i)
            timer->advanceAudioTime(seconds / buffers);
        // Both audio time and the clock have moved before the idle pass, so its tick sees the
        // whole step.
        clock.advance(seconds);
        timer->idlePass();
    }
    // Gives n idle passes where one long step would give a single one; ramps and timeouts that
    // follow each other need the passes in between.
    void steps(int n, double seconds)
    {
        for (int i = 0; i < n; ++i)
            step(seconds);
    }
    // Also takes just the beginning of a call, such as setWheelSpeed(1 with the speed left off.
    bool logged(const std::string& call) const { return log.count(call) > 0; }

    SteppedClock clock;
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    vyr::ref_ptr<RefcountedStateNode> deckNode, node;
    CallLog log;
    vyr::ref_ptr<WheelEngine> engine{new WheelEngine(&log)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get(), clock)};
    // Declared last, so it is released before the timer, the listener and the nodes it was built
    // with.
    vyr::ref_ptr<ScratchWheelControl> wheel;

private:
    void create(const QByteArray& path, const State& initial)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
    }
};

using Calls = std::vector<std::string>;

} // namespace

TEST(ScratchWheelControlTest, LeavesSitBesideTheDeckNodeWithTheirStartValues)
{
    WheelRig rig;
    EXPECT_EQ(rig.mode(), 0);
    EXPECT_TRUE(rig.isOn("TouchEnable"));
    EXPECT_FALSE(rig.isOn("ExternalPlatterControlled"));
    EXPECT_FLOAT_EQ(ExternalControllerTranslator::of(rig.leaf("ExternalPlatterSpeed")->translator().get())->value(), 0.5f);
    EXPECT_NE(rig.leaf("ExternalScratchWheelMove")->translator<DeltaActionTranslator>().get(), nullptr);
    EXPECT_NE(rig.leaf("Reverse")->translator<TwoStateTranslator>().get(), nullptr);
}

struct ModeCase
{
    int mode;
    const char* name;
};

class ScratchWheelModeTest : public ::testing::TestWithParam<ModeCase>
{
};

// Choosing mode 1 or 2 switches touch off. The chosen mode is remembered while TouchEnable moves
// the wheel to mode 0, and comes back when touch is switched off.
TEST_P(ScratchWheelModeTest, CdjOrHybridSwitchTouchOffAndTouchSwitchesBackAndForth)
{
    const ModeCase c = GetParam();
    WheelRig rig;
    rig.setMode(c.mode);
    EXPECT_FALSE(rig.isOn("TouchEnable"));
    EXPECT_EQ(rig.log.take(), (Calls{"setControlMode(" + std::to_string(c.mode) + ")"}));
    // Touch on selects Vinyl; touch off returns to the mode chosen before.
    rig.setOn("TouchEnable", true);
    EXPECT_EQ(rig.mode(), 0);
    rig.setOn("TouchEnable", false);
    EXPECT_EQ(rig.mode(), c.mode);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScratchWheelModeTest,
                         ::testing::Values(ModeCase{1, "CDJ"}, ModeCase{2, "Hybrid"}),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

TEST(ScratchWheelControlTest, TouchSwitchedOffFirstReturnsToCdj)
{
    WheelRig rig;
    // No mode has been chosen that the wheel could return to, so 1 is the fallback.
    rig.setOn("TouchEnable", false);
    EXPECT_EQ(rig.mode(), 1);
    EXPECT_EQ(rig.log.take(), (Calls{"setControlMode(1)"}));
}

struct ReleaseCase
{
    const char* name;
    bool playing;
    float move; // the wheel's last step before it is let go
    bool ramps;
};

class ScratchWheelReleaseTest : public ::testing::TestWithParam<ReleaseCase>
{
};

// With the default sensitivity a wheel step of x scratches at 64 x 5 x
// 18.18 / 365 = 15.94 x the normal speed.
TEST_P(ScratchWheelReleaseTest, VinylReleaseBelowSpeedWhilePlayingRampsBack)
{
    const ReleaseCase c = GetParam();
    WheelRig rig;
    rig.playing(c.playing);
    rig.set("ExternalScratchWheelTouch", 1.0f);
    EXPECT_EQ(rig.log.take(), (Calls{"setControlMode(0)", "setWheelTouched(1)", "beginManualMove()"}));
    // With the factor of 15.94 a step of 0.05 scratches at 0.8 x the speed and one of 0.1 at 1.59
    // x. The first ramps up when let go; the second is already faster and does not. A paused deck
    // gets no ramp even for the small step.
    rig.set("ExternalScratchWheelMove", c.move);
    ASSERT_EQ(rig.log.take().size(), 1u);
    rig.set("ExternalScratchWheelTouch", 0.0f);
    if (!c.ramps) {
        EXPECT_FALSE(rig.logged("setScratchSpeed(1"));
        return;
    }
    // 0.06 s x 5 / sensitivity 5: back to speed in 60 ms.
    EXPECT_EQ(rig.log.take(), (Calls{"setScratchSpeed(1,60,60)", "moveScratchWheel(0)"}));
    // Two steps make 50 ms, still inside the ramp of 60 ms; the third reaches 75 ms and ends it.
    rig.steps(2, 0.025);
    EXPECT_TRUE(rig.log.take().empty());
    rig.step(0.025);
    EXPECT_EQ(rig.log.take(), (Calls{"releaseScratchWheel()", "endManualMove()", "setScratchSpeed(0,0,0)",
                                     "setControlMode(0)"}));
    // The touch ends once the wheel has not moved for WheelStoppedMovingTime.
    rig.steps(6, 0.025);
    // The take above emptied the log, so this is a second call. 75 ms and 150 ms make 225 ms since
    // the wheel was let go, past the 200 ms set in the rig.
    EXPECT_TRUE(rig.logged("setScratchSpeed(0,0,0)"));
}

INSTANTIATE_TEST_SUITE_P(
    Releases, ScratchWheelReleaseTest,
    ::testing::Values(ReleaseCase{"BelowSpeedPlaying", true, 0.05f, true},
                      ReleaseCase{"AboveSpeedPlaying", true, 0.1f, false},
                      ReleaseCase{"BelowSpeedPaused", false, 0.05f, false}),
    [](const ::testing::TestParamInfo<ReleaseCase>& i) { return std::string(i.param.name); });

TEST(ScratchWheelControlTest, MoveWithoutTouchNudgesInHybridMode)
{
    WheelRig rig;
    rig.set("ExternalScratchWheelMove", 1.0f);
    // 64 x 5 x 0.09 / 127.
    EXPECT_EQ(rig.log.take(), (Calls{"setControlMode(2)", "moveScratchWheel(0.226772)"}));
}

TEST(ScratchWheelControlTest, ExternalControlDropsWheelInput)
{
    WheelRig rig;
    rig.leaf("ExternalControl")->translator<TwoStateTranslator>()->setOn(true);
    rig.set("ExternalScratchWheelTouch", 1.0f);
    rig.set("ExternalScratchWheelMove", 0.5f);
    rig.set("MouseScratchOrNudge", 0.5f);
    EXPECT_TRUE(rig.log.take().empty());
}

TEST(ScratchWheelControlTest, PlatterFollowsTakesOverBelowAFifthAndHandsBackNearSpeed)
{
    WheelRig rig;
    rig.playing(true);
    rig.setOn("ExternalPlatterControlled", true);
    // Readings within half a second of taking control are ignored.
    rig.set("ExternalPlatterSpeed", 0.75f);
    rig.step(0.3);
    rig.set("ExternalPlatterSpeed", 0.7501f);
    rig.step(0.3);
    EXPECT_FALSE(rig.logged("setWheelSpeed(1"));

    rig.set("ExternalPlatterSpeed", 0.75f); // the first reading only starts the count
    // Steps of 0.03 s between readings stay below the 0.1 s after which the platter counts as
    // stopped.
    rig.step(0.03);
    rig.log.take();
    rig.set("ExternalPlatterSpeed", 0.7501f);
    EXPECT_EQ(rig.log.take(), (Calls{"setWheelSpeed(1,1)"}));
    rig.step(0.03);
    rig.set("ExternalPlatterSpeed", 0.6f); // a quarter of the speed: still following
    EXPECT_EQ(rig.log.take(), (Calls{"setWheelSpeed(1,0.25)"}));
    rig.step(0.03);
    rig.set("ExternalPlatterSpeed", 0.55f); // m = 0.11: the platter scratches the deck
    EXPECT_EQ(rig.log.take(), (Calls{"setWheelSpeed(0,1)", "setMouseScratch(1)", "setControlMode(0)",
                                     "setWheelTouched(1)", "beginManualMove()", "moveScratchWheel(0.111111)"}));
    rig.step(0.03);
    rig.set("ExternalPlatterSpeed", 0.74f); // within 10 % of the speed again
    EXPECT_EQ(rig.log.take(), (Calls{"moveScratchWheel(0.923077)"}));
    rig.step(0.03);
    rig.set("ExternalPlatterSpeed", 0.7401f);
    EXPECT_EQ(rig.log.take(), (Calls{"moveScratchWheel(0.923077)"}));
    // This step makes 0.06 s since the platter came back. The idle pass does the handover, as no
    // new reading has come in.
    rig.step(0.03); // 0.05 s after it came back
    EXPECT_EQ(rig.log.take(), (Calls{"setMouseScratch(0)", "releaseScratchWheel()", "endManualMove()",
                                     "setControlMode(2)", "setWheelSpeed(1,1)"}));

    // No reading for 0.1 s: the platter has stopped and scratches the deck to a halt.
    rig.step(0.15);
    EXPECT_EQ(rig.log.take(), (Calls{"setWheelSpeed(0,1)", "setMouseScratch(1)", "setControlMode(0)",
                                     "setWheelTouched(1)", "beginManualMove()", "moveScratchWheel(0)"}));
}

TEST(ScratchWheelControlTest, PlatterReadingsWaitHalfASecondAfterANewFile)
{
    WheelRig rig;
    rig.playing(true);
    rig.setOn("ExternalPlatterControlled", true);
    // Gets past the wait that taking control starts, so that the wait tested below can come from
    // the new file alone.
    rig.step(0.6);
    rig.set("ExternalPlatterSpeed", 0.75f);
    rig.step(0.03);
    rig.set("ExternalPlatterSpeed", 0.7501f);
    ASSERT_TRUE(rig.logged("setWheelSpeed(1,1)"));

    rig.listener->newFile(0, "", false);
    rig.log.take();
    rig.step(0.03);
    rig.set("ExternalPlatterSpeed", 0.6f);
    rig.step(0.4);
    // At 0.43 s after the file the reading is still ignored; the next one comes at 0.53 s and is
    // taken.
    rig.set("ExternalPlatterSpeed", 0.6001f);
    EXPECT_FALSE(rig.logged("setWheelSpeed(1,0.25"));
    rig.step(0.1);
    rig.set("ExternalPlatterSpeed", 0.6f);
    EXPECT_TRUE(rig.logged("setWheelSpeed(1,0.25)"));
}

TEST(ScratchWheelControlTest, ChoosingCdjEndsPlatterControl)
{
    // The two exclude each other from both sides: mode 1 switches platter control off, and
    // switching it on again moves the mode to 0.
    WheelRig rig;
    rig.setOn("ExternalPlatterControlled", true);
    rig.setMode(1);
    EXPECT_FALSE(rig.isOn("ExternalPlatterControlled"));
    rig.setOn("ExternalPlatterControlled", true);
    EXPECT_EQ(rig.mode(), 0);
}

// A controller's thread moves and touches the wheel while the idle ticks and
// a loader thread reports new files: every step sees the wheel whole.
TEST(ScratchWheelControlTest, ControllerLoaderAndIdleConcurrentThread)
{
    WheelRig rig;
    rig.playing(true);
    std::atomic<bool> done{false};
    std::thread controller([&] {
        for (int i = 0; i < 300; ++i) {
            // Touch, move and platter input repeat with different periods (7, 5 and 3), so that
            // their combinations vary. Platter control goes on at i = 0, 100 and 200 and off at
            // 50, 150 and 250.
            rig.set("ExternalScratchWheelTouch", i % 7 == 0 ? 1.0f : 0.0f);
            rig.set("ExternalScratchWheelMove", float(i % 5) * 0.02f);
            rig.set("ExternalPlatterSpeed", 0.7f + float(i % 3) * 0.01f);
            if (i % 50 == 0)
                rig.setOn("ExternalPlatterControlled", i % 100 == 0);
        }
        done = true;
    });
    std::thread loader([&] {
        for (int i = 0; i < 100 && !done; ++i) {
            rig.listener->newFile(0, "", false);
            rig.listener->trackLengthChanged(0, 44100 * 60, i % 2 ? 48000.0 : 44100.0);
        }
    });
    // The main thread plays the idle part and also moves the clock, so engine time passes while
    // the controller writes.
    while (!done)
        rig.step(0.01);
    // Both threads use rig and done by reference and have to end before these go out of scope.
    controller.join();
    loader.join();
    // One more second of ticks without input runs well past the 200 ms after which a touch ends.
    rig.steps(10, 0.1);
    EXPECT_GT(rig.log.count("moveScratchWheel"), 0);
}

TEST(ScratchWheelControlTest, PlatterSpeedCountsAgainstTheDeckSpeed)
{
    WheelRig rig;
    rig.playing(true);
    rig.leaf("Speed")->translator<NormalizedFloatTranslator>()->setUnnormalized(8.0f);
    rig.setOn("ExternalPlatterControlled", true);
    rig.step(0.6);
    rig.set("ExternalPlatterSpeed", 0.75f);
    rig.step(0.03);
    // This reading gives a platter speed of 0.5002 / 0.4998 = 1.0008. Against a deck set to +8 %
    // that is 1.0008 / 1.08 = 0.92667, which begins with the text looked for below.
    rig.set("ExternalPlatterSpeed", 0.7501f);
    // Normal speed on the platter is 1 / 1.08 of the deck's set speed.
    EXPECT_TRUE(rig.logged("setWheelSpeed(1,0.926"));
}
