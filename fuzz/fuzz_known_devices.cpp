// The known-devices list ("Devices/KnownDevices.xml") as the device
// identifier reads it: every description it yields is matched against MIDI
// port names made from the list's own patterns and names, as a controller
// of that make would show its ports.
#include "FuzzSupport.h"

#include "devices/MidiDeviceIdentifier.h"
#include "devices/vyrDeviceIdentifier.h"
#include "devices/vyrDeviceIdentifierPrivate.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString file = fuzz::scratchPath(QStringLiteral("KnownDevices.xml"));
    if (!fuzz::writeFile(file, data, size))
        return 0;
    std::vector<vyrDeviceDescriptionPtr> descriptions = vyrDeviceIdentifierPrivate::loadKnownDevices(file);

    QStringList ports;
    for (size_t i = 0; i < descriptions.size() && i < 16; ++i) {
        const vyrDeviceDescriptionPtr& d = descriptions[i];
        if (!d)
            continue;
        const QString pattern = d->classProperty(vyrDeviceDescription::Midi, QStringLiteral("driverNamePattern"));
        ports << QStringLiteral("Midi::In::") + pattern
              << QStringLiteral("Midi::Out::2- ") + pattern + QStringLiteral(" MIDI 1")
              << QStringLiteral("Midi::In::MIDIIN2 (") + d->realName() + QStringLiteral(")");
        d->vendorId();
        d->deviceId();
        d->hasMidiKeyboard();
    }
    MidiDeviceIdentifier midi(QString(), nullptr, descriptions);
    vyrIdentifiedDeviceList found;
    const QStringList matched = midi.matchDescriptions(ports, descriptions, found);
    QStringList rest = ports;
    for (const QString& m : matched)
        rest.removeAll(m);
    midi.matchCandidates(rest, MidiDeviceIdentifier::groupCandidates(rest, false), found);

    vyrDeviceIdentifier identifier(nullptr, file);
    identifier.identifyNames(ports);
    identifier.realNameFor(0x1234, 0x5678);
    return 0;
}
