// The file list in step with the library: tag, analysis and deck results,
// played marks, moved files, background removal, drag and drop.
#include "SongTableTestSupport.h"

#include "browser/RemoveSongsWorker.h"
#include "engine/TrackFolderWork.h"
#include "library/Folder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RawNameFiles.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace {

class SongTableUpdatesTest : public SongTableTest
{
protected:
    void SetUp() override
    {
        SongTableTest::SetUp();
        busy.map->createProperty(changed, "/Engine/Master/ChangedMetaDataFile", makeStringState(""), true);
        // The model observes the property only when it exists at its start.
        tester.reset();
        model.reset(new ZorletAudioDataTableModel({"*.mp3", "*.wav"}, busy.map.get()));
        tester.reset(new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        model->setColumns(songColumnTitles());
        for (int column = 0; column < MediaItem::SongColumnCount; ++column)
            model->checkColumnForSearching(column, true);
    }

    MediaItemPtr rowOf(const QString& path) const
    {
        return model->itemForKey("/FileSystem/" + path);
    }

    // Row i's title.
    QString title(int row) const { return model->data(model->index(row, MediaItem::TitleColumn)).toString(); }

    vyr::ref_ptr<Property> changed;
};

SongPtr resultFor(const QString& prefix, const QString& path, const QString& title)
{
    SongPtr song(new Song(prefix, path));
    song->setTitle(title);
    song->setBpm("120");
    return song;
}

// Positions in the store of the playlist's songs, by path.
QStringList storedOrder(PlayListProvider& playlists, const FolderPtr& folder)
{
    std::unique_ptr<IDataProvider> copy(playlists.clone());
    copy->cd(folder);
    SongsVector songs;
    copy->fetchAllSongs(songs);
    QStringList paths;
    for (const SongPtr& song : songs)
        paths << song->path();
    return paths;
}

} // namespace

TEST_F(SongTableUpdatesTest, TagResultsFindTheirRowAfterTheKeyRewriteAndMarkMissingFiles)
{
    const FolderPtr folder = databaseFolder("Tags", numbered("t", 5));
    ASSERT_TRUE(show(at(*db, folder)));
    QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);

    // Listed under "/Database/", the rows carry "/FileSystem/" keys.
    model->songMetadataAnalyzed(resultFor("/Database/", "/music/t/0002.mp3", "Read Title"), 0);
    EXPECT_EQ(rowOf("/music/t/0002.mp3")->value(MediaItem::TitleColumn).toString(), "Read Title");
    EXPECT_EQ(changes.count(), 1);

    // Unknown keys and null songs change nothing.
    model->songMetadataAnalyzed(resultFor("/FileSystem/", "/elsewhere.mp3", "X"), 0);
    model->songMetadataAnalyzed(SongPtr(), 0);
    model->markRowPlayed("/elsewhere.mp3");
    EXPECT_EQ(changes.count(), 1);

    // A failed read marks the song and the folder, a later good read clears both.
    model->songMetadataAnalyzed(resultFor("/FileSystem/", "/music/t/0003.mp3", ""), 1);
    EXPECT_FALSE(rowOf("/music/t/0003.mp3")->song()->isAvailable());
    EXPECT_TRUE(model->currentFolder()->hasMissingFiles());
    model->metadataReadingFinished();
    EXPECT_TRUE(model->currentFolder()->hasMissingFiles());
    model->songMetadataAnalyzed(resultFor("/FileSystem/", "/music/t/0003.mp3", "Back"), 0);
    model->metadataReadingFinished();
    EXPECT_FALSE(model->currentFolder()->hasMissingFiles());
    EXPECT_TRUE(rowOf("/music/t/0003.mp3")->song()->isAvailable());

    // Played marks by file path.
    model->markPlayed({"/music/t/0001.mp3"});
    EXPECT_TRUE(rowOf("/music/t/0001.mp3")->isPlayed());
    EXPECT_FALSE(rowOf("/music/t/0000.mp3")->isPlayed());
}

