/*
 * Exercises how a MIDIInputAssignment is written to a DOM element and read back from one. The
 * tests set up assignments through setters or through readXml, then judge them by their getters or
 * by the attribute map of what writeXml puts out. Refusals are judged by the captured log as well
 * as by the state left behind. Elements come from one document held by the fixture, and each
 * assignment comes from the fixture base. The last test feeds random elements to a single
 * assignment, so its state carries over from one round to the next.
 */
#include "InputAssignmentTestSupport.h"

#include "tests/support/LogCapture.h"

#include <QDomDocument>
#include <QDomNamedNodeMap>

#include <cmath>
#include <map>
#include <random>

using namespace assignmenttest;

namespace {

using Attributes = std::map<QString, QString>;

// The attributes of an element; the DOM keeps no order, so neither does this.
Attributes attributesOf(const QDomElement& e)
{
    // A std::map sorts by name, so two results compare equal whatever order the DOM lists its
    // attributes in. Child elements are not collected, so a comparison of these maps says nothing
    // about conditions.
    Attributes out;
    const QDomNamedNodeMap list = e.attributes();
    for (int i = 0; i < list.count(); ++i)
        out[list.item(i).nodeName()] = list.item(i).nodeValue();
    return out;
}

class MIDIInputAssignmentXmlTest : public InputAssignmentFixture
{
protected:
    QDomDocument doc;

    // A new element is made on each call, so nothing from an earlier write can linger in the
    // result and a missing attribute really was not written. The element is returned without being
    // inserted into the document.
    QDomElement written(const MIDIInputAssignment& a)
    {
        QDomElement e = doc.createElement("ZorletMIDIInputAssignment");
        a.writeXml(e);
        return e;
    }
    // An element with the given attributes.
    QDomElement element(const Attributes& attributes)
    {
        QDomElement e = doc.createElement("ZorletMIDIInputAssignment");
        for (const auto& a : attributes)
            e.setAttribute(a.first, a.second);
        return e;
    }
};

} // namespace

// The maps must be equal as a whole, so an extra attribute fails the test just as a missing one
// does. Settings at rest, such as the empty destination path, must therefore leave no trace in the
// element.
TEST_F(MIDIInputAssignmentXmlTest, DefaultAssignmentWritesFiveAttributes)
{
    auto a = assignment();
    EXPECT_EQ(attributesOf(written(*a)), (Attributes{{"ControllerType", "Button"},
                                                     {"ButtonInteraction", "HoldAction"},
                                                     {"InputType", "Note"},
                                                     {"InputIndex1", "36"},
                                                     {"InputChannel", "-1"}}));
    a->setDestinationPath("/Engine/Deck1/Deck/Play");
    EXPECT_EQ(attributesOf(written(*a)).at("DestinationPath"), "/Engine/Deck1/Deck/Play");
    // Five default attributes plus the path make 6, so setting the path may not bring any other
    // attribute along.
    EXPECT_EQ(attributesOf(written(*a)).size(), 6u);
}

// JogInteraction and JogAcceleration are expected although the test never sets them, so jog
// defaults are written out. ButtonInteraction, present for a default button, must be gone once the
// type is Relative.
TEST_F(MIDIInputAssignmentXmlTest, JogAssignmentWritesItsJogSettings)
{
    auto a = assignment();
    // The arguments are the kind, first index, second index and channel: 16 becomes InputIndex1
    // and 2 becomes InputChannel. The second index of -1 produces no InputIndex2 attribute.
    a->setMessage(MIDIMessageKind::ControlChange, 16, -1, 2);
    a->setControllerType(MIDIControllerType::Relative);
    a->setJogType(MIDIJogType::C);
    a->setJogSensivity(0.5f);
    a->setResetAfterJogUse(true);
    a->setSoftTakeOver(false);
    a->setButtonValue1(0.3f); // a button setting, not written for a jog
    a->setDestinationPath("/Engine/Deck1/Mixer/Volume");
    EXPECT_EQ(attributesOf(written(*a)), (Attributes{{"DestinationPath", "/Engine/Deck1/Mixer/Volume"},
                                                     {"ControllerType", "Relative"},
                                                     {"JogInteraction", "RelativeChange"},
                                                     {"InputType", "ControlChange"},
                                                     {"InputIndex1", "16"},
                                                     {"InputChannel", "2"},
                                                     {"JogType", "C"},
                                                     {"ResetAfterJogUse", "On"},
                                                     {"JogSensivity", "0.5"},
                                                     {"JogAcceleration", "1"},
                                                     {"SoftTakeOver", "Off"}}));
}

