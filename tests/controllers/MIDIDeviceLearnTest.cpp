// Learning from the port: the learner's requests reach a MIDI device played
// over a non-echoing loopback pair, and the next fitting message builds the
// assignments from the default assignments file and the description.

#include "MIDIDeviceTestSupport.h"

#include "controllers/AssignmentLearner.h"
#include "controllers/MIDIOutputAssignment.h"
#include "controllers/MIDIOutputAssignmentTranslator.h"
#include "translators/StringTranslator.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

using namespace assignmenttest;

namespace {

// Control changes have a default for continuous targets, with and without shift, and notes have
// one for two-state targets only. A control change on a two-state target such as Play thus finds
// no default, which some tests below rely on.
const QByteArray Defaults = R"(<Defaults>
  <DefaultPath>
    <CCAssignment><ContinuousValue ControllerType="Fader" SoftTakeOver="Off"/></CCAssignment>
    <ShiftCCAssignment><ContinuousValue ControllerType="Fader" SoftTakeOver="Off"/></ShiftCCAssignment>
    <NoteAssignment><TwoStateValue ControllerType="Button" ButtonInteraction="ToggleValues"/></NoteAssignment>
  </DefaultPath>
</Defaults>
)";

// Replaces the base fixture's device with one that knows a learner. Tests start learning by
// writing a path into one of the learner's properties, inject a message and wait on a
// PropertyWatch, because the message is handled on another thread.
class MIDIDeviceLearnTest : public MIDIDeviceFixture
{
protected:
    QTemporaryDir folder;
    std::unique_ptr<StateNode> engineNode; // the learner's parent: its properties live below "/Engine"
    vyr::ref_ptr<AssignmentLearner> learner;
    vyr::ref_ptr<Property> snapshotActive;

