#pragma once
// One entry of the known-devices list: a device's bus identifiers, its
// product name, the classes it offers (MIDI, audio, ASIO) with properties
// per class, and free-form information. Made by the list reader (and by the
// MIDI identification for devices no list knows), never changed afterwards,
// so it may be read from any thread. Shared through vyr::ref_ptr.
//
//   vyr::ref_ptr<vyrDeviceDescription> d(new vyrDeviceDescription(
//       0x1234, 0x5678, vyrDeviceDescription::Midi, vyrDeviceDescription::Usb,
//       "Foo", true, {}, {{vyrDeviceDescription::Midi, {{"driverNamePattern", "Foo"}}}}));

#include "state/refcounted.h"

#include <QString>

#include <cstdint>
#include <map>

class vyrDeviceDescription : public virtual vyr::refcounted
{
public:
    // The bus the device sits on ("type" in the list).
    enum DeviceType : int { UnknownType = 0, Usb = 1, Firewire = 2, Pci = 3 };
    // The classes a device offers, used as bits of the class mask; 0 stands
    // for a class name the list reader did not recognise.
    enum DeviceClass : int { Midi = 1, Audio = 2, Asio = 4 };

    using PropertyMap = std::map<QString, QString>;
    using ClassPropertyMap = std::map<int, PropertyMap>;

    vyrDeviceDescription(uint32_t vendorId, uint32_t deviceId, int classMask, int type,
                         const QString& realName, bool hasMidiKeyboard, PropertyMap info,
                         ClassPropertyMap classProperties);

    uint32_t vendorId() const noexcept { return m_vendorId; }
    uint32_t deviceId() const noexcept { return m_deviceId; }
    int classMask() const noexcept { return m_classMask; }
    int type() const noexcept { return m_type; }
    bool isMidi() const noexcept { return (m_classMask & Midi) != 0; }
    bool hasMidiKeyboard() const noexcept { return m_hasMidiKeyboard; }
    QString realName() const { return m_realName; }
    const PropertyMap& info() const noexcept { return m_info; }
    const ClassPropertyMap& classProperties() const noexcept { return m_classProperties; }

    // The value of property in the class cls; empty when there is none.
    QString classProperty(int cls, const QString& property) const;
    // "macOSXDriverNamePattern" of the audio class; empty when absent.
    QString audioDriverNamePattern() const;

private:
    const uint32_t m_vendorId;
    const uint32_t m_deviceId;
    const int m_classMask;
    const int m_type;
    const QString m_realName;
    const bool m_hasMidiKeyboard;
    const PropertyMap m_info;
    const ClassPropertyMap m_classProperties;
};

using vyrDeviceDescriptionPtr = vyr::ref_ptr<vyrDeviceDescription>;