// Writes an assignment, reads the element into another one and writes that again. Equal attributes
// mean that readXml restores what writeXml puts out, without the test having to spell out the
// expected text for each setup.
TEST_F(MIDIInputAssignmentXmlTest, ElementRoundTripsThroughASecondAssignment)
{
    // The function is applied to a newly made assignment, so a setup lists only what differs from
    // the defaults. The name appears in the failure message, because the loop runs the same checks
    // for each setup.
    struct Setup { const char* name; std::function<void(MIDIInputAssignment&)> apply; };
    const std::vector<Setup> setups = {
        {"button", [](MIDIInputAssignment& a) {
             a.setMessage(MIDIMessageKind::Note, 61, -1, 3);
             a.setButtonInteraction(ButtonInteractionType::ToggleValues);
             a.setButtonValue1(0.25f);
             a.setButtonValue2(0.75f);
             a.setIncDecResolution(0.2f);
             a.setIncDecFineResolution(0.02f);
             a.setDirectFeedbackIndex(61);
             a.setAutoRepeat(true);
             a.setInvert(true);
             a.setRangeMin(0.1f);
             a.setRangeMax(0.9f);
             a.setDestinationPath("/Engine/Deck1/Mixer/Volume");
             a.setAutoDeckSwitch(AssignmentDeckSwitch::Left);
             a.setResetOnDeckSwitch(true);
             a.setTellExpression(true);
             a.setOrCondition(true);
             a.addCondition("Shift");
             a.setConditionValue("Shift", "Pressed");
             a.addCondition("Alt");
             a.setConditionValue("Alt", "Released");
         }},
        {"fine fader", [](MIDIInputAssignment& a) {
             // Controller 7 with 39 is a coarse and fine pair in MIDI, where the fine controller
             // is the coarse one plus 32. This is the setup that carries a second index other than
             // -1.
             a.setMessage(MIDIMessageKind::ControlChange, 7, 39, 0);
             a.setControllerType(MIDIControllerType::Fader);
             a.setDestinationPath("/Engine/Deck2/Mixer/Volume");
             a.setAutoDeckSwitch(AssignmentDeckSwitch::Right);
         }},
        {"range", [](MIDIInputAssignment& a) {
             // The range has to fit the 128 note numbers together with its start: 48 + 24 = 72
             // stays inside. The refusal test below shows a start of 120 with a range of 12 being
             // rejected.
             a.setMessage(MIDIMessageKind::NoteRange, 48, -1, 9);
             a.setNoteRange(24);
             a.setControllerType(MIDIControllerType::KeyboardRange);
         }},
        {"pitch", [](MIDIInputAssignment& a) {
             a.setMessage(MIDIMessageKind::PitchWheel, 5, -1, 1);
             a.setControllerType(MIDIControllerType::Relative);
             a.setJogType(MIDIJogType::D);
             a.setJogInteraction(MIDIJogInteraction::SetDeckSpeed);
             a.setJogAcceleration(0.5f);
         }},
    };
    for (const Setup& setup : setups) {
        auto a = assignment(nullptr, 2);
        setup.apply(*a);
        const QDomElement first = written(*a);
        // The second assignment is made with 4 where the first one got 2, so the two do not start
        // out alike and matching output has to come from the element.
        auto b = assignment(nullptr, 4);
        b->readXml(first);
        const QDomElement second = written(*b);
        EXPECT_EQ(attributesOf(second), attributesOf(first)) << setup.name;
        QDomDocument d1, d2;
        // The deep import copies the element with its children into a separate document and leaves
        // the original where it is. Child nodes are then counted there, since the attribute maps
        // above do not include them. The count compares how many there are, not what they hold.
        d1.appendChild(d1.importNode(first, true));
        d2.appendChild(d2.importNode(second, true));
        EXPECT_EQ(d2.documentElement().childNodes().count(), d1.documentElement().childNodes().count()) << setup.name;
        EXPECT_EQ(b->orCondition(), a->orCondition());
        EXPECT_EQ(b->tellsExpression(), a->tellsExpression());
    }
}

