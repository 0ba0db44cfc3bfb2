/*
 * Checks how the hot plugger turns raw device changes into few, late reports. A change reaches it
 * through the handler it gave its source; after a delay it counts the multimedia devices again,
 * and only a changed count starts a settling time, at whose end observers get one event. Most
 * tests use a fake source and hand-driven timers, so minutes pass at once and each deadline can be
 * tested to the millisecond. Two others run the polling monitor on made-up snapshots and real Qt
 * timers scaled down.
 */
#include "tests/support/LogCapture.h"

#include "devices/vyrDeviceHotPlugger.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace vyr::platform;

namespace {

// A device-change source the test drives: it fires changes and sets what
// the next count answers.
struct FakeSource : DeviceChangeSource
{
    // The hot plugger takes ownership of the source, so the state the tests steer lives in this
    // shared block, which both sides hold.
    struct Shared
    {
        Handler handler;
        // An empty value stands for a count that failed, which is different from zero devices.
        std::optional<int> count = 2;
        bool startResult = true;
        int counts = 0;
    };
    explicit FakeSource(std::shared_ptr<Shared> s) : s(std::move(s)) {}
    bool start(Handler handler) override
    {
        // Keeping the handler is what lets a test fire changes later, by calling it directly.
        s->handler = std::move(handler);
        return s->startResult;
    }
    std::optional<int> countMultimediaDevices() override
    {
        ++s->counts;
        return s->count;
    }
    std::string kind() const override { return "fake"; }
    std::shared_ptr<Shared> s;
};

struct Observer : vyrDeviceHotPluggerObserver
{
    void hotPlugEvent(int event) override
    {
        // The event is stored before the hook runs, so an observer that removes itself in the hook
        // has still recorded it.
        events.push_back(event);
        if (onEvent)
            onEvent();
    }
    std::vector<int> events;
    std::function<void()> onEvent;
};

class DeviceHotPluggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hot plugger already counts during construction, so it starts from the shared block's
        // 2; a test that needs another start builds its own.
        plugger = vyr::make_ref<vyrDeviceHotPlugger>(std::make_unique<FakeSource>(source), timers);
        plugger->addObserver(&observer);
    }
    void fire(DeviceChange c) { source->handler(c); }

    std::shared_ptr<FakeSource::Shared> source = std::make_shared<FakeSource::Shared>();
    std::shared_ptr<ManualOneShotTimers> timers = std::make_shared<ManualOneShotTimers>();
    vyr::ref_ptr<vyrDeviceHotPlugger> plugger;
    Observer observer;
    LogCapture log;
};

} // namespace

TEST_F(DeviceHotPluggerTest, CountsAtConstructionAndListens)
{
    EXPECT_EQ(plugger->deviceCount(), 2);
    EXPECT_TRUE(plugger->isListening());
    EXPECT_FALSE(plugger->isSettling());
}

TEST_F(DeviceHotPluggerTest, ArrivalThatAddsNoMultimediaDeviceIsNotReported)
{
    fire(DeviceChange::Arrival); // a memory stick
    // The count is still 2 at the check, so no settling starts; a minute is far beyond the 7
    // seconds a report would take.
    timers->advance(60000);
    EXPECT_TRUE(observer.events.empty());
    EXPECT_EQ(log.count("USB device connected "), 1);
}

TEST_F(DeviceHotPluggerTest, ControllerArrivalIsReportedAfterCheckAndSettle)
{
    fire(DeviceChange::Arrival);
    // Raised only after the event: what matters is the count when the check runs, not when the
    // change arrives.
    source->count = 3;
    timers->advance(1999);
    EXPECT_FALSE(plugger->isSettling()); // not checked yet
    timers->advance(1);
    EXPECT_TRUE(plugger->isSettling());
    EXPECT_EQ(plugger->deviceCount(), 3);
    EXPECT_EQ(log.count("starting timer normally."), 1);
    // The check ran at 2000 and settling takes 5000, so the report is due at 7000; this stops at
    // 6999.
    timers->advance(4999);
    EXPECT_TRUE(observer.events.empty());
    timers->advance(1);
    EXPECT_EQ(observer.events, std::vector<int>{0});
    timers->advance(60000);
    EXPECT_EQ(observer.events, std::vector<int>{0});
}

TEST_F(DeviceHotPluggerTest, UnplugIsReportedAsAddedAfterEightSeconds)
{
    fire(DeviceChange::RemoveComplete);
    source->count = 1;
    // A removal is reported at 8000, one second later than an arrival. The drop from 2 to 1 still
    // gives event 0, the same as for an added device.
    timers->advance(7999);
    EXPECT_TRUE(observer.events.empty());
    timers->advance(1);
    EXPECT_EQ(observer.events, std::vector<int>{0});
    EXPECT_EQ(log.count("USB device disconnected "), 1);
}

