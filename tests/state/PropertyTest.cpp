/*
 * Checks a Property, obtained from a StateMap, together with its translator, filters and
 * observers. A set value passes the filters, gets a translator if its type changed, and then
 * reaches the observers, which hear of the translator before the state; a message is filtered once
 * before translation and again on the result. Observers and filters may leave at any moment, even
 * inside a call. The threaded tests check that leaving waits for a call running on another thread,
 * but that an observer removing itself from inside its own call does not wait. Atomic flags, not
 * sleeps, bring the threads into the order each test needs.
 */
#include "StateTestSupport.h"

#include "state/StateMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace statetest;

namespace {

class PropertyTest : public ::testing::Test
{
protected:
    vyr::ref_ptr<TestFactory> factory{new TestFactory};
    RecordingPipe pipe;
    // Built without a pipe, so these tests stay inside the process; the test that looks at
    // outgoing messages makes its own map.
    vyr::ref_ptr<StateMap> map{new StateMap(factory, nullptr, true)};
};

// Removes a set of observers (itself included) when it hears a change.
class RemovingObserver : public RecordingObserver
{
public:
    // Recording comes first, so the change that triggers the removal is still in this observer's
    // own list.
    void stateChanged(Property* p) override
    {
        RecordingObserver::stateChanged(p);
        for (Property::Observer* o : toRemove)
            p->removeObserver(o);
    }
    std::vector<Property::Observer*> toRemove;
};

// Holds its callback open until the test lets it go, and records whether the
// remover on the other thread had already returned when the callback ended.
class GateObserver : public Property::Observer
{
public:
    // Must be called in the most derived destructor: it ends the calls while the members they use
    // still exist. In a base destructor those members would already be gone.
    ~GateObserver() override { stopObserving(); }
    void stateChanged(Property*) override
    {
        // Lets calls through until the test sets the gate; otherwise addObserver(), which replays
        // the current value, would hang.
        if (!gated.load())
            return;
        // Tells the test that the callback is running, before it blocks. The remover's flag is
        // read last, as late in the call as possible.
        entered.store(true);
        while (!open.load())
            std::this_thread::yield();
        removerReturnedDuringCall.store(removerReturned.load());
    }
    std::atomic<bool> gated{false}, entered{false}, open{false};
    std::atomic<bool> removerReturned{false}, removerReturnedDuringCall{false};
};

// Counts into a member, so that a call into a destroyed one is a use after free.
class CountingObserver : public Property::Observer
{
public:
    ~CountingObserver() override { stopObserving(); }
    void stateChanged(Property*) override { calls->fetch_add(1); }
    std::unique_ptr<std::atomic<int>> calls{new std::atomic<int>(0)};
};

} // namespace

TEST_F(PropertyTest, FirstValueCreatesTranslatorAndAnnouncesTranslatorThenState)
{
    vyr::ref_ptr<Property> p = map->property("/Engine/Deck1/Volume");
    RecordingObserver observer;
    p->addObserver(&observer);
    EXPECT_TRUE(observer.take().empty()); // nothing to hear yet
    EXPECT_EQ(p->translatorInterface(), nullptr);

    EXPECT_TRUE(p->setValue(makeInt(5), true));
    ASSERT_NE(p->translatorInterface(), nullptr);
    const std::vector<std::string> expected = {"translator:/Engine/Deck1/Volume", "state:/Engine/Deck1/Volume=5"};
    EXPECT_EQ(observer.take(), expected);
    EXPECT_EQ(testTranslator(p)->changes.load(), 1); // the map emits translator signals
}

TEST_F(PropertyTest, SameTypeKeepsTranslatorAndEqualValueStillNotifies)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    // Kept just to compare identity; it owns nothing and is not dereferenced.
    ITranslator* first = p->translatorInterface().get();
    RecordingObserver observer;
    p->addObserver(&observer);
    // Throws away the replay that addObserver() sends when a value exists, so the next take()
    // holds new events alone.
    observer.take();
    p->setValue(makeInt(1), true);
    EXPECT_EQ(p->translatorInterface().get(), first);
    EXPECT_EQ(observer.take(), std::vector<std::string>{"state:/P=1"});
}

