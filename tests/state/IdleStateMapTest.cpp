/*
 * Checks a state map that applies changes at once on its owner thread and queues those made on
 * other threads until the owner calls runQueued. The fixture creates the map on the test's thread,
 * which makes that thread the owner. A typical test issues changes from a short-lived second
 * thread, checks that nothing has happened yet, calls runQueued and then looks at the values and
 * at what the observers heard. The metered variant and a run with several writers at once follow
 * at the end.
 */
#include "StateTestSupport.h"

#include "state/IdleStateMap.h"
#include "state/MeteredIdleStateMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace statetest;

namespace {

void onOtherThread(const std::function<void()>& work)
{
    // Joining straight away means that the work has finished before the caller goes on, so the
    // test can look at the queue's effects without a race.
    std::thread t(work);
    t.join();
}

class IdleStateMapTest : public ::testing::Test
{
protected:
    // Declared before the map, because members are initialised in this order and the map's
    // initialiser uses the factory.
    vyr::ref_ptr<TestFactory> factory{new TestFactory};
    vyr::ref_ptr<IdleStateMap> map{new IdleStateMap(factory, nullptr)};

    vyr::ref_ptr<Property> intProperty(const char* path, int32_t value)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, makeInt(value), false);
        return p;
    }
};

// Notes, for every change it hears, whether the map still listed the path.
class ListingObserver : public Property::Observer
{
public:
    explicit ListingObserver(StateMap* map) : map(map) {}
    void stateChanged(Property* p) override
    {
        // Looks the path up during the notification itself, which records the order of removal and
        // change; asking afterwards would give the same answer for both orders.
        events.push_back(std::to_string(intOf(p->state())) + (map->hasProperty(p->name()) ? " listed" : " removed"));
    }
    StateMap* map;
    std::vector<std::string> events;
};

} // namespace

TEST_F(IdleStateMapTest, OwnerThreadChangesApplyAtOnce)
{
    vyr::ref_ptr<Property> p = intProperty("/Idle/A", 1);
    RecordingObserver observer;
    p->addObserver(&observer);
    // Drops what has been recorded so far, so that the later comparison covers just the changes
    // made below.
    observer.take();

    map->setPropertyValue(p, makeInt(5));
    EXPECT_EQ(intOf(p->state()), 5);
    // The message adds 2 to the 5 that is already there, whereas setPropertyValue replaces the
    // value.
    map->sendPropertyMessage(p, makeInt(2, AddMessage));
    EXPECT_EQ(intOf(p->state()), 7);
    EXPECT_EQ(observer.take(), (std::vector<std::string>{"state:/Idle/A=5", "state:/Idle/A=7"}));

    map->removeProperty("/Idle/A");
    EXPECT_FALSE(map->hasProperty("/Idle/A"));
    // The observer lives on the stack and is destroyed before p, so it is detached while both
    // still exist.
    p->removeObserver(&observer);
}

TEST_F(IdleStateMapTest, OtherThreadsChangesWaitForRunQueuedAndApplyInOrder)
{
    vyr::ref_ptr<Property> p = intProperty("/Idle/A", 0);
    RecordingObserver observer;
    p->addObserver(&observer);
    observer.take();

    onOtherThread([&] {
        map->setPropertyValue(p, makeInt(1));
        map->sendPropertyMessage(p, makeInt(10, AddMessage));
        map->setPropertyValue(p, makeInt(3));
    });
    // The other thread has already ended, so an unchanged value means that its calls were queued,
    // not merely late.
    EXPECT_EQ(intOf(p->state()), 0);
    EXPECT_TRUE(observer.take().empty());

    std::thread::id appliedOn;
    struct ThreadObserver : Property::Observer
    {
        // Receives the id of the thread on which the notification runs, to show that queued work
        // is applied by the caller of runQueued.
        std::thread::id* out;
        void stateChanged(Property*) override { *out = std::this_thread::get_id(); }
    } threadObserver;
    threadObserver.out = &appliedOn;
    p->addObserver(&threadObserver);

    map->runQueued();
    // The three operations are applied one by one and not merged: set 1, add 10 to make 11, set 3.
    EXPECT_EQ(observer.take(), (std::vector<std::string>{"state:/Idle/A=1", "state:/Idle/A=11", "state:/Idle/A=3"}));
    EXPECT_EQ(intOf(p->state()), 3);
    EXPECT_EQ(appliedOn, std::this_thread::get_id());

    map->runQueued(); // nothing left
    EXPECT_TRUE(observer.take().empty());
    p->removeObserver(&observer);
    p->removeObserver(&threadObserver);
}