// ChangeIndex is added to InputIndex1 while reading, so 7 with 12 gives 19. The second element has
// no InputIndex1 and yields 3, not 19 + 3 = 22, so the shift does not build on the number left by
// the previous read. A pitch wheel is still dispatched under 0, whatever its stored number.
TEST_F(MIDIInputAssignmentXmlTest, ChangeIndexShiftsTheMessageNumber)
{
    auto a = assignment();
    a->readXml(element({{"InputType", "ControlChange"}, {"InputIndex1", "7"}, {"ChangeIndex", "12"}}));
    EXPECT_EQ(a->inputIndex1(), 19);
    a->readXml(element({{"InputType", "PitchWheel"}, {"ChangeIndex", "3"}}));
    EXPECT_EQ(a->inputIndex1(), 3);
    EXPECT_EQ(a->dispatchIndex(), 0);
}

TEST_F(MIDIInputAssignmentXmlTest, FlagsAndNamesAreReadExactly)
{
    struct Case { Attributes attributes; std::function<bool(const MIDIInputAssignment&)> check; const char* what; };
    // The accepted spelling depends on the attribute: Invert takes "On" and AutoRepeat takes
    // "true", while ResetAfterJogUse ignores "True" and TellExpression ignores "true". An unknown
    // text leaves the default, which is on for soft takeover and off for the others tried here.
    // InputIndex1 differs, since "abc" becomes 0 and not the default of 36. The range values 0.5
    // and 0.25 are exact in binary, so comparing them with == is sound.
    const std::vector<Case> cases = {
        {{{"ControllerType", "Fader"}}, [](auto& a) { return a.softTakeOver(); }, "missing keeps soft takeover"},
        {{{"SoftTakeOver", "off"}}, [](auto& a) { return a.softTakeOver(); }, "\"off\" keeps soft takeover"},
        {{{"SoftTakeOver", "Off"}}, [](auto& a) { return !a.softTakeOver(); }, "\"Off\" clears it"},
        {{{"AutoRepeat", "true"}}, [](auto& a) { return a.autoRepeat(); }, "AutoRepeat true"},
        {{{"Invert", "On"}}, [](auto& a) { return a.invert(); }, "Invert On"},
        {{{"Invert", "yes"}}, [](auto& a) { return !a.invert(); }, "Invert yes"},
        {{{"ResetAfterJogUse", "True"}}, [](auto& a) { return !a.resetAfterJogUse(); }, "only On"},
        {{{"ResetOnDeckSwitch", "On"}}, [](auto& a) { return a.resetOnDeckSwitch(); }, "ResetOnDeckSwitch"},
        {{{"TellExpression", "true"}}, [](auto& a) { return !a.tellsExpression(); }, "only True"},
        {{{"ControllerType", "fader"}}, [](auto& a) { return a.controllerType() == MIDIControllerType::Button; },
         "names are case-sensitive"},
        {{{"ConditionOperator", "And"}}, [](auto& a) { return !a.orCondition(); }, "not Or"},
        {{{"DeckSwitch", "Right"}}, [](auto& a) { return a.autoDeckSwitch() == AssignmentDeckSwitch::Right; }, "Right"},
        {{{"DeckSwitch", "Up"}}, [](auto& a) { return a.autoDeckSwitch() == AssignmentDeckSwitch::Fixed; }, "other"},
        {{{"InputIndex1", "abc"}}, [](auto& a) { return a.inputIndex1() == 0; }, "no number is 0"},
        {{{"RangeMax", "0.5"}, {"RangeMin", "0.25"}},
         [](auto& a) { return a.rangeMax() == 0.5f && a.rangeMin() == 0.25f; }, "range"},
    };
    for (const Case& c : cases) {
        // Each case gets its own assignment, because several cases check that a default survives
        // and a value left by the case before would hide that.
        auto a = assignment();
        a->readXml(element(c.attributes));
        EXPECT_TRUE(c.check(*a)) << c.what;
    }
    auto a = assignment();
    a->readXml(element({{"ControllerType", "Fader"}}));
    // Reading the controller type must also reach the translator of the node property, not just
    // the getter. After "Fader" its list index is 1.
    EXPECT_EQ(a->nodeProperty()->translator<AssignmentTranslator>()->controlStateListIndex(), 1);
}

