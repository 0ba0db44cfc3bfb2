/*
 * Runs a vyrHost on test endpoints, loopback MIDI ports and a state map, and checks how the map's
 * lists and the devices keep in step. start() makes the host, then the client, and then calls
 * initDeviceIdentifier(), which fills the lists and starts the selected output. From there a test
 * selects entries through the map, which act at once, or changes the endpoints and fires audio
 * events, which take effect at the next idle(). The number of streams an endpoint has started
 * tells whether a step restarted it. Further tests cover the saved configuration, shutdown and
 * events from other threads.
 */
#include "AudioTestSupport.h"
#include "HostTestSupport.h"

#include "devices/vyrCombinedDevice.h"
#include "devices/vyrDeviceIdentifier.h"
#include "platform/MidiLoopback.h"
#include "state/IdleStateMap.h"
#include "state/UserMessages.h"
#include "translators/StringTranslator.h"

#include <QDate>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using namespace hosttest;
using namespace vyr::platform;

namespace {

// State map paths of the host's properties. The warning holds a plain text; the other five hold
// string lists with a selected entry.
const char* const kDevices = "/Host/AudioDevices";
const char* const kRates = "/Host/AudioDeviceSampleRates";
const char* const kSizes = "/Host/AudioDeviceBufferSizes";
const char* const kMidi = "/Host/MidiInDevices";
const char* const kChannel = "/Host/AudioInputChannel";
const char* const kWarning = "/Host/AudioInputWarning";

EndpointSetup captureSetup()
{
    EndpointSetup s;
    s.flow = AudioFlow::Capture;
    return s;
}

// Empty when there is no combined device or it has no main device, so that a comparison then fails
// with a readable text instead of a null access.
QString mainDeviceName(vyrHost& host)
{
    const vyrCombinedDevicePtr current = host.currentDevice();
    const vyrDevicePtr main = current ? current->getMainDevice() : vyrDevicePtr();
    return main ? main->getName() : QString();
}

// Two output endpoints, Speakers being the default, and one MIDI port in each direction. The host
// is declared last, so it is also destroyed first, ahead of the client and the rig it runs on.
class HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rig.lister->setEndpoints({speakers.listed, phones.listed});
        rig.lister->setDefault(AudioFlow::Render, speakers.listed);
        rig.midi.set({"Pad"}, {"Pad"});
    }
    void TearDown() override
    {
        // The running device calls the client through the host. The host stops the devices when it
        // goes, so it has to go before the client.
        host.reset();
        client.reset();
    }
    // Host and client in the application's order: the client registers
    // before the devices are identified.
    void start()
    {
        host = rig.makeHost();
        client = std::make_unique<CountingClient>(host.get());
        host->initDeviceIdentifier();
    }
    StateMap* map() { return rig.map.get(); }
    // Sets the shorter list before it fires the event, so that a reread caused by the event no
    // longer finds the endpoint. The parameter gone only shows the reader which endpoint is meant;
    // id and rest do the work.
    void removeEndpoint(const Endpoint& gone, const char* id, std::vector<AudioEndpointPtr> rest)
    {
        (void)gone;
        rig.lister->setEndpoints(std::move(rest));
        rig.lister->fireEndpointStateChanged(id, AudioEndpointNotPresent);
    }

    LogCapture log;
    Rig rig;
    Endpoint speakers = makeEndpoint("Speakers", "id-spk");
    Endpoint phones = makeEndpoint("Phones", "id-phones");
    std::unique_ptr<CountingClient> client;
    std::unique_ptr<vyrHost> host;
};

} // namespace

