/*
 * Drives a vyrDeviceManager over listed null endpoints, loopback MIDI ports and a manually clocked
 * hot-plug detector, and checks what it lists, which defaults it stores, which events it passes on
 * and how it takes a selected device. SetUp lays out the same devices for each test and make()
 * builds a manager on them. To cause a change, a test alters the lister or the port lists first
 * and only then fires the event or calls plugIn(), because the event does not carry the new list
 * itself.
 */
#include "AudioTestSupport.h"
#include "DeviceListTestSupport.h"
#include "FakeAudioDevice.h"

#include "devices/WASAPICombinedDevice.h"
#include "devices/WASAPIEnumerator.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrDeviceManagerLegacyHelper.h"

#include <gtest/gtest.h>

using namespace devlist;
using namespace vyr::platform;

namespace {

// An audio output whose "SUBSYSTEM" the test chooses (or leaves out).
struct PlainOutput : devtest::FakeAudioOut
{
    // A null subsystem leaves the property unset, while an empty string sets it to an empty text;
    // SelectionBySubsystem tells the two apart.
    PlainOutput(const QString& name, const char* subsystem) : devtest::FakeAudioOut(name)
    {
        if (subsystem)
            setProperty(QStringLiteral("SUBSYSTEM"), QString::fromLatin1(subsystem));
    }
};

class DeviceManagerTest : public ::testing::Test
{
protected:
    // Speakers is the default output, while Mic is listed without being made the default input.
    // The Speakers endpoint is kept in out so that a test replacing the endpoint list can hand in
    // the same object again.
    void SetUp() override
    {
        out = output("Speakers", "id-out");
        lister->setEndpoints({out, input("Mic", "id-mic"), output("Phones", "id-phones")});
        lister->setDefault(AudioFlow::Render, out);
        midi.set({"Pad"}, {"Pad", "Lights"});
    }
    // Makes a new manager on each call, over the fixture's shared lister, detector and ports.
    // Change those before the call when the manager's starting state matters.
    vyrDeviceManagerPtr make()
    {
        vyrDeviceManager::Options options;
        options.endpoints = lister;
        options.hotPlugger = hot.plugger;
        options.midiPorts = midi.lister();
        return vyrDeviceManagerPtr(new vyrDeviceManager(&callback, options));
    }
    static QStringList names(const std::vector<vyrDevicePtr>& devices)
    {
        QStringList out;
        for (const vyrDevicePtr& d : devices)
            out << d->getName();
        return out;
    }

    LogCapture log;
    vyrHostCallback callback;
    std::shared_ptr<SnapshotAudioEndpointLister> lister = std::make_shared<SnapshotAudioEndpointLister>();
    HotPlug hot;
    MidiPorts midi{"manager"};
    AudioEndpointPtr out;
};

} // namespace

TEST_F(DeviceManagerTest, BuildsTheCombinedDeviceAroundTheDefaultOutput)
{
    auto m = make();
    const vyrCombinedDevicePtr current = m->currentDevice();
    ASSERT_TRUE(current);
    EXPECT_NE(dynamic_cast<WASAPICombinedDevice*>(current.get()), nullptr);
    ASSERT_TRUE(current->getMainDevice());
    EXPECT_EQ(current->getMainDevice()->getName(), "Speakers");
    EXPECT_FALSE(current->isRunning()); // nothing starts yet
    // Types 0, 1 and 2 are audio input, audio output and MIDI input. After SetUp only the audio
    // output has a default.
    EXPECT_EQ(m->defaultDevice(1)->getName(), "Speakers");
    EXPECT_FALSE(m->defaultDevice(0));
    EXPECT_FALSE(m->defaultDevice(2));
    // The order counts: other tests take enumerators()[0] for the audio enumerator.
    ASSERT_EQ(m->enumerators().size(), 2u);
    EXPECT_EQ(m->enumerators()[0]->getEnumeratorType(), 0);
    EXPECT_EQ(m->enumerators()[1]->getEnumeratorType(), 1);
}

