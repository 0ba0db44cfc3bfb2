// The gig timer on an injected engine time (ticks called by the test) and an
// injected wall clock: starting by duration or end time, the count into
// negative time, flashing, reset and the editing of the time text.

#include "controls/global/GigTimerControl.h"

#include "core/ZorletTimer.h"
#include "engine/EngineListener.h"
#include "state/RefcountedStateNode.h"
#include "state/ZorletStateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QTime>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Fixture of a gig timer under the test's control. Members are built in declaration order and
// destroyed in reverse, so the node, declared last, goes before the map, listener and timer it was
// given.
class GigTimerRig
{
public:
    GigTimerRig()
    {
        // The lambda reads the wallClock member at each call, so a test can set the wall time
        // after the rig is built.
        gig = new ZorletTimer::Receiver<GigTimerControl>(timer.get(), root.get(), listener.get(), map.get(),
                                                         [this] { return wallClock; });
        root->addChild(gig.get());
        map->notifyAllObservers();
    }
    // The node leaves the root here, while all members still exist, since they are destroyed only
    // after this body.
    ~GigTimerRig() { root->removeChild(gig.get()); }

    void type(const QString& text) { gig->timeValue()->translator<StringTranslator>()->setString(text); }
    QString shown() const { return gig->timeValue()->translator()->string(); }
    static void press(const vyr::ref_ptr<Property>& trigger) { trigger->translator<TwoStateTranslator>()->setOn(true); }
    static bool on(const vyr::ref_ptr<Property>& p) { return p->translator<TwoStateTranslator>()->isOn(); }
    static void setOn(const vyr::ref_ptr<Property>& p, bool v) { p->translator<TwoStateTranslator>()->setOn(v); }
    // The first argument is the absolute engine time in seconds. The step of 0.04 is the same at
    // every call, whatever time has passed since the last one, so the expected values rest on the
    // absolute time.
    void tick(double now) { gig->tick(now, 0.04, timer.get()); }
    bool counting() const { return on(gig->isCounting()); }
    bool flashing() const { return on(gig->isFlashing()); }

    QTime wallClock{12, 0, 0};
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get())};
    vyr::ref_ptr<GigTimerControl> gig;
};

} // namespace

// There is one sign for the whole text, even when two fields are negative: 0, -1, -5 gives
// "-00:01:05". Two digits are a minimum width, so 100 hours keeps all three.
TEST(GigTimerControlTest, FormatTimeSignsTheWholeTextAndPadsEachField)
{
    EXPECT_EQ(GigTimerControl::formatTime(1, 5, 9), "01:05:09");
    EXPECT_EQ(GigTimerControl::formatTime(0, -1, -5), "-00:01:05");
    EXPECT_EQ(GigTimerControl::formatTime(100, 0, 0), "100:00:00");
    EXPECT_EQ(GigTimerControl::formatTime(0, 0, 0), "00:00:00");
}

