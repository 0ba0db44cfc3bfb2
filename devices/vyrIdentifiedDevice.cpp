/*
 * Builds an identified device by moving in its two names.
 */
#include "devices/vyrIdentifiedDevice.h"

#include <utility>

vyrIdentifiedDevice::vyrIdentifiedDevice(QString displayName, QString deviceName)
    : deviceName(std::move(deviceName)), m_name(std::move(displayName))
{
}
