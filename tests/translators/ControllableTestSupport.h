#pragma once
// A state map with the built-in translators, for the tests of the value
// types: create a property with a value and reach its translator.

#include "tests/support/LogCapture.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"
#include "state/ZorletStateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"
#include "translators/TranslatorFactory.h"

#include <QByteArray>
#include <QMetaProperty>
#include <QObject>
#include <QSignalSpy>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace controllabletest {

class ValueFixture : public ::testing::Test
{
protected:
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};
    int counter = 0;

    vyr::ref_ptr<Property> make(const State& initial)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, QByteArray("/Test/P") + QByteArray::number(++counter), initial, true);
        return p;
    }

    template <class T>
    vyr::ref_ptr<T> translatorOf(const vyr::ref_ptr<Property>& p)
    {
        vyr::ref_ptr<T> t = p->translator<T>();
        EXPECT_TRUE(t) << "no translator of the expected class for type " << p->type();
        return t;
    }
};

// Reads a Qt property by name, as QML does.
inline QVariant readProperty(QObject* object, const char* name)
{
    const QMetaObject* mo = object->metaObject();
    const int index = mo->indexOfProperty(name);
    EXPECT_GE(index, 0) << "no Qt property " << name;
    return index >= 0 ? mo->property(index).read(object) : QVariant();
}

inline bool writeProperty(QObject* object, const char* name, const QVariant& value)
{
    const QMetaObject* mo = object->metaObject();
    const int index = mo->indexOfProperty(name);
    EXPECT_GE(index, 0) << "no Qt property " << name;
    return index >= 0 && mo->property(index).write(object, value);
}

// The name of the notify signal of a Qt property.
inline QByteArray notifyOf(QObject* object, const char* name)
{
    const QMetaObject* mo = object->metaObject();
    const int index = mo->indexOfProperty(name);
    if (index < 0)
        return QByteArray();
    const QMetaProperty p = mo->property(index);
    return p.hasNotifySignal() ? p.notifySignal().methodSignature() : QByteArray();
}

// One QSignalSpy per named signal, so a test can check that each fired once.
class SignalSpies
{
public:
    SignalSpies(QObject* object, const std::vector<const char*>& signatures)
    {
        for (const char* s : signatures) {
            const QByteArray sig = QByteArray("2") + s; // what SIGNAL() builds
            m_names.push_back(s);
            m_spies.emplace_back(new QSignalSpy(object, sig.constData()));
            EXPECT_TRUE(m_spies.back()->isValid()) << "no signal " << s;
        }
    }
    // Every signal fired exactly n times since the last clear.
    void expectEach(int n) const
    {
        for (size_t i = 0; i < m_spies.size(); ++i)
            EXPECT_EQ(m_spies[i]->count(), n) << m_names[i];
    }
    void clear()
    {
        for (auto& s : m_spies)
            s->clear();
    }

private:
    std::vector<const char*> m_names;
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

} // namespace controllabletest
