/*
 * Drives a MIDI input assignment with single messages and checks what reaches the property it is
 * bound to, usually a deck volume. The fixture helpers build an assignment, give it a message
 * filter and a control type, and bind the destination last; the tests then send timestamped
 * messages and read the destination back. The boolean results tell whether a message was matched,
 * which is separate from whether it changed the value. Repeats and jog resets run on a timer that
 * the tests move by hand, so tick counts are exact. Deck selection and the alt selector outlive a
 * single assignment, so loops that use them set them again each round.
 */
#include "InputAssignmentTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

using namespace assignmenttest;

namespace {

// Each helper returns a new assignment owned by the caller, so its takeover, toggle and jog state
// starts fresh, while the destination property keeps its value from one assignment to the next.
class MIDIInputAssignmentTest : public InputAssignmentFixture
{
protected:
    // A CC 7 fader on deck 1's volume, channel 0.
    std::unique_ptr<MIDIInputAssignment> fader(ControllerDevice* device = nullptr)
    {
        auto a = assignment(device);
        // The arguments are kind, first number, second number and channel. A second number of -1
        // means a plain 7-bit controller, and a channel of -1, as the button uses, matches any
        // channel.
        a->setMessage(MIDIMessageKind::ControlChange, 7, -1, 0);
        a->setControllerType(MIDIControllerType::Fader);
        a->setDestinationPath("/Engine/Deck1/Mixer/Volume");
        return a;
    }
    // A note 60 button on deck 1's volume.
    std::unique_ptr<MIDIInputAssignment> button(int interaction)
    {
        auto a = assignment();
        a->setMessage(MIDIMessageKind::Note, 60, -1, -1);
        a->setButtonInteraction(interaction);
        a->setDestinationPath("/Engine/Deck1/Mixer/Volume");
        return a;
    }
    // Builds a relative control on CC 16, channel 0. The jog type decides how an incoming number
    // becomes a step, so it is the one setting without a default here.
    std::unique_ptr<MIDIInputAssignment> jog(int jogType, float sensitivity = 1.0f)
    {
        auto a = assignment();
        a->setMessage(MIDIMessageKind::ControlChange, 16, -1, 0);
        a->setControllerType(MIDIControllerType::Relative);
        a->setJogType(jogType);
        a->setJogSensivity(sensitivity);
        a->setDestinationPath("/Engine/Deck1/Mixer/Volume");
        return a;
    }
    // One timer round of 40 ms unless told otherwise. The clock must move before the idle pass,
    // since the pass acts on the time it finds; the other way round each tick would see the
    // previous time.
    void pass(double seconds = 0.04)
    {
        timer->advanceAudioTime(seconds);
        timer->idlePass();
    }
};

} // namespace

TEST_F(MIDIInputAssignmentTest, NewAssignmentHoldsTheDefaultsAndObservesItsNodeProperty)
{
    auto a = assignment();
    EXPECT_EQ(a->nodePath(), "/Engine/Device1/Assignment2");
    EXPECT_EQ(a->nodeProperty()->type(), StateType::MidiInputAssignment);
    // Ownership is decided by the translator pointer: the assignment's own node counts, the
    // translator of a possible destination does not, and null is a valid question answered with
    // no.
    EXPECT_TRUE(a->ownsTranslator(a->nodeProperty()->translator().get()));
    EXPECT_FALSE(a->ownsTranslator(volume[0]->translator().get()));
    EXPECT_FALSE(a->ownsTranslator(nullptr));
    const MIDIInputSettings s = a->settings();
    EXPECT_EQ(s.inputType, MIDIMessageKind::Note);
    EXPECT_EQ(s.inputIndex1, 36);
    EXPECT_EQ(s.inputChannel, -1);
    EXPECT_EQ(s.buttonInteraction, ButtonInteractionType::HoldAction);
    EXPECT_TRUE(s.softTakeOver);
    EXPECT_FLOAT_EQ(a->baseStep(), 0.01f);
    EXPECT_EQ(a->rangeMax(), 1.0f);
    EXPECT_EQ(a->sourceIdentifier(), 2);
    // Both start at 0, which is neither expected number, so a call that leaves them unwritten
    // fails the test.
    int32_t device = 0, number = 0;
    a->numbers(&device, &number);
    EXPECT_EQ(device, 1);
    EXPECT_EQ(number, 2);
}