TEST_F(SongTableUpdatesTest, AnEditedTitleSurvivesALaterTagOrAnalysisResult)
{
    const FolderPtr folder = databaseFolder("Edits", numbered("e", 3));
    ASSERT_TRUE(show(at(*db, folder)));
    const int row = model->indexForKey("/FileSystem//music/e/0001.mp3").row();
    ASSERT_TRUE(model->setData(model->index(row, MediaItem::TitleColumn), "My Title", Qt::EditRole));
    model->songMetadataAnalyzed(resultFor("/FileSystem/", "/music/e/0001.mp3", "Old Read"), 0);
    EXPECT_EQ(title(row), "My Title");
    EXPECT_EQ(model->data(model->index(row, MediaItem::BpmColumn)).toString(), "120");
    model->songZadAnalyzed(resultFor("/FileSystem/", "/music/e/0001.mp3", "Analysed Copy"));
    EXPECT_EQ(title(row), "My Title");
}

// The same folder listed again from a store the edit did not reach: its row
// shows the store's older title until a read brings the edit back, and then
// takes it; a row showing the edit still keeps it from a read of before.
TEST_F(SongTableUpdatesTest, ARowListedAgainWithoutTheEditTakesWhatTheTagReadingBrings)
{
    const FolderPtr folder = databaseFolder("Relisted", numbered("relisted", 3));
    const QString path = "/music/relisted/0001.mp3";
    ASSERT_TRUE(show(at(*db, folder)));
    int row = model->indexForKey("/FileSystem/" + path).row();
    ASSERT_TRUE(model->setData(model->index(row, MediaItem::TitleColumn), "Late Drive", Qt::EditRole));

    ASSERT_TRUE(show(at(*db, folder)));
    row = model->indexForKey("/FileSystem/" + path).row();
    ASSERT_EQ(title(row), "Song 1");
    model->songMetadataAnalyzed(resultFor("/FileSystem/", path, "Late Drive"), 0);
    EXPECT_EQ(title(row), "Late Drive");
    model->songMetadataAnalyzed(resultFor("/FileSystem/", path, "Song 1"), 0);
    EXPECT_EQ(title(row), "Late Drive") << "a read of before the edit";

    ASSERT_TRUE(show(at(*db, folder)));
    row = model->indexForKey("/FileSystem/" + path).row();
    model->songZadAnalyzed(resultFor("/FileSystem/", path, "Late Drive"));
    EXPECT_EQ(title(row), "Late Drive");
}

TEST_F(SongTableUpdatesTest, DeckBpmReportsRoundToOneDecimalAndEmptyTheProperty)
{
    const FolderPtr folder = databaseFolder("Bpm", numbered("b", 3));
    ASSERT_TRUE(show(at(*db, folder)));
    QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);
    struct Case
    {
        QString text;
        QString bpm;
        int changes;
    };
    const Case cases[] = {
        {"128.449//music/b/0001.mp3", "128.4", 1},
        {"128.4//music/b/0001.mp3", "128.4", 1}, // equal: nothing written
        {"0//music/b/0001.mp3", "128.4", 1},
        {"abc//music/b/0001.mp3", "128.4", 1},
        {"99//unknown.mp3", "128.4", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        changed->translator<StringTranslator>()->setString(c.text);
        ASSERT_TRUE(waitUntil([this] { return changed->translator<StringTranslator>()->string().isEmpty(); }));
        EXPECT_EQ(rowOf("/music/b/0001.mp3")->song()->bpm(), c.bpm);
        EXPECT_EQ(changes.count(), c.changes);
    }
    // The store has it.
    std::unique_ptr<IDataProvider> copy(at(*db, folder));
    SongsVector stored;
    copy->fetchAllSongs(stored);
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.at(1)->bpm(), "128.4");
}

