// The learner's requests as devices see them, its services for learned
// assignments, and the default assignments file it reads.

#include "InputAssignmentTestSupport.h"

#include "controllers/AssignmentLearner.h"
#include "controllers/GuardedXml.h"
#include "controllers/MIDIOutputAssignment.h"
#include "controllers/MIDIOutputAssignmentTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"

#include <QFile>
#include <QTemporaryDir>

#include <iterator>
#include <random>

#include <gtest/gtest.h>

using namespace assignmenttest;

namespace {

// Records every learn operation it is asked for.
class FakeDevice : public ControllerDevice
{
public:
    // Registering here means a test only has to construct a device for the learner to start
    // calling it. Devices are called with blocks of numbers that follow the order of construction.
    FakeDevice(int32_t number, StateMap* map, AssignmentLearner* learner)
        : ControllerDevice(number, QStringLiteral("Fake"), map, learner, nullptr)
    {
        learner->registerDevice(this);
    }
    // Needs a learner that is still alive. The tests keep devices as locals, which are gone before
    // TearDown() drops the learner.
    ~FakeDevice() override { learner()->unregisterDevice(this); }

    void setLearnTarget(const QString& path, const QString& shift, const QString& output, int32_t next, int32_t kind,
                        int32_t buttonMode) override
    {
        // The three-argument arg() fills %1 to %3 in one pass, and the following calls fill %4 to
        // %6 in turn. An empty path leaves nothing between the bars, so a request without shift
        // and output reads "learn /a|| 100000 0 0".
        calls << QStringLiteral("learn %1|%2|%3 %4 %5 %6").arg(path, shift, output).arg(next).arg(kind).arg(buttonMode);
    }
    void stopLearning() override { calls << QStringLiteral("stop"); }
    void removeAssignmentsForDestination(const QString& path, const QString& shift, const QString& output) override
    {
        calls << QStringLiteral("delete %1|%2|%3").arg(path, shift, output);
    }
    void removeAssignmentsWithPath(const QString& path) override { calls << QStringLiteral("deletePath ") + path; }
    void selectLearnAssignment(AssignmentTranslator* t, int32_t kind) override
    {
        // Only records whether an assignment was given, which is enough to tell a selection from
        // its withdrawal.
        calls << QStringLiteral("select %1 %2").arg(t ? "some" : "none").arg(kind);
    }
    void setButtonLearnTarget(const QString& path, int32_t next) override
    {
        calls << QStringLiteral("button %1 %2").arg(path).arg(next);
    }
    bool removeAssignment(const QString&) override { return false; }
    void clearAssignments(bool) override {}

    // Kept in call order across all operations, so a test can check the newest entry, the first
    // ones, or that a call came at all.
    QStringList calls;
};

class AssignmentLearnerTest : public InputAssignmentFixture
{
protected:
    QTemporaryDir folder;
    std::unique_ptr<StateNode> engineNode; // the learner's parent: its properties live below "/Engine"
    vyr::ref_ptr<AssignmentLearner> learner;

    // The base fixture has to run first, as it supplies the map that both the node and the learner
    // are built on. The learner is pointed at the temporary folder, where writeDefaults() places
    // its file.
    void SetUp() override
    {
        InputAssignmentFixture::SetUp();
        engineNode.reset(new StateNode(nullptr, "Engine", map.get(), false));
        learner = new AssignmentLearner(engineNode.get(), map.get());
        learner->setDefaultAssignmentsPath(folder.path());
    }
    // Drops the learner before the base fixture takes down what it was built on.
    void TearDown() override
    {
        learner.reset();
        InputAssignmentFixture::TearDown();
    }