    void SetUp() override
    {
        MIDIDeviceFixture::SetUp();
        // The base class has already made a device without a learner. It goes first, so that only
        // one device is on the port.
        destroyDevice();
        engineNode.reset(new StateNode(nullptr, "Engine", map.get(), false));
        learner = new AssignmentLearner(engineNode.get(), map.get());
        // The learner looks for the defaults in this folder, so the folder must hold the file
        // before any message is learned.
        learner->setDefaultAssignmentsPath(folder.path());
        QFile f(folder.filePath("DefaultAssignments.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Defaults);
        // Closing writes out the buffered text; otherwise the learner could find an empty file.
        f.close();
        snapshotActive = target("/Engine/Snapshots/Snap1/Active", makeTwoStateState(0, 0, "Off", "On"));
        remake(MIDIDeviceInfo());
    }
    void TearDown() override
    {
        // The device goes before the learner it was given, and while the base fixture's objects
        // still exist.
        destroyDevice();
        MIDIDeviceFixture::TearDown();
        learner.reset();
    }

    // The device as the handler makes it, with the learner.
    void remake(const MIDIDeviceInfo& info)
    {
        // The old device must be gone before a new one is made on the same ports.
        destroyDevice();
        makeDevice(learner.get(), info);
    }

    vyr::ref_ptr<Property> learnProperty(const char* leaf)
    {
        return map->property(QByteArray("/Engine/AssignmentLearner/") + leaf);
    }
    void setText(const char* leaf, const QString& text)
    {
        // Writing through the translator is a normal property change, and that is what the learner
        // reacts to.
        learnProperty(leaf)->translator<StringTranslator>()->setString(text);
    }
    // The learned assignments: every input but the sentinel.
    std::vector<MIDIInputAssignment*> learned()
    {
        std::vector<MIDIInputAssignment*> out;
        for (MIDIInputAssignment* a : device->inputAssignments())
            if (a->assignmentNumber() != 1000)
                out.push_back(a);
        return out;
    }
    std::vector<MIDIOutputAssignment*> outputs()
    {
        std::vector<MIDIOutputAssignment*> out;
        for (Assignment* a : device->outputAssignmentList())
            if (auto* o = dynamic_cast<MIDIOutputAssignment*>(a))
                out.push_back(o);
        return out;
    }
};

TEST_F(MIDIDeviceLearnTest, AControlChangeBecomesAFaderThatDrivesTheTarget)
{
    // The watch is set up before the path is written, so that this write counts as the first
    // change and the learner's clearing as the second.
    PropertyWatch done(learnProperty("LearnPath").get());
    setText("LearnPath", "/Engine/Deck1/Mixer/Volume");
    EXPECT_TRUE(device->destinationLearnActive());
    // The low four bits of the status byte are the channel, counted from 0, so B2 is a control
    // change on channel 2.
    inject(0xB2, 7, 64);
    ASSERT_TRUE(done.waitFor(2)); // set, then emptied by the learn
    const std::vector<MIDIInputAssignment*> a = learned();
    ASSERT_EQ(a.size(), 1u);
    // Learned assignments are numbered from 100000 up, away from the small numbers tests and files
    // use.
    EXPECT_EQ(a[0]->assignmentNumber(), 100000);
    EXPECT_EQ(a[0]->inputType(), MIDIMessageKind::ControlChange);
    EXPECT_EQ(a[0]->inputIndex1(), 7);
    EXPECT_EQ(a[0]->inputChannel(), 2);
    EXPECT_EQ(a[0]->controllerType(), MIDIControllerType::Fader);
    EXPECT_EQ(a[0]->destinationPath(), "/Engine/Deck1/Mixer/Volume");
    EXPECT_FALSE(device->destinationLearnActive());
    EXPECT_FALSE(learner->isLearning());
    // The message that was learned drove nothing; the next one does.
    EXPECT_FLOAT_EQ(value(volume[0].get()), 0.0f);
    inject(0xB2, 7, 127);
    sync();
    EXPECT_FLOAT_EQ(value(volume[0].get()), 1.0f);
    EXPECT_TRUE(outputs().empty()); // the description gives no output
}

TEST_F(MIDIDeviceLearnTest, AShiftPathMakesATwinOnShift)
{
    PropertyWatch done(learnProperty("LearnPath").get());
    // The shift path goes in first, so it is already there when LearnPath makes the device listen
    // for the next message.
    setText("LearnPathShift", "/Engine/Deck2/Mixer/Volume");
    setText("LearnPath", "/Engine/Deck1/Mixer/Volume");
    inject(0xB0, 8, 10);
    ASSERT_TRUE(done.waitFor(2));
    const std::vector<MIDIInputAssignment*> a = learned();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0]->destinationPath(), "/Engine/Deck1/Mixer/Volume");
    // With a shift path, the plain assignment is tied to Shift being released. Otherwise one
    // message would drive both targets while Shift is held.
    EXPECT_TRUE(a[0]->hasCondition("Shift", "Released"));
    EXPECT_EQ(a[1]->destinationPath(), "/Engine/Deck2/Mixer/Volume");
    EXPECT_TRUE(a[1]->hasCondition("Shift", "Pressed"));
    EXPECT_EQ(a[1]->inputIndex1(), 8);
    // With Shift pressed, controller 8 must move deck 2 and leave deck 1 at 0.
    select(shift.get(), 1);
    inject(0xB0, 8, 127);
    sync();
    EXPECT_FLOAT_EQ(value(volume[0].get()), 0.0f);
    EXPECT_FLOAT_EQ(value(volume[1].get()), 1.0f);
}

TEST_F(MIDIDeviceLearnTest, TheDescriptionsOutputIndexGivesFeedback)
{
    // Describes the fader as controller 7 on channel 2, with its feedback on controller 20 and
    // sitting on deck side 1. The learned message must fit kind, number and channel to pick this
    // up.
    MIDIDeviceInfo info;
    MIDIControlDescription fader;
    fader.kind = MIDIControlKind::ControlChange;
    fader.number = 7;
    fader.channel = 2;
    fader.outputIndex = 20;
    fader.deckSide = 1;
    info.inputControls << fader;
    remake(info);
    select(left.get(), 0);
    PropertyWatch done(learnProperty("LearnPath").get());
    // Play is a two-state target, so the shift path can be set without a twin coming out of it.
    setText("LearnPathShift", "/Engine/Deck1/Deck/Play");
    setText("LearnPath", "/Engine/Deck1/Mixer/Volume");
    inject(0xB2, 7, 64);
    ASSERT_TRUE(done.waitFor(2));
    const std::vector<MIDIOutputAssignment*> o = outputs();
    ASSERT_EQ(o.size(), 1u); // the twin's Play gets no ContinuousValue default, so no twin and no second output
    EXPECT_EQ(o[0]->outputType(), MIDIOutputKind::ControlChange);
    EXPECT_EQ(o[0]->outputIndex(), 20);
    EXPECT_EQ(o[0]->outputChannel(), 2);
    EXPECT_EQ(o[0]->sourcePath(), "/Engine/Deck1/Mixer/Volume");
    ASSERT_EQ(learned().size(), 1u);
    // The deck side of the description ends up on the input and the output alike, so both follow
    // the same deck switch.
    EXPECT_EQ(learned()[0]->autoDeckSwitch(), 1);
    EXPECT_EQ(o[0]->autoDeckSwitch(), 1);
    // Empties the record of what was sent, so that the check below sees only messages caused by
    // the volume change.
    pair->takeSent();
    set(volume[0].get(), 1.0f);
    // B2 is a control change on channel 2, hex 14 is output index 20, and 7F is the full value 127
    // for a volume of 1.0.
    EXPECT_TRUE(sent().contains("B2 14 7F")) << sent().join(", ").toStdString();
}

