// Searching and sorting the file list: words ANDed over the searched fields,
// ignore words, wildcards, the searched columns, sorts off the main thread
// whose stale results are rejected, and filter passes whose results are
// dropped once the rows or the terms moved on.
#include "SongTableTestSupport.h"
#include "browser/SongSearch.h"
#include "tests/support/LogCapture.h"
#include "media/SongsTable.h"

#include <QSignalSpy>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Puts chosen tags on a song so that a case can say exactly which field holds a word; the path
// matters as well, since its file name is searched.
SongPtr tagged(const QString& path, const QString& artist, const QString& title, const QString& genre = QString())
{
    SongPtr song(new Song(QStringLiteral("/FileSystem/"), path));
    song->setArtist(artist);
    song->setTitle(title);
    song->setGenre(genre);
    return song;
}

// Translates each table column into the field number SongSearch expects, in column order. The
// column called "path" stands for the file name alone, and a column whose name no tag field has
// yields -1.
QVector<int> allFields()
{
    QVector<int> fields;
    for (int column = 0; column < MediaItem::SongColumnCount; ++column) {
        const QString name = ZorletAudioDataTableModel::searchFieldName(column);
        fields << (name == "path" ? SongsTable::fileNameField : [&] {
            for (int f = 0; f < SongsTable::tagFieldCount; ++f)
                if (SongsTable::nameOf(f) == name)
                    return f;
            return -1;
        }());
    }
    return fields;
}

} // namespace

TEST(SongSearchTest, WordsFieldsAndWildcardsMatchAsTheSearchBoxPromises)
{
    struct Case
    {
        const char* search;
        const char* ignore;
        QVector<int> fields;
        const char* path;
        const char* artist;
        const char* title;
        bool passes;
    };
    const QVector<int> all = allFields();
    const QVector<int> pathOnly{SongsTable::fileNameField};
    // Each row is one rule. Words may match in different fields ("dj" in the artist, "mix" in the
    // title), and inside a longer word, which is why ignoring "live" drops Oliver. "?" needs
    // exactly one character, so "1?" finds "Track 10" but not "Track 1". An unclosed "[" and a dot
    // are plain text. With no fields a word finds nothing, while an empty search still passes.
    const Case cases[] = {
        {"dj  mix", "", all, "/m/a.mp3", "DJ Foo", "Night Mix", true},
        {"dj  mix", "", all, "/m/a.mp3", "Foo", "Night Mix", false},
        {"", "live", all, "/m/a.mp3", "Oliver", "Song", false},
        {"", "live", all, "/m/a.mp3", "Band", "LIVE at home", false},
        {"", "live", all, "/m/a.mp3", "Band", "Studio", true},
        {"1?", "", all, "/m/a.mp3", "x", "Track 10", true},
        {"1?", "", all, "/m/a.mp3", "x", "Track 19", true},
        {"1?", "", all, "/m/a.mp3", "x", "1a", true},
        {"1?", "", all, "/m/a.mp3", "x", "Track 1", false},
        {"m[ai]x", "", all, "/m/a.mp3", "x", "remix", true},
        {"m[^ai]x", "", all, "/m/a.mp3", "x", "remix", false},
        {"m*x", "", all, "/m/a.mp3", "x", "Minimal Box", true},
        {"[live", "", all, "/m/a.mp3", "x", "[Live] set", true},
        {"a.b", "", all, "/m/a.mp3", "x", "aXb", false},
        {"house", "", pathOnly, "/house/track.mp3", "x", "y", false},
        {"track", "", pathOnly, "/house/track.mp3", "x", "y", true},
        {"song", "", {}, "/m/song.mp3", "song", "song", false},
        {"", "", {}, "/m/a.mp3", "x", "y", true},
        {"ÄRZTE", "", all, "/m/a.mp3", "Die Ärzte", "y", true},
    };
    for (const Case& c : cases) {
        const SongSearch search(QString::fromUtf8(c.search), c.ignore, c.fields);
        const SongPtr song = tagged(c.path, QString::fromUtf8(c.artist), c.title);
        EXPECT_EQ(search.matches(*song), c.passes) << c.search << " / " << c.ignore << " on " << c.title;
    }
    EXPECT_EQ(SongSearch::words("  dj  mix "), QStringList({"dj", "mix"}));

    // Rows without a song fail any search word, and only a search word.
    EXPECT_FALSE(SongSearch("x", "", all).matchesRowWithoutSong());
    // An ignore word can only reject a row by being found, and a row without a song has no text to
    // find it in.
    EXPECT_TRUE(SongSearch("", "x", all).matchesRowWithoutSong());
}

