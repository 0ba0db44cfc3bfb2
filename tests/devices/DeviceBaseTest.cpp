/*
 * Checks the ground the audio devices stand on: type codes by direction, properties handed out as
 * copies, and the observer list that passes events on. A recorder notes each event with its source
 * and can run a callback in the middle of a notification, which is how changing the list while it
 * is being walked gets tested.
 */
#include "FakeAudioDevice.h"

#include "devices/vyrAudioDevice.h"
#include "devices/vyrObserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// A USB output, as the enumerator would describe one.
struct FakeOut : devtest::FakeAudioOut
{
    FakeOut() : devtest::FakeAudioOut("Fake") { setProperty("SUBSYSTEM", QString("USB")); }
};

using FakeIn = devtest::FakeAudioIn;

struct Recorder : vyrDeviceListObserver
{
    void notifyObserver(vyrDeviceListObserverEventType e,
                        vyrObservable<vyrDeviceListObserverEventType>* src) override
    {
        events.push_back(e);
        sources.push_back(src);
        // The hook runs after recording, so the event is already counted when the callback changes
        // the list.
        if (onNotify) onNotify();
    }
    std::vector<int> events;
    std::vector<void*> sources;
    std::function<void()> onNotify;
};

} // namespace

TEST(DeviceBaseTest, TypeCodesFollowDirection)
{
    vyr::ref_ptr<vyrAudioDevice> out(new FakeOut);
    vyr::ref_ptr<vyrAudioDevice> in(new FakeIn("FakeIn"));
    EXPECT_EQ(out->getType(), 1);
    EXPECT_EQ(in->getType(), 0);
}

TEST(DeviceBaseTest, PropertiesAreExactCopies)
{
    vyr::ref_ptr<FakeOut> dev(new FakeOut);
    EXPECT_EQ(dev->getPropertyString("SUBSYSTEM"), "USB");
    // Keys are case-sensitive, and an unknown key gives an empty value instead of an error.
    EXPECT_TRUE(dev->getProperty("subsystem").empty());
    boost::any copy = dev->getProperty("SUBSYSTEM");
    // Overwriting the copy must not reach the device, which still answers USB below.
    copy = QString("PCI");
    EXPECT_EQ(dev->getPropertyString("SUBSYSTEM"), "USB");
}

TEST(DeviceBaseTest, ObserversToldInOrderWithSourceAndDuplicates)
{
    vyrDeviceListObservable list;
    list.notifyObservers(DeviceListEndpointActive); // empty list: nothing happens
    Recorder a, b;
    list.addObserver(&a);
    list.addObserver(&b);
    list.addObserver(&a);
    list.notifyObservers(DeviceListMidiRescanned);
    // DeviceListMidiRescanned has the value 6; a was added twice and so is told twice.
    EXPECT_EQ(a.events, (std::vector<int>{6, 6}));
    EXPECT_EQ(b.events, (std::vector<int>{6}));
    EXPECT_EQ(a.sources[0], &list);
    EXPECT_EQ(b.sources[0], &list);
    list.removeObserver(&a); // removes both entries
    list.notifyObservers(DeviceListEndpointGone);
    EXPECT_EQ(a.events.size(), 2u);
    // Only b hears the second event: it goes from one to two, while a stays at its two from
    // before.
    EXPECT_EQ(b.events.size(), 2u);
}

TEST(DeviceBaseTest, ObserverMayRemoveOthersDuringNotification)
{
    vyrDeviceListObservable list;
    Recorder a, b;
    // Removes both observers while the list is still notifying, so the walk must cope with entries
    // vanishing under it.
    a.onNotify = [&]() { list.removeObserver(&b); list.removeObserver(&a); };
    list.addObserver(&a);
    list.addObserver(&b);
    list.notifyObservers(DeviceListDefaultOutputChanged);
    EXPECT_EQ(a.events.size(), 1u);
    EXPECT_TRUE(b.events.empty()); // removed before its turn: never called
    EXPECT_EQ(list.observerCount(), 0);
}
