// The MIDI device on a real ALSA sequencer port, played by a sequencer
// client the test makes. Skipped, with the reason, where there is none.
#include "MIDIDeviceTestSupport.h"

#include "tests/platform/SeqPeer.h"
#include "platform/AlsaSeqPorts.h"

using namespace assignmenttest;

class MIDIDeviceAlsaTest : public InputAssignmentFixture
{
};

TEST_F(MIDIDeviceAlsaTest, ControlChangeFromASequencerClientMovesTheVolume)
{
    std::string why;
    if (!vyr::platform::alsaSeqAvailable(&why))
        GTEST_SKIP() << "ALSA sequencer unavailable here (" << why << "); the loopback tests cover the device";
    SeqPeer controller;
    ASSERT_NE(controller.seq, nullptr);
    ASSERT_GE(controller.port, 0);

    ZorletTimer::Receiver<MIDIDevice> device(1, QStringLiteral("Test Controller"), map, nullptr, timer, nullptr, nullptr);
    PortFeed feed(&device);
    const auto id = vyr::platform::MidiPortId::alsa(controller.client, controller.port);
    // Declared last, so it stops before the device and the feed go.
    vyr::ref_ptr<midiInDevice> in(new midiInDevice(id, QStringLiteral("Midi::In::Test Controller")));
    MIDIInputAssignment* a = device.createInputAssignment(2, nullptr, QString());
    a->setMessage(MIDIMessageKind::ControlChange, 7, -1, 0);
    a->setControllerType(MIDIControllerType::Fader);
    a->setSoftTakeOver(false);
    a->setDestinationPath("/Engine/Deck1/Mixer/Volume");
    device.rebuildAssignmentTables();
    set(volume[0], 0.5f);
    PropertyWatch watch(volume[0]);
    ASSERT_TRUE(in->start(&feed));

    ASSERT_TRUE(controller.controlChange(0, 7, 127));
    ASSERT_TRUE(watch.waitFor(1));
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);
    in->stop();
}
