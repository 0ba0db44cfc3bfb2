// Many threads working the same state map at once. Under ThreadSanitizer
// (VESKLIN_TSAN) this proves the locking of the table, the properties and
// their lists; in a normal build it proves that nothing crashes, deadlocks or
// loses track of a property.

#include "PropertyChurn.h"
#include "StateTestSupport.h"

#include "state/StateMap.h"
#include "state/ZorletStateMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace statetest;

namespace {

constexpr int ThreadCount = 8;
constexpr auto RunTime = std::chrono::milliseconds(2000);

// Reads what it is told about, as a real observer would; some remove
// themselves from inside the notification.
class ReadingObserver : public Property::Observer
{
public:
    explicit ReadingObserver(bool removeSelf) : removeSelf(removeSelf) {}
    void translatorChanged(Property*, Translator*) override { translators.fetch_add(1, std::memory_order_relaxed); }
    void stateChanged(Property* p) override
    {
        states.fetch_add(1, std::memory_order_relaxed);
        const State s = p->state();
        if (s._type == StateType::Integer)
            lastValue.store(intOf(s), std::memory_order_relaxed);
        if (vyr::ref_ptr<ITranslator> t = p->translatorInterface())
            t->isMergeableMessage(s, s);
        if (removeSelf)
            p->removeObserver(this);
    }
    const bool removeSelf;
    std::atomic<int> translators{0};
    std::atomic<int> states{0};
    std::atomic<int> lastValue{0};
};

} // namespace

TEST(StateMapStressTest, EightThreadsCreateLookUpSetMessageAndObserveOverlappingPaths)
{
    vyr::ref_ptr<TestFactory> factory(new TestFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));

    // Observers outlive every thread that may notify them.
    std::vector<std::unique_ptr<ReadingObserver>> observers;
    for (int i = 0; i < ThreadCount * 2; ++i)
        observers.emplace_back(new ReadingObserver(i % 4 == 3));
    // One path only ever receives add messages and is watched throughout.
    ReadingObserver counterWatcher(false);
    vyr::ref_ptr<Property> counter;
    map->createProperty(counter, "/Stress/Counter", makeInt(0), false);
    counter->addObserver(&counterWatcher);

    std::atomic<int> counterMessages{0};
    ChurnOps ops;
    ops.set = [&](std::mt19937& rng, const QByteArray& path) {
        map->setPropertyValue(map->property(path), makeInt(int32_t(rng() % 1000)));
    };
    ops.message = [&](const QByteArray& path) {
        vyr::ref_ptr<Property> p = map->property(path);
        if (p->translatorInterface())
            map->sendPropertyMessage(p, makeInt(1, AddMessage));
    };
    ops.messageCounter = [&] {
        map->sendPropertyMessage(counter, makeInt(1, AddMessage));
        counterMessages.fetch_add(1, std::memory_order_relaxed);
    };
    ops.read = [&](const QByteArray& path) {
        map->property(path)->receiveMessage(makeInt(2, AddMessage), true);
        map->hasProperty(path);
    };
    std::vector<Property::Observer*> churnObservers;
    for (auto& o : observers)
        churnObservers.push_back(o.get());
    const long operations = runPropertyChurn(*map, churnObservers, ops, ThreadCount, RunTime);

    EXPECT_GT(operations, ThreadCount * 100L);
    // Every property left holds a value of one of the two types, or none, and
    // a translator made for exactly that type.
    for (const vyr::ref_ptr<Property>& p : map->properties()) {
        const int32_t type = p->type();
        EXPECT_TRUE(type == State::Unset || type == StateType::Integer || type == StateType::String)
            << p->name().constData();
        if (type != State::Unset) {
            TestTranslator* t = testTranslator(p);
            ASSERT_NE(t, nullptr) << p->name().constData();
            EXPECT_EQ(t->type, type) << p->name().constData();
        }
        EXPECT_EQ(p->localFilterCount(), 0) << p->name().constData();
    }
    // Concurrent messages may overlap (each reads, translates and stores), so
    // the count can fall short of the messages sent, never exceed it; each one
    // is announced.
    const int32_t counted = intOf(counter->state());
    EXPECT_GT(counted, 0);
    EXPECT_LE(counted, counterMessages.load());
    EXPECT_GE(counterWatcher.states.load(), counterMessages.load() + 1);
    counter->removeObserver(&counterWatcher);
}

TEST(StateMapConcurrentTest, FirstLookUpOfOnePathFromManyThreadsCreatesOneProperty)
{
    vyr::ref_ptr<TestFactory> factory(new TestFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    for (int round = 0; round < 20; ++round) {
        const QByteArray path = "/Concurrent/P" + QByteArray::number(round);
        std::atomic<int> ready{0};
        std::vector<Property*> seen(ThreadCount, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < ThreadCount; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < ThreadCount)
                    std::this_thread::yield();
                seen[size_t(t)] = map->property(path).get();
            });
        }
        for (auto& th : threads)
            th.join();
        for (int t = 1; t < ThreadCount; ++t)
            EXPECT_EQ(seen[size_t(t)], seen[0]);
    }
    EXPECT_EQ(map->propertyCount(), 20);
}
