// Which mount holds a path, told from the text of the path and the mount
// table alone.

#include "platform/MountPoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MountPointsTest, APathBelongsToTheInnermostMountThatHoldsIt)
{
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
    EXPECT_EQ(vyr::platform::mountPointOf("/mnt/share/a.mp3", {"/mnt/other"}), "");
    EXPECT_EQ(vyr::platform::mountPointOf("relative.mp3", points), "");
}

} // namespace
