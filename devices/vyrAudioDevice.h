#pragma once
// Audio devices: channel count, sample rate and buffer size with their
// supported values, start and stop, and the platform-default flag. The
// direction interfaces fix the type code; a concrete endpoint holds one
// vyrAudioDevice whatever its direction bases (virtual inheritance).
// Control-side calls (set*, start, stop) come from the main thread.

#include "devices/vyrDevice.h"

#include <QList>

class vyrAudioDevice : public vyrDevice
{
public:
    virtual int getNumChannels() const = 0;
    virtual int getSampleRate() const = 0;
    virtual int getBufferSize() const = 0;
    virtual QList<int> getSampleRates() const = 0;
    virtual QList<int> getBufferSizes() const = 0;
    virtual bool setSampleRate(int rate) = 0;
    virtual bool setBufferSize(int frames) = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isDefault() const = 0;
    virtual void setDefault(bool isDefault) = 0;
};

class vyrAudioOutDevice : public virtual vyrAudioDevice
{
public:
    int getType() const override { return AudioOut; }
};

class vyrAudioInDevice : public virtual vyrAudioDevice
{
public:
    int getType() const override { return AudioIn; }
};

using vyrAudioDevicePtr = vyr::ref_ptr<vyrAudioDevice>;