TEST_F(IdleStateMapTest, RemovalsFromOtherThreadsRunBeforeQueuedValues)
{
    vyr::ref_ptr<Property> p = intProperty("/Idle/A", 0);
    ListingObserver observer(map.get());
    p->addObserver(&observer);
    observer.events.clear();

    onOtherThread([&] {
        map->setPropertyValue(p, makeInt(4));
        map->removeProperty("/Idle/A");
        map->removePropertyString("/Idle/Missing");
    });
    // Both the set and the removal are still waiting at this point.
    EXPECT_TRUE(map->hasProperty("/Idle/A"));

    map->runQueued();
    EXPECT_FALSE(map->hasProperty("/Idle/A"));
    // The set issued first still reached the property, after it had left the map.
    EXPECT_EQ(observer.events, std::vector<std::string>{"4 removed"});
    p->removeObserver(&observer);
}

TEST_F(IdleStateMapTest, QueuedChangeKeepsItsPropertyAliveUntilApplied)
{
    vyr::ref_ptr<Property> p = intProperty("/Idle/A", 0);
    vyr::weak_ref<Property> weak(p);
    onOtherThread([&] { map->setPropertyValue(p, makeInt(8)); });
    map->removeProperty("/Idle/A"); // on the owner: at once
    p.reset();
    // The map and the test have given up their references, so the queued change is what keeps the
    // property. The reference from lock() is a temporary that ends with this statement and does
    // not disturb the check below.
    ASSERT_TRUE(weak.lock());

    map->runQueued();
    EXPECT_FALSE(weak.lock());
}

TEST_F(IdleStateMapTest, PropertyReportsFromOtherThreadsAreQueuedAsChanged)
{
    RecordingPipe pipe;
    vyr::ref_ptr<IdleStateMap> piped(new IdleStateMap(factory, &pipe));
    vyr::ref_ptr<Property> p;
    piped->createProperty(p, "/Idle/A", makeInt(0), false);
    // Discards what creating the property sent, so that the report of the change is the one
    // message counted below.
    pipe.take();

    // A direct Property::setValue runs at once; its report to the channel waits.
    onOtherThread([&] { p->setValue(makeInt(6), true); });
    EXPECT_EQ(intOf(p->state()), 6);
    EXPECT_TRUE(pipe.take().empty());

    piped->runQueued();
    const std::vector<QByteArray> sent = pipe.take();
    ASSERT_EQ(sent.size(), 1u);
    int32_t kind = 0;
    // The message kind is read as a 32-bit value at byte offset 4.
    vyr::readLE(sent[0].constData(), sent[0].size(), 4, kind);
    EXPECT_EQ(kind, StateChannel::Changed);
}

TEST_F(IdleStateMapTest, FullQueueRefusesChangesWithWarningAndRecovers)
{
    LogCapture capture;
    vyr::ref_ptr<Property> p = intProperty("/Idle/A", 0);
    constexpr int Extra = 3;
    onOtherThread([&] {
        // Each value equals its position in the sequence, so the final value tells which change
        // was the last one accepted.
        for (int i = 1; i <= IdleStateMap::OperationSlots + Extra; ++i)
            map->setPropertyValue(p, makeInt(i));
    });
    EXPECT_EQ(logCount("refused"), Extra);
    EXPECT_EQ(intOf(p->state()), 0);

    map->runQueued();
    EXPECT_EQ(intOf(p->state()), IdleStateMap::OperationSlots); // the last one that fitted

    // Every slot came back: a full ring's worth fits again.
    onOtherThread([&] {
        // Starting at 5000 sets these values apart from those of the first round.
        for (int i = 0; i < IdleStateMap::OperationSlots; ++i)
            map->setPropertyValue(p, makeInt(5000 + i));
    });
    map->runQueued();
    EXPECT_EQ(intOf(p->state()), 5000 + IdleStateMap::OperationSlots - 1);
    // The count is still that of the first round, so the second one had no refusals.
    EXPECT_EQ(logCount("refused"), Extra);
}

