/*
 * Drives a WASAPIEnumerator against a scripted endpoint lister and checks the device list, the
 * default flags and the events its observers receive. A test first changes what the lister would
 * report, then fires a notification; the enumerator answers by asking the lister again, so the
 * change has to come before the fire. Type 0 stands for inputs and 1 for outputs throughout.
 * Observers see 0 for an added device, 1 for a removed one, 2 for a new default input and 3 for a
 * new default output. The last tests cover threading, lifetime, the system's own lister and the
 * format of connected ids.
 */
#include "AudioTestSupport.h"
#include "DeviceListTestSupport.h"

#include "devices/WASAPIDevice.h"
#include "devices/WASAPIEnumerator.h"

#include <gtest/gtest.h>

#include <thread>

using namespace devlist;
using namespace vyr::platform;

namespace {

class WASAPIEnumeratorTest : public ::testing::Test
{
protected:
    // Endpoints and defaults are set on the lister before this call, because the tests expect a
    // filled list without firing any notification first.
    vyr::ref_ptr<WASAPIEnumerator> make()
    {
        return vyr::ref_ptr<WASAPIEnumerator>(new WASAPIEnumerator(lister));
    }
    // Keeps list order, so comparing the result checks the order as well as the contents.
    static QStringList names(const std::vector<vyrDevicePtr>& devices)
    {
        QStringList out;
        for (const vyrDevicePtr& d : devices)
            out << d->getName();
        return out;
    }
    // The cast result is used unchecked, so d must point to a WASAPIDevice.
    static QString idOf(const vyrDevicePtr& d)
    {
        return dynamic_cast<WASAPIDevice*>(d.get())->getConnectedDeviceId();
    }
    static bool isDefault(const vyrDevicePtr& d) { return dynamic_cast<vyrAudioDevice*>(d.get())->isDefault(); }

    // The fixture keeps its own share, so a test can still fire notifications and read the
    // counters after the enumerator is gone.
    std::shared_ptr<SnapshotAudioEndpointLister> lister = std::make_shared<SnapshotAudioEndpointLister>();
    LogCapture log;
};

} // namespace

TEST_F(WASAPIEnumeratorTest, NoActiveEndpointsGiveAnEmptyListAndNoDefaults)
{
    auto e = make();
    EXPECT_TRUE(e->getDevices().empty());
    EXPECT_FALSE(e->getDefaultDevice(0));
    EXPECT_FALSE(e->getDefaultDevice(1));
    EXPECT_EQ(e->getEnumeratorType(), 0);
}

TEST_F(WASAPIEnumeratorTest, ListsEndpointsAsDevicesOfTheirDirection)
{
    // The vendor expected below, 1a2b, is the part after vid_ in this id.
    const auto out = output("Speakers", "{2}.\\\\?\\usb#vid_1a2b&pid_3c4d&mi_00#card1#0#render");
    lister->setEndpoints({out, input("Mic", "id-in")});
    lister->setDefault(AudioFlow::Render, out);
    auto e = make();

    const auto devices = e->getDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->getType(), 1);
    EXPECT_EQ(devices[0]->getQualifiedName(), "Audio::Out::WASAPI::Speakers");
    EXPECT_EQ(devices[0]->getPropertyString("SUBSYSTEM"), "WASAPI");
    EXPECT_EQ(devices[0]->getPropertyString("VENDOR"), "1a2b");
    EXPECT_EQ(devices[1]->getType(), 0);
    // Compares addresses: the default is the very object in the list, not a second one for the
    // same endpoint.
    EXPECT_EQ(e->getDefaultDevice(1).get(), dynamic_cast<vyrAudioDevice*>(devices[0].get()));
    EXPECT_FALSE(e->getDefaultDevice(0)); // no default input
}