// The upper half of the fader follows (cc - 64) / 126 + 0.5, so 102 gives 38 / 126 + 0.5 = 0.802.
// Once the fader has caught the target it drives it freely, which is why the following 64 jumps
// straight to 0.5.
TEST_F(MIDIInputAssignmentTest, FaderWithSoftTakeoverWaitsUntilItCatchesTheTarget)
{
    struct Step { int cc; float expected; };
    struct Case { const char* name; float start; std::vector<Step> steps; };
    const std::vector<Case> cases = {
        // Rising from below: ignored until it passes 0.8 (101 gives 0.794, 102 0.802).
        {"rising", 0.8f, {{0, 0.8f}, {64, 0.8f}, {95, 0.8f}, {101, 0.8f}, {102, 38.0f / 126 + 0.5f}, {64, 0.5f}}},
        // A first contact within 0.05 of the value catches it at once (100 gives 0.786).
        {"within", 0.8f, {{100, 36.0f / 126 + 0.5f}, {90, 26.0f / 126 + 0.5f}}},
        // A jump across the value catches it.
        {"crossing", 0.8f, {{60, 0.8f}, {127, 1.0f}, {64, 0.5f}}},
    };
    for (const Case& c : cases) {
        // A new assignment for each case, because having caught the target is remembered in the
        // assignment and would let the next case skip the waiting.
        auto a = fader();
        set(volume[0], c.start);
        // Closeness counts for the first contact only: in the rising case 101 lies 0.006 below the
        // target and is still ignored, because the fader had already reported positions further
        // away.
        for (const Step& s : c.steps) {
            // A value held back by soft takeover still returns true, as the message was meant for
            // this assignment.
            EXPECT_TRUE(a->controlChange(0, 7, s.cc, 1.0));
            EXPECT_NEAR(value(volume[0]), s.expected, 1e-5) << c.name << " cc " << s.cc;
        }
    }
}

TEST_F(MIDIInputAssignmentTest, FaderTakesATargetOutsideItsRangeAtOnce)
{
    auto a = fader();
    // With the maximum at 0.5 the full travel maps onto 0..0.5, so no position could ever reach
    // 0.8. Waiting for a catch would lock the fader out for good, hence the immediate takeover
    // even at position 0.
    a->setRangeMax(0.5f);
    set(volume[0], 0.8f); // cannot be caught inside 0..0.5
    a->controlChange(0, 7, 0, 1.0);
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);
    a->controlChange(0, 7, 127, 1.0);
    EXPECT_FLOAT_EQ(value(volume[0]), 0.5f);
}

TEST_F(MIDIInputAssignmentTest, SevenAndFourteenBitValues)
{
    auto a = fader();
    a->setSoftTakeOver(false);
    // 63 and 64 both give exactly 0.5, so a fader has a true centre although 127 / 2 is not a
    // whole number.
    for (const auto& c : std::vector<std::pair<int, float>>{{0, 0.0f}, {63, 0.5f}, {64, 0.5f}, {127, 1.0f}}) {
        a->controlChange(0, 7, c.first, 1.0);
        EXPECT_EQ(value(volume[0]), c.second) << c.first;
    }

    // A second number turns the control into a 14-bit pair: CC 7 carries the high part and CC 39
    // the low part, combined as 64 * 128 + 0 = 8192. The base step of a fader stays the same.
    a->setInputIndex2(39);
    EXPECT_FLOAT_EQ(a->baseStep(), 0.01f);
    set(volume[0], 0.1f);
    EXPECT_TRUE(a->controlChange(0, 7, 64, 2.000)); // the MSB waits for its LSB
    EXPECT_FLOAT_EQ(value(volume[0]), 0.1f);
    // 5 ms after the first half is near enough to complete the pair; the same goes for the 10 ms
    // used further down.
    EXPECT_TRUE(a->controlChange(0, 39, 0, 2.005));
    EXPECT_EQ(value(volume[0]), 0.5f); // 8192 on a fader

    set(volume[0], 0.1f);
    EXPECT_TRUE(a->controlChange(0, 7, 64, 3.000));
    EXPECT_FALSE(a->controlChange(0, 39, 0, 3.020)); // 20 ms apart: nothing
    EXPECT_FALSE(a->controlChange(0, 39, 0, 3.021)); // and the pair is gone
    EXPECT_FLOAT_EQ(value(volume[0]), 0.1f);

    // Other control types have no widened centre: 8192 is divided by 16383 and lands slightly
    // above 0.5.
    a->setControllerType(MIDIControllerType::MultiButton);
    a->controlChange(0, 7, 64, 4.0);
    a->controlChange(0, 39, 0, 4.01);
    EXPECT_FLOAT_EQ(value(volume[0]), 8192.0f / 16383.0f);
}

