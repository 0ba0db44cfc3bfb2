// The database location: songs join the current folder and the root, leave
// the library from the root, and are deleted once no folder holds them
// (unless copied from iTunes, with a null time stamp).
#include "LibraryTestSupport.h"
#include "library/DBDataProvider.h"

namespace {

// The fixture opens a DBDataProvider on the test library, and the tests move its current folder
// with cd before each change, because adding and removing act on that folder. They then compare
// what the folder, its siblings and the root list, and at times read the database directly to see
// whether a song's row is still stored. Song order in the listings matters to the checks.
class DatabaseLocationTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        db.reset(new DBDataProvider(&library));
        root = db->rootFolder();
        ASSERT_TRUE(root);
    }

    // Leaves the root as the current folder, not the new one; callers must cd into the result
    // before adding songs.
    FolderPtr folderUnderRoot(const QString& name)
    {
        db->cd(root);
        return db->addFolder("/Database/" + name);
    }

    static SongsVector songs(const QStringList& paths, const QString& prefix = "/FileSystem/")
    {
        return makeSongs(paths, prefix);
    }

    // A member of the derived fixture, so it is destroyed before the library it points to.
    std::unique_ptr<DBDataProvider> db;
    FolderPtr root;
};

} // namespace

TEST_F(DatabaseLocationTest, RootIsFoundAgainAndNamed)
{
    EXPECT_EQ(root->path(), "/Database/");
    EXPECT_EQ(root->name(), "DataBase");
    EXPECT_EQ(root->parentId(), 0);
    EXPECT_EQ(db->currentFolder(), root);
    EXPECT_EQ(db->stateWatch(), nullptr);
    std::unique_ptr<IDataProvider> copy(db->clone());
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_EQ(copy->rootFolder()->id(), root->id());
    EXPECT_EQ(copy->currentFolder()->id(), root->id());
    EXPECT_STREQ(db->metaObject()->className(), "DBDataProvider");
}

TEST_F(DatabaseLocationTest, StoredSongsJoinTheCurrentFolderAndTheRootOnce)
{
    const FolderPtr set = folderUnderRoot("Set");
    db->cd(set);
    db->addSongs(songs({"/m/a.mp3", "/m/b.mp3"}));
    // The second b.mp3 must not make another row or link: four songs are given in two calls, and
    // three remain in the folder, the root and the table.
    db->storeSongs(songs({"/m/b.mp3", "/m/c.mp3"}), false);
    EXPECT_EQ(songPaths(set), (QStringList{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}));
    EXPECT_EQ(songPaths(root), (QStringList{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}));
    EXPECT_EQ(storedSongs(), 3);
    EXPECT_EQ(songsOf(set)[0]->provider(), "/FileSystem/");
}

TEST_F(DatabaseLocationTest, RemovingAtTheRootTakesSongsOutOfEveryFolderUnderIt)
{
    const FolderPtr set = folderUnderRoot("Set");
    db->cd(set);
    db->addSongs(songs({"/m/a.mp3", "/m/b.mp3"}));
    db->cd(root);
    // The first song listed is a.mp3; removing it with the root as current folder also takes it
    // out of Set.
    EXPECT_TRUE(db->removeSongs({songsOf(root)[0]}));
    EXPECT_EQ(songPaths(root), QStringList{"/m/b.mp3"});
    EXPECT_EQ(songPaths(set), QStringList{"/m/b.mp3"});
}

TEST_F(DatabaseLocationTest, RemovingFromAFolderKeepsTheSongInTheRootWhileAnotherFolderHoldsIt)
{
    const FolderPtr one = folderUnderRoot("One");
    const FolderPtr two = folderUnderRoot("Two");
    db->cd(one);
    db->addSongs(songs({"/m/a.mp3", "/m/b.mp3"}));
    db->cd(two);
    db->addSongs(songs({"/m/a.mp3"}));
    db->cd(one);
    // Both songs leave One. The root drops b.mp3 but keeps a.mp3, which Two still holds.
    EXPECT_TRUE(db->removeSongs(songsOf(one)));
    EXPECT_TRUE(songPaths(one).isEmpty());
    EXPECT_EQ(songPaths(root), QStringList{"/m/a.mp3"}); // b was only in One
    EXPECT_EQ(songPaths(two), QStringList{"/m/a.mp3"});
}

TEST_F(DatabaseLocationTest, NullTimestampsSurviveTheCleanUp)
{
    db->cd(root);
    // Passing true stores the song with a null time stamp, which the query below confirms.
    db->storeSongs(songs({"/itunes/a.m4a"}, "/iTunes/"), true);
    db->storeSongs(songs({"/m/old.mp3"}), false);
    // Stored long ago: the clean-up deletes such songs once no folder holds them.
    rawValue(library.fileName(), "update Songs set timestamp = '2001-01-01 00:00:00' where path = '/m/old.mp3'");
    EXPECT_TRUE(rawValue(library.fileName(), "select timestamp from Songs where path = '/itunes/a.m4a'").isNull());
    EXPECT_TRUE(db->removeSongs(songsOf(root)));
    // Both songs lost their last folder, but only old.mp3 was deleted; the null time stamp keeps
    // the other row.
    EXPECT_EQ(storedSongs(), 1);
    EXPECT_NE(engine()->songId("/itunes/a.m4a"), -1);
}

TEST_F(DatabaseLocationTest, RemoveProviderSongsTakesOnlyThatProvidersSongs)
{
    db->cd(root);
    db->storeSongs(songs({"/itunes/a.m4a", "/itunes/b.m4a"}, "/iTunes/"), true);
    db->storeSongs(songs({"/m/c.mp3"}), false);
    // Songs are picked by the provider they were stored with, so c.mp3 stays although it is in the
    // same folder.
    EXPECT_TRUE(db->removeProviderSongs("/iTunes/"));
    EXPECT_EQ(songPaths(root), QStringList{"/m/c.mp3"});
    db->cd(FolderPtr());
    // Without a current folder the call reports failure.
    EXPECT_FALSE(db->removeProviderSongs("/iTunes/"));
}

TEST_F(DatabaseLocationTest, RemoveFoldersNeverRemovesTheRoot)
{
    const FolderPtr set = folderUnderRoot("Set");
    db->cd(set);
    db->addSongs(songs({"/m/a.mp3"}));
    QVector<FolderPtr> removed;
    // Asking for the root is not an error: it is passed over, and the result is still true.
    EXPECT_TRUE(db->removeFolders({root, set}, removed));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0], set);
    EXPECT_FALSE(folderAt("/Database/Set"));
    EXPECT_TRUE(folderAt("/Database/"));
    EXPECT_TRUE(songPaths(root).isEmpty()); // only Set held it
}
