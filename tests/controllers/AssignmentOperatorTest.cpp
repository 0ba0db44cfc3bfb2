// The assignment editor: the device list, the editing commands written into
// its properties as the QML editor writes them, and the grouped list of the
// selected device's assignments, with the keyboard and MIDI devices over
// loopback pairs.
#include "HandlerTestSupport.h"

#include "tests/support/FileBytes.h"
#include "tests/support/DropPrivileges.h"
#include "controllers/AssignmentOperator.h"
#include "controllers/KeyInputAssignment.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/MIDIOutputAssignment.h"
#include "state/ChildList.h"
#include "translators/AssignmentInfoTranslator.h"
#include "translators/StringTranslator.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace handlertest;

namespace {

// A device the editor can list without a port behind it.
class PlainDevice : public ControllerDevice
{
public:
    PlainDevice(int32_t number, const QString& name, StateMap* map) : ControllerDevice(number, name, map, nullptr, nullptr)
    {
    }
    // Nothing is ever removed or cleared here; the tests only add the device to an editor and take
    // it out again.
    bool removeAssignment(const QString&) override { return false; }
    void clearAssignments(bool) override {}
};

// A fatal assertion returns from this helper only, so after a failed write the calling test still
// goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(testsupport::writeBytes(path, bytes)) << path.toStdString();
}

// Works the editor through the properties below /Engine/AssignmentOperator, as its user interface
// does, and reads the results back from the same place. An operator made without a handler but on
// the same map is reached by the same helpers.
class AssignmentOperatorTest : public HandlerFixture
{
protected:
    // Needs a handler, so makeHandler or openOne must have run before.
    AssignmentOperator* editor() { return handler->editor(); }

    vyr::ref_ptr<Property> ep(const QByteArray& leaf) { return map->property("/Engine/AssignmentOperator/" + leaf); }

    // Goes to 0 first, so that the step to 1 is a change even when an earlier fire left the
    // command at 1. Without it, two NewInputAssignment commands in a row could not be told apart
    // by value.
    void fire(const QByteArray& leaf)
    {
        auto t = ep(leaf)->translator<TwoStateTranslator>();
        t->setValue(0.0f, ChangeSource::Internal, ChangeKind::Plain);
        t->setValue(1.0f, ChangeSource::Internal, ChangeKind::Plain);
    }
    // For the commands that take a path or a request as text. They have done their work when this
    // returns, so the tests look at the result right after it.
    void write(const QByteArray& leaf, const QString& text) { ep(leaf)->setValue(makeStringState(text.toUtf8()), true); }
    QString text(const QByteArray& leaf) { return stringFromState(ep(leaf)->state()); }
    void select(int index) { ep("ControllerDevices")->translator<StringListTranslator>()->setIndex(index); }
    QStringList deviceEntries() { return ep("ControllerDevices")->translator<StringListTranslator>()->entries(); }
    int deviceIndex() { return ep("ControllerDevices")->translator<StringListTranslator>()->index(); }
    // Whether the control is offered for the selected device; it says nothing about the value the
    // control holds.
    bool editable(const QByteArray& leaf)
    {
        return ExternalControllerTranslator::of(ep(leaf)->translator().get())->editable();
    }

    // The names of the shown rows in display order, headlines included. A state that does not
    // parse gives an empty list, just as a list without rows does.
    QStringList listed()
    {
        std::vector<ChildList::Entry> entries;
        QStringList names;
        if (ChildList::parse(ep("Assignments")->state(), entries))
            for (const ChildList::Entry& e : entries)
                names << QString::fromUtf8(e.name).remove("/Engine/AssignmentOperator/");
        return names;
    }
    // Takes a name as listed() returns it. A record that cannot be read fails the test but does
    // not stop it, and the caller goes on with a default record.
    AssignmentInfo record(const QString& leaf)
    {
        AssignmentInfo info;
        EXPECT_TRUE(readAssignmentInfo(ep(leaf.toUtf8())->state(), info)) << leaf.toStdString();
        return info;
    }

    // One controller, opened; the keyboard is selected.
    MIDIDevice* openOne(const std::string& name = "Pad")
    {
        addController("p", name, name, Answer::Never);
        makeHandler();
        handler->analyseDevices(true);
        return deviceOf(0);
    }
};