TEST_F(PropertyTest, TypeChangeReplacesTranslatorBeforeState)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeText("x"), true);
    EXPECT_EQ(testTranslator(p)->type, StateType::String);
    RecordingObserver observer;
    p->addObserver(&observer);
    observer.take();
    p->setValue(makeInt(3), true);
    EXPECT_EQ(testTranslator(p)->type, StateType::Integer);
    const std::vector<std::string> expected = {"translator:/P", "state:/P=3"};
    EXPECT_EQ(observer.take(), expected);

    // A code without translator leaves the property without one; observers still hear it.
    p->setValue(makeInt(4, StateType::Double), true);
    EXPECT_EQ(p->translatorInterface(), nullptr);
    const std::vector<std::string> after = {"translator:/P", "state:/P=4"};
    EXPECT_EQ(observer.take(), after);
}

TEST_F(PropertyTest, VetoAtSetStageKeepsOldValueAndSkipsLaterFilters)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    // The value has to exist before the filters are added, because a property without one does not
    // ask them.
    p->setValue(makeInt(1), true);
    std::vector<std::string> log;
    vyr::ref_ptr<TestFilter> pass(new TestFilter("pass", true, &log));
    vyr::ref_ptr<TestFilter> veto(new TestFilter("veto", false, &log));
    vyr::ref_ptr<TestFilter> later(new TestFilter("later", true, &log));
    p->addFilter(pass);
    p->addFilter(veto);
    p->addFilter(later);
    RecordingObserver observer;
    p->addObserver(&observer);
    observer.take();

    // The first refusal ends the round: "later" never shows up in the log, the old value stays and
    // observers hear nothing.
    EXPECT_FALSE(p->setValue(makeInt(2), true));
    EXPECT_EQ(intOf(p->state()), 1);
    const std::vector<std::string> asked = {"pass:1:9", "veto:1:9"};
    EXPECT_EQ(log, asked);
    EXPECT_TRUE(observer.take().empty());
}

TEST_F(PropertyTest, PropertyWithoutValuePassesEveryFilter)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    std::vector<std::string> log;
    vyr::ref_ptr<TestFilter> veto(new TestFilter("veto", false, &log));
    p->addFilter(veto);
    // The filter would refuse, but it is not even asked: there is no earlier value to keep.
    EXPECT_TRUE(p->setValue(makeInt(9), true));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(intOf(p->state()), 9);
}

TEST_F(PropertyTest, MessagePassesStageTwoThenTranslatesThenStageOne)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(10), true);
    std::vector<std::string> log;
    vyr::ref_ptr<TestFilter> filter(new TestFilter("f", true, &log));
    p->addFilter(filter);
    // The filter sees the message itself at stage 2, then the translator turns 10 and 5 into 15,
    // and the filter sees that result at stage 1. A refusal leaves 15 in place.
    EXPECT_TRUE(p->receiveMessage(makeInt(5, AddMessage), true));
    EXPECT_EQ(intOf(p->state()), 15);
    const std::vector<std::string> asked = {"f:2:1012", "f:1:9"};
    EXPECT_EQ(log, asked);

    filter->answer = false;
    EXPECT_FALSE(p->receiveMessage(makeInt(5, AddMessage), true));
    EXPECT_EQ(intOf(p->state()), 15);
}

TEST_F(PropertyTest, FilterCountMessageChangesOnlyRemoteCount)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    std::vector<std::string> log;
    vyr::ref_ptr<TestFilter> filter(new TestFilter("f", false, &log));
    p->addFilter(filter);
    RecordingObserver observer;
    p->addObserver(&observer);
    observer.take();

    // These messages go past the filters, the value and the observers. The filter here refuses
    // everything, so a true answer and an empty log show that it was not consulted.
    EXPECT_TRUE(p->receiveMessage(makeFilterCountMessage(+1), true));
    EXPECT_EQ(p->remoteFilterCount(), 1);
    EXPECT_TRUE(p->receiveMessage(makeFilterCountMessage(-1), true));
    EXPECT_EQ(p->remoteFilterCount(), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(observer.take().empty());
    EXPECT_EQ(intOf(p->state()), 1);

    LogCapture capture;
    // Two bytes cannot hold the 32-bit count, so the message is refused and logged, and the count
    // does not move.
    EXPECT_FALSE(p->receiveMessage(State::allocate(StateMessage::FilterCount, 2), true));
    EXPECT_EQ(p->remoteFilterCount(), 0);
    EXPECT_TRUE(logContains("short filter-count message"));
}

TEST_F(PropertyTest, MessageWithoutTranslatorIsDroppedWithLogLine)
{
    vyr::ref_ptr<Property> p = map->property("/Unset");
    RecordingObserver observer;
    p->addObserver(&observer);
    LogCapture capture;
    // A message needs a translator to become a value. Unlike setValue(), receiving one does not
    // create a translator, so the property stays unset.
    EXPECT_FALSE(p->receiveMessage(makeInt(1, AddMessage), true));
    EXPECT_EQ(p->type(), State::Unset);
    EXPECT_TRUE(observer.take().empty());
    EXPECT_TRUE(logContains("dropped: the property has no translator"));
}