TEST_F(MIDIDeviceLearnTest, OnOffLearningPassesControlChangesAndTakesTheNextNote)
{
    addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck3/Mixer/Volume")
        ->setSoftTakeOver(false);
    PropertyWatch done(learnProperty("LearnPathOnlyOnOffValue").get());
    setText("LearnPathOnlyOnOffValue", "/Engine/Deck1/Deck/Play");
    // A fader message cannot serve an on/off target. It must reach the existing assignment and
    // leave learning on, where a plain LearnPath would have taken it.
    inject(0xB0, 7, 127);
    sync();
    EXPECT_GT(value(volume[2].get()), 0.0f); // dispatched as usual
    EXPECT_TRUE(device->destinationLearnActive());
    inject(0x90, 40, 100);
    ASSERT_TRUE(done.waitFor(2));
    const std::vector<MIDIInputAssignment*> a = learned();
    // The first entry is the assignment made by hand above and the second is the learned one.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1]->inputType(), MIDIMessageKind::Note);
    EXPECT_EQ(a[1]->inputIndex1(), 40);
    EXPECT_EQ(a[1]->buttonInteraction(), ButtonInteractionType::ToggleValues);
}

TEST_F(MIDIDeviceLearnTest, IgnoredToldAndUnusableMessagesAreNotLearned)
{
    MIDIDeviceInfo info;
    MIDIControlDescription ignore;
    ignore.kind = MIDIControlKind::ControlChange; // every control change, any channel
    info.learnIgnoreControls << ignore;
    remake(info);
    MIDIInputAssignment* told =
        addAssignment(MIDIMessageKind::Note, 30, -1, MIDIControllerType::Button, "/Engine/Deck4/Deck/Play");
    // A told assignment that answers a message keeps that message from being learned.
    told->setTellExpression(true);
    setText("LearnPath", "/Engine/Deck1/Mixer/Volume");
    inject(0xB0, 7, 64);   // ignored
    inject(0x93, 30, 100); // a told assignment answers it
    inject(0xA0, 30, 100); // aftertouch is never learned
    // Waits until all three messages are handled; without it the checks could pass simply by
    // running too early.
    sync();
    EXPECT_EQ(learned().size(), 1u); // the told one
    EXPECT_TRUE(device->destinationLearnActive());
    EXPECT_EQ(device->nextLearnNumber(), 100000);

    // A target nothing can drive (no translator): nothing learned, numbers kept.
    setText("LearnPath", "/Engine/Nothing/Here");
    // The number is compared before and after, since a learn that fails must not use one up.
    const int32_t next = device->nextLearnNumber();
    inject(0x90, 31, 100);
    sync();
    EXPECT_EQ(learned().size(), 1u);
    EXPECT_EQ(device->nextLearnNumber(), next);
    EXPECT_TRUE(device->destinationLearnActive());
}