TEST_F(AssignmentOperatorTest, KeyboardIsListedFirstAndSelectedThenTheDevice)
{
    ASSERT_TRUE(openOne());
    EXPECT_EQ(deviceEntries(), QStringList({"Keyboard", "Midi::In::Pad"}));
    EXPECT_EQ(deviceIndex(), 0);
    EXPECT_EQ(editor()->selectedDevice(), handler->keyboardDevice());
    // The keyboard can be reset even though no preset file was written for it, while the device
    // below needs one. Going back to index 0 must bring the command back.
    EXPECT_TRUE(editable("ResetAssignment"));
    select(1);
    EXPECT_EQ(editor()->selectedDevice(), deviceOf(0));
    EXPECT_FALSE(editable("ResetAssignment")) << "no preset file for the device";
    select(0);
    EXPECT_TRUE(editable("ResetAssignment"));
}

TEST_F(AssignmentOperatorTest, ClosingTheSelectedDeviceKeepsASameNamedOneOrSelectsTheFirst)
{
    MIDIDevice* device = openOne();
    ASSERT_TRUE(device);
    select(1);
    // Setting the device's own property to 0 closes it, and the selection has to leave the entry
    // before the device is gone.
    deviceProperty("Midi::In::Pad")->translator<TwoStateTranslator>()->setValue(0.0f, ChangeSource::Internal,
                                                                               ChangeKind::Plain);
    EXPECT_TRUE(handler->openMIDIDevices().empty());
    EXPECT_EQ(deviceEntries(), QStringList({"Keyboard"}));
    EXPECT_EQ(deviceIndex(), 0);

    // Without a handler: two entries of one name, the selected one removed.
    vyr::ref_ptr<AssignmentOperator> plain(new AssignmentOperator(engine.get(), map.get()));
    PlainDevice a(20, "A", map.get()), b(21, "B", map.get()), c(22, "B", map.get());
    plain->addDevice(&a, false, "A");
    plain->addDevice(&b, false, "B");
    plain->addDevice(&c, false, "B");
    // Entries are A, B, B, and index 1 is the first B. When b goes, the selection moves to c by
    // the shared name; when c goes, no B is left and it falls back to the first entry, a.
    ep("ControllerDevices")->translator<StringListTranslator>()->setIndex(1);
    EXPECT_EQ(plain->selectedDevice(), &b);
    plain->removeDevice(&b);
    EXPECT_EQ(plain->deviceNames(), QStringList({"A", "B"}));
    EXPECT_EQ(plain->selectedDevice(), &c);
    plain->removeDevice(&c);
    EXPECT_EQ(plain->selectedDevice(), &a);
    plain->addDevice(&a, false, "Renamed");
    EXPECT_EQ(plain->deviceNames(), QStringList({"Renamed"})) << "an existing entry only takes the new name";
    // The three devices are declared after the operator and so are destroyed before it. The last
    // one is taken out here so that the operator does not outlive a device it still lists.
    plain->removeDevice(&a);
}