TEST_F(PropertyTest, LateObserverHearsCurrentValueOnceAndOnlyOnce)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(3), true);
    RecordingObserver observer;
    p->addObserver(&observer);
    // Adding the same observer again changes nothing: no second replay, and it is listed once on
    // both sides.
    p->addObserver(&observer);
    const std::vector<std::string> expected = {"translator:/P", "state:/P=3"};
    EXPECT_EQ(observer.take(), expected);
    EXPECT_EQ(p->observerCount(), 1);
    EXPECT_EQ(observer.observedProperties().size(), 1u);
}

TEST_F(PropertyTest, ObserverHoldsPropertyAndLetsGoWhenRemoved)
{
    RecordingObserver observer;
    {
        vyr::ref_ptr<Property> p = map->property("/P");
        // Measured first, because the map and p hold references too; only the difference made by
        // the observer counts.
        const int32_t before = p->refCount();
        p->addObserver(&observer);
        EXPECT_EQ(p->refCount(), before + 1);
        p->removeObserver(&observer);
        EXPECT_EQ(p->refCount(), before);
        EXPECT_TRUE(observer.observedProperties().empty());
        p->addObserver(&observer);
    }
    map->removeProperty("/P");
    // Only the observer keeps the old property now; destroying it lets go.
    ASSERT_EQ(observer.observedProperties().size(), 1u);
    EXPECT_EQ(observer.observedProperties()[0]->refCount(), 2); // the list and the copy returned
}

TEST_F(PropertyTest, ObserverMayRemoveItselfAndOthersDuringNotification)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    RemovingObserver first;
    RecordingObserver second;
    RecordingObserver third;
    p->addObserver(&first);
    p->addObserver(&second);
    p->addObserver(&third);
    first.take(); second.take(); third.take();
    // Set after the observers are added: the replay inside addObserver() would otherwise trigger
    // the removals at once.
    first.toRemove = {&first, &second};

    // The notification has to check each observer again before calling it. The first one removes
    // the second, which then must hear nothing, while the third still gets its turn.
    p->setValue(makeInt(2), true);
    EXPECT_EQ(first.take(), std::vector<std::string>{"state:/P=2"});
    EXPECT_TRUE(second.take().empty()); // removed before its turn
    EXPECT_EQ(third.take(), std::vector<std::string>{"state:/P=2"});
    EXPECT_EQ(p->observerCount(), 1);
}

TEST_F(PropertyTest, ObserverRemovingLastReferenceDuringNotificationIsSafe)
{
    RemovingObserver observer;
    {
        vyr::ref_ptr<Property> p = map->property("/P");
        // No value yet means no replay, so filling toRemove afterwards comes early enough.
        p->addObserver(&observer);
        observer.toRemove = {&observer};
    }
    vyr::ref_ptr<Property> p = map->property("/P");
    map->removeProperty("/P");
    // A plain pointer, since another ref_ptr would keep the property alive and defeat the test.
    Property* raw = p.get();
    p.reset(); // the observer's reference is the last one
    // The callback drops the last reference while setValue() is still running, so the property
    // must hold itself until the call ends. The pointer must not be used after this line.
    raw->setValue(makeInt(1), true);
    EXPECT_TRUE(observer.observedProperties().empty());
}

TEST_F(PropertyTest, FilterAddAndRemoveSendCountMessagesAndRestoreCount)
{
    vyr::ref_ptr<StateMap> piped(new StateMap(factory, &pipe, false));
    vyr::ref_ptr<Property> p = piped->property("/P");
    // Drops whatever creating the property sent, leaving the two filter messages to be checked.
    pipe.take();
    vyr::ref_ptr<TestFilter> filter(new TestFilter("f", true, nullptr));
    p->addFilter(filter);
    EXPECT_EQ(p->localFilterCount(), 1);
    EXPECT_EQ(filter->attachedProperty().get(), p.get());
    // True means it was attached until now; a second detach finds nothing to do and sends nothing.
    EXPECT_TRUE(filter->detach());
    EXPECT_FALSE(filter->detach());
    EXPECT_EQ(p->localFilterCount(), 0);

    const auto out = pipe.take();
    ASSERT_EQ(out.size(), 2u);
    // Message 0 comes from adding the filter and carries +1, message 1 from detaching it and
    // carries -1, so the other side's count returns to where it was.
    for (size_t i = 0; i < 2; ++i) {
        int32_t kind = 0, type = 0, delta = 0;
        vyr::readLE(out[i].constData(), out[i].size(), 4, kind);
        vyr::readLE(out[i].constData(), out[i].size(), 14, type);
        vyr::readLE(out[i].constData(), out[i].size(), 22, delta);
        EXPECT_EQ(kind, StateChannel::Modify);
        EXPECT_EQ(type, StateMessage::FilterCount);
        EXPECT_EQ(delta, i == 0 ? +1 : -1);
    }
}

