/*
 * Checks the translator of a key assignment through named properties, the way QML reaches it. Each
 * test starts from a property with a fresh state, changes it by setter or by property name, and
 * reads the result back. Some results depend on more than the setting itself: field types and
 * ranges follow the interaction and the destination, and the learn flags act on strings that live
 * outside the assignment. The last test looks at the raw state bytes to see what a reset touches.
 */
#include "AssignmentTestSupport.h"

#include "controllers/KeyInputAssignmentTranslator.h"

#include <utility>
#include <vector>

using namespace assignmenttest;

namespace {

class KeyInputTest : public AssignmentFixture
{
protected:
    // Kept beside the translator because the tests also need the property's own path and state
    // bytes.
    vyr::ref_ptr<Property> p;
    vyr::ref_ptr<KeyInputAssignmentTranslator> t;

    void SetUp() override
    {
        p = make(makeKeyInputAssignmentState());
        t = p->translator<KeyInputAssignmentTranslator>();
        ASSERT_TRUE(t);
    }
    // Gives the plain QObject, so that access goes by property name and not through the C++
    // interface.
    QObject* q() const { return t.get(); }
};

} // namespace

TEST_F(KeyInputTest, FreshAssignmentReadsItsDefaultsAsQmlDoes)
{
    // No destination is set, hence the plain range of 0 to 1. The interaction type 1 is an index
    // into the list checked below, where it stands for Hold-Action.
    const std::vector<std::pair<const char*, QVariant>> expected = {
        {"path", QString()},
        {"key", 0},
        {"keyInteractionType", 1},
        {"value1", 0.0f},
        {"value2", 1.0f},
        {"resolution", 0.1f},
        {"fineResolution", 0.01f},
        {"rangeMin", 0.0f},
        {"rangeMax", 1.0f},
        {"autoRepeat", false},
        {"useScanCode", false},
        {"resetOnDeckSwitch", false},
        {"learnKey", false},
        {"learnCode", false},
        {"keyText", "Unassigned"},
        {"value1_string", "0.00"},
        {"value2_string", "1.00"},
        {"resolution_string", "0.10"},
        {"fineResolution_string", "0.01"},
        {"entriesValue", QStringList{QString()}},
        {"maxReso", 1.0f},
        {"maxFineReso", 1.0f},
        {"show_autorepeat", false},
        {"minMax_type", 0},
        {"value1_type", 0},
    };
    for (const auto& e : expected)
        EXPECT_EQ(qml(q(), e.first), e.second) << e.first;
    EXPECT_EQ(qml(q(), "entriesKeyInteractionType").toStringList(),
              QStringList({"Trigger Action", "Hold-Action", "Set To Value", "Toggle Values", "Toggle Def./Last",
                           "Hold Value", "Inc. Value", "Dec. Value", "Reset Value"}));
    // propertyOffset() is where the class's own properties begin, so the difference leaves out
    // inherited ones. Adding or removing a property changes the 35.
    const QMetaObject* mo = t->metaObject();
    EXPECT_EQ(mo->propertyCount() - mo->propertyOffset(), 35);
}

TEST_F(KeyInputTest, KeyTextNamesTheKeyOrTheScanCode)
{
    struct Case
    {
        int key;
        bool scanCode;
        QString text;
    };
    // A negative key reads as Unassigned in both modes. The two Shift rows hold the same number:
    // as a key it gets a name, as a scan code it is printed in decimal. Control alone has its own
    // spelling, while Control as a modifier in a combined code gives Ctrl+S.
    const Case cases[] = {
        {0, false, "Unassigned"},
        {-5, false, "Unassigned"},
        {-5, true, "Unassigned"},
        {Qt::Key_Shift, false, "Key: Shift"},
        {Qt::Key_Shift, true, "Scan Code: " + QString::number(int(Qt::Key_Shift))},
        {Qt::Key_Alt, false, "Key: Alt"},
        {Qt::Key_Control, false, "Key: Cntrl/Cmnd"},
        {Qt::Key_A, false, "Key: A"},
        {Qt::Key_F5, false, "Key: F5"},
        {int(Qt::CTRL) | Qt::Key_S, false, "Key: Ctrl+S"},
        {42, true, "Scan Code: 42"},
    };
    // One translator serves all cases, so both setters run each time; a flag left from the
    // previous row would change the text.
    for (const Case& c : cases) {
        t->setKey(c.key);
        t->setUseScanCode(c.scanCode);
        EXPECT_EQ(qml(q(), "keyText").toString(), c.text) << c.key;
    }
}