// A refused value must give exactly one warning that names the attribute and the node, and must
// leave the assignment as if that attribute had not been in the element.
TEST_F(MIDIInputAssignmentXmlTest, OutOfRangeAndNonFiniteNumbersAreRefusedWithTheirAttribute)
{
    struct Case { Attributes attributes; const char* attribute; };
    // Some limits depend on two attributes together. A start of 120 with a range of 12 reaches
    // 132, 120 shifted by 8 gives 128, and 10 shifted by -11 gives -1; each falls outside the 128
    // numbers. In the combined cases the warning names NoteRange or ChangeIndex, not the index,
    // which is valid by itself. 1e400 is a well-formed number but exceeds even a double, so it
    // counts with the infinities.
    const std::vector<Case> cases = {
        {{{"InputChannel", "16"}}, "InputChannel"},
        {{{"InputChannel", "-2"}}, "InputChannel"},
        {{{"InputIndex1", "128"}}, "InputIndex1"},
        {{{"InputIndex1", "-1"}}, "InputIndex1"},
        {{{"InputIndex2", "-2"}}, "InputIndex2"},
        {{{"DirectFeedbackIndex", "200"}}, "DirectFeedbackIndex"},
        {{{"NoteRange", "300"}}, "NoteRange"},
        {{{"InputType", "NoteRange"}, {"InputIndex1", "120"}, {"NoteRange", "12"}}, "NoteRange"},
        {{{"InputType", "ControlChange"}, {"InputIndex1", "120"}, {"ChangeIndex", "8"}}, "ChangeIndex"},
        {{{"InputIndex1", "10"}, {"ChangeIndex", "-11"}}, "ChangeIndex"},
        {{{"RangeMax", "nan"}}, "RangeMax"},
        {{{"JogSensivity", "inf"}}, "JogSensivity"},
        {{{"ButtonValue1", "1e400"}}, "ButtonValue1"},
        {{{"IncDecResolution", "-inf"}}, "IncDecResolution"},
    };
    for (const Case& c : cases) {
        auto a = assignment();
        // The second assignment below gets the same message before it reads, so a difference
        // between the two at the end comes from the refused attribute and not from the starting
        // state.
        a->setMessage(MIDIMessageKind::Note, 20, -1, 4);
        const State before = a->nodeProperty()->state();
        // The capture has to exist before readXml runs, or the warning would be missed.
        LogCapture log;
        QDomElement e = element(c.attributes);
        a->readXml(e);
        const QStringList warnings = log.of(QtWarningMsg);
        // This must be an ASSERT, since the lines below index the first warning and an empty list
        // has none.
        ASSERT_EQ(warnings.size(), 1) << c.attribute;
        // The name is looked for with its quotes, so a longer name that merely contains it does
        // not match.
        EXPECT_TRUE(warnings[0].contains(QStringLiteral("\"%1\"").arg(c.attribute))) << warnings[0].toStdString();
        EXPECT_TRUE(warnings[0].contains(a->nodePath()));
        // Only the other attributes of the element changed anything.
        e.removeAttribute(c.attribute);
        auto b = assignment(nullptr, 4);
        b->setMessage(MIDIMessageKind::Note, 20, -1, 4);
        b->readXml(e);
        EXPECT_EQ(attributesOf(written(*a)), attributesOf(written(*b))) << c.attribute;
        // Comparing the written text would not reveal a NaN present in both assignments, so the
        // value itself is tested too.
        EXPECT_TRUE(std::isfinite(a->rangeMax()));
    }
}