TEST_F(HostTest, ConstructionCreatesTheSixListedPropertiesAndRunsNothing)
{
    host = rig.makeHost();
    EXPECT_EQ(QString::fromUtf8(host->path()), "/Host");
    const QStringList names{"AudioDevices",           "AudioInputChannel",      "MidiInDevices",
                            "AudioDeviceBufferSizes", "AudioDeviceSampleRates", "AudioInputWarning"};
    for (const QString& n : names) {
        const auto p = map()->property(QString("/Host/" + n));
        EXPECT_NE(p->type(), -1) << n.toStdString();
    }
    EXPECT_TRUE(map()->hasProperty("/Engine/ControllerDevicesControl/RefreshControllerDevices"));
    // The properties exist from construction on, but the device list stays empty until
    // initDeviceIdentifier() runs. The index is -1 for as long as nothing has been selected.
    EXPECT_TRUE(entriesAt(map(), kDevices).isEmpty());
    EXPECT_EQ(textAt(map(), kWarning), QString());
    ASSERT_TRUE(host->currentDevice());
    EXPECT_FALSE(host->currentDevice()->isRunning());
    EXPECT_EQ(host->lastAudioDeviceIndex(), -1);
    EXPECT_EQ(host->getPath("ZORLETContent"), rig.dir.path() + "/Content");
    EXPECT_EQ(host->getPath("NoSuchKey"), QString());
    EXPECT_EQ(host->getStateMap().get(), map());
    EXPECT_EQ(speakers.streamsStarted(), 0u);
}

TEST_F(HostTest, InitListsDefaultDeviceAndStartsTheDefaultOutput)
{
    start();
    EXPECT_EQ(entriesAt(map(), kDevices), (QStringList{"Default Device", "Phones", "Speakers"}));
    EXPECT_EQ(textAt(map(), kDevices), "Default Device");
    // Index 0 is where Default Device happens to sort in this list, not a number reserved for it;
    // with an Alpha or Aux in the list it comes later.
    EXPECT_EQ(host->lastAudioDeviceIndex(), 0);
    EXPECT_TRUE(host->currentDevice()->isRunning());
    EXPECT_EQ(mainDeviceName(*host), "Speakers");
    EXPECT_EQ(speakers.streamsStarted(), 1u);
    EXPECT_EQ(phones.streamsStarted(), 0u);

    EXPECT_EQ(entriesAt(map(), kMidi), QStringList{"Midi::In::Pad"});
    EXPECT_TRUE(entriesAt(map(), kChannel).isEmpty());
    // The format lists come from the running device, its current values selected.
    EXPECT_EQ(entriesAt(map(), kRates), (QStringList{"44100", "48000", "88200", "96000", "192000"}));
    EXPECT_EQ(textAt(map(), kRates), "48000");
    EXPECT_EQ(entriesAt(map(), kSizes), QStringList{"480"});
    EXPECT_EQ(textAt(map(), kSizes), "480");
    EXPECT_EQ(client->listCalls, 1);
    EXPECT_EQ(client->lastListSize, 3); // the MIDI device and both outputs
    // The audio calls come from the running stream and not from this thread, so the count has to
    // be polled.
    EXPECT_TRUE(audiotest::waitFor([&] { return client->audioCalls.load() >= 2; }));
}

TEST_F(HostTest, DeviceEntriesSortSpecialNamesFirstThenByCodeUnits)
{
    const Endpoint zeta = makeEndpoint("zeta", "id-z"), alpha = makeEndpoint("Alpha", "id-a");
    const Endpoint def = makeEndpoint("Default", "id-d"), audioDef = makeEndpoint("Audio::Default", "id-ad");
    const Endpoint umlaut = makeEndpoint(QString::fromUtf8("\xc3\x84ther"), "id-u");
    rig.lister->setEndpoints({zeta.listed, alpha.listed, def.listed, umlaut.listed, audioDef.listed});
    rig.lister->setDefault(AudioFlow::Render, alpha.listed);
    rig.midi.set({}, {});
    start();
    // Default and Audio::Default lead as special names, while Default Device is sorted like the
    // others. Those compare by code unit: A is 0x41, D is 0x44, z is 0x7A and the umlaut is 0xC4,
    // which puts it last, where a dictionary order would put it near Alpha.
    EXPECT_EQ(entriesAt(map(), kDevices), (QStringList{"Default", "Audio::Default", "Alpha", "Default Device", "zeta",
                                                       QString::fromUtf8("\xc3\x84ther")}));
    EXPECT_EQ(textAt(map(), kDevices), "Default Device");
    EXPECT_EQ(mainDeviceName(*host), "Alpha");
}