TEST(GigTimerControlTest, StartAndEndTriggersCountTheTypedTime)
{
    enum Trigger { Start, End };
    // Start rows leave the wall time as a null QTime, since a duration doesn't depend on it. End
    // rows take the next moment the typed time fits: 23:45 seen at 23:30:20 is 14 minutes 40
    // seconds away, and 1:00 seen at 22:10 lies past midnight, 2 hours 50 minutes away. 8:00 seen
    // at 9:00 gives 11 hours, so it is taken as eight in the evening and not as the next morning.
    const struct
    {
        const char* typed;
        Trigger trigger;
        QTime wall;
        bool starts;
        double seconds;   // from the press to the end of the count
    } cases[] = {
        {"01:30:45", Start, {}, true, 5400.0},          // the typed seconds are ignored
        {"00:00:00", Start, {}, false, 0.0},
        {"abc", Start, {}, false, 0.0},
        {"-1:30", Start, {}, false, 0.0},               // a negative duration
        {"5", Start, {}, true, 5 * 3600.0},             // no ":": hours
        {" 0 : 45 ", Start, {}, true, 45 * 60.0},
        {"23:45", End, {23, 30, 20}, true, 14 * 60.0 + 40.0},
        {"1:00", End, {22, 10, 0}, true, 2 * 3600.0 + 50 * 60.0},
        {"8:00", End, {9, 0, 0}, true, 11 * 3600.0},
        {"xyz", End, {9, 0, 0}, false, 0.0},
        {":30", End, {9, 10, 0}, true, 20 * 60.0},      // no hours: this hour
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        GigTimerRig rig;
        rig.wallClock = c.wall;
        // The engine time is moved off zero first, so a count that forgot to add the current time
        // to the duration would show in endTime.
        rig.tick(1000.25);
        // Typed while editing, so the text reaches the trigger as typed.
        GigTimerRig::setOn(rig.gig->isEditing(), true);
        rig.type(QString::fromUtf8(c.typed));
        GigTimerRig::setOn(rig.gig->isEditing(), false);
        GigTimerRig::press(c.trigger == Start ? rig.gig->startTimer() : rig.gig->endTimer());
        EXPECT_EQ(rig.counting(), c.starts);
        // Both triggers have to fall back to off after a press, also when the text was refused and
        // no count began. Otherwise the next press would be no change.
        EXPECT_FALSE(GigTimerRig::on(rig.gig->startTimer()));
        EXPECT_FALSE(GigTimerRig::on(rig.gig->endTimer()));
        if (c.starts) {
            // endTime is an absolute engine time, so the time of the press is taken off. For
            // "00:45" it is 1000.25 + 2700 = 3700.25.
            EXPECT_DOUBLE_EQ(rig.gig->endTime() - 1000.25, c.seconds);
        }
    }
}

TEST(GigTimerControlTest, DisplayCountsDownFlashesFromOneSecondAndRunsIntoNegativeTime)
{
    GigTimerRig rig;
    rig.tick(0.0);
    rig.type("01:30:45");
    GigTimerRig::press(rig.gig->startTimer());
    // The count ends at 5400 and the remaining time is cut toward zero. At 0.5 there are 5399.5
    // seconds left, shown as 01:29:59; at 5400.9 there are -0.9 left, still shown as 00:00:00
    // without a sign. Flashing begins when exactly one second is left, so 5398.9 (1.1 left) is
    // still steady.
    const struct
    {
        double elapsed;
        const char* shown;
        bool flashing;
    } steps[] = {
        {0.0, "01:30:00", false},
        {0.5, "01:29:59", false},
        {5398.9, "00:00:01", false},
        {5399.0, "00:00:01", true},
        {5400.0, "00:00:00", true},
        {5400.9, "00:00:00", true},
        {5401.0, "-00:00:01", true},
        {5460.5, "-00:01:00", true},
        {9000.0, "-01:00:00", true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.elapsed);
        rig.tick(s.elapsed);
        EXPECT_EQ(rig.shown(), s.shown);
        EXPECT_EQ(rig.flashing(), s.flashing);
        // Passing zero doesn't end the count; an hour after the end it is still counting.
        EXPECT_TRUE(rig.counting());
    }
}

TEST(GigTimerControlTest, ResetClearsACountAndAlwaysReturnsToIdle)
{
    GigTimerRig rig;
    rig.type("0:10");
    // With no count running, the reset leaves the typed time in place and only its trigger goes
    // back to off.
    GigTimerRig::press(rig.gig->resetTimer());
    EXPECT_EQ(rig.shown(), "00:10:00");
    EXPECT_FALSE(GigTimerRig::on(rig.gig->resetTimer()));

    GigTimerRig::press(rig.gig->startTimer());
    // No tick came before the start, so the ten minutes run from time 0 to 600. At 700 the count
    // is 100 seconds over, hence flashing.
    rig.tick(700.0);
    ASSERT_TRUE(rig.flashing());
    GigTimerRig::press(rig.gig->resetTimer());
    EXPECT_EQ(rig.shown(), "00:00:00");
    EXPECT_FALSE(rig.counting());
    EXPECT_FALSE(rig.flashing());
    EXPECT_FALSE(GigTimerRig::on(rig.gig->resetTimer()));
    // A tick after the reset must not bring the old count back to the display.
    rig.tick(701.0);
    EXPECT_EQ(rig.shown(), "00:00:00");
}

