#pragma once
// Told by the hot-plug detector, on the main thread, that the multimedia
// devices changed (event 0) or, through the by-name slot only, that a device
// went (event 2). The MIDI enumerator lists its ports again on it.

class vyrDeviceHotPluggerObserver
{
public:
    virtual ~vyrDeviceHotPluggerObserver() = default;
    virtual void hotPlugEvent(int event) = 0;
};
