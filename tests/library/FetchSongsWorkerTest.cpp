// Listing a location's songs into the file list in chunks: 256 songs at
// once, then the rest, sorted and searched off the main thread; a new
// listing drops the old one's results.
#include "BrowserTestSupport.h"
#include "LibraryTestSupport.h"
#include "tests/support/LogCapture.h"
#include "library/DataProviderWorkerPool.h"
#include "library/FetchSongsWorker.h"
#include "library/PlayListProvider.h"

#include <QSignalSpy>

#include <functional>
#include <random>

namespace {

// Turns a lambda into a song filter. Matching can run on a pool thread, so a predicate should not
// touch unguarded shared state; those passed in these tests capture nothing.
class PredicateFilter : public SongFilter
{
public:
    explicit PredicateFilter(std::function<bool(const Song&)> accept) : m_accept(std::move(accept)) {}
    bool matches(const Song& song) const override { return m_accept(song); }

private:
    const std::function<bool(const Song&)> m_accept;
};

// Skips the five characters of "Song ", so "Song 42" gives 42. A title without a number there
// gives 0, which the predicates would treat as song 0.
int numberOf(const Song& song)
{
    return song.title().mid(5).toInt(); // "Song N"
}

class SongListingTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        playlists.reset(new PlayListProvider(watch, nullptr, &library));
        set = playlist("/PlayLists/Set", 300);
        empty = playlist("/PlayLists/Empty", 0);
        small = playlist("/PlayLists/Small", 5);
        // Notes the row count at the moment of each signal as well as the songs, which shows
        // whether the rows were already in the model when it announced them.
        QObject::connect(&table, &SongTableModel::songsArrived, [this](const SongsVector& songs) {
            arrivals.append(songs);
            rowsAtArrival.append(table.rowCount());
        });
    }

    // A playlist of songs "Song 0" ... in that order.
    FolderPtr playlist(const QString& path, int count)
    {
        auto e = engine();
        // The steps build on each other: the folder must exist before it is looked up, and the
        // songs are inserted before they are linked to it. EXPECT is used because an ASSERT cannot
        // return from a function that has a result.
        EXPECT_TRUE(e->insertFolder(path, playlists->rootFolder()->id()));
        const FolderPtr folder = e->folderByPath(path);
        SongsVector songs;
        for (int i = 0; i < count; ++i)
            songs << makeSong(QStringLiteral("%1/%2.mp3").arg(path).arg(i), QStringLiteral("Song %1").arg(i),
                              QString(), "/PlayLists/");
        e->insertSongs(songs);
        e->addSongsToFolder(folder, songs);
        EXPECT_TRUE(e->commit());
        return folder;
    }

    // Each listing gets its own clone, since the current folder is part of the provider. Callers
    // pass the raw pointer on to the table and do not delete it.
    IDataProvider* locationOf(const FolderPtr& folder)
    {
        IDataProvider* copy = playlists->clone();
        copy->cd(folder);
        return copy;
    }

    bool listingDone()
    {
        // isFetching() alone is not enough: it turns false as soon as a listing is dropped, while
        // that listing's worker may still be pending in the pool.
        return waitUntil([this] { return !table.isFetching() && table.workerPool()->pendingCount() == 0; });
    }

    QList<int> arrivalSizes() const
    {
        QList<int> sizes;
        for (const SongsVector& songs : arrivals)
            sizes << songs.size();
        return sizes;
    }

    QStringList shownTitles() const
    {
        QStringList titles;
        const HashedMediaList rows = table.shownRows();
        for (const MediaItemPtr& row : rows.items())
            titles << row->song()->title();
        return titles;
    }

    BusyCounter busy;
    QSharedPointer<PlaylistStateWatch> watch{new PlaylistStateWatch};
    std::unique_ptr<PlayListProvider> playlists;
    FolderPtr set, empty, small;
    // Takes its property from busy, so it has to be declared after it; it is then also destroyed
    // before it.
    TestSongTable table{busy.property};
    QList<SongsVector> arrivals;
    QList<int> rowsAtArrival;
};

} // namespace

TEST_F(SongListingTest, PlaylistOf300ListsAs256Then44ThenNothing)
{
    QSignalSpy resets(&table, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&table, &SongTableModel::mediaListChanged);
    table.setDataProvider(locationOf(set));
    EXPECT_EQ(changed.count(), 1);
    // The listing runs in the background, so the table still has to be fetching when
    // setDataProvider returns.
    EXPECT_TRUE(table.isFetching());
    ASSERT_TRUE(listingDone());

    // 300 songs make one full chunk of 256 and one of 44. The empty arrival closes the listing and
    // leaves the row count at 300.
    EXPECT_EQ(arrivalSizes(), QList<int>({256, 44, 0}));
    EXPECT_EQ(rowsAtArrival, QList<int>({256, 300, 300}));
    // Only the first chunk resets the model. The second is appended as rows 256 to 299, both ends
    // included, which makes 44, and the empty one inserts nothing.
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.first().at(1).toInt(), 256);
    EXPECT_EQ(inserted.first().at(2).toInt(), 299);
    EXPECT_EQ(table.songTotal(), 300);
    const HashedMediaList rows = table.allRows();
    ASSERT_EQ(rows.size(), 300);
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows.at(i)->song()->title(), QStringLiteral("Song %1").arg(i));
        // Looking a row up by path must agree with its position in the second chunk too, so the
        // index has to grow along with the list.
        EXPECT_EQ(rows.indexOf(rows.at(i)->song()->fullPath()), i);
    }
    EXPECT_EQ(rows.at(0)->dataProvider(), table.dataProvider());
    EXPECT_EQ(rows.at(0)->folder()->path(), "/PlayLists/Set");
    EXPECT_EQ(table.data(table.index(299, MediaItem::TitleColumn)).toString(), "Song 299");
    EXPECT_EQ(busy.value(), 0);
}

