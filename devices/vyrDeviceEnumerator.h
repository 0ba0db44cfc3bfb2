#pragma once
// What the device manager sees of an enumerator: the devices it lists, its
// kind, and the default audio device of a direction. An enumerator tells
// its device-list observers when its list or the defaults changed.
//
//   for (const vyrDevicePtr& d : enumerator->getDevices()) ...
//
// getDevices hands out a copy, so the caller may keep the references while
// the enumerator refreshes its list on another thread. Held through
// vyr::ref_ptr by the device manager.

#include "devices/vyrAudioDevice.h"
#include "devices/vyrObserver.h"
#include "state/refcounted.h"

#include <vector>

class vyrDeviceEnumerator : public virtual vyr::refcounted, public vyrDeviceListObservable
{
public:
    enum Kind : int { AudioEnumerator = 0, MidiEnumerator = 1 };

    ~vyrDeviceEnumerator() override = default;

    virtual std::vector<vyrDevicePtr> getDevices() const = 0;
    virtual int getEnumeratorType() const = 0;
    // The listed audio device that is the default of that type (0 input,
    // 1 output), or none.
    virtual vyrAudioDevicePtr getDefaultDevice(int type) const = 0;
};

using vyrDeviceEnumeratorPtr = vyr::ref_ptr<vyrDeviceEnumerator>;
