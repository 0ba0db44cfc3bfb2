// The controller device handler: its node and control states, pairing and
// naming the controllers the test plays over loopback pairs, opening them
// with their mapping files, the beat-clock devices and the MIDI listener.
#include "HandlerTestSupport.h"

#include "controllers/AssignmentLearner.h"
#include "controllers/KeyInputAssignment.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/MIDIOutputAssignment.h"
#include "controllers/MIDIOutputAssignmentTranslator.h"
#include "state/ChildList.h"
#include "translators/StringTranslator.h"

#include <gtest/gtest.h>

using namespace handlertest;

namespace {

const QByteArray Known = R"(<!DOCTYPE Devices><Devices><IdRequest message="7E 7F 06 01"/>
<Device name="Twin Pad" IdRequestAnswer="7E ?? 06 02 11" deviceInfo="TwinPad.xml"/>
<Device name="Late Deck" IdRequestAnswer="7E ?? 06 02 22"/>
</Devices>)";

const std::vector<uint8_t> TwinAnswer = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x11, 0xF7};
const std::vector<uint8_t> LateAnswer = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x22, 0xF7};

// Names of the child entries in stored order. A state that does not parse gives an empty list, so
// comparisons with expected names fail instead of crashing.
QStringList children(StateMap* map, const QByteArray& path)
{
    QStringList names;
    std::vector<ChildList::Entry> entries;
    if (ChildList::parse(map->property(path)->state(), entries))
        for (const ChildList::Entry& e : entries)
            names << QString::fromUtf8(e.name);
    return names;
}

QStringList entriesOf(const vyr::ref_ptr<Property>& p)
{
    return p->translator<StringListTranslator>()->entries();
}

bool onOf(const vyr::ref_ptr<Property>& p)
{
    return p->translator<TwoStateTranslator>()->isOn();
}

// Writes the switch as a plain internal change, the way the tests stand in for a user turning a
// device or a flag on or off.
void switchOn(const vyr::ref_ptr<Property>& p, bool on)
{
    p->translator<TwoStateTranslator>()->setValue(on ? 1.0f : 0.0f, ChangeSource::Internal, ChangeKind::Plain);
}

class ControllerDeviceHandlerTest : public HandlerFixture
{
};

TEST_F(ControllerDeviceHandlerTest, ControlStatesStartAtTheirFirstEntryAndDeckSwitchesSetOneFlag)
{
    // A saved state from an earlier run is replaced.
    target("/Engine/ControlStates/ViewSwitch", makeStringListState(5, 0, {"a", "b", "c", "d", "e", "f"}));
    // Has to follow the planted state, whose index 5 must be back at 0 once the handler has set up
    // its own.
    makeHandler();
    const QStringList states = children(map.get(), "/Engine/ControlStates/children");
    const QStringList faders = children(map.get(), "/Engine/ControlStatesForFaders/children");
    ASSERT_EQ(states.size(), 20);
    EXPECT_EQ(states.first(), "Shift");
    // The fader list is the same length less one, the missing entry being Shift.
    EXPECT_EQ(faders.size(), 19);
    EXPECT_FALSE(faders.contains("Shift"));
    const vyr::ref_ptr<Property> view = map->property("/Engine/ControlStates/ViewSwitch");
    EXPECT_EQ(view->translator<StringListTranslator>()->index(), 0);
    ASSERT_EQ(entriesOf(view).size(), 128);
    EXPECT_EQ(entriesOf(view).last(), "State 128");
    EXPECT_EQ(entriesOf(map->property("/Engine/ControlStates/User6--4States")).size(), 4);

    // Index 2 means deck 3, as the list counts from 0 and the flag names from 1. The flags of
    // decks 1, 2 and 4 must be off.
    select(handlerProperty("DeckSwitchLeft").get(), 2);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(onOf(handlerProperty("LeftDeckSwitchAtDeck" + QByteArray::number(n))), n == 3) << n;
        EXPECT_EQ(onOf(handlerProperty("RightDeckSwitchAtDeck" + QByteArray::number(n))), n == 3) << n;
    }
}

