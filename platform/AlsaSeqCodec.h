#pragma once
// Translation between MIDI bytes and ALSA sequencer events. Kept apart from
// the sequencer connection so it can be used and tested without a sequencer
// device: ALSA's MIDI event coder works on plain memory.
// One codec per connection; not for two threads at once.

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vyr::platform {

class AlsaSeqCodec
{
public:
    // A system-exclusive message longer than this leaves the encoder in
    // chunks of this size, as a driver's buffers would carry it.
    static constexpr int SysExChunk = 256;

    AlsaSeqCodec();
    ~AlsaSeqCodec();
    AlsaSeqCodec(const AlsaSeqCodec&) = delete;
    AlsaSeqCodec& operator=(const AlsaSeqCodec&) = delete;

    bool isValid() const { return m_encoder && m_decoder; }

    // What an incoming event means to the program.
    struct Incoming
    {
        std::vector<uint32_t> shortMessages; // packed, byte 0 lowest
        const uint8_t* sysEx = nullptr;      // a chunk of a SysEx message, inside the event
        size_t sysExSize = 0;
        uint32_t timeMs = 0;                 // from the event's real-time stamp, else 0
    };
    // Events that carry no MIDI bytes (subscriptions, client notices) give
    // an empty result.
    Incoming decode(const snd_seq_event_t& event);

    // Turns bytes into events, calling deliver for each complete one; a SysEx
    // event points into the codec and is valid only during deliver. Answers the
    // first negative result of deliver, else 0.
    int encode(const uint8_t* bytes, size_t size, const std::function<int(snd_seq_event_t&)>& deliver);

private:
    snd_midi_event_t* m_encoder = nullptr;
    snd_midi_event_t* m_decoder = nullptr;
};

} // namespace vyr::platform
