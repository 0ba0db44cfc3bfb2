// MIDI output assignments on a device whose output is a loopback pair that
// plays the controller: what the lamps, rings and displays receive.
#include "MIDIDeviceTestSupport.h"

#include "controllers/MIDIOutputAssignment.h"
#include "controllers/MIDITranslator.h"

#include <QDir>

#include <thread>

using namespace assignmenttest;

namespace {

// The folder comes from a macro, so it is fixed when the test is compiled.
const QString FixtureFolder = QStringLiteral(VESKLIN_TRANSLATOR_FIXTURES);

// The outputs live on the fixture's device and send through its port. The tests change a property,
// a setting or the timer and then compare the bytes that came out at the other end of the pair.
class MIDIOutputAssignmentTest : public MIDIDeviceFixture
{
protected:
    // Starts at 3 and grows by two with each output() call, so no two outputs share a number. The
    // first output's node is therefore "Assignment3", which the deletion test looks up by name.
    int outputNumber = 3;

    // The address is set before the source, because attaching a source sends its present value at
    // once and that message has to go to the right place. The source may then still change the
    // type, as a time source does. With a null source the output observes nothing until a test
    // sets one.
    MIDIOutputAssignment* output(int32_t type, int32_t index, const char* source, int32_t channel = 0)
    {
        // The device owns the output: it goes with removeOutputAssignment() or with the device, so
        // callers must not delete the pointer.
        MIDIOutputAssignment* o = device->createOutputAssignment(outputNumber, nullptr);
        outputNumber += 2;
        o->setOutput(type, index, channel);
        if (source)
            o->setSourcePath(source);
        return o;
    }
    // What the controller received since the last call.
    QStringList received()
    {
        // Without the flush a message still under way would be missed here and turn up in a later
        // call. Many tests call received() just to throw away what their own setup has sent.
        pair->flush();
        return sent();
    }
    // One engine pass after a buffer of that length (up to 0.1 s: longer
    // buffers hand the time over to the timer's own clock).
    void tick(double seconds)
    {
        // The time has to move before the idle pass, since the pass is what looks at pulses and
        // flashes and would otherwise still see the old time.
        timer->advanceAudioTime(seconds);
        timer->idlePass();
    }
    // Deck 1 plays with its flash lit (phase 0) or dark (phase 0.2: 0.8 of a beat).
    void flashPhase(bool lit)
    {
        timer->setDeckPlaying(0, true);
        // When an output is already flashing, the tests call tick() afterwards so that it takes up
        // the new phase.
        timer->setDeckPhase(0, lit ? 0.0 : 0.2);
    }
    void useFullTranslator()
    {
        MIDIDeviceInfo info;
        // The info starts out blank and is handed over as a whole, so the output port has to be
        // named again next to the plug-in.
        info.outputPort = out;
        info.translatorFolder = FixtureFolder;
        info.translatorPath = QStringLiteral("FullTranslator.so");
        device->setDeviceInfo(info);
        // A failing ASSERT in a helper leaves only the helper. The calling test runs on, but is
        // still reported as failed.
        ASSERT_TRUE(device->translator());
    }
};

} // namespace