// Each message kind has its own entry point, and a message counts only if kind, channel and number
// all fit. The order of the calls matters, because each expectation also relies on the value left
// by the message before it.
TEST_F(MIDIInputAssignmentTest, MessagesAreMatchedByKindChannelAndNumber)
{
    auto a = fader();
    a->setSoftTakeOver(false);
    EXPECT_FALSE(a->controlChange(1, 7, 100, 1.0)); // another channel
    EXPECT_FALSE(a->controlChange(0, 8, 100, 1.0));
    EXPECT_FALSE(a->noteOn(0, 7, 100, 1.0));
    EXPECT_FALSE(a->pitchWheel(0, 0.5f, 1.0));
    EXPECT_FALSE(a->programChange(0, 7));
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);
    // With the channel set to -1 the same controller is accepted from channel 9.
    a->setInputChannel(-1);
    EXPECT_TRUE(a->controlChange(9, 7, 127, 1.0));
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);

    // Pitch wheel, program change and channel pressure are tested with number 0, so the channel
    // alone tells messages of the same kind apart. Program 127 gives full scale in the same way as
    // a 7-bit controller value.
    a->setMessage(MIDIMessageKind::PitchWheel, 0, -1, 3);
    EXPECT_EQ(a->dispatchIndex(), 0);
    EXPECT_TRUE(a->pitchWheel(3, 0.25f, 1.0));
    EXPECT_FLOAT_EQ(value(volume[0]), 0.25f);
    a->setMessage(MIDIMessageKind::ProgramChange, 0, -1, 3);
    EXPECT_TRUE(a->programChange(3, 127));
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);
    a->setMessage(MIDIMessageKind::Aftertouch, 50, -1, 3);
    // Aftertouch belongs to a note, so unlike channel pressure it also has to match the number: 51
    // is refused and 50 accepted.
    EXPECT_FALSE(a->aftertouch(3, 51, 0));
    EXPECT_TRUE(a->aftertouch(3, 50, 0));
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);
    a->setMessage(MIDIMessageKind::ChannelPressure, 0, -1, 3);
    EXPECT_TRUE(a->channelPressure(3, 127));
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);
}