TEST_F(SongListingTest, SortedListingAnnouncesAllSongsOnceInOrder)
{
    table.setDataProvider(locationOf(set));
    table.setSortSetting(MediaItem::TitleColumn, Qt::AscendingOrder); // falling titles
    // Starts the listing again with the sort set. The unsorted one begun above must not deliver
    // anything, or its chunks would show up in arrivals.
    table.updateDataProvider();
    ASSERT_TRUE(listingDone());

    // The first row of a sorted list is known only once all songs are read, so they come as one
    // block of 300 and not as 256, 44 and 0.
    ASSERT_EQ(arrivalSizes(), QList<int>({300}));
    const SongsVector& songs = arrivals.first();
    EXPECT_EQ(songs.first()->title(), "Song 299");
    // Position i holds song 299 - i, so 289 holds song 10. This needs numbers compared by value:
    // falling text order would start with "Song 99".
    EXPECT_EQ(songs.at(289)->title(), "Song 10");
    EXPECT_EQ(songs.last()->title(), "Song 0");
    const HashedMediaList rows = table.allRows();
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows.at(i)->song(), songs.at(i));

    // Sorting the playlists leaves every other location unsorted.
    auto contents = std::make_shared<MemoryProvider::Contents>();
    contents->prefix = "/Snapshots/";
    contents->songs.insert("/Snapshots/", numberedSongs("/Snapshots/", "x", 3));
    table.setDataProvider(new MemoryProvider(contents));
    // -1 stands for no sort column.
    EXPECT_EQ(table.sortColumn(), -1);
}

TEST_F(SongListingTest, EmptyFolderResetsTheListToEmpty)
{
    table.setDataProvider(locationOf(small));
    ASSERT_TRUE(listingDone());
    ASSERT_EQ(table.rowCount(), 5);
    QSignalSpy resets(&table, &QAbstractItemModel::modelReset);
    // Drops the arrivals of the small playlist, so that the sizes below belong to the empty one
    // alone. The five rows it left are what the reset has to remove.
    arrivals.clear();
    table.setDataProvider(locationOf(empty));
    ASSERT_TRUE(listingDone());
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_TRUE(table.allRows().isEmpty());
    EXPECT_EQ(arrivalSizes(), QList<int>({0}));
    EXPECT_EQ(table.songTotal(), 0);
}

TEST_F(SongListingTest, AnotherFolderMidListingDropsTheOldResults)
{
    bool switched = false;
    QObject::connect(&table, &SongTableModel::songsArrived, [&] {
        // Right after the first chunk's hand-over, the second is running.
        if (!switched) {
            switched = true;
            EXPECT_TRUE(table.isFetching());
            table.setDataProvider(locationOf(small));
        }
    });
    table.setDataProvider(locationOf(set));
    ASSERT_TRUE(listingDone());
    // The 44 songs left of the first playlist never arrive. After its 256 come the 5 of the small
    // one and its closing empty arrival.
    EXPECT_EQ(arrivalSizes(), QList<int>({256, 5, 0}));
    EXPECT_EQ(shownTitles(), QStringList({"Song 0", "Song 1", "Song 2", "Song 3", "Song 4"}));
    EXPECT_EQ(table.allRows().at(0)->folder()->path(), "/PlayLists/Small");
    EXPECT_EQ(table.songTotal(), 5);
    EXPECT_EQ(busy.value(), 0);
}

TEST_F(SongListingTest, SearchShowsMatchesAndTheFullListStaysComplete)
{
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    table.setSearch(std::make_shared<const PredicateFilter>([](const Song& song) { return numberOf(song) % 2 == 0; }));
    EXPECT_TRUE(table.isFilterActive());
    table.setDataProvider(locationOf(set));
    ASSERT_TRUE(listingDone());
    // The even numbers are 128 of the first 256 songs and 22 of the last 44, which makes 150.
    // Inserted positions count visible rows, so the second chunk takes rows 128 to 149.
    EXPECT_EQ(table.rowCount(), 150);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.first().at(1).toInt(), 128);
    EXPECT_EQ(inserted.first().at(2).toInt(), 149);
    EXPECT_EQ(table.allRows().size(), 300);

    // Only the first chunk matches: the later rows are hidden, not lost.
    inserted.clear();
    table.setSearch(std::make_shared<const PredicateFilter>([](const Song& song) { return numberOf(song) < 256; }));
    table.updateDataProvider();
    ASSERT_TRUE(listingDone());
    EXPECT_EQ(table.rowCount(), 256);
    // Songs 256 to 299 all fail the search, so the second chunk must not announce an insertion
    // although it still adds 44 songs to the full list.
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(table.allRows().size(), 300);

    table.setSearch(nullptr);
    EXPECT_FALSE(table.isFilterActive());
    HashedMediaList all;
    // With no search set, filtering has to pass every row through.
    table.filterRows(table.allRows(), all);
    EXPECT_EQ(all.size(), 300);
}