TEST_F(HostTest, WithoutAnyDeviceTheListIsEmptyAndNothingStarts)
{
    rig.lister->setEndpoints({});
    rig.lister->setDefault(AudioFlow::Render, nullptr);
    rig.midi.set({}, {});
    start();
    // With no output at all, Default Device is not offered either, so there is no entry to select.
    // The client is still told once, with an empty list.
    EXPECT_TRUE(entriesAt(map(), kDevices).isEmpty());
    EXPECT_EQ(host->lastAudioDeviceIndex(), -1);
    EXPECT_FALSE(host->currentDevice()->isRunning());
    EXPECT_EQ(client->listCalls, 1);
    EXPECT_EQ(client->lastListSize, 0);
}

TEST_F(HostTest, SelectingAnEntryRestartsIntoItOnceAndReselectingDoesNothing)
{
    start();
    ASSERT_TRUE(selectAt(map(), kDevices, "Phones"));
    EXPECT_EQ(mainDeviceName(*host), "Phones");
    EXPECT_TRUE(host->currentDevice()->isRunning());
    EXPECT_EQ(phones.streamsStarted(), 1u);
    EXPECT_EQ(host->lastAudioDeviceIndex(), 1);

    // Choosing the entry that is already in use must not open the stream again, since a restart
    // would interrupt the sound.
    ASSERT_TRUE(selectAt(map(), kDevices, "Phones"));
    EXPECT_EQ(phones.streamsStarted(), 1u);

    // Default Device leads to the present default output. The Speakers stream therefore starts a
    // second time, after the start made in start().
    ASSERT_TRUE(selectAt(map(), kDevices, "Default Device"));
    EXPECT_EQ(mainDeviceName(*host), "Speakers");
    EXPECT_EQ(speakers.streamsStarted(), 2u);
}

TEST_F(HostTest, RemovingTheSelectedDeviceFallsBackAndRestartsOnceAtTheNextIdle)
{
    start();
    ASSERT_TRUE(selectAt(map(), kDevices, "Phones"));
    ASSERT_EQ(speakers.streamsStarted(), 1u);

    removeEndpoint(phones, "id-phones", {speakers.listed});
    // The event only sets a flag: nothing moves before the idle step.
    EXPECT_EQ(entriesAt(map(), kDevices), (QStringList{"Default Device", "Phones", "Speakers"}));
    EXPECT_EQ(mainDeviceName(*host), "Phones");

    // The rebuilt list no longer holds the selected name, so the selection falls back to Default
    // Device and with it to Speakers. One start from start() and one from here make 2.
    host->idle();
    EXPECT_EQ(entriesAt(map(), kDevices), (QStringList{"Default Device", "Speakers"}));
    EXPECT_EQ(textAt(map(), kDevices), "Default Device");
    EXPECT_EQ(mainDeviceName(*host), "Speakers");
    EXPECT_TRUE(host->currentDevice()->isRunning());
    EXPECT_EQ(speakers.streamsStarted(), 2u);
    EXPECT_EQ(client->listCalls, 2);

    // The first idle step has used up the flag, so another one must not restart the device again.
    host->idle();
    EXPECT_EQ(speakers.streamsStarted(), 2u);
}

