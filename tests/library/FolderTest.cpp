// The folder record.
#include "library/Folder.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

// The prefix is the first path part with both its slashes, and the local path is all that follows
// it. A slash at the end is skipped for the name but stays in the local path:
// "/FileSystem/media/stick/" gives "stick" and "media/stick/".
TEST(FolderTest, PathGivesNamePrefixAndLocalPath)
{
    struct Case
    {
        const char* path;
        const char* name;
        const char* prefix;
        const char* local;
    };
    const Case cases[] = {
        {"/Crates/House", "House", "/Crates/", "House"},
        {"/Crates/House/Deep", "Deep", "/Crates/", "House/Deep"},
        {"/FileSystem/C:/Music", "Music", "/FileSystem/", "C:/Music"},
        {"/FileSystem/media/stick/", "stick", "/FileSystem/", "media/stick/"},
        {"/Crates/", "Crates", "/Crates/", ""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Folder folder(c.path);
        EXPECT_EQ(folder.name(), c.name) << c.path;
        EXPECT_EQ(folder.providerPrefix(), c.prefix) << c.path;
        EXPECT_EQ(folder.localPath(), c.local) << c.path;
        // Known prefixes log nothing; the last test holds the opposite case.
        EXPECT_TRUE(log.lines().isEmpty()) << c.path;
    }
}

TEST(FolderTest, NewFolderIsUnstoredWithoutFlags)
{
    Folder folder("/Crates/A");
    EXPECT_EQ(folder.id(), 0);
    EXPECT_EQ(folder.parentId(), 0);
    EXPECT_EQ(folder.iconType(), 0);
    EXPECT_FALSE(folder.hasChildren());
    EXPECT_FALSE(folder.hasMissingFiles());
    // A path with no part to take a name from gives an empty name.
    EXPECT_TRUE(Folder("/").name().isEmpty());
    EXPECT_TRUE(Folder("").name().isEmpty());
}

TEST(FolderTest, ChildJoinsTheParentPathAndResetForgetsTheRow)
{
    FolderPtr parent(new Folder("/Crates/House"));
    Folder child(parent, "Deep");
    EXPECT_EQ(child.path(), "/Crates/House/Deep");
    // A parent path that already ends in a slash gets no second one.
    EXPECT_EQ(Folder(FolderPtr(new Folder("/Crates/")), "A").path(), "/Crates/A");

    // Values other than the defaults, so that a field which reset() leaves alone shows up below.
    child.setId(4);
    child.setParentId(2);
    child.setIconType(2);
    child.setHasChildren(true);
    child.setHasMissingFiles(true);
    child.reset("/PlayLists/Set");
    EXPECT_EQ(child.id(), 0);
    EXPECT_EQ(child.parentId(), 0);
    EXPECT_EQ(child.iconType(), 0);
    EXPECT_FALSE(child.hasChildren());
    EXPECT_FALSE(child.hasMissingFiles());
    EXPECT_EQ(child.name(), "Set");
}

TEST(FolderTest, UnknownPrefixIsLoggedAndReturned)
{
    // Captures from before the folder is made, so a line logged at any point of its life is
    // counted.
    LogCapture log;
    EXPECT_EQ(Folder("/Foo/bar").providerPrefix(), "/Foo/");
    EXPECT_EQ(log.count("Unknown data provider for /Foo/"), 1);
}
