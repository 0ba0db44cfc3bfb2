// The drive monitor: removable volumes that are mounted and unmounted, read
// from injected mount tables, reach the file-system watch as folder paths of
// the location's root rows.
#include "library/DeviceMonitor.h"
#include "library/FSStateWatch.h"
#include "library/LibraryMetaTypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace vyr::platform;

namespace {

using Announcement = std::pair<int, QString>;

// Two lists record the two stages of a change. "announced" takes what the monitor signals, and
// "updated" takes what the watch passes on, so a test can tell a change the monitor left out from
// one the watch dropped.
class DriveMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerLibraryMetaTypes();
        table.ok = true;
        // None of these starting mounts counts as a removable volume, so a test begins with no
        // known volumes unless it mounts one before start().
        table.mounts = {"/dev/sda1 /", "proc /proc", "/dev/sda2 /home"};
        QObject::connect(&monitor, &DeviceMonitor::deviceStatusChanged, &watch, &FSStateWatch::refreshFS);
        QObject::connect(&monitor, &DeviceMonitor::deviceStatusChanged,
                         [this](int status, const QString& point) { announced.emplace_back(status, point); });
        QObject::connect(&watch, &DataProviderStateWatch::dataUpdated,
                         [this](DeviceMonitor::eStatus status, const QString& path) {
                             updated.emplace_back(int(status), path);
                         });
    }

    // Polls the injected table every 250 ms and re-reads the same table.
    void start()
    {
        // The lambda copies the table each time it is called, so a change made by mount() or
        // unmount() is noticed at the next poll and not before.
        const auto snapshot = [this] { return table; };
        ASSERT_TRUE(monitor.start(std::make_unique<PollingDeviceMonitor>(snapshot, timers, 250), snapshot));
        ASSERT_TRUE(monitor.isListening());
    }

    void mount(const std::string& device, const std::string& point) { table.mounts.push_back(device + " " + point); }
    void unmount(const std::string& point)
    {
        auto& m = table.mounts;
        // Entries have the form "device point" and are matched by their end: "/media/u/OLD"
        // removes "/dev/sdb1 /media/u/OLD". Give the full mount point, as a shorter ending would
        // match other entries too. The size test comes first because the subtraction would wrap
        // for an entry shorter than the point.
        m.erase(std::remove_if(m.begin(), m.end(),
                               [&](const std::string& e) { return e.size() > point.size() &&
                                                                  e.compare(e.size() - point.size(), point.size(),
                                                                            point) == 0; }),
                m.end());
    }

    // Declared before the monitor and therefore destroyed after it, as the monitor's source reads
    // this table through the snapshot.
    DeviceSnapshot table;
    // Time moves only when a test calls advance(), so polls come at known moments and no test has
    // to wait.
    std::shared_ptr<ManualOneShotTimers> timers = std::make_shared<ManualOneShotTimers>();
    DeviceMonitor monitor;
    FSStateWatch watch;
    std::vector<Announcement> announced;
    std::vector<Announcement> updated;
};

TEST_F(DriveMonitorTest, StickPluggedAndPulledHalfASecondLater)
{
    start();
    mount("/dev/sdb1", "/media/u/STICK");
    timers->advance(250);
    EXPECT_EQ(announced, std::vector<Announcement>({{1, "/media/u/STICK"}}));
    // The double slash is intended: the prefix "/FileSystem/" is followed by the absolute path
    // "/media/u/STICK" and a closing slash, which is the form of the location's root rows.
    EXPECT_EQ(updated, std::vector<Announcement>({{DeviceMonitor::DevicePlugged, "/FileSystem//media/u/STICK/"}}));
    EXPECT_EQ(monitor.volumes(), QStringList("/media/u/STICK"));

    unmount("/media/u/STICK");
    // 500 ms cover two polls. The first sees the stick gone and the second finds nothing new, so
    // there is still just one announcement of the removal.
    timers->advance(500);
    EXPECT_EQ(announced, std::vector<Announcement>({{1, "/media/u/STICK"}, {2, "/media/u/STICK"}}));
    ASSERT_EQ(updated.size(), 2u);
    EXPECT_EQ(updated[1], Announcement(DeviceMonitor::DeviceUnplugged, "/FileSystem//media/u/STICK/"));
    EXPECT_TRUE(monitor.volumes().isEmpty());
}

TEST_F(DriveMonitorTest, EachVolumeIsAnnouncedOnce)
{
    mount("/dev/sdb1", "/media/u/OLD");
    start(); // mounted before: known, not announced
    mount("/dev/sdc1", "/media/u/A");
    mount("/dev/sdd1", "/run/media/u/B");
    unmount("/media/u/OLD");
    timers->advance(250);
    // One poll finds all three changes. The new volumes are announced first, in table order, and
    // then the one that is gone, which was known from the start although it had not been
    // announced.
    EXPECT_EQ(announced, std::vector<Announcement>({{1, "/media/u/A"}, {1, "/run/media/u/B"}, {2, "/media/u/OLD"}}));
    timers->advance(1000);
    EXPECT_EQ(announced.size(), 3u);
}