// Signals 1000 times, 1 ms apart, and counts how often the activity property is seen on. One
// second holds four quarter seconds, so 4 pulses are due, or 5 when one falls on each end.
TEST_F(ControllerDeviceHandlerTest, ActivityPulsesAtMostOncePerQuarterSecondOfEngineTime)
{
    makeHandler();
    PropertyWatch pulses(handlerProperty("MIDIInActivity").get());
    int shown = 0;
    for (int i = 0; i < 1000; ++i) {
        handler->signalActivity(true);
        // The test clock and the timer's audio time move together, so the limit is measured over
        // the same second on both.
        clock.advance(0.001);
        timer->advanceAudioTime(0.001);
        // Looks every 50 ms, well inside a quarter second, so two pulses cannot merge into one
        // sighting.
        if (i % 50 == 0) {
            timer->idlePass();
            if (onOf(handlerProperty("MIDIInActivity"))) {
                ++shown;
                // Cleared after each sighting, otherwise one pulse would be counted again at the
                // next look.
                switchOn(handlerProperty("MIDIInActivity"), false);
            }
        }
    }
    // A pulse signalled after the last look, at i = 950, would otherwise be missed.
    timer->idlePass();
    shown += onOf(handlerProperty("MIDIInActivity")) ? 1 : 0;
    EXPECT_GE(shown, 4);
    EXPECT_LE(shown, 5);
    // The limit applies to what is shown; the signals themselves are all counted.
    EXPECT_EQ(handler->calls().inputPulses, 1000);
}

TEST_F(ControllerDeviceHandlerTest, TwoIdenticalControllersGetNumberedNamesAndTheirOwnOutputs)
{
    // The list of known devices has to be in place before the handler analyses, or the answers
    // would match no name.
    writeShipped("KnownMIDIDevices.xml", Known);
    addController("a", "Pad In", "Pad Out", Answer::Now, TwinAnswer);
    addController("b", "Pad In", "Pad Out", Answer::Now, TwinAnswer);
    makeHandler();
    handler->analyseDevices(true);

    EXPECT_EQ(handler->portDisplayNames(), QStringList({"Twin Pad", "Twin Pad (2)"}));
    // Maps input index to output index: each twin gets the output that answered on its own input,
    // though the port names are identical.
    EXPECT_EQ(handler->pairedOutputs(), (std::map<int32_t, int32_t>{{0, 0}, {1, 1}}));
    const auto devices = handler->openMIDIDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices.at(1)->deviceName(), "Twin Pad (2)");
    // The property of a recognised device goes by its display name; an unrecognised one keeps its
    // driver name, such as "Midi::In::Pad".
    EXPECT_TRUE(onOf(deviceProperty("Twin Pad (2)")));
    EXPECT_EQ(children(map.get(), "/Engine/ControllerDevicesControl/MIDIDevices/children"),
              QStringList({"Twin Pad", "Twin Pad (2)"}));
    EXPECT_EQ(handlerProperty("FormatedActiveDeviceList")->translator<StringTranslator>()->string(),
              "Twin Pad\nTwin Pad (2)\n");
    // The clock menus show driver names, not display names. "None" takes index 0, so port 0 is
    // entry 1, and the second port of equal name gets a number.
    EXPECT_EQ(entriesOf(handlerProperty("MCInDevices")),
              QStringList({"None", "Midi::In::Pad In", "Midi::In::Pad In 1"}));
    EXPECT_TRUE(handler->analysisLog().contains("Output: Midi::Out::Pad Out 1successfully identified and paired: "
                                                "Twin Pad (2)"));
}

