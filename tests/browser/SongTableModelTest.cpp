// The file list: a location's songs in sixteen columns, the provider's song
// total shown at once, editing in place, one sort setting per kind of
// location, the current row following its song, and the rows inserted and
// removed in place.
#include "SongTableTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QItemSelectionModel>
#include <QSignalSpy>

namespace {

// A location whose song total is off by a given amount, as when songs come
// or go between counting and reading.
class MiscountingProvider : public MemoryProvider
{
public:
    // The base is built first and gets its own copy of the pointer; only then is the argument
    // moved into the member.
    MiscountingProvider(std::shared_ptr<const Contents> contents, int error)
        : MemoryProvider(contents), m_contents(std::move(contents)), m_error(error)
    {
    }
    // The model gets a clone, so the copy has to carry the same error and stand in the same
    // folder. The caller receives a new object, while the original stays with the test.
    IDataProvider* clone() const override
    {
        auto* copy = new MiscountingProvider(m_contents, m_error);
        copy->cd(currentFolder());
        return copy;
    }
    // Only the count is wrong; the songs are read as they are. The result can fall below zero: 300
    // songs with an error of -301 give -1.
    int songsCount() override { return MemoryProvider::songsCount() + m_error; }

private:
    std::shared_ptr<const Contents> m_contents;
    int m_error;
};

} // namespace