TEST_F(HostTest, AnAddedEndpointRestartsOnceAndKeepsTheSelection)
{
    start();
    ASSERT_TRUE(selectAt(map(), kDevices, "Speakers"));
    ASSERT_TRUE(selectAt(map(), kRates, "96000"));
    // Taken after both selections, because choosing the rate restarts the stream too. From here
    // on, only starts caused by the new endpoint are counted.
    const uint64_t before = speakers.streamsStarted();

    const Endpoint aux = makeEndpoint("Aux", "id-aux");
    rig.lister->setEndpoints({speakers.listed, phones.listed, aux.listed});
    rig.lister->fireEndpointStateChanged("id-aux", AudioEndpointActive);
    host->idle();

    // Aux sorts to the front and moves Speakers from index 2 to index 3. The selection has to
    // follow the name: keeping index 2 would switch to Phones.
    EXPECT_EQ(entriesAt(map(), kDevices), (QStringList{"Aux", "Default Device", "Phones", "Speakers"}));
    EXPECT_EQ(textAt(map(), kDevices), "Speakers");
    EXPECT_EQ(mainDeviceName(*host), "Speakers");
    // Once for the rebuild, which opens at the rate chosen before: choosing
    // it again finds the stream at that rate already.
    EXPECT_EQ(speakers.streamsStarted(), before + 1);
    EXPECT_EQ(host->currentDevice()->getSampleRate(), 96000);
    EXPECT_EQ(textAt(map(), kRates), "96000");
    EXPECT_EQ(textAt(map(), kSizes), "480");
    host->idle();
    EXPECT_EQ(speakers.streamsStarted(), before + 1);
}