TEST_F(ControllerDeviceHandlerTest, AnswerAfterTheFirstWaitPairsByTheAnswerPath)
{
    writeShipped("KnownMIDIDevices.xml", Known);
    // "Alpha" and "Zulu" have no word in common, so only the answer can bring this input and
    // output together.
    addController("late", "Alpha", "Zulu", Answer::Late, LateAnswer);
    makeHandler();
    handler->analyseDevices(true);
    EXPECT_EQ(handler->pairedOutputs(), (std::map<int32_t, int32_t>{{0, 0}}));
    // The name comes from the known device whose pattern the late answer fits, not from either
    // port.
    EXPECT_EQ(handler->portDisplayNames(), QStringList{"Late Deck"});
    const QStringList log = handler->analysisLog();
    // Still tried by name, which skips the input already paired.
    EXPECT_TRUE(log.contains("Pairing by name not successful!")) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("DeviceHandler: Device answered, Pairing it with output device"));
}

TEST_F(ControllerDeviceHandlerTest, SilentOutputsPairByNameAndSynthOutputsAreLeftOut)
{
    addController("knob", "Knob Box", "Knob Box", Answer::Never);
    // The synthesizer must not appear among the outputs, while the next one, which shares only its
    // first word, must stay.
    addController("synth", "", "Microsoft GS Wavetable Synth", Answer::Never);
    addController("ms", "", "Microsoft Thing", Answer::Never);
    makeHandler();
    handler->analyseDevices(true);
    // The single pair is the knob box, joined by name because nothing here ever answers.
    EXPECT_EQ(handler->pairedOutputs(), (std::map<int32_t, int32_t>{{0, 0}}));
    EXPECT_EQ(entriesOf(handlerProperty("MCOutDevices")),
              QStringList({"None", "Midi::Out::Knob Box", "Midi::Out::Microsoft Thing"}));
    EXPECT_TRUE(handler->analysisLog().contains("Pairing by name successful: Midi::Out::Knob Box paired with input: "
                                                "Midi::In::Knob Box"));
}

TEST_F(ControllerDeviceHandlerTest, OutputNamedOnlyWithCommonWordsPairsWithNoInput)
{
    // Nothing is left of "MIDI Output" once the common words go; that must
    // not read as a match for the first free input.
    addController("pad", "Pad Controller", "", Answer::Never);
    addController("bare", "", "MIDI Output", Answer::Never);
    // A second name made of common words only, in another order and number, must be left without
    // an input too.
    addController("port", "", "Output port to", Answer::Never);
    makeHandler();
    handler->analyseDevices(true);
    EXPECT_TRUE(handler->pairedOutputs().empty());
    EXPECT_FALSE(handler->analysisLog().contains("Pairing by name successful: Midi::Out::MIDI Output paired with input: "
                                                 "Midi::In::Pad Controller"));
}

TEST_F(ControllerDeviceHandlerTest, NameHelpersFollowTheirRules)
{
    makeHandler();
    // With false the helper returns the plain terms; with true it returns those marked with "!",
    // without the mark.
    EXPECT_EQ(ControllerDeviceHandler::splitDriverNameTerms("Pad+MIDI+!Out", false), QStringList({"Pad", "MIDI"}));
    EXPECT_EQ(ControllerDeviceHandler::splitDriverNameTerms("Pad+MIDI+!Out", true), QStringList{"Out"});
    // A plus sign with nothing behind it separates nothing and stays part of the name.
    EXPECT_EQ(ControllerDeviceHandler::splitDriverNameTerms("A+", false), QStringList{"A+"});
    // The text holds only the inner bytes; F0 and F7 are added around them, so four bytes become
    // six.
    EXPECT_EQ(ControllerDeviceHandler::parseMessageText("7E 7F 06 01").toHex(), "0xf0 0x7e 0x7f 0x06 0x01 0xf7 ");
    // "G1" is not a hex byte and is dropped, which leaves the bare frame.
    EXPECT_EQ(ControllerDeviceHandler::parseMessageText("G1").toHex(), "0xf0 0xf7 ");
    EXPECT_EQ(handler->uniqueDisplayName("X"), "X");
}

