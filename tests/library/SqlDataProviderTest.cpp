// What every database-backed location shares: folders found or made once,
// numbered free names, the cursor, renaming, reordering, and writes that
// change nothing when a step fails.
#include "LibraryTestSupport.h"
#include "library/CrateProvider.h"
#include "tests/support/LogCapture.h"

namespace {

// Gives each test a crate provider on the base fixture's library. The provider is a member of the
// derived class, so it is gone before the library it points to.
class SqlProviderTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        // The base goes first, because the provider made next works on the library that it
        // prepares.
        LibraryTest::SetUp();
        crates.reset(new CrateProvider(watch, &library));
    }

    // A crate under the root holding songs with the given paths, current.
    FolderPtr crateWith(const QString& name, const QStringList& paths)
    {
        // An earlier call leaves its own crate current, so the cursor goes back to the root before
        // the next crate is added.
        crates->cd(crates->rootFolder());
        const FolderPtr crate = crates->addFolder("/Crates/" + name);
        crates->cd(crate);
        // addSongs() takes no folder and works on the current one, hence the cd() just before.
        crates->addSongs(makeSongs(paths));
        return crate;
    }

    QSharedPointer<CrateStateWatch> watch{new CrateStateWatch};
    std::unique_ptr<CrateProvider> crates;
};

} // namespace

TEST_F(SqlProviderTest, AddFolderTwiceGivesTheSameRow)
{
    const FolderPtr first = crates->addFolder("/Crates/");
    const FolderPtr again = crates->addFolder("/Crates/");
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->id(), again->id());
    // The path added is the root's own, so this also shows that adding it makes no second root.
    EXPECT_EQ(first->id(), crates->rootFolder()->id());
    EXPECT_EQ(crates->rootFolder()->name(), "Crates");
    // A second provider finds the root of the first.
    CrateProvider later(watch, &library);
    EXPECT_EQ(later.rootFolder()->id(), first->id());
}

TEST_F(SqlProviderTest, AddFolderWithoutPrefixIsLoggedAndGetsIt)
{
    // The capture must exist before the call whose message it is to count.
    LogCapture log;
    const FolderPtr house = crates->addFolder("House");
    ASSERT_TRUE(house);
    EXPECT_EQ(house->path(), "/Crates/House");
    EXPECT_EQ(house->parentId(), crates->rootFolder()->id());
    EXPECT_EQ(log.count("SqlDataProvider::addFolder(). Invalid folder path: House"), 1);
    // A missing prefix is mended, but a null path is refused with a null folder.
    EXPECT_FALSE(crates->addFolder(QString()));
}

