/*
 * Checks how MIDI port names become identified devices. The static name helpers run on plain
 * strings first; the fixture tests then run whole identifications against a manager with chosen
 * ports. Known descriptions claim ports by their name pattern, and ports without one are paired by
 * the names they share. The fixture owns the callback, detector and port list that the manager
 * uses, so a manager made inside a test body is gone before them.
 */
#include "DeviceListTestSupport.h"
#include "tests/support/LogCapture.h"

#include "devices/MidiDeviceIdentifier.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrHostCallback.h"

#include <gtest/gtest.h>

using namespace devlist;

namespace {

using Desc = vyrDeviceDescription;

// Only the real name and the driver name pattern vary; the other values are fixed filler, of which
// the "maker" entry is checked again in the results.
vyrDeviceDescriptionPtr known(const QString& realName, const QString& pattern)
{
    Desc::ClassPropertyMap classes;
    classes[Desc::Midi]["driverNamePattern"] = pattern;
    return vyrDeviceDescriptionPtr(
        new Desc(0x1234, 0x5678, Desc::Midi, Desc::Usb, realName, false, {{"maker", "Someone"}}, classes));
}

// A manager whose only devices are the MIDI ports the test lists.
class MidiIdentificationTest : public ::testing::Test
{
protected:
    // Sets the ports before the manager is built, so its first listing already sees them. The
    // hot-plug detector is the fixture's, which lets a test force a rescan later through
    // hot.plugIn().
    vyrDeviceManagerPtr manager(std::vector<std::string> in, std::vector<std::string> out)
    {
        midi.set(std::move(in), std::move(out));
        vyrDeviceManager::Options options;
        options.endpoints = std::make_shared<vyr::platform::SnapshotAudioEndpointLister>();
        options.hotPlugger = hot.plugger;
        options.midiPorts = midi.lister();
        return vyrDeviceManagerPtr(new vyrDeviceManager(&callback, options));
    }
    // Lists inputs before outputs and marks each with its direction, so one comparison checks
    // names, order and direction.
    static QStringList portNames(const vyrIdentifiedDevicePtr& d)
    {
        QStringList names;
        for (const auto& p : d->midiInPorts)
            names << "in:" + p->name;
        for (const auto& p : d->midiOutPorts)
            names << "out:" + p->name;
        return names;
    }

    // Declared first and so destroyed last, which keeps it capturing while the other members go
    // away.
    LogCapture log;
    vyrHostCallback callback;
    HotPlug hot;
    MidiPorts midi{"identify"};
};

} // namespace

// "Foo OUT IN" loses IN, then OUT, and ends as "Foo". "Foo IN OUT" doesn't end in IN when that
// suffix is tried, so only OUT goes and "Foo IN" remains. Just one leading number is cut: "12- 34-
// Foo" keeps "34- Foo".
TEST(MidiNameTest, NormalizeDeviceName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2- Foo MIDI IN", "Foo"},
        {"  Foo\t\r\n", "Foo"},
        {"Foo OUT", "Foo"},
        {"Foo out", "Foo"},          // the suffix test ignores case
        {"Foo OUT IN", "Foo"},       // IN first, then OUT
        {"Foo IN OUT", "Foo IN"},    // each suffix at most once, in order
        {"Foo USB MIDI", "Foo"},
        {"IN", ""},                  // only a suffix: dropped
        {"3-Foo", ""},               // numbered without "- "
        {"-x- y", "y"},
        {"12- 34- Foo", "34- Foo"},
        {"Bar MIDI 1", "Bar MIDI 1"},
        {"N", "N"},                  // shorter than any suffix
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        QString name = QString::fromUtf8(in);
        // Works in place, so each row needs its own string.
        MidiDeviceIdentifier::normalizeDeviceName(name);
        EXPECT_EQ(name, QString::fromUtf8(out)) << in;
    }
}

// Candidates come from pairs of different ids. "Zed IN" and "Zed OUT" share "Zed", while "Foo 49
// IN" and "Foo 61 IN" stay two candidates. An input and an output of the same name pair up only
// when inputsOnly is false, as rows two and three show. The result is sorted: "Alpha" precedes
// "Zed" although the Zed ids come first.
TEST(MidiNameTest, CollectCandidates)
{
    struct Case
    {
        QStringList ids;
        bool inputsOnly;
        QStringList expected;
    };
    const Case cases[] = {
        {{"Midi::In::Foo 49 IN", "Midi::In::Foo 61 IN"}, true, {"Foo 49", "Foo 61"}},
        {{"Midi::In::Bar MIDI 1", "Midi::Out::Bar MIDI 1"}, false, {"Bar MIDI 1"}},
        {{"Midi::In::Bar MIDI 1", "Midi::Out::Bar MIDI 1"}, true, {}},
        {{"Midi::In::2- Foo", "Midi::In::Foo"}, true, {"Foo"}},
        {{"Midi::In::MIDIIN2 (Foo)", "Midi::In::Foo"}, true, {"Foo"}},
        {{"Midi::In::Foo", "Midi::In::Foo"}, true, {}},   // equal ids are no pair
        {{"Midi::In::Abc", "Midi::In::Xyz"}, true, {}},   // nothing in common
        {{"Midi::In::Zed IN", "Midi::In::Zed OUT", "Midi::In::Alpha 1", "Midi::In::Alpha 2"},
         true,
         {"Alpha", "Zed"}},
    };
    // Prints the ids on failure, as the rows have no names.
    for (const Case& c : cases)
        EXPECT_EQ(MidiDeviceIdentifier::collectCandidates(c.ids, c.inputsOnly), c.expected) << c.ids.join(",").toStdString();
}