TEST_F(IdleStateMapTest, DestroyingTheMapDropsWhatIsStillQueued)
{
    vyr::ref_ptr<Property> p = intProperty("/Idle/A", 0);
    vyr::weak_ref<Property> weak(p);
    onOtherThread([&] {
        map->setPropertyValue(p, makeInt(1));
        map->removeProperty("/Idle/A");
    });
    p.reset();
    // runQueued is never called: destroying the map has to release the reference that the queued
    // set holds, or weak would still lock.
    map.reset();
    EXPECT_FALSE(weak.lock());
}

TEST(MeteredIdleStateMapTest, MetersOwnerOperationsButNotQueuedOnes)
{
    vyr::ref_ptr<TestFactory> factory(new TestFactory);
    vyr::ref_ptr<MeteredIdleStateMap> map(new MeteredIdleStateMap(factory, nullptr));
    PropertyPipeMeter* meter = map->meter();
    ASSERT_NE(meter, nullptr);
    vyr::ref_ptr<Property> a = map->property("/Meter/A");
    vyr::ref_ptr<Property> b = map->property("/Meter/B");

    map->setPropertyValue(a, makeInt(1));     // set (4 bytes), then changed (4 bytes)
    // The set and the change it causes share one row, as rows go by path.
    EXPECT_EQ(meter->rowCount(), 1);
    EXPECT_EQ(meter->data(0, 0).toString(), QString("/Meter/A"));

    onOtherThread([&] { map->setPropertyValue(b, makeInt(2)); });
    map->runQueued();
    EXPECT_EQ(intOf(b->state()), 2);
    EXPECT_EQ(meter->rowCount(), 1); // queued work is applied unmetered

    map->sendPropertyMessage(a, makeInt(1, AddMessage));
    EXPECT_EQ(intOf(a->state()), 2);
    // Another operation on the same path adds to its row instead of opening a second one.
    EXPECT_EQ(meter->rowCount(), 1);
}

// Writers on several threads and the owner draining at the same time: every
// change arrives once, each writer's in the order it made them.
TEST(IdleStateMapConcurrentTest, WritersAndOwnerRunningTogetherLoseNothing)
{
    vyr::ref_ptr<TestFactory> factory(new TestFactory);
    vyr::ref_ptr<IdleStateMap> map(new IdleStateMap(factory, nullptr));
    constexpr int Writers = 4;
    constexpr int PerWriter = 240; // all together fit the ring, even if the owner stalls
    std::vector<vyr::ref_ptr<Property>> properties;
    std::vector<std::unique_ptr<RecordingObserver>> observers;
    for (int w = 0; w < Writers; ++w) {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, "/Concurrent/P" + QByteArray::number(w), makeInt(0), false);
        // One property and one observer for each writer, so the order of each writer's changes can
        // be checked without regard to how the threads interleave.
        observers.emplace_back(new RecordingObserver);
        p->addObserver(observers.back().get());
        observers.back()->take();
        properties.push_back(p);
    }

    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        // w is captured by value because the loop goes on changing it; the rest can be references,
        // since the threads are joined before those objects go away.
        writers.emplace_back([&, w] {
            for (int i = 1; i <= PerWriter; ++i) {
                map->setPropertyValue(properties[size_t(w)], makeInt(i));
                // True at 60, 120, 180 and 240, so the four writers mix 16 removals of paths that
                // were never created into their 960 sets.
                if (i % 60 == 0)
                    map->removeProperty(QByteArray("/Concurrent/Gone" + QByteArray::number(w * 1000 + i)).constData());
            }
            // Counted after the writer's last change, so once the owner's loop sees the full
            // number, nothing more will be queued.
            finished.fetch_add(1);
        });
    }
    while (finished.load() < Writers)
        map->runQueued();
    for (std::thread& t : writers)
        t.join();
    // Picks up changes that were queued after the loop's last pass had drained but before the last
    // writer was counted.
    map->runQueued();

    for (int w = 0; w < Writers; ++w) {
        const std::vector<std::string> events = observers[size_t(w)]->take();
        // ASSERT, because the loop below indexes up to PerWriter.
        ASSERT_EQ(events.size(), size_t(PerWriter));
        for (int i = 0; i < PerWriter; ++i)
            EXPECT_EQ(events[size_t(i)], "state:/Concurrent/P" + std::to_string(w) + "=" + std::to_string(i + 1));
        properties[size_t(w)]->removeObserver(observers[size_t(w)].get());
    }
}