TEST_F(SongTableTest, TermsPropertiesNarrowTheListAndClearingShowsAllAgain)
{
    // The second song lacks "dj" and the fourth has both words in its title, so the artist and
    // title columns give different answers. "live" hides in both "DJ Live" and "Oliver".
    const FolderPtr folder =
        databaseFolder("Set", SongsVector{tagged("/m/1.mp3", "DJ Koze", "Mix One"), tagged("/m/2.mp3", "Koze", "Mix Two"),
                                          tagged("/m/3.mp3", "DJ Live", "Mix Three"),
                                          tagged("/m/4.mp3", "Oliver", "DJ Mix Four")});
    ASSERT_TRUE(show(at(*db, folder)));
    QSignalSpy filtered(model.get(), &ZorletAudioDataTableModel::songsFiltered);

    ASSERT_TRUE(search("dj  mix"));
    EXPECT_EQ(titles(), QStringList({"Mix One", "Mix Three", "DJ Mix Four"}));
    ASSERT_TRUE(search("dj mix", "live"));
    EXPECT_EQ(model->ignoreText(), "live");

    EXPECT_EQ(model->searchText(), "dj mix");
    EXPECT_EQ(titles(), QStringList({"Mix One"}));
    // The invalid index stands for the list as a whole, which refuses drops while a search is on.
    EXPECT_FALSE(model->flags(QModelIndex()) & Qt::ItemIsDropEnabled);

    // Only the artist column searched (the controller picks the columns).
    for (int column = 0; column < MediaItem::SongColumnCount; ++column)
        model->checkColumnForSearching(column, column == MediaItem::ArtistColumn);
    model->setHighlightedSections({MediaItem::ArtistColumn});
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->rowCount(), 0); // no artist holds "mix"
    ASSERT_TRUE(search("dj"));
    // "DJ Live" is back, so a search given without ignore words also clears the earlier "live".
    // "DJ Mix Four" stays out because its "DJ" is in the title, which is not searched now.
    EXPECT_EQ(titles(), QStringList({"Mix One", "Mix Three"}));
    EXPECT_EQ(model->searchedFields(), QStringList({"artist"}));
    model->setHighlightedHeaderColor(QColor(Qt::red));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_FALSE(model->headerData(1, Qt::Horizontal, Qt::ForegroundRole).isValid());

    // A space keeps the search on, so drops stay off, but hides nothing.
    for (int column = 0; column < MediaItem::SongColumnCount; ++column)
        model->checkColumnForSearching(column, true);
    ASSERT_TRUE(search(" "));
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_TRUE(model->isFilterActive());
    EXPECT_FALSE(model->flags(QModelIndex()) & Qt::ItemIsDropEnabled);

    ASSERT_TRUE(search("koze"));
    EXPECT_EQ(model->rowCount(), 2);
    resetTerms->translator<TwoStateTranslator>()->setOn(true);
    // Events run first, so that a change queued by the reset control has reached the model before
    // settled() looks for work in progress.
    QCoreApplication::processEvents();
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_FALSE(model->isFilterActive());
    EXPECT_TRUE(model->flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    EXPECT_EQ(model->searchText(), "");
    // The five searches give one signal each; the column changes and the reset add to them in a
    // number that is not fixed here, so only a lower bound is checked.
    EXPECT_GE(filtered.count(), 6);

    LogCapture log;
    // The sixteen columns run from 0 to 15, so 16 is the first index past the end: it is logged
    // once and otherwise ignored.
    model->checkColumnForSearching(16, true);
    EXPECT_EQ(log.count("Action index is out of bound"), 1);
}