TEST_F(SongTableTest, NoColumnsBeforeTheTitlesCome)
{
    ZorletAudioDataTableModel bare({}, busy.map.get());
    // In Fatal mode a broken model rule ends the run, so the change from no columns to sixteen has
    // to be announced properly.
    QAbstractItemModelTester check(&bare, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(bare.columnCount(), 0);
    EXPECT_FALSE(bare.headerData(0, Qt::Horizontal).isValid());
    bare.setColumns(songColumnTitles());
    EXPECT_EQ(bare.columnCount(), 16);
    EXPECT_EQ(bare.headerData(1, Qt::Horizontal).toString(), "SONG");
    EXPECT_EQ(bare.headerData(15, Qt::Horizontal).toString(), "FILENAME");
    EXPECT_FALSE(bare.headerData(16, Qt::Horizontal).isValid());
    EXPECT_FALSE(bare.headerData(0, Qt::Vertical).isValid());
    const QHash<int, QByteArray> roles = bare.roleNames();
    // Roles follow the columns from 33 on, so 48 belongs to column 15, the file name.
    EXPECT_EQ(roles.value(33), "artist");
    EXPECT_EQ(roles.value(41), "comment1");
    EXPECT_EQ(roles.value(48), "filename");
}

TEST_F(SongTableTest, ProviderTotalIsShownWithTheFirstChunkAndFilledLater)
{
    // 500 songs come in two chunks, 256 and then 244, so row 300 is empty at the first arrival and
    // filled at the second.
    const FolderPtr folder = databaseFolder("Big", numbered("big", 500));
    QList<int> rowsAtArrival;
    QList<QVariant> row300AtArrival;
    QObject::connect(model.get(), &SongTableModel::songsArrived, [&] {
        rowsAtArrival << model->rowCount();
        row300AtArrival << model->data(model->index(300, MediaItem::TitleColumn));
    });
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    ASSERT_TRUE(show(at(*db, folder)));

    // All rows stand from the first chunk on, thanks to the provider's total. The third arrival
    // marks the end of the listing and brings no songs.
    EXPECT_EQ(rowsAtArrival, QList<int>({500, 500, 500}));
    EXPECT_FALSE(row300AtArrival.at(0).isValid()); // not read yet: an empty cell
    EXPECT_EQ(row300AtArrival.at(1).toString(), "Song 300");
    // Later songs fill rows that already exist, so nothing is inserted: one change covers rows 256
    // to 499 across all sixteen columns.
    EXPECT_EQ(inserted.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 256);
    EXPECT_EQ(changed.first().at(1).toModelIndex().row(), 499);
    EXPECT_EQ(changed.first().at(1).toModelIndex().column(), 15);
    EXPECT_EQ(model->data(model->index(499, MediaItem::FileNameColumn)).toString(), "0499.mp3");
    EXPECT_EQ(busy.value(), 0);
}

TEST_F(SongTableTest, UnderASearchOnlyTheMatchingFetchedRowsAreCounted)
{
    const FolderPtr folder = databaseFolder("Big", numbered("big", 500));
    // The search is set before the listing, so each chunk is filtered as it arrives. The
    // provider's total says nothing about matches and is not shown as the row count.
    ASSERT_TRUE(search("charlie"));
    QList<int> rowsAtArrival;
    QObject::connect(model.get(), &SongTableModel::songsArrived, [&] { rowsAtArrival << model->rowCount(); });
    ASSERT_TRUE(show(at(*db, folder)));
    // Every seventh song is by Charlie: 37 of the first 256, 72 of 500.
    EXPECT_EQ(rowsAtArrival, QList<int>({37, 72, 72}));
    EXPECT_EQ(model->data(model->index(0, MediaItem::TitleColumn)).toString(), "Song 2");
}

TEST_F(SongTableTest, AWrongTotalIsCorrectedByAnnouncedRowsWhenTheListingEnds)
{
    struct Case
    {
        int error;
        int rowsAtFirstChunk;
        int removed;
    };
    // With +200 the list starts at 500 rows and loses 200 at the end. With -100 the total of 200
    // is less than the 256 songs already read, and with -301 it is negative; both times the rows
    // read decide the count, and the rest are added later.
    for (const Case& c : {Case{+200, 500, 200}, Case{-100, 256, 0}, Case{-301, 256, 0}}) {
        auto contents = std::make_shared<MemoryProvider::Contents>();
        contents->prefix = "/Snapshots/";
        contents->songs.insert("/Snapshots/Set", numberedSongs("/Snapshots/", "Set", 300));
        MiscountingProvider source(contents, c.error);
        source.cd(source.folderForPath("/Snapshots/Set"));
        QList<int> rowsAtArrival;
        auto arrivals = QObject::connect(model.get(), &SongTableModel::songsArrived,
                                [&] { rowsAtArrival << model->rowCount(); });
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        ASSERT_TRUE(show(source.clone()));
        // The handler writes to a list that lives for one round only, so it has to go before the
        // next round starts.
        QObject::disconnect(arrivals);
        EXPECT_EQ(rowsAtArrival.first(), c.rowsAtFirstChunk) << c.error;
        EXPECT_EQ(model->rowCount(), 300) << c.error;
        EXPECT_EQ(removed.count(), c.removed ? 1 : 0) << c.error;
        if (c.removed) {
            // The surplus goes in a single removal that starts right behind the last real song,
            // row 299.
            EXPECT_EQ(removed.first().at(1).toInt(), 300);
        }
        EXPECT_EQ(model->data(model->index(299, MediaItem::TitleColumn)).toString(), "Song 299");
    }
}

TEST_F(SongTableTest, OnlyAnEditWithTheEditRoleChangesTheSong)
{
    const FolderPtr folder = databaseFolder("Set", numbered("set", 3));
    ASSERT_TRUE(show(at(*db, folder)));
    QSignalSpy edited(model.get(), &ZorletAudioDataTableModel::itemEdited);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    const QModelIndex bpm = model->index(1, MediaItem::BpmColumn);

    EXPECT_FALSE(model->setData(bpm, "128.5", Qt::DisplayRole));
    // Row 7 does not exist in a list of three, so sibling() gives an invalid index and the edit is
    // refused even with the right role.
    EXPECT_FALSE(model->setData(model->index(1, MediaItem::BpmColumn).sibling(7, 4), "1", Qt::EditRole));
    EXPECT_EQ(edited.count(), 0);
    EXPECT_TRUE(model->itemAtRow(1)->song()->bpm().isEmpty());

    EXPECT_TRUE(model->setData(bpm, "128.5", Qt::EditRole));
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.first().at(0).value<MediaItem*>(), model->itemAtRow(1).data());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->itemAtRow(1)->song()->bpm(), "128.5");
    EXPECT_EQ(model->data(bpm, Qt::EditRole).toString(), "128.5");
    // A column role names its column by itself: the first role plus 4 is the BPM, the same value
    // the edit role returns.
    EXPECT_EQ(model->data(bpm, ZorletAudioDataTableModel::FirstColumnRole + 4).toString(), "128.5");
    EXPECT_TRUE(model->flags(bpm) & Qt::ItemIsEditable);
}

