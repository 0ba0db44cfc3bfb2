/*
 * Exercises a state map whose behaviour depends on the calling thread. Changes that other threads
 * make to real-time properties wait until the owner calls applyPending, and messages sent by the
 * owner or by an unregistered thread wait in a queue until a registered thread calls flushQueues.
 * In the fixture the test's own thread is the owner, so short-lived threads play the other roles,
 * and a recording pipe collects the frames that were sent. The two concurrent tests at the end run
 * both handovers while the threads really compete.
 */
#include "StateTestSupport.h"

#include "state/PingPongQueue.h"
#include "state/RealTimeThreadStateMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace statetest;

namespace {

// Joins before returning, so work may capture locals by reference and its results can be read
// straight after the call.
void onOtherThread(const std::function<void()>& work)
{
    std::thread t(work);
    t.join();
}

// An integer translator whose answer to "may these two messages merge" the
// test decides.
class MergeTranslator : public vyr::refcounted, public ITranslator
{
public:
    explicit MergeTranslator(const std::atomic<bool>* mergeable) : mergeable(mergeable) {}
    State translateMessage(State current, const State& message) override
    {
        int32_t delta = 0;
        // A message of another type, or one too short to hold the delta, leaves the current value
        // as it is.
        if (message._type != AddMessage || !vyr::readLE(message, 0, delta))
            return current;
        // The result keeps the type of current, not of the message: a value of 0 and an AddMessage
        // of 3 give a plain 3 rather than another AddMessage.
        return makeInt(intOf(current) + delta, current._type);
    }
    // Read afresh on each call through a pointer to the factory's flag, so a test can switch
    // merging after the translator exists. The flag is atomic because the thread that asks may not
    // be the test's own.
    bool isMergeableMessage(const State&, const State&) const override { return mergeable->load(); }
    void resetNonValueRelated() override {}
    void onStateChanged() override {}
    Translator* asTranslator() override { return nullptr; }
    const std::atomic<bool>* mergeable;
};

// Its translators point at the mergeable member below, so the factory has to outlive each
// translator it hands out.
class MergeFactory : public vyr::refcounted, public ITranslatorFactory
{
public:
    vyr::ref_ptr<ITranslator> createTranslatorForType(Property*, int32_t type) override
    {
        if (type != StateType::Integer)
            return nullptr;
        return vyr::ref_ptr<ITranslator>(new MergeTranslator(&mergeable));
    }
    State createDefaultState(int32_t) const override { return makeInt(0); }
    State& clearTransientFields(State& value) const override { return value; }
    std::atomic<bool> mergeable{false};
};

// A sent message as the pipe saw it: "<kind> <path> <type>:<int value>".
std::string describe(const QByteArray& frame)
{
    // The kind is at offset 4, the path length at 8 and the path at 12; type, size and value
    // follow the path. With a path of 4 bytes they are at 16, 20 and 24.
    const char* b = frame.constData();
    const int64_t n = frame.size();
    int32_t kind = 0, pathLength = 0, type = 0, size = 0, value = 0;
    vyr::readLE(b, n, 4, kind);
    vyr::readLE(b, n, 8, pathLength);
    const std::string path(b + 12, size_t(pathLength));
    // A request is described by its path alone, so nothing behind the path is read.
    if (kind == StateChannel::Request)
        return "request " + path;
    vyr::readLE(b, n, 12 + pathLength, type);
    vyr::readLE(b, n, 16 + pathLength, size);
    vyr::readLE(b, n, 20 + pathLength, value);
    static const char* const names[] = {"?", "set", "modify", "request", "changed"};
    // A kind outside 1 to 4 becomes "?", which keeps the index inside the table.
    return std::string(names[kind >= 1 && kind <= 4 ? kind : 0]) + " " + path + " " + std::to_string(type) + ":"
        + std::to_string(value);
}

class RealTimeThreadStateMapTest : public ::testing::Test
{
protected:
    RealTimeThreadStateMapTest()
    {
        // Built before any thread registers, the initial values' reports wait
        // in this thread's queue; they are of no interest here.
        map->createProperty(realTime, "/Engine/Deck1/Deck/ExternalControl", makeInt(0), false);
        map->createProperty(plain, "/Engine/Deck1/Deck/Plain", makeInt(0), false);
        map->addRealTimeProperty(realTime);
        // Throws away the reports queued so far; otherwise the first flush would send them along
        // with the test's own messages.
        map->removeThreadQueue(std::this_thread::get_id());
        map->setOwnerThread(); // the test's own thread plays the real-time thread
        pipe.take();
    }