TEST_F(MIDIInputAssignmentXmlTest, RandomElementsNeverLeaveTheValidRanges)
{
    const char* names[] = {"DestinationPath", "RangeMax", "RangeMin", "ControllerType", "ButtonInteraction",
                           "JogInteraction", "InputType", "InputIndex1", "InputIndex2", "InputChannel",
                           "DirectFeedbackIndex", "NoteRange", "JogType", "ResetAfterJogUse", "AutoRepeat",
                           "JogAcceleration", "JogSensivity", "ButtonValue1", "ButtonValue2", "IncDecResolution",
                           "IncDecFineResolution", "Invert", "SoftTakeOver", "ResetOnDeckSwitch",
                           "TellExpression", "ConditionOperator", "DeckSwitch", "ChangeIndex"};
    // Values chosen at the edges: 2147483648 is one more than a 32-bit int holds, and 1e39 fits a
    // double but not a float. Others are valid words that usually land on the wrong attribute, a
    // non-ASCII letter, a leading space and a hexadecimal form.
    const char* texts[] = {"", "0", "-1", "127", "128", "-129", "2147483648", "99999999999", "nan", "inf",
                           "-inf", "1e39", "0.5", "Fader", "On", "Off", "True", "Left", "C", "NoteRange",
                           "PitchWheel", "\xc3\xa9", " 12", "0x10", "/Engine/Deck1/Mixer/Volume"};
    // The fixed seed makes each run produce the same elements, so a failing round can be repeated.
    std::mt19937 rng(47);
    auto a = assignment();
    LogCapture quiet;
    for (int round = 0; round < 400; ++round) {
        QDomElement e = doc.createElement("ZorletMIDIInputAssignment");
        const int count = int(rng() % 8);
        // Up to seven attributes are set. A name drawn twice keeps its last value, because
        // setAttribute replaces the earlier one.
        for (int i = 0; i < count; ++i) {
            QString text = QString::fromUtf8(texts[rng() % std::size(texts)]);
            // About a quarter of the values become whole numbers from -200 to 199, which fall on
            // both sides of the limits 0, 15 and 127. The cast comes before the subtraction, as
            // the generator's unsigned result would wrap instead of going negative.
            if (rng() % 4 == 0)
                text = QString::number(int(rng() % 400) - 200);
            e.setAttribute(QString::fromLatin1(names[rng() % std::size(names)]), text);
        }
        if (rng() % 3 == 0) {
            QDomElement c = doc.createElement("Condition");
            c.setAttribute("Name", rng() % 2 ? "Shift" : QString(40, QChar('x')));
            c.setAttribute("Value", texts[rng() % std::size(texts)]);
            e.appendChild(c);
        }
        a->readXml(e);
        const MIDIInputSettings s = a->settings();
        ASSERT_GE(s.inputChannel, -1);
        ASSERT_LE(s.inputChannel, 15);
        ASSERT_GE(s.inputIndex1, 0);
        ASSERT_LE(s.inputIndex1, 127);
        ASSERT_GE(s.inputIndex2, -1);
        ASSERT_LE(s.inputIndex2, 127);
        ASSERT_GE(s.directFeedbackIndex, -1);
        ASSERT_LE(s.directFeedbackIndex, 127);
        ASSERT_TRUE(std::isfinite(a->rangeMax()) && std::isfinite(a->rangeMin()) && std::isfinite(s.jogSensivity)
                    && std::isfinite(s.jogAcceleration) && std::isfinite(s.buttonValue1));
        // An element holds at most one condition, but about a third of the 400 rounds have one.
        // Conditions piling up from round to round would therefore soon pass 4.
        ASSERT_LE(a->conditions()->size(), 4u);
        // No result is checked here. The calls only have to cope with whatever settings the random
        // element left, using the index just shown to be in range.
        a->noteOn(0, s.inputIndex1, 100, 1.0);
        a->controlChange(0, s.inputIndex1, 100, 1.0);
    }
}
