// The master node's clock controls over the recording facade: choosing the
// master deck (or the MIDI beat clock), the master tempo with its step,
// auto-repeat and tap, the clock's start and stop actions, and the engine's
// master events.

#include "MasterControlRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mastertest;

namespace {

// Puts the master node under time moved by hand: a held button repeats only as far as run() moves
// the timer on. Each test gets a fresh rig whose start-up has restored deck A as master.
class MasterClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The timer's set-up and first idle pass come ahead of rig.start(), so the node starts
        // with a timer whose main thread is already this one.
        rig.timer->initForEngine();
        rig.timer->idlePass();   // the test's thread is the timer's main thread
        rig.start();
    }
    // Engine time passes in 10 ms buffers, each followed by an idle pass.
    void run(double seconds)
    {
        // Rounded, since a quotient such as 0.99 / 0.01 can fall just below a whole number in
        // binary, and a plain cast would then lose a buffer.
        const int steps = int(std::lround(seconds / 0.01));
        for (int i = 0; i < steps; ++i) {
            rig.timer->advanceAudioTime(0.01);
            rig.clock.advance(0.01);
            rig.timer->idlePass();
        }
    }
    float tempo() const { return MasterRig::unit(rig.leaf(MasterControl::MasterTempo)); }
    // Checks that the tempo and its two step buttons are locked or free together, then answers for
    // all three. ADD_FAILURE records a mismatch and still lets the function return its value,
    // which a fatal assertion could not do here.
    bool tempoEditable() const
    {
        for (MasterControl::Leaf l :
             {MasterControl::MasterTempo, MasterControl::IncrementMasterTempo, MasterControl::DecrementMasterTempo})
            if (MasterRig::editable(rig.leaf(l)) != MasterRig::editable(rig.leaf(MasterControl::MasterTempo)))
                ADD_FAILURE() << "the three tempo leaves disagree";
        return MasterRig::editable(rig.leaf(MasterControl::MasterTempo));
    }
    vyr::ref_ptr<Property> mcIn() const { return rig.at("/Engine/ControllerDevicesControl/MCInDevices"); }

    MasterRig rig;
};

} // namespace

TEST_F(MasterClockTest, StartUpFollowsTheRestoredMasterDeckAndLocksTheTempo)
{
    // Deck A restored: the engine gets deck 0, the tempo is the deck's.
    EXPECT_EQ(MasterRig::index(rig.leaf(MasterControl::MasterDeck)), 0);
    EXPECT_FALSE(tempoEditable());
}

TEST_F(MasterClockTest, MasterDeckSetChoosesADeckOrTheClock)
{
    for (Writer w : {Writer::UserInterface, Writer::Controller}) {
        MasterRig::setOn(rig.leaf(MasterControl::AutoMasterDeck), true);
        // Comes after AutoMasterDeck, which sets the device back to 0 when it goes on. Choosing
        // device 1 in turn makes the clock master, so the deck chosen next has both to undo.
        MasterRig::setIndex(mcIn(), 1);
        rig.log.take();

        MasterRig::setIndex(rig.leaf(MasterControl::MasterDeckSet), 1, w);
        EXPECT_EQ(MasterRig::index(rig.leaf(MasterControl::MasterDeck)), 1) << writerName(w);
        EXPECT_EQ(rig.log.count("setMasterDeck(1)"), 1) << writerName(w);
        EXPECT_EQ(rig.log.count("setMidiClockSourceDeck(1)"), 1) << writerName(w);
        EXPECT_EQ(MasterRig::index(mcIn()), 0) << "a deck as master ends clock input";
        EXPECT_FALSE(tempoEditable()) << writerName(w);

        MasterRig::setIndex(mcIn(), 1);
        rig.log.take();
        MasterRig::setIndex(rig.leaf(MasterControl::MasterDeckSet), 4, w);
        EXPECT_EQ(MasterRig::text(rig.leaf(MasterControl::MasterDeck)), "MBC") << writerName(w);
        EXPECT_EQ(MasterRig::index(mcIn()), 1) << "External leaves clock input alone";
        EXPECT_TRUE(tempoEditable()) << writerName(w);
        MasterRig::setIndex(rig.leaf(MasterControl::MasterDeckSet), 0, w);
    }
}

TEST_F(MasterClockTest, ExternalTellsTheEngineNoDeckLeads)
{
    // Entry 4 is the clock, not a fifth deck, so the engine hears -1 for both the master and the
    // clock source.
    MasterRig::setIndex(rig.leaf(MasterControl::MasterDeckSet), 4);
    EXPECT_EQ(rig.log.count("setMasterDeck(-1)"), 1);
    EXPECT_EQ(rig.log.count("setMidiClockSourceDeck(-1)"), 1);
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(MasterControl::AutoMasterDeck)));
}

