// The data-provider interface, the snapshots location, state-watch
// announcements and the library's records travelling between threads.
#include "LibraryTestSupport.h"
#include "library/DataProviderStateWatch.h"
#include "library/DeviceMonitor.h"
#include "library/IDataProvider.h"
#include "library/SnapshotsDataProvider.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>

namespace {

// A location that lists a fixed set of songs and cannot page.
class ListProvider : public IDataProvider
{
public:
    explicit ListProvider(SongsVector songs) : m_songs(std::move(songs)) {}
    QString prefix() const override { return "/Music/"; }
    IDataProvider* clone() const override { return new ListProvider(m_songs); }
    DataProviderStateWatch* stateWatch() const override { return nullptr; }
    bool fetchFolders(QVector<FolderPtr>&) override { return false; }
    FolderPtr currentFolder() const override { return FolderPtr(); }
    FolderPtr folderForPath(const QString&) override { return FolderPtr(); }
    bool cd(FolderPtr) override { return false; }
    FolderPtr rootFolder() const override { return FolderPtr(new Folder("/Music/")); }
    // The one song listing this class supplies. Paged fetches, the count and song resolving fall
    // to the defaults in IDataProvider, which is what the paging test is about.
    bool fetchAllSongs(SongsVector& out) override
    {
        out += m_songs;
        return true;
    }

private:
    SongsVector m_songs;
};

// Serves as the context object of a queued connection: the slot runs in the thread this object
// lives in, once that thread processes events.
class Receiver : public QObject
{
public:
    SongsVector songs;
    FolderPtr folder;
    DeviceMonitor::eStatus status{};
    QString path;
};

} // namespace

TEST(DataProviderTest, UnpagedLocationDeliversAllThenEndsPaging)
{
    ListProvider provider({makeSong("a.mp3", "", "", "/Music/"), makeSong("b.mp3", "", "", "/Music/")});
    SongsVector out;
    // The limit of 1 is not applied: a location that cannot page hands over both songs in the
    // first call.
    EXPECT_TRUE(provider.fetchSongs(out, SongPtr(), 1));
    ASSERT_EQ(out.size(), 2);
    // Continuing after a song returns false and appends nothing, so a caller that pages until
    // failure stops without listing songs twice.
    EXPECT_FALSE(provider.fetchSongs(out, out.last(), 256));
    EXPECT_EQ(out.size(), 2);
    // -1 stands for an unknown count, as opposed to 0 for an empty folder.
    EXPECT_EQ(provider.songsCount(), -1);
    EXPECT_EQ(provider.resolveSong(out[0]), out[0]);
}

TEST(DataProviderTest, SnapshotsLocationHoldsNothing)
{
    SnapshotsDataProvider provider;
    EXPECT_EQ(provider.prefix(), "/Snapshots/");
    EXPECT_STREQ(provider.metaObject()->className(), "SnapshotsDataProvider");
    EXPECT_EQ(provider.stateWatch(), nullptr);
    QVector<FolderPtr> folders;
    EXPECT_FALSE(provider.fetchFolders(folders));
    EXPECT_FALSE(provider.cd(FolderPtr(new Folder("/Snapshots/x"))));
    EXPECT_FALSE(provider.currentFolder());
    EXPECT_FALSE(provider.folderForPath("/Snapshots/x"));
    SongsVector songs;
    EXPECT_FALSE(provider.fetchSongs(songs, SongPtr(), 10));
    EXPECT_FALSE(provider.resolveSong(makeSong("a.mp3")));
    EXPECT_EQ(provider.songsCount(), -1);
    const FolderPtr root = provider.rootFolder();
    EXPECT_TRUE(root->path().isEmpty());
    EXPECT_EQ(root->name(), "Snapshots");
    // A second call returns a different object, so roots of this location cannot be matched by
    // pointer.
    EXPECT_NE(provider.rootFolder(), root);
    std::unique_ptr<IDataProvider> copy(provider.clone());
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_EQ(copy->prefix(), "/Snapshots/");
}

