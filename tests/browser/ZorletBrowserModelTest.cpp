// The location tree over a real library: the location rows and what they
// allow, crates, playlists and folders read on expansion, renaming in place,
// drops, drives plugged and pulled through the drive monitor, a moved music
// folder and folders found to have sub-folders.
#include "BrowserFixtures.h"

#include "library/DataSpider.h"
#include "library/MusicDataProvider.h"
#include "library/MusicStateWatch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <chrono>
#include <mutex>
#include <thread>

using namespace vyr::platform;

namespace {

using BrowserModelTest = BrowserLibraryTest;

// Checks the rows before anything is changed: the order of the locations, the single header
// column, and which rows take drops or a new name.
TEST_F(BrowserModelTest, LocationRowsHeaderAndFlags)
{
    attachTester();
    ASSERT_TRUE(settle());
    EXPECT_EQ(childPaths(QModelIndex()),
              QStringList({"/Database/", "/FileSystem/", "/Crates/", "/PlayLists/"}));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "INDEX");
    EXPECT_FALSE(model->headerData(1, Qt::Horizontal).isValid());
    EXPECT_FALSE(model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_EQ(model->mimeTypes(), QStringList({"application/vnd.text.list", "text/uri-list"}));
    EXPECT_EQ(model->supportedDropActions(), Qt::CopyAction);
    EXPECT_EQ(model->supportedDragActions(), Qt::CopyAction | Qt::MoveAction);

    const Qt::ItemFlags plain = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const Qt::ItemFlags target = plain | Qt::ItemIsDropEnabled;
    // The three sets build on each other. Crates, nested crates and playlists take drops and
    // renaming, the database and its folders take drops alone, and the crate, playlist and
    // file-system locations take neither.
    const Qt::ItemFlags named = target | Qt::ItemIsEditable;
    const struct { const char* path; Qt::ItemFlags flags; } cases[] = {
        {"/Crates/", plain},        {"/Crates/House", named},      {"/Crates/House/Deep", named},
        {"/PlayLists/", plain},     {"/PlayLists/Friday", named},  {"/Database/", target},
        {"/Database/SETS", target}, {"/FileSystem/", plain},
    };
    // index() stops at a row whose children are not read, so House must be expanded first.
    // Otherwise the lookup of /Crates/House/Deep would end at House and the path check below would
    // fail.
    expanded(model->index(QStringLiteral("/Crates/House")));
    for (const auto& c : cases) {
        // The database folder's path is known at run time, so the table holds the marker SETS. No
        // other path contains it, and replace() leaves those as they are.
        const QString path = QString(c.path).replace("SETS", sets);
        const QModelIndex row = model->index(path);
        ASSERT_TRUE(row.isValid()) << c.path;
        EXPECT_EQ(model->item(row)->path(), path);
        EXPECT_EQ(model->flags(row), c.flags) << c.path;
    }
    // The invalid index stands for the empty area of a view; without flags it can be neither
    // selected nor dropped on.
    EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
    // Crates carry no icon kind: no icon.
    EXPECT_TRUE(model->data(model->index(QStringLiteral("/Crates/House")), Qt::DecorationRole).value<QIcon>().isNull());
}

// Reads the tree through the model alone and then finds the same rows again by location, provider
// and folder.
TEST_F(BrowserModelTest, ExpandingReadsCratesPlaylistsAndDatabaseFolders)
{
    attachTester(); // expands every row it can, as a view would
    ASSERT_TRUE(settle());
    const QModelIndex cratesRow = model->indexOfLocation("/Crates/");
    EXPECT_EQ(childPaths(cratesRow), QStringList({"/Crates/Disco", "/Crates/House"}));
    EXPECT_EQ(childPaths(child(cratesRow, "/Crates/House")), QStringList("/Crates/House/Deep"));
    EXPECT_EQ(childPaths(model->indexOfLocation("/PlayLists/")),
              QStringList({"/PlayLists/Friday", "/PlayLists/Saturday"}));
    EXPECT_EQ(childPaths(model->indexOfLocation("/Database/")), QStringList("/Database/" + sets));
    EXPECT_EQ(model->data(child(cratesRow, "/Crates/House")).toString(), "House");
    EXPECT_EQ(busyValue(), 0);

    // Lookups by location, provider and folder.
    EXPECT_EQ(model->indexOfProvider(crates.get()), cratesRow);
    // A null provider gives the first row, the database, and not an invalid index, whose row would
    // be -1.
    EXPECT_EQ(model->indexOfProvider(nullptr).row(), 0);
    EXPECT_FALSE(model->indexOfLocation("/iTunes/").isValid());
    EXPECT_EQ(model->indexOfFolder(FolderPtr(new Folder("/Crates/House/Deep"))),
              model->index(QStringLiteral("/Crates/House/Deep")));
    // Four ways to miss: an unknown folder in a known location, a location itself, the bare root
    // and a location the tree does not have.
    for (const char* path : {"/Crates/House/Nope", "/Crates/", "/", "/Snapshots/x"})
        EXPECT_FALSE(model->indexOfFolder(FolderPtr(new Folder(path))).isValid()) << path;
}

// No tester is attached here. It would expand House as well, and the lookup that ends at an unread
// row could not be seen.
TEST_F(BrowserModelTest, PathLookupCleansThePathAndStopsAtUnreadRows)
{
    expanded(model->indexOfLocation("/Crates/"));
    const QModelIndex house = model->index(QStringLiteral("/Crates/House"));
    ASSERT_TRUE(house.isValid());
    // A trailing slash makes no difference to the lookup.
    EXPECT_EQ(model->index(QStringLiteral("/Crates/House/")), house);
    EXPECT_EQ(model->index(QStringLiteral("/Crates/House/Deep")), house); // House's children not read yet
    // Ending early at an unread row is no error. This has to be checked before the next lookup,
    // which does log a warning.
    EXPECT_TRUE(log.of(QtWarningMsg).isEmpty());
    // The children of /Crates/ have been read, so a name not among them is a real miss: the index
    // is invalid and the path is logged.
    EXPECT_FALSE(model->index(QStringLiteral("/Crates/Techno")).isValid());
    EXPECT_TRUE(logged("ZorletBrowserModel::index(). Can't find media item: /Crates/Techno"));
    // A path must start with a slash; a relative one finds nothing, even though the crate exists.
    EXPECT_FALSE(model->index(QStringLiteral("Crates/House")).isValid());
}

// Sends names through setData() as an editor would. An accepted name must show in the row's path
// and text, in the library and, for a playlist, in its file name; a refused one must leave the row
// as it was and send no signal.
TEST_F(BrowserModelTest, RenamingCratesAndPlaylistsRefusesBadNames)
{
    attachTester();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(QFile::exists(files.path() + "/Playlists/Friday.M3U"));
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // The order matters: /Crates/Tech House/Deep exists only once the case before it has renamed
    // House. Refused cases carry no new path.
    const struct { const char* path; const char* name; bool ok; const char* newPath; } cases[] = {
        {"/Crates/House", "", false, nullptr},
        {"/Crates/House", "   ", false, nullptr},
        {"/Crates/House", "Deep/er", false, nullptr},
        {"/Crates/House", "Disco", false, nullptr}, // taken
        {"/Crates/", "Boxes", false, nullptr},      // the location itself
        {"/Database/", "Other", false, nullptr},
        {"/Crates/House", "Tech House", true, "/Crates/Tech House"},
        {"/Crates/Tech House/Deep", "Deeper", true, "/Crates/Tech House/Deeper"},
        {"/PlayLists/Friday", "Friday Night", true, "/PlayLists/Friday Night"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " -> '" + c.name + "'");
        // A renamed row's children are read again, and index() would stop short at a row still
        // being read, so each case starts from a settled tree.
        ASSERT_TRUE(settle());
        const QModelIndex row = model->index(QString(c.path));
        ASSERT_TRUE(row.isValid());
        const QString before = model->item(row)->path();
        // The spy adds up signals over the whole loop; clearing it makes the counts below belong
        // to this one setData() call.
        changed.clear();
        EXPECT_EQ(model->setData(row, QString(c.name), Qt::EditRole), c.ok);
        if (!c.ok) {
            EXPECT_EQ(model->item(row)->path(), before);
            EXPECT_EQ(changed.count(), 0);
            continue;
        }
        EXPECT_EQ(model->item(row)->path(), c.newPath);
        EXPECT_EQ(model->data(row).toString(), c.name);
        // More than one dataChanged is allowed, but the first must be for the renamed row itself.
        ASSERT_GE(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).toModelIndex(), row);
        // The library must know the crate or playlist by its new path and no longer by the old
        // one.
        EXPECT_TRUE(folderAt(c.newPath));
        EXPECT_FALSE(folderAt(before));
        ASSERT_TRUE(settle()); // the tester reads renamed rows' children again
    }
    // Two kinds of refusal leave different messages: one for a name that is not acceptable, one
    // for a rename that failed because Disco is already there.
    EXPECT_TRUE(logged("refused the name"));
    EXPECT_TRUE(logged("error renaming folder to Disco"));
    // Renaming a playlist moves its file too and keeps the extension as it was written: Friday.M3U
    // becomes Friday Night.M3U, not .m3u.
    EXPECT_TRUE(QFile::exists(files.path() + "/Playlists/Friday Night.M3U"));
    EXPECT_FALSE(QFile::exists(files.path() + "/Playlists/Friday.M3U"));
    // Renaming goes through the edit role; a write with the display role is turned down.
    EXPECT_FALSE(model->setData(model->index(QStringLiteral("/Crates/Disco")), "X", Qt::DisplayRole));
}

