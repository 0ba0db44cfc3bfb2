// The element "ZorletMIDIOutputAssignment" of a mapping file.
#include "InputAssignmentTestSupport.h"

#include "controllers/MIDIOutputAssignment.h"
#include "tests/support/LogCapture.h"

#include <QDomDocument>
#include <QDomNamedNodeMap>
#include <QMap>

#include <cmath>
#include <random>

using namespace assignmenttest;

namespace {

class MIDIOutputAssignmentXmlTest : public InputAssignmentFixture
{
protected:
    // A member, so that the elements made by the tests share one owner document that lives as long
    // as the test.
    QDomDocument document;

    // The assignment is made without a device, so nothing is sent and only the settings are
    // tested. The number picks its node in the property map, which is why two assignments alive
    // together use 3 and 5.
    std::unique_ptr<MIDIOutputAssignment> output(int number = 3)
    {
        return std::unique_ptr<MIDIOutputAssignment>(
            new ZorletTimer::Receiver<MIDIOutputAssignment>(1, number, QStringLiteral("Controller"), map.get(), nullptr,
                                                            timer.get()));
    }
    QDomElement element(const QString& xml)
    {
        // A parse error only marks the test as failed. The null element is still returned, and the
        // caller goes on with it.
        EXPECT_TRUE(document.setContent(xml)) << xml.toStdString();
        return document.documentElement();
    }
    // Flattens what writeXml() produces into one map, so that a single comparison finds missing,
    // wrong and surplus entries alike. A child element becomes a key of tag and name:
    // "Condition:Shift" with the value "Pressed".
    QMap<QString, QString> attributes(const MIDIOutputAssignment& o)
    {
        QDomElement e = document.createElement(QStringLiteral("ZorletMIDIOutputAssignment"));
        o.writeXml(e);
        QMap<QString, QString> result;
        const QDomNamedNodeMap all = e.attributes();
        for (int i = 0; i < all.count(); ++i)
            result.insert(all.item(i).nodeName(), all.item(i).nodeValue());
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            result.insert(c.tagName() + ":" + c.attribute("Name"), c.attribute("Value"));
        return result;
    }
};

} // namespace

TEST_F(MIDIOutputAssignmentXmlTest, WritesTheGoldenAttributesAndReadsThemBack)
{
    auto o = output();
    o->setSourcePath("/Engine/Deck1/Deck/Play");
    // The settings are moved away from their defaults, because a default may be left out when
    // writing and would then not be tested.
    o->setMode(MIDIOutputMode::FlashOnAction);
    o->setOutput(MIDIOutputKind::NoteRange, 36, 2);
    o->setNoteRange(8);
    o->setInvert(true);
    o->setFlashInBeatSpeed(false);
    o->setPulseLength(0.25f);
    o->setMaxValue(0.75f);
    o->setMinValue(0.25f);
    o->setOrCondition(true);
    o->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
    o->addCondition("Shift");
    o->setConditionValue("Shift", "Pressed");

    // These words are the file format and differ from the names in the code: FlashOnAction is
    // written "ShowActionTriggered" and NoteRange "NoteOnRange". Invert uses "True" where the beat
    // flash uses "Off". Changing one would make existing mapping files read differently.
    const QMap<QString, QString> golden{
        {"SourcePath", "/Engine/Deck1/Deck/Play"}, {"Mode", "ShowActionTriggered"}, {"OutputType", "NoteOnRange"},
        {"OutputIndex", "36"}, {"OutputChannel", "2"}, {"NoteRange", "8"}, {"Invert", "True"},
        {"FlashInBeatSpeed", "Off"}, {"PulseLength", "0.25"}, {"MaxValue", "0.75"}, {"MinValue", "0.25"},
        {"ConditionOperator", "Or"}, {"DeckSwitch", "Left"}, {"Condition:Shift", "Pressed"}};
    EXPECT_EQ(attributes(*o), golden);

    QDomElement e = document.createElement(QStringLiteral("ZorletMIDIOutputAssignment"));
    o->writeXml(e);
    // The copy starts from defaults, so a setting that readXml() skipped would show up as a
    // difference.
    auto copy = output(5);
    copy->readXml(e);
    EXPECT_EQ(attributes(*copy), golden);
}

TEST_F(MIDIOutputAssignmentXmlTest, DefaultsAreLeftOutButEveryPulseLengthIsKept)
{
    auto o = output();
    o->setOutput(MIDIOutputKind::ControlChange, 7, 0);
    // These four are written even at their defaults; range, note range, invert, conditions and
    // deck switch are not.
    const QMap<QString, QString> plain{
        {"Mode", "ShowValue"}, {"OutputType", "ControlChange"}, {"OutputIndex", "7"}, {"OutputChannel", "0"}};
    EXPECT_EQ(attributes(*o), plain);

    // ShowValue without flashing in beat: the length still survives a save.
    o->setFlashInBeatSpeed(false);
    // The length has no effect in this mode, but dropping it would lose the user's setting for a
    // later change of mode.
    o->setPulseLength(0.25f);
    QDomElement e = document.createElement(QStringLiteral("ZorletMIDIOutputAssignment"));
    o->writeXml(e);
    EXPECT_EQ(e.attribute("PulseLength"), QStringLiteral("0.25"));
    auto copy = output(5);
    copy->readXml(e);
    EXPECT_FLOAT_EQ(copy->pulseLength(), 0.25f);
}