TEST_F(MIDIInputAssignmentTest, ButtonInteractions)
{
    // Events: "on"/"off" are note 60 on and off, "cc127"/"cc126" the CC form
    // of a button; expected is deck 1's volume after each.
    struct Case
    {
        const char* name;
        int interaction;
        float start;
        std::function<void(MIDIInputAssignment&)> setup;
        std::vector<std::pair<std::string, float>> events;
    };
    auto values = [](float v1, float v2) {
        // The values are captured by copy, since the returned function runs long after the
        // parameters v1 and v2 are gone.
        return [=](MIDIInputAssignment& a) {
            a.setButtonValue1(v1);
            a.setButtonValue2(v2);
        };
    };
    auto none = [](MIDIInputAssignment&) {};
    // The table covers both steps of the increment: 0.1 normally and 0.01 while alt is selected.
    // Results are limited to the range, so 0.5 + 0.1 stops at 0.55 when that is the maximum.
    // Toggling from 0.5 differs by its two values: 0 and 1 act as a switch that drops on release,
    // while 0.2 and 0.8 go to the first value on the press.
    const std::vector<Case> cases = {
        {"trigger", ButtonInteractionType::TriggerAction, 0.0f, none, {{"on", 1.0f}, {"off", 1.0f}}},
        {"hold", ButtonInteractionType::HoldAction, 0.0f, none, {{"on", 1.0f}, {"off", 0.0f}}},
        {"set", ButtonInteractionType::SetToValue, 0.0f, values(0.3f, 0.0f), {{"on", 0.3f}, {"off", 0.3f}}},
        {"toggle 0/1", ButtonInteractionType::ToggleValues, 0.0f, values(0.0f, 1.0f),
         {{"on", 1.0f}, {"off", 1.0f}, {"on", 0.0f}, {"off", 0.0f}, {"on", 1.0f}}},
        // Between the switch positions the drop waits for the release.
        {"toggle 0/1 from 0.5", ButtonInteractionType::ToggleValues, 0.5f, values(0.0f, 1.0f),
         {{"on", 0.5f}, {"off", 0.0f}, {"on", 1.0f}, {"off", 1.0f}}},
        {"toggle 0.2/0.8 from 0.5", ButtonInteractionType::ToggleValues, 0.5f, values(0.2f, 0.8f),
         {{"on", 0.2f}, {"off", 0.2f}, {"on", 0.8f}, {"on", 0.2f}}},
        {"default and last", ButtonInteractionType::ToggleDefaultAndLast, 0.6f, none,
         {{"on", 0.0f}, {"off", 0.0f}, {"on", 0.6f}, {"off", 0.6f}}},
        {"hold value", ButtonInteractionType::HoldValue, 0.6f, values(0.3f, 0.0f), {{"on", 0.3f}, {"off", 0.6f}}},
        {"inc", ButtonInteractionType::IncValue, 0.5f, none, {{"on", 0.6f}, {"off", 0.6f}, {"on", 0.7f}}},
        {"dec", ButtonInteractionType::DecValue, 0.5f, none, {{"on", 0.4f}}},
        {"inc with alt", ButtonInteractionType::IncValue, 0.5f, none, {{"alt", 0.5f}, {"on", 0.51f}}},
        {"inc in range", ButtonInteractionType::IncValue, 0.5f,
         [](MIDIInputAssignment& a) { a.setRangeMax(0.55f); }, {{"on", 0.55f}}},
        {"reset", ButtonInteractionType::ResetValue, 0.6f, none, {{"on", 0.0f}}},
        // 126/127 is a release.
        {"cc hold", ButtonInteractionType::HoldAction, 0.0f, none, {{"cc127", 1.0f}, {"cc126", 0.0f}}},
    };
    for (const Case& c : cases) {
        auto a = button(c.interaction);
        c.setup(*a);
        set(volume[0], c.start);
        // The alt case leaves the selector on, which would turn the 0.1 step of the cases after it
        // into 0.01.
        select(alt, 0);
        for (const auto& e : c.events) {
            if (e.first == "on") {
                EXPECT_TRUE(a->noteOn(0, 60, 1, 1.0)) << c.name; // any velocity is a full press
            } else if (e.first == "off") {
                EXPECT_TRUE(a->noteOff(0, 60, 0, 1.0)) << c.name;
            } else if (e.first == "alt") {
                // Selecting alt sends nothing to the assignment, so the expected value after this
                // event is the unchanged one.
                select(alt, 1);
            } else {
                // The same assignment is switched from note 60 to CC 60, keeping its interaction.
                // Only the full value 127 is a press.
                a->setMessage(MIDIMessageKind::ControlChange, 60, -1, -1);
                EXPECT_TRUE(a->controlChange(0, 60, e.first == "cc127" ? 127 : 126, 1.0)) << c.name;
            }
            EXPECT_NEAR(value(volume[0]), e.second, 1e-5) << c.name << " after " << e.first;
        }
    }
}

TEST_F(MIDIInputAssignmentTest, NoteRangeSpreadsItsNotesOverTheRange)
{
    auto a = assignment();
    // The range begins at note 48 and spans twelve notes by default, 48 to 59. A note maps to
    // (note - 48) / 11, so 53 gives 5 / 11 and the last note gives 1.
    a->setMessage(MIDIMessageKind::NoteRange, 48, -1, -1);
    a->setControllerType(MIDIControllerType::KeyboardRange);
    a->setDestinationPath("/Engine/Deck1/Mixer/Volume");
    EXPECT_TRUE(a->noteOn(0, 48, 100, 1.0));
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);
    EXPECT_TRUE(a->noteOn(0, 59, 100, 1.0));
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);
    EXPECT_TRUE(a->noteOn(0, 53, 100, 1.0));
    EXPECT_FLOAT_EQ(value(volume[0]), 5.0f / 11.0f);
    EXPECT_FALSE(a->noteOn(0, 60, 100, 1.0));
    EXPECT_FALSE(a->noteOn(0, 47, 100, 1.0));
    EXPECT_FALSE(a->noteOff(0, 53, 0, 1.0)); // note-offs are not for ranges

    // With one note the divisor would be 0; that single note gives the maximum instead. A range of
    // 0 notes matches nothing, not even its first note.
    a->setNoteRange(1);
    EXPECT_TRUE(a->noteOn(0, 48, 100, 1.0));
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);
    a->setNoteRange(0);
    EXPECT_FALSE(a->noteOn(0, 48, 100, 1.0));
}