    // What reached the channel, requests left out.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (const QByteArray& frame : pipe.take()) {
            const std::string d = describe(frame);
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test and a path containing the word is not dropped.
            if (d.rfind("request", 0) != 0)
                out.push_back(d);
        }
        return out;
    }

    // The test's thread does not register itself, and flushQueues needs a registered caller, so a
    // helper thread registers and drains the queues. It is joined on return, so sent() can be
    // checked at once.
    void flushFromRegisteredThread()
    {
        onOtherThread([&] {
            map->registerThread();
            map->flushQueues();
        });
    }

    // Declaration order matters: members are destroyed in reverse, so the map's handle is released
    // before the pipe whose bare address the map was given.
    vyr::ref_ptr<MergeFactory> factory{new MergeFactory};
    RecordingPipe pipe;
    vyr::ref_ptr<RealTimeThreadStateMap> map{new RealTimeThreadStateMap(factory, &pipe, true)};
    vyr::ref_ptr<Property> realTime;
    vyr::ref_ptr<Property> plain;
};

// These must stay equal to the literals in the fixture's constructor: the first path is registered
// as real-time, the second is not.
const std::string Ext = "/Engine/Deck1/Deck/ExternalControl";
const std::string Plain = "/Engine/Deck1/Deck/Plain";

} // namespace

