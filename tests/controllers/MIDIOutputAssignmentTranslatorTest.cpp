/*
 * Checks the property translator through which an editor reads and writes a MIDI output
 * assignment, without a device or any message sent. Each test gets a fresh property and reaches
 * its translator mostly by property name, as QML would. Writes go to one side, such as a menu
 * position or a text, and are checked on the other, such as the stored type or number. The choices
 * offered depend on the source path, so a path has to be set before a menu position means anything
 * for it.
 */
#include "AssignmentTestSupport.h"

#include "controllers/MIDIOutputAssignmentTranslator.h"

#include <utility>
#include <vector>

using namespace assignmenttest;

namespace {

class MIDIOutputTest : public AssignmentFixture
{
protected:
    vyr::ref_ptr<Property> p;
    vyr::ref_ptr<MIDIOutputAssignmentTranslator> t;

    void SetUp() override
    {
        p = make(makeMIDIOutputAssignmentState());
        t = p->translator<MIDIOutputAssignmentTranslator>();
        ASSERT_TRUE(t);
    }
    // The base type makes the tests go through setProperty() and the names that QML uses, not
    // through the C++ setters.
    QObject* q() const { return t.get(); }
};

} // namespace

TEST_F(MIDIOutputTest, FreshAssignmentReadsItsDefaultsAsQmlDoes)
{
    // The type pairs also fix the expected variant types: 0.0f is a float and not an int or a
    // double.
    const std::vector<std::pair<const char*, QVariant>> expected = {
        {"path", QString()},
        {"msgType", 3},
        {"outMsgType", 3},
        {"msgChannel", 0},
        {"mode", 0},
        {"minValue", 0.0f},
        {"maxValue", 1.0f},
        {"pulseLength", 0.1f},
        {"invert", false},
        {"flashInBeatSpeed", true},
        {"pulseLength_string", "0.10 s"},
        {"show_noteRange", false},
        {"minMax_type", 2},
        {"show_invert", true},
        {"show_flashInBeatSpeed", true},
        {"show_pulseLength", false},
        {"show_index", true},
        {"min_index", 0},
        {"max_index", 127},
        {"msgIndexText", "0"},
        {"noteRangeText", "12"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(qml(q(), e.first), e.second) << e.first;

    QStringList numbers;
    for (int i = 0; i <= 127; ++i)
        numbers << QString::number(i);
    // Without a source the position in this list equals the stored type, so 3 is "Control Change".
    // Time, type 7, is missing here and is offered for a time source only.
    EXPECT_EQ(qml(q(), "entriesMsgType").toStringList(),
              QStringList({"Note On", "Note On/Off", "Note Range", "Control Change", "Pitch Wheel", "Text", "Number"}));
    EXPECT_EQ(qml(q(), "entriesMsgIndex").toStringList(), numbers);
    EXPECT_EQ(qml(q(), "entriesValue").toStringList(), numbers);
    EXPECT_EQ(qml(q(), "entriesMsgChannel").toStringList().size(), 16);
    EXPECT_EQ(qml(q(), "entriesMsgChannel").toStringList().first(), "1");
    EXPECT_EQ(qml(q(), "entriesNoteRange").toStringList().first(), "2");
    EXPECT_EQ(qml(q(), "entriesNoteRange").toStringList().last(), "128");
    EXPECT_EQ(qml(q(), "entriesMode").toStringList(),
              QStringList({"Show value", "Flash on action", "Flash on increment", "Flash on decrement",
                           "Flash on reset"}));
}

TEST_F(MIDIOutputTest, MessageTypeChoicesFollowTheSource)
{
    target("/Engine/Deck1/Time", makeTimeState());
    target("/Engine/Deck1/TrackName", makeStringState("a song"));
    fader("/Engine/Deck1/Mixer/Volume");

    // One change of path must announce the menus exactly once.
    QSignalSpy menus(t.get(), SIGNAL(menusChanged()));
    q()->setProperty("path", "/Engine/Deck1/Time");
    EXPECT_EQ(menus.count(), 1);
    EXPECT_EQ(qml(q(), "entriesMsgType").toStringList(), QStringList({"Text", "Time"}));
    // With a time source the menu has two entries, so positions and types differ: position 1 is
    // Time, type 7, and position 0 is Text, type 5.
    q()->setProperty("outMsgType", 1);
    EXPECT_EQ(t->msgType(), 7);
    EXPECT_EQ(qml(q(), "outMsgType").toInt(), 1);
    q()->setProperty("outMsgType", 0);
    EXPECT_EQ(t->msgType(), 5);
    EXPECT_EQ(qml(q(), "outMsgType").toInt(), 0);

    t->setPath("/Engine/Deck1/TrackName");
    EXPECT_EQ(qml(q(), "entriesMsgType").toStringList(), QStringList({"Text"}));
    // A text source offers one entry, so position 3 does not exist. The type stays Text and the
    // position reads 0.
    q()->setProperty("outMsgType", 3);
    EXPECT_EQ(t->msgType(), 5);
    EXPECT_EQ(qml(q(), "outMsgType").toInt(), 0);

    t->setPath("/Engine/Deck1/Mixer/Volume");
    // For a plain value, position and type agree again, here 4 for the pitch wheel.
    q()->setProperty("outMsgType", 4);
    EXPECT_EQ(t->msgType(), 4);
    EXPECT_EQ(qml(q(), "outMsgType").toInt(), 4);
    EXPECT_EQ(qml(q(), "entriesMsgType").toStringList().size(), 7);
}

TEST_F(MIDIOutputTest, VisibilityFollowsTypeAndMode)
{
    for (int type = 0; type <= 7; ++type) {
        t->setMsgType(type);
        for (int mode = 0; mode <= 4; ++mode) {
            t->setMode(mode);
            // Inverting makes sense only where a value is shown as a level or a note, hence types
            // 0 to 4 in mode 0. The other four modes show the pulse length in place of the beat
            // flash.
            EXPECT_EQ(qml(q(), "show_invert").toBool(), mode == 0 && type < 5) << type << "/" << mode;
            EXPECT_EQ(qml(q(), "show_flashInBeatSpeed").toBool(), mode == 0);
            EXPECT_EQ(qml(q(), "show_pulseLength").toBool(), mode != 0);
        }
        EXPECT_EQ(qml(q(), "show_index").toBool(), type != 4) << type;
        EXPECT_EQ(qml(q(), "show_noteRange").toBool(), type == 2) << type;
        // Types 0 and 3 get selector 2 for the minimum and maximum, the rest 0.
        EXPECT_EQ(qml(q(), "minMax_type").toInt(), type == 0 || type == 3 ? 2 : 0) << type;
    }
}

TEST_F(MIDIOutputTest, PositionsAndTextsOfTheValueRange)
{
    t->setMinValue(0.5f);
    // 0.5 * 127 = 63.5 is rounded up to 64.
    EXPECT_EQ(qml(q(), "min_index").toInt(), 64);
    q()->setProperty("max_index", 127);
    EXPECT_EQ(t->maxValue(), 1.0f);
    q()->setProperty("min_index", 0);
    EXPECT_EQ(t->minValue(), 0.0f);

    // The order matters: a refused text keeps the number from before. "200" and "x" leave 0, and
    // "-1" leaves the 127 set just ahead of it.
    const std::vector<std::pair<const char*, int>> indexTexts = {{"0", 0}, {"200", 0}, {"x", 0}, {"127", 127}, {"-1", 127}};
    for (const auto& c : indexTexts) {
        q()->setProperty("msgIndexText", c.first);
        EXPECT_EQ(t->msgIndex(), c.second) << c.first;
    }
    // "1" is below the smallest range of 2 and leaves the default 12; "129" leaves the 128 from
    // the step before.
    const std::vector<std::pair<const char*, int>> rangeTexts = {{"1", 12}, {"2", 2}, {"128", 128}, {"129", 128}};
    for (const auto& c : rangeTexts) {
        q()->setProperty("noteRangeText", c.first);
        EXPECT_EQ(t->noteRange(), c.second) << c.first;
    }
    t->setPulseLength(0.25f);
    EXPECT_EQ(qml(q(), "pulseLength_string").toString(), "0.25 s");
}
