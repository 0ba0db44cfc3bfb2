// The location tree's background tasks over real crates: expanding a row
// fetches its child folders once, a check drops children that no longer
// match, removing the current location shows its parent, a location that
// cannot delete says so, and a row that went away meanwhile gets nothing.
// Qt's model tester watches every change the tasks make.
#include "BrowserTestSupport.h"
#include "LibraryTestSupport.h"
#include "library/CrateProvider.h"
#include "library/DataProviderWorkerPool.h"
#include "library/LocationTreeModel.h"
#include "library/RemoveFolderWorker.h"
#include "tests/support/LogCapture.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>

namespace {

// Every test starts with the crates House (two songs, one child crate Deep) and Disco (one song,
// no child) in the store, and a tree with one location whose rows are not fetched yet. Tests pick
// the moment to attach the model tester themselves, because it fetches rows as soon as it walks
// the tree.
class LocationTreeTaskTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Written through a provider of their own, before the shown one reads
        // its root, as crates made in an earlier session.
        writer.reset(new CrateProvider(watch, &library));
        root = writer->rootFolder();
        house = crate("/Crates/House", root);
        deep = crate("/Crates/House/Deep", house);
        disco = crate("/Crates/Disco", root);
        // addSongs() has no crate parameter and stores into the writer's current folder, and
        // crate() leaves the parent of the last new crate current. Without this cd() the songs
        // would land in the root.
        writer->cd(house);
        writer->addSongs(makeSongs({"/m/h1.mp3", "/m/h2.mp3"}));
        writer->cd(disco);
        writer->addSongs(makeSongs({"/m/d1.mp3"}));

        shown.reset(new CrateProvider(watch, &library));
        tree.setFileListModel(&table);
        location = tree.appendLocation(shown.get());
        ASSERT_TRUE(location.isValid());
    }

    void TearDown() override
    {
        // Ends the checks before the log is read, so the loop below sees the full set of reports.
        tester.reset();
        // The tester reports each broken rule of the item models as a warning.
        for (const QString& line : log.of(QtWarningMsg))
            EXPECT_FALSE(line.contains("FAIL")) << line.toStdString();
    }

    FolderPtr crate(const QString& path, const FolderPtr& parent)
    {
        // addFolder() gets only the path, so the parent is chosen by making it current first. The
        // writer stays in that parent afterwards.
        writer->cd(parent);
        return writer->addFolder(path);
    }

    void attachTester()
    {
        // Warning mode turns a broken model rule into a log line instead of an abort. TearDown()
        // searches the captured log for these lines, so a test that attaches the tester needs no
        // check of its own.
        tester.reset(new QAbstractItemModelTester(&tree, QAbstractItemModelTester::FailureReportingMode::Warning));
    }

    bool settle()
    {
        // Both conditions are needed: the tree's tasks run in its worker pool, while the table
        // reports its own fetch of a shown folder separately.
        return waitUntil([this] { return tree.workerPool()->pendingCount() == 0 && !table.isFetching(); });
    }

    QStringList childPaths(const QModelIndex& parent)
    {
        // Reads only rows that are already loaded and never calls fetchMore(), so it can show that
        // a row has been emptied.
        QStringList paths;
        for (int row = 0; row < tree.rowCount(parent); ++row)
            paths << tree.item(tree.index(row, 0, parent))->path();
        return paths;
    }

    QModelIndex child(const QModelIndex& parent, const QString& path)
    {
        for (int row = 0; row < tree.rowCount(parent); ++row)
            if (tree.item(tree.index(row, 0, parent))->path() == path)
                return tree.index(row, 0, parent);
        // As a parent, an invalid index means the top level of the model, so a path that was not
        // found must not be passed on as if it were a row.
        return QModelIndex();
    }

    LogCapture log;
    BusyCounter busy;
    QSharedPointer<CrateStateWatch> watch{new CrateStateWatch};
    // Members are destroyed in reverse order: the tester goes before the tree it watches, and the
    // tree before the table and the providers it knows by plain pointer. Keep the declarations in
    // this order.
    std::unique_ptr<CrateProvider> writer;
    std::unique_ptr<CrateProvider> shown;
    FolderPtr root, house, deep, disco;
    TestSongTable table{busy.property};
    LocationTreeModel tree{busy.property};
    QModelIndex location;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace

