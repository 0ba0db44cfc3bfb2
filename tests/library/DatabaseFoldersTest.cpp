// Folders and the songs in them: positions, paging, moving, removing.
#include "LibraryTestSupport.h"
#include "tests/support/LogCapture.h"

#include <limits>

// Checks the folder tree and the numbered song rows that tie songs to folders, all through the
// engine. Tests set up songs and folders first, then take an engine for the calls under test.
// Those that read a folder back with order() commit and let their engine go before that, since a
// thread holding one is refused a second. The expected strings have the form path@position, so
// they show gaps and renumbering as well as order.
TEST_F(LibraryTest, FolderRowsCarryPathsParentsAndChildren)
{
    const FolderPtr crates = addFolder("/Crates/");
    const FolderPtr house = addFolder("/Crates/House", crates->id());
    addFolder("/Crates/House/Deep", house->id());
    addFolder("/Crates/Acid", crates->id());

    auto e = engine();
    QVector<FolderPtr> children;
    ASSERT_TRUE(e->childFolders(crates->id(), children));
    // Direct children only: Deep lies under House and is not counted. Acid was added last yet
    // comes first, so the order is not that of insertion.
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0]->path(), "/Crates/Acid");
    EXPECT_FALSE(children[0]->hasChildren());
    EXPECT_EQ(children[1]->name(), "House");
    EXPECT_TRUE(children[1]->hasChildren());
    EXPECT_EQ(children[1]->parentId(), crates->id());

    EXPECT_EQ(e->folderId("/Crates/House"), house->id());
    EXPECT_EQ(e->folderById(house->id())->path(), "/Crates/House");
    EXPECT_TRUE(e->setFolderPath(house->id(), "/Crates/Garage"));
    // The name follows the last part of the path, so changing the path renames the folder too.
    EXPECT_EQ(e->folderById(house->id())->name(), "Garage");

    LogCapture log;
    EXPECT_FALSE(e->insertFolder("/Crates/Acid", 0)); // unique path, refused silently
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(LibraryTest, AddedSongsFollowTheLargestPosition)
{
    const SongsVector songs = store({"a.mp3", "b.mp3", "c.mp3"});
    const FolderPtr folder = addFolder("/Crates/A");
    auto e = engine();
    // An empty folder reports 0, which makes 1 the first position given out.
    EXPECT_EQ(e->maxPosition(folder), 0);
    EXPECT_EQ(e->relationCount(folder), 0);
    e->addSongsToFolder(folder, {songs[0], songs[1]});
    // a is refused (already there) but still uses number 3; c gets 4.
    LogCapture log;
    e->addSongsToFolder(folder, {songs[0], songs[2]});
    EXPECT_TRUE(log.lines().isEmpty());
    // A song without a row adds nothing.
    EXPECT_TRUE(e->addRelation(folder->id(), makeSong("none.mp3"), 9));
    // Three rows but a largest position of 4: the refused song left a gap, so the count cannot
    // serve to find the next free position.
    EXPECT_EQ(e->relationCount(folder), 3);
    EXPECT_EQ(e->maxPosition(folder), 4);
    // A null folder gives -1, which keeps it apart from an empty one with 0.
    EXPECT_EQ(e->relationCount(FolderPtr()), -1);
    EXPECT_TRUE(e->commit());
    e.reset();
    EXPECT_EQ(order(folder), QStringList({"a.mp3@1", "b.mp3@2", "c.mp3@4"}));
}