    // Tests drive the learner through its properties, as a user interface would, and then look at
    // what reached the devices.
    void setText(const char* leaf, const QString& text)
    {
        map->property(QByteArray("/Engine/AssignmentLearner/") + leaf)->translator<StringTranslator>()->setString(text);
    }
    QString text(const char* leaf)
    {
        return map->property(QByteArray("/Engine/AssignmentLearner/") + leaf)->translator()->string();
    }
    int currentId()
    {
        return map->property("/Engine/AssignmentLearner/LearnActionCurrentId")->translator<IntegerTranslator>()->value();
    }
    // Replaces the whole file, so a test can call it repeatedly. The file is closed when f goes
    // out of scope, so its content is complete before the learner reads it. A failed open ends
    // only this helper, not the calling test.
    void writeDefaults(const QByteArray& xml)
    {
        QFile f(folder.filePath(QStringLiteral("DefaultAssignments.xml")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(xml);
    }
};

TEST_F(AssignmentLearnerTest, EachDeviceGetsItsOwnBlockOfNumbers)
{
    FakeDevice a(1, map.get(), learner.get()), b(2, map.get(), learner.get());
    // Setting the shift path first uses up no numbers: the learn path set next still starts at
    // 100000.
    setText("LearnPathShift", "/Engine/Deck1/Deck/Play");
    setText("LearnPath", "/Engine/Deck1/Mixer/Volume");
    // Each device is given four numbers: the first holds 100000 to 100003, the second starts at
    // 100004, and 100008 is the next free one.
    EXPECT_EQ(a.calls.last(), "learn /Engine/Deck1/Mixer/Volume|/Engine/Deck1/Deck/Play| 100000 0 0");
    EXPECT_EQ(b.calls.last(), "learn /Engine/Deck1/Mixer/Volume|/Engine/Deck1/Deck/Play| 100004 0 0");
    EXPECT_TRUE(learner->isLearning());
    EXPECT_EQ(learner->nextId(), 100008);
    setText("LearnPathOnlyContValue", "/Engine/Deck2/Mixer/Volume");
    // The kind is now 1, and the shift path of the previous request is no longer passed along.
    EXPECT_EQ(a.calls.last(), "learn /Engine/Deck2/Mixer/Volume|| 100008 1 0");
}

TEST_F(AssignmentLearnerTest, NumbersOfLoadedAssignmentsAreSkipped)
{
    FakeDevice a(1, map.get(), learner.get());
    // An assignment of a mapping file already holds number 100002.
    std::unique_ptr<MIDIInputAssignment> loaded = assignment(nullptr, 100002);
    // The loaded number lies inside the block 100000 to 100003, so the whole block moves to 100004
    // instead of starting just behind 100002. The loaded assignment has to stay alive until here
    // to be seen.
    setText("LearnPath", "/Engine/Deck1/Mixer/Volume");
    EXPECT_EQ(a.calls.last(), "learn /Engine/Deck1/Mixer/Volume|| 100004 0 0");
    EXPECT_EQ(learner->nextId(), 100008);
}

TEST_F(AssignmentLearnerTest, RegisteringTwiceInARowKeepsOneEntry)
{
    FakeDevice a(1, map.get(), learner.get());
    // The constructor has already registered the device, so this is the repeat. The null that
    // follows must not add an entry either, and one unregister call then has to empty the list.
    learner->registerDevice(&a);
    learner->registerDevice(nullptr);
    EXPECT_EQ(learner->devices().size(), 1u);
    learner->unregisterDevice(&a);
    EXPECT_TRUE(learner->devices().empty());
    learner->registerDevice(&a); // the destructor unregisters it
}

TEST_F(AssignmentLearnerTest, EmptyingTheLearnPathEndsLearningAndASnapshotLearn)
{
    FakeDevice a(1, map.get(), learner.get());
    // Any value other than -1 will do; it shows below that ending the learning resets the
    // property.
    map->property("/Engine/AssignmentLearner/LearnActionCurrentId")->translator<IntegerTranslator>()->setValue(7);
    setText("LearnSnapShot", "/Engine/Snapshots/Snap1/Active");
    // A snapshot request takes two numbers, 100000 and 100001. The learn path set next takes four,
    // 100002 to 100005, which is why the withdrawal further down carries 100006.
    EXPECT_EQ(a.calls.last(), "button /Engine/Snapshots/Snap1/Active 100000");
    setText("LearnPath", "/Engine/Deck1/Mixer/Volume");
    // Cleared so that the checks below see only what emptying the path caused.
    a.calls.clear();
    setText("LearnPath", QString());
    EXPECT_FALSE(learner->isLearning());
    EXPECT_FALSE(learner->isSnapshotLearning());
    EXPECT_EQ(currentId(), -1);
    EXPECT_TRUE(a.calls.contains("stop"));
    // The empty path between two spaces withdraws the snapshot target.
    EXPECT_TRUE(a.calls.contains("button  100006"));
    // Emptying the path stops learning but keeps existing assignments; deletion takes
    // endLearning(true), as the next test shows.
    for (const QString& c : a.calls)
        EXPECT_FALSE(c.startsWith("delete")) << c.toStdString();
    EXPECT_TRUE(text("LearnSnapShot").isEmpty());
}

TEST_F(AssignmentLearnerTest, EndLearningWithDeletionRemovesTheTargetsFirst)
{
    FakeDevice a(1, map.get(), learner.get());
    setText("LearnPathShift", "/Engine/Deck1/Deck/Cue");
    setText("LearnPathOutput", "/Engine/Deck1/Deck/PlayLed");
    // A value other than 0, so that the reset checked at the end is visible.
    map->property("/Engine/AssignmentLearner/LearnButtonType")->translator<StringListTranslator>()->setIndex(2);
    setText("LearnPath", "/Engine/Deck1/Deck/Play");
    a.calls.clear();
    learner->endLearning(true);
    // Stops the test before the two indexed reads below if the calls are missing.
    ASSERT_GE(a.calls.size(), 2);
    // The entry still names all three paths, so the deletion has to be sent before the properties
    // are emptied, and before the devices are told to stop.
    EXPECT_EQ(a.calls[0], "delete /Engine/Deck1/Deck/Play|/Engine/Deck1/Deck/Cue|/Engine/Deck1/Deck/PlayLed");
    EXPECT_EQ(a.calls[1], "stop");
    // Includes the three paths this test did not set: ending the learning must leave all six
    // empty, whichever of them started it.
    for (const char* leaf : {"LearnPath", "LearnPathShift", "LearnPathOutput", "LearnPathOnlyContValue",
                             "LearnPathOnlyOnOffValue", "LearnPathShiftOnlyContValue"})
        EXPECT_TRUE(text(leaf).isEmpty()) << leaf;
    EXPECT_EQ(map->property("/Engine/AssignmentLearner/LearnButtonType")->translator<StringListTranslator>()->index(), 0);
    EXPECT_EQ(currentId(), -1);
}

TEST_F(AssignmentLearnerTest, AnEmptySnapshotPathWhileIdleKeepsTheNumbers)
{
    FakeDevice a(1, map.get(), learner.get());
    setText("LearnSnapShot", "/x");
    setText("LearnSnapShot", QString());
    // The first request used 100000 and 100001. The withdrawal is sent with the next number,
    // 100002, but reserves nothing, so nextId() stays there.
    EXPECT_EQ(a.calls.last(), "button  100002");
    EXPECT_EQ(learner->nextId(), 100002);
    EXPECT_FALSE(learner->isSnapshotLearning());
}

TEST_F(AssignmentLearnerTest, DedicatedLearningSelectsAndEnds)
{
    FakeDevice a(1, map.get(), learner.get());
    std::unique_ptr<MIDIInputAssignment> x = assignment(nullptr, 5);
    // The property takes the node path of an existing assignment, which the learner has to resolve
    // before it can hand the devices something other than null.
    setText("LearnToDedicatedAssignment", x->nodePath());
    EXPECT_EQ(a.calls.last(), "select some 0");
    learner->dedicatedLearnDone();
    EXPECT_TRUE(text("LearnToDedicatedAssignment").isEmpty());
    // Looks through the whole list, not just its end, since the order of calls on finishing is not
    // part of the check.
    EXPECT_TRUE(a.calls.contains("select none 0"));
    // A deleted property is passed on to the device by path, so that it can drop the assignments
    // that point there.
    learner->propertyDeleted("/Engine/Deck1/Deck/Play");
    EXPECT_EQ(a.calls.last(), "deletePath /Engine/Deck1/Deck/Play");
}

TEST_F(AssignmentLearnerTest, ConfiguresTheLearnedOutputByControlKind)
{
    struct Case
    {
        int32_t inputType, controllerType, interaction;
        bool explicitOutput;
        bool kept;
        int32_t type, mode, directFeedback;
    };
    // A kept output follows the input: a note gives NoteOnOff and a control change gives
    // ControlChange, while the button interaction picks the flash mode. ToggleDefaultAndLast and
    // TriggerAction drop the output and store the index 9 as direct feedback on the input instead.
    // With an explicit output even a note fader is kept, but pitch wheel is still refused. Type
    // and mode are compared only for kept rows, so the zeros in the others mean nothing.
    const Case cases[] = {
        {MIDIMessageKind::Note, MIDIControllerType::Button, ButtonInteractionType::IncValue, false, true,
         MIDIOutputKind::NoteOnOff, MIDIOutputMode::FlashOnIncrement, -1},
        {MIDIMessageKind::Note, MIDIControllerType::Button, ButtonInteractionType::DecValue, false, true,
         MIDIOutputKind::NoteOnOff, MIDIOutputMode::FlashOnDecrement, -1},
        {MIDIMessageKind::Note, MIDIControllerType::Button, ButtonInteractionType::ResetValue, false, true,
         MIDIOutputKind::NoteOnOff, MIDIOutputMode::FlashOnReset, -1},
        {MIDIMessageKind::Note, MIDIControllerType::Button, ButtonInteractionType::ToggleValues, false, true,
         MIDIOutputKind::NoteOnOff, MIDIOutputMode::ShowValue, -1},
        {MIDIMessageKind::Note, MIDIControllerType::Button, ButtonInteractionType::ToggleDefaultAndLast, false, false,
         0, 0, 9},
        {MIDIMessageKind::Note, MIDIControllerType::Button, ButtonInteractionType::TriggerAction, false, false, 0, 0, 9},
        {MIDIMessageKind::Note, MIDIControllerType::OnOffSwitch, 0, false, true, MIDIOutputKind::NoteOnOff,
         MIDIOutputMode::ShowValue, -1},
        {MIDIMessageKind::Note, MIDIControllerType::Fader, 0, false, false, 0, 0, -1},
        {MIDIMessageKind::ControlChange, MIDIControllerType::Fader, 0, false, true, MIDIOutputKind::ControlChange,
         MIDIOutputMode::ShowValue, -1},
        {MIDIMessageKind::PitchWheel, MIDIControllerType::Fader, 0, false, false, 0, 0, -1},
        {MIDIMessageKind::NoteRange, MIDIControllerType::Button, 0, false, false, 0, 0, -1},
        {MIDIMessageKind::Note, MIDIControllerType::Fader, 0, true, true, MIDIOutputKind::NoteOnOff,
         MIDIOutputMode::ShowValue, -1},
        {MIDIMessageKind::PitchWheel, MIDIControllerType::Fader, 0, true, false, 0, 0, -1},
    };
    // Input and output of each case take a number of their own from here: 10 and 11 for the first,
    // 12 and 13 for the second.
    int number = 10;
    for (const Case& c : cases) {
        std::unique_ptr<MIDIInputAssignment> in = assignment(nullptr, number++);
        in->setMessage(c.inputType, 40, -1, 2);
        in->setControllerType(c.controllerType);
        in->setButtonInteraction(c.interaction);
        std::unique_ptr<MIDIOutputAssignment> out(new ZorletTimer::Receiver<MIDIOutputAssignment>(
            1, number++, QStringLiteral("Controller"), map.get(), nullptr, timer.get()));
        // No row expects this mode, so a match below shows that the learner set it.
        out->setMode(MIDIOutputMode::FlashOnAction);
        MIDIOutputAssignment* result = learner->configureLearnedOutput(in.get(), out.get(), 9, c.explicitOutput);
        SCOPED_TRACE(testing::Message() << "type " << c.inputType << " controller " << c.controllerType
                                        << " interaction " << c.interaction << " explicit " << c.explicitOutput);
        EXPECT_EQ(result != nullptr, c.kept);
        EXPECT_EQ(in->directFeedbackIndex(), c.directFeedback);
        if (result) {
            EXPECT_EQ(out->outputType(), c.type);
            EXPECT_EQ(out->mode(), c.mode);
            // The index is the 9 passed to configureLearnedOutput(), not the 40 given to the
            // input's message.
            EXPECT_EQ(out->outputIndex(), 9);
            EXPECT_EQ(out->outputChannel(), 2); // 0-based as the input's
        }
    }
}

TEST_F(AssignmentLearnerTest, AnAnyChannelInputGivesFeedbackOnTheFirstChannel)
{
    std::unique_ptr<MIDIInputAssignment> in = assignment(nullptr, 10);
    // The last argument, -1, stands for any channel. Feedback has to go out on one channel, so the
    // expected result is 0 and not a copied -1.
    in->setMessage(MIDIMessageKind::ControlChange, 7, -1, -1);
    std::unique_ptr<MIDIOutputAssignment> out(new ZorletTimer::Receiver<MIDIOutputAssignment>(
        1, 11, QStringLiteral("Controller"), map.get(), nullptr, timer.get()));
    ASSERT_TRUE(learner->configureLearnedOutput(in.get(), out.get(), 7, false));
    EXPECT_EQ(out->outputChannel(), 0);
}

TEST_F(AssignmentLearnerTest, LearnedDeckSideFollowsTheShownDeck)
{
    struct Case
    {
        int left, right, side;
        const char* path;
        int expected;
    };
    // The selections count from 0 and the decks in paths from 1: left 1 shows Deck2, so a Deck2
    // path learned on side 1 gives 1, and with left 0 it gives 0. Side 2 is compared with the
    // right selection in the same way. Sides 0 and -1 give 0 even for the deck shown on the left,
    // and so does the path "/Deck1".
    const Case cases[] = {
        {1, 2, 1, "/Engine/Deck2/Mixer/Volume", 1}, {0, 2, 1, "/Engine/Deck2/Mixer/Volume", 0},
        {0, 2, 1, "/Engine/Deck1/Mixer/Volume", 1}, {0, 2, 2, "/Engine/Deck1/Mixer/Volume", 0},
        {0, 2, 2, "/Engine/Deck3/Mixer/Volume", 2}, {0, 3, 2, "/Engine/Deck4/Deck/Play", 2},
        {0, 2, 2, "/Engine/Deck4/Deck/Play", 0},    {0, 2, 0, "/Engine/Deck1/Mixer/Volume", 0},
        {0, 2, 1, "/Deck1", 0},                     {0, 2, -1, "/Engine/Deck1/Mixer/Volume", 0},
    };
    for (const Case& c : cases) {
        select(left.get(), c.left);
        select(right.get(), c.right);
        EXPECT_EQ(learner->learnedDeckSide(c.side, QLatin1String(c.path)), c.expected)
            << c.path << " side " << c.side << " left " << c.left << " right " << c.right;
    }
}

// Element names are target paths without slashes and with the deck number turned into N, so
// /Engine/Deck3/Mixer/Volume looks up EngineDeckNMixerVolume. Below that come the assignment kind
// and the value class. Deck1Volume keeps its digit on purpose, for the path that is not
// generalised. The text starts right after the opening bracket because an XML declaration must be
// the very first thing in a file.
const QByteArray Defaults = R"(<?xml version="1.0"?>
<Defaults>
  <DefaultPath>
    <CCAssignment><ContinuousValue ControllerType="Fader"/></CCAssignment>
    <NoteAssignment><TwoStateValue ControllerType="Button" ButtonInteraction="ToggleValues"/></NoteAssignment>
  </DefaultPath>
  <EngineDeckNMixerVolume>
    <CCAssignment>
      <ContinuousValue ControllerType="Relative">
        <Condition Name="TimeModeDeckN" Value="On"/>
      </ContinuousValue>
    </CCAssignment>
  </EngineDeckNMixerVolume>
  <EngineDeckNDeckPlay><CCAssignment><TwoStateValue ControllerType="OnOffSwitch"/></CCAssignment></EngineDeckNDeckPlay>
  <Deck1Volume><CCAssignment><ContinuousValue ControllerType="MultiButton"><Condition Name="DeckNMode" Value="On"/></ContinuousValue></CCAssignment></Deck1Volume>
  <JogWheelLeft ControllerType="Relative" JogType="B"/>
</Defaults>
)";

TEST_F(AssignmentLearnerTest, DefaultAssignmentOfTheTargetWithItsDeck)
{
    writeDefaults(Defaults);
    std::unique_ptr<MIDIInputAssignment> a = assignment(nullptr, 10);
    EXPECT_EQ(learner->applyDefaultAssignment(a.get(), "CCAssignment", "/Engine/Deck3/Mixer/Volume", "ContinuousValue"),
              a.get());
    // Relative comes from the target's own element; Fader would mean that the DefaultPath entry
    // had been used.
    EXPECT_EQ(a->controllerType(), MIDIControllerType::Relative);
    // The N in the file's condition name is replaced by the deck of the path, here 3.
    EXPECT_TRUE(a->hasCondition("TimeModeDeck3", "On"));
}

TEST_F(AssignmentLearnerTest, DefaultPathIsTheFallback)
{
    writeDefaults(Defaults);
    struct Case
    {
        const char* kind;
        const char* path;
        const char* valueClass;
        int controllerType; // -1: nothing applies
    };
    // The own element must match in both kind and class, otherwise DefaultPath is tried with the
    // same pair. NoteAssignment with HoldAction is in neither place, so nothing applies. An empty
    // kind, path or class is refused outright: the row with the empty path would otherwise find
    // the Fader entry of DefaultPath.
    const Case cases[] = {
        {"CCAssignment", "/Engine/Deck1/Deck/Cue", "ContinuousValue", MIDIControllerType::Fader},       // no own element
        {"NoteAssignment", "/Engine/Deck1/Deck/Play", "TwoStateValue", MIDIControllerType::Button},     // no own kind
        {"CCAssignment", "/Engine/Deck1/Deck/Play", "ContinuousValue", MIDIControllerType::Fader},      // no own class
        {"CCAssignment", "/Engine/Deck1/Deck/Play", "TwoStateValue", MIDIControllerType::OnOffSwitch},  // own
        {"PitchAssignment", "/Engine/Deck1/Deck/Play", "TwoStateValue", -1},
        {"NoteAssignment", "/Engine/Deck1/Deck/Play", "HoldAction", -1},
        {"CCAssignment", "", "ContinuousValue", -1},
        {"", "/Engine/Deck1/Deck/Play", "ContinuousValue", -1},
        {"CCAssignment", "/Engine/Deck1/Deck/Play", "", -1},
    };
    int number = 10;
    for (const Case& c : cases) {
        std::unique_ptr<MIDIInputAssignment> a = assignment(nullptr, number++);
        // No element of the test file sets this type, so finding it afterwards shows that the
        // assignment was left alone.
        a->setControllerType(MIDIControllerType::KeyboardRange);
        Assignment* result = learner->applyDefaultAssignment(a.get(), c.kind, c.path, c.valueClass);
        EXPECT_EQ(result != nullptr, c.controllerType >= 0) << c.kind << " " << c.path << " " << c.valueClass;
        EXPECT_EQ(a->controllerType(), c.controllerType >= 0 ? c.controllerType : MIDIControllerType::KeyboardRange)
            << c.kind << " " << c.path << " " << c.valueClass;
    }
}

TEST_F(AssignmentLearnerTest, APathWithoutANodeNameKeepsItsDeck)
{
    writeDefaults(Defaults);
    std::unique_ptr<MIDIInputAssignment> a = assignment(nullptr, 10);
    // This path has a single part before its last name, so the digit stays and the element is
    // Deck1Volume. With no deck number taken out, the condition name keeps its literal N as well.
    ASSERT_TRUE(learner->applyDefaultAssignment(a.get(), "CCAssignment", "/Deck1/Volume", "ContinuousValue"));
    EXPECT_EQ(a->controllerType(), MIDIControllerType::MultiButton);
    EXPECT_TRUE(a->hasCondition("DeckNMode", "On"));
}

TEST_F(AssignmentLearnerTest, NamedDefaultAssignment)
{
    writeDefaults(Defaults);
    std::unique_ptr<MIDIInputAssignment> a = assignment(nullptr, 10);
    // A named element carries its attributes directly, with no kind or value class below it.
    EXPECT_EQ(learner->applyNamedDefaultAssignment(a.get(), "JogWheelLeft"), a.get());
    EXPECT_EQ(a->controllerType(), MIDIControllerType::Relative);
    EXPECT_EQ(a->jogType(), MIDIJogType::B);
    // Unlike applyDefaultAssignment(), which gives null when nothing applies, an unknown name
    // returns the assignment that was passed in. Only a null assignment gives null.
    EXPECT_EQ(learner->applyNamedDefaultAssignment(a.get(), "Missing"), a.get());
    EXPECT_EQ(learner->applyNamedDefaultAssignment(nullptr, "JogWheelLeft"), nullptr);
}

TEST_F(AssignmentLearnerTest, AMissingFileAppliesNothing)
{
    std::unique_ptr<MIDIInputAssignment> a = assignment(nullptr, 10);
    EXPECT_EQ(learner->applyDefaultAssignment(a.get(), "CCAssignment", "/Engine/Deck1/Mixer/Volume", "ContinuousValue"),
              nullptr);
    // The open elements make this malformed XML, which must end the same way as having no file.
    writeDefaults("<Defaults><DefaultPath>");
    EXPECT_EQ(learner->applyDefaultAssignment(a.get(), "CCAssignment", "/Engine/Deck1/Mixer/Volume", "ContinuousValue"),
              nullptr);
}

// A lookup that starts while another runs gets nothing: the nested one runs
// from inside the first lookup's read of its element.
class NestingAssignment : public Assignment
{
public:
    NestingAssignment(StateMap* map, AssignmentLearner* learner)
        : Assignment(1, 50, QStringLiteral("Controller"), map, nullptr), m_learner(learner)
    {
    }
    // Detaches while this class is still intact, before the base destructor begins.
    ~NestingAssignment() override { detachObservers(); }
    // Only the first read starts a nested lookup. This also lets the second outer lookup of the
    // test run without nesting again.
    void readXml(const QDomElement&) override
    {
        ++reads;
        if (reads == 1)
            nested = m_learner->applyDefaultAssignment(this, "CCAssignment", "/Engine/Deck1/Mixer/Volume",
                                                       "ContinuousValue");
    }
    AssignmentLearner* m_learner;
    int reads = 0;
    // Starts as a non-null pointer, so the null found later proves that the nested lookup ran and
    // returned nothing.
    Assignment* nested = this;
};

TEST_F(AssignmentLearnerTest, ALookupDuringAnotherGetsNothing)
{
    writeDefaults(Defaults);
    NestingAssignment a(map.get(), learner.get());
    EXPECT_EQ(learner->applyDefaultAssignment(&a, "CCAssignment", "/Engine/Deck1/Mixer/Volume", "ContinuousValue"), &a);
    // The nested lookup was turned away before it reached readXml(), or this would be 2.
    EXPECT_EQ(a.reads, 1);
    EXPECT_EQ(a.nested, nullptr);
    // The guard is free again afterwards.
    EXPECT_EQ(learner->applyDefaultAssignment(&a, "CCAssignment", "/Engine/Deck1/Mixer/Volume", "ContinuousValue"), &a);
}

TEST_F(AssignmentLearnerTest, HostileFilesAreRefused)
{
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    // Each entity holds ten references to the one before, so lol9 would expand to 10^9 copies of
    // "lol", about 3 GB of text from a file of a few hundred bytes. The first round has no number
    // to append and refers to plain &lol;.
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY lol%1 \"%2\">\n")
                      .arg(i)
                      .arg(QString(QStringLiteral("&lol%1;").arg(i == 1 ? QString() : QString::number(i - 1))).repeated(10))
                      .toUtf8();
    laughs += "]>\n<DefaultPath><CCAssignment><ContinuousValue ControllerType=\"Fader\">&lol9;</ContinuousValue>"
              "</CCAssignment></DefaultPath>\n";
    QByteArray deep = "<DefaultPath><CCAssignment><ContinuousValue ControllerType=\"Fader\">";
    // 40 nested elements below the three outer ones make 43 levels. The markup is well formed, so
    // depth is the only ground for refusing it.
    deep += QByteArray("<a>").repeated(40) + QByteArray("</a>").repeated(40);
    deep += "</ContinuousValue></CCAssignment></DefaultPath>";
    QByteArray huge = "<DefaultPath><CCAssignment><ContinuousValue ControllerType=\"Fader\"/></CCAssignment></DefaultPath><!--";
    // The padding is a comment after the root element, which XML permits, so only the size of over
    // 5 MiB is out of bounds.
    huge += QByteArray(5 * 1024 * 1024, 'x') + "-->";

