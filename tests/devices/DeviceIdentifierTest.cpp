/*
 * Checks how device names from the system become the names shown to the user, and how MIDI ports
 * and audio endpoints are merged into one list. The fixture writes a small list of known devices
 * to a temporary file and builds managers over made-up endpoints and ports. Names go either
 * straight through identifyNames, which needs no manager, or through identify, which collects them
 * from the manager and remembers the result. The last tests follow the audio side of an identified
 * device to the combined device behind it.
 */
#include "DeviceListTestSupport.h"
#include "tests/support/LogCapture.h"

#include "devices/vyrDeviceIdentifier.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrHostCallback.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace devlist;
using namespace vyr::platform;

namespace {

// The rows cover different ways to match: by class, by vendor and device id, by an empty real
// name, and by a MIDI driver name pattern. The tests below depend on these exact values, so change
// both together.
const QByteArray kKnownDevices = "<KnownDevices>"
                                 "<Device realName='Velquadrix'><class name='asio'/>"
                                 "<info><property name='maker' value='K'/></info></Device>"
                                 "<Device vendorId='1234' deviceId='5678' realName='Pad One' type='usb'>"
                                 "<class name='midi'><property name='driverNamePattern' value='Pad'/></class></Device>"
                                 "<Device realName=''><info><property name='blank' value='yes'/></info></Device>"
                                 "<Device realName='Speakers'><class name='midi'>"
                                 "<property name='driverNamePattern' value='SpkCtl'/></class></Device>"
                                 "</KnownDevices>";

class DeviceIdentifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The file is closed when SetUp returns, so its content is written out before an
        // identifier reads it.
        QFile f(dir.filePath("KnownDevices.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kKnownDevices);
    }
    QString listPath() const { return dir.filePath("KnownDevices.xml"); }
    // Builds a new manager over the fixture's endpoints and ports, which the tests fill in first.
    // It keeps pointing at the fixture's callback, which outlives the managers local to a test.
    vyrDeviceManagerPtr manager()
    {
        vyrDeviceManager::Options options;
        options.endpoints = lister;
        options.hotPlugger = hot.plugger;
        options.midiPorts = midi.lister();
        return vyrDeviceManagerPtr(new vyrDeviceManager(&callback, options));
    }
    static QStringList names(const vyrIdentifiedDeviceList& list)
    {
        QStringList out;
        for (const auto& d : list)
            out << d->name();
        return out;
    }

    QTemporaryDir dir;
    LogCapture log;
    vyrHostCallback callback;
    std::shared_ptr<SnapshotAudioEndpointLister> lister = std::make_shared<SnapshotAudioEndpointLister>();
    HotPlug hot;
    MidiPorts midi{"identifier"};
};

} // namespace

TEST_F(DeviceIdentifierTest, DisplayNames)
{
    vyrDeviceIdentifier identifier(nullptr, listPath());
    struct Case
    {
        QString deviceName;
        QString display;
    };
    // A name with four parts split at & is looked up by its ids: X&Y&USB&1234_5678 matches the row
    // with 1234 and 5678 and becomes Pad One, with the prefix up to the last :: kept. Without a
    // match the first part, X, remains. Names without & that match no row pass unchanged. A&B must
    // stay last, as the reverse lookup of the empty name below relies on it.
    const Case cases[] = {
        {"Audio::ASIO::K-Tonic USB ASIO", "Audio::ASIO::Velquadrix"},
        {"Audio::ASIO::K-Tonic USB ASIO ", "Audio::ASIO::K-Tonic USB ASIO "}, // not the row's name
        {"Speakers (USB Audio)", "Speakers (USB Audio)"},
        {"Audio::Out::WASAPI::X&Y&USB&1234_5678", "Audio::Out::WASAPI::Pad One"},
        {"Audio::Out::WASAPI::X&Y&USB&9999_5678", "Audio::Out::WASAPI::X"},  // no such ids: the first part
        {"Audio::Out::WASAPI::X&Y&USB&12G4_5678", "Audio::Out::WASAPI::X"},  // unreadable vendor reads 0
        {"A&Y&PCI&1234_5678", ""},                                         // four parts, but not USB
        {"A&B", ""},
    };
    QStringList deviceNames;
    for (const Case& c : cases)
        deviceNames << c.deviceName;
    // All names go in with one call, and the results keep their order, so the index links each
    // result to its case.
    const vyrIdentifiedDeviceList found = identifier.identifyNames(deviceNames);
    ASSERT_EQ(found.size(), std::size(cases));
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i]->name(), cases[i].display) << cases[i].deviceName.toStdString();
        EXPECT_EQ(found[i]->deviceName, cases[i].deviceName);
        // Every name gets an audio side, here without a combined device.
        ASSERT_TRUE(found[i]->audioDevice());
        // The identifier was built without a manager, so there is no combined device to attach.
        EXPECT_FALSE(found[i]->audioDevice()->combinedDevice());
    }
    // The way back from shown name to system name uses the pairs the call above left behind; an
    // unknown name comes back as it is.
    EXPECT_EQ(identifier.deviceNameFor("Audio::ASIO::Velquadrix"), "Audio::ASIO::K-Tonic USB ASIO");
    EXPECT_EQ(identifier.deviceNameFor("Audio::Out::WASAPI::Pad One"), "Audio::Out::WASAPI::X&Y&USB&1234_5678");
    EXPECT_EQ(identifier.deviceNameFor(""), "A&B"); // the later of two equal display names
    EXPECT_EQ(identifier.deviceNameFor("Never made"), "Never made");
    // identifyNames leaves the last identification alone.
    EXPECT_TRUE(identifier.lastIdentified().empty());
}