TEST_F(DeviceHotPluggerTest, BurstOfPlugEventsGivesOneReport)
{
    // Two controllers 3 s apart: the second check extends the wait.
    fire(DeviceChange::Arrival);
    // The first check at 2000 sees 3 and would report at 7000. The second arrival comes at 3000,
    // and its check at 5000 sees 4, which moves the report to 10000.
    source->count = 3;
    timers->advance(3000);
    fire(DeviceChange::Arrival);
    timers->advance(1000);
    source->count = 4;
    timers->advance(1000); // second check at 5000: extends to 10000
    EXPECT_EQ(log.count("extending wait time."), 1);
    timers->advance(4999);
    EXPECT_TRUE(observer.events.empty());
    timers->advance(1);
    EXPECT_EQ(observer.events, std::vector<int>{0});

    // Two arrivals within one second: the second check finds no further change.
    observer.events.clear();
    log.clear();
    // The checks fall at 2000 and 2500. The first already sees 5, so the second compares 5 with 5
    // and neither extends the wait nor logs another change.
    fire(DeviceChange::Arrival);
    timers->advance(500);
    fire(DeviceChange::Arrival);
    source->count = 5;
    timers->advance(30000);
    EXPECT_EQ(observer.events, std::vector<int>{0});
    EXPECT_EQ(log.count("extending wait time."), 0);
    EXPECT_EQ(log.count("Number of multimedia devices has changed."), 1);
}

TEST_F(DeviceHotPluggerTest, FailedCountIsNotReportedAsAChange)
{
    fire(DeviceChange::RemoveComplete);
    // A failed count must not pass for zero devices, or each hiccup would look like an unplugging;
    // the stored 2 stays.
    source->count = std::nullopt;
    timers->advance(60000);
    EXPECT_TRUE(observer.events.empty());
    EXPECT_EQ(plugger->deviceCount(), 2);
    EXPECT_EQ(log.count("could not count the multimedia devices"), 1);
    // The next good count is compared with the last good one.
    source->count = 2;
    fire(DeviceChange::Arrival);
    timers->advance(60000);
    EXPECT_TRUE(observer.events.empty());
}

TEST_F(DeviceHotPluggerTest, UnknownStartingCountMakesTheFirstGoodCountAChange)
{
    auto s = std::make_shared<FakeSource::Shared>();
    // With no count at the start the stored value is -1, which no real count equals, so the first
    // one that succeeds, here 1, is a change.
    s->count = std::nullopt;
    auto p = vyr::make_ref<vyrDeviceHotPlugger>(std::make_unique<FakeSource>(s), timers);
    Observer o;
    p->addObserver(&o);
    EXPECT_EQ(p->deviceCount(), -1);
    s->count = 1;
    s->handler(DeviceChange::Arrival);
    timers->advance(7000);
    EXPECT_EQ(o.events, std::vector<int>{0});
}

TEST_F(DeviceHotPluggerTest, RemovalQueriesOnlyLog)
{
    fire(DeviceChange::RemoveQuery);
    fire(DeviceChange::RemovePending);
    // A different count makes a wrongly scheduled check show up as a report; the empty timer list
    // confirms that none was scheduled.
    source->count = 7;
    timers->advance(60000);
    EXPECT_TRUE(observer.events.empty());
    EXPECT_EQ(timers->pending(), 0u);
    EXPECT_EQ(log.count("HotPlugger: USB device disconnect query"), 1);
    EXPECT_EQ(log.count("HotPlugger: USB device disconnecting"), 1);
}

TEST_F(DeviceHotPluggerTest, ObserversAreUniqueOrderedAndRemovable)
{
    Observer second, third;
    // A second registration of the same observer is refused, so it will not be told twice.
    EXPECT_FALSE(plugger->addObserver(&observer));
    EXPECT_TRUE(plugger->addObserver(&second));
    EXPECT_TRUE(plugger->addObserver(&third));
    std::vector<int> order;
    observer.onEvent = [&] { order.push_back(1); };
    // Changes the observer list from within a notification: the removed third observer must be
    // skipped in this same round, giving the order 1, 2.
    second.onEvent = [&] {
        order.push_back(2);
        plugger->removeObserver(&second); // itself
        plugger->removeObserver(&third);  // and one not yet told
    };
    third.onEvent = [&] { order.push_back(3); };
    plugger->notifyObserversUSBDeviceAdded();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(observer.events, std::vector<int>{0});
    EXPECT_FALSE(plugger->removeObserver(&second));

    plugger->notifyObserversUSBDeviceRemoved();
    // Event 0 means added and 2 means removed; only the first observer is left to hear the second.
    EXPECT_EQ(observer.events, (std::vector<int>{0, 2}));
    EXPECT_EQ(second.events, std::vector<int>{0});
    EXPECT_TRUE(third.events.empty());
}

