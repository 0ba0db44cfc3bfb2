// The MIDI device on a real ALSA sequencer port, played by a sequencer
// client the test makes. Skipped, with the reason, where there is none.
#include "MIDIDeviceTestSupport.h"

#include "platform/AlsaSeqPorts.h"

#include <alsa/asoundlib.h>

using namespace assignmenttest;

namespace {

// A sequencer client standing in for a controller.
struct SeqController
{
    snd_seq_t* seq = nullptr;
    int client = -1;
    int port = -1;
    SeqController()
    {
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
            seq = nullptr;
            return;
        }
        snd_seq_set_client_name(seq, "Test Controller");
        client = snd_seq_client_id(seq);
        port = snd_seq_create_simple_port(seq, "Faders",
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE
                                              | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }
    ~SeqController()
    {
        if (seq)
            snd_seq_close(seq);
    }
    bool controlChange(int channel, int number, int value)
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_controller(&ev, channel, number, value);
        return snd_seq_event_output_direct(seq, &ev) >= 0;
    }
};

} // namespace

class MIDIDeviceAlsaTest : public InputAssignmentFixture
{
};

TEST_F(MIDIDeviceAlsaTest, ControlChangeFromASequencerClientMovesTheVolume)
{
    std::string why;
    if (!vyr::platform::alsaSeqAvailable(&why))
        GTEST_SKIP() << "ALSA sequencer unavailable here (" << why << "); the loopback tests cover the device";
    SeqController controller;
    ASSERT_NE(controller.seq, nullptr);
    ASSERT_GE(controller.port, 0);

    MIDIDevice device(1, QStringLiteral("Test Controller"), map, nullptr, timer, nullptr, nullptr);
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
