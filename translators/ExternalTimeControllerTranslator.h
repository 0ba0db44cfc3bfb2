#pragma once
// The face of a time display for controllers that show a time: four time
// fields (hours, minutes, seconds, hundredths) and a flashing flag.
// TimeTranslator implements it; controller code finds it with a dynamic_cast
// of the property's translator (or qt_metacast by this name).
//
// Thread safety: as for the translator that implements it.

#include <QObject>

#include <cstdint>

class ExternalTimeControllerTranslator
{
public:
    virtual ~ExternalTimeControllerTranslator() = default;
    virtual void time(uint8_t& t0, uint8_t& t1, uint8_t& t2, uint8_t& t3) const = 0;
    virtual void setTime(int t0, int t1, int t2, int t3) = 0;
    virtual bool flashing() const = 0;
    virtual void setFlashing(bool flashing) = 0;
};

// qt_metacast("ExternalTimeControllerTranslator") gives the interface part.
Q_DECLARE_INTERFACE(ExternalTimeControllerTranslator, "ExternalTimeControllerTranslator")