TEST_F(RealTimeThreadStateMapTest, OtherThreadsChangesToRealTimePropertiesWaitForTheOwner)
{
    struct Case { const char* name; std::function<bool(RealTimeThreadStateMap&)> change; int32_t expected; };
    const Case cases[] = {
        {"set", [](RealTimeThreadStateMap& m) { return m.set(Ext.c_str(), makeInt(5)); }, 5},
        {"modify", [](RealTimeThreadStateMap& m) { m.modify(Ext.c_str(), makeInt(3, AddMessage)); return true; }, 3},
        {"setQueued", [](RealTimeThreadStateMap& m) { m.setQueued(Ext.c_str(), makeInt(9)); return true; }, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from 0. Without this the modify case would add its 3 to the 5
        // left by the set case and end at 8.
        realTime->assignState(makeInt(0), false);
        bool result = false;
        onOtherThread([&] { result = c.change(*map); });
        // The call from the other thread reports success although the value is still 0: the change
        // has been accepted, not yet applied.
        EXPECT_TRUE(result);
        EXPECT_EQ(intOf(realTime->state()), 0);
        EXPECT_EQ(map->pendingCount(), 1);
        map->applyPending();
        EXPECT_EQ(intOf(realTime->state()), c.expected);
        EXPECT_EQ(map->pendingCount(), 0);
    }
}

TEST_F(RealTimeThreadStateMapTest, PlainPropertiesAndTheOwnerApplyAtOnce)
{
    onOtherThread([&] { EXPECT_TRUE(map->set(Plain.c_str(), makeInt(4))); });
    EXPECT_EQ(intOf(plain->state()), 4);
    EXPECT_TRUE(map->set(Ext.c_str(), makeInt(6)));
    EXPECT_EQ(intOf(realTime->state()), 6);
    // Ending at 7 shows that the owner's set to 6 had already taken effect when the delta of 1 was
    // added.
    map->modify(Ext.c_str(), makeInt(1, AddMessage));
    EXPECT_EQ(intOf(realTime->state()), 7);
    EXPECT_EQ(map->pendingCount(), 0);
}

TEST_F(RealTimeThreadStateMapTest, QueuedChangesApplyInArrivalOrder)
{
    RecordingObserver observer;
    realTime->addObserver(&observer);
    observer.take();
    onOtherThread([&] {
        map->set(Ext.c_str(), makeInt(1));
        map->modify(Ext.c_str(), makeInt(10, AddMessage));
        map->setQueued(Ext.c_str(), makeInt(2));
    });
    map->applyPending();
    // Each queued change gives its own report: 1 is set, 10 is added to make 11, then 2 replaces
    // it. Changes waiting for the owner are not collapsed, even though a later one overwrites
    // them.
    EXPECT_EQ(observer.take(), (std::vector<std::string>{"state:" + Ext + "=1", "state:" + Ext + "=11", "state:" + Ext + "=2"}));
    realTime->removeObserver(&observer);
}

TEST_F(RealTimeThreadStateMapTest, OwnerOutputWaitsInItsQueueUntilAFlush)
{
    map->sendChanged(Plain.c_str(), makeInt(1));
    map->sendModify(Plain.c_str(), makeInt(2, AddMessage));
    EXPECT_TRUE(sent().empty());
    flushFromRegisteredThread();
    // The number before the colon is the state's type as describe() prints it: 9 for a plain
    // integer, 1012 for an AddMessage.
    EXPECT_EQ(sent(), (std::vector<std::string>{"changed " + Plain + " 9:1", "modify " + Plain + " 1012:2"}));
}

TEST_F(RealTimeThreadStateMapTest, MergeableModifiesCollapseToTheLast)
{
    factory->mergeable = true;
    map->sendModify(Ext.c_str(), makeInt(1, AddMessage));
    map->sendModify(Ext.c_str(), makeInt(2, AddMessage));
    map->sendModify(Ext.c_str(), makeInt(3, AddMessage));
    flushFromRegisteredThread();
    // Merging keeps the newest message and does not add up the deltas: 1, 2 and 3 go out as 3, not
    // as 6.
    EXPECT_EQ(sent(), std::vector<std::string>{"modify " + Ext + " 1012:3"});
}

TEST_F(RealTimeThreadStateMapTest, AWholeValueDropsOlderMessagesOfItsPath)
{
    // With merging off, only the whole value sent below can remove the first modify.
    factory->mergeable = false;
    map->sendModify(Ext.c_str(), makeInt(1, AddMessage));
    map->sendSet(Ext.c_str(), makeInt(50));
    map->sendModify(Ext.c_str(), makeInt(2, AddMessage));
    flushFromRegisteredThread();
    // The delta of 1 is gone because the set to 50 replaces whatever came before it. The delta of
    // 2 came later and must survive, so a receiver ends at 52.
    EXPECT_EQ(sent(), (std::vector<std::string>{"set " + Ext + " 9:50", "modify " + Ext + " 1012:2"}));
}

TEST_F(RealTimeThreadStateMapTest, PathsAreSentInAscendingOrder)
{
    // Sent in descending order on purpose, so a flush that kept the order of sending would fail
    // the comparison.
    map->sendChanged("/Engine/B", makeInt(2));
    map->sendChanged("/Engine/A", makeInt(1));
    flushFromRegisteredThread();
    EXPECT_EQ(sent(), (std::vector<std::string>{"changed /Engine/A 9:1", "changed /Engine/B 9:2"}));
}

TEST_F(RealTimeThreadStateMapTest, UnregisteredThreadsQueueTheirOutputUntilRegistered)
{
    std::thread::id worker;
    std::atomic<int> step{0};
    std::thread t([&] {
        // Written before step becomes 1 and read by the test only after it has seen that 1, so the
        // plain variable needs no lock.
        worker = std::this_thread::get_id();
        map->sendChanged(Plain.c_str(), makeInt(1));
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        // Registering makes later sends go straight out but does not send what this thread queued
        // before, so message 2 reaches the channel ahead of message 1.
        map->registerThread();
        map->sendChanged(Plain.c_str(), makeInt(2)); // registered: straight out
    });
    while (step.load() != 1)
        std::this_thread::yield();
    EXPECT_TRUE(map->hasThreadQueue(worker));
    EXPECT_TRUE(sent().empty());
    // Releases the worker only after the checks above; otherwise message 2 could already be in the
    // pipe when it is expected to be empty.
    step = 2;
    t.join();
    EXPECT_EQ(sent(), std::vector<std::string>{"changed " + Plain + " 9:2"});
    // Its queue keeps the older message until the next flush.
    EXPECT_TRUE(map->hasThreadQueue(worker));
    flushFromRegisteredThread();
    EXPECT_EQ(sent(), std::vector<std::string>{"changed " + Plain + " 9:1"});
}

TEST_F(RealTimeThreadStateMapTest, RemovingAThreadQueueDiscardsItsMessages)
{
    std::thread::id worker;
    onOtherThread([&] {
        worker = std::this_thread::get_id();
        map->sendChanged(Plain.c_str(), makeInt(1));
    });
    map->removeThreadQueue(std::thread::id()); // no queue: nothing happens
    // The worker has ended by now, yet its queue is still there: a queue does not go away with its
    // thread.
    EXPECT_TRUE(map->hasThreadQueue(worker));
    map->removeThreadQueue(worker);
    EXPECT_FALSE(map->hasThreadQueue(worker));
    flushFromRegisteredThread();
    EXPECT_TRUE(sent().empty());
}

TEST_F(RealTimeThreadStateMapTest, FlushFromAnUnregisteredThreadSendsNothing)
{
    // Must exist before the refused flush, so that the log line is caught.
    LogCapture capture;
    map->sendChanged(Plain.c_str(), makeInt(1));
    onOtherThread([&] { map->flushQueues(); });
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logContains("has not registered"));
    // The refused flush must not have lost the message; a flush from a registered thread still
    // delivers it.
    flushFromRegisteredThread();
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(RealTimeThreadStateMapTest, SetWithoutPipeReachesTheMapThroughTheQueue)
{
    vyr::ref_ptr<RealTimeThreadStateMap> local(new RealTimeThreadStateMap(factory, nullptr, false));
    local->setOwnerThread();
    vyr::ref_ptr<Property> p;
    local->createProperty(p, "/Engine/P", makeInt(0), false);
    // This map has no pipe, so the flush has nowhere to send the value and applies it to the map's
    // own property: it stays 0 here and is 12 after the flush.
    local->sendSet("/Engine/P", makeInt(12)); // owner: queued
    EXPECT_EQ(intOf(p->state()), 0);
    onOtherThread([&] {
        local->registerThread();
        local->flushQueues();
    });
    EXPECT_EQ(intOf(p->state()), 12);
}

// Two writers and the owner at once: writers take turns, the owner never
// waits and skips a turn instead, and every writer's calls arrive in order.
TEST(RealTimeThreadStateMapConcurrentTest, WritersNeverWaitOnEachOtherForever)
{
    vyr::ref_ptr<MergeFactory> factory(new MergeFactory);
    vyr::ref_ptr<RealTimeThreadStateMap> map(new RealTimeThreadStateMap(factory, nullptr, false));
    map->setOwnerThread();
    constexpr int Writers = 3;
    constexpr int PerWriter = 400;
    std::vector<vyr::ref_ptr<Property>> properties;
    std::vector<std::unique_ptr<RecordingObserver>> observers;
    for (int w = 0; w < Writers; ++w) {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, "/RT/P" + QByteArray::number(w), makeInt(0), false);
        map->addRealTimeProperty(p);
        observers.emplace_back(new RecordingObserver);
        p->addObserver(observers.back().get());
        observers.back()->take();
        properties.push_back(p);
    }
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        // The index is captured by value because the loop changes w while the threads are
        // starting; by reference, writers could end up on the wrong path.
        writers.emplace_back([&, w] {
            const QByteArray path = "/RT/P" + QByteArray::number(w);
            for (int i = 1; i <= PerWriter; ++i)
                map->set(path.constData(), makeInt(i));
            finished.fetch_add(1);
        });
    }
    while (finished.load() < Writers)
        map->applyPending();
    for (std::thread& t : writers)
        t.join();
    // Needed after the loop: the last changes may have arrived after the final applyPending, or
    // that call may have skipped its turn. With the writers joined nothing competes any more, so
    // one call applies the rest.
    map->applyPending();
    for (int w = 0; w < Writers; ++w) {
        const std::vector<std::string> events = observers[size_t(w)]->take();
        // One event for each set, 400 per property, so a lost, doubled or merged change shows in
        // the count. Event i must carry i + 1 because the writers count from 1.
        ASSERT_EQ(events.size(), size_t(PerWriter));
        EXPECT_EQ(events.back(), "state:/RT/P" + std::to_string(w) + "=" + std::to_string(PerWriter));
        for (int i = 0; i < PerWriter; ++i)
            ASSERT_EQ(events[size_t(i)], "state:/RT/P" + std::to_string(w) + "=" + std::to_string(i + 1));
        // The observers are destroyed before the properties, so each has to be detached while both
        // still exist.
        properties[size_t(w)]->removeObserver(observers[size_t(w)].get());
    }
}