// Ids go in with their direction prefix and candidates come out without it. Plain "Foo" is a port
// in the first two cases but is missing from both results, because longer names in its group
// replace it.
TEST(MidiNameTest, GroupCandidates)
{
    // Foo, Foo 49 and Foo 61 group under Foo and leave the two sizes.
    EXPECT_EQ(MidiDeviceIdentifier::groupCandidates({"Midi::In::Foo 49", "Midi::In::Foo 61", "Midi::In::Foo"}, true),
              (QStringList{"Foo 49", "Foo 61"}));
    // A longer candidate under a member makes that member the group's key.
    EXPECT_EQ(MidiDeviceIdentifier::groupCandidates(
                  {"Midi::In::Foo 49 X IN", "Midi::Out::Foo 49 X OUT", "Midi::In::Foo 61", "Midi::In::Foo"}, false),
              QStringList{"Foo 49 X"});
    // Unrelated candidates stay groups of their own.
    EXPECT_EQ(MidiDeviceIdentifier::groupCandidates(
                  {"Midi::In::Bar 1", "Midi::Out::Bar 1", "Midi::In::Qux A", "Midi::Out::Qux A"}, false),
              (QStringList{"Bar 1", "Qux A"}));
}

// With no descriptions the first pass can match nothing, so the device must come from pairing the
// input and the output that share the name "Foo".
TEST_F(MidiIdentificationTest, UnknownControllerIsPairedInTheSecondPass)
{
    auto m = manager({"Foo"}, {"Foo"});
    MidiDeviceIdentifier midi(QString(), m.get(), {});
    const vyrIdentifiedDeviceList found = midi.identifyMidiDevices();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->name(), "Foo");
    EXPECT_EQ(found[0]->deviceName, "Foo");
    EXPECT_EQ(portNames(found[0]), (QStringList{"in:Foo", "out:Foo"}));
    // The stored reference leads to the manager's own port object, not to a copy.
    EXPECT_EQ(found[0]->midiInPorts[0]->device.lock().get(), m->getMidiInDevice("Midi::In::Foo").get());
    EXPECT_EQ(found[0]->midiOutPorts[0]->device.lock().get(), m->getMidiOutDevice("Midi::Out::Foo").get());
    // No description matched, so there are no properties to take over.
    EXPECT_TRUE(found[0]->info.empty());
    EXPECT_EQ(log.count("No known devices were found!"), 1);
    // Expected even though "Foo" was paired, so this line alone doesn't mean that the result is
    // empty.
    EXPECT_EQ(log.count("No unknown devices that could be used were found!"), 1);
    EXPECT_EQ(log.count("'midi in only'"), 0);
}

// The "2- " in front of the second port marks another unit of the same model. Both units share
// name(), and only deviceName tells them apart: the number is put before the real name, giving "2-
// Foo Pro", while the port itself is shown as "Foo".
TEST_F(MidiIdentificationTest, TwoUnitsOfAKnownControllerStayApart)
{
    auto m = manager({"Foo", "2- Foo"}, {});
    MidiDeviceIdentifier midi(QString(), m.get(), {known("Foo Pro", "Foo")});
    const vyrIdentifiedDeviceList found = midi.identifyMidiDevices();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->name(), "Foo Pro");
    EXPECT_EQ(found[0]->deviceName, "Foo Pro");
    EXPECT_EQ(found[1]->name(), "Foo Pro");
    EXPECT_EQ(found[1]->deviceName, "2- Foo Pro");
    EXPECT_EQ(portNames(found[1]), QStringList{"in:Foo"});
    EXPECT_EQ(found[0]->info, (Desc::PropertyMap{{"maker", "Someone"}}));
    EXPECT_EQ(found[0]->classProperties.at(Desc::Midi).at("driverNamePattern"), "Foo");
    EXPECT_EQ(log.count("MIDI Device Identifier found device: Foo Pro (2- Foo Pro)"), 1);
    // Both "No known devices were found!" and the line about unknown devices end in these words,
    // so zero rules out both.
    EXPECT_EQ(log.count("were found!"), 0);
}

