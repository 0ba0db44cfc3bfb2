#pragma once
// MIDI connections over the ALSA sequencer. Each connection is a sequencer
// client of the program ("Vesklin") with one port subscribed to the far
// port: an input reads it on a thread of its own, an output writes to it
// directly. Where the sequencer cannot be opened (no /dev/snd/seq), opening
// fails with AlsaSeqUnavailable and alsaSeqUnavailableReason() says why.

#include "platform/AlsaSeqCodec.h"
#include "platform/MidiDriver.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vyr::platform {

constexpr int AlsaSeqUnavailable = -100001;

// Whether a sequencer client can be opened now; *why gets the reason when not.
bool alsaSeqAvailable(std::string* why = nullptr);
std::string alsaSeqUnavailableReason();

// Sequencer clients opened by this process, so that listings leave them out.
bool isOwnAlsaSeqClient(int client);

// A port as the sequencer describes it, for the listing rules.
struct AlsaSeqPortEntry
{
    int client = 0;
    int port = 0;
    std::string clientName;
    std::string portName;
    unsigned int capability = 0; // SND_SEQ_PORT_CAP_*
    int clientPid = -1;          // -1 when the sequencer does not say
};

// Whether a listing of direction shows entry: not the system client, not
// "Midi Through", not a port of this process, exported, and readable (for
// inputs) or writable (for outputs) by subscription.
bool alsaSeqPortListed(const AlsaSeqPortEntry& entry, MidiDirection direction, int ownPid);

std::vector<MidiPortInfo> listAlsaSeqPorts(MidiDirection direction, int* error = nullptr);

class AlsaSeqInput final : public MidiInputConnection
{
public:
    static std::unique_ptr<AlsaSeqInput> open(const MidiPortId& source, MidiInputHandler* handler, int* error);
    ~AlsaSeqInput() override;

    int start() override;
    int stop() override;

private:
    AlsaSeqInput() = default;
    void run();
    void dispatch(const snd_seq_event_t& event);

    snd_seq_t* m_seq = nullptr;
    int m_client = -1;
    int m_port = -1;
    int m_queue = -1;
    MidiPortId m_source;
    MidiInputHandler* m_handler = nullptr;
    AlsaSeqCodec m_codec;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

class AlsaSeqOutput final : public MidiOutputConnection
{
public:
    static std::unique_ptr<AlsaSeqOutput> open(const MidiPortId& destination, int* error);
    ~AlsaSeqOutput() override;

    int sendShort(uint32_t packed) override;
    // Writes the whole message before returning: the sequencer has copied
    // it when the call comes back, so the buffer is done at once.
    int sendLong(MidiLongBuffer& buffer) override;
    void reset() override;

private:
    AlsaSeqOutput() = default;
    int write(const uint8_t* bytes, size_t size);

    snd_seq_t* m_seq = nullptr;
    int m_client = -1;
    int m_port = -1;
    MidiPortId m_destination;
    AlsaSeqCodec m_codec;
};

} // namespace vyr::platform