TEST_F(MIDIInputAssignmentTest, HoldActionReleasesTheDeckItPressedAfterADeckSwitch)
{
    auto a = button(ButtonInteractionType::HoldAction);
    // With a deck side set, the deck selected on that side replaces the deck named in the path.
    // Selections count from 0, so 2 is deck 3.
    a->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
    a->noteOn(0, 60, 127, 1.0);
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);
    select(left, 2); // deck 3
    EXPECT_EQ(a->leftDeck(), 2);
    // The release must go to the deck that got the press. Sent to the newly selected deck 3, it
    // would leave deck 1 stuck at 1; the next press then uses deck 3.
    a->noteOff(0, 60, 0, 1.0);
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);
    EXPECT_FLOAT_EQ(value(volume[2]), 0.0f);
    a->noteOn(0, 60, 127, 1.0);
    EXPECT_FLOAT_EQ(value(volume[2]), 1.0f);
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);

    a->setAutoDeckSwitch(AssignmentDeckSwitch::Right); // right side is on deck 2
    a->noteOn(0, 60, 127, 1.0);
    EXPECT_FLOAT_EQ(value(volume[1]), 1.0f);
}

// The repeat delay is 0.2 s, five ticks of 0.04 s. The press itself makes one step, so after seven
// ticks there are 1 + 3 steps of 0.05, which is 0.20.
TEST_F(MIDIInputAssignmentTest, IncValueRepeatsEveryTickFromTheDelayOnWhileHeld)
{
    auto a = button(ButtonInteractionType::IncValue);
    a->setIncDecResolution(0.05f);
    EXPECT_FALSE(a->isTicking());
    // The assignment asks for timer ticks only while something needs them; switching the repeat
    // off at the end removes it from the timer again.
    a->setAutoRepeat(true);
    EXPECT_TRUE(a->isTicking());
    a->noteOn(0, 60, 127, 1.0);
    EXPECT_NEAR(value(volume[0]), 0.05f, 1e-5); // the step at the press
    std::vector<float> seen;
    for (int i = 0; i < 7; ++i) {
        pass(0.04);
        seen.push_back(value(volume[0]));
    }
    // 0.04 .. 0.16 s: waiting; from 0.2 s one step per tick.
    const std::vector<float> expected = {0.05f, 0.05f, 0.05f, 0.05f, 0.10f, 0.15f, 0.20f};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(seen[i], expected[i], 1e-5) << "tick " << i + 1;
    // Two more ticks after the release would add 0.10 if the repeat were still running.
    a->noteOff(0, 60, 0, 1.0);
    pass(0.04);
    pass(0.04);
    EXPECT_NEAR(value(volume[0]), 0.20f, 1e-5);

    a->setAutoRepeat(false);
    EXPECT_FALSE(a->isTicking());
}