TEST_F(AssignmentOperatorTest, NewAssignmentsAreNumberedFrom500000OnNoOperationUnderNewInputAssignments)
{
    MIDIDevice* device = openOne();
    ASSERT_TRUE(device);
    // The keyboard takes no outputs.
    fire("NewOutputAssignment");
    EXPECT_TRUE(text("LatestAssignment").isEmpty());
    EXPECT_TRUE(listed().isEmpty());
    // A refused command must not use up a number either.
    EXPECT_EQ(editor()->nextNumber(), AssignmentOperator::FirstNumber);

    select(1);
    const int d = device->deviceNumber();
    // A number a file already took is skipped.
    target(QStringLiteral("/Engine/Device%1/Assignment500001").arg(d).toUtf8(), makeStringState("taken"));
    fire("NewInputAssignment");
    EXPECT_EQ(text("LatestAssignment"), QStringLiteral("/Engine/Device%1/Assignment500000").arg(d));
    // 500001 is occupied by the string property above, so the second assignment gets 500002 and
    // the gap stays.
    fire("NewInputAssignment");
    EXPECT_EQ(text("LatestAssignment"), QStringLiteral("/Engine/Device%1/Assignment500002").arg(d));
    const auto inputs = device->inputAssignments();
    ASSERT_EQ(inputs.size(), 2);
    for (MIDIInputAssignment* a : inputs)
        EXPECT_EQ(a->destinationPath(), AssignmentOperator::NoOperationPath);
    // Both inputs lie on the same path and share one headline. The digit in a row's name is a
    // position counted from 0 and not the assignment number, which is why AssignmentInfo1 holds
    // 500002 below.
    EXPECT_EQ(listed(), QStringList({"AssignmentHeadline0", "AssignmentInfo0", "AssignmentInfo1"}));
    EXPECT_EQ(record("AssignmentHeadline0").path, "New Input Assignments");
    EXPECT_EQ(record("AssignmentInfo1").assignment, 500002);

    // On the keyboard the key assignment takes the next number.
    select(0);
    // The counter belongs to the editor and not to the device, so it goes on from 500002 although
    // the keyboard had no assignment yet.
    fire("NewInputAssignment");
    EXPECT_EQ(text("LatestAssignment"), QStringLiteral("/Engine/Device0/Assignment500003"));
    EXPECT_EQ(record("AssignmentInfo0").type, AssignmentOperator::KeyInputKind);
}

TEST_F(AssignmentOperatorTest, DuplicateCopiesAnOutputAndEmptiesItselfDeleteKeepsItsText)
{
    MIDIDevice* device = openOne();
    ASSERT_TRUE(device);
    MIDIOutputAssignment* out = device->createOutputAssignment(3, nullptr);
    out->setOutput(MIDIOutputKind::NoteOnOff, 36, 2);
    out->setMode(2);
    out->setSourcePath("/Engine/Deck2/Play");
    select(1);
    // The command takes the node path of the original and is emptied once it has run, so the same
    // path can be written again. The copy goes to the selected device.
    write("DuplicateAssignment", out->nodePath());
    EXPECT_TRUE(text("DuplicateAssignment").isEmpty());
    // The copy is appended, so the original stays at 0 and the copy is at 1. The list holds a more
    // general type, hence the cast before the settings can be read.
    const auto outputs = device->outputAssignmentList();
    ASSERT_EQ(outputs.size(), 2);
    auto* copy = dynamic_cast<MIDIOutputAssignment*>(outputs[1]);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->sourcePath(), "/Engine/Deck2/Play");
    EXPECT_EQ(copy->settings().outputType, MIDIOutputKind::NoteOnOff);
    EXPECT_EQ(copy->settings().outputIndex, 36);
    EXPECT_EQ(copy->settings().outputChannel, 2);
    EXPECT_EQ(copy->settings().mode, 2);
    EXPECT_EQ(text("LatestAssignment"), copy->nodePath());

    // A copy of an output does not fit the keyboard.
    select(0);
    write("DuplicateAssignment", out->nodePath());
    EXPECT_TRUE(handler->keyboardDevice()->assignments().empty());
    select(1);

    // Copied before the command runs, because out must not be used once its assignment is deleted.
    const QString deleted = out->nodePath();
    write("DeleteAssignment", deleted);
    // Unlike DuplicateAssignment, this command leaves its text in place.
    EXPECT_EQ(text("DeleteAssignment"), deleted);
    ASSERT_EQ(device->outputAssignmentList().size(), 1);
    EXPECT_EQ(device->outputAssignmentList()[0], copy);
    EXPECT_EQ(listed(), QStringList({"AssignmentHeadline0", "AssignmentInfo0"}));
}