TEST_F(WASAPIEnumeratorTest, NewEndpointIsAppendedWhileOldOnesKeepTheirObjects)
{
    lister->setEndpoints({output("A", "id-a"), output("B", "id-b")});
    auto e = make();
    // The second observer writes into the first one's sequence, so a single record shows the order
    // in which the two were told.
    ListObserver first(1), second(2, first.seq);
    e->addObserver(&first);
    e->addObserver(&second);
    // Holding the old list keeps its objects alive, so a new object cannot land on an old address
    // and pass the pointer checks below.
    const auto before = e->getDevices();

    // The platform lists the newcomer first; it still goes to the end.
    lister->setEndpoints({output("C", "id-c"), output("B", "id-b"), output("A", "id-a")});
    lister->fireEndpointStateChanged("id-c", AudioEndpointActive);

    const auto after = e->getDevices();
    EXPECT_EQ(names(after), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(after[0].get(), before[0].get());
    EXPECT_EQ(after[1].get(), before[1].get());
    ASSERT_EQ(first.seq->entries.size(), 2u);
    EXPECT_EQ(first.seq->entries[0].observer, 1);
    EXPECT_EQ(first.seq->entries[1].observer, 2);
    EXPECT_EQ(first.events(), std::vector<int>{0});
    EXPECT_EQ(second.events(), std::vector<int>{0});
    // The event's source is the observable base of the enumerator, so the pointer is converted to
    // that base before comparing.
    EXPECT_EQ(first.seq->entries[0].source, static_cast<vyrDeviceListObservable*>(e.get()));
}

TEST_F(WASAPIEnumeratorTest, GoneEndpointLeavesTheListButLivesOnWithItsHolder)
{
    lister->setEndpoints({output("A", "id-a"), output("B", "id-b")});
    auto e = make();
    ListObserver obs;
    e->addObserver(&obs);
    vyrDevicePtr held = e->getDevices()[0];

    // Each state takes A out, and the Active event after it brings A back at the end. The first
    // pass goes from A, B to B to B, A, and later passes repeat the last two steps, giving the
    // events 1, 0 three times.
    const int states[] = {AudioEndpointDisabled, AudioEndpointNotPresent, AudioEndpointUnplugged};
    for (int state : states) {
        lister->setEndpoints({output("B", "id-b")});
        lister->fireEndpointStateChanged("id-a", state);
        EXPECT_EQ(names(e->getDevices()), QStringList{"B"}) << state;
        lister->setEndpoints({output("A", "id-a"), output("B", "id-b")});
        lister->fireEndpointStateChanged("id-a", AudioEndpointActive);
    }
    EXPECT_EQ(obs.events(), (std::vector<int>{1, 0, 1, 0, 1, 0}));
    // This object left the list in the first pass; the A listed now is a later entry for the same
    // id.
    EXPECT_EQ(held->getName(), "A");
    EXPECT_EQ(names(e->getDevices()), (QStringList{"B", "A"}));

    // Any other state value changes nothing and says nothing.
    lister->fireEndpointStateChanged("id-a", 3);
    EXPECT_EQ(obs.events().size(), 6u);
}

TEST_F(WASAPIEnumeratorTest, DuplicateConnectedIdIsDropped)
{
    // Ids are compared across directions: the input is dropped because an output listed before it
    // has the same id.
    lister->setEndpoints({output("First", "same"), input("Second", "same"), output("Third", "other")});
    auto e = make();
    EXPECT_EQ(names(e->getDevices()), (QStringList{"First", "Third"}));

    // On a refresh too: the listed object stays.
    const vyrDevicePtr first = e->getDevices()[0];
    // Among new endpoints the first one listed wins, but here the object already listed wins
    // although Again comes first.
    lister->setEndpoints({output("Again", "same"), output("First", "same"), output("Third", "other")});
    lister->fireEndpointStateChanged("same", AudioEndpointActive);
    EXPECT_EQ(names(e->getDevices()), (QStringList{"First", "Third"}));
    EXPECT_EQ(e->getDevices()[0].get(), first.get());
}

TEST_F(WASAPIEnumeratorTest, DefaultFlagsFollowDefaultChanges)
{
    const auto a = output("A", "id-a"), b = output("B", "id-b");
    const auto mic = input("Mic", "id-mic"), line = input("Line", "id-line");
    lister->setEndpoints({a, b, mic, line});
    lister->setDefault(AudioFlow::Render, a);
    lister->setDefault(AudioFlow::Capture, mic);
    auto e = make();
    ListObserver obs;
    e->addObserver(&obs);
    // Gives an empty string when there is no default, so a missing device shows as a failed
    // comparison and not as a null dereference.
    auto nameOfDefault = [&](int type) {
        const vyrAudioDevicePtr d = e->getDefaultDevice(type);
        return d ? d->getName() : QString();
    };
    EXPECT_EQ(nameOfDefault(1), "A");
    EXPECT_EQ(nameOfDefault(0), "Mic");

    lister->setDefault(AudioFlow::Render, b);
    // The id sent matches no endpoint, yet B becomes the default: the enumerator asks the lister
    // for it and does not use the id in the notification.
    lister->fireDefaultEndpointChanged(AudioFlow::Render, AudioRole::Multimedia, "ignored");
    EXPECT_EQ(nameOfDefault(1), "B");
    EXPECT_FALSE(isDefault(e->getDevices()[0]));
    // The input's default did not change, so its flag stays.
    EXPECT_EQ(nameOfDefault(0), "Mic");

    lister->setDefault(AudioFlow::Capture, line);
    lister->fireDefaultEndpointChanged(AudioFlow::Capture, AudioRole::Multimedia, QString());
    EXPECT_EQ(nameOfDefault(0), "Line");
    EXPECT_EQ(nameOfDefault(1), "B");
    EXPECT_EQ(obs.events(), (std::vector<int>{3, 2}));

    // Other roles change nothing and send nothing.
    lister->setDefault(AudioFlow::Render, a);
    lister->fireDefaultEndpointChanged(AudioFlow::Render, AudioRole::Console, "id-a");
    lister->fireDefaultEndpointChanged(AudioFlow::Render, AudioRole::Communications, "id-a");
    // The lister already reports A as the default here, so B staying shows that these roles do not
    // even cause a fresh look.
    EXPECT_EQ(nameOfDefault(1), "B");
    EXPECT_EQ(obs.events().size(), 2u);
}

TEST_F(WASAPIEnumeratorTest, DefaultOutsideTheListClearsTheFlagsSilently)
{
    const auto a = output("A", "id-a");
    lister->setEndpoints({a});
    lister->setDefault(AudioFlow::Render, a);
    auto e = make();
    ListObserver obs;
    e->addObserver(&obs);

    // This endpoint is the platform's default but is not among the listed ones, so no device can
    // carry the flag and A loses it.
    lister->setDefault(AudioFlow::Render, output("Elsewhere", "id-x"));
    lister->fireDefaultEndpointChanged(AudioFlow::Render, AudioRole::Multimedia, "id-x");
    EXPECT_FALSE(e->getDefaultDevice(1));
    EXPECT_TRUE(obs.events().empty());

    // A new object takes its flag from the default at the refresh.
    lister->setEndpoints({a, lister->defaultEndpoint(AudioFlow::Render, AudioRole::Multimedia)});
    lister->fireEndpointStateChanged("id-x", AudioEndpointActive);
    ASSERT_TRUE(e->getDefaultDevice(1));
    EXPECT_EQ(e->getDefaultDevice(1)->getName(), "Elsewhere");
}

TEST_F(WASAPIEnumeratorTest, FailedListingKeepsTheList)
{
    lister->setEndpoints({output("A", "id-a")});
    auto e = make();
    // The listing both fails and comes back empty, so code that overlooked the error would clear
    // the list and fail the check.
    lister->setListingResult(-EIO);
    lister->setEndpoints({});
    lister->fireEndpointStateChanged("id-a", AudioEndpointNotPresent);
    EXPECT_EQ(names(e->getDevices()), QStringList{"A"});
    EXPECT_TRUE(log.contains("WASAPIEnum ( Line:"));
}

TEST_F(WASAPIEnumeratorTest, TwoCardsWithOneFriendlyNameGetDistinctNames)
{
    lister->setEndpoints({output("USB Audio", "card1"), output("USB Audio", "card2"), input("USB Audio", "card1-in")});
    auto e = make();
    // Names are unique per direction: the input keeps the plain name.
    EXPECT_EQ(names(e->getDevices()), (QStringList{"USB Audio", "USB Audio 1", "USB Audio"}));
    // Only the name gets a number; the connected id stays as it was and still tells the cards
    // apart.
    EXPECT_EQ(idOf(e->getDevices()[1]), "card2");

    // A third card arriving later avoids every name still listed.
    lister->setEndpoints({output("USB Audio", "card1"), output("USB Audio", "card2"), input("USB Audio", "card1-in"),
                          output("USB Audio", "card3")});
    lister->fireEndpointStateChanged("card3", AudioEndpointActive);
    // USB Audio and USB Audio 1 are taken among the outputs, so the next free number is 2.
    EXPECT_EQ(names(e->getDevices()).last(), "USB Audio 2");
    EXPECT_EQ(e->getDevices().back()->getQualifiedName(), "Audio::Out::WASAPI::USB Audio 2");
}

TEST_F(WASAPIEnumeratorTest, NullListerLeavesTheListEmpty)
{
    vyr::ref_ptr<WASAPIEnumerator> e(new WASAPIEnumerator(nullptr));
    e->enumerate();
    EXPECT_TRUE(e->getDevices().empty());
    EXPECT_FALSE(e->getDefaultDevice(1));
}

TEST_F(WASAPIEnumeratorTest, NotificationsStopWhenTheEnumeratorGoes)
{
    lister->setEndpoints({output("A", "id-a")});
    {
        auto e = make();
        EXPECT_EQ(lister->registeredClients(), 1);
    }
    EXPECT_EQ(lister->registeredClients(), 0);
    // Counted after the enumerator is gone, since its own listings are already included; the fire
    // below must add none.
    const int listings = lister->listings();
    lister->fireEndpointStateChanged("id-a", AudioEndpointActive);
    EXPECT_EQ(lister->listings(), listings);
}

TEST_F(WASAPIEnumeratorTest, ReadersSeeWholeListsWhileTheNotificationThreadRefreshes)
{
    lister->setEndpoints({output("A", "id-a")});
    auto e = make();
    std::atomic<bool> done{false};
    std::thread platform([&] {
        // Even rounds list three devices and odd rounds one, with A first in both. A reader that
        // sees two devices has caught a half-made list.
        for (int i = 0; i < 40; ++i) {
            if (i % 2 == 0)
                lister->setEndpoints({output("A", "id-a"), output("B", "id-b"), input("C", "id-c")});
            else
                lister->setEndpoints({output("A", "id-a")});
            lister->fireEndpointStateChanged("id-b", i % 2 == 0 ? AudioEndpointActive : AudioEndpointNotPresent);
            // Every third round, starting with the first, has no default, so the flag on A is set
            // and cleared while the reader asks for it.
            lister->setDefault(AudioFlow::Render, i % 3 ? output("A", "id-a") : nullptr);
            lister->fireDefaultEndpointChanged(AudioFlow::Render, AudioRole::Multimedia, QString());
        }
        done = true;
    });
    int reads = 0;
    // Read at least once: the platform thread may finish before this loop starts.
    do {
        const auto devices = e->getDevices();
        // A fatal assertion would return with the thread still joinable, and destroying such a
        // std::thread ends the program.
        EXPECT_TRUE(devices.size() == 1 || devices.size() == 3) << devices.size();
        EXPECT_EQ(devices[0]->getName(), "A");
        // The result is not checked; the call is here to run alongside the flag changes.
        e->getDefaultDevice(1);
        ++reads;
    } while (!done);
    platform.join();
    EXPECT_GT(reads, 0);
}

TEST_F(WASAPIEnumeratorTest, LastReferenceDroppedInsideANotificationIsSafe)
{
    lister->setEndpoints({output("A", "id-a")});
    // A raw pointer, because the reference taken on the next line is given up by the dropper; a
    // ref_ptr would release it a second time.
    auto* e = new WASAPIEnumerator(lister);
    e->retain();
    struct Dropper : vyrDeviceListObserver
    {
        WASAPIEnumerator* target = nullptr;
        void notifyObserver(vyrDeviceListObserverEventType, vyrObservable<vyrDeviceListObserverEventType>*) override
        {
            if (target) {
                target->release(); // the notification still holds one
                target = nullptr;
            }
        }
    } dropper;
    dropper.target = e;
    e->addObserver(&dropper);
    // Relies on the event being sent although id-a is already listed. After this call e may no
    // longer be used.
    lister->fireEndpointStateChanged("id-a", AudioEndpointActive);
    // No client left means the enumerator was destroyed and had unregistered by the time the fire
    // returned.
    EXPECT_EQ(lister->registeredClients(), 0);
}

TEST_F(WASAPIEnumeratorTest, SystemListerAlwaysOffersAudioDefaultAsTheDefaultOutput)
{
    // ALSA's default PCM where it opens, the null device otherwise: either
    // way the program has an output to start.
    vyr::ref_ptr<WASAPIEnumerator> e(new WASAPIEnumerator(createSystemAudioEndpointLister()));
    const vyrAudioDevicePtr out = e->getDefaultDevice(vyrDevice::AudioOut);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getName(), "Audio::Default");
    // The name itself contains the separator, so splitting the qualified name at each :: does not
    // give the name back.
    EXPECT_EQ(out->getQualifiedName(), "Audio::Out::WASAPI::Audio::Default");
    EXPECT_EQ(out->getPropertyString("SUBSYSTEM"), "WASAPI");
    EXPECT_GT(out->getNumChannels(), 0);
}