TEST_F(MasterClockTest, AClockInputDeviceMakesTheClockMasterAndNoneChangesNothing)
{
    MasterRig::setIndex(rig.leaf(MasterControl::MasterDeckSet), 1);
    MasterRig::setOn(rig.leaf(MasterControl::AutoMasterDeck), true);
    // Device 0 is none. Starting there, with a deck as master and auto on, makes each effect of
    // choosing device 1 visible.
    MasterRig::setIndex(mcIn(), 0);
    rig.log.take();
    MasterRig::setIndex(mcIn(), 1);
    EXPECT_EQ(MasterRig::index(rig.leaf(MasterControl::MasterDeck)), 4);
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(MasterControl::AutoMasterDeck)));
    EXPECT_EQ(rig.log.count("setMasterDeck(-1)"), 1);

    // The clock input stays chosen while a deck is made master directly.
    MasterRig::setIndex(rig.leaf(MasterControl::MasterDeck), 1);
    rig.log.take();
    // The deck was written to MasterDeck, not MasterDeckSet, so device 1 was still chosen and
    // taking it away is a real change. With a deck already leading, it must alter neither the
    // master nor the engine.
    MasterRig::setIndex(mcIn(), 0);
    EXPECT_EQ(MasterRig::index(rig.leaf(MasterControl::MasterDeck)), 1);
    EXPECT_TRUE(rig.log.calls().empty());
}

TEST_F(MasterClockTest, AutoMasterDeckEndsClockInputAndFollowsTheMixerMode)
{
    MasterRig::setIndex(mcIn(), 1);
    rig.log.take();
    MasterRig::setOn(rig.leaf(MasterControl::AutoMasterDeck), true);
    EXPECT_EQ(rig.log.count("setAutoMasterDeck(1)"), 1);
    EXPECT_EQ(MasterRig::index(mcIn()), 0);

    // Turning the mixer mode off both clears and locks the auto setting; turning it on again is
    // checked only for unlocking it.
    MasterRig::setOn(rig.at("/Engine/MixerMode"), false);
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(MasterControl::AutoMasterDeck)));
    EXPECT_FALSE(MasterRig::editable(rig.leaf(MasterControl::AutoMasterDeck)));
    MasterRig::setOn(rig.at("/Engine/MixerMode"), true);
    EXPECT_TRUE(MasterRig::editable(rig.leaf(MasterControl::AutoMasterDeck)));
}

TEST_F(MasterClockTest, HeldIncrementStepsAtOnceThenAfterASecondThenEveryFiftyMilliseconds)
{
    // The tempo leaves are locked while a deck leads, so the clock is made master first.
    MasterRig::setIndex(rig.leaf(MasterControl::MasterDeckSet), 4);
    MasterRig::setUnit(rig.leaf(MasterControl::MasterTempo), 120.37f);
    MasterRig::setOn(rig.leaf(MasterControl::IncrementMasterTempo), true);
    // The first step lands on a whole number, 121 and not 121.37.
    EXPECT_FLOAT_EQ(tempo(), 121.0f);
    run(0.99);
    EXPECT_FLOAT_EQ(tempo(), 121.0f);
    run(0.02);
    EXPECT_FLOAT_EQ(tempo(), 122.0f);
    run(0.06);
    EXPECT_FLOAT_EQ(tempo(), 123.0f);
    // This run ends 1.27 s after the press. The repeats at 1.10, 1.15, 1.20 and 1.25 s fall in it,
    // so 123 becomes 127.
    run(0.2);
    EXPECT_FLOAT_EQ(tempo(), 127.0f);
    MasterRig::setOn(rig.leaf(MasterControl::IncrementMasterTempo), false);
    run(1.0);
    EXPECT_FLOAT_EQ(tempo(), 127.0f);
    EXPECT_EQ(rig.log.count("setMidiClockTempo(127)"), 1);

    // Releasing either button ends the repeat, also of the other one held.
    MasterRig::setOn(rig.leaf(MasterControl::DecrementMasterTempo), true);
    EXPECT_FLOAT_EQ(tempo(), 126.0f);
    MasterRig::setOn(rig.leaf(MasterControl::IncrementMasterTempo), true);
    EXPECT_FLOAT_EQ(tempo(), 127.0f);
    MasterRig::setOn(rig.leaf(MasterControl::IncrementMasterTempo), false);
    // Longer than the one-second delay, so a repeat of the Decrement button, which is still held,
    // would show.
    run(1.5);
    EXPECT_FLOAT_EQ(tempo(), 127.0f);
}

TEST_F(MasterClockTest, TapsSetTheTempoWithinTheRange)
{
    struct Case
    {
        double tapped;
        bool final;
        float expected;
    };
    // 128.456 is rounded to two decimals. 10, 15 and 400 leave the 100 set before each tap, while
    // 399.99 is taken, so 15 and 400 themselves lie outside the range. 130 lies inside but is not
    // final and changes nothing.
    const Case cases[] = {{128.456, true, 128.46f}, {10.0, true, 100.0f}, {400.0, true, 100.0f},
                          {15.0, true, 100.0f},     {130.0, false, 100.0f}, {399.99, true, 399.99f}};
    for (const Case& c : cases) {
        MasterRig::setUnit(rig.leaf(MasterControl::MasterTempo), 100.0f);
        rig.master->tempoTapped(c.tapped, 0, c.final);
        EXPECT_NEAR(tempo(), c.expected, 1e-3) << c.tapped;
    }
}