TEST_F(SongListingTest, ClearDropsTheRunningListingAndTheRows)
{
    table.setDataProvider(locationOf(set));
    // Called before any events are processed, so the first chunk cannot have been delivered yet.
    // The wait below lets the worker finish, and its result must still be ignored and the busy
    // count return to zero.
    table.clear();
    EXPECT_FALSE(table.isFetching());
    ASSERT_TRUE(listingDone());
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_TRUE(arrivals.isEmpty());
    EXPECT_EQ(busy.value(), 0);
}

TEST(SongListingKeyTest, ChunksAreKeyedByFolderAndStartSong)
{
    registerLibraryMetaTypes();
    BusyCounter busy;
    auto contents = std::make_shared<MemoryProvider::Contents>();
    contents->prefix = "/Snapshots/";
    TestSongTable table(busy.property);
    {
        // Built while the table has no provider, so there is nothing to read from and the worker
        // must report itself as not initialized.
        FetchSongsWorker noProvider(busy.property, SongPtr(), &table);
        EXPECT_FALSE(noProvider.isInitialized());
    }
    auto* provider = new MemoryProvider(contents);
    provider->cd(FolderPtr(new Folder("/Snapshots/Set")));
    table.setDataProvider(provider);
    // A null start song marks the first chunk and appears as "start" in the key. Otherwise the key
    // ends with the start song's full path, so two chunks of one folder have different keys. The
    // double slash is the prefix "/Snapshots/" joined to "/Set/a.mp3".
    FetchSongsWorker first(busy.property, SongPtr(), &table);
    EXPECT_EQ(first.key(), "Read songs from /Snapshots/Set starting start");
    EXPECT_TRUE(first.isFirstChunk());
    FetchSongsWorker later(busy.property, SongPtr(new Song("/Snapshots/", "/Set/a.mp3")), &table);
    EXPECT_EQ(later.key(), "Read songs from /Snapshots/Set starting /Snapshots//Set/a.mp3");
    EXPECT_FALSE(later.isFirstChunk());
    // setDataProvider above began a real listing, which has to end before the locals it uses go
    // away.
    ASSERT_TRUE(waitUntil([&] { return !table.isFetching(); }));
}

TEST(SongListingStressTest, ListingStressSwitchingFoldersMidListing)
{
    registerLibraryMetaTypes();
    LogCapture quiet;
    BusyCounter busy;
    auto contents = std::make_shared<MemoryProvider::Contents>();
    contents->prefix = "/Snapshots/";
    // The sizes cover a listing of several chunks, one of two, an empty one, and one long enough
    // to be interrupted often.
    const int sizes[] = {700, 300, 0, 11000};
    for (int f = 0; f < 4; ++f)
        contents->songs.insert(QStringLiteral("/Snapshots/F%1").arg(f),
                               numberedSongs("/Snapshots/", QStringLiteral("F%1").arg(f), sizes[f]));
    // A fixed seed repeats the same choices on each run; only the thread timing varies.
    std::mt19937 random(40);
    {
        TestSongTable table(busy.property);
        table.setSearch(std::make_shared<const PredicateFilter>([](const Song& song) { return numberOf(song) % 3 != 0; }));
        int last = 0;
        for (int round = 0; round < 150; ++round) {
            last = int(random() % 4);
            auto* location = new MemoryProvider(contents);
            location->cd(FolderPtr(new Folder(QStringLiteral("/Snapshots/F%1").arg(last))));
            if (random() % 5 == 0)
                table.setSortSetting(MediaItem::TitleColumn, int(random() % 2));
            table.setDataProvider(location);
            // Zero to three passes of the event loop: some switches come before any result is
            // delivered, others in the middle of a listing.
            for (int spins = int(random() % 4); spins > 0; --spins)
                QCoreApplication::processEvents();
        }
        ASSERT_TRUE(waitUntil([&] { return !table.isFetching() && table.workerPool()->pendingCount() == 0; }));
        // Whatever was interrupted before, only the last folder chosen may remain. The full list
        // ignores the search, while the shown rows must have no number divisible by 3.
        EXPECT_EQ(table.allRows().size(), sizes[last]);
        EXPECT_EQ(table.songTotal(), sizes[last]);
        const HashedMediaList shown = table.shownRows();
        for (const MediaItemPtr& row : shown.items())
            EXPECT_NE(numberOf(*row->song()) % 3, 0);
    }
    // Checked after the table is gone, so work that ended with its destruction has to be counted
    // off as well.
    EXPECT_EQ(busy.value(), 0);
}