TEST_F(MIDIOutputAssignmentTest, ValuesBecomeMessagesOfEachType)
{
    const struct
    {
        int32_t type;
        // The range the value is spread over: 0.5 between 0.2 and 0.8 gives the level 0.5, and
        // int(0.5 * 127 + 0.5) = 64 = 0x40. At value 0 the level is 0.2, which gives int(25.9) =
        // 25 = 0x19.
        float minValue, maxValue;
        float value;
        // The bytes in hex, with channel 0 in the low half of the status byte. Rounding depends on
        // the type: 0.5 is 0x40 as a control change, but 63.5 is cut to 63 = 0x3F for aftertouch
        // and channel pressure. A note on/off is lit only above 0.5.
        const char* expected;
    } cases[] = {
        {MIDIOutputKind::ControlChange, 0.2f, 0.8f, 0.0f, "B0 07 19"},
        {MIDIOutputKind::ControlChange, 0.2f, 0.8f, 0.5f, "B0 07 40"},
        {MIDIOutputKind::ControlChange, 0.2f, 0.8f, 1.0f, "B0 07 66"},
        {MIDIOutputKind::NoteOnOff, 0.0f, 1.0f, 0.5f, "80 07 00"},
        {MIDIOutputKind::NoteOnOff, 0.0f, 1.0f, 0.51f, "90 07 7F"},
        {MIDIOutputKind::NoteOn, 0.0f, 0.5f, 1.0f, "90 07 40"},
        {MIDIOutputKind::Aftertouch, 0.0f, 1.0f, 0.5f, "A0 07 3F"},
        {MIDIOutputKind::ProgramChange, 0.0f, 1.0f, 1.0f, "C0 7F"},
        {MIDIOutputKind::ChannelPressure, 0.0f, 1.0f, 0.5f, "D0 3F"},
        {MIDIOutputKind::PitchWheel, 0.0f, 1.0f, 1.0f, "E0 7F 7F"},
        // A level past the 7 bits is sent as the highest one.
        {MIDIOutputKind::ControlChange, 0.0f, 3.0f, 1.0f, "B0 07 7F"},
    };
    for (const auto& c : cases) {
        MIDIOutputAssignment* o = output(c.type, 7, "/Engine/Deck1/Mixer/Volume");
        o->setMinValue(c.minValue);
        o->setMaxValue(c.maxValue);
        // Drops what attaching the source has sent. The last two cases both set 1.0, so the table
        // also relies on an unchanged value being sent again.
        received();
        set(volume[0], c.value);
        EXPECT_EQ(received(), QStringList{c.expected}) << "type " << c.type << " value " << c.value;
        // Without this the outputs of earlier cases would answer the next change of the volume
        // too.
        device->removeOutputAssignment(o);
    }
}

TEST_F(MIDIOutputAssignmentTest, NoteRangeLightsTheNoteOfTheValue)
{
    MIDIOutputAssignment* o = output(MIDIOutputKind::NoteRange, 36, "/Engine/Deck1/Mixer/Volume");
    // Twelve notes from 36 on, so the value picks an offset from 0 to 11: 0.5 * 11 = 5.5 is cut to
    // 5 and lights 41 = 0x29, while 1.0 lights 47 = 0x2F.
    o->setNoteRange(12);
    const std::pair<float, const char*> cases[] = {{0.0f, "90 24 7F"}, {0.5f, "90 29 7F"}, {1.0f, "90 2F 7F"}};
    for (const auto& c : cases) {
        received();
        set(volume[0], c.first);
        // One message per change is expected, so no note-off for the note that was lit before.
        EXPECT_EQ(received(), QStringList{c.second}) << c.first;
    }
}

TEST_F(MIDIOutputAssignmentTest, InvertShowsTheOppositeButActionsFollowTheRawValue)
{
    MIDIOutputAssignment* o = output(MIDIOutputKind::ControlChange, 7, "/Engine/Deck1/Mixer/Volume");
    // Raw 0 is shown as 1, hence the highest level 127 = 0x7F.
    o->setInvert(true);
    received();
    set(volume[0], 0.0f);
    EXPECT_EQ(received(), QStringList{"B0 07 7F"});

    // Inverted, the raw value 1.0 would be 0 and could not start a pulse. The message shows that
    // the trigger looks at the raw value and that the pulse has the maximum level.
    o->setMode(MIDIOutputMode::FlashOnAction);
    received();
    set(volume[0], 1.0f);
    EXPECT_EQ(received(), QStringList{"B0 07 7F"});
}

