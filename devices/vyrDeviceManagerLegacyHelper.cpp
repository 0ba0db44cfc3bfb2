/*
 * Collects device names by asking the manager for one type at a time, and narrows the MIDI names
 * to one direction by their text. Both directional lists are filtered from the same complete list,
 * so they keep its relative order.
 */
#include "devices/vyrDeviceManagerLegacyHelper.h"

#include "devices/vyrDeviceManager.h"

namespace {

QStringList namesOf(const vyrDeviceManager* manager, int type)
{
    QStringList names;
    if (!manager)
        return names;
    for (const vyrDevicePtr& d : manager->getDevices(type))
        names << d->getName();
    return names;
}

// The match is case-sensitive and goes by name, not by type: a port whose name lacks the prefix
// stays in the complete list but appears in neither directional one.
QStringList withPrefix(const QStringList& ids, const QString& prefix)
{
    QStringList kept;
    for (const QString& id : ids)
        if (id.startsWith(prefix))
            kept << id;
    return kept;
}

} // namespace

QStringList vyrDeviceManagerLegacyHelper::getMidiDeviceIds(const vyrDeviceManager* manager)
{
    return namesOf(manager, vyrDevice::MidiIn) + namesOf(manager, vyrDevice::MidiOut);
}

QStringList vyrDeviceManagerLegacyHelper::getMidiInDeviceIds(const vyrDeviceManager* manager)
{
    return withPrefix(getMidiDeviceIds(manager), QStringLiteral("Midi::In"));
}

QStringList vyrDeviceManagerLegacyHelper::getMidiOutDeviceIds(const vyrDeviceManager* manager)
{
    return withPrefix(getMidiDeviceIds(manager), QStringLiteral("Midi::Out"));
}

QStringList vyrDeviceManagerLegacyHelper::getAudioOutputDeviceIds(const vyrDeviceManager* manager)
{
    return namesOf(manager, vyrDevice::AudioOut);
}

vyrAudioDevicePtr vyrDeviceManagerLegacyHelper::findAudioOutputDevice(const vyrDeviceManager* manager,
                                                                      const QString& name)
{
    if (!manager)
        return vyrAudioDevicePtr();
    // The first equal name ends the search, even when the cast fails and the answer is therefore
    // null.
    for (const vyrDevicePtr& d : manager->getDevices(vyrDevice::AudioOut))
        if (d->getName() == name)
            return vyrAudioDevicePtr(dynamic_cast<vyrAudioDevice*>(d.get()));
    return vyrAudioDevicePtr();
}

int vyrDeviceManagerLegacyHelper::inputChannelCount(const vyrDevice* device)
{
    if (!device || device->getType() != vyrDevice::AudioIn)
        return 0;
    // Type and class are tested separately: a device that reports AudioIn without being a
    // vyrAudioDevice counts as 0 channels.
    const auto* audio = dynamic_cast<const vyrAudioDevice*>(device);
    return audio ? audio->getNumChannels() : 0;
}
