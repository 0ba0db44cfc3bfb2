/*
 * Drives the polling monitor with a snapshot that the test edits by hand and a manual clock, so
 * the moment of each poll is known and the reported changes can be compared exactly. A poll reads
 * the fixture's current snapshot, and what the monitor reports gathers in its list of changes. The
 * udev tests cover the mapping of action names, the choice of source and, where udev runs, a real
 * monitor.
 */
#include "platform/DeviceChangeSource.h"
#include "platform/UdevDeviceMonitor.h"

#include <gtest/gtest.h>

using namespace vyr::platform;

namespace {

// The monitor's callbacks capture this, so a fixture must not be moved. The monitor is the last
// member and is therefore destroyed first, while the timers and the list it uses still exist.
struct Fixture
{
    DeviceSnapshot current;
    std::shared_ptr<ManualOneShotTimers> timers = std::make_shared<ManualOneShotTimers>();
    std::vector<DeviceChange> changes;
    std::unique_ptr<PollingDeviceMonitor> monitor;

    Fixture()
    {
        // A default snapshot is not ok and polls would skip it.
        current.ok = true;
        current.soundCards = {"card0 HDA"};
        current.mounts = {"/dev/sda1 /"};
        monitor = std::make_unique<PollingDeviceMonitor>([this] { return current; }, timers, 1000);
        EXPECT_TRUE(monitor->start([this](DeviceChange c) { changes.push_back(c); }));
    }
};

} // namespace

TEST(PollingDeviceMonitorTest, InjectedSnapshotsGiveArrivalsAndRemovals)
{
    Fixture f;
    f.timers->advance(1000);
    EXPECT_TRUE(f.changes.empty()); // nothing changed

    f.current.soundCards.push_back("card1 Controller");
    // Stops one millisecond short of the 1000 ms interval; the next advance(1) completes it.
    f.timers->advance(999);
    EXPECT_TRUE(f.changes.empty()); // not polled yet
    f.timers->advance(1);
    EXPECT_EQ(f.changes, std::vector<DeviceChange>{DeviceChange::Arrival});

    f.changes.clear();
    // Losing a mount counts as a removal, although mounts play no part in the device count.
    f.current.mounts.clear();
    f.timers->advance(1000);
    EXPECT_EQ(f.changes, std::vector<DeviceChange>{DeviceChange::RemoveComplete});

    f.changes.clear();
    // The number of cards stays at 2, so the entries themselves must be compared. Both changes
    // come from one poll, arrival first.
    f.current.soundCards = {"card0 HDA", "card1 Other"}; // one out, one in
    f.timers->advance(1000);
    EXPECT_EQ(f.changes, (std::vector<DeviceChange>{DeviceChange::Arrival, DeviceChange::RemoveComplete}));
}

TEST(PollingDeviceMonitorTest, FailedSnapshotIsSkippedAndKeepsTheLastGoodOne)
{
    Fixture f;
    DeviceSnapshot good = f.current;
    // This snapshot's lists are empty. Taken as real, it would report a removal now and an arrival
    // at the next poll.
    f.current = DeviceSnapshot(); // not ok
    f.timers->advance(1000);
    EXPECT_TRUE(f.changes.empty());
    // A failed snapshot gives no count at all, which callers can tell from a count of 0.
    EXPECT_FALSE(f.monitor->countMultimediaDevices().has_value());
    f.current = good;
    f.timers->advance(1000);
    EXPECT_TRUE(f.changes.empty()); // back to what it was: no change
    EXPECT_EQ(f.monitor->countMultimediaDevices(), 1);
}

TEST(PollingDeviceMonitorTest, CountIsTheNumberOfSoundCards)
{
    Fixture f;
    f.current.soundCards = {"card0 a", "card1 b", "card2 c"};
    f.current.mounts.push_back("/dev/sdb1 /media/x"); // drives are not multimedia devices
    // The clock has not moved since the edit, so the count has to come from a fresh snapshot and
    // not from the last poll.
    EXPECT_EQ(f.monitor->countMultimediaDevices(), 3);
}

TEST(PollingDeviceMonitorTest, DestroyedMonitorCancelsItsPoll)
{
    Fixture f;
    // The one pending timer is the next poll, which must go when the monitor does.
    EXPECT_EQ(f.timers->pending(), 1u);
    f.monitor.reset();
    EXPECT_EQ(f.timers->pending(), 0u);
}

TEST(UdevDeviceMonitorTest, ActionsMapToChanges)
{
    // Where known is false, the change column is only a filler and is not compared.
    struct Case { const char* action; bool known; DeviceChange change; };
    const Case cases[] = {{"add", true, DeviceChange::Arrival},
                          {"remove", true, DeviceChange::RemoveComplete},
                          {"bind", false, DeviceChange::Arrival},
                          {"change", false, DeviceChange::Arrival},
                          {nullptr, false, DeviceChange::Arrival}};
    for (const Case& c : cases) {
        DeviceChange change = DeviceChange::Arrival;
        EXPECT_EQ(UdevDeviceMonitor::changeForAction(c.action, &change), c.known) << (c.action ? c.action : "null");
        if (c.known) {
            EXPECT_EQ(change, c.change);
        }
    }
}

TEST(UdevDeviceMonitorTest, SystemSourceFallsBackToPollingWithoutUdev)
{
    auto timers = std::make_shared<ManualOneShotTimers>();
    auto source = createSystemDeviceChangeSource(timers);
    // The expected kind is worked out at run time, so the test holds with and without udev.
    EXPECT_EQ(source->kind(), UdevDeviceMonitor::udevRunning() ? "udev" : "polling");
    EXPECT_TRUE(source->countMultimediaDevices().has_value());
}

TEST(UdevDeviceMonitorTest, RealUdevMonitorListensAndCounts)
{
    if (!UdevDeviceMonitor::udevRunning())
        GTEST_SKIP() << "udev is not running here (/run/udev/control absent); polling is used instead";
    UdevDeviceMonitor monitor;
    EXPECT_TRUE(monitor.start([](DeviceChange) {}));
    const std::optional<int> count = monitor.countMultimediaDevices();
    ASSERT_TRUE(count.has_value());
    // A machine without sound cards is valid, so 0 is accepted.
    EXPECT_GE(*count, 0);
}
