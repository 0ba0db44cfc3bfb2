/*
 * Converts between MIDI bytes and ALSA sequencer events with two separate coders, one per
 * direction. Either coder may be null after a failed allocation: decode() then loses only short
 * messages, while encode() fails outright. SysEx is passed on by pointer in both directions, so
 * its bytes must be used before the event goes away.
 */
#include "platform/AlsaSeqCodec.h"

#include "platform/MidiDriver.h"

namespace vyr::platform {

AlsaSeqCodec::AlsaSeqCodec()
{
    if (snd_midi_event_new(SysExChunk, &m_encoder) < 0)
        m_encoder = nullptr;
    // Parameter-number and 14-bit controller events decode to at most four
    // three-byte messages; the decoder needs no more room than that.
    if (snd_midi_event_new(16, &m_decoder) < 0)
        m_decoder = nullptr;
    // decode() finds each message's length from its first byte, so running status would break the
    // split.
    if (m_decoder)
        snd_midi_event_no_status(m_decoder, 1); // every message with its own status byte
}

AlsaSeqCodec::~AlsaSeqCodec()
{
    if (m_encoder)
        snd_midi_event_free(m_encoder);
    if (m_decoder)
        snd_midi_event_free(m_decoder);
}

AlsaSeqCodec::Incoming AlsaSeqCodec::decode(const snd_seq_event_t& event)
{
    Incoming in;
    if ((event.flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL) {
        const uint64_t ms = uint64_t(event.time.time.tv_sec) * 1000u + event.time.time.tv_nsec / 1000000u;
        // A stamp of 2 s and 345678901 ns gives 2345; the 32-bit value wraps after about 49.7
        // days.
        in.timeMs = uint32_t(ms);
    }
    if (event.type == SND_SEQ_EVENT_SYSEX) {
        if ((event.flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE
            && event.data.ext.ptr && event.data.ext.len > 0) {
            in.sysEx = static_cast<const uint8_t*>(event.data.ext.ptr);
            in.sysExSize = event.data.ext.len;
        }
        return in;
    }
    if (!m_decoder)
        return in;
    unsigned char buf[16];
    const long n = snd_midi_event_decode(m_decoder, buf, sizeof buf, &event);
    if (n <= 0)
        return in;
    long pos = 0;
    while (pos < n) {
        const int len = midiMessageLength(buf[pos]);
        // A zero length would never advance pos, and a cut-off tail would be read past n.
        if (len == 0 || pos + len > n)
            break;
        uint32_t packed = 0;
        // The bytes 90 3C 64 become 0x643C90.
        for (int i = 0; i < len; ++i)
            packed |= uint32_t(buf[pos + i]) << (8 * i);
        in.shortMessages.push_back(packed);
        pos += len;
    }
    return in;
}

int AlsaSeqCodec::encode(const uint8_t* bytes, size_t size, const std::function<int(snd_seq_event_t&)>& deliver)
{
    if (!m_encoder)
        return -ENOMEM;
    // Drops any partial message left by an earlier call, so each call must begin with a status
    // byte.
    snd_midi_event_reset_encode(m_encoder);
    for (size_t i = 0; i < size; ++i) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        const int r = snd_midi_event_encode_byte(m_encoder, bytes[i], &ev);
        if (r < 0)
            return r;
        // Most bytes only fill the encoder; 600 bytes of SysEx are delivered as 256, 256 and 88.
        if (r == 1 && ev.type != SND_SEQ_EVENT_NONE) {
            const int e = deliver(ev);
            if (e < 0)
                return e;
        }
    }
    return 0;
}

} // namespace vyr::platform
