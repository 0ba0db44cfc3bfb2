/*
 * Prints the device report in up to three parts: an optional list by type, the identified devices,
 * and closing notes on what is absent. A first pass over the audio devices separates real cards
 * from null devices. Its results serve later, when the names mark identified entries and the card
 * flag decides on the closing note.
 */
#include "devices/tools/DeviceListing.h"

#include "devices/vyrAudioDevice.h"
#include "devices/vyrDeviceIdentifier.h"
#include "devices/vyrDeviceManager.h"

#include <QStringList>
#include <QTextStream>

namespace {

// The program's null device: the output "Audio::Default" falls back to
// when there is no sound card to play into.
bool isNullDevice(const vyrDevicePtr& device)
{
    return device->getPropertyString(QStringLiteral("TYPE")) == QLatin1String("NULL");
}

// Joins the ports in one line, inputs first, such as: in "A", out "B". A device without ports
// gives an empty string, which the caller uses to leave out the midi part.
QString portList(const vyrIdentifiedDevicePtr& d)
{
    QStringList parts;
    for (const auto& p : d->midiInPorts)
        parts << QStringLiteral("in \"%1\"").arg(p->name);
    for (const auto& p : d->midiOutPorts)
        parts << QStringLiteral("out \"%1\"").arg(p->name);
    return parts.join(QStringLiteral(", "));
}

} // namespace

void writeDeviceListing(QTextStream& out, const vyrDeviceManager& manager, vyrDeviceIdentifier& identifier,
                        const DeviceListingOptions& options)
{
    bool anyCard = false;
    // Kept by name, because identified devices are matched to them through deviceName below.
    QStringList nullDevices;
    for (int type : {vyrDevice::AudioIn, vyrDevice::AudioOut}) {
        for (const vyrDevicePtr& d : manager.getDevices(type)) {
            if (isNullDevice(d))
                nullDevices << d->getName();
            else
                anyCard = true;
        }
    }
    const bool anyMidi =
        !manager.getDevices(vyrDevice::MidiIn).empty() || !manager.getDevices(vyrDevice::MidiOut).empty();

    if (options.all) {
        // The index is also the type passed to getDevices, so these labels must stay in the order
        // of the device type values.
        const char* kinds[] = {"Audio inputs", "Audio outputs", "MIDI inputs", "MIDI outputs"};
        for (int type = 0; type < 4; ++type) {
            out << kinds[type] << ":\n";
            const std::vector<vyrDevicePtr> devices = manager.getDevices(type);
            if (devices.empty())
                out << "  none\n";
            for (const vyrDevicePtr& d : devices) {
                out << "  " << d->getName();
                // MIDI ports fail this cast and are listed by name alone.
                if (auto* audio = dynamic_cast<vyrAudioDevice*>(d.get()))
                    out << "  (" << audio->getNumChannels() << " channels, " << audio->getSampleRate() << " Hz"
                        << (audio->isDefault() ? ", default" : "") << (isNullDevice(d) ? ", null device" : "")
                        << ")";
                out << "\n";
            }
        }
        out << "Identified:\n";
    }

    const QString indent = options.all ? QStringLiteral("  ") : QString();
    for (const vyrIdentifiedDevicePtr& d : identifier.identify()) {
        out << indent << d->name();
        // The device's own name is added only where identification gave it a different one.
        if (d->deviceName != d->name())
            out << "  [" << d->deviceName << "]";
        if (d->audioDevice())
            out << "  audio";
        if (nullDevices.contains(d->deviceName))
            out << "  (null device: no sound, played to its own clock)";
        const QString ports = portList(d);
        if (!ports.isEmpty())
            out << "  midi: " << ports;
        out << "\n";
    }

    // A null device does not count as a card, so this note can follow a listing that is not empty.
    if (!anyCard)
        out << "No sound card found: the program plays into the null device \"Audio::Default\".\n";
    if (!anyMidi)
        out << "No MIDI port found.\n";
    if (!options.sequencerProblem.isEmpty())
        out << "MIDI needs the ALSA sequencer, which is not available (" << options.sequencerProblem
            << "): load its kernel module with \"modprobe snd-seq\" (as root).\n";
    out.flush();
}