TEST_F(SongTableUpdatesTest, TwoDecksReportingAtOnceBothUpdateTheirRowsThreaded)
{
    const FolderPtr folder = databaseFolder("Decks", numbered("d", 4));
    ASSERT_TRUE(show(at(*db, folder)));
    std::atomic<int> ready{0};
    const auto deck = [&](const QString& text) {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        changed->translator<StringTranslator>()->setString(text);
    };
    std::thread a(deck, QStringLiteral("101//music/d/0000.mp3"));
    std::thread b(deck, QStringLiteral("102//music/d/0003.mp3"));
    EXPECT_TRUE(waitUntil([this] {
        return rowOf("/music/d/0000.mp3")->song()->bpm() == "101" && rowOf("/music/d/0003.mp3")->song()->bpm() == "102";
    }));
    a.join();
    b.join();
    EXPECT_TRUE(waitUntil([this] { return changed->translator<StringTranslator>()->string().isEmpty(); }));
}

TEST_F(SongTableUpdatesTest, ReplacingAPathReindexesBothLists)
{
    const FolderPtr folder = databaseFolder("Moved", numbered("m", 4));
    ASSERT_TRUE(show(at(*db, folder)));
    EXPECT_FALSE(model->replaceSongPath("/FileSystem//nothing.mp3", "/FileSystem//x.mp3"));
    ASSERT_TRUE(model->replaceSongPath("/FileSystem//music/m/0002.mp3", "/FileSystem//new/place.mp3"));
    EXPECT_FALSE(model->indexForKey("/FileSystem//music/m/0002.mp3").isValid());
    EXPECT_EQ(model->indexForKey("/FileSystem//new/place.mp3").row(), 2);
    EXPECT_EQ(model->allRows().indexOf("/FileSystem//new/place.mp3"), 2);
    EXPECT_EQ(model->data(model->index(2, MediaItem::FileNameColumn)).toString(), "place.mp3");
}

