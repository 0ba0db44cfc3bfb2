#pragma once
// Reads tunable numbers and texts from the string properties under a base
// path of the state map, in practice "/Constants/" (filled from
// "Constants.txt").
//
//   ConstantsReader constants(map, "/Constants/");
//   const int numFx = constants.readInt("NumFX", 4);
//
// A constant that is missing, stored with another type than a string, or
// whose text is not a number (for the number reads) yields the default.
// Reading a missing constant leaves an empty property at its path.
// Thread safety: reads may run on any thread (each takes a copy of the value).

#include "state/StateMap.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class ConstantsReader
{
public:
    ConstantsReader(StateMap* map, const char* basePath);
    ~ConstantsReader();

    // The text as a decimal integer, else as a float cut toward zero
    // (saturating at the ends of the range), else the default.
    int32_t readInt(const char* name, int32_t defaultValue) const;
    float readFloat(const char* name, float defaultValue) const;
    // The default is taken as 8-bit characters.
    QString readString(const char* name, const char* defaultValue) const;

private:
    // The text of the constant; false when it holds no string value.
    bool text(const char* name, QString& out) const;

    vyr::ref_ptr<StateMap> m_map;
    QByteArray m_basePath;
};