// Builds one input and one output assignment on the same control, saves them, and lets the device
// load them again. The fader must then move the volume, and a change of the volume must be sent
// back.
TEST_F(ControllerDeviceHandlerTest, MappingFileDrivesTheMixerAndFeedsBackAndIsSavedAndReloaded)
{
    addController("m", "Mixer", "Mixer", Answer::Never);
    makeHandler();
    handler->analyseDevices(true);
    MIDIDevice* device = deviceOf(0);
    ASSERT_TRUE(device);
    MIDIInputAssignment* in = device->createInputAssignment(2, nullptr, QString());
    in->setMessage(MIDIMessageKind::ControlChange, 7, -1, 0);
    in->setControllerType(MIDIControllerType::Fader);
    in->setSoftTakeOver(true);
    in->setDestinationPath("/Engine/Deck1/Mixer/Volume");
    MIDIOutputAssignment* out = device->createOutputAssignment(3, nullptr);
    out->setOutput(MIDIOutputKind::ControlChange, 7, 0);
    out->setSourcePath("/Engine/Deck1/Mixer/Volume");
    // The tables are rebuilt after the assignments are complete, before the device is saved and
    // closed.
    device->rebuildAssignmentTables();
    handler->saveAssignments();
    // Saving also closes the devices, so the pointer taken above must not be used from here on.
    EXPECT_TRUE(handler->openMIDIDevices().empty());
    EXPECT_TRUE(QFile::exists(folder.filePath("User/Midi::In::MixerAssignments.xml")));

    // Drops what was sent so far, so that the check at the end sees only messages from the rescan
    // onwards.
    controllers[0].loop->takeSent();
    handler->rescanDevices();
    // The rescan opens a new device for the same input; its single input assignment can only have
    // come from the saved file.
    device = deviceOf(0);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->inputAssignments().size(), 1);
    PropertyWatch watch(volume[0].get());
    controllers[0].loop->injectShort(packed(0xB0, 7, 0));
    controllers[0].loop->flush();
    // Waits for the change because the message is not handled on this thread; setting 0.9 earlier
    // could be overwritten by it.
    ASSERT_TRUE(watch.waitFor(1));
    // Soft takeover: far from the value the fader does not catch it after the start-up period.
    set(volume[0].get(), 0.9f);
    controllers[0].loop->flush();
    bool fed = false;
    // Looks for a short message with status B0 and controller 7, the output assignment's own;
    // other traffic is ignored.
    for (const auto& s : controllers[0].loop->takeSent())
        fed = fed || (!s.isLong && s.bytes[0] == 0xB0 && s.bytes[1] == 7);
    EXPECT_TRUE(fed);
}

TEST_F(ControllerDeviceHandlerTest, DevicePropertyClosesAndReopensAndIsLockedMeanwhile)
{
    addController("p", "Pad", "Pad", Answer::Never);
    makeHandler();
    handler->analyseDevices(true);
    const vyr::ref_ptr<Property> p = deviceProperty("Midi::In::Pad");
    ASSERT_TRUE(deviceOf(0));
    // While the device is open its property must not be editable from an external controller.
    EXPECT_FALSE(ExternalControllerTranslator::of(p->translator().get())->editable());
    // The property does the closing and reopening itself, without a rescan, and the active device
    // list follows at once.
    switchOn(p, false);
    EXPECT_FALSE(deviceOf(0));
    EXPECT_EQ(handlerProperty("FormatedActiveDeviceList")->translator<StringTranslator>()->string(), "");
    switchOn(p, true);
    EXPECT_TRUE(deviceOf(0));
    EXPECT_FALSE(handler->openDevice(0)); // open already
    EXPECT_FALSE(handler->openDevice(7)); // no such input
}

