/*
 * Runs a group of audio devices as one and answers for the group with the main device's values.
 * m_controlLock guards the list and m_main; starting, stopping and setting values work on copies
 * from getDevices, outside the lock, because the mutex is not recursive and those calls take it
 * again. List edits sit between beginListChange and endListChange, and value changes go through
 * setOnAudioDevices, which stops and restarts a running group.
 */
#include "devices/vyrCombinedDevice.h"

#include <QDebug>

#include <algorithm>

vyrCombinedDevice::vyrCombinedDevice(vyrDeviceCallback* callback) : m_callback(callback) {}

vyrCombinedDevice::~vyrCombinedDevice()
{
    // Devices may outlive us in other hands: leave no dangling observer behind.
    for (const vyrDevicePtr& d : m_devices)
        d->removeObserver(this);
}

void vyrCombinedDevice::notifyObserver(vyrDeviceObserverEventType,
                                       vyrObservable<vyrDeviceObserverEventType>*)
{
}

std::vector<vyrDevicePtr> vyrCombinedDevice::getDevices() const
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    return m_devices;
}

vyrDevicePtr vyrCombinedDevice::getMainDevice() const
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    return m_main;
}

void vyrCombinedDevice::setMainDevice(vyrDevice* device)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_main = device;
}

QList<vyrDevicePtr> vyrCombinedDevice::getOutputDevices() const
{
    QList<vyrDevicePtr> result;
    // The copy lives for the whole loop, and the lock is already released while getType runs.
    for (const vyrDevicePtr& d : getDevices())
        if (d->getType() == vyrDevice::AudioOut)
            result.append(d);
    return result;
}

QList<vyrDevicePtr> vyrCombinedDevice::getInputDevices() const
{
    QList<vyrDevicePtr> result;
    for (const vyrDevicePtr& d : getDevices())
        if (d->getType() == vyrDevice::AudioIn)
            result.append(d);
    return result;
}

bool vyrCombinedDevice::reservedCheck(int) const
{
    return false;
}

// Drops the main reference first, in a lock scope of its own, so that the subclass's
// beginListChange runs without the lock held. Once the main device is removed, getSampleRate and
// getBufferSize fall back to 44100 and 512 until another main device is set. The result is true
// only when the list got shorter, so a null or unlisted device gives false.
bool vyrCombinedDevice::removeDevice(vyrDevice* device)
{
    std::vector<vyrDevicePtr> removed; // released once the locks are gone
    {
        std::lock_guard<std::mutex> guard(m_controlLock);
        if (device && m_main.get() == device)
            removed.push_back(std::move(m_main));
    }
    if (!beginListChange())
        return false;
    bool shorter = false;
    {
        std::lock_guard<std::mutex> guard(m_controlLock);
        const size_t before = m_devices.size();
        for (auto it = m_devices.begin(); it != m_devices.end();) {
            if (it->get() == device) {
                (*it)->removeObserver(this);
                // The observer has to be removed before this move, since the list entry must not
                // be used after it.
                removed.push_back(std::move(*it));
                it = m_devices.erase(it);
            } else {
                ++it;
            }
        }
        shorter = m_devices.size() < before;
    }
    endListChange();
    return shorter;
}

int vyrCombinedDevice::getSampleRate() const
{
    // The local reference keeps the device alive during the query even if the main device is
    // replaced meanwhile.
    vyrDevicePtr main = getMainDevice();
    vyrAudioDevice* audio = asAudio(main.get());
    return audio ? audio->getSampleRate() : 44100;
}

int vyrCombinedDevice::getBufferSize() const
{
    vyrDevicePtr main = getMainDevice();
    vyrAudioDevice* audio = asAudio(main.get());
    return audio ? audio->getBufferSize() : 512;
}

bool vyrCombinedDevice::isSampleRateSupported(int rate) const
{
    return getSampleRates().contains(rate);
}

bool vyrCombinedDevice::isBufferSizeSupported(int frames) const
{
    return getBufferSizes().contains(frames);
}