TEST_F(PropertyTest, RemovingOneOfTwoFiltersKeepsTheOtherAsked)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    std::vector<std::string> log;
    vyr::ref_ptr<TestFilter> a(new TestFilter("a", true, &log));
    vyr::ref_ptr<TestFilter> b(new TestFilter("b", true, &log));
    p->addFilter(a);
    p->addFilter(b);
    a->detach();
    p->setValue(makeInt(2), true);
    EXPECT_EQ(log, std::vector<std::string>{"b:1:9"});
    EXPECT_EQ(p->localFilterCount(), 1);
}

TEST_F(PropertyTest, DestroyedFilterIsSkipped)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    {
        vyr::ref_ptr<TestFilter> veto(new TestFilter("veto", false, nullptr));
        // The property keeps no counted reference. The filter therefore dies at the end of this
        // block, and its refusal must end with it.
        p->addFilter(veto);
        EXPECT_FALSE(p->setValue(makeInt(2), true));
    }
    EXPECT_TRUE(p->setValue(makeInt(3), true));
    EXPECT_EQ(intOf(p->state()), 3);
}

TEST_F(PropertyTest, FilterLivingAsAMemberOrOnTheStackIsAsked)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    std::vector<std::string> log;
    struct Owner
    {
        explicit Owner(std::vector<std::string>* log) : member("member", true, log) {}
        TestFilter member;
    } owner(&log);
    // A filter may be passed by plain address and needs no ref_ptr. Its owner must keep it alive
    // until it detaches or is destroyed.
    p->addFilter(&owner.member);
    {
        TestFilter veto("stack", false, &log);
        p->addFilter(&veto);
        EXPECT_FALSE(p->setValue(makeInt(2), true));
        EXPECT_EQ(intOf(p->state()), 1);
        // Filters are asked in the order they were added: the member agrees, then the one on the
        // stack refuses.
        EXPECT_EQ(log, (std::vector<std::string>{"member:1:9", "stack:1:9"}));
        EXPECT_EQ(p->localFilterCount(), 2);
    }
    // The stack filter took itself off the list as it went.
    EXPECT_EQ(p->localFilterCount(), 1);
    log.clear();
    EXPECT_TRUE(p->setValue(makeInt(3), true));
    EXPECT_EQ(log, std::vector<std::string>{"member:1:9"});
    EXPECT_TRUE(owner.member.detach());
}

TEST_F(PropertyTest, UncountedFilterDestroyedOnAnotherThreadWaitsForItsRunningCall)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    std::atomic<bool> inCall{false}, destroying{false}, callEnded{false}, setterDone{false};
    struct SlowFilter : Property::Filter
    {
        // Without this call the std::function would be destroyed before the base class could wait
        // for a call that is still using it.
        ~SlowFilter() override { stopFiltering(); } // body serves the calls
        std::function<void()> body;
        bool filter(int32_t, const State&) override
        {
            body();
            return true;
        }
    };
    auto filter = std::make_unique<SlowFilter>();
    filter->body = [&] {
        inCall = true;
        // Holds the call open until the main thread is about to destroy the filter.
        while (!destroying.load())
            std::this_thread::yield();
        // Gives a destructor that fails to wait plenty of time to return, so that callEnded would
        // still be false when it is checked.
        for (int i = 0; i < 2000; ++i)
            std::this_thread::yield();
        callEnded = true;
    };
    p->addFilter(filter.get());
    std::thread setter([&] {
        p->setValue(makeInt(2), true);
        setterDone = true;
    });
    // Also ends when the setter finishes, so a filter that is never asked shows up as a failure
    // instead of an endless loop.
    while (!inCall.load() && !setterDone.load())
        std::this_thread::yield();
    ASSERT_TRUE(inCall.load()) << "the filter was never asked";
    // Must come before reset(): the destructor waits for the call, and the call waits for this
    // flag. The other way round, both would wait forever.
    destroying = true;
    filter.reset();
    EXPECT_TRUE(callEnded.load()) << "the filter was destroyed during its call";
    setter.join();
    EXPECT_EQ(intOf(p->state()), 2);
    EXPECT_EQ(p->localFilterCount(), 0);
}