TEST_F(ControllerDeviceHandlerTest, ClockOutputWithoutPairedInputUsesABeatClockSender)
{
    addController("p", "Pad", "Pad", Answer::Never);
    addController("c", "", "Clock Box", Answer::Never);
    makeHandler();
    handler->analyseDevices(true);
    // Entry 0 is "None" and entry 1 the pad, so entry 2 is output 1.
    select(handlerProperty("MCOutDevices").get(), 2); // "Clock Box"
    MIDIDevice* sender = handler->beatClockSenderDevice();
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->deviceName(), "Beat Clock Sender");
    // The cast gives the device's address as a clock sender, the type the comparison needs.
    EXPECT_EQ(beatClock->last(), static_cast<MidiBeatClockSender*>(sender));
    // The extra sender is not counted among the open devices; the one listed is the pad.
    EXPECT_EQ(handler->openMIDIDevices().size(), 1u);

    // The paired output: the pad's own device sends; closing it detaches it first.
    select(handlerProperty("MCOutDevices").get(), 1);
    EXPECT_EQ(beatClock->last(), static_cast<MidiBeatClockSender*>(deviceOf(0)));
    switchOn(deviceProperty("Midi::In::Pad"), false);
    // A closed device must not stay registered as the sender, as the pointer would outlive it.
    EXPECT_EQ(beatClock->last(), nullptr);

    // A clock input that is switched off is switched on.
    select(handlerProperty("MCInDevices").get(), 1);
    EXPECT_TRUE(deviceOf(0));
    // The menu entry 1 is input 0, because "None" shifts the list by one.
    EXPECT_EQ(handler->clockInputIndex(), 0);
    handler->rescanDevices();
    // A rescan puts both clock selections back to "None", so no choice refers to a port index from
    // before.
    EXPECT_EQ(handlerProperty("MCInDevices")->translator<StringListTranslator>()->index(), 0);
    EXPECT_EQ(handlerProperty("MCOutDevices")->translator<StringListTranslator>()->index(), 0);
}