TEST_F(AssignmentOperatorTest, OutputClearNameSelectionWithoutAUsableNameOnlyResets)
{
    MIDIDevice* device = openOne();
    ASSERT_TRUE(device);
    MIDIOutputAssignment* out = device->createOutputAssignment(3, nullptr);
    out->setOutput(MIDIOutputKind::ControlChange, 7, 1);
    select(1);
    // The entry at 0 is the empty name that stands for no choice; it is there even when the device
    // has no named messages.
    EXPECT_EQ(ep("OutputClearNames")->translator<StringListTranslator>()->entries(), QStringList({""}));
    EXPECT_FALSE(editable("OutputClearNames")) << "no named output messages";
    // In turn: a name the device does not have, no comma at all, a name with an empty path, and
    // one comma too many. Each must clear the request and leave the output at index 7 on channel
    // 1.
    for (const QString& request : {QStringLiteral("Empty,") + out->nodePath(), QStringLiteral("no comma"),
                                   QStringLiteral("Lamp,"), QStringLiteral("a,b,c")}) {
        ep("OutputClearNames")->translator<StringListTranslator>()->setIndex(0);
        write("MIDIOutputClearNameSelection", request);
        EXPECT_TRUE(text("MIDIOutputClearNameSelection").isEmpty()) << request.toStdString();
        EXPECT_EQ(ep("OutputClearNames")->translator<StringListTranslator>()->index(), 0);
        EXPECT_EQ(out->settings().outputIndex, 7);
        EXPECT_EQ(out->settings().outputChannel, 1);
    }
}

TEST_F(AssignmentOperatorTest, ANamedOutputMessagePresetsTheOutputAssignment)
{
    writeShipped("KnownMIDIDevices.xml", R"(<!DOCTYPE Devices><Devices><IdRequest message="7E 7F 06 01"/>
<Device name="Lamp Pad" IdRequestAnswer="7E ?? 06 02 11" deviceInfo="LampPad.xml"/></Devices>)");
    writeShipped("DeviceInfoFiles/LampPad.xml", R"(<DeviceInfo>
<OutputMIDIMessage MsgType="Note" Name="Play Lamp" Index="36" Channel="2"/></DeviceInfo>)");
    addController("l", "Lamp In", "Lamp Out", Answer::Now, {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x11, 0xF7});
    makeHandler();
    handler->analyseDevices(true);
    MIDIDevice* device = deviceOf(0);
    ASSERT_TRUE(device);
    MIDIOutputAssignment* out = device->createOutputAssignment(3, nullptr);
    // Type, index and channel all differ from the named message, so each of the three checks at
    // the end proves a value that was really replaced.
    out->setOutput(MIDIOutputKind::ControlChange, 7, 1);
    select(1);
    auto names = ep("OutputClearNames")->translator<StringListTranslator>();
    EXPECT_EQ(names->entries(), QStringList({"", "Play Lamp"}));
    EXPECT_TRUE(editable("OutputClearNames"));
    // Index 1 is "Play Lamp", behind the empty name. The request repeats the name and adds the
    // path of the output to change; when it is done, the choice goes back to 0.
    names->setIndex(1);
    write("MIDIOutputClearNameSelection", "Play Lamp," + out->nodePath());
    EXPECT_TRUE(text("MIDIOutputClearNameSelection").isEmpty());
    EXPECT_EQ(names->index(), 0);
    // The type "Note" of the device file becomes NoteOn.
    EXPECT_EQ(out->settings().outputType, MIDIOutputKind::NoteOn);
    EXPECT_EQ(out->settings().outputIndex, 36);
    EXPECT_EQ(out->settings().outputChannel, 2);
}

TEST_F(AssignmentOperatorTest, GroupedListOfANewInputAndADeckTwoOutput)
{
    MIDIDevice* device = openOne();
    ASSERT_TRUE(device);
    MIDIInputAssignment* in = device->createInputAssignment(4, nullptr, QString());
    in->setDestinationPath(AssignmentOperator::NoOperationPath);
    MIDIOutputAssignment* out = device->createOutputAssignment(5, nullptr);
    out->setSourcePath("/Engine/Deck2/Mixer/Volume");
    select(1);
    EXPECT_EQ(listed(), QStringList({"AssignmentHeadline0", "AssignmentInfo0", "AssignmentHeadline1", "AssignmentInfo1"}));
    const AssignmentInfo h0 = record("AssignmentHeadline0");
    EXPECT_EQ(h0.path, "New Input Assignments");
    // Bit 12 is set in each headline checked here. Bit 23 belongs to this group alone:
    // headlineFlagOf gives 0 for the row's flags 129, so the group bit cannot come from there.
    EXPECT_EQ(h0.flags, (1 << 12) | (1 << 23));
    const AssignmentInfo i0 = record("AssignmentInfo0");
    // 1 for an input plus 128 for a path that ends in NoOperation.
    EXPECT_EQ(i0.flags, 129);
    EXPECT_EQ(i0.path, "Unassigned");
    EXPECT_EQ(i0.type, AssignmentOperator::MIDIInputKind);
    EXPECT_EQ(i0.device, device->deviceNumber());
    EXPECT_EQ(i0.assignment, 4);
    const AssignmentInfo h1 = record("AssignmentHeadline1");
    EXPECT_EQ(h1.path, "Engine");
    // An output on deck 2 has the flags 2 | 8, for which headlineFlagOf gives bit 19, and the
    // headline carries that bit.
    EXPECT_EQ(h1.flags, (1 << 12) | (1 << 19));
    const AssignmentInfo i1 = record("AssignmentInfo1");
    // The Mixer level is dropped from the text of a deck path.
    EXPECT_EQ(i1.path, "Deck2 - Volume");
    EXPECT_EQ(i1.flags, 2 | 8);
    EXPECT_EQ(i1.type, AssignmentOperator::MIDIOutputKind);
}

