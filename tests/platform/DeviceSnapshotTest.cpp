#include "platform/DeviceSnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace vyr::platform;

TEST(DeviceSnapshotTest, ComparisonFindsAddedAndRemovedEntries)
{
    DeviceSnapshot before;
    before.ok = true;
    before.soundCards = {"card0 HDA Intel", "card1 nanoKONTROL2"};
    before.mounts = {"/dev/sda1 /", "tmpfs /tmp"};

    struct Case { const char* what; DeviceSnapshot after; std::vector<std::string> added, removed; };
    DeviceSnapshot same = before;
    DeviceSnapshot plugged = before;
    plugged.soundCards.push_back("card2 Launchpad");
    DeviceSnapshot stick = before;
    stick.mounts.push_back("/dev/sdb1 /media/user/STICK");
    DeviceSnapshot unplugged = before;
    unplugged.soundCards.pop_back();
    DeviceSnapshot swapped = before;
    swapped.soundCards[1] = "card1 Launchpad";
    DeviceSnapshot reordered = before;
    std::swap(reordered.mounts[0], reordered.mounts[1]);

    const Case cases[] = {
        {"same", same, {}, {}},
        {"card plugged", plugged, {"card2 Launchpad"}, {}},
        {"memory stick", stick, {"/dev/sdb1 /media/user/STICK"}, {}},
        {"card unplugged", unplugged, {}, {"card1 nanoKONTROL2"}},
        {"card swapped", swapped, {"card1 Launchpad"}, {"card1 nanoKONTROL2"}},
        {"order only", reordered, {}, {}},
    };
    for (const Case& c : cases) {
        const DeviceSnapshotChange change = compareSnapshots(before, c.after);
        EXPECT_EQ(change.added, c.added) << c.what;
        EXPECT_EQ(change.removed, c.removed) << c.what;
        EXPECT_EQ(change.any(), !c.added.empty() || !c.removed.empty()) << c.what;
    }
}

TEST(DeviceSnapshotTest, DuplicateMountsCountAsSeparateEntries)
{
    DeviceSnapshot a, b;
    a.mounts = {"tmpfs /run"};
    b.mounts = {"tmpfs /run", "tmpfs /run"};
    EXPECT_EQ(compareSnapshots(a, b).added, std::vector<std::string>{"tmpfs /run"});
}

TEST(DeviceSnapshotTest, MountInfoLinesGiveSourceAndMountPoint)
{
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/user/MY\\040STICK rw,nosuid master:2 - vfat /dev/sdb1 rw\n"
        "41 22 0:5 / /proc rw - proc proc rw\n"
        "garbage line\n"
        "\n"
        "42 22 0:6 / /x rw no-dash-here\n";
    EXPECT_EQ(parseMountInfo(text),
              (std::vector<std::string>{"/dev/sda1 /", "/dev/sdb1 /media/user/MY STICK", "proc /proc"}));
}

namespace {

// The mount table as this process sees it, read by the test itself. A
// chroot or a container has its own, which need not hold "/" or any drive.
bool readOwnMountTable(std::vector<std::string>& mounts)
{
    std::ifstream in("/proc/self/mountinfo");
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    mounts = parseMountInfo(text.str());
    return true;
}

// Takes a snapshot between two readings of the table that agree, so that a
// mount made meanwhile by another process on the machine cannot make the
// comparison fail.
template <typename Take>
void expectSnapshotHoldsTheMountTable(Take take, const char* what)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::vector<std::string> before, after;
        const bool readable = readOwnMountTable(before);
        const DeviceSnapshot snap = take();
        readOwnMountTable(after);
        if (before != after)
            continue;
        if (readable)
            EXPECT_EQ(snap.mounts, before) << what;
        else
            EXPECT_TRUE(snap.mounts.empty()) << what;
        return;
    }
    ADD_FAILURE() << what << ": the mount table kept changing";
}

} // namespace

TEST(DeviceSnapshotTest, SystemSnapshotReadsWithoutSoundHardware)
{
    const DeviceSnapshot snap = takeSystemSnapshot();
    EXPECT_TRUE(snap.ok); // an empty card list is a good answer
    expectSnapshotHoldsTheMountTable(takeSystemSnapshot, "system snapshot");
}

TEST(DeviceSnapshotTest, MountSnapshotHoldsTheMountTableOnly)
{
    std::vector<std::string> table;
    const bool readable = readOwnMountTable(table);
    const DeviceSnapshot snap = takeMountSnapshot();
    EXPECT_EQ(snap.ok, readable);
    EXPECT_TRUE(snap.soundCards.empty());
    expectSnapshotHoldsTheMountTable(takeMountSnapshot, "mount snapshot");
}
