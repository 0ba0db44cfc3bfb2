#pragma once
// A state map with the application's translator factory, for the tests of
// the assignment translators: assignment properties, targets of every kind,
// and the control states the condition menus offer.

#include "controllers/KeyInputAssignmentTranslator.h"
#include "controllers/MIDIInputAssignmentTranslator.h"
#include "controllers/MIDIOutputAssignmentTranslator.h"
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
#include <functional>
#include <vector>

namespace assignmenttest {

// The three controller assignments and the codes of their own messages.
struct Kind
{
    const char* name;
    std::function<State()> build;
    int32_t ownSize;
    int32_t firstField;   // the field messages run from here (the first three set 4-byte fields) ...
    int32_t lastField;    // ... to here
    int32_t reset;
};

inline const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
        {"MIDI input", makeMIDIInputAssignmentState, 80, 1053, 1076, 1052},
        {"key input", makeKeyInputAssignmentState, 40, 1078, 1090, 1077},
        {"MIDI output", makeMIDIOutputAssignmentState, 36, 1092, 1101, 1091},
    };
    return all;
}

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