TEST_F(ControllerDeviceHandlerTest, DeletedPropertyAndEscapeReachTheLearner)
{
    QTemporaryDir defaults;
    QFile file(defaults.filePath("DefaultAssignments.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<Defaults><DefaultPath><CCAssignment><ContinuousValue ControllerType=\"Fader\" SoftTakeOver=\"Off\"/>"
               "</CCAssignment></DefaultPath></Defaults>");
    // Closing writes the buffered text out before the learner is pointed at the folder.
    file.close();
    vyr::ref_ptr<AssignmentLearner> learner(new AssignmentLearner(engine.get(), map.get()));
    learner->setDefaultAssignmentsPath(defaults.path());
    addController("l", "Learn", "Learn", Answer::Never);
    // The handler only gets a plain pointer, so the learner is created first and released last,
    // after the handler at the end of the test.
    makeHandler(learner.get());
    handler->analyseDevices(true);
    MIDIDevice* device = deviceOf(0);
    ASSERT_TRUE(device);

    // Learning through the learner's property: the next control change is taken.
    map->property("/Engine/AssignmentLearner/LearnPath")->translator<StringTranslator>()->setString(
        "/Engine/Deck1/Mixer/Volume");
    controllers[0].loop->injectShort(packed(0xB0, 9, 64));
    controllers[0].loop->flush();
    PropertyWatch watch(volume[0].get());
    // The assignment appears some time after the message, so the loop keeps flushing until it is
    // there, 2000 times at most, and a failure ends the test instead of hanging it.
    for (int i = 0; i < 2000 && device->inputAssignments().isEmpty(); ++i)
        controllers[0].loop->flush();
    ASSERT_FALSE(device->inputAssignments().isEmpty());
    EXPECT_EQ(device->inputAssignments().first()->destinationPath(), "/Engine/Deck1/Mixer/Volume");

    const vyr::ref_ptr<Property> deleted = handlerProperty("DeletedProperty");
    deleted->translator<StringTranslator>()->setString("/Engine/Deck1/Mixer/Volume");
    // The property works as a message box: it is emptied once the path has been taken, so the same
    // path can be written again and still be a change.
    EXPECT_EQ(deleted->translator<StringTranslator>()->string(), "");
    switchOn(handlerProperty("EscapeLearning"), true);
    EXPECT_FALSE(learner->isLearning());
    // The inputs stop before the handler goes, so no message can arrive while it is being
    // destroyed.
    stopInputs();
    handler.reset();
    learner.reset();
}

// Drives the listener directly, without ports. A request is remembered as an output number, an
// answer uses it up, and the first pair made for an input or an output stands.
TEST_F(ControllerDeviceHandlerTest, ListenerForwardsInModeOneAndPairsOnlyTheFirstAnswer)
{
    makeHandler();
    MIDIListener listener(handler.get(), 0);
    const vyrMidiMessage cc = vyrMidiMessage::controlChange(0, 7, 1);
    listener.setMode(MIDIListener::Identify);
    listener.setRequestingOutput(3);
    // A control change is no identity answer, so the request for output 3 stays open.
    listener.handleMessage(nullptr, cc);
    EXPECT_EQ(listener.requestingOutput(), 3); // not an answer
    const uint8_t answer[] = {0xF0, 0x7E, 0x00, 0xF7};
    listener.handleMessage(nullptr, vyrMidiMessage(answer, 4, 0.0));
    // The answer consumed the request, and -1 means that none is open.
    EXPECT_EQ(listener.requestingOutput(), -1);
    EXPECT_EQ(handler->pairedOutputs(), (std::map<int32_t, int32_t>{{0, 3}}));
    listener.setRequestingOutput(4);
    // Input 0 already has output 3, so the answer to the request on output 4 changes nothing and
    // is only logged.
    listener.handleMessage(nullptr, vyrMidiMessage(answer, 4, 0.0));
    EXPECT_EQ(handler->pairedOutputs(), (std::map<int32_t, int32_t>{{0, 3}}));
    EXPECT_TRUE(handler->analysisLog().contains("Output Answered but is paired already"));
    // A second input answering the same request after the first one paired is not paired.
    MIDIListener other(handler.get(), 1);
    // This time the output is the one taken: input 1 may not claim output 3, which belongs to
    // input 0.
    other.setMode(MIDIListener::Identify);
    other.setRequestingOutput(3);
    other.handleMessage(nullptr, vyrMidiMessage(answer, 4, 0.0));
    EXPECT_EQ(handler->pairedOutputs(), (std::map<int32_t, int32_t>{{0, 3}}));
    listener.setMode(MIDIListener::Forward);
    listener.handleMessage(nullptr, cc); // no device: dropped
}

TEST_F(ControllerDeviceHandlerTest, NoteButtonsFromTheMappingFileHoldToggleAndFollowShift)
{
    addController("n", "Buttons", "Buttons", Answer::Never);
    makeHandler();
    handler->analyseDevices(true);
    MIDIDevice* device = deviceOf(0);
    ASSERT_TRUE(device);
    const struct
    {
        int note;
        int32_t interaction;
        const char* destination;
        // When set, the button gets the condition that Shift is pressed.
        bool shifted;
    } buttons[] = {{36, ButtonInteractionType::HoldAction, "/Engine/Deck1/Deck/Play", false},
                   {37, ButtonInteractionType::ToggleValues, "/Engine/Deck2/Deck/Play", false},
                   {38, ButtonInteractionType::ToggleValues, "/Engine/Deck3/Deck/Play", true}};
    int number = 2;
    for (const auto& b : buttons) {
        MIDIInputAssignment* a = device->createInputAssignment(number, nullptr, QString());
        // The numbers run 2, 4, 6, in steps of two.
        number += 2;
        a->setMessage(MIDIMessageKind::Note, b.note, -1, 0);
        a->setControllerType(MIDIControllerType::Button);
        a->setButtonInteraction(b.interaction);
        a->setDestinationPath(b.destination);
        if (b.shifted) {
            a->addCondition("Shift");
            a->setConditionValue("Shift", "Pressed");
        }
    }
    device->rebuildAssignmentTables();
    handler->rescanDevices(); // saved, closed, reopened from the file
    // All three buttons must come back from the file, and the checks below run on these loaded
    // copies.
    ASSERT_EQ(deviceOf(0)->inputAssignments().size(), 3);
    auto loop = controllers[0].loop;
    PropertyWatch hold(play[0].get()), toggle(play[1].get()), shifted(play[2].get());

    loop->injectShort(packed(0x90, 36, 127));
    // Each message is awaited before the value is read. Hold action gives 1 on press and 0 on
    // release, hence two changes in all.
    ASSERT_TRUE(hold.waitFor(1));
    EXPECT_EQ(value(play[0].get()), 1.0f);
    loop->injectShort(packed(0x80, 36, 0));
    ASSERT_TRUE(hold.waitFor(2));
    EXPECT_EQ(value(play[0].get()), 0.0f);

    // Without Shift the shifted button does nothing; the toggle after it shows it was applied.
    loop->injectShort(packed(0x90, 38, 127));
    loop->injectShort(packed(0x80, 38, 0));
    loop->injectShort(packed(0x90, 37, 127));
    // Messages are handled in order, so once this later note has shown its effect, the two for
    // note 38 have been dealt with.
    ASSERT_TRUE(toggle.waitFor(1));
    EXPECT_EQ(value(play[1].get()), 1.0f);
    EXPECT_EQ(shifted.changes(), 0);

    // Index 1 is the "Pressed" state that the third button asks for; the same note 38 that did
    // nothing before now sets the value.
    select(map->property("/Engine/ControlStates/Shift").get(), 1);
    loop->injectShort(packed(0x90, 38, 127));
    ASSERT_TRUE(shifted.waitFor(1));
    EXPECT_EQ(value(play[2].get()), 1.0f);
}

TEST_F(ControllerDeviceHandlerTest, KeysReachTheKeyboardDeviceNumberedZero)
{
    addController("k", "Pad", "Pad", Answer::Never);
    makeHandler();
    handler->analyseDevices(true);
    ASSERT_TRUE(handler->keyboardDevice());
    EXPECT_EQ(handler->keyboardDevice()->deviceName(), "Keyboard");
    // The keyboard has number 0, so the MIDI device on input 0 is number 1.
    EXPECT_EQ(handler->keyboardDevice()->deviceNumber(), 0);
    EXPECT_EQ(deviceOf(0)->deviceNumber(), 1);
    KeyInputAssignment* a = handler->keyboardDevice()->createAssignment(2);
    ASSERT_TRUE(a);
    a->setKey(Qt::Key_Space);
    a->setKeyInteraction(ButtonInteractionType::ToggleValues);
    a->setDestinationPath("/Engine/Deck4/Deck/Play");
    // The key is looked up in the tables, so they are rebuilt once the assignment is complete and
    // before the event is sent.
    handler->keyboardDevice()->rebuildAssignmentTables();
    handler->handleKeyEvent(KeyEvent::fromKey(true, Qt::Key_Space, 65, false));
    // One press toggles the value from 0 to 1; no release is needed.
    EXPECT_EQ(value(play[3].get()), 1.0f);
    EXPECT_EQ(handler->calls().keyEvents, 1);
    // Saved at exit with the MIDI devices, which are closed then.
    handler->saveAssignments();
    EXPECT_TRUE(QFile::exists(folder.filePath("User/KeyboardAssignments.xml")));
    EXPECT_TRUE(handler->openMIDIDevices().empty());
}

} // namespace