TEST_F(SongTableUpdatesTest, RemovalTakesRunsFromTheBottomAndLeavesAnotherLocationAlone)
{
    const FolderPtr folder = playlistFolder("Remove", numbered("r", 12));
    ASSERT_TRUE(show(at(*playlists, folder)));
    QItemSelectionModel selection(model.get());
    for (int row : {3, 4, 5, 9})
        selection.select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::vector<std::pair<int, int>> removed;
    QObject::connect(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved,
                     [&](const QModelIndex&, int first, int last) { removed.emplace_back(first, last); });
    model->removeSelectedIndexes(&selection);
    ASSERT_TRUE(settled());
    EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{9, 9}, {3, 5}}));
    EXPECT_EQ(storedOrder(*playlists, folder).size(), 8);

    // Two quick removals both run; the second finishes after a switch.
    removed.clear();
    selection.clear();
    selection.select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    model->removeSelectedIndexes(&selection);
    selection.clear();
    selection.select(model->index(7, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    model->removeSelectedIndexes(&selection);
    const FolderPtr other = playlistFolder("Other", numbered("o", 3));
    model->setDataProvider(at(*playlists, other));
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(storedOrder(*playlists, folder).size(), 6);
}

TEST_F(SongTableUpdatesTest, RemovalFromAFileSystemLikeLocationChangesNothing)
{
    auto contents = std::make_shared<MemoryProvider::Contents>();
    contents->prefix = "/FileSystem/";
    contents->songs.insert("/FileSystem/", numbered("p", 3));
    ASSERT_TRUE(show(new MemoryProvider(contents)));
    ASSERT_EQ(model->rowCount(), 3);
    QItemSelectionModel selection(model.get());
    selection.select(model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    LogCapture log;
    model->removeSelectedIndexes(&selection);
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(log.count("Data provider does not support delete operation"), 1);
}

namespace {

// The keys a drag carries.
QStringList keysOf(const QMimeData& data)
{
    QStringList keys;
    QDataStream stream(data.data("application/vnd.text.list"));
    while (!stream.atEnd()) {
        QString key;
        stream >> key;
        keys << key;
    }
    return keys;
}

// Every column's index of the rows, as a view hands them to a drag.
QModelIndexList wholeRows(const QAbstractItemModel& model, std::initializer_list<int> rows)
{
    QModelIndexList indexes;
    for (int row : rows)
        for (int column = 0; column < model.columnCount(); ++column)
            indexes << model.index(row, column);
    return indexes;
}

} // namespace

// A drag hands the library's tags of every song read to its analysis file.
// A row whose record was not read yet (a file listed whose tags are still to
// come) has none to give: its analysis file is left as it is, and one that
// is not there stays away.
TEST_F(SongTableUpdatesTest, ADragCarriesEachExistingSongOnceAndWritesTheTagsOfEverySongRead)
{
    SongsVector songs = numbered("drag", 4);
    const QString unreadFile = dir.path() + QStringLiteral("/unread.mp3");
    songs << SongPtr(new Song("/FileSystem/", unreadFile));
    ASSERT_FALSE(songs[4]->isRead());
    for (int i : {0, 2, 4}) {
        const QString file = dir.path() + QStringLiteral("/song%1.mp3").arg(i);
        QFile(i == 4 ? unreadFile : file).open(QIODevice::WriteOnly);
        if (i != 4)
            songs[i]->setProviderAndPath("/FileSystem/", file);
    }
    const FolderPtr folder = playlistFolder("Drag", songs);
    ASSERT_TRUE(show(at(*playlists, folder)));
    ASSERT_EQ(model->rowCount(), 5);
    ASSERT_FALSE(model->itemAtRow(4)->song()->isRead());
    // Written on the files' own threads, which may outlive the test.
    struct Written
    {
        std::mutex lock;
        QStringList paths;
        QStringList taken()
        {
            std::lock_guard<std::mutex> hold(lock);
            return paths;
        }
    };
    const auto written = std::make_shared<Written>();
    model->setTagWriter([written](const SongPtr& song) {
        std::lock_guard<std::mutex> hold(written->lock);
        written->paths << song->path();
    });
    const auto allWritten = [&] { return TrackFolderWork::busyTracks().isEmpty(); };
    std::unique_ptr<QMimeData> data(model->mimeData(wholeRows(*model, {0, 1, 2, 4})));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(songs[0]->path()), QUrl::fromLocalFile(songs[2]->path()),
                                         QUrl::fromLocalFile(unreadFile)}));
    EXPECT_EQ(keysOf(*data), (QStringList{model->itemAtRow(0)->song()->fullPath(),
                                          model->itemAtRow(2)->song()->fullPath(),
                                          model->itemAtRow(4)->song()->fullPath()}));
    ASSERT_TRUE(waitUntil(allWritten));
    const auto sorted = [](QStringList paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    QStringList expected{songs[0]->path(), songs[1]->path(), songs[2]->path()};
    EXPECT_EQ(sorted(written->taken()), sorted(expected));
    // Only missing files: no drag at all.
    EXPECT_EQ(model->mimeData(wholeRows(*model, {1, 3})), nullptr);
    ASSERT_TRUE(waitUntil(allWritten));
    expected << songs[1]->path() << songs[3]->path();
    EXPECT_EQ(sorted(written->taken()), sorted(expected));
}

// A song whose file's name is not UTF-8 (Latin-1) is dragged to a deck like any other.
TEST_F(SongTableUpdatesTest, ADragCarriesASongWhoseNameIsNotUtf8)
{
    rawnamefiles::RemoveOnExit cleanup(dir.path());
    SongsVector songs = numbered("latin", 1);
    ASSERT_TRUE(rawnamefiles::writeBytes(QFile::encodeName(dir.path()) + "/caf\xE9.mp3", "a song"));
    songs[0]->setProviderAndPath("/FileSystem/", dir.path() + "/caf\\xE9.mp3");
    const FolderPtr folder = playlistFolder("Latin", songs);
    ASSERT_TRUE(show(at(*playlists, folder)));
    std::unique_ptr<QMimeData> data(model->mimeData(wholeRows(*model, {0})));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(songs[0]->path())});
    EXPECT_EQ(data->urls().first().toLocalFile(), songs[0]->path());
}