    for (const QByteArray* file : {&laughs, &deep, &huge}) {
        writeDefaults(*file);
        std::unique_ptr<MIDIInputAssignment> a = assignment(nullptr, 10);
        EXPECT_EQ(learner->applyDefaultAssignment(a.get(), "CCAssignment", "/Engine/Deck1/Mixer/Volume",
                                                  "ContinuousValue"),
                  nullptr);
        // Button is what a new assignment starts with; Fader, named in all three files, would mean
        // that a refused file was applied.
        EXPECT_EQ(a->controllerType(), MIDIControllerType::Button);
    }
    // The same three files go straight to the reader, because the learner's null does not tell a
    // refusal from a file with no match.
    QDomDocument doc;
    QString reason;
    EXPECT_EQ(parseGuardedXml(laughs, "laughs", doc, "Test", &reason), GuardedXmlResult::Refused);
    EXPECT_TRUE(reason.contains("entity")) << reason.toStdString();
    EXPECT_EQ(parseGuardedXml(deep, "deep", doc, "Test", &reason), GuardedXmlResult::Refused);
    EXPECT_TRUE(reason.contains("deeper")) << reason.toStdString();
    EXPECT_EQ(parseGuardedXml(huge, "huge", doc, "Test", &reason), GuardedXmlResult::Refused);
    GuardedXmlLimits few;
    // The limit is inclusive: a with b, c and d makes four elements and is refused, while a with b
    // and c makes exactly three and passes.
    few.maxElements = 3;
    EXPECT_EQ(parseGuardedXml("<a><b/><c/><d/></a>", "many", doc, "Test", &reason, few), GuardedXmlResult::Refused);
    EXPECT_EQ(parseGuardedXml("<a><b/><c/></a>", "few", doc, "Test", &reason, few), GuardedXmlResult::Ok);
}

} // namespace

