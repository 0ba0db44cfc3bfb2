// Many threads reading and writing through translators at once, while the
// properties are retyped (translators replaced) and removed underneath them.
// Under ThreadSanitizer (VESKLIN_TSAN) this proves the hand-offs between
// translators, properties and the map.

#include "TranslatorTestSupport.h"
#include "tests/state/PropertyChurn.h"

#include "state/ZorletStateMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

using namespace translatortest;

namespace {

constexpr int ThreadCount = 8;
constexpr auto RunTime = std::chrono::milliseconds(1000);

// Reads what it is told about, as a real observer would.
class CountingObserver : public Property::Observer
{
public:
    void translatorChanged(Property* p, Translator* t) override
    {
        translators.fetch_add(1, std::memory_order_relaxed);
        if (t)
            t->toString();
    }
    void stateChanged(Property* p) override
    {
        states.fetch_add(1, std::memory_order_relaxed);
        const State s = p->state();
        if (s._type == StateType::Integer)
            lastValue.store(intOf(s), std::memory_order_relaxed);
        if (vyr::ref_ptr<Translator> t = p->translator())
            t->toInt();
        if (removeSelf.load(std::memory_order_relaxed))
            p->removeObserver(this);
    }
    std::atomic<int> translators{0};
    std::atomic<int> states{0};
    std::atomic<int> lastValue{0};
    std::atomic<bool> removeSelf{false};
};

} // namespace

TEST(TranslatorStressTest, EightThreadsSetAndMessageThroughTranslatorsWhilePropertiesAreRetyped)
{
    vyr::ref_ptr<TranslatorFactory> factory = makeTestFactory();
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));

    // Observers outlive every thread that may notify them.
    std::vector<std::unique_ptr<CountingObserver>> observers;
    for (int i = 0; i < ThreadCount * 2; ++i) {
        observers.emplace_back(new CountingObserver);
        observers.back()->removeSelf = (i % 4 == 3);
    }
    // One path only ever receives add messages and is watched throughout.
    CountingObserver counterWatcher;
    vyr::ref_ptr<Property> counter;
    map->createProperty(counter, "/Stress/Counter", makeInt(0), false);
    counter->addObserver(&counterWatcher);

    std::atomic<int> counterMessages{0};
    ChurnOps ops;
    ops.set = [&](std::mt19937& rng, const QByteArray& path) {
        if (vyr::ref_ptr<Translator> tr = map->property(path)->translator())
            tr->setState(makeInt(int32_t(rng() % 1000)));
        else
            map->property(path)->setValue(makeInt(1), true);
    };
    ops.message = [&](const QByteArray& path) {
        if (vyr::ref_ptr<Translator> tr = map->property(path)->translator())
            tr->sendMessage(makeInt(1, AddMessage));
    };
    ops.messageCounter = [&] {
        counter->translator()->sendMessage(makeInt(1, AddMessage));
        counterMessages.fetch_add(1, std::memory_order_relaxed);
    };
    ops.read = [&](const QByteArray& path) {
        vyr::ref_ptr<Property> p = map->property(path);
        if (vyr::ref_ptr<Translator> tr = p->translator()) {
            tr->toString();
            tr->toFloat();
        }
        map->hasProperty(path);
    };
    std::vector<Property::Observer*> churnObservers;
    for (auto& o : observers)
        churnObservers.push_back(o.get());
    const long operations = runPropertyChurn(*map, churnObservers, ops, ThreadCount, RunTime);

    EXPECT_GT(operations, ThreadCount * 100L);
    // Every property left holds a value of one of the two types, or none, and
    // a translator that matches it.
    for (const vyr::ref_ptr<Property>& p : map->properties()) {
        const int32_t type = p->type();
        EXPECT_TRUE(type == State::Unset || type == StateType::Integer || type == StateType::String)
            << p->name().constData();
        if (type == StateType::Integer) {
            EXPECT_TRUE(p->translator<IntTestTranslator>()) << p->name().constData();
        } else if (type == StateType::String) {
            EXPECT_TRUE(p->translator<TextTestTranslator>()) << p->name().constData();
        }
        EXPECT_EQ(p->localFilterCount(), 0) << p->name().constData();
    }
    // Concurrent messages may overlap (each reads, translates and stores), so
    // the count can fall short of the messages sent, never exceed it.
    const int32_t counted = intOf(counter->state());
    EXPECT_GT(counted, 0);
    EXPECT_LE(counted, counterMessages.load());
    // Each message is announced (plus the value at registration and any
    // notifyAllObservers pass).
    EXPECT_GE(counterWatcher.states.load(), counterMessages.load() + 1);
    counter->removeObserver(&counterWatcher);
}
