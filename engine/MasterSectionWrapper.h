#pragma once
// The facade of the master section, handed out by
// EngineWrapper::masterSection. It reaches the mixer device through a weak
// handle, so it does nothing once the device is gone. Main thread.

#include "state/refcounted.h"

#include <string>

class Device;

class MasterSectionWrapper
{
public:
    explicit MasterSectionWrapper(Device* device);
    virtual ~MasterSectionWrapper();
    MasterSectionWrapper(const MasterSectionWrapper&) = delete;
    MasterSectionWrapper& operator=(const MasterSectionWrapper&) = delete;

    // Internal mixing (true) or each deck to its own output pair (false).
    void setInternalMixer(bool internal);
    // The metronome's sample file, as UTF-8.
    void setMetronomeSamplePath(const std::string& utf8Path);

private:
    vyr::weak_ref<Device> m_device;
};