TEST_F(MIDIOutputAssignmentXmlTest, ReadsBareAndOddElements)
{
    const struct
    {
        const char* xml;
        // What a fresh assignment must hold after reading. Indexes outside 0 to 127 and texts that
        // are no number leave 0. A missing note range gives 12, while 'z' reads as 0. An unknown
        // type becomes NoteOnOff and an unknown mode ShowValue.
        int32_t type, channel, index, noteRange, mode;
    } cases[] = {
        {"<ZorletMIDIOutputAssignment/>", MIDIOutputKind::NoteOnOff, 0, 0, 12, MIDIOutputMode::ShowValue},
        {"<ZorletMIDIOutputAssignment OutputIndex='200' OutputType='Bogus' Mode='Sometimes'/>",
         MIDIOutputKind::NoteOnOff, 0, 0, 12, MIDIOutputMode::ShowValue},
        {"<ZorletMIDIOutputAssignment OutputIndex='x' OutputChannel='y' NoteRange='z' Mode='ShowValueOn'/>",
         MIDIOutputKind::NoteOnOff, 0, 0, 0, MIDIOutputMode::FlashOnAction},
        {"<ZorletMIDIOutputAssignment OutputIndex='-1' OutputType='Time' OutputChannel='15' Mode='ShowValueReset'/>",
         MIDIOutputKind::Time, 15, 0, 12, MIDIOutputMode::FlashOnReset},
    };
    for (const auto& c : cases) {
        // A new assignment for each case, since a refused attribute keeps the earlier value and
        // would carry it into the next case.
        auto o = output();
        o->readXml(element(QString::fromLatin1(c.xml)));
        EXPECT_EQ(o->outputType(), c.type) << c.xml;
        EXPECT_EQ(o->outputChannel(), c.channel) << c.xml;
        EXPECT_EQ(o->outputIndex(), c.index) << c.xml;
        EXPECT_EQ(o->noteRange(), c.noteRange) << c.xml;
        EXPECT_EQ(o->mode(), c.mode) << c.xml;
    }
}

TEST_F(MIDIOutputAssignmentXmlTest, RefusesAChannelOutsideTheMIDIChannelsAndNumbersThatAreNotFinite)
{
    auto o = output();
    // Good values that differ from the defaults come first. Only so can the second element show
    // that a refused number keeps the old value and does not reset it.
    o->readXml(element("<ZorletMIDIOutputAssignment OutputChannel='4' MinValue='0.25' MaxValue='0.5' "
                       "PulseLength='0.3'/>"));
    // Channels count from 0, so 16 is one too many. 1e99 is a valid double but overflows a float,
    // and is refused like the infinity.
    o->readXml(element("<ZorletMIDIOutputAssignment OutputChannel='16' MinValue='nan' MaxValue='inf' "
                       "PulseLength='1e99'/>"));
    EXPECT_EQ(o->outputChannel(), 4);
    EXPECT_FLOAT_EQ(o->minValue(), 0.25f);
    EXPECT_FLOAT_EQ(o->maxValue(), 0.5f);
    EXPECT_FLOAT_EQ(o->pulseLength(), 0.3f);
    o->readXml(element("<ZorletMIDIOutputAssignment OutputChannel='-1'/>"));
    EXPECT_EQ(o->outputChannel(), 4);
}

TEST_F(MIDIOutputAssignmentXmlTest, DropsTheQuickCueModeConditionAndKeepsTheOthers)
{
    auto o = output();
    o->readXml(element("<ZorletMIDIOutputAssignment>"
                       "<Condition Name='QuickCueModeDeck1' Value='On'/>"
                       "<Condition Name='Shift' Value='Pressed'/>"
                       "</ZorletMIDIOutputAssignment>"));
    const Assignment::Conditions list = o->conditions();
    // Stops here if the list is empty, because front() would then be undefined.
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front()->name(), QStringLiteral("Shift"));
    EXPECT_EQ(list->front()->value(), QStringLiteral("Pressed"));
}

