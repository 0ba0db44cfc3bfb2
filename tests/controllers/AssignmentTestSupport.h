#pragma once
// A state map with the application's translator factory, for the tests of
// the assignment translators: assignment properties, targets of every kind,
// and the control states the condition menus offer.

#include "controllers/ZorletTranslatorFactory.h"
#include "state/ByteIO.h"
#include "state/ChildList.h"
#include "state/StateTypes.h"
#include "state/ZorletStateMap.h"
#include "translators/AssignmentTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TimeTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QByteArray>
#include <QObject>
#include <QSignalSpy>
#include <QVariant>

#include <gtest/gtest.h>

#include <cstring>

namespace assignmenttest {

class AssignmentFixture : public ::testing::Test
{
protected:
    vyr::ref_ptr<TranslatorFactory> factory{new ZorletTranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};
    int counter = 0;

    vyr::ref_ptr<Property> make(const State& initial)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, QByteArray("/Engine/Device1/Assignment") + QByteArray::number(++counter), initial,
                            true);
        return p;
    }
    vyr::ref_ptr<Property> target(const char* path, const State& value)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, value, true);
        return p;
    }
    // A continuous control shown from minimum to maximum.
    vyr::ref_ptr<Property> fader(const char* path, float minimum = 0.0f, float maximum = 1.0f)
    {
        return target(path, makeNormalizedFloatState(0.5f, 0.5f, minimum, maximum, 0.0f, "%.2f", 0));
    }
};

inline QByteArray bytesOf(const State& s)
{
    return QByteArray(s.data(), s._size);
}

// The bytes of a little-endian value, for building expected layouts.
template <class T>
QByteArray le(T v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), sizeof(T));
}

// A Qt property read the way QML reads it: through the meta-object by name.
inline QVariant qml(QObject* object, const char* name)
{
    EXPECT_GE(object->metaObject()->indexOfProperty(name), 0) << "no Qt property " << name;
    return object->property(name);
}

} // namespace assignmenttest