TEST_F(MIDIOutputAssignmentTest, ActionPulseStartsAboveThresholdAndEndsAtTheFirstTickPastItsLength)
{
    MIDIOutputAssignment* o = output(MIDIOutputKind::ControlChange, 7, "/Engine/Deck1/Mixer/Volume");
    o->setMode(MIDIOutputMode::FlashOnAction);
    o->setMinValue(0.1f);
    o->setMaxValue(0.9f);
    // The output needs the timer in this mode, because a pulse is ended by an idle pass and not by
    // another value.
    EXPECT_TRUE(o->timerRegistered());
    received();
    set(volume[0], 0.99f);
    // 0.99 is still below the threshold, and in this mode a value that starts no pulse sends
    // nothing at all.
    EXPECT_EQ(received(), QStringList());
    set(volume[0], 1.0f);
    EXPECT_EQ(received(), QStringList{"B0 07 72"}); // int(0.9 * 127 + 0.5)
    // The pulse length is left at its default of 0.1 s. Two ticks make 0.08 s and the lamp stays
    // lit; the third makes 0.12 s, and its pass sends the minimum level.
    tick(0.04);
    tick(0.04);
    EXPECT_EQ(received(), QStringList());
    EXPECT_TRUE(o->pulseRunning());
    tick(0.04);
    EXPECT_EQ(received(), QStringList{"B0 07 0D"}); // int(0.1 * 127 + 0.5)
    EXPECT_FALSE(o->pulseRunning());
}

TEST_F(MIDIOutputAssignmentTest, StepAndResetModesPulseOnTheirAction)
{
    const struct
    {
        int32_t mode;
        // The one action that has to start a pulse in this mode. The other two must stay silent
        // even though they also act on the volume.
        const char* pulsing;
    } cases[] = {{MIDIOutputMode::FlashOnIncrement, "inc"},
                 {MIDIOutputMode::FlashOnDecrement, "dec"},
                 {MIDIOutputMode::FlashOnReset, "reset"}};
    for (const auto& c : cases) {
        MIDIOutputAssignment* o = output(MIDIOutputKind::NoteOnOff, 40, "/Engine/Deck2/Mixer/Volume");
        o->setMode(c.mode);
        set(volume[1], 0.5f);
        // The actions run one after another on the same volume, each starting from where the last
        // one left it. They go through the controller because the modes react to the kind of
        // action and not to the resulting value.
        const std::pair<const char*, std::function<void()>> actions[] = {
            {"inc", [&] { controller(volume[1])->incValue(0.1f, 1.0f, 0.0f, false); }},
            {"dec", [&] { controller(volume[1])->decValue(0.1f, 0.0f, 1.0f, false); }},
            {"reset", [&] { controller(volume[1])->resetToDefault(); }},
        };
        for (const auto& a : actions) {
            received();
            a.second();
            const QStringList expected =
                QLatin1String(a.first) == QLatin1String(c.pulsing) ? QStringList{"90 28 7F"} : QStringList();
            EXPECT_EQ(received(), expected) << "mode " << c.mode << " on " << a.first;
            // Three ticks make 0.12 s and outlast the default pulse of 0.1 s, so the next action
            // starts with no pulse running. A mode that did not pulse must send nothing here
            // either.
            for (int i = 0; i < 3; ++i)
                tick(0.04);
            EXPECT_EQ(received(), expected.isEmpty() ? QStringList() : QStringList{"80 28 00"})
                << "mode " << c.mode << " on " << a.first;
        }
        device->removeOutputAssignment(o);
    }
}

TEST_F(MIDIOutputAssignmentTest, ANewIndexResendsAndANewMinimumDoesNot)
{
    set(volume[0], 0.5f);
    // The volume is set before the output exists, so this first message comes from attaching the
    // source.
    MIDIOutputAssignment* o = output(MIDIOutputKind::ControlChange, 7, "/Engine/Deck1/Mixer/Volume");
    EXPECT_EQ(received(), QStringList{"B0 07 40"});
    o->setOutputIndex(8);
    EXPECT_EQ(received(), QStringList{"B0 08 40"});
    // With the new minimum 0.5 would show as 0.2 + 0.5 * 0.8 = 0.6, yet the lamp keeps its old
    // level until something else makes the output send.
    o->setMinValue(0.2f);
    EXPECT_EQ(received(), QStringList());
}