// Drops follow two paths: files dropped on a crate are added to it at once, while a folder dropped
// on the database is left to the spider and appears after its run.
TEST_F(BrowserModelTest, DroppedFilesGoIntoTheCrateAndFoldersToTheSpider)
{
    // Declared before the model that holds its address: locals are destroyed in reverse order, so
    // the model goes first and the spider outlives it.
    DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
    SpiderRecorder recorder(spider);
    ZorletBrowserModel withSpider(properties.map.get(), {database.get(), crates.get()}, &table, &spider,
                                  mediaFileNamePatterns());
    QAbstractItemModelTester watcher(&withSpider, QAbstractItemModelTester::FailureReportingMode::Warning);
    // The tester expands this second tree too, so its own reads have to finish before rows are
    // looked up by path.
    ASSERT_TRUE(waitUntil([&] { return withSpider.workerPool()->pendingCount() == 0; }));

    const QString loose = files.path() + "/Loose";
    ASSERT_TRUE(QDir().mkpath(loose + "/Refused") && QDir().mkpath(loose + "/Taken"));
    ASSERT_TRUE(scanfixtures::taggedTone(loose + "/LOUD.MP3", scanfixtures::Tags{"A", "Loud"}));
    // A real tone under a .txt name. If it stays out of the crate, files are chosen by their name
    // pattern and not by their content. LOUD.MP3 shows that an upper-case extension matches.
    ASSERT_TRUE(scanfixtures::taggedTone(loose + "/notes.txt", scanfixtures::Tags{"A", "Notes"}));
    ASSERT_TRUE(scanfixtures::taggedTone(loose + "/Refused/r.wav", scanfixtures::Tags{"A", "R"}));
    ASSERT_TRUE(scanfixtures::taggedTone(loose + "/Taken/t.wav", scanfixtures::Tags{"A", "T"}));
    // Returns an owning pointer. In the calls below the temporary lives until the end of the full
    // expression, so get() stays valid throughout dropMimeData().
    auto urls = [](const QStringList& paths) {
        auto* data = new QMimeData;
        QList<QUrl> list;
        for (const QString& path : paths)
            list << QUrl::fromLocalFile(path);
        data->setUrls(list);
        return std::unique_ptr<QMimeData>(data);
    };
    const QModelIndex cratesRow = withSpider.indexOfLocation("/Crates/");
    const QModelIndex disco = withSpider.index(QStringLiteral("/Crates/Disco"));
    const QModelIndex databaseRow = withSpider.indexOfLocation("/Database/");
    const QModelIndex setsRow = withSpider.index("/Database/" + sets);
    ASSERT_TRUE(disco.isValid() && setsRow.isValid());

    // A clone is moved to Disco, not the crates provider itself, which the tree is using too.
    table.setDataProvider([&] { IDataProvider* p = crates->clone(); p->cd(withSpider.item(disco)->folder()); return p; }());
    ASSERT_TRUE(settle());
    // Disco starts empty, so the one row found after the drop must come from it.
    EXPECT_EQ(table.rowCount(), 0);

    // Row and column -1 mean a drop on the parent itself. The crates location is no crate, so the
    // file is refused.
    EXPECT_FALSE(withSpider.dropMimeData(urls({loose + "/LOUD.MP3"}).get(), Qt::CopyAction, -1, -1, cratesRow));
    // An ignored drop reports success before target or data matter: here there are no files and
    // the target takes none.
    EXPECT_TRUE(withSpider.dropMimeData(urls({}).get(), Qt::IgnoreAction, -1, -1, cratesRow));
    QMimeData text;
    text.setText("x");
    // Disco does take drops, so this refusal is due to the data, which holds text and no URLs.
    EXPECT_FALSE(withSpider.dropMimeData(&text, Qt::CopyAction, -1, -1, disco));
    // The drop succeeds although one of its two files is skipped; the exact list below shows which
    // one went in.
    EXPECT_TRUE(withSpider.dropMimeData(urls({loose + "/LOUD.MP3", loose + "/notes.txt"}).get(), Qt::CopyAction, -1,
                                        -1, disco));
    EXPECT_EQ(songPaths(folderAt("/Crates/Disco")), QStringList(loose + "/LOUD.MP3"));
    // The file list showed that crate: it lists it again.
    ASSERT_TRUE(settle());
    EXPECT_EQ(table.rowCount(), 1);

    // A folder onto a database folder is skipped; onto the database, added.
    EXPECT_TRUE(withSpider.dropMimeData(urls({loose + "/Refused"}).get(), Qt::CopyAction, -1, -1, setsRow));
    EXPECT_TRUE(withSpider.dropMimeData(urls({loose + "/Taken"}).get(), Qt::CopyAction, -1, -1, databaseRow));
    // Both folders are dropped before the start and the library is checked after the finish, so
    // Refused had its chance to turn up and its absence means something.
    spider.start(5);
    ASSERT_TRUE(recorder.waitForFinished());
    // A database path is the location followed by the absolute folder, which doubles the slash:
    // /tmp/x/Loose/Taken becomes /Database//tmp/x/Loose/Taken.
    EXPECT_TRUE(folderAt("/Database/" + QDir::cleanPath(loose) + "/Taken"));
    EXPECT_FALSE(folderAt("/Database/" + QDir::cleanPath(loose) + "/Refused"));
    EXPECT_EQ(busyValue(), 0);
}