TEST_F(HostTest, DefaultOutputChangeRestartsOnlyWhileDefaultDeviceIsSelected)
{
    struct Case
    {
        const char* selection;
        const char* expectedMain;
    };
    // The default moves to Phones in both cases. The host follows it while Default Device is
    // selected and stays where it is when Speakers was chosen by name.
    const Case cases[] = {{"Default Device", "Phones"}, {"Speakers", "Speakers"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        // The rig outlives the host of each case, and the case before has left Phones as the
        // default, so Speakers is put back first.
        rig.lister->setDefault(AudioFlow::Render, speakers.listed);
        start();
        ASSERT_TRUE(selectAt(map(), kDevices, c.selection));
        const uint64_t speakerStarts = speakers.streamsStarted();

        rig.lister->setDefault(AudioFlow::Render, phones.listed);
        rig.lister->fireDefaultEndpointChanged(AudioFlow::Render, AudioRole::Multimedia, "id-phones");
        EXPECT_EQ(mainDeviceName(*host), "Speakers"); // not before the idle step
        host->idle();
        EXPECT_EQ(mainDeviceName(*host), c.expectedMain);
        EXPECT_TRUE(host->currentDevice()->isRunning());
        // Holds for both cases: either Phones starts in place of Speakers, or nothing restarts.
        EXPECT_EQ(speakers.streamsStarted(), speakerStarts);
        // Host before client, as in TearDown, so that the next case can call start() afresh.
        host.reset();
        client.reset();
    }
}

TEST_F(HostTest, DefaultInputChangeRestartsNothing)
{
    const Endpoint mic = makeEndpoint("Mic", "id-mic", captureSetup());
    const Endpoint line = makeEndpoint("Line", "id-line", captureSetup());
    rig.lister->setEndpoints({speakers.listed, phones.listed, mic.listed, line.listed});
    rig.lister->setDefault(AudioFlow::Capture, mic.listed);
    start();
    const uint64_t starts = speakers.streamsStarted();
    rig.lister->setDefault(AudioFlow::Capture, line.listed);
    // Default Device is selected, so a change of the default output would move the host to another
    // device. A change of the default input must leave the output stream alone.
    rig.lister->fireDefaultEndpointChanged(AudioFlow::Capture, AudioRole::Multimedia, "id-line");
    host->idle();
    EXPECT_EQ(speakers.streamsStarted(), starts);
    EXPECT_EQ(textAt(map(), kDevices), "Default Device");
}

TEST_F(HostTest, AnUnknownSelectionLeavesTheRunningDeviceAndIsNotRetried)
{
    start();
    const auto devices = listAt(map(), kDevices);
    // A list another writer made, with an entry no device answers to.
    map()->property(kDevices)->setValue(makeStringListState(2, 0, {"Default Device", "Speakers", "Ghost"}), true);
    EXPECT_EQ(mainDeviceName(*host), "Speakers");
    EXPECT_TRUE(host->currentDevice()->isRunning());
    // No device is found for Ghost, so the old one plays on, but the index is remembered as
    // handled. Setting index 2 again below therefore causes no further attempt.
    EXPECT_EQ(host->lastAudioDeviceIndex(), 2);
    EXPECT_EQ(speakers.streamsStarted(), 1u);
    devices->setIndex(2);
    EXPECT_EQ(speakers.streamsStarted(), 1u);
}

TEST_F(HostTest, FormatSelectionsReachTheCurrentDevice)
{
    start();
    ASSERT_TRUE(selectAt(map(), kRates, "96000"));
    // The endpoints run at their mix rate whatever is chosen; the choice
    // restarts the device once and stays selected.
    EXPECT_EQ(speakers.streamsStarted(), 2u);
    EXPECT_EQ(textAt(map(), kRates), "96000");
    // 480 is the buffer size already in use, so this selection changes nothing and the count stays
    // at 2.
    ASSERT_TRUE(selectAt(map(), kSizes, "480"));
    EXPECT_EQ(speakers.streamsStarted(), 2u);

    // Texts that are no number ask for 0, which the device refuses.
    map()->property(kSizes)->setValue(makeStringListState(0, 0, {"many"}), true);
    EXPECT_EQ(host->currentDevice()->getBufferSize(), 480);
    EXPECT_TRUE(host->currentDevice()->isRunning());
}

TEST_F(HostTest, TheInputChannelReactionRebuildsTheFormatListsAndClearsTheWarning)
{
    start();
    map()->property(kWarning)->translator<StringTranslator>()->setStringUtf8("Check the input");
    // Puts in a rate list unlike the device's own, so that a rebuilt list can be told from one
    // that was left alone.
    map()->property(kRates)->setValue(makeStringListState(0, 0, {"1"}), true);
    // Writing the property is enough to set off the reaction, even though the list written is
    // empty.
    map()->property(kChannel)->setValue(makeStringListState(0, 0, {}), true);
    EXPECT_EQ(textAt(map(), kRates), "48000");
    EXPECT_EQ(entriesAt(map(), kRates).size(), 5);
    EXPECT_EQ(textAt(map(), kWarning), QString());
}

TEST_F(HostTest, DeviceConfigurationRoundTripsDeviceRateAndBufferSize)
{
    start();
    ASSERT_TRUE(selectAt(map(), kDevices, "Phones"));
    ASSERT_TRUE(selectAt(map(), kRates, "88200"));
    // Written so that the warning check further down can fail: if the warning were saved, this
    // text would come back with the file.
    map()->property(kWarning)->translator<StringTranslator>()->setStringUtf8("stale");
    // The configuration is written when the host goes, so the file can be examined only after
    // this.
    host.reset();
    client.reset();

    const QString file = rig.dir.filePath("DeviceConfiguration.xml");
    ASSERT_TRUE(QFile::exists(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray xml = f.readAll();
    EXPECT_TRUE(xml.contains("StateXML")) << xml.constData();
    EXPECT_TRUE(xml.contains("1.0.0.0ca6d5c"));
    EXPECT_TRUE(xml.contains("AudioDevices"));

    // A fresh map, as in the next run.
    vyr::ref_ptr<StateMap> next(new ZorletStateMap(rig.translators.get(), nullptr));
    // The host gets the new map, so what is found in it afterwards has come from the file. The
    // values are there before initDeviceIdentifier() is called, and reading them starts no device.
    host = rig.makeHost(next.get());
    EXPECT_EQ(textAt(next.get(), kDevices), "Phones");
    EXPECT_EQ(textAt(next.get(), kRates), "88200");
    EXPECT_EQ(textAt(next.get(), kSizes), "480");
    // Neither of these is taken from the file.
    EXPECT_TRUE(entriesAt(next.get(), kMidi).isEmpty());
    EXPECT_EQ(textAt(next.get(), kWarning), QString());
    EXPECT_FALSE(host->currentDevice()->isRunning());

    client = std::make_unique<CountingClient>(host.get());
    host->initDeviceIdentifier();
    // Identifying the devices must not overwrite what was read. Phones stays selected instead of
    // Default Device, and 88200 instead of the 48000 that a start without a file selects.
    EXPECT_EQ(textAt(next.get(), kDevices), "Phones");
    EXPECT_EQ(mainDeviceName(*host), "Phones");
    EXPECT_TRUE(host->currentDevice()->isRunning());
    EXPECT_EQ(textAt(next.get(), kRates), "88200");
    EXPECT_EQ(textAt(next.get(), kSizes), "480");
    // The host goes while the test still holds next and the client is still alive; TearDown then
    // finds no host left.
    host.reset();
}

TEST_F(HostTest, AMissingOrBrokenConfigurationLeavesTheDefaults)
{
    QFile f(rig.dir.filePath("DeviceConfiguration.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text breaks off inside a tag and so is not well-formed XML. The host has to start as if
    // there were no file.
    f.write("<StateXML rev='1.0.0.0ca6d5c'><subset name='Host'");
    f.close();
    start();
    EXPECT_EQ(textAt(map(), kDevices), "Default Device");
    EXPECT_EQ(mainDeviceName(*host), "Speakers");
}

// The host saves its configuration when it goes: a configuration of another
// kind (which the reader takes as the defaults) is moved aside first, with
// the reason told, so that the save does not lose the user's bytes; one the
// reader takes stays.
TEST_F(HostTest, AConfigurationOfAnotherKindIsSetAsideBeforeTheHostSavesOverIt)
{
    // The two refused files come first: one with a foreign root and one without a Host subset. The
    // other two are accepted, a root with nothing in it and a file with an unknown element and
    // attribute.
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* reason; // empty: the reader takes it
    } cases[] = {
        {"another root", "<Something/>", "the root element is <Something>, not <StateXML>"},
        {"the engine state", "<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\"/></StateXML>",
         "it holds no <subset name=\"Host\">"},
        {"an empty configuration", "<StateXML rev=\"1.0.0.0ca6d5c\"/>", ""},
        {"unknown extras", "<StateXML rev=\"1.0.0.0ca6d5c\"><Note/><subset name=\"Host\" type=\"\" extra=\"1\"/></StateXML>",
         ""},
    };
    const QString file = rig.dir.filePath("DeviceConfiguration.xml");
    const QString aside = file + ".damaged-" + QDate::currentDate().toString(Qt::ISODate);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        // Takes out messages left from before, so that told holds only what the host made below
        // reports.
        vyr::takeUserMessages();
        vyr::ref_ptr<StateMap> next(new ZorletStateMap(rig.translators.get(), nullptr));
        // There is no client and no initDeviceIdentifier() here: the constructor alone reads the
        // file and sets it aside if need be.
        host = rig.makeHost(next.get());
        const QStringList told = vyr::takeUserMessages();
        const QString reason = QString::fromUtf8(c.reason);
        if (reason.isEmpty()) {
            EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
            EXPECT_FALSE(QFile::exists(aside));
            // The host has to go before the next case. Otherwise the assignment above would
            // destroy it only after the next host was made, and its save would land on the next
            // case's file.
            host.reset();
            continue;
        }
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].startsWith(QStringLiteral("The device configuration %1 cannot be read: %2. It is set aside as %3")
                                           .arg(file, reason, aside)))
            << told[0].toStdString();
        host.reset(); // saves the configuration
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes) << "the user's bytes are kept";
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll().contains("<subset name=\"Host\"")) << "a fresh configuration in its place";
        // The name of the set-aside file depends only on the date, so this copy would still be
        // there in the next case, which may expect no such file.
        kept.remove();
    }
}

