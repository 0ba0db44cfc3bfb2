#pragma once
// The stable address of a MIDI port: an ALSA sequencer client:port pair or
// the name of an in-process loopback pair. Ports are created from it and
// found again by it after a rescan; it never depends on a list position.
// A plain value: copy it freely on any thread.

#include <string>

namespace vyr::platform {

struct MidiPortId
{
    enum class Backend { None, AlsaSequencer, Loopback };

    Backend backend = Backend::None;
    int client = -1; // ALSA sequencer client number
    int port = -1;   // ALSA sequencer port number
    std::string loopback; // name of the loopback pair

    static MidiPortId alsa(int client, int port);
    static MidiPortId loopbackPair(const std::string& name);

    bool isValid() const;
    // "alsa:20:0" or "loopback:<name>"; an invalid id gives "".
    std::string toString() const;
    // The inverse of toString; anything else gives an invalid id.
    static MidiPortId fromString(const std::string& text);

    bool operator==(const MidiPortId& o) const;
    bool operator!=(const MidiPortId& o) const { return !(*this == o); }
    bool operator<(const MidiPortId& o) const;
};

} // namespace vyr::platform