TEST_F(DeviceHotPluggerTest, SlotsAreReachableByName)
{
    // Qt looks these up by their text at run time, so renaming a slot would compile and fail only
    // here. On the same thread the call is direct, and the events are there at once.
    ASSERT_TRUE(QMetaObject::invokeMethod(plugger.get(), "notifyObserversUSBDeviceRemoved"));
    ASSERT_TRUE(QMetaObject::invokeMethod(plugger.get(), "notifyObserversUSBDeviceAdded"));
    EXPECT_EQ(observer.events, (std::vector<int>{2, 0}));
}

TEST_F(DeviceHotPluggerTest, DestroyedDetectorLeavesNoTimerBehind)
{
    fire(DeviceChange::Arrival);
    source->count = 3;
    // Now the check has run and the settling timer is waiting, the moment at which destruction
    // matters.
    timers->advance(2000);
    EXPECT_GT(timers->pending(), 0u);
    // The timers outlive the hot plugger because the fixture shares them, so its destructor must
    // cancel what it scheduled; otherwise a callback would run on a dead object.
    plugger = nullptr;
    EXPECT_EQ(timers->pending(), 0u);
    timers->advance(60000);
    EXPECT_TRUE(observer.events.empty());
}

TEST_F(DeviceHotPluggerTest, DeafSourceIsNoticed)
{
    auto s = std::make_shared<FakeSource::Shared>();
    s->startResult = false;
    // A source that cannot start does not stop construction; the failure shows in isListening and
    // one log line.
    auto p = vyr::make_ref<vyrDeviceHotPlugger>(std::make_unique<FakeSource>(s), timers);
    EXPECT_FALSE(p->isListening());
    EXPECT_EQ(log.count("cannot listen for device changes"), 1);
}

TEST(DeviceHotPluggerPollingTest, InjectedSnapshotsBurstGivesOneReport)
{
    LogCapture log;
    auto timers = std::make_shared<ManualOneShotTimers>();
    DeviceSnapshot snap;
    snap.ok = true;
    snap.soundCards = {"card0 HDA"};
    snap.mounts = {"/dev/sda1 /"};
    // The monitor reads snap by reference on each poll, so editing it below acts as plugging and
    // unplugging.
    auto source = std::make_unique<PollingDeviceMonitor>([&] { return snap; }, timers, 1000);
    auto plugger = vyr::make_ref<vyrDeviceHotPlugger>(std::move(source), timers);
    Observer observer;
    plugger->addObserver(&observer);

    snap.mounts.push_back("/dev/sdb1 /media/stick"); // a memory stick: no report
    timers->advance(20000);
    EXPECT_TRUE(observer.events.empty());

    // The card count goes from 1 to 2, then 3, then back to 2 as Controller A leaves, all within 6
    // seconds. The changes merge into one report, and the final count is card0 plus card2.
    snap.soundCards.push_back("card1 Controller A");
    timers->advance(3000);
    snap.soundCards.push_back("card2 Controller B");
    timers->advance(3000);
    snap.soundCards.erase(snap.soundCards.begin() + 1);
    timers->advance(30000);
    EXPECT_EQ(observer.events, std::vector<int>{0});
    EXPECT_EQ(plugger->deviceCount(), 2);
}

TEST(DeviceHotPluggerScaledClockTest, QtTimersScaledDownGiveOneReportPerBurst)
{
    LogCapture log;
    // 2000/5000 ms become 20/50 ms.
    auto timers = std::make_shared<QtOneShotTimers>(0.01);
    auto shared = std::make_shared<FakeSource::Shared>();
    auto plugger = vyr::make_ref<vyrDeviceHotPlugger>(std::make_unique<FakeSource>(shared), timers);
    Observer observer;
    plugger->addObserver(&observer);

    shared->count = 3;
    // Both arrivals come before the event loop runs, with the count already at 3, so only one of
    // their checks can find a change.
    shared->handler(DeviceChange::Arrival);
    shared->handler(DeviceChange::Arrival);
    QElapsedTimer clock;
    clock.start();
    while (observer.events.empty() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // 20 ms check + 50 ms settle; coarse Qt timers may fire up to 5 % early and
    // the first may start before the clock, so only "well past the check alone".
    EXPECT_GE(clock.elapsed(), 45);
    // Let anything that might still come arrive.
    QElapsedTimer quiet;
    // 150 ms is about twice the 70 ms of check and settling, enough for a second report to show
    // itself.
    quiet.start();
    while (quiet.elapsed() < 150)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(observer.events, std::vector<int>{0});
}