TEST_F(SongTableTest, TheSameProviderAgainOrNoneChangesNothing)
{
    const FolderPtr folder = databaseFolder("Set", numbered("set", 3));
    ASSERT_TRUE(show(at(*db, folder)));
    QSignalSpy changed(model.get(), &SongTableModel::mediaListChanged);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    // The model already holds this provider, so handing it over again must neither start a new
    // listing nor disturb the rows. A null provider is ignored in the same way.
    model->setDataProvider(model->dataProvider());
    model->setDataProvider(nullptr);
    ASSERT_TRUE(settled());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(model->rowCount(), 3);
}

TEST_F(SongTableTest, AListingOvertakenByAnotherLocationIsNeverShown)
{
    const FolderPtr first = databaseFolder("First", numbered("first", 400));
    const FolderPtr second = databaseFolder("Second", numbered("second", 5));
    QStringList seen;
    auto record = [&] {
        for (int row = 0; row < model->rowCount(); ++row)
            seen << model->data(model->index(row, MediaItem::FileNameColumn)).toString();
    };
    QObject::connect(model.get(), &QAbstractItemModel::modelReset, record);
    QObject::connect(model.get(), &QAbstractItemModel::rowsInserted, record);
    model->setDataProvider(at(*db, first));
    // Follows at once, with no events run in between, so the listing of 400 songs is overtaken
    // before its rows are handed over.
    model->setDataProvider(at(*db, second));
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->currentFolder()->path(), "/Database/Second");
    EXPECT_EQ(model->itemAtRow(4)->song()->path(), "/music/second/0004.mp3");
    EXPECT_FALSE(seen.join(' ').contains("first"));
}