TEST_F(DeviceManagerTest, WithoutADefaultOutputTheCombinedDeviceStartsEmpty)
{
    lister->setDefault(AudioFlow::Render, nullptr);
    auto m = make();
    // A missing default does not make currentDevice() null. Speakers and Phones are still listed,
    // but neither is put in its place.
    EXPECT_TRUE(m->currentDevice());
    EXPECT_FALSE(m->currentDevice()->getMainDevice());
    EXPECT_TRUE(m->currentDevice()->getDevices().empty());
}

TEST_F(DeviceManagerTest, ListsDevicesByType)
{
    auto m = make();
    struct Case
    {
        int type;
        QStringList names;
    };
    // Type 4 lies above the last type and -1 below the first; both give an empty list rather than
    // a failure.
    const Case cases[] = {
        {0, {"Mic"}},
        {1, {"Speakers", "Phones"}},
        {2, {"Midi::In::Pad"}},
        {3, {"Midi::Out::Pad", "Midi::Out::Lights"}},
        {4, {}},
        {-1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(m->getDevices(c.type)), c.names) << c.type;
}

TEST_F(DeviceManagerTest, FindsMidiPortsByExactNameAndDirection)
{
    auto m = make();
    ASSERT_TRUE(m->getMidiInDevice("Midi::In::Pad"));
    EXPECT_EQ(m->getMidiInDevice("Midi::In::Pad")->getName(), "Midi::In::Pad");
    ASSERT_TRUE(m->getMidiOutDevice("Midi::Out::Lights"));
    // Pad exists in both directions, but the prefix is part of the name, so each lookup refuses
    // the other direction's port. The last check shows that upper and lower case count too.
    EXPECT_FALSE(m->getMidiInDevice("Midi::Out::Pad"));
    EXPECT_FALSE(m->getMidiOutDevice("Midi::In::Pad"));
    EXPECT_FALSE(m->getMidiInDevice("Speakers"));
    EXPECT_FALSE(m->getMidiInDevice("Midi::In::pad"));
}

TEST_F(DeviceManagerTest, AnAddedDeviceGivesEventZeroToTwoObserversInOrder)
{
    auto m = make();
    // Both observers write into one sequence, so the entries show who was told first and not just
    // that both were told.
    ListObserver host(1), engine(2, host.seq);
    m->addObserver(&host);
    m->addObserver(&engine);

    // USB joins the list before the event for id-usb is fired, so that it can be found while the
    // event is handled.
    lister->setEndpoints({out, input("Mic", "id-mic"), output("Phones", "id-phones"), output("USB", "id-usb")});
    lister->fireEndpointStateChanged("id-usb", AudioEndpointActive);

    ASSERT_EQ(host.seq->entries.size(), 2u);
    EXPECT_EQ(host.seq->entries[0].observer, 1);
    EXPECT_EQ(host.seq->entries[1].observer, 2);
    for (const auto& e : host.seq->entries) {
        EXPECT_EQ(e.event, 0);
        // The recorded source is a pointer to the manager's observable base. The cast is needed
        // because that base may lie at another address than m.get().
        EXPECT_EQ(e.source, static_cast<vyrDeviceListObservable*>(m.get()));
    }
    EXPECT_EQ(names(m->getDevices(1)), (QStringList{"Speakers", "Phones", "USB"}));
    EXPECT_TRUE(log.contains("vyrDeviceManager::notifyObserver called means the device list changed"));
}

TEST_F(DeviceManagerTest, DefaultChangesReachTheStoredDefaults)
{
    auto m = make();
    ListObserver obs;
    m->addObserver(&obs);
    std::vector<AudioEndpointPtr> endpoints;
    lister->listActiveEndpoints(endpoints);
    // Positions follow the list in SetUp: 0 is Speakers, 1 is Mic, 2 is Phones.
    lister->setDefault(AudioFlow::Render, endpoints[2]); // Phones
    lister->setDefault(AudioFlow::Capture, endpoints[1]); // Mic
    // Both defaults have changed in the lister by now, but this event is for the output alone. The
    // stored input default stays empty until the capture event below.
    lister->fireDefaultEndpointChanged(AudioFlow::Render, AudioRole::Multimedia, QString());
    EXPECT_EQ(m->defaultDevice(1)->getName(), "Phones");
    EXPECT_FALSE(m->defaultDevice(0)); // the input flag is set only by its own change
    lister->fireDefaultEndpointChanged(AudioFlow::Capture, AudioRole::Multimedia, QString());
    EXPECT_EQ(m->defaultDevice(0)->getName(), "Mic");
    // The output change arrives as 3 and the input change as 2, in the order in which they were
    // fired.
    EXPECT_EQ(obs.events(), (std::vector<int>{3, 2}));
}

TEST_F(DeviceManagerTest, MidiRescanIsPassedOnAndTheDefaultsStay)
{
    auto m = make();
    ListObserver obs;
    m->addObserver(&obs);
    midi.set({"Pad", "Keys"}, {});
    // plugIn() moves the manual clock past the detector's waits on this thread, so the rescan is
    // done when it returns and needs no waiting.
    hot.plugIn();
    EXPECT_EQ(obs.events(), std::vector<int>{6});
    EXPECT_EQ(names(m->getDevices(2)), (QStringList{"Midi::In::Pad", "Midi::In::Keys"}));
    EXPECT_TRUE(m->getDevices(3).empty());
    EXPECT_EQ(m->defaultDevice(1)->getName(), "Speakers");
    // The manager logs event 6 as unhandled and still passes it on, so this line in the log is
    // normal for a rescan.
    EXPECT_TRUE(log.contains("vyrDeviceManager::notifyObserver unhandled vyrObserver::_enum_type  6"));
}

TEST_F(DeviceManagerTest, UnknownEventIsPassedOnWithTheUnhandledLine)
{
    auto m = make();
    ListObserver obs;
    m->addObserver(&obs);
    // The number goes straight to the manager as if its first enumerator had sent it. An event it
    // does not know must leave the stored defaults alone.
    m->notifyObserver(vyrDeviceListObserverEventType(7), m->enumerators()[0].get());
    EXPECT_EQ(obs.events(), std::vector<int>{7});
    EXPECT_TRUE(log.contains("unhandled vyrObserver::_enum_type  7"));
    EXPECT_EQ(m->defaultDevice(1)->getName(), "Speakers");
}

TEST_F(DeviceManagerTest, SelectingAWasapiDeviceWhileWasapiIsCurrentAddsItWithoutSwitching)
{
    auto m = make();
    ListObserver obs;
    m->addObserver(&obs);
    const vyrCombinedDevicePtr before = m->currentDevice();
    const vyrAudioDevicePtr phones = vyrDeviceManagerLegacyHelper::findAudioOutputDevice(m.get(), "Phones");
    ASSERT_TRUE(phones);
    // Phones becomes the main device inside the same combined device. The current device object
    // stays, which is why observers get no event.
    EXPECT_TRUE(m->selectDevice(phones.get(), true));
    EXPECT_EQ(m->currentDevice().get(), before.get());
    EXPECT_EQ(m->currentDevice()->getMainDevice().get(), static_cast<vyrDevice*>(phones.get()));
    // Replaces the output of the same direction.
    EXPECT_EQ(m->currentDevice()->getOutputDevices().size(), 1);
    EXPECT_TRUE(obs.events().empty());
}

TEST_F(DeviceManagerTest, SelectionBySubsystem)
{
    struct Case
    {
        const char* subsystem;
        bool accepted;
    };
    // No text (a device whose set-up failed early), an empty or unknown
    // text: added to the current device, no switch. ASIO has no combined
    // device here: refused, and the current device stays.
    const Case cases[] = {{nullptr, true}, {"", true}, {"Other", true}, {"ASIO", false}};
    for (const Case& c : cases) {
        // A fresh manager for each case, so that a device added by an earlier case cannot affect
        // this one.
        auto m = make();
        ListObserver obs;
        m->addObserver(&obs);
        const vyrCombinedDevicePtr before = m->currentDevice();
        vyr::ref_ptr<PlainOutput> device(new PlainOutput("Plain", c.subsystem));
        EXPECT_EQ(m->selectDevice(device.get(), true), c.accepted) << (c.subsystem ? c.subsystem : "none");
        EXPECT_EQ(m->currentDevice().get(), before.get());
        // Covers both outcomes: an accepted device becomes the main device, and a refused one must
        // not, since c.accepted is then false.
        EXPECT_EQ(m->currentDevice()->getMainDevice().get() == device.get(), c.accepted);
        EXPECT_TRUE(obs.events().empty());
    }
    EXPECT_TRUE(log.contains("no combined device for subsystem"));
    auto m = make();
    EXPECT_FALSE(m->selectDevice(nullptr, true));
}

TEST_F(DeviceManagerTest, EmptyDeviceInfoIsThreeEmptyTexts)
{
    auto m = make();
    const auto info = m->emptyDeviceInfo("Speakers");
    EXPECT_TRUE(info.displayName.isEmpty());
    EXPECT_TRUE(info.second.isEmpty());
    EXPECT_TRUE(info.third.isEmpty());
}

TEST_F(DeviceManagerTest, IdListsHoldWholeNamesInTheManagersOrder)
{
    auto m = make();
    using H = vyrDeviceManagerLegacyHelper;
    EXPECT_EQ(H::getMidiDeviceIds(m.get()),
              (QStringList{"Midi::In::Pad", "Midi::Out::Pad", "Midi::Out::Lights"}));
    EXPECT_EQ(H::getMidiInDeviceIds(m.get()), QStringList{"Midi::In::Pad"});
    EXPECT_EQ(H::getMidiOutDeviceIds(m.get()), (QStringList{"Midi::Out::Pad", "Midi::Out::Lights"}));
    EXPECT_EQ(H::getAudioOutputDeviceIds(m.get()), (QStringList{"Speakers", "Phones"}));
    // Mic exists but is an input, and Nowhere does not exist; either way the result is null.
    EXPECT_FALSE(H::findAudioOutputDevice(m.get(), "Mic"));
    EXPECT_FALSE(H::findAudioOutputDevice(m.get(), "Nowhere"));
    // The endpoints are made with two channels by default. An output device counts as having no
    // input channels.
    EXPECT_EQ(H::inputChannelCount(m->getDevices(0)[0].get()), 2);
    EXPECT_EQ(H::inputChannelCount(m->getDevices(1)[0].get()), 0);
    EXPECT_TRUE(H::getMidiDeviceIds(nullptr).isEmpty());

    // The id lists follow the manager's current ports: the input listed above is gone after the
    // rescan.
    midi.set({}, {"Pad"});
    hot.plugIn();
    EXPECT_TRUE(H::getMidiInDeviceIds(m.get()).isEmpty());
}

TEST_F(DeviceManagerTest, GoingAwayStopsTheDeviceAndLeavesTheEnumerators)
{
    // Declared outside the block so that this reference keeps the enumerator alive after the
    // manager has gone.
    vyrDeviceEnumeratorPtr audio;
    {
        auto m = make();
        audio = m->enumerators()[0];
        ASSERT_TRUE(m->currentDevice()->start());
        // The one observer is the manager. It has to take itself off when it goes, or the event
        // fired at the end would reach a destroyed object.
        EXPECT_EQ(audio->observerCount(), 1);
    }
    EXPECT_EQ(audio->observerCount(), 0);
    // The enumerator lives on; its events reach nobody.
    lister->fireEndpointStateChanged("id-out", AudioEndpointActive);
}