TEST_F(AssignmentOperatorTest, ListedAssignmentsPointAtTheirDeviceAfterThreeHundredRescans)
{
    MIDIDevice* device = openOne();
    ASSERT_TRUE(device);
    MIDIInputAssignment* in = device->createInputAssignment(4, nullptr, QString());
    in->setMessage(MIDIMessageKind::ControlChange, 7, -1, 0);
    in->setControllerType(MIDIControllerType::Fader);
    in->setDestinationPath("/Engine/Deck1/Mixer/Volume");
    // The message and the controller type were set on the assignment directly, so the device's
    // tables are brought up to date by hand.
    device->rebuildAssignmentTables();
    // Each refresh saves, closes the port's device and opens it anew from its file.
    for (int i = 0; i < 300; ++i) {
        handler->saveAssignments();
        handler->rescanDevices();
    }
    // The rescans closed the old device, so the earlier pointer must not be used any more.
    device = deviceOf(0);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->inputAssignments().size(), 1);
    const QString assignmentPath = device->inputAssignments().front()->nodePath();
    select(1);
    ASSERT_EQ(editor()->selectedDevice(), device);
    ASSERT_EQ(listed(), QStringList({"AssignmentHeadline0", "AssignmentInfo0"}));
    const AssignmentInfo listedInput = record("AssignmentInfo0");
    EXPECT_EQ(int(listedInput.device), device->deviceNumber());
    // Puts the path together from the two numbers in the record, as a reader of the list has to
    // do, and expects the path of the real assignment.
    EXPECT_EQ(QStringLiteral("/Engine/Device%1/Assignment%2").arg(int(listedInput.device)).arg(listedInput.assignment),
              assignmentPath);
    // Headlines carry this value in the device field, so a device with the same number could be
    // taken for one.
    EXPECT_NE(listedInput.device, AssignmentOperator::HeadlineKind);
    EXPECT_EQ(record("AssignmentHeadline0").device, AssignmentOperator::HeadlineKind);
    // The keyboard keeps its number.
    EXPECT_EQ(handler->keyboardDevice()->deviceNumber(), 0);
}