TEST_F(LocationTreeTaskTest, ExpandingTwiceWhileTheFirstFetchRunsFetchesOnce)
{
    EXPECT_TRUE(tree.canFetchMore(location));
    tree.fetchMore(location);
    MediaItem* row = tree.item(location);
    // The row counts as fetched from the moment the task starts, which is what turns later
    // requests away. fetchPending() tells a row that is still loading from one that is done.
    EXPECT_TRUE(row->childrenFetched());
    EXPECT_TRUE(row->fetchPending());
    EXPECT_EQ(busy.value(), 1);
    attachTester(); // walks the tree and asks to fetch the row again
    tree.fetchMore(location);
    tree.checkFolder(location); // the row is still loading
    // Neither the tester's request, the second fetchMore() nor the check queued a task, so one
    // task and one busy count remain.
    EXPECT_EQ(tree.workerPool()->pendingCount(), 1);
    EXPECT_EQ(busy.value(), 1);

    ASSERT_TRUE(settle());
    // Disco comes first although House was created first.
    EXPECT_EQ(childPaths(location), QStringList({"/Crates/Disco", "/Crates/House"}));
    EXPECT_FALSE(row->fetchPending());
    EXPECT_FALSE(tree.canFetchMore(location));
    // Known without fetching House itself: each child row arrives with its own mark, set here
    // because of Deep.
    EXPECT_TRUE(tree.hasChildren(child(location, "/Crates/House")));
    EXPECT_FALSE(tree.hasChildren(child(location, "/Crates/Disco")));
    EXPECT_EQ(busy.value(), 0);
    EXPECT_TRUE(log.of(QtWarningMsg).isEmpty());
    EXPECT_EQ(tree.index(QStringLiteral("/Crates/Disco/")), child(location, "/Crates/Disco"));
}

TEST_F(LocationTreeTaskTest, RowWhoseChildrenWentAwayStaysFetchedWithoutRows)
{
    tree.fetchMore(location);
    ASSERT_TRUE(settle());
    QVector<FolderPtr> removed;
    // Deep goes after House's row was loaded, so that row still carries the mark of having
    // children and offers a fetch that will find none.
    ASSERT_TRUE(writer->removeFolders({deep}, removed));
    const QModelIndex houseRow = child(location, "/Crates/House");
    ASSERT_TRUE(tree.canFetchMore(houseRow));
    attachTester(); // expands every row it can, as a view would
    EXPECT_FALSE(tree.canFetchMore(houseRow));
    tree.fetchMore(houseRow);
    ASSERT_TRUE(settle());
    EXPECT_EQ(tree.rowCount(houseRow), 0);
    // Staying fetched with zero rows keeps a view from asking for the same empty row again and
    // again.
    EXPECT_TRUE(tree.item(houseRow)->childrenFetched());
    EXPECT_FALSE(tree.item(houseRow)->fetchPending());
    EXPECT_EQ(busy.value(), 0);
}

TEST_F(LocationTreeTaskTest, CheckFindsANewCrateAndTheRowIsFetchedAgain)
{
    attachTester();
    ASSERT_TRUE(settle());
    QSignalSpy removedRows(&tree, &QAbstractItemModel::rowsRemoved);

    tree.checkFolder(location); // nothing changed: the rows stay
    ASSERT_TRUE(settle());
    EXPECT_EQ(removedRows.count(), 0);

    crate("/Crates/Techno", root);
    tree.checkFolder(location);
    ASSERT_TRUE(settle());
    // Disco and House leave in one range, so two dropped rows give one signal.
    EXPECT_EQ(removedRows.count(), 1);
    // Dropped and no longer fetched: the view (here the tester) fetched them again.
    EXPECT_EQ(childPaths(location), QStringList({"/Crates/Disco", "/Crates/House", "/Crates/Techno"}));
    EXPECT_EQ(busy.value(), 0);
}

TEST_F(LocationTreeTaskTest, CheckDropsTheChildrenAndLeavesTheRowToBeFetched)
{
    // No tester is attached here, so nobody fetches the row again and the state right after the
    // drop stays visible.
    tree.fetchMore(location);
    ASSERT_TRUE(settle());
    crate("/Crates/Techno", root);
    tree.checkFolder(location);
    ASSERT_TRUE(settle());
    EXPECT_EQ(tree.rowCount(location), 0);
    EXPECT_TRUE(tree.canFetchMore(location));
}