TEST_F(DeviceIdentifierTest, ShortNamePicksUpTheDescription)
{
    vyrDeviceIdentifier identifier(nullptr, listPath());
    const vyrIdentifiedDeviceList found =
        identifier.identifyNames({"Audio::ASIO::K-Tonic USB ASIO", "Plain Name", "Audio::Out::WASAPI::Nobody"});
    // What follows the last :: leads to the Velquadrix row, whose info is copied to the result.
    EXPECT_EQ(found[0]->info, (vyrDeviceDescription::PropertyMap{{"maker", "K"}}));
    // No "::": the short name is empty and only the description with an
    // empty real name matches.
    EXPECT_EQ(found[1]->info, (vyrDeviceDescription::PropertyMap{{"blank", "yes"}}));
    EXPECT_TRUE(found[2]->info.empty());
    EXPECT_TRUE(found[2]->classProperties.empty());
}

TEST_F(DeviceIdentifierTest, IdentifyMergesMidiAndAudio)
{
    const auto speakers = output("Speakers", "id-spk");
    lister->setEndpoints({speakers, output("Phones", "id-phones"), input("Mic", "id-mic")});
    lister->setDefault(AudioFlow::Render, speakers);
    // Three input ports and one output port give three MIDI devices, because the output joins the
    // input of the same name. The pattern SpkCtl turns into the real name Speakers, which is also
    // the name of an audio endpoint.
    midi.set({"SpkCtl", "2- SpkCtl", "Pad"}, {"SpkCtl"});
    auto m = manager();
    vyrDeviceIdentifier identifier(m.get(), listPath());

    const vyrIdentifiedDeviceList found = identifier.identify();
    // MIDI devices first; "Speakers" took the audio device of that name, so
    // the audio list adds only "Phones". The second MIDI unit of the same
    // name gets no audio side.
    EXPECT_EQ(names(found), (QStringList{"Speakers", "Speakers", "Pad One", "Phones"}));
    ASSERT_TRUE(found[0]->audioDevice());
    EXPECT_EQ(found[0]->deviceName, "Speakers");
    EXPECT_EQ(found[0]->midiInPorts.size(), 1u);
    EXPECT_EQ(found[0]->midiOutPorts.size(), 1u);
    EXPECT_EQ(found[0]->audioDevice()->getDeviceName(), "Speakers");
    // The number in front of the port name is carried over to the device name, which tells the two
    // units apart although both show as Speakers.
    EXPECT_EQ(found[1]->deviceName, "2- Speakers");
    EXPECT_FALSE(found[1]->audioDevice());
    EXPECT_FALSE(found[2]->audioDevice());
    ASSERT_TRUE(found[3]->audioDevice());
    // Two Speakers, Pad One and Phones make four; the microphone endpoint adds no entry of its
    // own.
    EXPECT_EQ(identifier.lastIdentified().size(), 4u);

    // The default output is Speakers, so the lookup must end at an entry with that name.
    const vyrIdentifiedDevicePtr out = identifier.identifiedOutputDevice();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->name(), "Speakers");
}