TEST_F(AssignmentOperatorTest, GroupsFollowTheCategoriesAndHiddenAssignmentsAreLeftOut)
{
    MIDIDevice* device = openOne();
    ASSERT_TRUE(device);
    const char* paths[] = {"/Engine/ControllerDevicesControl/AutoDetect", "/Engine/ControlStates/Shift",
                           "/Engine/ControllerDevicesControl/DeckSwitchLeft", "/Engine/Browser/Scroll"};
    int number = 10;
    // The assignments are made before the device is selected, so the selection below is what
    // builds the list.
    for (const char* p : paths)
        device->createInputAssignment(number++, nullptr, QString())->setDestinationPath(p);
    select(1);
    // Info rows are numbered by the order of creation and headlines by the order of display.
    // AutoDetect was made first and is row 0, yet it comes last because its group, Other, is shown
    // last.
    EXPECT_EQ(listed(), QStringList({"AssignmentHeadline0", "AssignmentInfo1", "AssignmentHeadline1", "AssignmentInfo3",
                                     "AssignmentHeadline2", "AssignmentInfo2", "AssignmentHeadline3",
                                     "AssignmentInfo0"}));
    EXPECT_EQ(record("AssignmentHeadline0").path, "Control States");
    EXPECT_EQ(record("AssignmentInfo1").path, "Shift");
    EXPECT_EQ(record("AssignmentHeadline1").path, "Browser");
    EXPECT_EQ(record("AssignmentHeadline2").path, "Deck Switch");
    EXPECT_EQ(record("AssignmentInfo2").path, "DeckSwitchLeft");
    EXPECT_EQ(record("AssignmentHeadline3").path, "Other");
    // An input on a path without a deck has the flags 1 | 64, which give bit 17.
    EXPECT_EQ(record("AssignmentHeadline3").flags, (1 << 12) | (1 << 17));
    // Other keeps the parent level in the text, while the deck switch next to it in the same
    // branch shows its last part alone.
    EXPECT_EQ(record("AssignmentInfo0").path, "ControllerDevicesControl - AutoDetect");

    // A key assignment on a GUI path.
    select(0);
    KeyInputAssignment* key = handler->keyboardDevice()->createAssignment(7);
    ASSERT_TRUE(key);
    key->setDestinationPath("/GUI/Browser/Show");
    // The assignment was made on the device while the keyboard was already selected, so the list
    // has to be rebuilt by hand.
    editor()->refresh();
    EXPECT_EQ(listed(), QStringList({"AssignmentHeadline0", "AssignmentInfo0"}));
    EXPECT_EQ(record("AssignmentHeadline0").path, "GUI");
    EXPECT_EQ(record("AssignmentInfo0").type, 2);
    EXPECT_EQ(record("AssignmentInfo0").flags, 65);
    EXPECT_EQ(record("AssignmentInfo0").path, "Browser - Show");

    // Hidden (told) assignments are left out: all hidden gives an empty list.
    key->setTellExpression(true);
    editor()->refresh();
    // The headline goes too: a group without a visible row is not shown.
    EXPECT_TRUE(listed().isEmpty());
}

TEST(AssignmentOperatorRecordTest, RecordBytesAreTheFieldsThenTheTextAndAZero)
{
    const State r = makeAssignmentInfoState("Engine", -1, 255, 255, (1 << 12) | (1 << 19));
    // Sixteen bytes of fields, six of text and the closing zero make 23.
    ASSERT_EQ(r.size(), 17 + 6);
    const QByteArray bytes(reinterpret_cast<const char*>(r.data()), r.size());
    // The two values 255 come first, padded to four bytes. The flags 0x00081000 follow with the
    // low byte first as 00 10 08 00, then -1 as four ff, the text length 6, and the text with its
    // zero.
    EXPECT_EQ(bytes.toHex(' '), QByteArray("ff ff 00 00 00 10 08 00 ff ff ff ff 06 00 00 00 45 6e 67 69 6e 65 00"));
}

TEST(AssignmentOperatorRecordTest, CategoryAndDisplayTextOfPaths)
{
    // The category is found without regard to case, but the leading part is cut only when the case
    // matches: "/engine/browser/x" is still Browser, yet each of its slashes turns into " - ".
    // Mixer is dropped below a deck and kept below GUI. A path of no known branch stays unchanged.
    const struct
    {
        const char* path;
        int category;
        const char* text;
    } cases[] = {
        {"/Engine/Master/NoOperation", AssignmentOperator::Unassigned, "Unassigned"},
        {"/Engine/Browser/List/Scroll", AssignmentOperator::Browser, "List - Scroll"},
        {"/Engine/ControllerDevicesControl/DeckSwitchRight", AssignmentOperator::DeckSwitch, "DeckSwitchRight"},
        {"/Engine/ControllerDevicesControl/LeftDeckSwitchAtDeck2", AssignmentOperator::DeckSwitch,
         "LeftDeckSwitchAtDeck2"},
        {"/Engine/ControlStates/User1--2States", AssignmentOperator::ControlStates, "User1--2States"},
        {"/Engine/ControllerDevicesControl/EscapeLearning", AssignmentOperator::Other,
         "ControllerDevicesControl - EscapeLearning"},
        {"/GUI/Views/Mixer", AssignmentOperator::GUI, "Views - Mixer"},
        {"/Engine/Deck1/Play", AssignmentOperator::Engine, "Deck1 - Play"},
        {"/Engine/Deck2/Mixer/Volume", AssignmentOperator::Engine, "Deck2 - Volume"},
        {"/Engine/Master/CrossFader", AssignmentOperator::Engine, "Master - CrossFader"},
        {"/engine/browser/x", AssignmentOperator::Browser, " - engine - browser - x"},
        {"/Other/Thing", AssignmentOperator::Other, "/Other/Thing"},
        {"", AssignmentOperator::Other, ""},
    };
    for (const auto& c : cases) {
        // categoryOfPath rewrites its argument into the display text, so it gets a copy of the
        // path.
        QString text = c.path;
        EXPECT_EQ(AssignmentOperator::categoryOfPath(text), c.category) << c.path;
        EXPECT_EQ(text, c.text) << c.path;
    }
}