TEST_F(LocationTreeTaskTest, RemovingTheCurrentLocationShowsItsParent)
{
    attachTester();
    ASSERT_TRUE(settle());
    const QModelIndex houseRow = child(location, "/Crates/House");
    tree.fetchMore(houseRow);
    ASSERT_TRUE(settle());
    const QModelIndex deepRow = child(houseRow, "/Crates/House/Deep");
    ASSERT_TRUE(deepRow.isValid());
    // Removal does nothing without a current index, as the next test shows.
    tree.setCurrentIndex(deepRow);
    ASSERT_TRUE(tree.showInFileList(deepRow));
    ASSERT_TRUE(settle());
    EXPECT_EQ(table.rowCount(), 0);

    QItemSelectionModel selection(&tree);
    selection.select(deepRow, QItemSelectionModel::Select);
    tree.removeSelectedIndexes(&selection);
    ASSERT_TRUE(settle());
    EXPECT_EQ(tree.rowCount(houseRow), 0);
    EXPECT_FALSE(tree.hasChildren(houseRow));
    EXPECT_EQ(tree.currentIndex(), houseRow);
    ASSERT_TRUE(table.currentFolder());
    EXPECT_EQ(table.currentFolder()->path(), "/Crates/House");
    // These are h1 and h2 from SetUp(). Deep had no songs, so the count going from 0 to 2 proves
    // that the table really loaded the parent.
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_FALSE(folderAt("/Crates/House/Deep"));
    EXPECT_EQ(busy.value(), 0);
}

TEST_F(LocationTreeTaskTest, RemovingWithoutCurrentLocationDoesNothing)
{
    attachTester();
    ASSERT_TRUE(settle());
    QItemSelectionModel selection(&tree);
    selection.select(child(location, "/Crates/Disco"), QItemSelectionModel::Select);
    // The count is static and shared by the whole process, so it is compared with its earlier
    // value, not with zero.
    const int before = RemoveFolderWorker::removeFolderCount();
    tree.removeSelectedIndexes(&selection);
    // Checked without settling first, so a removal task that was merely queued would show up here.
    EXPECT_EQ(tree.workerPool()->pendingCount(), 0);
    EXPECT_EQ(RemoveFolderWorker::removeFolderCount(), before);
    EXPECT_TRUE(folderAt("/Crates/Disco"));
    EXPECT_EQ(busy.value(), 0);
}

TEST_F(LocationTreeTaskTest, RowRemovedWhileItsTasksRunGetsNothing)
{
    attachTester();
    ASSERT_TRUE(settle());
    const QModelIndex houseRow = child(location, "/Crates/House");
    tree.fetchMore(houseRow);
    tree.removeRow(houseRow.row(), location);
    const QModelIndex discoRow = child(location, "/Crates/Disco");
    tree.item(discoRow)->setChildrenFetched(true);
    tree.checkFolder(discoRow);
    // The check is already running, so it may or may not see Italo. Either way its result belongs
    // to a row that is gone by the time it is delivered.
    crate("/Crates/Disco/Italo", disco);
    tree.removeRow(discoRow.row(), location);
    ASSERT_TRUE(settle());
    EXPECT_EQ(tree.rowCount(location), 0);
    // A task whose row has vanished must still give back its busy count, or the counter would stay
    // raised.
    EXPECT_EQ(busy.value(), 0);
}

TEST(LocationTreeNoStoreTest, LocationThatCannotDeleteSaysSoAndKeepsItsRows)
{
    LogCapture log;
    // The fixture's SetUp() does this for the other tests, but this one runs without a library.
    registerLibraryMetaTypes();
    BusyCounter busy;
    auto contents = std::make_shared<MemoryProvider::Contents>();
    contents->prefix = "/Snapshots/";
    contents->children.insert("/Snapshots/", {FolderPtr(new Folder("/Snapshots/A")),
                                              FolderPtr(new Folder("/Snapshots/B"))});
    MemoryProvider snapshots(contents);
    LocationTreeModel tree(busy.property);
    const QModelIndex location = tree.appendLocation(&snapshots);
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_TRUE(waitUntil([&] { return tree.workerPool()->pendingCount() == 0; }));
    ASSERT_EQ(tree.rowCount(location), 2);

    const QModelIndex a = tree.index(0, 0, location);
    // Without a current index the removal would stop early, and the rows would stay for the wrong
    // reason.
    tree.setCurrentIndex(a);
    QItemSelectionModel selection(&tree);
    selection.select(a, QItemSelectionModel::Select);
    tree.removeSelectedIndexes(&selection);
    ASSERT_TRUE(waitUntil([&] { return tree.workerPool()->pendingCount() == 0; }));
    const QStringList warnings = log.of(QtWarningMsg);
    // The tester logs to the same capture, so a single warning also means that it found no broken
    // model rule.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.first(), "Data provider does not support delete operation \"/Snapshots/\"");
    EXPECT_EQ(tree.rowCount(location), 2);
    EXPECT_EQ(tree.currentIndex(), a);
    EXPECT_EQ(busy.value(), 0);
}