TEST_F(KeyInputTest, IncrementAndDecrementShowTheirFields)
{
    for (int interaction = 0; interaction <= 8; ++interaction) {
        q()->setProperty("keyInteractionType", interaction);
        // 6 and 7 are the positions of Inc. Value and Dec. Value in the list of interaction names,
        // counted from 0.
        const bool incDec = interaction == 6 || interaction == 7;
        EXPECT_EQ(qml(q(), "show_autorepeat").toBool(), incDec) << interaction;
        EXPECT_EQ(qml(q(), "minMax_type").toInt(), incDec ? 1 : 0) << interaction;
        EXPECT_EQ(qml(q(), "value2_type").toInt(), 0) << interaction; // no target
    }
    // With a destination, values are shown in its units: value2 is still the normalized 1, and -8
    // + 1 * 16 gives 8.00. maxReso follows the range too, 4 here against 1 without a target.
    fader("/Engine/Deck1/Pitch", -8.0f, 8.0f);
    t->setPath("/Engine/Deck1/Pitch");
    t->setKeyInteractionType(3);
    EXPECT_EQ(qml(q(), "value1_type").toInt(), 1);
    EXPECT_EQ(qml(q(), "value2_type").toInt(), 1);
    EXPECT_EQ(qml(q(), "value2_string").toString(), "8.00");
    EXPECT_FLOAT_EQ(qml(q(), "maxReso").toFloat(), 4.0f);
    EXPECT_FALSE(qml(q(), "show_resolution").toBool());
    t->setKeyInteractionType(7);
    EXPECT_TRUE(qml(q(), "show_resolution").toBool());
    EXPECT_EQ(qml(q(), "value1_type").toInt(), 0);
}

TEST_F(KeyInputTest, LearningACodeEndsAKeyLearnElsewhere)
{
    // Each string holds the path of the assignment that is learning and is empty when none is.
    vyr::ref_ptr<Property> keyLearner =
        target("/Engine/AssignmentLearner/LearnKeyToDedicatedAssignment", makeStringState(""));
    vyr::ref_ptr<Property> codeLearner =
        target("/Engine/AssignmentLearner/LearnCodeToDedicatedAssignment", makeStringState(""));

    q()->setProperty("learnKey", true);
    EXPECT_TRUE(t->learnKey());
    EXPECT_EQ(keyLearner->translator()->string(), p->pathString());

    // Starting the code learn must clear the key learner as well, or one assignment would wait for
    // both kinds at once.
    q()->setProperty("learnCode", true);
    EXPECT_EQ(keyLearner->translator()->string(), QString());
    EXPECT_FALSE(t->learnKey());
    EXPECT_EQ(codeLearner->translator()->string(), p->pathString());
    EXPECT_TRUE(t->learnCode());

    q()->setProperty("learnCode", false);
    EXPECT_EQ(codeLearner->translator()->string(), QString());
    EXPECT_FALSE(t->learnCode());
}

TEST_F(KeyInputTest, ResetKeepsPathConditionsAndReservedBytes)
{
    t->setPath("/Engine/Deck1/Deck/Play");
    t->setCondName(0, "Shift");
    t->setKey(Qt::Key_Space);
    t->setLearnCode(true);
    // The copy is deep, so the byte changes in s alone until setValue() stores it.
    State s = p->state().deepCopy();
    s.mutableData()[38] = 9; // a reserved byte from an older file
    p->setValue(s, true);
    t->resetKeyBlock();
    const QByteArray b = bytesOf(p->state());
    // Bytes 0 to 36 must equal those of a fresh state, while byte 38 keeps its 9. Since the path
    // and the condition name survive too, a reset cannot be done by storing a whole fresh state.
    EXPECT_EQ(b.left(37), bytesOf(makeKeyInputAssignmentState()).left(37));
    EXPECT_EQ(b.at(38), 9);
    EXPECT_EQ(t->path(), "/Engine/Deck1/Deck/Play");
    EXPECT_EQ(t->condName(0), "Shift");
}