TEST(AssignmentOperatorRecordTest, DeckFlagsAndGroupBitsOfPaths)
{
    // Decks 1 to 4 give 4, 8, 16 and 32, a path without one of them gives 64, and NoOperation
    // gives 128 even when a deck is named too. Only one digit counts, so Deck12 is taken as deck
    // 1, and with Deck2 and Deck4 in one path the result is deck 2.
    const struct
    {
        const char* path;
        int flags;
    } decks[] = {
        {"/Engine/Master/NoOperation", 128}, {"/Engine/Deck1/Play", 4},     {"/Engine/Deck2/Mixer/Volume", 8},
        {"/Engine/Deck3/Cue", 16},           {"/Engine/Deck4/Sync", 32},    {"/Engine/Deck7/Play", 64},
        {"/Engine/Master/Volume", 64},       {"/Engine/Deck/Play", 64},     {"/Engine/Deck2/FX/Deck4/x", 8},
        {"/GUI/Deck1NoOperation", 128},      {"/Engine/Deck12/Play", 4},
    };
    for (const auto& c : decks)
        EXPECT_EQ(AssignmentOperator::deckFlagsOfPath(c.path), c.flags) << c.path;

    // Inputs count from bit 13 and outputs from bit 18, one bit up for each deck: 2 | 8 is an
    // output on deck 2 and gives 18 + 1 = 19. With both kind bits set the input wins, so 3 | 16
    // gives 13 + 2 = 15. Without a kind bit, or with 128, there is no group bit.
    const struct
    {
        int flags;
        int group;
    } groups[] = {
        {1 | 4, 1 << 13}, {1 | 32, 1 << 16}, {1 | 64, 1 << 17}, {2 | 8, 1 << 19},
        {2 | 64, 1 << 22}, {1 | 128, 0},     {0 | 4, 0},        {3 | 16, 1 << 15},
    };
    for (const auto& c : groups)
        EXPECT_EQ(AssignmentOperator::headlineFlagOf(c.flags), c.group) << c.flags;
}

TEST_F(AssignmentOperatorTest, LoadOfABadFileKeepsTheAssignmentsAndAGoodOneReplacesThem)
{
    MIDIDevice* device = openOne();
    ASSERT_TRUE(device);
    device->createInputAssignment(2, nullptr, QString())->setDestinationPath("/Engine/Deck1/Play");
    select(1);
    const QString bad = folder.filePath("bad.xml");
    // Markup that breaks off, a document built from nested entities, and bytes that are no XML
    // document. Each must be refused as a whole, before the present assignments are dropped.
    const QByteArray hostile[] = {
        "<ZorletMIDIDeviceAssignments><MIDIInputAssignment",
        "<!DOCTYPE x [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><x>&b;</x>",
        "\xff\xfe\x00garbage",
    };
    for (const QByteArray& bytes : hostile) {
        writeFile(bad, bytes);
        write("LoadAssignment", bad);
        // The command is emptied after a failed load as well, so the same path can be tried again.
        EXPECT_TRUE(text("LoadAssignment").isEmpty());
        ASSERT_EQ(device->inputAssignments().size(), 1) << bytes.toStdString();
        EXPECT_EQ(device->inputAssignments()[0]->destinationPath(), "/Engine/Deck1/Play");
    }
    write("LoadAssignment", folder.filePath("missing.xml"));
    EXPECT_EQ(device->inputAssignments().size(), 1);

    // A saved file of two assignments, loaded back over one.
    device->createInputAssignment(3, nullptr, QString())->setDestinationPath("/Engine/Deck2/Play");
    const QString saved = folder.filePath("User/Saved.xml");
    write("SaveAssignment", saved);
    EXPECT_TRUE(text("SaveAssignment").isEmpty());
    ASSERT_TRUE(QFile::exists(saved));
    // With the device emptied first, the two assignments counted below can only come from the
    // file.
    fire("ClearAssignment");
    EXPECT_TRUE(device->inputAssignments().isEmpty());
    EXPECT_TRUE(listed().isEmpty());
    write("LoadAssignment", saved);
    EXPECT_EQ(device->inputAssignments().size(), 2);
    // One headline and two rows: the assignments are on different decks but both belong to Engine.
    EXPECT_EQ(listed().size(), 3);

    // An empty save path does nothing.
    write("SaveAssignment", QString());
    EXPECT_TRUE(text("SaveAssignment").isEmpty());
}