TEST_F(HostTest, AMissingUserDataFolderIsReportedAndNothingIsSaved)
{
    vyrHost::Paths paths = rig.paths();
    const QString gone = rig.dir.path() + "/gone";
    // The folder is named but never created. The save at the end of the host must report this and
    // leave no file behind.
    paths["UserDataDir"] = gone.toStdString();
    host = rig.makeHost(nullptr, paths);
    host.reset();
    EXPECT_TRUE(log.contains(QString("vyrHost ( Line: 112 ): Couldn't save configuration, folder \"%1\" does not exist!")
                                 .arg(gone)));
    EXPECT_FALSE(QFile::exists(gone + "/DeviceConfiguration.xml"));
}

TEST_F(HostTest, DestructionStopsTheDevicesAndLogsItsSteps)
{
    start();
    // This reference keeps the combined device alive past the host, so that its state can still be
    // asked for afterwards.
    vyrCombinedDevicePtr device = host->currentDevice();
    ASSERT_TRUE(device->isRunning());
    host.reset();
    EXPECT_FALSE(device->isRunning());
    const QStringList lines = log.lines();
    const QStringList steps{"Stopping audio devices...", "Stopping MIDI input devices...", "deleting _deviceIdentifier...",
                            "deleting _splitBufferIn...", "deleting _splitBufferOut...", "Done."};
    // Each step is looked for only after the line of the step before it, which checks the order as
    // well. If a step is missing, found stays -1 and its check fails; the next search then starts
    // at the first line again, so the remaining steps are still looked for.
    int at = -1;
    for (const QString& step : steps) {
        int found = -1;
        for (int i = at + 1; i < lines.size() && found < 0; ++i)
            if (lines[i].contains("vyrHost::~vyrHost") && lines[i].contains(step))
                found = i;
        EXPECT_GT(found, at) << step.toStdString();
        at = found;
    }
}