TEST_F(MIDIOutputAssignmentTest, ATimeSourceMakesATimeOutputAndAStringSourceAText)
{
    target("/Test/Time", makeTimeState());
    target("/Test/Title", makeStringState("Song"));
    MIDIOutputAssignment* o = output(MIDIOutputKind::ControlChange, 1, "/Test/Time");
    EXPECT_EQ(o->outputType(), MIDIOutputKind::Time);
    MIDIOutputAssignment* t = output(MIDIOutputKind::ControlChange, 2, "/Test/Title");
    EXPECT_EQ(t->outputType(), MIDIOutputKind::Text);
    // Made without a source, so that the type is really Time when the volume is attached. A plain
    // value cannot feed a time output, which is why the type falls back to ControlChange.
    MIDIOutputAssignment* c = output(MIDIOutputKind::Time, 3, nullptr);
    c->setSourcePath("/Engine/Deck1/Mixer/Volume");
    EXPECT_EQ(c->outputType(), MIDIOutputKind::ControlChange);
}

TEST_F(MIDIOutputAssignmentTest, VolumeSetOnTheMainThreadAndByTheWorkerIsSentOnceEach)
{
    output(MIDIOutputKind::ControlChange, 7, "/Engine/Deck1/Mixer/Volume");
    // A second route to the same volume: controller 20 moves it from the worker thread. Soft
    // takeover is off, so that the fader may jump from 0 to the middle with a single message.
    addAssignment(MIDIMessageKind::ControlChange, 20, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume")
        ->setSoftTakeOver(false);
    set(volume[0], 0.0f);
    received();
    set(volume[0], 0.5f);
    EXPECT_EQ(received(), QStringList{"B0 07 40"});
    set(volume[0], 0.0f);
    received();
    inject(0xB0, 20, 64); // the worker moves the volume to 0.5
    // Waits for the worker. Read earlier, the list could still be empty. One entry means that the
    // change was not sent a second time from the main thread.
    sync();
    EXPECT_EQ(received(), QStringList{"B0 07 40"});
}

TEST_F(MIDIOutputAssignmentTest, FollowsTheDeckTheLeftSideDrives)
{
    MIDIOutputAssignment* o = output(MIDIOutputKind::NoteOnOff, 36, "/Engine/Deck3/Deck/Play");
    // The path names deck 3, but the left side drives deck 1 at this point, so the deck in the
    // path is replaced and play[0] is observed.
    o->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
    EXPECT_EQ(o->observedSource(), play[0]);
    set(play[2], 1.0f);
    received();
    // Position 2 stands for deck 3. Its play state was switched on before, so the switch itself
    // has to light the lamp.
    select(left, 2);
    EXPECT_EQ(o->observedSource(), play[2]);
    const QStringList after = received();
    // Only the last message counts, since the switch may send more than one. The check also keeps
    // last() from being called on an empty list.
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.last(), QStringLiteral("90 24 7F"));
    set(play[0], 1.0f); // deck 1 is no longer shown
    set(play[0], 0.0f);
    EXPECT_EQ(received(), QStringList());

    // "/Deck" at the start names no deck: nothing is observed, a refresh sends nothing.
    target("/Deck/Play", makeTwoStateState(1, 0, "Off", "On"));
    MIDIOutputAssignment* none = output(MIDIOutputKind::NoteOnOff, 37, "/Deck/Play");
    none->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
    received();
    EXPECT_EQ(none->observedSource(), nullptr);
    none->conditionChanged();
    EXPECT_EQ(received(), QStringList());
}