TEST_F(LibraryTest, PositionsAtTheLimitAreNumberedAfreshBeforeSongsAreAdded)
{
    // A damaged or foreign library file may hold positions at the top of
    // the range: adding after them must neither overflow nor reorder.
    struct Case
    {
        const char* name;
        int first, second;
        QStringList expected;
    };
    const int top = std::numeric_limits<int>::max();
    // The first case ends at 2147483646, so the new song still fits at 2147483647 and the others
    // keep their numbers. In the second the largest int is already taken: the two songs are
    // renumbered 1 and 2 in their old order, and the new one gets 3.
    const Case cases[] = {
        {"one place left", top - 2, top - 1, {"a.mp3@2147483645", "b.mp3@2147483646", "c.mp3@2147483647"}},
        {"at the limit", top - 1, top, {"a.mp3@1", "b.mp3@2", "c.mp3@3"}},
    };
    const SongsVector songs = store({"a.mp3", "b.mp3", "c.mp3"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FolderPtr folder = addFolder(QStringLiteral("/Crates/") + QString::fromLatin1(c.name));
        auto e = engine();
        ASSERT_TRUE(e->addRelation(folder->id(), songs[0], c.first));
        ASSERT_TRUE(e->addRelation(folder->id(), songs[1], c.second));
        e->addSongsToFolder(folder, {songs[2]});
        EXPECT_TRUE(e->commit());
        e.reset();
        EXPECT_EQ(order(folder), c.expected);
    }
}

TEST_F(LibraryTest, FetchSongsReadsPagesAfterTheStartSong)
{
    QStringList paths;
    for (int i = 0; i < 7; ++i)
        paths << QStringLiteral("s%1.mp3").arg(i);
    const SongsVector songs = store(paths);
    const FolderPtr folder = addFolder("/PlayLists/Set");
    {
        auto e = engine();
        // The prefix is set before the songs are added, because the fetched songs must show it in
        // front of their path.
        for (const SongPtr& song : songs)
            song->setProviderAndPath("/PlayLists/", song->path());
        e->addSongsToFolder(folder, songs);
        EXPECT_TRUE(e->commit());
    }
    auto e = engine();
    SongsVector all;
    SongPtr last;
    // Each page starts after the last song of the one before, and the null song asks for the first
    // page. Seven songs at three a page come as 3, 3 and 1; the empty fourth page ends the loop.
    // The page vector is new each round because a fetch appends to it.
    for (;;) {
        SongsVector page;
        ASSERT_TRUE(e->fetchSongs(folder, last, 3, page));
        if (page.isEmpty())
            break;
        EXPECT_LE(page.size(), 3);
        all += page;
        last = page.last();
    }
    ASSERT_EQ(all.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(all[i]->fullPath(), QStringLiteral("/PlayLists/s%1.mp3").arg(i));
        EXPECT_EQ(all[i]->title(), QStringLiteral("Title s%1.mp3").arg(i));
    }

    SongsVector out = {songs[0]};
    // A limit of 0 is no error: the call succeeds and adds nothing.
    EXPECT_TRUE(e->fetchSongs(folder, SongPtr(), 0, out));
    EXPECT_EQ(out.size(), 1); // appended to, never cleared
    SongPtr stranger = makeSong("x.mp3");
    stranger->setId(999);
    // A start song that is not in the folder gives an empty page and success; reading does not
    // begin again at the top. Only the null folder below counts as a failure.
    EXPECT_TRUE(e->fetchSongs(folder, stranger, 10, out));
    EXPECT_EQ(out.size(), 1);
    EXPECT_FALSE(e->fetchSongs(FolderPtr(), SongPtr(), 10, out));
}

TEST_F(LibraryTest, MoveRelationShiftsTheSongsBetween)
{
    struct Case
    {
        int from;
        int to;
        QStringList order;
    };
    // Moving 2 to 5 takes the songs at 3, 4 and 5 down by one; moving 5 to 2 takes those at 2, 3
    // and 4 up by one. Songs outside the range keep their numbers, and a move onto the same
    // position changes nothing.
    const Case cases[] = {
        {2, 5, {"s1.mp3@1", "s3.mp3@2", "s4.mp3@3", "s5.mp3@4", "s2.mp3@5", "s6.mp3@6"}},
        {5, 2, {"s1.mp3@1", "s5.mp3@2", "s2.mp3@3", "s3.mp3@4", "s4.mp3@5", "s6.mp3@6"}},
        {3, 3, {"s1.mp3@1", "s2.mp3@2", "s3.mp3@3", "s4.mp3@4", "s5.mp3@5", "s6.mp3@6"}},
    };
    const SongsVector songs = store({"s1.mp3", "s2.mp3", "s3.mp3", "s4.mp3", "s5.mp3", "s6.mp3"});
    int n = 0;
    for (const Case& c : cases) {
        // Every case gets a folder of its own, so it starts from positions 1 to 6 whatever the
        // case before moved.
        const FolderPtr folder = addFolder(QStringLiteral("/PlayLists/Move%1").arg(n++));
        auto e = engine();
        e->addSongsToFolder(folder, songs);
        EXPECT_TRUE(e->moveRelation(folder->id(), c.from, c.to));
        EXPECT_TRUE(e->commit());
        e.reset();
        EXPECT_EQ(order(folder), c.order) << c.from << "->" << c.to;
    }
}

TEST_F(LibraryTest, RemoveFolderFromRootKeepsSongsASiblingHolds)
{
    const SongsVector songs = store({"shared.mp3", "own.mp3", "rootonly.mp3"});
    const FolderPtr root = addFolder("/Crates/");
    const FolderPtr a = addFolder("/Crates/A", root->id());
    const FolderPtr b = addFolder("/Crates/B", root->id());
    {
        auto e = engine();
        e->addSongsToFolder(root, songs);
        e->addSongsToFolder(a, {songs[0], songs[1]});
        e->addSongsToFolder(b, {songs[0]});
        // Empties A and takes from the root the songs that only A held. The shared song stays
        // because B has it, and rootonly.mp3 stays because A never had it. The root is not
        // renumbered, so position 2 is left free.
        EXPECT_TRUE(e->removeFolderFromRoot(root->id(), a->id()));
        EXPECT_TRUE(e->commit());
    }
    EXPECT_EQ(order(a), QStringList());
    EXPECT_EQ(order(root), QStringList({"shared.mp3@1", "rootonly.mp3@3"}));
    EXPECT_EQ(order(b), QStringList({"shared.mp3@1"}));
    // Empty now, so the folder row can go.
    auto e = engine();
    EXPECT_TRUE(e->deleteFolder(a->id()));
}

TEST_F(LibraryTest, RemoveSongFromRootOnlyWhenNoSiblingHoldsIt)
{
    const SongsVector songs = store({"shared.mp3", "own.mp3"});
    const FolderPtr root = addFolder("/Crates/");
    const FolderPtr a = addFolder("/Crates/A", root->id());
    const FolderPtr b = addFolder("/Crates/B", root->id());
    {
        auto e = engine();
        e->addSongsToFolder(root, songs);
        e->addSongsToFolder(a, songs);
        e->addSongsToFolder(b, {songs[0]});
        // Both calls take the song out of A, but the root loses it only if no other child holds
        // it: songs[0] is also in B and stays, songs[1] goes.
        EXPECT_TRUE(e->removeSongFromRoot(root->id(), a->id(), songs[0]->id(), "/Crates/"));
        EXPECT_TRUE(e->removeSongFromRoot(root->id(), a->id(), songs[1]->id(), "/Crates/"));
        EXPECT_TRUE(e->commit());
    }
    EXPECT_EQ(order(a), QStringList());
    EXPECT_EQ(order(root), QStringList({"shared.mp3@1"}));
}

TEST_F(LibraryTest, RemoveSongsFromRootLeavesRootAndChildrenAndDropsTheIdTable)
{
    const SongsVector songs = store({"a.mp3", "b.mp3", "c.mp3"});
    const FolderPtr root = addFolder("/Crates/");
    const FolderPtr child = addFolder("/Crates/A", root->id());
    const FolderPtr other = addFolder("/PlayLists/P");
    {
        auto e = engine();
        e->addSongsToFolder(root, songs);
        e->addSongsToFolder(child, songs);
        e->addSongsToFolder(other, songs);
        // Removal reaches the root and the folders below it. The playlist is no child of this
        // root, so it keeps all three songs.
        EXPECT_TRUE(e->removeSongsFromRoot(root->id(), {songs[0], songs[2]}));
        EXPECT_TRUE(e->removeSongsFromRoot(root->id(), {songs[1]})); // a second table, a fresh name
        EXPECT_TRUE(e->commit());
    }
    EXPECT_EQ(order(root), QStringList());
    EXPECT_EQ(order(child), QStringList());
    EXPECT_EQ(order(other).size(), 3);
    auto e = engine();
    const QString table = e->createIdTable({1, 2});
    EXPECT_TRUE(table.startsWith("TempIds"));
    e->dropIdTable(table);
    LogCapture log;
    // The select must fail, which shows that the table is gone.
    EXPECT_FALSE(library.execute("select * from " + table, "dropped"));
}

TEST_F(LibraryTest, FolderWithSongsIsDeletedOnlyAfterClearing)
{
    const SongsVector songs = store({"a.mp3"});
    const FolderPtr folder = addFolder("/Crates/A");
    auto e = engine();
    e->addSongsToFolder(folder, songs);
    LogCapture log;
    // While a relation row still names the folder, the delete is refused without a log line. The
    // same engine can go on after the refusal, clear the folder and delete it.
    EXPECT_FALSE(e->deleteFolder(folder->id()));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(e->clearFolder(folder->id()));
    EXPECT_TRUE(e->deleteFolder(folder->id()));
    EXPECT_FALSE(e->folderById(folder->id()));
}

TEST_F(LibraryTest, RelationsFollowTheirPrefixAndMoveToAReplacement)
{
    const SongsVector songs = store({"old.mp3", "new.mp3"});
    const FolderPtr crate = addFolder("/Crates/A");
    const FolderPtr list = addFolder("/PlayLists/B");
    auto e = engine();
    e->addSongsToFolder(crate, {songs[0]});
    SongPtr listed(new Song("/PlayLists/", "old.mp3"));
    // Same song row as in the crate, but under the other prefix. The search below goes by both, so
    // it finds the playlist and leaves out the crate.
    listed->setId(songs[0]->id());
    e->addSongsToFolder(list, {listed});

    QVector<FolderPtr> folders;
    ASSERT_TRUE(e->foldersOfSong(listed, folders));
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0]->path(), "/PlayLists/B");
    EXPECT_FALSE(folders[0]->hasChildren());

    // The new song takes over the old one's row and position, so the crate has it at 1 and answers
    // -1 for the old id.
    EXPECT_TRUE(e->replaceSongInRelations(songs[0]->id(), songs[1]->id()));
    EXPECT_EQ(e->positionOf(crate->id(), songs[1]->id()), 1);
    EXPECT_EQ(e->positionOf(crate->id(), songs[0]->id()), -1);

    EXPECT_TRUE(e->removeRelation(crate->id(), songs[1]->id(), "/PlayLists/")); // other prefix: stays
    EXPECT_EQ(e->relationCount(crate), 1);
    // Only a matching prefix removes the row; the call above returned true although it removed
    // nothing, so success does not prove a removal.
    EXPECT_TRUE(e->removeRelation(crate->id(), songs[1]->id(), "/Crates/"));
    EXPECT_EQ(e->relationCount(crate), 0);
    EXPECT_TRUE(e->removeProviderRelations(list->id(), "/PlayLists/"));
    EXPECT_EQ(e->relationCount(list), 0);
}