TEST_F(SqlProviderTest, AddUniqueFolderNumbersTheFirstFreeName)
{
    struct Case
    {
        QString name;
        int taken; // P, P (1) .. P (taken - 1) exist
        QString expected;
    };
    // With two taken, Q and Q (1) exist, so Q (2) is the first free name. With 101 taken, R and R
    // (1) to R (100) exist; the search gives up there, returns null and stores nothing.
    const Case cases[] = {{"P", 0, "/Crates/P"}, {"Q", 2, "/Crates/Q (2)"}, {"R", 101, QString()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = "/Crates/" + c.name;
        {
            // The block commits the taken names and lets go of the engine before the provider
            // starts its own work.
            auto e = engine();
            for (int n = 0; n < c.taken; ++n)
                e->insertFolder(n == 0 ? path : QString("%1 (%2)").arg(path).arg(n), 0);
            ASSERT_TRUE(e->commit());
        }
        // Counted after the taken names are in, so the difference is the provider's row alone.
        const qint64 before = storedFolders();
        const FolderPtr made = crates->addUniqueFolder(path);
        EXPECT_EQ(made ? made->path() : QString(), c.expected);
        EXPECT_EQ(storedFolders(), before + (c.expected.isEmpty() ? 0 : 1));
        if (made) {
            EXPECT_EQ(made->parentId(), crates->rootFolder()->id());
        }
    }
    EXPECT_FALSE(crates->addUniqueFolder(QString()));
}

TEST_F(SqlProviderTest, CdToAFolderThatIsNotStoredLeavesNoCurrentFolder)
{
    // cd() answers true although no row matches, so its result does not tell whether there is a
    // current folder; currentFolder() does. Without one, fetching and moving fail and the count is
    // -1, which keeps "no folder" apart from an empty folder with 0 songs.
    EXPECT_TRUE(crates->cd(FolderPtr(new Folder("/Crates/Missing"))));
    EXPECT_FALSE(crates->currentFolder());
    SongsVector songs;
    EXPECT_FALSE(crates->fetchSongs(songs, SongPtr(), 10));
    EXPECT_FALSE(crates->fetchAllSongs(songs));
    QVector<FolderPtr> folders;
    EXPECT_FALSE(crates->fetchFolders(folders));
    EXPECT_EQ(crates->songsCount(), -1);
    EXPECT_FALSE(crates->moveSong(makeSong("/a"), makeSong("/b"), false));

    // A folder built from the path of a stored one finds its row.
    const FolderPtr house = crateWith("House", {"/m/a.mp3"});
    // The new Folder object carries only a path; the id checked below shows that cd() took the
    // stored row and not the object as given.
    EXPECT_TRUE(crates->cd(FolderPtr(new Folder("/Crates/House"))));
    ASSERT_TRUE(crates->currentFolder());
    EXPECT_EQ(crates->currentFolder()->id(), house->id());
    EXPECT_EQ(crates->songsCount(), 1);

    LogCapture log;
    crates->cd(FolderPtr(new Folder("/PlayLists/Elsewhere")));
    EXPECT_EQ(log.count("SqlDataProvider::cd(). Invalid folder /PlayLists/Elsewhere"), 1);
}

TEST_F(SqlProviderTest, SongsArePagedInOrder)
{
    crateWith("House", {"/m/1", "/m/2", "/m/3", "/m/4", "/m/5"});
    SongsVector page;
    // A null song asks for the start of the list.
    ASSERT_TRUE(crates->fetchSongs(page, SongPtr(), 2));
    ASSERT_EQ(page.size(), 2);
    // The second fetch starts behind the song it is given and appends to the vector: 2 songs and
    // the remaining 3 make 5, although up to 10 were allowed.
    ASSERT_TRUE(crates->fetchSongs(page, page.last(), 10));
    ASSERT_EQ(page.size(), 5);
    EXPECT_EQ(page[4]->path(), "/m/5");
    EXPECT_EQ(page[4]->provider(), "/Crates/");
    EXPECT_TRUE(crates->hasSongs(crates->currentFolder()));
    // Only a folder's own songs count, not those of the crates in it.
    EXPECT_FALSE(crates->hasSongs(crates->rootFolder()));
    QVector<FolderPtr> children;
    // crateWith() left House current, and fetchFolders() lists the children of the current folder.
    crates->cd(crates->rootFolder());
    ASSERT_TRUE(crates->fetchFolders(children));
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children[0]->path(), "/Crates/House");
}