TEST_F(MIDIOutputAssignmentTest, FlashingValueAlternatesWithThePhaseAndStopsDarkWhenConditionsFail)
{
    flashPhase(true);
    MIDIOutputAssignment* o = output(MIDIOutputKind::NoteOnOff, 36, "/Engine/Deck1/Deck/Play");
    // The flash depends on Shift being held. The later part of the test releases it to see how a
    // running flash ends.
    o->addCondition("Shift");
    o->setConditionValue("Shift", "Pressed");
    select(shift, 1);
    // Flashing is switched on before the value arrives. As the phase is lit, the value goes out at
    // once.
    controller(play[0])->setFlashing(true);
    received();
    set(play[0], 1.0f);
    EXPECT_EQ(received(), QStringList{"90 24 7F"});
    EXPECT_TRUE(o->isFlashing());
    tick(0.04);
    EXPECT_EQ(received(), QStringList()); // the phase did not move
    // The lamp goes dark with the phase although the value is still 1. Only a change of phase
    // sends, so passes within one phase add no traffic.
    flashPhase(false);
    tick(0.04);
    EXPECT_EQ(received(), QStringList{"80 24 00"});
    flashPhase(true);
    tick(0.04);
    EXPECT_EQ(received(), QStringList{"90 24 7F"});

    // A value that arrives dark waits for the lit phase.
    flashPhase(false);
    tick(0.04);
    received();
    set(play[0], 0.0f);
    EXPECT_EQ(received(), QStringList());
    flashPhase(true);
    tick(0.04);
    EXPECT_EQ(received(), QStringList{"80 24 00"});
    set(play[0], 1.0f);
    received();

    // Conditions fail: the next dark phase is the last message.
    select(shift, 0);
    // The lamp is still lit from the last value, so one off message has to follow or it would stay
    // on for good.
    flashPhase(false);
    tick(0.04);
    EXPECT_EQ(received(), QStringList{"80 24 00"});
    // A further lit and dark phase with no message shows that the flash has really ended.
    flashPhase(true);
    tick(0.04);
    flashPhase(false);
    tick(0.04);
    EXPECT_EQ(received(), QStringList());
    EXPECT_FALSE(o->isFlashing());
}

TEST_F(MIDIOutputAssignmentTest, StartingAndStoppingTheFlashChangesTheLamp)
{
    flashPhase(false);
    set(play[0], 1.0f);
    MIDIOutputAssignment* o = output(MIDIOutputKind::NoteOnOff, 36, "/Engine/Deck1/Deck/Play");
    received();
    controller(play[0])->setFlashing(true);
    EXPECT_TRUE(o->isFlashing());
    // Neither this message nor the one after the flash stops needs a tick: both changes are sent
    // straight from setFlashing().
    EXPECT_EQ(received(), QStringList{"80 24 00"}); // dark now
    controller(play[0])->setFlashing(false);
    EXPECT_FALSE(o->isFlashing());
    EXPECT_EQ(received(), QStringList{"90 24 7F"});
}

TEST_F(MIDIOutputAssignmentTest, DisplaysGoThroughThePlugin)
{
    useFullTranslator();
    // Under a deck, so that they flash with deck 1.
    vyr::ref_ptr<Property> title = target("/Engine/Deck1/Display/Title", makeStringState("Hi"));
    vyr::ref_ptr<Property> time = target("/Engine/Deck1/Display/Time", makeTimeState());
    // The normalised 0.5 lies halfway between 0 and 100, so a number display gets 50 = 0x32.
    vyr::ref_ptr<Property> bpm =
        target("/Engine/Deck1/Display/Bpm", makeNormalizedFloatState(0.5f, 0.5f, 0.0f, 100.0f, 0.0f, "%.0f", 0));

    output(MIDIOutputKind::Text, 2, "/Engine/Deck1/Display/Title");
    EXPECT_EQ(received(), QStringList{"F0 7D 00 02 48 69 F7"});
    output(MIDIOutputKind::Number, 3, "/Engine/Deck1/Display/Bpm");
    EXPECT_EQ(received(), QStringList{"B0 03 32"}); // 50, the unnormalised value
    output(MIDIOutputKind::Time, 1, "/Engine/Deck1/Display/Time");
    // Drops the time that was sent on attaching, so that only the one set next is compared.
    received();
    time->translator<TimeTranslator>()->setTime(1, 2, 3, 4);
    EXPECT_EQ(received(), QStringList{"F0 7C 00 01 01 02 03 04 F7"});

    // Dark: an empty text, -99999 (the fixture shows 0) and (-99999, 0, 0, 0).
    flashPhase(false);
    // The type is in place before the source here: a plain value leaves a text output as Text,
    // whereas it turned a Time output into a ControlChange.
    MIDIOutputAssignment* text = output(MIDIOutputKind::Text, 4, nullptr);
    text->setSourcePath("/Engine/Deck1/Display/Bpm");
    EXPECT_EQ(text->outputType(), MIDIOutputKind::Text);
    received();
    controller(bpm)->setFlashing(true);
    QStringList dark = received();
    // Both the number and the text output follow this property. Sorting keeps the test independent
    // of which one is told first.
    dark.sort();
    EXPECT_EQ(dark, (QStringList{"B0 03 00", "F0 7D 00 04 F7"}));
    time->translator<TimeTranslator>()->setFlashing(true);
    received();
    time->translator<TimeTranslator>()->setTime(1, 2, 3, 5);
    // The low seven bits of -99999 are 97 = 0x61, because -99999 = -782 * 128 + 97.
    EXPECT_EQ(received(), QStringList{"F0 7C 00 01 61 00 00 00 F7"}); // -99999 in 7 bits

    // A number without a controller value and a time without a time source send nothing.
    MIDIOutputAssignment* number = output(MIDIOutputKind::Number, 5, "/Engine/Deck1/Display/Title");
    // Attaching a string source has turned the output into Text, so the type has to be forced
    // again afterwards. The clock below needs the same.
    number->setOutputType(MIDIOutputKind::Number);
    MIDIOutputAssignment* clock = output(MIDIOutputKind::Time, 6, "/Engine/Deck1/Display/Title");
    clock->setOutputType(MIDIOutputKind::Time);
    received();
    number->conditionChanged();
    clock->conditionChanged();
    title->translator<StringTranslator>()->setString(QStringLiteral("New"));
    EXPECT_EQ(received(), QStringList{"F0 7D 00 02 4E 65 77 F7"}); // only the text output
}

