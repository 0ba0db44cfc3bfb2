/*
 * Keeps the constructor's values and looks up class properties in two steps, first by class and
 * then by property name.
 */
#include "devices/vyrDeviceDescription.h"

vyrDeviceDescription::vyrDeviceDescription(uint32_t vendorId, uint32_t deviceId, int classMask, int type,
                                           const QString& realName, bool hasMidiKeyboard, PropertyMap info,
                                           ClassPropertyMap classProperties)
    : m_vendorId(vendorId),
      m_deviceId(deviceId),
      m_classMask(classMask),
      m_type(type),
      m_realName(realName),
      m_hasMidiKeyboard(hasMidiKeyboard),
      m_info(std::move(info)),
      m_classProperties(std::move(classProperties))
{
}

QString vyrDeviceDescription::classProperty(int cls, const QString& property) const
{
    // Uses find because operator[] would insert missing entries and cannot be called on a const
    // map. An unknown class and an unknown property both give an empty string, just like a
    // property stored empty.
    const auto c = m_classProperties.find(cls);
    if (c == m_classProperties.end())
        return QString();
    const auto p = c->second.find(property);
    return p == c->second.end() ? QString() : p->second;
}

QString vyrDeviceDescription::audioDriverNamePattern() const
{
    return classProperty(Audio, QStringLiteral("macOSXDriverNamePattern"));
}