TEST_F(SongTableUpdatesTest, ListDropsReorderThePlaylistInTheStore)
{
    const FolderPtr folder = playlistFolder("Order", numbered("o", 10));
    ASSERT_TRUE(show(at(*playlists, folder)));
    model->setTagWriter({});
    const auto drop = [&](std::initializer_list<int> rows, int at) {
        std::unique_ptr<QMimeData> data(new QMimeData);
        QByteArray keys;
        QDataStream stream(&keys, QIODevice::WriteOnly);
        for (int row : rows)
            stream << model->itemAtRow(row)->song()->fullPath();
        data->setData("application/vnd.text.list", keys);
        // What this process's drags carry besides the keys.
        data->setData("application/x-vesklin-file-list", QByteArray::number(QCoreApplication::applicationPid()));
        const bool taken = model->dropMimeData(data.get(), Qt::MoveAction, at, 0, QModelIndex());
        EXPECT_TRUE(settled());
        return taken;
    };
    const auto name = [](int i) { return QStringLiteral("/music/o/%1.mp3").arg(i, 4, 10, QLatin1Char('0')); };

    EXPECT_TRUE(drop({5}, 0));
    EXPECT_EQ(storedOrder(*playlists, folder).first(), name(5));
    EXPECT_TRUE(drop({0}, -1)); // song 5 again
    EXPECT_EQ(storedOrder(*playlists, folder).last(), name(5));
    // Now 0 1 2 3 4 6 7 8 9 5: rows 2 and 3 below row 7 (song 8).
    EXPECT_TRUE(drop({2, 3}, 8));
    EXPECT_EQ(storedOrder(*playlists, folder),
              (QStringList{name(0), name(1), name(4), name(6), name(7), name(8), name(2), name(3), name(9), name(5)}));
    EXPECT_EQ(titles().mid(5, 3), (QStringList{"Song 8", "Song 2", "Song 3"}));

    // Unknown keys and foreign list data change nothing.
    const QStringList before = storedOrder(*playlists, folder);
    QMimeData foreign;
    QByteArray keys;
    QDataStream stream(&keys, QIODevice::WriteOnly);
    stream << QStringLiteral("/PlayLists//music/o/0001.mp3");
    foreign.setData("application/vnd.text.list", keys);
    EXPECT_TRUE(model->dropMimeData(&foreign, Qt::MoveAction, 0, 0, QModelIndex()));
    ASSERT_TRUE(settled());
    EXPECT_EQ(storedOrder(*playlists, folder), before);

    // A search term refuses list drops.
    ASSERT_TRUE(search("Song"));
    EXPECT_FALSE(model->flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    EXPECT_FALSE(drop({0}, 3));
    EXPECT_EQ(storedOrder(*playlists, folder), before);
}

TEST_F(SongTableUpdatesTest, DroppedAudioFilesAreAddedFoldersAndOtherFilesNot)
{
    const FolderPtr folder = playlistFolder("Files", numbered("f", 2));
    ASSERT_TRUE(show(at(*playlists, folder)));
    const QString loud = dir.path() + "/LOUD.MP3";
    const QString text = dir.path() + "/notes.txt";
    QFile(loud).open(QIODevice::WriteOnly);
    QFile(text).open(QIODevice::WriteOnly);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(text), QUrl::fromLocalFile(loud),
                  QUrl::fromLocalFile(dir.path() + "/gone.mp3")});
    EXPECT_TRUE(model->dropMimeData(&data, Qt::CopyAction, -1, 0, QModelIndex()));
    ASSERT_TRUE(settled());
    EXPECT_EQ(storedOrder(*playlists, folder).size(), 3);
    EXPECT_TRUE(storedOrder(*playlists, folder).contains(loud));

    // A location that stores nothing takes no drop.
    auto contents = std::make_shared<MemoryProvider::Contents>();
    contents->prefix = "/FileSystem/";
    ASSERT_TRUE(show(new MemoryProvider(contents)));
    EXPECT_FALSE(model->dropMimeData(&data, Qt::CopyAction, -1, 0, QModelIndex()));
}