TEST(GigTimerControlTest, TypedTextIsNormalisedUnlessEditingAndEditingFreezesTheDisplay)
{
    GigTimerRig rig;
    rig.type("2:7");
    EXPECT_EQ(rig.shown(), "02:07:00");
    GigTimerRig::setOn(rig.gig->isEditing(), true);
    rig.type("3:1");
    EXPECT_EQ(rig.shown(), "3:1");
    GigTimerRig::setOn(rig.gig->isEditing(), false);
    // An empty text stays empty and isn't turned into "00:00:00".
    rig.type("");
    EXPECT_EQ(rig.shown(), "");

    rig.type("0:01");
    GigTimerRig::press(rig.gig->startTimer());
    rig.tick(10.0);
    EXPECT_EQ(rig.shown(), "00:00:50");
    GigTimerRig::setOn(rig.gig->isEditing(), true);
    // At 20 seconds 40 would be left, but the display keeps the 50 it had when editing began.
    rig.tick(20.0);
    EXPECT_EQ(rig.shown(), "00:00:50");
    GigTimerRig::setOn(rig.gig->isEditing(), false);
    // The count went on meanwhile.
    rig.tick(30.0);
    EXPECT_EQ(rig.shown(), "00:00:30");
}

TEST(GigTimerControlTest, RestartWhileCountingStartsFromTheShownHoursAndMinutes)
{
    GigTimerRig rig;
    rig.type("1:00");
    GigTimerRig::press(rig.gig->startTimer());
    rig.tick(1830.0);
    ASSERT_EQ(rig.shown(), "00:29:30");
    // The shown text is 00:29:30 (3600 - 1830 = 1770 seconds). The second start reads it like
    // typed text, so its 30 seconds are dropped and the new end is 1830 + 1740 = 3570.
    GigTimerRig::press(rig.gig->startTimer());
    EXPECT_TRUE(rig.counting());
    EXPECT_DOUBLE_EQ(rig.gig->endTime(), 1830.0 + 29 * 60.0);
}

TEST(GigTimerControlTest, EngineClockIdleDrivesTheTick)
{
    GigTimerRig rig;
    rig.timer->initForEngine();
    rig.timer->addReceiver(rig.gig.get());
    rig.type("0:01");
    GigTimerRig::press(rig.gig->startTimer());
    // Nothing calls tick directly here: the idle pass has to reach the receiver. Exactly two
    // seconds gone shows 58; any fraction more shows 57, so both pass.
    rig.timer->advanceAudioTime(2.0);
    rig.timer->idlePass();
    EXPECT_TRUE(rig.shown() == "00:00:58" || rig.shown() == "00:00:57") << rig.shown().toStdString();
}

TEST(GigTimerControlTest, ControllerThreadPressesConcurrentWithTicks)
{
    GigTimerRig rig;
    rig.type("0:05");
    std::atomic<bool> done{false};
    std::thread midi([&] {
        for (int i = 0; i < 200; ++i) {
            // The presses repeat as start, start, reset, so a start also meets a count that is
            // already running.
            vyr::ref_ptr<Property> p = i % 3 == 2 ? rig.gig->resetTimer() : rig.gig->startTimer();
            ExternalControllerTranslator::of(p->translator().get())->setValue(1.0f, ChangeSource::Direct, ChangeKind::Plain);
        }
        done = true;
    });
    double now = 0.0;
    // The main thread ticks for as long as the presses last, so both work on the same node at
    // once.
    while (!done.load())
        rig.tick(now += 0.04);
    // The triggers are read only after the join, when no press can still be under way.
    midi.join();
    EXPECT_FALSE(GigTimerRig::on(rig.gig->startTimer()));
    EXPECT_FALSE(GigTimerRig::on(rig.gig->resetTimer()));
}
