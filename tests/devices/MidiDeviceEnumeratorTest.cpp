/*
 * Checks how the enumerator names, orders, finds and rebuilds MIDI ports, using a port list that
 * the test sets. Apart from the naming table, each test fills a MidiPorts object, passes its
 * lister() to a new enumerator and inspects the result. Two tests also pass a hot-plug detector
 * and call hot.plugIn() to report a change. In those port tests the log capture is declared first,
 * so it outlives the ports and the enumerator.
 */
#include "DeviceListTestSupport.h"
#include "tests/support/LogCapture.h"

#include "devices/MidiDeviceEnumerator.h"
#include "devices/midiInDevice.h"
#include "devices/midiOutDevice.h"

#include <gtest/gtest.h>

using namespace devlist;

namespace {

// Keeps the order of the devices, so comparing the result with a list checks the order as well as
// the names.
QStringList namesOf(const std::vector<vyrDevicePtr>& devices)
{
    QStringList names;
    for (const vyrDevicePtr& d : devices)
        names << d->getName();
    return names;
}

} // namespace

// The first port of a name stays bare and repeats count from 1, so three "X" ports become "X", "X
// 1" and "X 2". In the last row the second "X" would become "X 1", which is taken, so it moves on
// to "X 2".
TEST(MidiDeviceEnumeratorTest, RepeatedPortNamesAreNumberedFromOne)
{
    struct Case
    {
        std::vector<std::string> raw;
        QStringList expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{"X"}, {"Midi::In::X"}},
        {{"X", "X", "X"}, {"Midi::In::X", "Midi::In::X 1", "Midi::In::X 2"}},
        {{"X", "Y", "X"}, {"Midi::In::X", "Midi::In::Y", "Midi::In::X 1"}},
        // A port really called "X 1" keeps its name; the repeat takes the next free one.
        {{"X 1", "X", "X"}, {"Midi::In::X 1", "Midi::In::X", "Midi::In::X 2"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MidiDeviceEnumerator::uniqueNames("Midi::In::", c.raw), c.expected);
}

// Both directions have an "X", yet the output stays plain "Midi::Out::X": repeats are counted
// within a direction, not across the whole list.
TEST(MidiDeviceEnumeratorTest, ListsInputsThenOutputsUnderTheirPrefixes)
{
    LogCapture log;
    MidiPorts ports("enum-list");
    ports.set({"X", "X", "X"}, {"X", "Pad"});
    // The ports must be set before this line, because the constructor already lists them; with a
    // null detector no later report refreshes the list.
    vyr::ref_ptr<MidiDeviceEnumerator> midi(new MidiDeviceEnumerator(nullptr, ports.lister()));

    const std::vector<vyrDevicePtr> devices = midi->getDevices();
    EXPECT_EQ(namesOf(devices), (QStringList{"Midi::In::X", "Midi::In::X 1", "Midi::In::X 2", "Midi::Out::X",
                                             "Midi::Out::Pad"}));
    // Type 2 is an input and 3 an output, in the same order as the names above.
    const int types[] = {2, 2, 2, 3, 3};
    for (size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(devices[i]->getType(), types[i]) << i;
    // Inputs are made closed, outputs open themselves.
    EXPECT_FALSE(dynamic_cast<midiInDevice*>(devices[0].get())->isOpen());
    // Index 3 is the first output, after the three inputs.
    EXPECT_TRUE(dynamic_cast<midiOutDevice*>(devices[3].get())->isOpen());
    EXPECT_EQ(midi->getEnumeratorType(), 1);
    EXPECT_EQ(log.count("Listed devices: "), 2);
}

TEST(MidiDeviceEnumeratorTest, FindDeviceNeedsTheExactMidiName)
{
    LogCapture log;
    MidiPorts ports("enum-find");
    ports.set({"Foo"}, {"Foo"});
    vyr::ref_ptr<MidiDeviceEnumerator> midi(new MidiDeviceEnumerator(nullptr, ports.lister()));

    // Asserted first, because the next line dereferences the result of the same lookup.
    ASSERT_TRUE(midi->findDevice("Midi::In::Foo"));
    EXPECT_EQ(midi->findDevice("Midi::In::Foo")->getType(), 2);
    EXPECT_EQ(midi->findDevice("Midi::Out::Foo")->getType(), 3);
    // The misses cover a different case, a shortened name, a valid name behind another prefix, and
    // the empty string.
    EXPECT_FALSE(midi->findDevice("Midi::In::foo"));
    EXPECT_FALSE(midi->findDevice("Midi::In::Fo"));
    EXPECT_FALSE(midi->findDevice("Audio::Out::WASAPI::Midi::In::Foo"));
    EXPECT_FALSE(midi->findDevice(""));
}

TEST(MidiDeviceEnumeratorTest, HasNoDefaultDeviceOfAnyType)
{
    LogCapture log;
    MidiPorts ports("enum-default");
    ports.set({"A"}, {"B"});
    vyr::ref_ptr<MidiDeviceEnumerator> midi(new MidiDeviceEnumerator(nullptr, ports.lister()));
    // The range covers the two MIDI types, 2 and 3, and values on both sides of them.
    for (int type = -1; type <= 4; ++type)
        EXPECT_FALSE(midi->getDefaultDevice(type)) << type;
}

TEST(MidiDeviceEnumeratorTest, HotPlugReportRebuildsThePortsAndSendsSix)
{
    LogCapture log;
    HotPlug hot;
    MidiPorts ports("enum-hotplug");
    ports.set({"A"}, {"A"});
    vyr::ref_ptr<MidiDeviceEnumerator> midi(new MidiDeviceEnumerator(hot.plugger, ports.lister()));
    // The second observer writes into the first one's sequence, so a single list shows the order
    // in which the two were called.
    ListObserver first(1), second(2, first.seq);
    midi->addObserver(&first);
    midi->addObserver(&second);

    // Holding the old list keeps the old port objects alive. A new port therefore can't reuse an
    // old address, which the pointer comparison relies on, and the old output can still be asked
    // whether it is open.
    const std::vector<vyrDevicePtr> before = midi->getDevices();
    ports.set({"A", "B"}, {"A"});
    hot.plugIn();

    const std::vector<vyrDevicePtr> after = midi->getDevices();
    EXPECT_EQ(namesOf(after), (QStringList{"Midi::In::A", "Midi::In::B", "Midi::Out::A"}));
    // Every port object is new, and the old output was closed.
    for (const vyrDevicePtr& d : after)
        EXPECT_TRUE(std::find(before.begin(), before.end(), d) == before.end());
    // With one input listed before, index 1 is the old output.
    EXPECT_FALSE(dynamic_cast<midiOutDevice*>(before[1].get())->isOpen());

    // One report gives one event per observer, in the order they were added.
    ASSERT_EQ(first.seq->entries.size(), 2u);
    EXPECT_EQ(first.seq->entries[0].observer, 1);
    EXPECT_EQ(first.seq->entries[1].observer, 2);
    for (const auto& e : first.seq->entries) {
        EXPECT_EQ(e.event, 6);
        // The cast gives the address of the observable base, which can differ from the address of
        // the whole object.
        EXPECT_EQ(e.source, static_cast<vyrObservable<vyrDeviceListObserverEventType>*>(midi.get()));
    }
}

TEST(MidiDeviceEnumeratorTest, LeavesTheHotPlugDetectorWhenDestroyed)
{
    LogCapture log;
    HotPlug hot;
    MidiPorts ports("enum-leave");
    ports.set({"A"}, {});
    {
        vyr::ref_ptr<MidiDeviceEnumerator> midi(new MidiDeviceEnumerator(hot.plugger, ports.lister()));
        // Construction alone accounts for both listings, so a higher count after the block would
        // mean the destroyed enumerator was still being called.
        EXPECT_EQ(ports.listings, 2);
    }
    // The detector outlives the enumerator; its report must reach nobody.
    hot.plugIn();
    EXPECT_EQ(ports.listings, 2);
}