TEST_F(HostTest, TheHostLeavesAManagerThatOutlivesIt)
{
    start();
    // This reference lets the manager outlive the host. The count must then drop by exactly one,
    // which is the host taking itself off.
    vyrDeviceManagerPtr manager(host->deviceManager());
    const int observers = manager->observerCount();
    host.reset();
    EXPECT_EQ(manager->observerCount(), observers - 1);
    // Events after the host is gone reach nobody.
    rig.lister->setEndpoints({speakers.listed});
    // Had the host stayed registered with the manager, this event would be delivered to a
    // destroyed object.
    rig.lister->fireEndpointStateChanged("id-phones", AudioEndpointNotPresent);
    manager.reset();
}

TEST_F(HostTest, ListRebuildWithoutAClientPassesNothing)
{
    host = rig.makeHost();
    // There is nobody to pass the device list to, and the rebuild has to cope with that: it still
    // fills the map and starts the device.
    host->initDeviceIdentifier();
    EXPECT_EQ(textAt(map(), kDevices), "Default Device");
    EXPECT_TRUE(host->currentDevice()->isRunning());
}

TEST_F(HostTest, AMidiRescanOnTheMainThreadReopensTheInputsAtOnce)
{
    start();
    // The controller now shows under another name (every test port opens
    // the same loopback pair, so one input at a time).
    rig.midi.set({"Knob"}, {"Pad"});
    rig.hot.plugIn(); // the enumerator rescans and reports on this thread
    // There is no idle() in between. A rescan reported on the main thread is handled at once,
    // unlike the endpoint events, which wait for the idle step.
    EXPECT_EQ(entriesAt(map(), kMidi), QStringList{"Midi::In::Knob"});
}

TEST_F(HostTest, AMidiRescanReportedOnAnotherThreadWaitsForTheIdleStep)
{
    start();
    // Empties the list by hand so that the refill shows; the ports themselves have not changed.
    map()->property(kMidi)->setValue(makeStringListState(0, 0, {}), true);
    std::thread other([&] { host->notifyObserver(DeviceListMidiRescanned, nullptr); });
    // After the join the notification has been fully delivered, so an empty list below means that
    // the work was put off and not that it is still on its way.
    other.join();
    EXPECT_TRUE(entriesAt(map(), kMidi).isEmpty());
    host->idle();
    EXPECT_EQ(entriesAt(map(), kMidi), QStringList{"Midi::In::Pad"});
}

