/*
 * Checks the text that writeDeviceListing produces for a manager over endpoints and MIDI ports of
 * the test's choosing. A test fills the lister and, where it wants ports, the port lists;
 * listing() then builds a manager and an identifier on them, writes into a string and takes both
 * down again. One test compares whole texts for a machine with nothing but the null device, the
 * other looks for the expected parts once a card and ports are present.
 */
#include "tests/support/LogCapture.h"
#include "AudioTestSupport.h"
#include "DeviceListTestSupport.h"

#include "devices/tools/DeviceListing.h"
#include "devices/vyrDeviceIdentifier.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrHostCallback.h"
#include "platform/AudioEndpointLister.h"
#include "platform/NullAudioEndpoint.h"

#include <gtest/gtest.h>

#include <QTextStream>

using namespace devlist;
using namespace vyr::platform;

namespace {

// "Audio::Default" as the system lister hands it out on a machine without a
// sound card: the null device under the default name.
AudioEndpointPtr nullDefaultOutput()
{
    // The config sets only the flow. The name Audio::Default and the connected id come from the
    // ListedAudioEndpoint wrapped around the null endpoint.
    NullAudioConfig cfg;
    cfg.flow = AudioFlow::Render;
    return std::make_shared<ListedAudioEndpoint>(
        std::make_shared<NullAudioEndpoint>(cfg), QString::fromLatin1(DefaultAudioEndpointName),
        endpointConnectedId(QStringLiteral("{2}.\\\\?\\null#default"), QStringLiteral("default"), 0,
                            AudioFlow::Render));
}

class DeviceListingTest : public ::testing::Test
{
protected:
    // The listing of a manager over the test's endpoints and MIDI ports.
    QString listing(bool all, const QString& sequencerProblem = QString())
    {
        // The manager lives only inside this call, so a test has to set endpoints, default and
        // ports before it calls listing().
        vyrDeviceManager::Options options;
        options.endpoints = lister;
        options.hotPlugger = hot.plugger;
        options.midiPorts = midi.lister();
        vyrDeviceManagerPtr manager(new vyrDeviceManager(&callback, options));
        QString text;
        {
            // The identifier is given the bare manager pointer, so the inner block ends its life
            // before manager.reset(). The stream goes there too and is flushed into text by then.
            vyrDeviceIdentifier identifier(manager.get(), QString());
            QTextStream out(&text);
            DeviceListingOptions listingOptions;
            listingOptions.all = all;
            listingOptions.sequencerProblem = sequencerProblem;
            writeDeviceListing(out, *manager, identifier, listingOptions);
        }
        manager.reset();
        return text;
    }

    LogCapture log;
    vyrHostCallback callback;
    std::shared_ptr<SnapshotAudioEndpointLister> lister = std::make_shared<SnapshotAudioEndpointLister>();
    HotPlug hot;
    MidiPorts midi{"listing"};
};

} // namespace

TEST_F(DeviceListingTest, WithoutCardsOrPortsListsTheNullDeviceAndSaysWhy)
{
    const AudioEndpointPtr null = nullDefaultOutput();
    lister->setEndpoints({null});
    lister->setDefault(AudioFlow::Render, null);
    const QString seqProblem = QStringLiteral("cannot open the sequencer: No such file or directory");

    struct Case
    {
        const char* what;
        bool all;
        QString sequencerProblem;
        QString expected;
    };
    const QString noCard =
        QStringLiteral("No sound card found: the program plays into the null device \"Audio::Default\".\n"
                       "No MIDI port found.\n");
    const QString noSequencer =
        QStringLiteral("MIDI needs the ALSA sequencer, which is not available (cannot open the sequencer: No such "
                       "file or directory): load its kernel module with \"modprobe snd-seq\" (as root).\n");
    const QString nullLine = QStringLiteral("Audio::Default  audio  (null device: no sound, played to its own clock)\n");
    // The notes depend on sequencerProblem: with one, the sequencer note follows the no-port line
    // and quotes the problem in brackets. With all set, the four type sections come first and the
    // same null device line moves, indented by two spaces, under an Identified heading.
    const Case cases[] = {
        {"identified only", false, QString(), nullLine + noCard},
        {"no sequencer", false, seqProblem, nullLine + noCard + noSequencer},
        {"every type",
         true,
         seqProblem,
         QStringLiteral("Audio inputs:\n  none\n"
                        "Audio outputs:\n  Audio::Default  (2 channels, 48000 Hz, default, null device)\n"
                        "MIDI inputs:\n  none\n"
                        "MIDI outputs:\n  none\n"
                        "Identified:\n  ")
             + nullLine + noCard + noSequencer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listing(c.all, c.sequencerProblem), c.expected) << c.what;
}

TEST_F(DeviceListingTest, CardsAndPortsAreListedWithoutTheNotes)
{
    const AudioEndpointPtr speakers = output("Speakers", "id-out");
    lister->setEndpoints({speakers, input("Mic", "id-mic")});
    lister->setDefault(AudioFlow::Render, speakers);
    // The same name in both directions lets the identified device pair the two ports, which the
    // midi fragment below checks.
    midi.set({"Pad"}, {"Pad"});

    // The text is compared exactly up to the Identified heading. The lines after it are only
    // searched for fragments, so their order and remaining wording are left open.
    const QString text = listing(true);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Audio inputs:\n  Mic  (2 channels, 48000 Hz)\n"
                                               "Audio outputs:\n  Speakers  (2 channels, 48000 Hz, default)\n"
                                               "MIDI inputs:\n  Midi::In::Pad\n"
                                               "MIDI outputs:\n  Midi::Out::Pad\n"
                                               "Identified:\n")))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("  Speakers")));
    EXPECT_TRUE(text.contains(QStringLiteral("midi: in \"Pad\", out \"Pad\""))) << qPrintable(text);
    // The null device mark and the no-card and no-port notes belong to an empty machine. The
    // sequencer note stays away as well, since listing(true) passes no sequencer problem.
    EXPECT_FALSE(text.contains(QStringLiteral("null device")));
    EXPECT_FALSE(text.contains(QStringLiteral("No sound card")));
    EXPECT_FALSE(text.contains(QStringLiteral("No MIDI port")));
    EXPECT_FALSE(text.contains(QStringLiteral("snd-seq")));
}