TEST_F(PropertyTest, FilterOutlivingItsPropertyDetachesSafely)
{
    vyr::ref_ptr<TestFilter> filter(new TestFilter("f", true, nullptr));
    map->property("/Gone")->addFilter(filter);
    // The filter does not keep its property alive, so removing it from the map destroys it. The
    // filter then reports no property, yet its first detach still answers true.
    map->removeProperty("/Gone");
    EXPECT_EQ(filter->attachedProperty(), nullptr);
    EXPECT_TRUE(filter->detach());
}

TEST_F(PropertyTest, AssignWithoutNotifyStillAnnouncesNewTranslator)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    RecordingObserver observer;
    p->addObserver(&observer);
    // The flag silences the state event alone. The first value brings a new translator and
    // announces it; the second has the same type, so nothing is heard.
    p->assignState(makeInt(4), false);
    EXPECT_EQ(observer.take(), std::vector<std::string>{"translator:/P"});
    p->assignState(makeInt(5), false);
    EXPECT_TRUE(observer.take().empty());
    p->assignState(makeInt(6), true);
    EXPECT_EQ(observer.take(), std::vector<std::string>{"state:/P=6"});
}

TEST_F(PropertyTest, RemovalOnAnotherThreadWaitsForTheRunningCall)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    GateObserver observer;
    p->addObserver(&observer);
    // Set after addObserver(), whose replay has to pass through ungated.
    observer.gated = true;

    std::thread notifier([&] { p->setValue(makeInt(2), true); });
    while (!observer.entered.load())
        std::this_thread::yield();
    std::thread remover([&] {
        p->removeObserver(&observer);
        observer.removerReturned = true;
    });
    // The removal has taken the observer off the list and now waits.
    while (p->observerCount() != 0)
        std::this_thread::yield();
    // Opened only when the removal is known to be under way, so the callback ends while the
    // remover should still be waiting. Had it returned early, the callback would have seen its
    // flag.
    observer.open = true;
    notifier.join();
    remover.join();
    EXPECT_FALSE(observer.removerReturnedDuringCall.load());
    EXPECT_TRUE(observer.removerReturned.load());

    // Nothing reaches it after the removal.
    observer.gated = false;
    observer.entered = false;
    p->setValue(makeInt(3), true);
    EXPECT_TRUE(observer.observedProperties().empty());
}

TEST_F(PropertyTest, ObserversRemovingThemselvesInsideCallsOnTwoThreadsDoNotWaitForEachOther)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);

    class Rendezvous : public Property::Observer
    {
    public:
        ~Rendezvous() override { stopObserving(); }
        void stateChanged(Property* property) override
        {
            // Stays inactive during the replay in addObserver(), where no second thread would come
            // and the wait would never end.
            if (!armed.load())
                return;
            inside.fetch_add(1);
            // Neither thread goes on until both are inside the callback, so the two removals
            // overlap. If each waited for the other's call to end, neither would return and the
            // joins below would hang.
            while (inside.load() < 2)
                std::this_thread::yield();
            property->removeObserver(this);
        }
        std::atomic<bool> armed{false};
        std::atomic<int> inside{0};
    } observer;
    p->addObserver(&observer);
    observer.armed = true;

    std::thread a([&] { p->setValue(makeInt(2), true); });
    std::thread b([&] { p->setValue(makeInt(3), true); });
    a.join();
    b.join();
    EXPECT_EQ(p->observerCount(), 0);
}

TEST_F(PropertyTest, ObserverDeletedWhileAnotherThreadNotifiesIsNeverCalledAfterConcurrent)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(0), true);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int32_t i = 1; !stop.load(); ++i)
            p->setValue(makeInt(i), true);
    });
    for (int round = 0; round < 300; ++round) {
        auto* observer = new CountingObserver;
        p->addObserver(observer);
        // Makes sure the observer is in active use when it is deleted. The test's own setValue()
        // also produces calls, so the loop does not depend on how fast the writer runs.
        while (observer->calls->load() < 2)
            p->setValue(makeInt(-round), true);
        // The destructor takes the observer off the list and waits for a call the writer may have
        // started. After this line the memory is gone, and 300 rounds give a late call many
        // chances to show.
        delete observer;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(p->observerCount(), 0);
}