TEST_F(SongTableTest, PlaylistsAndTheDatabaseKeepTheirOwnSort)
{
    const FolderPtr set = databaseFolder("Set", numbered("set", 12));
    const FolderPtr list = playlistFolder("Gig", numbered("gig", 12));
    ASSERT_TRUE(show(at(*playlists, list)));
    model->sort(MediaItem::TitleColumn, Qt::DescendingOrder); // rising titles
    ASSERT_TRUE(settled());
    // Natural order again: Song 2 follows Song 1, and Song 10 and Song 11 come last.
    EXPECT_EQ(titles().mid(0, 4), QStringList({"Song 0", "Song 1", "Song 2", "Song 3"}));
    EXPECT_EQ(titles().last(), "Song 11");

    ASSERT_TRUE(show(at(*db, set)));
    // The playlist's sort does not carry over. -1 means no sort column, and only in that state
    // does the list take drops, since a sorted list sets its own order.
    EXPECT_EQ(model->sortColumn(), -1);
    EXPECT_TRUE(model->flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    model->sort(MediaItem::ArtistColumn, Qt::AscendingOrder); // falling artists
    ASSERT_TRUE(settled());
    EXPECT_EQ(column(MediaItem::ArtistColumn).first(), "Golf");
    EXPECT_FALSE(model->flags(QModelIndex()) & Qt::ItemIsDropEnabled);

    ASSERT_TRUE(show(at(*playlists, list)));
    // Coming back applies the stored setting during the listing itself, without another header
    // click.
    EXPECT_EQ(model->sortColumn(), MediaItem::TitleColumn);
    EXPECT_EQ(titles().mid(0, 3), QStringList({"Song 0", "Song 1", "Song 2"}));
    ASSERT_TRUE(show(at(*db, set)));
    EXPECT_EQ(model->sortColumn(), MediaItem::ArtistColumn);
}

TEST_F(SongTableTest, TheCurrentRowFollowsItsSongOrIsCleared)
{
    const FolderPtr folder = databaseFolder("Set", numbered("set", 12));
    ASSERT_TRUE(show(at(*db, folder)));
    QItemSelectionModel selection(model.get());
    model->setSelectionModel(&selection);
    // Row 2 is Song 2 in the unsorted list. This is the song to follow through the sort and the
    // searches below.
    selection.setCurrentIndex(model->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    model->sort(MediaItem::TitleColumn, Qt::AscendingOrder); // falling: Song 9 ... Song 0
    ASSERT_TRUE(settled());
    ASSERT_TRUE(selection.currentIndex().isValid());
    // Twelve titles fall from Song 11 at row 0, so Song 2 ends up at row 11 - 2 = 9.
    EXPECT_EQ(selection.currentIndex().row(), 9);
    EXPECT_EQ(model->data(selection.currentIndex().siblingAtColumn(1)).toString(), "Song 2");
    EXPECT_TRUE(selection.isRowSelected(9, QModelIndex()));

    ASSERT_TRUE(search("song 2"));
    EXPECT_EQ(titles(), QStringList({"Song 2"}));
    EXPECT_EQ(selection.currentIndex().row(), 0);

    ASSERT_TRUE(search("song 1"));
    // Songs 1, 10 and 11 are shown and Song 2 is hidden. The current row is cleared rather than
    // passed to whichever song now has its old position.
    EXPECT_FALSE(selection.currentIndex().isValid());
}

TEST_F(SongTableTest, KeysAndScriptCellsFindShownRows)
{
    const FolderPtr folder = databaseFolder("Set", songsOf({{"/music/a/one.mp3", "A", "One", "3:00"},
                                                            {"/music/a/two.mp3", "B", "Two", "4:00"}}));
    ASSERT_TRUE(show(at(*db, folder)));
    const QString key = model->itemAtRow(1)->path();
    // A key leads to the row's first column. An unknown key gives an invalid index, and a row past
    // the end gives a null item.
    EXPECT_EQ(model->indexForKey(key), model->index(1, 0));
    EXPECT_EQ(model->itemForKey(key), model->itemAtRow(1));
    EXPECT_FALSE(model->indexForKey("/Database//music/none.mp3").isValid());
    EXPECT_FALSE(model->itemAtRow(2));

    struct Cell
    {
        int row;
        const char* field;
        QVariant expected;
    };
    // An unset genre is an empty string, whereas "album" gives no value at all, just as a row
    // outside the list does. Scripts can therefore tell an empty tag from a cell that cannot be
    // read.
    for (const Cell& c : {Cell{1, "fileName", "two.mp3"}, Cell{1, "filePath", "/music/a/two.mp3"},
                          Cell{1, "index", 1}, Cell{0, "title", "One"}, Cell{0, "artist", "A"},
                          Cell{1, "length", "4:00"}, Cell{0, "genre", ""}, Cell{0, "album", QVariant()},
                          Cell{2, "title", QVariant()}, Cell{-1, "title", QVariant()}})
        EXPECT_EQ(model->getCellData(c.row, c.field), c.expected) << c.row << c.field;
}

TEST_F(SongTableTest, InsertedAndRemovedRowsKeepBothListsAndTheCount)
{
    const FolderPtr folder = playlistFolder("Gig", numbered("gig", 6));
    ASSERT_TRUE(show(at(*playlists, folder)));
    EXPECT_TRUE(model->insertRows(2, 2));
    EXPECT_EQ(model->rowCount(), 8);
    // New rows hold an item without a song, so code that walks the rows has to check song() before
    // using it; their cells are empty.
    EXPECT_FALSE(model->itemAtRow(2)->song());
    EXPECT_FALSE(model->data(model->index(3, 1)).isValid());
    EXPECT_EQ(model->allRows().size(), 8);
    // Eight rows allow insertion up to position 8, the end; 9 would leave a gap and is refused.
    EXPECT_FALSE(model->insertRows(9, 1));
    EXPECT_TRUE(model->removeRows(2, 2));
    EXPECT_EQ(titles(), QStringList({"Song 0", "Song 1", "Song 2", "Song 3", "Song 4", "Song 5"}));
    // Row 5 is the last of six, so two rows from there would run past the end. The call removes
    // nothing at all, not even the one row that exists.
    EXPECT_FALSE(model->removeRows(5, 2));

    // Under a search the same songs leave the full list too.
    ASSERT_TRUE(search("song", "delta"));
    // Song 3, by Delta, is hidden, so the shown rows are songs 0, 1, 2, 4 and 5 and their
    // positions differ from those in the full list.
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_TRUE(model->removeRows(1, 2)); // Song 1, Song 2
    EXPECT_EQ(model->allRows().size(), 4);
    model->resetSearch();
    ASSERT_TRUE(settled());
    // Song 3 was only hidden and returns with the search gone; songs 1 and 2 do not, because the
    // removal reached the full list as well.
    EXPECT_EQ(titles(), QStringList({"Song 0", "Song 3", "Song 4", "Song 5"}));
}

TEST_F(SongTableTest, ClearingEmptiesTheTable)
{
    const FolderPtr folder = databaseFolder("Set", numbered("set", 300));
    model->setDataProvider(at(*db, folder));
    // Called while the 300 songs are still being listed, so a chunk that arrives afterwards must
    // not fill the emptied table again.
    model->clear();
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->allRows().size(), 0);
}