// A deck's tempo shows in its track's row at once, and a location that
// stores songs stores it with the row's song. A row whose record was not
// read yet (a file listed whose tags are still to come) stores nothing,
// whatever a deck reported into it before (the length it decoded): the row
// keeps the decks' reports through its reading, and they are stored then
// with what the reading brought.
TEST_F(SongTableUpdatesTest, ADecksTempoIsStoredWithARowsSongOnlyOnceItsRecordWasRead)
{
    const struct
    {
        const char* what;
        const char* name;
        bool read;
        bool measured;        // a deck reported the length it decoded first
        QString storedTitle;  // once the reading stored what it read
        QString storedLength;
    } cases[] = {
        {"a song read", "read", true, false, "Listed Title", ""},
        {"a song not read yet", "unread", false, false, "Read Title", "07:30"},
        {"a song not read yet whose length a deck reported first", "measured", false, true, "Read Title", "07:24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QStringLiteral("/music/%1/deck.mp3").arg(c.name);
        SongPtr listed(new Song("/FileSystem/", path));
        if (c.read) {
            listed->setArtist("Listed Artist");
            listed->setTitle("Listed Title");
        }
        ASSERT_TRUE(show(at(*db, databaseFolder(c.name, {listed}))));
        ASSERT_EQ(model->itemAtRow(0)->song()->isRead(), c.read);
        // The reading of the listed songs' tags has begun.
        TagReadingWindow reading(library);

        if (c.measured) {
            model->showLength(path, "07:24");
            EXPECT_EQ(model->data(model->index(0, MediaItem::LengthColumn)).toString(), "07:24");
        }
        model->onChangedMetaDataFile("99.5/" + path);
        EXPECT_EQ(model->data(model->index(0, MediaItem::BpmColumn)).toString(), "99.5");
        // What the reading finds in the file: stored, then shown.
        SongPtr found(new Song("/FileSystem/", path));
        found->setArtist("Read Artist");
        found->setTitle("Read Title");
        found->setBpm("98");
        found->setLength("07:30");
        {
            auto e = engine();
            e->updateReadSongs({found}, reading.mark());
            EXPECT_TRUE(e->commit());
        }
        model->songMetadataAnalyzed(found, 0);
        const SongPtr stored = engine()->findSong("/Database/", path);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title(), c.storedTitle);
        EXPECT_EQ(stored->bpm(), "99.5");
        EXPECT_EQ(stored->length(), c.storedLength);
        if (!c.read) {
            EXPECT_EQ(model->data(model->index(0, MediaItem::TitleColumn)).toString(), "Read Title");
            EXPECT_EQ(model->data(model->index(0, MediaItem::BpmColumn)).toString(), "99.5");
            EXPECT_EQ(model->data(model->index(0, MediaItem::LengthColumn)).toString(), c.storedLength);
        }
    }
}

