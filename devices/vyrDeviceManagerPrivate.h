#pragma once
// The device manager's data: the combined-device slots, the enumerators,
// the default devices and the hot-plug detector. All of it is reached under
// `lock`, which is held only to read or replace a field, never while a
// device, an enumerator or an observer is called.

#include "devices/vyrCombinedDevice.h"
#include "devices/vyrDeviceEnumerator.h"
#include "devices/vyrDeviceHotPlugger.h"

#include <mutex>
#include <vector>

class vyrDeviceManager;

class vyrDeviceManagerPrivate
{
public:
    explicit vyrDeviceManagerPrivate(vyrDeviceManager* owner) : owner(owner) {}
    virtual ~vyrDeviceManagerPrivate() = default;

    vyrDeviceManager* const owner;
    mutable std::mutex lock;
    vyrCombinedDevicePtr current;
    vyrCombinedDevicePtr wasapiSlot;
    // No enumerator here lists ASIO devices, so this slot stays empty.
    vyrCombinedDevicePtr asioSlot;
    std::vector<vyrDeviceEnumeratorPtr> enumerators;
    vyrAudioDevicePtr defaultInput;
    vyrAudioDevicePtr defaultOutput;
    vyrDeviceHotPluggerPtr hotPlugger;
};