// The order names read the other way round from the result: DescendingOrder gives rising values,
// AscendingOrder falling ones. Numbers inside text compare by value, so 2 comes before 10, and
// lengths compare as times: 59:59 is 3599 seconds and 1:02:03 is 3723, although as text "1:02:03"
// would come first. A length that is no time goes behind the real ones in the rising order.
TEST_F(SongTableTest, HeaderSortsFollowNaturalAndTimeOrder)
{
    struct Case
    {
        int column;
        Qt::SortOrder order;
        QStringList values;
        QStringList expected;
    };
    const Case cases[] = {
        {MediaItem::TrackColumn, Qt::DescendingOrder, {"2", "10", "1"}, {"1", "2", "10"}},
        {MediaItem::TrackColumn, Qt::AscendingOrder, {"2", "10", "1"}, {"10", "2", "1"}},
        {MediaItem::LengthColumn, Qt::DescendingOrder, {"1:02:03", "59:59", "3:07"}, {"3:07", "59:59", "1:02:03"}},
        {MediaItem::LengthColumn, Qt::DescendingOrder, {"abc", "1:00"}, {"1:00", "abc"}},
        {MediaItem::TitleColumn, Qt::DescendingOrder, {"Track 10", "Track 5", "Track 1"}, {"Track 1", "Track 5", "Track 10"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        QVector<SongSpec> specs;
        for (const QString& value : c.values) {
            // The case number keeps paths apart between cases and the list size keeps them apart
            // within one. `n` moves on only when the folder is made, so the paths and the folder
            // name share the same number.
            SongSpec spec{QStringLiteral("/m/%1/%2.mp3").arg(n).arg(specs.size()), "x", "y"};
            if (c.column == MediaItem::TrackColumn)
                spec.track = value;
            else if (c.column == MediaItem::LengthColumn)
                spec.length = value;
            else
                spec.title = value;
            specs << spec;
        }
        ASSERT_TRUE(show(at(*db, databaseFolder(QString::number(n++), songsOf(specs)))));
        model->sort(c.column, c.order);
        ASSERT_TRUE(settled());
        EXPECT_EQ(column(c.column), c.expected) << c.column << " " << c.order;
    }
}

TEST_F(SongTableTest, AHeaderClickDuringAListingSortsWhenTheListingGoesOn)
{
    // 600 songs do not fit in the first chunk of 256, so the listing is still under way when the
    // header is clicked.
    const FolderPtr folder = databaseFolder("Big", numbered("big", 600));
    model->setDataProvider(at(*db, folder));
    ASSERT_TRUE(model->isFetching());
    model->sort(MediaItem::TitleColumn, Qt::AscendingOrder); // falling titles
    // The click only stores the setting; no sort of its own starts while rows are still coming.
    EXPECT_FALSE(model->isSorting());
    ASSERT_TRUE(settled());
    // The later chunk sorted all rows with the new setting.
    EXPECT_EQ(model->rowCount(), 600);
    EXPECT_EQ(titles().first(), "Song 599");
    EXPECT_EQ(titles().last(), "Song 0");
}

TEST_F(SongTableTest, OfTwoQuickHeaderClicksOnlyTheSecondSortIsInstalled)
{
    const FolderPtr folder = databaseFolder("Set", numbered("set", 50));
    ASSERT_TRUE(show(at(*db, folder)));
    LogCapture log;
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    model->sort(MediaItem::TitleColumn, Qt::AscendingOrder);
    // The first sort may still be running, or its result may be waiting, when this replaces the
    // setting. Its result no longer fits and has to be dropped, leaving one reset for two clicks.
    model->sort(MediaItem::ArtistColumn, Qt::DescendingOrder);
    ASSERT_TRUE(settled());
    // Waits for the message separately, since the overtaken sort may end after settled() has
    // returned.
    ASSERT_TRUE(waitUntil([&] { return log.count("Sorted list was rejected") == 1; }));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(column(MediaItem::ArtistColumn).first(), "Alpha");
    EXPECT_EQ(column(MediaItem::ArtistColumn).last(), "Golf");
    // Busy marks have to balance, also for the sort whose result was thrown away.
    EXPECT_EQ(busy.value(), 0);
}

namespace {

// Picks songs of one folder only after the test lets it go on, so a filter
// pass over that folder is still running when the user moves on.
class GatedSearch : public SongFilter
{
public:
    // Runs on the thread of the filter pass. The first old song reports its arrival and then
    // sleeps; waiting releases the mutex, so the test thread can get in to see `m_entered` and
    // later open the gate. Once open, the gate stays open and the remaining songs pass without a
    // stop.
    bool matches(const Song& song) const override
    {
        if (song.path().startsWith("/music/old/")) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        return song.title().endsWith('1');
    }
    // Works in either order: if the pass is already inside, the condition holds and this returns
    // at once.
    void waitForEntry() const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    // A test that started a gated pass has to call this before it waits for the model to settle,
    // or the pass stays asleep and the wait cannot succeed.
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    // Mutable because matches() is const and still has to lock, wait and record its entry.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable bool m_entered = false;
    bool m_open = false;
};

class GatedPassTest : public SongTableTest
{
protected:
    // Lists the folder "Old" and starts a pass over it that waits in its
    // first song until the gate opens.
    void startGatedPass()
    {
        ASSERT_TRUE(show(at(*db, databaseFolder("Old", numbered("old", 30)))));
        // The folder is shown before the gate is set, because a listing runs its rows through the
        // current search and would itself stop at the gate. The pass has to run on another thread:
        // on this one it would sleep inside applyFilters and never reach waitForEntry.
        model->setSearch(gate);
        model->applyFilters();
        gate->waitForEntry();
    }

    // Shared ownership lets the test and the model hold the same filter, so the test can open the
    // gate for a pass already started.
    std::shared_ptr<GatedSearch> gate = std::make_shared<GatedSearch>();
};

} // namespace

TEST_F(GatedPassTest, ASlowPassOverThePreviousLocationIsNotInstalled)
{
    const FolderPtr next = databaseFolder("Next", numbered("next", 30));
    QSignalSpy filtered(model.get(), &ZorletAudioDataTableModel::songsFiltered);
    startGatedPass();

    model->setDataProvider(at(*db, next));
    // Waits for the listing alone, since the old pass is still held at the gate. The new songs lie
    // outside "/music/old/" and go through the same filter without stopping: of Song 0 to Song 29,
    // three end in 1.
    ASSERT_TRUE(waitUntil([&] { return !model->isFetching(); }));
    EXPECT_EQ(titles(), QStringList({"Song 1", "Song 11", "Song 21"}));
    gate->open();
    ASSERT_TRUE(settled());
    // The new listing did its own filtering without this signal, so zero means that the late
    // result of the old pass was not installed.
    EXPECT_EQ(filtered.count(), 0);
    EXPECT_EQ(model->currentFolder()->path(), "/Database/Next");
    EXPECT_EQ(model->itemAtRow(0)->song()->path(), "/music/next/0001.mp3");
}

TEST_F(GatedPassTest, NewTermsOvertakeARunningPass)
{
    QSignalSpy filtered(model.get(), &ZorletAudioDataTableModel::songsFiltered);
    startGatedPass();
    setText(searchTerm, "golf");
    // The new term has to reach the model before the gate opens; otherwise the old pass could
    // finish while its terms still hold and be installed rightly.
    QCoreApplication::processEvents();
    gate->open();
    ASSERT_TRUE(settled());
    // One signal for two passes: the gated one is dropped. Its rows would have been songs 1, 11
    // and 21, whereas Golf is the artist of every seventh song from 6 on.
    ASSERT_EQ(filtered.count(), 1);
    EXPECT_EQ(titles(), QStringList({"Song 6", "Song 13", "Song 20", "Song 27"}));
}

TEST_F(SongTableTest, SearchTermsChangedConcurrentlyWithListingAndEditingEndConsistent)
{
    const FolderPtr folder = databaseFolder("Big", numbered("big", 3000));
    std::atomic<bool> stop{false};
    std::thread typist([&] {
        const char* const words[] = {"alpha", "song 1", "", "bravo 2", "golf"};
        // A few hundred changes overlap the three listings; an unbounded
        // stream would only queue passes faster than a sanitizer build runs them.
        for (int i = 0; !stop.load() && i < 400; ++i) {
            setText(searchTerm, words[i % 5]);
            std::this_thread::yield();
        }
        // Set after the loop, so the last term is "golf 1" whether the loop ran out or was
        // stopped.
        setText(searchTerm, "golf 1");
    });
    for (int round = 0; round < 3; ++round) {
        model->setDataProvider(at(*db, folder));
        // Each step lets some events through, then edits and sorts between chunks. The limit of 50
        // steps keeps a round finite, and the next one may then replace a listing that is still
        // running.
        for (int i = 0; i < 50 && model->isFetching(); ++i) {
            QCoreApplication::processEvents();
            // The first row may have changed or gone since the last step, so it is looked up anew.
            // The album text holds neither "golf" nor a 1, so these edits cannot change which
            // songs match in the end.
            if (model->rowCount() > 0 && model->itemAtRow(0))
                model->setData(model->index(0, MediaItem::AlbumColumn), QStringLiteral("Edit ") + QChar(QLatin1Char(char('a' + i % 26))),
                               Qt::EditRole);
            model->sort(i % 2 ? MediaItem::TitleColumn : -1, Qt::DescendingOrder);
        }
    }
    stop = true;
    // Joining first fixes the final term; the events after it carry that term to the model before
    // settled() waits.
    typist.join();
    QCoreApplication::processEvents();
    ASSERT_TRUE(settled());
    // Lists the folder once more without a sort, so the rows checked below come from a complete
    // listing under the final term.
    model->sort(-1, Qt::DescendingOrder);
    model->updateDataProvider();
    ASSERT_TRUE(settled());
    // "golf" and "1": songs 6, 13, ... by Golf whose fields hold a 1.
    int expected = 0;
    // Artists repeat every seven songs and Golf is the last of them, at 6, 13, 20 and so on. Song
    // 6 has no 1 and is left out; Song 13 counts.
    for (int i = 6; i < 3000; i += 7) {
        const QString title = QStringLiteral("Song %1").arg(i);
        if (title.contains('1'))
            ++expected;
    }
    EXPECT_EQ(model->rowCount(), expected);
    for (int row = 0; row < model->rowCount(); ++row)
        ASSERT_EQ(model->data(model->index(row, MediaItem::ArtistColumn)).toString(), "Golf");
    EXPECT_EQ(busy.value(), 0);
}