TEST_F(MIDIDeviceLearnTest, DedicatedLearningRewritesTheSelectedMessage)
{
    MIDIInputAssignment* x =
        addAssignment(MIDIMessageKind::ControlChange, 1, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    x->setSoftTakeOver(false);
    MIDIInputAssignment* other =
        addAssignment(MIDIMessageKind::ControlChange, 5, 3, MIDIControllerType::Fader, "/Engine/Deck2/Mixer/Volume");
    // Selects x as the assignment to be rewritten. No path and no default is involved: only its
    // message changes, and its target stays.
    x->setLearn(true);
    ASSERT_EQ(device->selectedLearnAssignment(), x);
    PropertyWatch done(learnProperty("LearnToDedicatedAssignment").get());
    // This message already belongs to the other assignment, so taking it over creates a conflict
    // that the learn has to clear.
    inject(0xB3, 5, 10);
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(x->inputIndex1(), 5);
    EXPECT_EQ(x->inputChannel(), 3);
    // The selection is dropped after one message, so the next one drives x and does not rewrite it
    // again.
    EXPECT_FALSE(x->learn());
    EXPECT_EQ(device->selectedLearnAssignment(), nullptr);
    const std::vector<MIDIInputAssignment*> a = learned();
    EXPECT_EQ(std::count(a.begin(), a.end(), other), 0); // the conflicting one went
    inject(0xB3, 5, 127);
    sync();
    EXPECT_FLOAT_EQ(value(volume[0].get()), 1.0f);
}

TEST_F(MIDIDeviceLearnTest, AnAssignmentALearnRemovesOnTheMIDIThreadLivesUntilTheMainThreadsIdle)
{
    // The editor and the save walk the lists on the main thread through plain
    // pointers: what a learn removes on the MIDI thread must outlive that walk.
    MIDIInputAssignment* x =
        addAssignment(MIDIMessageKind::ControlChange, 1, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    MIDIInputAssignment* other =
        addAssignment(MIDIMessageKind::ControlChange, 5, 3, MIDIControllerType::Fader, "/Engine/Deck2/Mixer/Volume");
    // A copy of the list from before the learn, holding plain pointers that do not keep the
    // assignments alive.
    const QList<MIDIInputAssignment*> walked = device->inputAssignments();
    // Holding the property lets the test look at its state even after the assignment is gone:
    // unset then means deleted.
    const vyr::ref_ptr<Property> node = map->property(other->nodePath().toUtf8());
    ASSERT_FALSE(node->state().isUnset());
    x->setLearn(true);
    PropertyWatch done(learnProperty("LearnToDedicatedAssignment").get());
    inject(0xB3, 5, 10);
    ASSERT_TRUE(done.waitFor(1));
    const std::vector<MIDIInputAssignment*> now = learned();
    EXPECT_EQ(std::count(now.begin(), now.end(), other), 0);
    int stillReadable = 0;
    // Reads through each old pointer, including that of the removed assignment. This is valid
    // because the removed one is out of the list but not yet deleted.
    for (MIDIInputAssignment* a : walked)
        stillReadable += a->destinationPath().isEmpty() ? 0 : 1;
    EXPECT_EQ(stillReadable, walked.size());
    EXPECT_FALSE(node->state().isUnset());
    // The idle pass on the main thread is what finally deletes it, so nothing on this thread may
    // use the old pointers from here on.
    timer->idlePass();
    EXPECT_TRUE(node->state().isUnset()); // deleted by the main thread
}

TEST_F(MIDIDeviceLearnTest, ButtonLearningMakesAToldHoldButton)
{
    PropertyWatch done(learnProperty("LearnSnapShot").get());
    setText("LearnSnapShot", "/Engine/Snapshots/Snap1/Active");
    EXPECT_TRUE(device->buttonLearnActive());
    inject(0x90, 50, 100);
    ASSERT_TRUE(done.waitFor(2));
    const std::vector<MIDIInputAssignment*> a = learned();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->assignmentNumber(), 100000);
    // Button learning sets the tell flag and the hold interaction itself; the note default from
    // the file would have given ToggleValues.
    EXPECT_TRUE(a[0]->tellsExpression());
    EXPECT_EQ(a[0]->buttonInteraction(), ButtonInteractionType::HoldAction);
    EXPECT_EQ(a[0]->destinationPath(), "/Engine/Snapshots/Snap1/Active");
    EXPECT_FALSE(device->buttonLearnActive());
}

// Tries one other assignment at a time against a fixed one covering notes 36 to 47 on channel 1
// with Shift released, and checks whether the given mode removes it.
TEST_F(MIDIDeviceLearnTest, ConflictingAssignmentsGoByMode)
{
    struct Other
    {
        int32_t type, index, channel;
        bool told;
        const char* shift; // condition Shift value, or null
    };
    struct Case
    {
        int32_t mode;
        Other other;
        bool removed;
    };
    // Every mode needs the same kind, an overlapping note and a fitting channel, where -1 fits
    // any: note 40 meets 36 to 47 and note 48 does not. Mode 0 then ignores Shift. Mode 1 spares
    // an assignment with the opposite Shift value. Mode 2 spares it only if it is also told. Mode
    // 3 removes only told ones whose Shift value agrees.
    const Case cases[] = {
        {0, {MIDIMessageKind::Note, 40, 1, false, nullptr}, true},
        {0, {MIDIMessageKind::Note, 40, -1, false, nullptr}, true},
        {0, {MIDIMessageKind::Note, 40, 2, false, nullptr}, false},
        {0, {MIDIMessageKind::Note, 48, 1, false, nullptr}, false},
        {0, {MIDIMessageKind::ControlChange, 40, 1, false, nullptr}, false},
        {0, {MIDIMessageKind::NoteRange, 30, 1, false, "Pressed"}, true},
        {1, {MIDIMessageKind::Note, 40, 1, false, "Pressed"}, false},
        {1, {MIDIMessageKind::Note, 40, 1, false, "Released"}, true},
        {1, {MIDIMessageKind::Note, 40, 1, false, nullptr}, true},
        {2, {MIDIMessageKind::Note, 40, 1, false, "Pressed"}, true},
        {2, {MIDIMessageKind::Note, 40, 1, true, "Pressed"}, false},
        {2, {MIDIMessageKind::Note, 40, 1, true, "Released"}, true},
        {3, {MIDIMessageKind::Note, 40, 1, false, "Released"}, false},
        {3, {MIDIMessageKind::Note, 40, 1, true, "Released"}, true},
        {3, {MIDIMessageKind::Note, 40, 1, true, "Pressed"}, false},
    };
    for (const Case& c : cases) {
        MIDIInputAssignment* given =
            addAssignment(MIDIMessageKind::NoteRange, 36, 1, MIDIControllerType::Button, "/Engine/Deck1/Deck/Play");
        // Twelve notes from 36 make the last one 47.
        given->setNoteRange(12);
        given->addCondition("Shift");
        given->setConditionValue("Shift", "Released");
        MIDIInputAssignment* other = addAssignment(c.other.type, c.other.index, c.other.channel,
                                                   MIDIControllerType::Button, "/Engine/Deck2/Deck/Play");
        if (c.other.type == MIDIMessageKind::NoteRange)
            other->setNoteRange(7); // 30..36 meets 36
        other->setTellExpression(c.other.told);
        if (c.other.shift) {
            other->addCondition("Shift");
            other->setConditionValue("Shift", c.other.shift);
        }
        device->removeConflictingAssignments(given, c.mode);
        const std::vector<MIDIInputAssignment*> a = learned();
        // The other must be missing from the list exactly when the table says so. The text after
        // it names the row, since all cases share this line.
        EXPECT_EQ(std::count(a.begin(), a.end(), other) == 0, c.removed)
            << "mode " << c.mode << " type " << c.other.type << " index " << c.other.index << " channel "
            << c.other.channel << " told " << c.other.told << " shift " << (c.other.shift ? c.other.shift : "-");
        EXPECT_EQ(std::count(a.begin(), a.end(), given), 1);
        // Both are taken away before the next row, so that they cannot conflict with its
        // assignments. The other is removed only if it is still listed, as its pointer must not be
        // used again after a removal.
        device->removeInputAssignment(given);
        if (std::count(a.begin(), a.end(), other))
            device->removeInputAssignment(other);
    }
}

TEST_F(MIDIDeviceLearnTest, RemovingTheLearnTargetsFollowsTheDeckSwitch)
{
    MIDIInputAssignment* fixed =
        addAssignment(MIDIMessageKind::ControlChange, 1, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    MIDIInputAssignment* following =
        addAssignment(MIDIMessageKind::ControlChange, 2, 0, MIDIControllerType::Fader, "/Engine/Deck3/Mixer/Volume");
    // With the deck switch on, an assignment for deck 3 also stands for deck 1 on the same side,
    // so it counts as a target of the deck 1 path.
    following->setAutoDeckSwitch(1);
    MIDIInputAssignment* shifted =
        addAssignment(MIDIMessageKind::ControlChange, 3, 0, MIDIControllerType::Fader, "/Engine/Deck2/Mixer/Volume");
    MIDIInputAssignment* unshifted =
        addAssignment(MIDIMessageKind::ControlChange, 4, 0, MIDIControllerType::Fader, "/Engine/Deck2/Mixer/Volume");
    shifted->addCondition("Shift");
    shifted->setConditionValue("Shift", "Pressed");
    // The first path takes assignments for the unshifted target, the second only those that need
    // Shift pressed. That is why the two deck 2 assignments part ways here.
    device->removeAssignmentsForDestination("/Engine/Deck1/Mixer/Volume", "/Engine/Deck2/Mixer/Volume", QString());
    const std::vector<MIDIInputAssignment*> a = learned();
    EXPECT_EQ(std::count(a.begin(), a.end(), fixed), 0);
    EXPECT_EQ(std::count(a.begin(), a.end(), following), 0);
    EXPECT_EQ(std::count(a.begin(), a.end(), shifted), 0);
    EXPECT_EQ(std::count(a.begin(), a.end(), unshifted), 1);
    // Removal by path alone does not look at conditions, so it also takes the one left over.
    device->removeAssignmentsWithPath("/Engine/Deck2/Mixer/Volume");
    EXPECT_TRUE(learned().empty());
}

} // namespace

namespace {

class MIDIDeviceLearnThreadTest : public MIDIDeviceLearnTest
{
};

// Lets learning on the MIDI thread run against changes on the main thread. It checks that every
// learn finishes and that no two assignments end up with the same number.
TEST_F(MIDIDeviceLearnThreadTest, LearningFromThePortWhileTheMainThreadChangesAssignments)
{
    std::atomic<bool> stop{false};
    std::thread controller([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Sends control changes on channels 0 to 3 with numbers 10 to 59 and values 0 to 127,
            // so a learn soon finds a message while the controls keep varying.
            inject(0xB0 | (i % 4), 10 + i % 50, i % 128);
            // Flushing every 64 messages keeps the sender from running far ahead of the device.
            if (i % 64 == 0)
                pair->flush();
        }
    });
    PropertyWatch done(learnProperty("LearnPath").get());
    const int rounds = 20;
    for (int r = 0; r < rounds; ++r) {
        // Odd rounds learn a shift twin as well. Even rounds write an empty path, which clears the
        // one left from the round before.
        setText("LearnPathShift", r % 2 ? "/Engine/Deck2/Mixer/Volume" : "");
        setText("LearnPath", QStringLiteral("/Engine/Deck%1/Mixer/Volume").arg(r % 4 + 1));
        // Meanwhile the main thread builds and removes assignments of its own.
        for (int k = 0; k < 5; ++k) {
            // Controllers 10 to 14 on channel 0 are among those being played, so these assignments
            // can be hit, or removed as conflicts, while they are being made.
            MIDIInputAssignment* a = addAssignment(MIDIMessageKind::ControlChange, 10 + k, 0, MIDIControllerType::Fader,
                                                   "/Engine/Deck3/Mixer/Volume");
            if (k % 2)
                device->removeInputAssignment(a);
        }
        // Clears the lists while a learn may be in progress, so the assignment it is building can
        // meet an emptied device.
        device->clearAssignments(false);
        // The watch counts over the whole test and each round adds two changes, the path being set
        // and then emptied: 2 after round 0 and 40 after the last. Waiting also keeps a new path
        // from overwriting one still being learned.
        ASSERT_TRUE(done.waitFor(2 * (r + 1))) << "round " << r;
    }
    // The flag must be set before the join, as the controller loop has no other end.
    stop.store(true);
    controller.join();
    // Lets the messages still on their way be handled, so that the list no longer changes while it
    // is walked.
    sync();
    std::set<int32_t> numbers;
    // Inserting into the set fails on a number already seen, so a number given out on both threads
    // shows up here.
    for (MIDIInputAssignment* a : device->inputAssignments())
        EXPECT_TRUE(numbers.insert(a->assignmentNumber()).second) << a->assignmentNumber();
}

} // namespace
