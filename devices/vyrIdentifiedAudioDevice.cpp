/*
 * Gives one device's name to the format of a combined device: each format question or change is
 * passed on to that object at call time. Nothing is cached here, so answers follow the combined
 * device's current state. Member questions go through firstOutputMember, which yields a null
 * pointer when there is nothing to ask.
 */
#include "devices/vyrIdentifiedAudioDevice.h"

#include "devices/vyrDeviceManagerLegacyHelper.h"

vyrIdentifiedAudioDevice::vyrIdentifiedAudioDevice(const vyrCombinedDevicePtr& combinedDevice,
                                                   const QString& deviceName)
    : m_combinedDevice(combinedDevice), m_deviceName(deviceName)
{
}

vyrDevicePtr vyrIdentifiedAudioDevice::firstOutputMember() const
{
    if (!m_combinedDevice)
        return vyrDevicePtr();
    // The list is a local copy and the returned pointer counts its own reference, so the member
    // outlives this list.
    const QList<vyrDevicePtr> outputs = m_combinedDevice->getOutputDevices();
    return outputs.isEmpty() ? vyrDevicePtr() : outputs.first();
}

int vyrIdentifiedAudioDevice::getNumChannels() const
{
    return 0;
}

int vyrIdentifiedAudioDevice::getNumInputChannels() const
{
    const vyrDevicePtr member = firstOutputMember();
    // Only the first output member is asked; inputs of further members are not added.
    return member ? vyrDeviceManagerLegacyHelper::inputChannelCount(member.get()) : 0;
}

QList<int> vyrIdentifiedAudioDevice::getSampleRates() const
{
    return m_combinedDevice ? m_combinedDevice->getSampleRates() : QList<int>();
}

QList<int> vyrIdentifiedAudioDevice::getBufferSizes() const
{
    return m_combinedDevice ? m_combinedDevice->getBufferSizes() : QList<int>();
}

bool vyrIdentifiedAudioDevice::setSampleRate(int rate)
{
    // False can therefore also mean that there is no combined device, not only that it refused the
    // rate.
    return m_combinedDevice ? m_combinedDevice->setSampleRate(rate) : false;
}

bool vyrIdentifiedAudioDevice::setBufferSize(int frames)
{
    return m_combinedDevice ? m_combinedDevice->setBufferSize(frames) : false;
}

int vyrIdentifiedAudioDevice::getSampleRate() const
{
    return m_combinedDevice ? m_combinedDevice->getSampleRate() : 0;
}

int vyrIdentifiedAudioDevice::getBufferSize() const
{
    return m_combinedDevice ? m_combinedDevice->getBufferSize() : 0;
}

QStringList vyrIdentifiedAudioDevice::getChannelNames() const
{
    QStringList names;
    // Asked through the virtual getNumChannels, so an override there also decides how many names
    // are made.
    const int n = getNumChannels();
    for (int i = 0; i < n; ++i)
        names << QStringLiteral("%1").arg(i);
    return names;
}

QString vyrIdentifiedAudioDevice::getMemberDeviceName() const
{
    const vyrDevicePtr member = firstOutputMember();
    return member ? member->getName() : QString();
}

QString vyrIdentifiedAudioDevice::getDeviceName() const
{
    return m_combinedDevice ? m_deviceName : QString();
}