TEST_F(BrowserModelTest, ClickingARowListsItsSongs)
{
    attachTester();
    ASSERT_TRUE(settle());
    const QModelIndex house = model->index(QStringLiteral("/Crates/House"));
    model->itemClicked(house);
    // The click fills the file list in the background, so its folder and rows are checked after a
    // second wait.
    ASSERT_TRUE(settle());
    EXPECT_EQ(model->currentIndex(), house);
    ASSERT_TRUE(table.currentFolder());
    EXPECT_EQ(table.currentFolder()->path(), "/Crates/House");
    EXPECT_EQ(table.rowCount(), 2);
}

// The colour needs two things at once: a playlist row and a folder marked as having missing files.
// House gets the same mark and stays uncoloured.
TEST_F(BrowserModelTest, PlaylistWithMissingFilesTakesTheMarkedColour)
{
    attachTester();
    ASSERT_TRUE(settle());
    const QModelIndex friday = model->index(QStringLiteral("/PlayLists/Friday"));
    const QModelIndex house = model->index(QStringLiteral("/Crates/House"));
    // Taken before the mark is set, so the red below comes from the mark and not from the playlist
    // as such.
    EXPECT_FALSE(model->data(friday, Qt::ForegroundRole).isValid());
    model->setMarkedPlaylistForeground(QColor(Qt::red));
    model->item(friday)->folder()->setHasMissingFiles(true);
    model->item(house)->folder()->setHasMissingFiles(true);
    EXPECT_EQ(model->data(friday, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_FALSE(model->data(house, Qt::ForegroundRole).isValid());
    // Roles the model has no answer for give an empty value, which leaves the choice to the view.
    EXPECT_EQ(model->data(friday, Qt::TextAlignmentRole), QVariant());
    EXPECT_FALSE(model->data(QModelIndex(), Qt::DisplayRole).isValid());
}

// Drives exist twice here: mountedDrives is what the file-system location lists, table_ is what
// the monitor polls. plug() and pull() change both and then advance the timer, so the monitor sees
// the difference and its signal reaches the model through fsWatch.
class DriveChangeTest : public BrowserModelTest
{
protected:
    void SetUp() override
    {
        BrowserModelTest::SetUp();
        table_.ok = true;
        // Set before the monitor starts, so it has a first state to compare later polls with.
        table_.mounts = {"/dev/sda1 /", "proc /proc"};
        // Connected before the start so that no change can be announced unheard.
        QObject::connect(&monitor, &DeviceMonitor::deviceStatusChanged, fsWatch.data(), &FSStateWatch::refreshFS);
        // Captures this and copies the table on each call, so a later poll sees what plug() and
        // pull() have changed since.
        const auto snapshot = [this] { return table_; };
        // The polling interval of 250 is the same step by which plug() and pull() advance the
        // timer: one call, one poll.
        ASSERT_TRUE(monitor.start(std::make_unique<PollingDeviceMonitor>(snapshot, timers, 250), snapshot));
        // Kept for the whole test. Drives come and go below this row, not beside it, so the index
        // stays valid.
        fileSystem = model->indexOfLocation("/FileSystem/");
    }

    void plug(const QString& point)
    {
        {
            // A pool thread may be listing the drives. The inner scope releases the lock before
            // the timer advances, so nothing set off by the poll has to wait for it.
            std::lock_guard<std::mutex> lock(mountedDrives->mutex);
            mountedDrives->points << point;
        }
        // Every drive gets the same device name; the mount point tells them apart, as in
        // "/dev/sdb1 /media/u/ONE".
        table_.mounts.push_back("/dev/sdb1 " + point.toStdString());
        timers->advance(250);
    }

    void pull(const QString& point)
    {
        {
            std::lock_guard<std::mutex> lock(mountedDrives->mutex);
            mountedDrives->points.removeAll(point);
        }
        // Takes away the last mount whatever its name, while the list above is searched by name.
        // The two stay in step only if the drive plugged last is pulled first.
        table_.mounts.pop_back();
        timers->advance(250);
    }

    // Declared before the monitor and so destroyed after it, since the monitor's snapshot function
    // reads this table.
    DeviceSnapshot table_;
    std::shared_ptr<ManualOneShotTimers> timers = std::make_shared<ManualOneShotTimers>();
    DeviceMonitor monitor;
    QModelIndex fileSystem;
};

TEST_F(DriveChangeTest, PluggedDriveIsAppendedAndPulledDriveRemoved)
{
    // The tester expands the file system while it is still empty. Its children count as read from
    // then on, and a plugged drive is added as a row of its own.
    attachTester();
    ASSERT_TRUE(settle());
    plug("/media/u/ONE");
    // The location, the mount point with its own leading slash and a closing slash make up the
    // path, hence the double slash.
    EXPECT_EQ(childPaths(fileSystem), QStringList({"/FileSystem//media/u/ONE/"}));

    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    plug("/media/u/TWO");
    ASSERT_EQ(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row. Both are 1: one row, after
    // ONE at row 0.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1); // at the end of the location's children
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 1);
    EXPECT_EQ(childPaths(fileSystem), QStringList({"/FileSystem//media/u/ONE/", "/FileSystem//media/u/TWO/"}));
    // Adding a drive must not mark the location as unread, or a view would read it all over again.
    EXPECT_FALSE(model->canFetchMore(fileSystem));
    // Unlike crates, drives have an icon.
    EXPECT_FALSE(model->data(model->index(1, 0, fileSystem), Qt::DecorationRole).value<QIcon>().isNull());

    // Shown from the other location: the file list keeps its songs.
    const QModelIndex house = model->index(QStringLiteral("/Crates/House"));
    // Makes a crate the current row, so the pull below changes a location that the file list is
    // not showing.
    model->itemClicked(house);
    ASSERT_TRUE(settle());
    pull("/media/u/TWO");
    EXPECT_EQ(childPaths(fileSystem), QStringList({"/FileSystem//media/u/ONE/"}));
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(model->currentIndex(), house);

    // Shown from the file system (another drive than the pulled one): emptied.
    model->itemClicked(model->index(0, 0, fileSystem));
    ASSERT_TRUE(settle());
    EXPECT_EQ(table.rowCount(), 1);
    // The shown drive ONE stays plugged; a change to its neighbour is enough to clear the current
    // row and the list.
    plug("/media/u/THREE");
    pull("/media/u/THREE");
    EXPECT_FALSE(model->currentIndex().isValid());
    EXPECT_EQ(table.rowCount(), 0);
    // TWO is gone by now, so THREE had taken row 1 after ONE.
    EXPECT_TRUE(logged("found mount point /FileSystem//media/u/THREE/ at 1"));
}

// Without a tester the location stays unread. A drive plugged now must not become its only row, as
// that would hide the drives the first read has yet to find.
TEST_F(DriveChangeTest, DrivePluggedBeforeTheFirstExpansionIsListedWithTheOthers)
{
    {
        std::lock_guard<std::mutex> lock(mountedDrives->mutex);
        // Put in the list directly and not through plug(), so the monitor announces nothing and
        // only a read can find it.
        mountedDrives->points << "/";
    }
    plug("/media/u/ONE");
    EXPECT_EQ(model->rowCount(fileSystem), 0);
    EXPECT_TRUE(model->canFetchMore(fileSystem));
    expanded(fileSystem);
    // The root drive's path is the location, "/" and the closing slash, which makes three slashes
    // in a row.
    EXPECT_EQ(childPaths(fileSystem), QStringList({"/FileSystem///", "/FileSystem//media/u/ONE/"}));
}

TEST_F(DriveChangeTest, ADrivePulledWhileFilesIsReadDoesNotComeBack)
{
    {
        std::lock_guard<std::mutex> lock(mountedDrives->mutex);
        mountedDrives->points << "/";
    }
    plug("/media/u/STICK");
    // The listing runs on a pool thread and is handed back through the event
    // loop, which does not run until the test lets it: the drive is pulled
    // after it was listed and before the listing arrives.
    ASSERT_TRUE(model->canFetchMore(fileSystem));
    // Starts the read and returns; the listing is made on the pool thread meanwhile.
    model->fetchMore(fileSystem);
    QElapsedTimer waited;
    waited.start();
    auto listed = [&] {
        std::lock_guard<std::mutex> lock(mountedDrives->mutex);
        return mountedDrives->listings > 0;
    };
    // Sleeps instead of calling settle(), which would run the event loop and deliver the listing
    // too early. The limit of 10000 ms keeps a listing that never comes from hanging the test.
    while (!listed() && waited.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(listed());
    // The removal reaches the model within this call, while the listing that still names STICK
    // waits in the event loop.
    pull("/media/u/STICK");
    // Now the outdated listing is delivered; it must not bring the pulled drive back.
    ASSERT_TRUE(settle());

    // The view reads the location again when asked to.
    expanded(fileSystem);
    EXPECT_EQ(childPaths(fileSystem), QStringList({"/FileSystem///"}));
    // The read that was overtaken must not leave the row marked as pending, or it might never be
    // read again.
    EXPECT_FALSE(model->item(fileSystem)->fetchPending());
}

TEST_F(BrowserModelTest, ChangeOfAnUnknownLocationIsLoggedAndIgnored)
{
    // The tree has no /iTunes/ location, so there is no row to add the drive to; the call must end
    // with a warning.
    model->itemChanged(DeviceMonitor::DevicePlugged, "/iTunes/x");
    EXPECT_TRUE(logged("ZorletBrowserModel::itemChanged(). Invalid path \"/iTunes/x\""));
}

// No tester here either: it would fetch Disco again as soon as it could, and the unread state
// checked at the end would be gone.
TEST_F(BrowserModelTest, FolderWithNewSubFoldersIsReadAgain)
{
    expanded(model->indexOfLocation("/Crates/"));
    const QModelIndex disco = model->index(QStringLiteral("/Crates/Disco"));
    expanded(disco);
    // Disco has been read and is empty, the state from which a report of new sub-folders has to
    // wake it.
    EXPECT_FALSE(model->hasChildren(disco));
    EXPECT_FALSE(model->canFetchMore(disco));
    QSignalSpy layout(model.get(), &QAbstractItemModel::layoutChanged);
    // A folder below Disco that is not listed: Disco is not read again for it.
    emit fsWatch->dataUpdated(DeviceMonitor::ChildrenFound, "/Crates/Disco/Unlisted");
    EXPECT_EQ(layout.count(), 0);
    EXPECT_FALSE(model->canFetchMore(disco));
    // Sent with a trailing slash, while the row's path has none; both must mean the same folder.
    emit fsWatch->dataUpdated(DeviceMonitor::ChildrenFound, "/Crates/Disco/");
    EXPECT_EQ(layout.count(), 1);
    // True before any child row exists. That is what lets a view offer to expand Disco and so
    // fetch the new sub-folders.
    EXPECT_TRUE(model->hasChildren(disco));
    EXPECT_TRUE(model->canFetchMore(disco));
}

class MovedMusicFolderTest : public BrowserModelTest
{
};

// Changes the music folder's property while the tree is up. The location's row must stay in place
// and take the new path, and its children must be read anew.
TEST_F(MovedMusicFolderTest, RowFollowsTheNewFolder)
{
    QTemporaryDir music;
    // One sub-folder in each, with different names, so the row count is 1 before and after the
    // move and the name tells which folder was read.
    ASSERT_TRUE(QDir(music.path()).mkpath("Old/Techno") && QDir(music.path()).mkpath("New/Trance"));
    vyr::ref_ptr<Property> setting;
    properties.map->createProperty(setting, "/Engine/Locations/MusicPath",
                                   makeStringState((music.path() + "/Old").toUtf8()), true);
    QSharedPointer<MusicStateWatch> watch(new MusicStateWatch);
    // The property exists by now, so the watch finds the old folder's path as soon as it gets the
    // map.
    watch->setStateMap(properties.map.get());
    MusicDataProvider musicFolder(mediaFileNamePatterns(), watch, &library);
    // The tree has this one location and no spider. It is declared after the provider it points to
    // and so is destroyed before it.
    ZorletBrowserModel tree(properties.map.get(), {&musicFolder}, &table, nullptr, mediaFileNamePatterns());
    QAbstractItemModelTester watcher(&tree, QAbstractItemModelTester::FailureReportingMode::Warning);
    const QModelIndex row = tree.indexOfLocation("/Music/");
    ASSERT_TRUE(waitUntil([&] { return tree.workerPool()->pendingCount() == 0 && tree.rowCount(row) == 1; }));
    EXPECT_EQ(tree.item(tree.index(0, 0, row))->path(), "/Music/" + music.path() + "/Old/Techno");

    QSignalSpy changed(&tree, &QAbstractItemModel::dataChanged);
    setting->setValue(makeStringState((music.path() + "/New").toUtf8()), false);
    // Waiting for the signal comes first: the old Techno row already gives a count of 1, so the
    // later wait alone could end before the move.
    ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }));
    EXPECT_EQ(tree.item(row)->path(), "/Music/" + music.path() + "/New");
    // Only the path follows the setting; the row's text stays the location's name.
    EXPECT_EQ(tree.data(row).toString(), "Music");
    // The tester expands it again: the new folder's sub-folders.
    ASSERT_TRUE(waitUntil([&] { return tree.workerPool()->pendingCount() == 0 && tree.rowCount(row) == 1; }));
    EXPECT_EQ(tree.item(tree.index(0, 0, row))->path(), "/Music/" + music.path() + "/New/Trance");
    // Lets the watch's searches end before the locals they may use, among them the temporary
    // folder, are destroyed.
    watch->waitForSearches();
}

