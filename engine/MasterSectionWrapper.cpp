#include "engine/MasterSectionWrapper.h"

#include "engine/Device.h"

MasterSectionWrapper::MasterSectionWrapper(Device* device) : m_device(device) {}

MasterSectionWrapper::~MasterSectionWrapper() = default;

void MasterSectionWrapper::setInternalMixer(bool internal)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->setInternalMixer(internal);
}

void MasterSectionWrapper::setMetronomeSamplePath(const std::string& utf8Path)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->setMetronomeSamplePath(utf8Path);
}