TEST_F(SqlProviderTest, MoveSongPutsTheSongAtTheAnchorsPlace)
{
    struct Case
    {
        const char* anchor;
        const char* moved;
        bool after;
        QStringList expected;
    };
    // The result follows from taking the moved song out and putting it in at the anchor's old
    // index, plus one when after is set. For C and A, the index is 2 and the rest is B, C, D,
    // which gives B, C, A, D: a song moved down lands behind its anchor even with after false. A
    // song moved onto itself is an exception and changes nothing, where the sum would give A, C,
    // B, D.
    const Case cases[] = {
        {"C", "A", false, {"B", "C", "A", "D"}},
        {"C", "A", true, {"B", "C", "D", "A"}},
        {"B", "D", false, {"A", "D", "B", "C"}},
        {"B", "D", true, {"A", "B", "D", "C"}},
        {"B", "B", true, {"A", "B", "C", "D"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 %2 %3").arg(c.anchor, c.moved).arg(c.after).toStdString());
        // A new crate for each case, so that each starts from A, B, C, D; crateWith() also makes
        // it the current one.
        const FolderPtr crate = crateWith(QString("Move%1").arg(n++), {"A", "B", "C", "D"});
        EXPECT_TRUE(crates->moveSong(songIn(crate, c.anchor), songIn(crate, c.moved), c.after));
        EXPECT_EQ(songPaths(crate), c.expected);
    }
    const FolderPtr crate = crateWith("Strangers", {"A", "B"});
    const SongPtr outside = makeSong("Z");
    // An id that no song of the crate has. Such a song, like a null anchor, is refused and the
    // order stays.
    outside->setId(9999);
    EXPECT_FALSE(crates->moveSong(songIn(crate, "A"), outside, false));
    EXPECT_FALSE(crates->moveSong(SongPtr(), songIn(crate, "A"), false));
    EXPECT_EQ(songPaths(crate), (QStringList{"A", "B"}));
}

TEST_F(SqlProviderTest, RenameFolderChangesRowAndRecordOnlyOnSuccess)
{
    const FolderPtr house = crateWith("House", {});
    crateWith("Techno", {});
    EXPECT_FALSE(crates->renameFolder(house, QString()));
    EXPECT_FALSE(crates->renameFolder(FolderPtr(), "/Crates/X"));
    EXPECT_FALSE(crates->renameFolder(house, "/Crates/Techno")); // the path is taken
    // Three refused renames must leave the caller's Folder object as it was; only the successful
    // one below changes it along with the row.
    EXPECT_EQ(house->path(), "/Crates/House");
    EXPECT_TRUE(crates->renameFolder(house, "/Crates/Deep House"));
    EXPECT_EQ(house->name(), "Deep House");
    EXPECT_TRUE(folderAt("/Crates/Deep House"));
    EXPECT_FALSE(folderAt("/Crates/House"));
}

TEST_F(SqlProviderTest, RenamedCrateTakesItsSubCratesAlong)
{
    const FolderPtr house = crateWith("House", {});
    crates->cd(house);
    const FolderPtr deep = crates->addFolder("/Crates/House/Deep");
    crates->cd(deep);
    crates->addFolder("/Crates/House/Deep/Dub");
    crateWith("Housework", {}); // shares the name's start, not the folder
    EXPECT_TRUE(crates->renameFolder(house, "/Crates/Tech House"));
    EXPECT_TRUE(folderAt("/Crates/Tech House/Deep"));
    EXPECT_TRUE(folderAt("/Crates/Tech House/Deep/Dub"));
    EXPECT_FALSE(folderAt("/Crates/House/Deep"));
    // Replacing the bare start "/Crates/House" would have turned this one into "/Crates/Tech
    // Housework"; the match has to end at a separator.
    EXPECT_TRUE(folderAt("/Crates/Housework"));
    // Renaming keeps the row of the crate, so its id still serves as the parent of the sub-crates
    // and only paths change.
    EXPECT_EQ(folderAt("/Crates/Tech House/Deep")->parentId(), house->id());
}

TEST_F(SqlProviderTest, UpdateSongsStoresTheirTags)
{
    const FolderPtr crate = crateWith("House", {"/m/a.mp3"});
    const SongPtr song = songIn(crate, "/m/a.mp3");
    song->setTitle("Retitled");
    song->setBpm("124.0");
    crates->updateSongs({song});
    // Looked up a second time, so that the check does not rest on the object just edited.
    const SongPtr again = songIn(crate, "/m/a.mp3");
    EXPECT_EQ(again->title(), "Retitled");
    EXPECT_EQ(again->bpm(), "124.0");
}

TEST_F(SqlProviderTest, ReadOnlyDatabaseChangesNothingAndReportsIt)
{
    const FolderPtr crate = crateWith("House", {"A", "B"});
    // With this setting SQLite refuses writes but still answers reads, so cd() and the lookups
    // below go on working. The crate has to be made before it.
    ASSERT_TRUE(library.execute("PRAGMA query_only = ON", "Read only"));
    LogCapture log; // the driver's complaints
    EXPECT_FALSE(crates->addFolder("/Crates/New"));
    EXPECT_FALSE(crates->addUniqueFolder("/Crates/New"));
    EXPECT_FALSE(crates->renameFolder(crate, "/Crates/Renamed"));
    EXPECT_EQ(crate->path(), "/Crates/House");
    crates->cd(crate);
    EXPECT_FALSE(crates->moveSong(songIn(crate, "A"), songIn(crate, "B"), false));
    EXPECT_FALSE(crates->removeSongs({songIn(crate, "A")}));
    // The result is not looked at here; the unchanged song list below shows that nothing was
    // added.
    crates->addSongs({makeSong("C")});
    EXPECT_EQ(songPaths(crate), (QStringList{"A", "B"}));
    {
        // A fresh engine reports no failure, and the refused insert turns that around. The block
        // lets go of this failed engine before the database is made writable again.
        auto e = engine();
        EXPECT_FALSE(e->hasFailed());
        e->insertFolder("/Crates/Y", 0);
        EXPECT_TRUE(e->hasFailed());
    }
    // Writable again, so that the only thing left to refuse the next insert is its duplicate path.
    ASSERT_TRUE(library.execute("PRAGMA query_only = OFF", "Writable"));
    auto e = engine();
    e->insertFolder("/Crates/", 0); // a duplicate path is a refusal, not a failure
    EXPECT_FALSE(e->hasFailed());
}