TEST_F(AssignmentOperatorTest, SaveIntoAReadOnlyFolderKeepsTheOldFile)
{
    MIDIDevice* device = openOne();
    ASSERT_TRUE(device);
    device->createInputAssignment(2, nullptr, QString())->setDestinationPath("/Engine/Deck1/Play");
    select(1);
    const QString locked = folder.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString file = locked + "/Pad.xml";
    writeFile(file, "old contents");
    // Permission bits do not hold back a privileged user, so the save has to run without
    // privileges to fail at all. The function reports the first broken expectation as text, and an
    // empty string means that all of them held.
    const std::string failed = testsupport::runUnprivileged({folder.path().toStdString()}, [&]() -> std::string {
        // Mode 0555 lets the folder be read and entered but allows no file in it to be created,
        // renamed or replaced.
        if (::chmod(locked.toLocal8Bit().constData(), 0555) != 0)
            return "cannot lock the folder";
        write("SaveAssignment", file);
        if (testsupport::readBytes(file) != QByteArray("old contents"))
            return "the old file changed";
        // The save works through a file with this ending next to the target; a failed save must
        // not leave it behind.
        if (QFile::exists(file + ".temp"))
            return "a temporary was left";
        if (!text("SaveAssignment").isEmpty())
            return "SaveAssignment kept its text";
        return "";
    });
    EXPECT_EQ(failed, "");
}

TEST_F(AssignmentOperatorTest, ResetLoadsTheKeyboardPresetAndAMissingPresetKeepsTheAssignments)
{
    MIDIDevice* device = openOne();
    ASSERT_TRUE(device);
    KeyboardDevice* keys = handler->keyboardDevice();
    keys->createAssignment(2)->setDestinationPath("/Engine/Deck1/Play");
    // The keyboard is selected from the start and its assignment was made directly, so the list
    // needs this call to show it.
    editor()->refresh();
    EXPECT_EQ(listed().size(), 2);
    // No keyboard preset yet: the assignment stays.
    fire("ResetAssignment");
    ASSERT_EQ(keys->assignments().size(), 1u);

    // The preset: saved from a keyboard with two assignments.
    keys->createAssignment(3)->setDestinationPath("/Engine/Deck2/Play");
    // This is the place where the keyboard's reset looks for its preset, so the normal save
    // command can produce the file.
    write("SaveAssignment", folder.filePath("Shipped/PresetAssignmentFiles/KeyboardAssignments.xml"));
    // Cleared first, so that both assignments after the reset come from the preset.
    fire("ClearAssignment");
    EXPECT_TRUE(keys->assignments().empty());
    fire("ResetAssignment");
    EXPECT_EQ(keys->assignments().size(), 2u);
    EXPECT_EQ(listed().size(), 3);

    // A device without a preset keeps what it has.
    select(1);
    device->createInputAssignment(4, nullptr, QString())->setDestinationPath("/Engine/Deck1/Play");
    // The keyboard preset exists by now, but it must not be used for another device.
    fire("ResetAssignment");
    EXPECT_EQ(device->inputAssignments().size(), 1);
}

} // namespace