// Each case starts at 0.5 and shows how a type reads the number. Type A counts up from 0 and down
// from 127, so 127 means one step back. Type B counts from the centre 64. Type C reports a
// position and uses the difference from the last one, taking the short way round: 0.98 to 0.02 is
// +0.04, not -0.96. Type D adds the value times the sensitivity, 1.0 * 0.25.
TEST_F(MIDIInputAssignmentTest, JogEncodings)
{
    const float d1 = 1.0f / 63.0f; // d(1) with sensitivity and acceleration 1
    struct Case
    {
        const char* name;
        int jogType;
        float sensitivity;
        bool invert;
        std::vector<float> inputs; // applied values; cc counts as n / 127
        float expected;
    };
    const std::vector<Case> cases = {
        {"A count 1", MIDIJogType::A, 1.0f, false, {1.0f / 127}, 0.5f + d1},
        {"A count 127", MIDIJogType::A, 1.0f, false, {1.0f}, 0.5f - d1},
        {"A count 64", MIDIJogType::A, 1.0f, false, {64.0f / 127}, 0.0f}, // d(64) > 0.5: limited
        {"A inverted", MIDIJogType::A, 1.0f, true, {1.0f / 127}, 0.5f - d1},
        {"B count 65", MIDIJogType::B, 1.0f, false, {65.0f / 127}, 0.5f + d1},
        {"B count 63", MIDIJogType::B, 1.0f, false, {63.0f / 127}, 0.5f - d1},
        {"C first position only", MIDIJogType::C, 0.01f, false, {0.98f}, 0.5f},
        {"C across the wrap", MIDIJogType::C, 0.01f, false, {0.98f, 0.02f}, 0.54f},
        {"C and back", MIDIJogType::C, 0.01f, false, {0.98f, 0.02f, 0.98f}, 0.5f},
        {"D", MIDIJogType::D, 0.25f, false, {1.0f}, 0.75f},
        {"D inverted", MIDIJogType::D, 0.25f, true, {1.0f}, 0.25f},
        {"D inverted limited", MIDIJogType::D, 1.0f, true, {1.0f}, 0.0f},
        {"D limited", MIDIJogType::D, 1.0f, false, {1.0f}, 1.0f},
    };
    for (const Case& c : cases) {
        auto a = jog(c.jogType, c.sensitivity);
        a->setInvert(c.invert);
        set(volume[0], 0.5f);
        for (float x : c.inputs)
            a->applyValue(x, 1.0);
        EXPECT_NEAR(value(volume[0]), c.expected, 1e-4) << c.name;
    }

    // For the deck speed interaction the value is written as it is. The last case left the volume
    // at 1, so a result of 0.3 cannot come from adding.
    auto a = jog(MIDIJogType::D);
    a->setJogInteraction(MIDIJogInteraction::SetDeckSpeed);
    a->applyValue(0.3f, 1.0);
    EXPECT_FLOAT_EQ(value(volume[0]), 0.3f);
}

// The base step is the smallest move a control can make: about 1 / 63 for type A, 1 / 128 for a
// 7-bit position and 1 / (128 * 128) once a second number is set.
TEST_F(MIDIInputAssignmentTest, BaseStepFollowsTheJogTypeAndFineIndex)
{
    auto a = jog(MIDIJogType::A);
    EXPECT_FLOAT_EQ(a->baseStep(), 0.015873f);
    a->setJogType(MIDIJogType::C);
    EXPECT_FLOAT_EQ(a->baseStep(), 1.0f / 128);
    a->setInputIndex2(48);
    EXPECT_FLOAT_EQ(a->baseStep(), 1.0f / 16384);
    // A sensitivity of 0 would make the jog dead, so it is raised to 0.01.
    a->setJogSensivity(0.0f);
    EXPECT_FLOAT_EQ(a->jogSensivity(), 0.01f);
}

TEST_F(MIDIInputAssignmentTest, JogResetRestoresTheValueOneSecondAfterTheLastMove)
{
    auto a = jog(MIDIJogType::A);
    a->setResetAfterJogUse(true);
    EXPECT_TRUE(a->isTicking());
    set(volume[0], 0.5f);
    // Count 1 adds 1 / 63. The value to come back to is the 0.5 from before this first move, not
    // the one found at the second move.
    a->controlChange(0, 16, 1, 1.0);
    for (int i = 0; i < 10; ++i)
        pass(0.04);
    a->controlChange(0, 16, 1, 1.4); // the second second starts here
    // 24 ticks are 0.96 s after the second move but 1.36 s after the first, so a value still at
    // 0.5 + 2 / 63 proves that each move restarts the wait. The 25th tick completes the second.
    for (int i = 0; i < 24; ++i)
        pass(0.04);
    EXPECT_NEAR(value(volume[0]), 0.5f + 2.0f / 63, 1e-5);
    pass(0.04);
    EXPECT_FLOAT_EQ(value(volume[0]), 0.5f);
}

// With the option on, deck 2 takes the 0.7 and deck 1 falls back to its default 0; with it off,
// neither deck is touched.
TEST_F(MIDIInputAssignmentTest, ResetOnDeckSwitchCarriesTheValueToTheNewDeck)
{
    for (bool carry : {true, false}) {
        auto a = fader();
        a->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
        a->setResetOnDeckSwitch(carry);
        // The side must be on deck 1 before the volumes are set, or selecting it would itself
        // carry a value over.
        select(left, 0);
        set(volume[0], 0.7f);
        set(volume[1], 0.2f);
        select(left, 1);
        EXPECT_FLOAT_EQ(value(volume[0]), carry ? 0.0f : 0.7f) << carry;
        EXPECT_FLOAT_EQ(value(volume[1]), carry ? 0.7f : 0.2f) << carry;
        select(left, 0);
    }
}

