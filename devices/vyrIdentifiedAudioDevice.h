#pragma once
// The audio side of an identified device: the combined device that was
// current when the device was identified, seen under the device's own name.
// Format questions and changes go to that combined device; without one the
// answers are empty, 0 or false. Keeps the combined device alive while it
// lives. Control side only (main thread), like the combined device's own
// control operations.

#include "devices/vyrCombinedDevice.h"
#include "state/refcounted.h"

#include <QList>
#include <QString>
#include <QStringList>

class vyrIdentifiedAudioDevice : public virtual vyr::refcounted
{
public:
    vyrIdentifiedAudioDevice(const vyrCombinedDevicePtr& combinedDevice, const QString& deviceName);

    virtual int getNumChannels() const;
    virtual int getNumInputChannels() const;
    virtual QList<int> getSampleRates() const;
    virtual QList<int> getBufferSizes() const;
    virtual bool setSampleRate(int rate);
    virtual bool setBufferSize(int frames);
    virtual int getSampleRate() const;
    virtual int getBufferSize() const;
    // One text per channel, its zero-based index in decimal.
    virtual QStringList getChannelNames() const;
    virtual bool reservedFlag9() const { return false; }
    // The name of the combined device's first output; empty without one.
    virtual QString getMemberDeviceName() const;
    // The device's own name while a combined device is held, else empty.
    virtual QString getDeviceName() const;
    virtual bool reservedFlag12(int) const { return false; }
    virtual bool reservedFlag13() const { return false; }
    virtual void reservedAction14() {}

    const vyrCombinedDevicePtr& combinedDevice() const noexcept { return m_combinedDevice; }

private:
    vyrDevicePtr firstOutputMember() const;

    const vyrCombinedDevicePtr m_combinedDevice;
    const QString m_deviceName;
};

using vyrIdentifiedAudioDevicePtr = vyr::ref_ptr<vyrIdentifiedAudioDevice>;