// The pattern "Foo" matches inside a name as well as at its start. Wording before it, as in
// "MIDIIN2 (Foo)", and after it, as in "Foo Pro Keys", is kept; only the "0- " is cut. All four
// ports end up in one device, inputs first.
TEST_F(MidiIdentificationTest, PortNamesStartAtTheDriverWording)
{
    auto m = manager({"MIDIIN2 (Foo)", "Foo Pro Keys", "0- Foo"}, {"MIDIOUT2 (Foo)"});
    MidiDeviceIdentifier midi(QString(), m.get(), {known("Foo Pro", "Foo")});
    const vyrIdentifiedDeviceList found = midi.identifyMidiDevices();
    ASSERT_EQ(found.size(), 1u); // "0-" is no unit number
    EXPECT_EQ(portNames(found[0]),
              (QStringList{"in:MIDIIN2 (Foo)", "in:Foo Pro Keys", "in:Foo", "out:MIDIOUT2 (Foo)"}));
}

// The pattern "Synth" occurs in the synthesizer's port name, so a result for "Synth Thing" would
// show that the port had not been left out. "Pad" has no description and is found by pairing.
TEST_F(MidiIdentificationTest, TheSystemSynthesizerNeverTakesPart)
{
    auto m = manager({"Pad"}, {"Microsoft GS Wavetable Synth", "Pad"});
    MidiDeviceIdentifier midi(QString(), m.get(), {known("Synth Thing", "Synth")});
    const vyrIdentifiedDeviceList found = midi.identifyMidiDevices();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->name(), "Pad");
    EXPECT_EQ(portNames(found[0]), (QStringList{"in:Pad", "out:Pad"}));
}

// There are no outputs, so the two devices can only come from comparing inputs with each other.
// The shared start "Foo" must not merge them.
TEST_F(MidiIdentificationTest, TwoUnknownKeyboardSizesStayTwoDevices)
{
    auto m = manager({"Foo 49", "Foo 61"}, {});
    MidiDeviceIdentifier midi(QString(), m.get(), {});
    const vyrIdentifiedDeviceList found = midi.identifyMidiDevices();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->name(), "Foo 49");
    EXPECT_EQ(found[1]->name(), "Foo 61");
}

// A candidate needs two different ids, and here there is one. The log line shows that the
// inputs-only step was reached, unlike in the test where "Foo" pairs with an output.
TEST_F(MidiIdentificationTest, ALonePortOfItsOwnIsNotIdentified)
{
    auto m = manager({"Lonely"}, {});
    MidiDeviceIdentifier midi(QString(), m.get(), {});
    EXPECT_TRUE(midi.identifyMidiDevices().empty());
    EXPECT_EQ(log.count("'midi in only'"), 1);
}

// The description is there, but without a manager there are no ports to match. The empty log shows
// that the call ends before it reports anything.
TEST_F(MidiIdentificationTest, WithoutAManagerNothingIsIdentified)
{
    MidiDeviceIdentifier midi(QString(), nullptr, {known("Foo", "Foo")});
    EXPECT_TRUE(midi.identifyMidiDevices().empty());
    EXPECT_TRUE(log.lines().isEmpty());
}

// The identified device doesn't keep its ports alive. After a rescan a holder of the old result
// must be ready for lock() to give null.
TEST_F(MidiIdentificationTest, PortReferencesEmptyAfterARescan)
{
    auto m = manager({"Foo"}, {"Foo"});
    MidiDeviceIdentifier midi(QString(), m.get(), {known("Foo", "Foo")});
    const vyrIdentifiedDeviceList found = midi.identifyMidiDevices();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found[0]->midiInPorts[0]->device.lock());
    hot.plugIn(); // every port object is replaced
    EXPECT_FALSE(found[0]->midiInPorts[0]->device.lock());
    EXPECT_FALSE(found[0]->midiOutPorts[0]->device.lock());
}

// Calls the matching step directly with ids that the empty manager doesn't have. The ports are
// still entered, with empty device references, and the returned list holds just the ids that
// matched, so "Other" is missing.
TEST_F(MidiIdentificationTest, PortWithoutADeviceOfItsDirectionStillGetsAPort)
{
    auto m = manager({}, {});
    MidiDeviceIdentifier midi(QString(), m.get(), {});
    vyrIdentifiedDeviceList result;
    const QStringList matched =
        midi.matchDescriptions({"Midi::In::Foo", "Midi::Out::Foo", "Other"}, {known("Foo", "Foo")}, result);
    EXPECT_EQ(matched, (QStringList{"Midi::In::Foo", "Midi::Out::Foo"}));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_FALSE(result[0]->midiInPorts[0]->device.lock());
    EXPECT_FALSE(result[0]->midiOutPorts[0]->device.lock());
}
