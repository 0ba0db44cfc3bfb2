#pragma once
// What the host calls: the application's audio client implements it and
// registers itself with the host on construction, before the host builds
// its device list. The host passes each device period on in blocks of at
// most 1024 frames, MIDI messages unchanged, and the identified-device list
// after every rebuild.
//
// audioDeviceIOCallback runs on the audio thread, deviceMessage on a MIDI
// port's callback thread, devicesChanged on the main thread. The client
// does not unregister when destroyed: the host must be gone or stopped first.

#include "state/refcounted.h"

#include <vector>

class vyrAudioDevice;
class vyrDevice;
class vyrHostCallback;
class vyrIdentifiedDevice;
class vyrMidiMessage;

using vyrIdentifiedDeviceList = std::vector<vyr::ref_ptr<vyrIdentifiedDevice>>;

class vyrClient
{
public:
    explicit vyrClient(vyrHostCallback* host);
    virtual ~vyrClient();
    vyrClient(const vyrClient&) = delete;
    vyrClient& operator=(const vyrClient&) = delete;

    virtual void audioDeviceIOCallback(vyrAudioDevice* device, int numInputs,
                                       const float* const* inputs, int numOutputs,
                                       float* const* outputs, int frames) = 0;
    virtual void deviceMessage(vyrDevice* device, int count, const vyrMidiMessage* messages) = 0;
    // The host hands over its own copy of the list; keep what you need.
    virtual void devicesChanged(const vyrIdentifiedDeviceList& devices) = 0;

    vyrHostCallback* host() const noexcept { return _host; }

protected:
    vyrHostCallback* _host; // not owned, not counted
};