// The owner pushing while a registered thread drains: each message reaches
// the channel exactly once, in order.
TEST(PingPongQueueConcurrentTest, ProducerAndDrainHandOverEveryMessage)
{
    // The mergeable flag stays false; otherwise a flush could collapse several of the modifies and
    // the count would fall short of 3000.
    vyr::ref_ptr<MergeFactory> factory(new MergeFactory);
    RecordingPipe pipe;
    vyr::ref_ptr<RealTimeThreadStateMap> map(new RealTimeThreadStateMap(factory, &pipe, false));
    constexpr int Messages = 3000;
    map->property("/RT/Q"); // created up front: its request is not part of the stream
    pipe.take();
    std::atomic<bool> done{false};
    // The pushing thread makes itself the owner, so its messages are queued, while the test's
    // thread registers and does the draining.
    std::thread owner([&] {
        map->setOwnerThread();
        for (int i = 0; i < Messages; ++i) {
            map->sendModify("/RT/Q", makeInt(i, AddMessage));
            // Pauses 30 times in all, once after each 100 of the 3000 messages.
            if (i % 100 == 99) // let drains happen while pushing goes on
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    map->registerThread();
    std::vector<int32_t> values;
    auto collect = [&] {
        map->flushQueues();
        for (const QByteArray& frame : pipe.take()) {
            int32_t pathLength = 0, value = 0;
            vyr::readLE(frame.constData(), frame.size(), 8, pathLength);
            // The value lies 20 bytes plus the path length into the frame, as in describe(); for
            // the 5 bytes of "/RT/Q" that is offset 25.
            vyr::readLE(frame.constData(), frame.size(), 20 + pathLength, value);
            values.push_back(value);
        }
    };
    while (!done.load())
        collect();
    owner.join();
    // Messages pushed after the last drain in the loop are still queued once done is seen, so one
    // more round picks them up.
    collect();
    ASSERT_EQ(values.size(), size_t(Messages));
    for (int i = 0; i < Messages; ++i)
        ASSERT_EQ(values[size_t(i)], i);
}