bool vyrCombinedDevice::setSampleRate(int rate)
{
    if (!isSampleRateSupported(rate))
        return false;
    const int old = getSampleRate();
    if (rate == old)
        return true;
    const bool wasRunning = isRunning();
    setOnAudioDevices(&vyrAudioDevice::setSampleRate, rate);
    // The devices' own results are not collected, so success is read back: the main device must
    // report the new rate, and a group that was running must be running again. If 96000 is asked
    // for and the main device still reports 44100, this test fails and 44100 is set on the devices
    // again.
    if (getSampleRate() == rate && (!wasRunning || isRunning()))
        return true;
    // The device listed the rate but would not run with it: it goes back to
    // the rate it had rather than staying silent.
    const vyrDevicePtr main = getMainDevice();
    qWarning().noquote() << "Audio device" << (main ? main->getName() : QString()) << "cannot run at" << rate
                         << "Hz; it stays at" << old << "Hz";
    setOnAudioDevices(&vyrAudioDevice::setSampleRate, old);
    // After a failed restart the group is already stopped, so the setOnAudioDevices call above saw
    // nothing running and did not restart it; this start does.
    if (wasRunning && !isRunning())
        start();
    return false;
}

bool vyrCombinedDevice::setBufferSize(int frames)
{
    if (!isBufferSizeSupported(frames))
        return false;
    if (frames != getBufferSize())
        setOnAudioDevices(&vyrAudioDevice::setBufferSize, frames);
    return true;
}

void vyrCombinedDevice::setOnAudioDevices(bool (vyrAudioDevice::*set)(int), int value)
{
    // The copy is taken before stopping, so the loop needs no lock while it calls into the
    // devices.
    const std::vector<vyrDevicePtr> devices = getDevices();
    const bool wasRunning = isRunning();
    if (wasRunning)
        stop();
    for (const vyrDevicePtr& d : devices) {
        const int type = d->getType();
        if (type == vyrDevice::AudioIn || type == vyrDevice::AudioOut)
            if (vyrAudioDevice* audio = asAudio(d.get()))
                (audio->*set)(value);
    }
    // The result of start is dropped here; setSampleRate detects a failed restart through
    // isRunning.
    if (wasRunning)
        start();
}

bool vyrCombinedDevice::start()
{
    if (isRunning())
        return true;
    const std::vector<vyrDevicePtr> devices = getDevices();
    bool ok = true;
    // The call to start stands left of && so that it is made for the remaining devices even after
    // one has failed. With results true, false, true, ok ends false and the loop below stops all
    // three.
    for (const vyrDevicePtr& d : devices)
        if (vyrAudioDevice* audio = asAudio(d.get()))
            ok = audio->start() && ok;
    if (!ok) {
        for (const vyrDevicePtr& d : devices)
            if (vyrAudioDevice* audio = asAudio(d.get()))
                audio->stop();
        return false;
    }
    // The release store pairs with the acquire load in isRunning: a thread that reads true also
    // sees what was written while the devices were starting.
    m_running.store(true, std::memory_order_release);
    return true;
}

void vyrCombinedDevice::stop()
{
    for (const vyrDevicePtr& d : getDevices())
        if (vyrAudioDevice* audio = asAudio(d.get()))
            audio->stop();
    m_running.store(false, std::memory_order_release);
}

bool vyrCombinedDevice::addDevice(vyrDevice* device, bool makeMain)
{
    if (!device)
        return false;
    bool result = true;
    bool listed = false;
    {
        // The lock covers only the search. It must be free again before stop, which calls
        // getDevices and locks the same mutex.
        std::lock_guard<std::mutex> guard(m_controlLock);
        listed = std::any_of(m_devices.begin(), m_devices.end(),
                             [device](const vyrDevicePtr& d) { return d.get() == device; });
    }
    if (listed) {
        result = false;
    } else {
        const bool wasRunning = isRunning();
        if (wasRunning)
            stop();
        if (!beginListChange())
            return false;
        device->addObserver(this);
        {
            std::lock_guard<std::mutex> guard(m_controlLock);
            m_devices.emplace_back(device);
        }
        endListChange();
        if (wasRunning)
            start();
    }
    // This is also reached for a device already in the list, so a repeated call with makeMain can
    // switch the main device although the result is false.
    if (makeMain)
        setMainDevice(device);
    return result;
}