TEST_F(MIDIInputAssignmentTest, AssignmentWithoutStateMapIgnoresEverything)
{
    // The fourth argument is the state map. Without it there is no node, so the setters have
    // nowhere to store anything and the number stays at its default 36, which is why note 36 is
    // the one that matches below.
    ZorletTimer::Receiver<MIDIInputAssignment> a(1, 2, QStringLiteral("Controller"), nullptr, nullptr, nullptr);
    EXPECT_TRUE(a.nodePath().isEmpty());
    a.setInputIndex1(7);
    a.setDestinationPath("/Engine/Deck1/Mixer/Volume");
    EXPECT_EQ(a.inputIndex1(), 36);
    EXPECT_TRUE(a.noteOn(0, 36, 127, 1.0)); // matched, but there is nothing to drive
    EXPECT_FALSE(a.destinationController(false));
}

TEST_F(MIDIInputAssignmentTest, DestinationWithoutControllerOrNotEditableIgnoresValues)
{
    auto a = fader();
    a->setSoftTakeOver(false);
    // Being editable is a property of the destination's controller, not of the assignment, so the
    // message is matched and then dropped without a write.
    controller(volume[0])->setEditable(false);
    a->controlChange(0, 7, 127, 1.0);
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);

    // A text property offers no controller to drive. Binding to it is allowed, and messages still
    // count as matched.
    target("/Engine/Master/Name", makeStringState("x"));
    a->setDestinationPath("/Engine/Master/Name");
    EXPECT_TRUE(a->controlChange(0, 7, 127, 1.0));
    EXPECT_FALSE(a->destinationController(false));
}