// What the crate and playlist watches and the file-system watch announce.
TEST_F(BrowserModelTest, StateWatchAnnouncements)
{
    // Neither changes made through the providers nor handing over the state map may make the crate
    // and playlist watches announce anything.
    QSignalSpy crateSpy(crateWatch.data(), &DataProviderStateWatch::dataUpdated);
    QSignalSpy playlistSpy(playlistWatch.data(), &DataProviderStateWatch::dataUpdated);
    crates->cd(crates->rootFolder());
    crates->addFolder("/Crates/Techno");
    playlists->cd(playlists->rootFolder());
    QVector<FolderPtr> removed;
    playlists->removeFolders({folderAt("/PlayLists/Saturday")}, removed);
    crateWatch->setStateMap(properties.map.get());
    playlistWatch->setStateMap(properties.map.get());
    // Counts cannot be negative, so a sum of 0 means that neither spy saw a signal.
    EXPECT_EQ(crateSpy.count() + playlistSpy.count(), 0);

    QSignalSpy fsSpy(fsWatch.data(), &DataProviderStateWatch::dataUpdated);
    // Statuses 1 and 2 are passed on, 0 and -1 are dropped, which a null path marks. The second
    // point already ends in a slash and must not get another.
    const struct { int status; const char* point; const char* path; } cases[] = {
        {1, "/media/u/A", "/FileSystem//media/u/A/"},
        {2, "/media/u/B/", "/FileSystem//media/u/B/"},
        {0, "/media/u/C", nullptr},
        {-1, "/media/u/D", nullptr},
    };
    for (const auto& c : cases) {
        fsSpy.clear();
        fsWatch->refreshFS(c.status, c.point);
        ASSERT_EQ(fsSpy.count(), c.path ? 1 : 0) << c.point;
        if (c.path) {
            // The status goes through unchanged; only the mount point is turned into a path of the
            // tree.
            EXPECT_EQ(fsSpy.at(0).at(0).value<DeviceMonitor::eStatus>(), c.status);
            EXPECT_EQ(fsSpy.at(0).at(1).toString(), c.path);
        }
    }
}

} // namespace