TEST_F(SongTableUpdatesTest, RowsChangedInPlaceSortByTheirNewValues)
{
    // Each way a shown row changes in place, between two sorts of its
    // column: the second sort places the row by its new value, and orders
    // all rows as the comparator orders them.
    struct Case
    {
        const char* name;
        int column;
        std::function<void(const QString& path)> change; // of /music/<name>/0003.mp3
        QString firstValue;                               // the changed row's value, rising
    };
    const QVector<Case> cases{
        {"edit", MediaItem::TitleColumn,
         [this](const QString& path) {
             const QModelIndex row = model->indexForKey("/FileSystem/" + path);
             ASSERT_TRUE(model->setData(row.sibling(row.row(), MediaItem::TitleColumn), "A Edited", Qt::EditRole));
         },
         "A Edited"},
        {"tags", MediaItem::TitleColumn,
         [this](const QString& path) { model->songMetadataAnalyzed(resultFor("/FileSystem/", path, "A Tag"), 0); },
         "A Tag"},
        {"analysis", MediaItem::TitleColumn,
         [this](const QString& path) { model->songZadAnalyzed(resultFor("/FileSystem/", path, "A Analysed")); },
         "A Analysed"},
        {"deck", MediaItem::BpmColumn,
         [this](const QString& path) { model->onChangedMetaDataFile("99.5/" + path); }, "99.5"},
        {"moved", MediaItem::FileNameColumn,
         [this](const QString& path) {
             ASSERT_TRUE(model->replaceSongPath("/FileSystem/" + path, "/FileSystem//elsewhere/-first.mp3"));
         },
         "-first.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongsVector songs = numbered(c.name, 6);
        for (int i = 0; i < songs.size(); ++i)
            songs[i]->setBpm(QString::number(120 + i));
        ASSERT_TRUE(show(at(*db, databaseFolder(c.name, songs))));
        model->sort(c.column, Qt::DescendingOrder); // rising
        ASSERT_TRUE(settled());
        c.change(QStringLiteral("/music/%1/0003.mp3").arg(c.name));
        model->sort(c.column, Qt::DescendingOrder);
        ASSERT_TRUE(settled());
        ASSERT_EQ(model->rowCount(), 6);
        EXPECT_EQ(model->data(model->index(0, c.column)).toString(), c.firstValue);
        MediaItemsVector shown;
        for (int row = 0; row < model->rowCount(); ++row)
            shown << model->itemAtRow(row);
        MediaItemsVector expected = shown;
        std::stable_sort(expected.begin(), expected.end(), MediaItemLessThan(c.column, 1));
        EXPECT_EQ(shown, expected);
        // Falling, the changed row is last.
        model->sort(c.column, Qt::AscendingOrder);
        ASSERT_TRUE(settled());
        EXPECT_EQ(model->data(model->index(5, c.column)).toString(), c.firstValue);
        model->sort(-1, Qt::AscendingOrder);
    }
}

TEST_F(SongTableUpdatesTest, SortsReusingTheirTextsWhileRowsAreEditedEndInOrderThreaded)
{
    // Sorts run on their thread with the texts earlier sorts kept while the
    // main thread edits titles; once all is settled a last sort places
    // every row by its current title.
    const FolderPtr folder = databaseFolder("Edited", numbered("edited", 2000));
    ASSERT_TRUE(show(at(*db, folder)));
    std::mt19937 random(7577);
    for (int round = 0; round < 12; ++round) {
        model->sort(MediaItem::TitleColumn, round % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
        for (int edit = 0; edit < 20; ++edit) {
            const int row = int(random() % 2000);
            model->setData(model->index(row, MediaItem::TitleColumn),
                           QStringLiteral("Edit %1 %2").arg(round).arg(random() % 100), Qt::EditRole);
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(settled());
    model->sort(MediaItem::TitleColumn, Qt::DescendingOrder);
    ASSERT_TRUE(settled());
    MediaItemsVector shown;
    for (int row = 0; row < model->rowCount(); ++row)
        shown << model->itemAtRow(row);
    ASSERT_EQ(shown.size(), 2000);
    MediaItemsVector expected = shown;
    std::stable_sort(expected.begin(), expected.end(), MediaItemLessThan(MediaItem::TitleColumn, 1));
    EXPECT_EQ(shown, expected);
    for (int row = 0; row < model->rowCount(); ++row)
        ASSERT_EQ(model->indexForKey(model->itemAtRow(row)->path()).row(), row);
    model->sort(-1, Qt::AscendingOrder);
}
