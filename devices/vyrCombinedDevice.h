#pragma once
// The set of audio devices that run together as the system's current audio
// device: started and stopped as one, given one sample rate and buffer
// size, with one of them the main device whose values it reports. The
// subclass supplies the supported values and runs the devices (the audio
// thread: WASAPICombinedDevice).
//
// Every operation here runs on the control side. The subclass's audio
// thread walks the device list in place; the list changes only between
// beginListChange and endListChange, which the subclass uses to keep the
// audio thread off it. Control-side walks use copies taken under a lock the
// audio thread never touches.

#include "devices/vyrAudioDevice.h"
#include "devices/vyrDeviceCallback.h"
#include "devices/vyrObserver.h"

#include <QList>

#include <atomic>
#include <mutex>
#include <vector>

class vyrCombinedDevice : public virtual vyr::refcounted, public vyrDeviceObserver
{
public:
    explicit vyrCombinedDevice(vyrDeviceCallback* callback);
    ~vyrCombinedDevice() override;
    vyrCombinedDevice(const vyrCombinedDevice&) = delete;
    vyrCombinedDevice& operator=(const vyrCombinedDevice&) = delete;

    // No device sends device events; held devices are observed all the same.
    void notifyObserver(vyrDeviceObserverEventType event,
                        vyrObservable<vyrDeviceObserverEventType>* source) override;

    virtual QList<vyrDevicePtr> getOutputDevices() const;
    virtual QList<vyrDevicePtr> getInputDevices() const;
    virtual bool reservedCheck(int value) const;
    virtual bool removeDevice(vyrDevice* device);
    virtual bool setSampleRate(int rate);
    virtual bool setBufferSize(int frames);
    virtual int getSampleRate() const;
    virtual int getBufferSize() const;
    virtual QList<int> getSampleRates() const = 0;
    virtual QList<int> getBufferSizes() const = 0;
    virtual bool isSampleRateSupported(int rate) const;
    virtual bool isBufferSizeSupported(int frames) const;
    // False when a device fails to start; the others are then stopped again
    // and the combined device stays stopped.
    virtual bool start();
    virtual void stop();
    virtual bool addDevice(vyrDevice* device, bool makeMain);

    bool isRunning() const noexcept { return m_running.load(std::memory_order_acquire); }
    vyrDevicePtr getMainDevice() const;
    // A copy of the device list, in list order.
    std::vector<vyrDevicePtr> getDevices() const;
    vyrDeviceCallback* callback() const noexcept { return m_callback; }

protected:
    // Keep the audio thread off the list; false when that cannot be done
    // (the change is then not made). The base class has no audio thread.
    virtual bool beginListChange() { return true; }
    virtual void endListChange() {}

    // The list itself, for the subclass's audio thread (walked in place
    // between its own handshakes) and for list changes made between
    // beginListChange and endListChange under controlLock.
    std::vector<vyrDevicePtr>& deviceListInPlace() noexcept { return m_devices; }
    const std::vector<vyrDevicePtr>& deviceListInPlace() const noexcept { return m_devices; }
    void setMainDevice(vyrDevice* device);
    std::mutex& controlLock() const noexcept { return m_controlLock; }

    static vyrAudioDevice* asAudio(vyrDevice* device) noexcept
    {
        return dynamic_cast<vyrAudioDevice*>(device);
    }

private:
    // The rate and the buffer size change only on stopped devices: stops the
    // group while every audio device takes the value, then restarts it when it ran.
    void setOnAudioDevices(bool (vyrAudioDevice::*set)(int), int value);

    vyrDeviceCallback* const m_callback;
    mutable std::mutex m_controlLock;
    std::vector<vyrDevicePtr> m_devices;
    vyrDevicePtr m_main;
    std::atomic<bool> m_running{false};
};

using vyrCombinedDevicePtr = vyr::ref_ptr<vyrCombinedDevice>;
