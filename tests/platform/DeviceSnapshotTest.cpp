/*
 * Checks the lists of sound cards and mounts that make up a device snapshot, and how two snapshots
 * are compared. Comparison and parsing work on fixed text; the card search runs on a folder filled
 * with sample names. The checks against the live mount table allow for other processes changing it
 * meanwhile. Tests that need altered rights or real mounts run through support helpers and hand
 * back a text, where an empty one means success.
 */
#include "platform/DeviceSnapshot.h"

#include "tests/support/DropPrivileges.h"
#include "tests/support/FullFilesystem.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/mount.h>
#include <sys/stat.h>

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
    // Entries are compared as whole text, so another card under the same number counts as one
    // removal and one addition.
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

// Repeats matter in the comparison: two equal entries against one leave one added, where a plain
// set would report no change.
TEST(DeviceSnapshotTest, DuplicateMountsCountAsSeparateEntries)
{
    DeviceSnapshot a, b;
    a.mounts = {"tmpfs /run"};
    b.mounts = {"tmpfs /run", "tmpfs /run"};
    EXPECT_EQ(compareSnapshots(a, b).added, std::vector<std::string>{"tmpfs /run"});
}

// The result joins the source, found after the lone dash, with the mount point, the fifth field.
// Optional fields such as master:2 may be there or not, so the dash has no fixed position. The
// escape \040 becomes a space, and lines without the dash are dropped while the others are kept.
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
    // Goes through parseMountInfo so that the entries have the same form as those of a snapshot;
    // the parser itself is checked on fixed text above.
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
        // Equal readings on both sides mean the snapshot in between should hold the same table;
        // differing ones prove nothing and lead to another try, up to 20 in total.
        const DeviceSnapshot snap = take();
        readOwnMountTable(after);
        if (before != after)
            continue;
        // An unreadable table leaves both readings empty, which compare equal, and the snapshot's
        // mounts must then be empty too.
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
    // For this kind of snapshot, ok tells whether the mount table could be read.
    EXPECT_EQ(snap.ok, readable);
    EXPECT_TRUE(snap.soundCards.empty());
    expectSnapshotHoldsTheMountTable(takeMountSnapshot, "mount snapshot");
}

// A card counts if its number is 0 to 31, written without a leading zero or further text, so
// controlC07, controlC32 and controlC1x are passed over. The result is in number order: 3 comes
// before 12, which sorting by name would reverse. A missing folder gives an empty list, not an
// empty optional, as having no cards is a valid answer.
TEST(DeviceSnapshotTest, SoundCardsAreTheControlNodesOfTheDeviceFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    // A card's nodes beside names that only look like them.
    for (const char* name : {"controlC0", "controlC3", "controlC12", "controlC31", "pcmC0D0p", "pcmC3D1c",
                             "controlC", "controlCx", "controlC07", "controlC32", "controlC123", "controlC1x",
                             "seq", "timer", "xcontrolC5"})
        std::ofstream(folder + "/" + name).put('\n');

    struct Case { const char* what; std::string folder; std::optional<std::vector<int>> expected; };
    const Case cases[] = {
        {"the cards' control nodes, in order", folder, std::vector<int>{0, 3, 12, 31}},
        {"no sound driver: no folder", folder + "/missing", std::vector<int>{}},
        {"a file where the folder would be", folder + "/seq", std::vector<int>{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(soundCardNumbers(c.folder), c.expected) << c.what;
}

// The counterpart of the missing folder: cards may exist but cannot be seen, so the result is an
// empty optional. Root may read a folder whatever its mode, hence the run without privileges.
TEST(DeviceSnapshotTest, AnUnreadableDeviceFolderIsNoCardList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString() + "/snd";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::ofstream(folder + "/controlC0").put('\n');
    const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
        if (::chmod(folder.c_str(), 0) != 0)
            return "cannot take the folder's rights away";
        const std::optional<std::vector<int>> cards = soundCardNumbers(folder);
        return cards ? "an unreadable folder read as " + std::to_string(cards->size()) + " cards" : "";
    });
    EXPECT_EQ(failed, "");
}

TEST(DeviceSnapshotTest, TheMountTableIsReadAgainOnlyWhenAMountComesOrGoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string point = dir.path().toStdString();
    bool privateMounts = true;
    // The mounts are made in a child with its own mount namespace, to keep them from the rest of
    // the machine. The child reports by text: "chroot" selects the reduced check below, and
    // another non-empty text is a failure.
    const std::string failed = testsupport::runInChild([&]() -> std::string {
        std::string problem = testsupport::detail::enterMountNamespace();
        if (!problem.empty())
            return problem;
        // Mounts spread between namespaces while the tree is shared; making it private, with what
        // lies beneath it, stops that.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            // A chroot's root is no mount point: a mount made here would
            // reach the machine. Only the unchanged table is checked then.
            return errno == EINVAL ? "chroot" : std::string("cannot make the mounts private: ") + std::strerror(errno);
        MountTableWatch watch;
        std::vector<std::string> before, again, mounted, after;
        if (!watch.read(before) || !watch.read(again))
            return "the table could not be read";
        // Two looks at an unchanged table cost one read; the mount then raises the count to 2 and
        // the unmount to 3.
        if (again != before || watch.tableReads() != 1)
            return "a table that did not change was read " + std::to_string(watch.tableReads()) + " times";
        if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        const std::string entry = "tmpfs " + point;
        watch.read(mounted);
        if (std::count(mounted.begin(), mounted.end(), entry) != 1 || watch.tableReads() != 2)
            return "the new mount was not seen";
        if (::umount(point.c_str()) != 0)
            return std::string("cannot unmount: ") + std::strerror(errno);
        watch.read(after);
        if (after != before || watch.tableReads() != 3)
            return "the mount that went was still listed";
        return "";
    });
    if (failed == "chroot") {
        privateMounts = false;
        MountTableWatch watch;
        std::vector<std::string> first, second;
        ASSERT_TRUE(watch.read(first));
        ASSERT_TRUE(watch.read(second));
        // Read again only if another process mounted something in between.
        EXPECT_EQ(watch.tableReads(), first == second ? 1 : 2) << "read on every look";
    } else {
        EXPECT_EQ(failed, "");
    }
    // Records which of the two checks this run used.
    RecordProperty("mounts_made", privateMounts ? "yes" : "no (chroot)");
}
