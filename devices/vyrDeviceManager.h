#pragma once
// The one place through which the rest of the system reaches devices. It
// owns the audio endpoint enumerator, the MIDI enumerator, the USB hot-plug
// detector and the combined device that runs audio endpoints together;
// answers device lists and look-ups; switches the current combined device
// by a selected device's "SUBSYSTEM"; and passes every device-list event of
// its enumerators on to its own observers (the host, the engine).
//
//   vyr::ref_ptr<vyrDeviceManager> manager(new vyrDeviceManager(&host));
//   manager->addObserver(&host);
//   manager->selectDevice(manager->defaultDevice(vyrDevice::AudioOut), true);
//
// Threads: construction, selection and look-ups on the main thread; events
// 0 to 3 arrive on the endpoint lister's thread and are passed on there,
// event 6 on the main thread. The current device and the default devices
// are guarded by a small lock and handed out as counted references, so a
// refresh on another thread never frees what a caller holds. Held through
// vyr::ref_ptr (the host and the client each hold one).

#include "devices/vyrAudioDevice.h"
#include "devices/vyrCombinedDevice.h"
#include "devices/vyrDeviceEnumerator.h"
#include "devices/vyrDeviceHotPlugger.h"
#include "devices/vyrMidiInDevice.h"
#include "devices/vyrMidiOutDevice.h"
#include "devices/vyrObserver.h"
#include "platform/AudioEndpointLister.h"
#include "platform/MidiDriver.h"
#include "state/refcounted.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class vyrDeviceCallback;
class vyrDeviceManagerPrivate;

class vyrDeviceManager : public vyrDeviceListObserver,
                         public vyrDeviceListObservable,
                         public virtual vyr::refcounted
{
public:
    // Where the manager's parts come from; anything left empty is the
    // system's own. Tests and headless runs inject their own here.
    struct Options
    {
        vyr::platform::AudioEndpointListerPtr endpoints;
        vyrDeviceHotPluggerPtr hotPlugger;
        std::function<std::vector<vyr::platform::MidiPortInfo>(vyr::platform::MidiDirection)> midiPorts;
    };

    // Three texts about a device, the first a display name; see emptyDeviceInfo.
    struct DeviceInfo
    {
        QString displayName;
        QString second;
        QString third;
    };

    explicit vyrDeviceManager(vyrDeviceCallback* callback);
    vyrDeviceManager(vyrDeviceCallback* callback, Options options);
    ~vyrDeviceManager() override;

    vyrDeviceManager(const vyrDeviceManager&) = delete;
    vyrDeviceManager& operator=(const vyrDeviceManager&) = delete;

    // From the enumerators: refreshes the defaults on 0 to 3, then passes
    // the event on to every observer with the manager as source.
    void notifyObserver(vyrDeviceListObserverEventType event,
                        vyrObservable<vyrDeviceListObserverEventType>* source) override;

    // Every device of that type, enumerators in order, each in its own order.
    virtual std::vector<vyrDevicePtr> getDevices(int type) const;
    // The MIDI port of exactly that name when it is of that direction.
    virtual vyrMidiInDevicePtr getMidiInDevice(const QString& name) const;
    virtual vyrMidiOutDevicePtr getMidiOutDevice(const QString& name) const;
    // Three empty texts: this system has no better name for any device.
    virtual DeviceInfo emptyDeviceInfo(const QString& name) const;
    // Never empty after construction.
    virtual vyrCombinedDevicePtr currentDevice() const;
    // Adds device to the combined device of its "SUBSYSTEM" (switching to
    // it first, restarting when the old one ran); a device without one goes
    // to the current combined device. False when the combined device
    // refuses it, or when its subsystem has no combined device here.
    virtual bool selectDevice(vyrDevice* device, bool makeMain);
    // The platform's default input (0) or output (1); none for other types.
    virtual vyrAudioDevicePtr defaultDevice(int type) const;

    // Observes the enumerator and keeps it.
    void addEnumerator(const vyrDeviceEnumeratorPtr& enumerator);
    std::vector<vyrDeviceEnumeratorPtr> enumerators() const;
    vyrDeviceHotPluggerPtr hotPlugger() const;
    vyrDeviceCallback* callback() const noexcept { return m_callback; }

private:
    friend class vyrDeviceManagerPrivate;
    vyrDeviceCallback* const m_callback;
    std::unique_ptr<vyrDeviceManagerPrivate> d;
};

using vyrDeviceManagerPtr = vyr::ref_ptr<vyrDeviceManager>;