TEST(AudioEndpointListerTest, ListedIdsTellEndpointsOfOneCardApart)
{
    const QString hw = "{2}.\\\\?\\usb#vid_1a2b&pid_3c4d&mi_00#Device";
    // With a hardware path, the id is that path, the device number and the flow; the card name is
    // not added again.
    EXPECT_EQ(endpointConnectedId(hw, "Device", 0, AudioFlow::Render), hw + "#0#render");
    EXPECT_NE(endpointConnectedId(hw, "Device", 0, AudioFlow::Capture), endpointConnectedId(hw, "Device", 0, AudioFlow::Render));
    EXPECT_NE(endpointConnectedId(hw, "Device", 3, AudioFlow::Render), endpointConnectedId(hw, "Device", 0, AudioFlow::Render));
    // Without a hardware path, the id is built from the card name under an alsa prefix.
    EXPECT_EQ(endpointConnectedId(QString(), "PCH", 1, AudioFlow::Capture), "{2}.\\\\?\\alsa#PCH#1#capture");
    // The bus and the ids still read from it.
    const auto fields = WASAPIDevice::parseConnectedDeviceId(endpointConnectedId(hw, "Device", 2, AudioFlow::Render));
    EXPECT_EQ(fields.type, "USB");
    EXPECT_EQ(fields.vendor, "1a2b");
    EXPECT_EQ(fields.device, "3c4d");
}
