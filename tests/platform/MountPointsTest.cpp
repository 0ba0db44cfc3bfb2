// Which mount holds a path, told from the text of the path and the mount
// table alone.

#include "platform/MountPoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MountPointsTest, APathBelongsToTheInnermostMountThatHoldsIt)
{
    // The fifth field is the mount point. The number of fields before the lone dash varies (only
    // the first line has "shared:1"), so the type has to be looked up behind the dash. \040 is an
    // octal escape for a space. Six lines give four points: the autofs line is left out and the
    // repeated share is kept once, at its first place.
    const std::vector<std::string> points =
        vyr::platform::mountPointsFromMountInfo("25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                                "30 25 0:40 / /mnt/share rw - fuse.sshfs host: rw\n"
                                                "31 30 0:41 / /mnt/share/inner rw - nfs4 host:/x rw\n"
                                                "32 25 8:17 / /media/DJ\\040DISK rw - vfat /dev/sdb1 rw\n"
                                                "33 25 0:42 / /mnt/auto rw - autofs systemd-1 rw\n"
                                                "30 25 0:40 / /mnt/share rw - fuse.sshfs host: rw\n");
    ASSERT_EQ(points, (std::vector<std::string>{"/", "/mnt/share", "/mnt/share/inner", "/media/DJ DISK"}));

    struct Case
    {
        const char* path;
        const char* mount;
    };
    // Several points can hold one path, and the longest wins: /, /mnt/share and /mnt/share/inner
    // all hold the deep file. A mount point also belongs to itself, not to its parent.
    const Case cases[] = {
        {"/home/dj/a.mp3", "/"},
        {"/mnt/share", "/mnt/share"},
        {"/mnt/share/a.mp3", "/mnt/share"},
        {"/mnt/shared/a.mp3", "/"}, // a longer name, not a path below the share
        {"/mnt/share/inner/deep/a.mp3", "/mnt/share/inner"},
        {"/media/DJ DISK/a.mp3", "/media/DJ DISK"},
        {"/mnt/auto/a.mp3", "/"}, // a trigger is no mount of its own
    };
    for (const Case& c : cases)
        EXPECT_EQ(vyr::platform::mountPointOf(c.path, points), c.mount) << c.path;
    // With no root in the list a path may have no mount at all, and the answer is empty.
    EXPECT_EQ(vyr::platform::mountPointOf("/mnt/share/a.mp3", {"/mnt/other"}), "");
    // A relative path gets none either, although "/" is in the list.
    EXPECT_EQ(vyr::platform::mountPointOf("relative.mp3", points), "");
}

// Which mounts a look for drives (an iPod's database, the drive rows of the
// file-system location) visits: a device's, never a share's, whose server
// may stop answering and then keeps even an ending program in its call.
TEST(MountPointsTest, OnlyMountsOfLocalDevicesAreDrives)
{
    struct Case
    {
        const char* what;
        const char* line;
        bool drive;
    };
    // Neither the source nor the device number decides alone. /dev/fuse and /dev/music look like
    // devices but their types rule them out, fuseblk counts where plain fuse does not, and the
    // btrfs disk is local although its number starts with 0 like those of the shares.
    const Case cases[] = {
        {"the system disk", "25 1 8:1 / / rw - ext4 /dev/sda1 rw", true},
        {"an iPod mounted as a drive", "40 25 8:17 / /media/dj/IPOD rw - vfat /dev/sdb1 rw", true},
        {"a Mac-formatted iPod", "41 25 8:34 / /media/dj/IPOD\040MAC rw - hfsplus /dev/sdc2 rw", true},
        {"a memory stick", "42 25 8:49 / /media/dj/STICK rw - exfat /dev/sdd1 rw", true},
        {"a disk served through FUSE with its device behind it", "43 25 8:65 / /media/dj/WIN rw - fuseblk /dev/sde1 rw",
         true},
        {"an encrypted disk", "44 25 0:45 / /home rw - btrfs /dev/mapper/vg-home rw", true},
        {"an sshfs share", "50 25 0:50 / /home/dj/Music rw - fuse.sshfs dj@studio:/music rw", false},
        {"a cloud share through FUSE", "51 25 0:51 / /mnt/cloud rw - fuse.rclone remote:music rw", false},
        {"a FUSE server giving its channel as the source", "52 25 0:52 / /mnt/fuse rw - fuse /dev/fuse rw", false},
        {"an NFS share", "53 25 0:53 / /mnt/nfs rw - nfs4 studio:/export/music rw", false},
        {"an older NFS share", "54 25 0:54 / /mnt/nfs3 rw - nfs 10.0.0.2:/music rw", false},
        {"a Windows share", "55 25 0:55 / /mnt/smb rw - cifs //studio/music rw", false},
        {"a Windows share by its newer type", "56 25 0:56 / /mnt/smb3 rw - smb3 //studio/music rw", false},
        {"a host's folder in a virtual machine", "57 25 0:57 / /mnt/host rw - 9p hostshare rw", false},
        {"a network file system whatever its source reads", "58 25 0:58 / /mnt/vfs rw - virtiofs /dev/music rw", false},
        {"memory", "59 25 0:59 / /tmp rw - tmpfs tmpfs rw", false},
        {"the kernel's own", "60 25 0:60 / /proc rw - proc proc rw", false},
        {"an automounter trigger", "61 25 0:61 / /mnt/auto rw - autofs systemd-1 rw", false},
    };
    for (const Case& c : cases) {
        // Automounter and kernel mounts come back as lines here too. Leaving autofs out is done
        // when mount points are collected, not when the table is parsed.
        const std::vector<vyr::platform::MountTableLine> lines = vyr::platform::mountTableLines(c.line);
        // Stops the test before front() is called on an empty list.
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(vyr::platform::isLocalDeviceMount(lines.front()), c.drive) << c.what << ": " << c.line;
    }
}

} // namespace