TEST_F(MIDIOutputAssignmentXmlTest, ReplacingTheSourceTellsTheEditorButSettingTheFirstDoesNot)
{
    vyr::ref_ptr<CountingEditor> editor(new CountingEditor(map));
    // The order of these declarations matters: the assignment is destroyed first, then the device
    // it points to, then the editor.
    ZorletTimer::Receiver<RecordingMIDIDevice> device(map, editor.get(), timer.get());
    ZorletTimer::Receiver<MIDIOutputAssignment> o(1, 3, QStringLiteral("Controller"), map.get(), &device, timer.get());
    o.setSourcePath("/Engine/Deck1/Deck/Play");
    EXPECT_EQ(editor->refreshes.load(), 0);
    o.setSourcePath("/Engine/Deck1/Deck/Play");
    // Neither the same path again nor an empty one replaces the source, so the editor has nothing
    // to show anew.
    o.setSourcePath("");
    EXPECT_EQ(editor->refreshes.load(), 0);
    EXPECT_EQ(o.sourcePath(), QStringLiteral("/Engine/Deck1/Deck/Play"));
    o.setSourcePath("/Engine/Deck2/Deck/Play");
    EXPECT_EQ(editor->refreshes.load(), 1);
    EXPECT_EQ(o.observedSource(), play[1]);
}

TEST_F(MIDIOutputAssignmentXmlTest, RandomElementsNeverLeaveTheValidRangesOrSendBrokenMessages)
{
    const char* names[] = {"SourcePath", "Mode", "OutputType", "OutputChannel", "NoteRange", "OutputIndex",
                           "Invert", "FlashInBeatSpeed", "PulseLength", "MaxValue", "MinValue",
                           "ConditionOperator", "DeckSwitch"};
    // Mostly values at and past an edge: 15 and 16 for the channel, 127 and 128 for seven bits,
    // 2147483648 for a signed 32-bit number and 1e39 for a float. Words of other attributes are
    // mixed in, so an attribute often gets a text that is not meant for it.
    const char* texts[] = {"", "0", "-1", "15", "16", "127", "128", "2147483648", "99999999999", "nan", "inf",
                           "-inf", "1e39", "0.5", "-3", "40", "NoteOnRange", "ControlChange", "NoteVelocity",
                           "Aftertouch", "ShowValueOn", "On", "Off", "True", "Left", "\xc3\xa9", " 12", "0x10",
                           "/Engine/Deck1/Mixer/Volume", "/Engine/Deck2/Deck/Play"};
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(49);
    ZorletTimer::Receiver<RecordingMIDIDevice> device(map, nullptr, timer.get());
    // One assignment goes through all rounds, so settings left by earlier elements combine with
    // new ones.
    ZorletTimer::Receiver<MIDIOutputAssignment> o(1, 3, QStringLiteral("Controller"), map.get(), &device,
                                                  timer.get());
    o.setSourcePath("/Engine/Deck1/Mixer/Volume");
    LogCapture quiet;
    for (int round = 0; round < 400; ++round) {
        QDomElement e = document.createElement("ZorletMIDIOutputAssignment");
        // Up to seven attributes. A name drawn twice overwrites its first value, so an element may
        // hold fewer.
        const int count = int(rng() % 8);
        for (int i = 0; i < count; ++i) {
            QString text = QString::fromUtf8(texts[rng() % std::size(texts)]);
            // In about one case of four the text gives way to a whole number from -200 to 199.
            if (rng() % 4 == 0)
                text = QString::number(int(rng() % 400) - 200);
            e.setAttribute(QString::fromLatin1(names[rng() % std::size(names)]), text);
        }
        o.readXml(e);
        const MIDIOutputSettings s = o.settings();
        ASSERT_GE(s.outputChannel, 0);
        ASSERT_LE(s.outputChannel, 15);
        ASSERT_GE(s.outputIndex, 0);
        ASSERT_LE(s.outputIndex, 127);
        ASSERT_TRUE(std::isfinite(s.minValue) && std::isfinite(s.maxValue) && std::isfinite(s.pulseLength));
        // Refreshes the output, so that the new settings reach a message even if the source has
        // not changed.
        o.conditionChanged();
        set(volume[0], float(rng() % 101) / 100.0f);
        set(volume[1], float(rng() % 101) / 100.0f);
        // Lets time pass after the two volume changes, so that pulses and flashes are sent with
        // the random settings too.
        timer->advanceAudioTime(0.04);
        timer->idlePass();
        // "cc 0 7 64": every number a message carries fits its 7 (pitch wheel: 0..1) bits.
        for (const QString& line : device.takeSent()) {
            const QStringList parts = line.split(' ');
            // Part 0 names the kind of message, so the numbers start at 1.
            for (int i = 1; i < parts.size(); ++i) {
                // A part that is no number reads as 0 and passes. A NaN fails, because both
                // comparisons are false for it.
                const double v = parts[i].toDouble();
                ASSERT_TRUE(v >= 0.0 && v <= (parts[0] == "pw" ? 1.0 : 127.0)) << line.toStdString();
            }
        }
    }
}