TEST_F(MIDIInputAssignmentTest, DeviceGetsFeedbackActionLogTableRebuildsAndStartupTakeover)
{
    // Declaration order matters: locals are destroyed in reverse, so the assignments go before the
    // device they point to, and the directory is removed after the device that keeps the log open.
    QTemporaryDir dir;
    vyr::ref_ptr<CountingEditor> editor(new CountingEditor(map));
    ZorletTimer::Receiver<RecordingMIDIDevice> device(map, editor);
    ASSERT_TRUE(device.openLog(dir.filePath("MIDIActions.log")));

    auto a = assignment(&device);
    // Only changes are compared, because creating the assignment may already have rebuilt the
    // table. A new note number changes which messages are matched and rebuilds it; a button value
    // does not.
    const int rebuilds = device.rebuilds.load();
    a->setMessage(MIDIMessageKind::Note, 60, -1, 0);
    EXPECT_EQ(device.rebuilds.load(), rebuilds); // not while the message is written
    a->setInputIndex1(61);
    EXPECT_EQ(device.rebuilds.load(), rebuilds + 1);
    a->setButtonValue1(0.5f);
    EXPECT_EQ(device.rebuilds.load(), rebuilds + 1);
    a->setInputIndex1(60);

    // Feedback goes out under number 40 instead of the received 60 or 7, with the velocity or
    // value passed on unchanged. Pitch wheel has no number to replace.
    a->setDirectFeedbackIndex(40);
    a->setDestinationPath("/Engine/Deck1/Mixer/Volume");
    EXPECT_EQ(editor->refreshes.load(), 0); // a first binding is no change
    a->noteOn(0, 60, 100, 1.0);
    a->noteOff(0, 60, 0, 1.0);
    a->setMessage(MIDIMessageKind::ControlChange, 7, -1, 0);
    a->controlChange(0, 7, 64, 1.0);
    a->setMessage(MIDIMessageKind::PitchWheel, 0, -1, 0);
    a->pitchWheel(0, 0.5f, 1.0);
    EXPECT_EQ(device.takeSent(), (QStringList{"on 0 40 100", "off 0 40", "cc 0 40 64", "pw 0 0.5"}));

    QFile log(dir.filePath("MIDIActions.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log holds the value as received and scaled, one line per message: velocity 100 is a full
    // press and gives 1, and CC 64 gives 64 / 127 = 0.503937. Each line ends in a newline, hence
    // the empty last element.
    EXPECT_EQ(QString::fromUtf8(log.readAll()).split('\n'),
              (QStringList{"MIDIAction: /Engine/Deck1/Mixer/Volume : 1", "MIDIAction: /Engine/Deck1/Mixer/Volume : 0",
                           "MIDIAction: /Engine/Deck1/Mixer/Volume : 0.503937",
                           "MIDIAction: /Engine/Deck1/Mixer/Volume : 0.5", ""}));

    a->setDestinationPath("/Engine/Deck2/Mixer/Volume");
    EXPECT_EQ(editor->refreshes.load(), 1);

    // During the start-up period a fader takes its target at once.
    auto f = fader(&device);
    set(volume[0], 0.8f);
    // Soft takeover holds this one back, since 0 is far from 0.8; it shows that the identical
    // message below succeeds because of the start-up period alone.
    f->controlChange(0, 7, 0, 1.0);
    EXPECT_FLOAT_EQ(value(volume[0]), 0.8f);
    device.startup(true);
    f->controlChange(0, 7, 0, 1.0);
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);
}

TEST_F(MIDIInputAssignmentTest, TellingAssignmentLabelsItsDestination)
{
    {
        auto a = assignment();
        a->setMessage(MIDIMessageKind::Note, 60, -1, 0);
        a->setTellExpression(true);
        a->setDestinationPath("/Engine/Deck1/Deck/Play");
        EXPECT_EQ(controller(play[0])->learnedExpression(), "Controller: Ch 1 - C3");
    }
    // Destroying the assignment without releasing its destination keeps the label but marks it
    // with leading exclamation marks.
    EXPECT_EQ(controller(play[0])->learnedExpression(), "!! Controller: Ch 1 - C3");

    {
        auto a = assignment();
        a->setTellExpression(true);
        a->setDestinationPath("/Engine/Deck2/Deck/Play");
        // An explicit release clears the label instead, and the destruction that follows must not
        // bring the mark back.
        a->releaseDestination();
        EXPECT_EQ(controller(play[1])->learnedExpression(), "Unassigned");
    }
    EXPECT_EQ(controller(play[1])->learnedExpression(), "Unassigned");

    struct Case { const char* device; int type; int index; int channel; const char* label; };
    // Channels are shown counting from 1, so "any" (-1) reads as 0. Note names put 60 at C3: 127 /
    // 12 is 10 remainder 7, giving G and octave 10 - 2 = 8. "USB " is dropped in any letter case
    // except at the end of the name, and a long name is cut to 12 characters plus two dots.
    const Case cases[] = {
        {"USB MIDI Mixer", MIDIMessageKind::ControlChange, 7, 2, "MIDI Mixer: Ch 3 - CC 7"},
        {"USB Mixer usb pad", MIDIMessageKind::Note, 0, 0, "Mixer pad: Ch 1 - C-2"},
        {"Mixer USB ", MIDIMessageKind::Note, 61, 15, "Mixer USB : Ch 16 - C#3"},
        {"A Very Long Controller", MIDIMessageKind::Note, 127, 0, "A Very Long ..: Ch 1 - G8"},
        {"Pad", MIDIMessageKind::PitchWheel, 0, -1, "Pad: Ch 0 Idx 0"},
    };
    for (const Case& c : cases) {
        ZorletTimer::Receiver<MIDIInputAssignment> a(1, 8, QString::fromLatin1(c.device), map.get(), nullptr, nullptr);
        a.setMessage(c.type, c.index, -1, c.channel);
        EXPECT_EQ(a.expressionLabel(), QString::fromLatin1(c.label)) << c.device;
    }
}

TEST_F(MIDIInputAssignmentTest, RemovalClearsTheNodeValueAndResetsWhenAsked)
{
    auto a = fader();
    // The same option that carries values between decks also decides whether removal resets the
    // destination.
    a->setResetOnDeckSwitch(true);
    set(volume[0], 0.7f);
    a->resetDestinationOnRemoval();
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);
    a->setSoftTakeOver(false);
    a->controlChange(0, 7, 127, 1.0);
    EXPECT_TRUE(volume[0]->translator<NormalizedFloatTranslator>()->showSoft());
    // This reference keeps the node alive past its assignment, so that its state can be looked at
    // afterwards.
    vyr::ref_ptr<Property> node(a->nodeProperty());
    a.reset();
    EXPECT_EQ(node->type(), State::Unset);
    EXPECT_FALSE(volume[0]->translator<NormalizedFloatTranslator>()->showSoft());
    // Any observer left registered here would point to the destroyed assignment and be called at
    // the next change of the property.
    EXPECT_EQ(node->observerCount(), 0);
    EXPECT_EQ(volume[0]->observerCount(), 0);
}