TEST_F(DriveMonitorTest, UnreadableTableAndStatusZeroChangeNothing)
{
    start();
    mount("/dev/sdb1", "/media/u/STICK");
    // The table already contains the stick, but a snapshot that is not ok is ignored, so its
    // entries count neither as new nor as removed.
    table.ok = false;
    timers->advance(250);
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(monitor.volumes().isEmpty());

    // notify() bypasses the table. Status 0 is still signalled by the monitor, and it is the watch
    // that keeps it from the location.
    monitor.notify("/media/u/STICK", 0);
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_TRUE(updated.empty()); // the watch drops it

    // An empty path, a null name and an empty name are dropped before any signal is sent, so the
    // count stays at 1.
    monitor.notify(QString(), 1);
    monitor.notifyVolume(nullptr, 1);
    monitor.notifyVolume("", 1);
    EXPECT_EQ(announced.size(), 1u);
    monitor.notifyVolume("STICK", 1);
    EXPECT_EQ(announced.back(), Announcement(1, "/Volumes/STICK"));
}

TEST_F(DriveMonitorTest, OtherMountsAreNoVolumes)
{
    // Each mount fails for its own reason: tmpfs has no device behind it though it lies under
    // /media, while the loop device and /dev/sda3 are mounted outside the places for removable
    // volumes.
    start();
    mount("tmpfs", "/media/ram");
    mount("/dev/loop3", "/snap/core/1");
    mount("/dev/sda3", "/srv");
    timers->advance(250);
    EXPECT_TRUE(announced.empty());
}

TEST(RemovableVolumesTest, BlockDevicesUnderTheMountPlaces)
{
    const std::vector<std::string> mounts = parseMountInfo(
        "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "26 25 0:5 / /proc rw - proc proc rw\n"
        "40 25 8:17 / /media/u/MY\\040STICK rw - vfat /dev/sdb1 rw\n"
        "41 25 8:17 / /media/u/MY\\040STICK rw - vfat /dev/sdb1 rw\n"
        "42 25 8:33 / /mnt rw - ext4 /dev/sdc1 rw\n"
        "43 25 8:49 / /mnt/usb rw - exfat /dev/sdd1 rw\n"
        "44 25 8:65 / /mntx rw - ext4 /dev/sde1 rw\n"
        "45 25 8:81 / /run/media/dj/CARD rw - vfat /dev/mmcblk0p1 rw\n"
        "46 25 8:97 / /run/mediax rw - vfat /dev/sdf1 rw\n"
        "47 25 0:40 / /media/ram rw - tmpfs tmpfs rw\n"
        "48 25 7:3 / /snap/core/1 ro - squashfs /dev/loop3 ro\n"
        "49 25 8:113 / /media/dj/IPOD rw - vfat /dev/sdg2 rw\n"
        "50 25 0:41 / /media/dj/share rw - fuse.sshfs dj@studio:/music rw\n"
        "51 25 0:42 / /media/dj/fused rw - fuse /dev/fuse rw\n");
    // The two lines for one stick give a single entry, and "\040" is read as a space. "/mnt"
    // itself counts, but "/mntx" and "/run/mediax" only begin with the same letters as a mount
    // place. Under /media, the tmpfs, the network share and /dev/fuse are left out because they
    // are no block devices.
    EXPECT_EQ(DeviceMonitor::removableVolumes(mounts),
              QStringList({"/media/u/MY STICK", "/mnt", "/mnt/usb", "/run/media/dj/CARD", "/media/dj/IPOD"}));
}

TEST(RemovableVolumesTest, SourceThatCannotListenIsReported)
{
    struct Deaf : DeviceChangeSource
    {
        bool start(Handler) override { return false; }
        std::optional<int> countMultimediaDevices() override { return std::nullopt; }
        std::string kind() const override { return "deaf"; }
    };
    DeviceMonitor monitor;
    // The refusal of the source has to reach the caller, and the monitor must not claim to listen
    // afterwards.
    EXPECT_FALSE(monitor.start(std::make_unique<Deaf>(), [] { return DeviceSnapshot(); }));
    EXPECT_FALSE(monitor.isListening());
}

TEST(RemovableVolumesTest, OneMonitorPerProcess)
{
    DeviceMonitor* first = DeviceMonitor::instance();
    EXPECT_EQ(DeviceMonitor::instance(), first);
    // Deleting the instance must also clear the stored pointer, or the next instance() would
    // return the deleted object. The second pointer is not compared with the first, since the
    // allocator may hand out the same address again.
    delete first;
    DeviceMonitor* second = DeviceMonitor::instance();
    ASSERT_NE(second, nullptr);
    delete second;
}

} // namespace
