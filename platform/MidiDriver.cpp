/*
 * Routes each port request to the ALSA sequencer or the in-process loopback according to the id's
 * backend, and merges both into one port list. Errors travel as integers, zero meaning none, which
 * midiErrorText turns into words.
 */
#include "platform/MidiDriver.h"

#include "platform/AlsaSeqPorts.h"
#include "platform/MidiLoopback.h"

#include <alsa/asoundlib.h>

#include <cerrno>

namespace vyr::platform {

// Total length including the status byte: 0x90 gives 3, 0xC5 gives 2, 0xF8 gives 1. A data byte
// gives 0. 0xF0 also gives 1, so the length of a system exclusive message cannot be taken from
// here.
int midiMessageLength(uint8_t status) noexcept
{
    if (status < 0x80)
        return 0;
    if (status < 0xC0)
        return 3;
    if (status < 0xE0)
        return 2;
    if (status < 0xF0)
        return 3;
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        return 1;
    }
}

std::unique_ptr<MidiInputConnection> openMidiInput(const MidiPortId& id, MidiInputHandler* handler,
                                                   int* error)
{
    int dummy = 0;
    // Lets the code below set an error even when the caller passed null.
    int& err = error ? *error : dummy;
    err = 0;
    switch (id.backend) {
    case MidiPortId::Backend::AlsaSequencer:
        return AlsaSeqInput::open(id, handler, &err);
    case MidiPortId::Backend::Loopback:
        return MidiLoopback::openInput(id.loopback, handler, &err);
    case MidiPortId::Backend::None:
        break;
    }
    err = -EINVAL;
    return nullptr;
}

std::unique_ptr<MidiOutputConnection> openMidiOutput(const MidiPortId& id, int* error)
{
    int dummy = 0;
    int& err = error ? *error : dummy;
    err = 0;
    switch (id.backend) {
    case MidiPortId::Backend::AlsaSequencer:
        return AlsaSeqOutput::open(id, &err);
    case MidiPortId::Backend::Loopback:
        return MidiLoopback::openOutput(id.loopback, &err);
    case MidiPortId::Backend::None:
        break;
    }
    err = -EINVAL;
    return nullptr;
}

std::vector<MidiPortInfo> listMidiPorts(MidiDirection direction, int* error)
{
    std::vector<MidiPortInfo> ports = listAlsaSeqPorts(direction, error);
    // Loopback ports are added even if listing the ALSA ports reported an error, so a non-empty
    // list does not mean success.
    for (const std::string& name : MidiLoopback::names()) {
        MidiPortInfo info;
        info.id = MidiPortId::loopbackPair(name);
        info.name = name;
        info.clientName = name;
        ports.push_back(info);
    }
    return ports;
}

std::string midiErrorText(int error)
{
    if (error == 0)
        return "no error";
    if (error == -ENODEV)
        return "no such MIDI port";
    if (error == -EBUSY)
        return "the MIDI port is already in use";
    if (error == -EINVAL)
        return "invalid MIDI port or message";
    if (error == AlsaSeqUnavailable)
        return "the ALSA sequencer is not available on this machine (" + alsaSeqUnavailableReason() + ")";
    // Codes not matched above get ALSA's own text.
    return snd_strerror(error);
}

} // namespace vyr::platform