namespace {

// Seeded: damaged defaults files never crash a lookup, and whatever the
// guarded reader accepts stays within its limits.
TEST_F(AssignmentLearnerTest, DamagedDefaultFilesAreHandledSafely)
{
    // The raw generator output is used with a remainder and without a distribution, so the
    // sequence is the same with every standard library.
    std::mt19937 random(20261213);
    // Fragments that matter to an XML reader: unbalanced tags, entity and document type pieces,
    // stray quotes and brackets, and two bytes that are not valid UTF-8.
    const QByteArray pieces[] = {"<a>", "</a>", "<!ENTITY x \"y\">", "&x;", "<!DOCTYPE d [", "]>", "\"", "<", ">",
                                 "<Condition Name=\"DeckNMode\" Value=\"On\"/>", "ControllerType=\"Fader\"", "\xff\xfe"};
    GuardedXmlLimits limits;
    // Close above the undamaged file, which has 18 elements nested five deep, so inserted tags can
    // reach the limits while lightly damaged files can still pass.
    limits.maxDepth = 6;
    limits.maxElements = 40;
    int accepted = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray file = Defaults;
        const int edits = 1 + int(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the file size. That is a valid place to insert, where it
            // appends, but not to overwrite, so the replacing branch checks it again. The size is
            // read anew for each edit because insertions make the file grow.
            const int at = int(random() % uint32_t(file.size() + 1));
            if (random() % 2)
                file.insert(at, pieces[random() % std::size(pieces)]);
            else if (at < file.size())
                file[at] = char(random() % 256);
        }
        QDomDocument doc;
        if (parseGuardedXml(file, "fuzz", doc, "Test", nullptr, limits) == GuardedXmlResult::Ok) {
            ++accepted;
            // The wildcard matches elements of any name, which gives a count that does not rely on
            // the reader's own.
            const QDomNodeList all = doc.elementsByTagName("*");
            EXPECT_LE(all.size(), limits.maxElements);
        }
        // The same bytes then take the learner's route, through both kinds of lookup. The results
        // are not checked, as random damage may or may not leave a usable entry; the point is that
        // the calls return.
        writeDefaults(file);
        std::unique_ptr<MIDIInputAssignment> a = assignment(nullptr, 10 + round);
        learner->applyDefaultAssignment(a.get(), "CCAssignment", "/Engine/Deck2/Mixer/Volume", "ContinuousValue");
        learner->applyNamedDefaultAssignment(a.get(), "JogWheelLeft");
    }
    // Without an accepted file the element check above would not have run once, and the test would
    // pass without testing it.
    EXPECT_GT(accepted, 0);
}

} // namespace