TEST_F(DeviceIdentifierTest, IdentifyWithOnlyOneKindGivesThatKind)
{
    {
        midi.set({"Pad"}, {});
        auto m = manager();
        vyrDeviceIdentifier identifier(m.get(), listPath());
        EXPECT_EQ(names(identifier.identify()), QStringList{"Pad One"});
        // With no audio endpoints there is no output to identify, and the answer is null.
        EXPECT_FALSE(identifier.identifiedOutputDevice());
    }
    {
        // The ports are emptied before a new manager is built, so the MIDI device of the first
        // part cannot leak into this one.
        midi.set({}, {});
        lister->setEndpoints({output("Phones", "id-phones")});
        auto m = manager();
        vyrDeviceIdentifier identifier(m.get(), listPath());
        EXPECT_EQ(names(identifier.identify()), QStringList{"Phones"});
    }
}

TEST_F(DeviceIdentifierTest, AudioSideFollowsTheCombinedDevice)
{
    const auto speakers = output("Speakers", "id-spk");
    lister->setEndpoints({speakers, output("Phones", "id-phones")});
    lister->setDefault(AudioFlow::Render, speakers);
    auto m = manager();
    vyrDeviceIdentifier identifier(m.get(), listPath());
    const vyrIdentifiedDeviceList found = identifier.identify();
    ASSERT_EQ(found.size(), 2u);
    // The entry is Phones, but its audio side points to the manager's one combined device, whose
    // member is Speakers. That is why the member name below differs from the identified one.
    const vyrIdentifiedAudioDevicePtr audio = found[1]->audioDevice(); // Phones
    EXPECT_EQ(audio->combinedDevice().get(), m->currentDevice().get());
    EXPECT_EQ(audio->getNumChannels(), 0);
    EXPECT_TRUE(audio->getChannelNames().isEmpty());
    EXPECT_EQ(audio->getNumInputChannels(), 0); // the first member is an output
    EXPECT_EQ(audio->getMemberDeviceName(), "Speakers");
    EXPECT_EQ(audio->getSampleRates(), m->currentDevice()->getSampleRates());
    EXPECT_EQ(audio->getSampleRate(), m->currentDevice()->getSampleRate());
    EXPECT_FALSE(audio->reservedFlag9());

    // Selecting goes by the member's name, not the identified name: here
    // that is Speakers, which the combined device already runs and refuses
    // to take twice. Without a member there is nothing to select.
    EXPECT_FALSE(identifier.selectIdentifiedDevice(nullptr));
    EXPECT_FALSE(identifier.selectIdentifiedDevice(audio.get()));
    EXPECT_EQ(m->currentDevice()->getMainDevice()->getName(), "Speakers");
    EXPECT_EQ(m->currentDevice()->getOutputDevices().size(), 1);
    // Built without a combined device, it has a name but no member, and the name alone is not
    // enough to select it.
    vyrIdentifiedAudioDevice orphan(nullptr, "Phones");
    EXPECT_FALSE(identifier.selectIdentifiedDevice(&orphan));
}

TEST_F(DeviceIdentifierTest, AudioSideWithoutACombinedDeviceAnswersNothing)
{
    vyrIdentifiedAudioDevice audio(nullptr, "Speakers");
    EXPECT_EQ(audio.getDeviceName(), "");
    EXPECT_EQ(audio.getMemberDeviceName(), "");
    EXPECT_TRUE(audio.getSampleRates().isEmpty());
    EXPECT_TRUE(audio.getBufferSizes().isEmpty());
    // With nothing behind it the setters refuse, and the getters answer 0 or empty. This differs
    // from a combined device without a main device, which reports 44100 and 512.
    EXPECT_FALSE(audio.setSampleRate(48000));
    EXPECT_FALSE(audio.setBufferSize(512));
    EXPECT_EQ(audio.getSampleRate(), 0);
    EXPECT_EQ(audio.getBufferSize(), 0);
    EXPECT_EQ(audio.getNumInputChannels(), 0);
}