TEST_F(MasterClockTest, TappingTheButtonSetsTheTempoOfTheSeries)
{
    // Taps 0.4 s apart make 60 / 0.4 = 150 beats a minute.
    for (int i = 0; i < 4; ++i) {
        MasterRig::setOn(rig.leaf(MasterControl::TapMasterTempo), true);
        MasterRig::setOn(rig.leaf(MasterControl::TapMasterTempo), false);
        run(0.4);
    }
    EXPECT_NEAR(tempo(), 150.0f, 0.01);
    run(2.0);   // the series ends with the same tempo
    EXPECT_NEAR(tempo(), 150.0f, 0.01);
}

TEST_F(MasterClockTest, EngineMasterDeckIsShownWithoutCallingTheEngineBack)
{
    rig.master->masterDeckChanged(-1);
    EXPECT_EQ(MasterRig::text(rig.leaf(MasterControl::MasterDeck)), "MBC");
    EXPECT_TRUE(tempoEditable());
    rig.master->masterDeckChanged(2);
    EXPECT_EQ(MasterRig::index(rig.leaf(MasterControl::MasterDeck)), 2);
    EXPECT_FALSE(tempoEditable());
    // Both changes came from the engine, so showing them must not send it its own master deck
    // again.
    EXPECT_TRUE(rig.log.calls().empty());
}

TEST_F(MasterClockTest, EngineTempoIsShownRoundedAndSentBackOnlyWhenRoundingMovedIt)
{
    struct Case
    {
        double engine;
        float shown;
        int sentBack;
    };
    for (const Case& c : {Case{120.004, 120.0f, 1}, Case{120.0004, 120.0f, 0}, Case{127.5, 127.5f, 0}}) {
        MasterRig::setUnit(rig.leaf(MasterControl::MasterTempo), 90.0f);
        rig.log.take();
        rig.master->masterTempoChanged(c.engine);
        EXPECT_FLOAT_EQ(tempo(), c.shown) << c.engine;
        // Only onto the tempo reported: the clock may have taken a newer one since.
        EXPECT_EQ(rig.log.count("setMidiClockTempo"), 0) << c.engine;
        EXPECT_EQ(rig.log.count("replaceMidiClockTempo"), c.sentBack) << c.engine;
        // Rounding moves 120.004 by 0.004, enough to send the reported and the rounded tempo back;
        // 120.0004 moves by only 0.0004 and 127.5 not at all.
        if (c.sentBack) {
            EXPECT_EQ(rig.log.count("replaceMidiClockTempo(120.004,120)"), 1);
        }
    }
}

TEST_F(MasterClockTest, DownbeatAndStopActionsDriveTheClockAndTheWaitingLamp)
{
    const vyr::ref_ptr<Property> waiting = rig.leaf(MasterControl::WaitingForDownbeat);
    for (Writer w : {Writer::UserInterface, Writer::Controller}) {
        rig.log.take();
        MasterRig::setOn(rig.leaf(MasterControl::SendMidiDownBeat), true, w);
        EXPECT_EQ(rig.log.count("requestMidiClockStart"), 1) << writerName(w);
        EXPECT_TRUE(MasterRig::isOn(waiting));
        MasterRig::setOn(rig.leaf(MasterControl::SendMidiDownBeat), false, w);
        EXPECT_EQ(rig.log.count("requestMidiClockStart"), 1) << "Idle does nothing";
        rig.master->waitingForDownbeatChanged(false);
        EXPECT_FALSE(MasterRig::isOn(waiting));

        // A second request lights the lamp again, so that stopping can be seen to put it out
        // without a waitingForDownbeatChanged from the engine.
        MasterRig::setOn(rig.leaf(MasterControl::SendMidiDownBeat), true, w);
        MasterRig::setOn(rig.leaf(MasterControl::SendMidiDownBeat), false, w);
        MasterRig::setOn(rig.leaf(MasterControl::SendMidiStop), true, w);
        EXPECT_EQ(rig.log.count("sendMidiClockStop"), 1) << writerName(w);
        EXPECT_FALSE(MasterRig::isOn(waiting));
        MasterRig::setOn(rig.leaf(MasterControl::SendMidiStop), false, w);
    }
}

TEST_F(MasterClockTest, MasterPhaseShowsTheBeatInTheBar)
{
    // The beat counts from 0 and the leaf's beats from 1, so beat 3 shows index 4. The repeated 0
    // must leave index 1 standing.
    for (int beat : {1, 2, 3, 0, 0, 1}) {
        rig.master->masterBeatChanged(0, beat, 120.0, 0.0);
        EXPECT_EQ(MasterRig::index(rig.leaf(MasterControl::MasterPhase)), beat + 1);
    }
}
