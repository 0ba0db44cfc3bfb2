// MIDI input as a controller sends it: a raw byte stream that the sequencer
// codec turns into events and back into what the driver hands over (short
// messages and system-exclusive chunks), or driver deliveries chosen
// directly (short messages, chunks of any cut, dropped buffers). Either way
// an open input port accumulates and delivers the messages to a listener.
//
// Input: one byte whose bit 0 picks the way (0 byte stream, 1 deliveries),
// then the bytes. Deliveries: an op byte (bits 0-1: short message from the
// next 3 bytes, chunk of the length in the next byte, dropped buffer,
// wait for delivery), then its bytes.
#include "FuzzSupport.h"

#include "devices/midiInDevice.h"
#include "devices/vyrMidiListener.h"
#include "platform/AlsaSeqCodec.h"
#include "platform/MidiLoopback.h"

#include <algorithm>
#include <vector>

namespace {

using vyr::platform::AlsaSeqCodec;
using vyr::platform::MidiLoopback;
using vyr::platform::MidiPortId;

const std::string PairName = "fuzz";

// Looks at every byte of what it is given, as a mapping would.
struct Listener : vyrMidiListener
{
    void deviceMessage(vyrDevice*, int count, const vyrMidiMessage* messages) override
    {
        for (int i = 0; i < count; ++i) {
            for (int b = 0; b < messages[i].size(); ++b)
                sum += messages[i].data()[b];
            messages[i].toHex();
        }
    }
    unsigned sum = 0;
};

void feedStream(MidiLoopback& pair, const uint8_t* data, size_t size)
{
    AlsaSeqCodec codec;
    codec.encode(data, size, [&](snd_seq_event_t& event) {
        const AlsaSeqCodec::Incoming in = codec.decode(event);
        for (uint32_t packed : in.shortMessages)
            pair.injectShort(packed);
        if (in.sysEx && in.sysExSize > 0)
            pair.injectLong(std::vector<uint8_t>(in.sysEx, in.sysEx + in.sysExSize));
        return 0;
    });
}

void feedDeliveries(MidiLoopback& pair, const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op & 3) {
        case 0: {
            uint32_t packed = 0;
            for (int i = 0; i < 3 && at < size; ++i)
                packed |= uint32_t(data[at++]) << (8 * i);
            pair.injectShort(packed);
            break;
        }
        case 1: {
            if (at >= size)
                break;
            const size_t wanted = size_t(data[at++]) + 1;
            const size_t n = std::min(wanted, size - at);
            if (n > 0)
                pair.injectLong(std::vector<uint8_t>(data + at, data + at + n));
            at += n;
            break;
        }
        case 2: pair.injectLongError(); break;
        default: pair.flush(); break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::shared_ptr<MidiLoopback> pair = MidiLoopback::create(PairName);
    if (size < 1)
        return 0;
    Listener listener;
    vyr::ref_ptr<midiInDevice> in =
        vyr::make_ref<midiInDevice>(MidiPortId::loopbackPair(PairName), QStringLiteral("Midi::In::fuzz"));
    if (!in->start(&listener))
        return 0;
    if ((data[0] & 1) == 0)
        feedStream(*pair, data + 1, size - 1);
    else
        feedDeliveries(*pair, data + 1, size - 1);
    pair->flush();
    in->pendingSysExBytes();
    in->stop();
    return 0;
}