TEST_F(MIDIOutputAssignmentTest, ThePluginsResendFlagResendsEveryOutput)
{
    useFullTranslator();
    set(volume[0], 0.5f);
    output(MIDIOutputKind::ControlChange, 7, "/Engine/Deck1/Mixer/Volume");
    received();
    // No input assignment listens in this test, so the volume stays at 0.5. The one message that
    // comes out can only be the resend.
    inject(0xB0, 20, 1); // the fixture turns it into three messages and asks for a resend
    sync();
    EXPECT_EQ(received(), QStringList{"B0 07 40"});
}

TEST_F(MIDIOutputAssignmentTest, ADescriptionGivesTheOutputItsAddress)
{
    const struct
    {
        int32_t kind;
        int32_t type;
    } cases[] = {{MIDIControlKind::ControlChange, MIDIOutputKind::ControlChange},
                 {MIDIControlKind::Note, MIDIOutputKind::NoteOnOff},
                 {MIDIControlKind::PitchWheel, MIDIOutputKind::PitchWheel},
                 {MIDIControlKind::NumberDisplay, MIDIOutputKind::Number},
                 {MIDIControlKind::TextDisplay, MIDIOutputKind::Text},
                 {MIDIControlKind::TimeDisplay, MIDIOutputKind::Time}};
    for (const auto& c : cases) {
        MIDIControlDescription d;
        d.direction = 0;
        d.kind = c.kind;
        d.number = 12;
        d.channel = 3;
        // The number is raised before use, so these outputs start at 5. Each needs its own, as
        // they all stay on the device until the end.
        MIDIOutputAssignment* o = device->createOutputAssignment(outputNumber += 2, &d);
        EXPECT_EQ(o->outputType(), c.type);
        EXPECT_EQ(o->outputIndex(), 12);
        EXPECT_EQ(o->outputChannel(), 3);
    }
    EXPECT_EQ(device->outputAssignmentList().size(), int(std::size(cases)));
}

TEST_F(MIDIOutputAssignmentTest, TheDeviceDeletesItsOutputsAndEmptiesTheirNodes)
{
    output(MIDIOutputKind::ControlChange, 7, "/Engine/Deck1/Mixer/Volume");
    // Holding a reference keeps the node alive once the device is gone, so that its type can still
    // be read.
    vyr::ref_ptr<Property> node = map->property("/Engine/Device1/Assignment3");
    EXPECT_EQ(node->type(), StateType::MidiOutputAssignment);
    destroyDevice();
    EXPECT_EQ(node->type(), State::Unset);
    set(volume[0], 0.3f); // nobody listens any more
    // An observer left behind would be called by the change above after its output was deleted.
    EXPECT_EQ(volume[0]->observerCount(), 0);
}