TEST_F(LibraryTest, SyncSongsWithLibraryStoresOnceAndFillsTags)
{
    SongsVector listed = {makeSong("/m/a.mp3", "Read from file", "", "/FileSystem/")};
    EXPECT_TRUE(IDataProvider::syncSongsWithLibrary(&library, listed));
    // Same path under another provider and without a title: the sync must find the stored row by
    // path, fill in the title from it and add no second row.
    SongsVector again = {makeSong("/m/a.mp3", "", "", "/Music/")};
    EXPECT_TRUE(IDataProvider::syncSongsWithLibrary(&library, again));
    EXPECT_EQ(again[0]->title(), "Read from file");
    // An empty list counts as success, not as a failed sync.
    EXPECT_TRUE(IDataProvider::syncSongsWithLibrary(&library, SongsVector()));
    auto e = engine();
    EXPECT_EQ(e->libraryInfo().songs, 1);
}

TEST(DataProviderTest, RecordsAndStatusTravelAsQueuedSignalArguments)
{
    // Has to come before the lookups by name and the queued connection, since Qt can only queue
    // arguments whose types it knows.
    registerLibraryMetaTypes();
    for (const char* name : {"SongPtr", "FolderPtr", "QVector<SongPtr>", "SongsVector", "DeviceMonitor::eStatus"})
        EXPECT_NE(QMetaType::type(name), int(QMetaType::UnknownType)) << name;

    DataProviderStateWatch watch;
    Receiver receiver;
    QObject::connect(&watch, &DataProviderStateWatch::dataUpdated, &receiver,
                     [&](DeviceMonitor::eStatus status, const QString& path) {
                         receiver.status = status;
                         receiver.path = path;
                     },
                     Qt::QueuedConnection);
    QThread worker;
    worker.start();
    QObject sender;
    sender.moveToThread(&worker);
    // The lambda runs on the worker because sender lives there, so the signal is emitted from a
    // foreign thread. The blocking call keeps the captured locals valid; it would deadlock if
    // sender were still in this thread.
    QMetaObject::invokeMethod(&sender, [&] { emit watch.dataUpdated(DeviceMonitor::ChildrenFound, "/Crates/A"); },
                              Qt::BlockingQueuedConnection);
    worker.quit();
    // A QThread must not be destroyed while it runs, so the worker is ended before the locals go.
    worker.wait();
    // Delivers the queued call; until then receiver still holds its initial values.
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.status, DeviceMonitor::ChildrenFound);
    EXPECT_EQ(receiver.path, "/Crates/A");

    // Records through the meta-type system, as queued signal arguments travel.
    const SongPtr song = makeSong("a.mp3", "T");
    const QVariant asVariant = QVariant::fromValue(SongsVector{song});
    EXPECT_EQ(asVariant.value<SongsVector>().first()->title(), "T");
    const FolderPtr folder(new Folder("/Crates/House"));
    EXPECT_EQ(QVariant::fromValue(folder).value<FolderPtr>()->name(), "House");
}

TEST(DataProviderTest, DeviceMonitorAnnouncesOnlyNamedMountPoints)
{
    DeviceMonitor* monitor = DeviceMonitor::instance();
    ASSERT_EQ(DeviceMonitor::instance(), monitor);
    QList<QPair<int, QString>> seen;
    // There is no context object, so this connection lasts until the monitor is deleted, which
    // happens while seen still exists.
    QObject::connect(monitor, &DeviceMonitor::deviceStatusChanged,
                     [&](int status, const QString& mountPoint) { seen << qMakePair(status, mountPoint); });
    monitor->notify("", DeviceMonitor::DevicePlugged);
    monitor->notify("/media/stick", DeviceMonitor::DevicePlugged);
    // Two notifications were sent, but the one with an empty mount point must not be announced.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].first, 1);
    EXPECT_EQ(seen[0].second, "/media/stick");
    delete monitor;
    // A fresh monitor takes the place of the deleted one.
    DeviceMonitor* fresh = DeviceMonitor::instance();
    int announced = 0;
    QObject::connect(fresh, &DeviceMonitor::deviceStatusChanged, [&] { ++announced; });
    fresh->notify("/media/card", DeviceMonitor::DeviceUnplugged);
    EXPECT_EQ(announced, 1);
    // The old connection went with the old monitor, so the second announcement reaches only the
    // new lambda.
    EXPECT_EQ(seen.size(), 1);
    // Ends the connection that refers to the local counter, and leaves no monitor behind for later
    // tests.
    delete fresh;
}