TEST_F(HostTest, MidiInputReachesTheClientUnchanged)
{
    start();
    // The status byte sits lowest in the packed message: 0x40B0 | 0x7F0000 is 0x7F40B0, which
    // unpacks from the low end to the three bytes expected below.
    rig.midi.pair->injectShort(0x40B0 | (0x7F << 16)); // B0 40 7F
    rig.midi.pair->flush();
    ASSERT_TRUE(audiotest::waitFor([&] { return client->midiCalls.load(std::memory_order_acquire) >= 1; }));
    // The atomic counter only tells that a message has come; what it left in the client is read
    // under the client's lock.
    std::lock_guard<std::mutex> g(client->lock);
    EXPECT_EQ(client->midiCount, 1);
    ASSERT_TRUE(client->midiDevice);
    EXPECT_EQ(client->midiDevice->getName(), "Midi::In::Pad");
    EXPECT_EQ(client->lastMessage, (std::vector<uint8_t>{0xB0, 0x40, 0x7F}));
}

TEST_F(HostTest, AHostWithoutAMapMakesItsOwnIdleMap)
{
    for (bool metered : {false, true}) {
        // The switch applies beyond a single host, so it is set before each host makes its map and
        // put back to false after the loop for the tests that follow.
        setUseMeteredStateMap(metered);
        vyrHost own(rig.paths(), nullptr, rig.managerFactory());
        const vyr::ref_ptr<StateMap> m = own.getStateMap();
        ASSERT_TRUE(m);
        EXPECT_NE(m.get(), map());
        // Whichever way the switch stands, the host's own map has to be an IdleStateMap.
        EXPECT_NE(dynamic_cast<IdleStateMap*>(m.get()), nullptr);
        EXPECT_EQ(m->property("/Host/AudioDevices")->type(), 4);
    }
    setUseMeteredStateMap(false);
}

// Nothing is checked about what the single events bring about. The point is that the host can be
// destroyed, without a crash or a hang, while audio, MIDI and device events keep arriving.
TEST(HostThreadTest, ShutdownWhileAudioMidiAndDeviceEventsRun)
{
    LogCapture log;
    Rig rig("host-thread");
    EndpointSetup realTime;
    realTime.periods = 0;
    const Endpoint speakers = makeEndpoint("Speakers", "id-spk", realTime);
    const Endpoint phones = makeEndpoint("Phones", "id-phones", realTime);
    rig.lister->setEndpoints({speakers.listed, phones.listed});
    rig.lister->setDefault(AudioFlow::Render, speakers.listed);
    rig.midi.set({"Pad"}, {});

    auto host = rig.makeHost();
    CountingClient client(host.get());
    host->initDeviceIdentifier();
    ASSERT_TRUE(audiotest::waitFor([&] { return client.audioCalls.load() >= 3; }));

    std::atomic<bool> stop{false};
    // No ASSERT may stand between here and the join: it would return from the test early, and
    // destroying a std::thread that is still joinable ends the program.
    std::thread events([&] {
        for (int i = 0; !stop.load(); ++i) {
            rig.lister->fireEndpointStateChanged("id-phones", AudioEndpointActive);
            rig.lister->fireDefaultEndpointChanged(AudioFlow::Render, AudioRole::Multimedia, "id-spk");
            // A note-on message with velocity 0x40. The mask keeps the key within 0 to 127, as a
            // MIDI data byte must be: i = 130 gives key 2.
            rig.midi.pair->injectShort(0x90 | (uint32_t(i & 0x7F) << 8) | (0x40 << 16));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Twenty idle steps over at least 40 ms, so that the main thread works off device changes
    // while the other thread is raising new ones.
    for (int i = 0; i < 20; ++i) {
        host->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The events keep coming while the host goes.
    host.reset();
    // Set only now, so that the events ran through the whole destruction of the host. The reset
    // above is also needed for the client's sake: declared after the host, it would otherwise be
    // destroyed first at the end of the test.
    stop.store(true);
    events.join();
    EXPECT_GE(client.midiCalls.load(), 1);
}
