// The QML list of a folder's audio files, and the filter on the browser's
// current view, whose file-list check reads a published row count.
#include "tests/library/BrowserTestSupport.h"
#include "browser/BrowserCurrentViewFilter.h"
#include "browser/BrowserItemsModel.h"
#include "browser/PublishedRowCount.h"
#include "translators/StringListTranslator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

// Leaves an empty file at path. A failed ASSERT returns only from this helper, so the calling test
// records the failure and goes on.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(BrowserItemsModelTest, ListsTheFolderAudioFilesOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"a.mp3", "b.txt", "c.oga", "d.FLAC"})
        touch(dir.path() + "/" + name);
    // A folder with an audio suffix: if names alone decided, it would make a fourth row.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub.mp3"));

    BrowserItemsModel files;
    EXPECT_EQ(files.rowCount(), 0);
    int resets = 0;
    QObject::connect(&files, &QAbstractItemModel::modelReset, [&] { ++resets; });
    files.setProperty("rootPath", dir.path()); // as QML writes it
    EXPECT_EQ(files.rootPath(), dir.path());
    ASSERT_TRUE(waitUntil([&] { return files.rowCount() == 3; }));
    EXPECT_GE(resets, 2); // the set, then the batch that arrived
    QStringList names;
    for (int row = 0; row < files.rowCount(); ++row)
        names << files.dataByRoleName(row, "display").toString();
    names.sort();
    EXPECT_EQ(names, QStringList({"a.mp3", "c.oga", "d.FLAC"}));
    // Three files fill rows 0 to 2, so row 3 is past the end, yet both index roles still answer
    // there, with 3 and 6, while display at row 9 is invalid.
    EXPECT_EQ(files.dataByRoleName(3, "index2").toInt(), 6);
    EXPECT_EQ(files.dataByRoleName(3, "index").toInt(), 3);
    EXPECT_FALSE(files.dataByRoleName(0, "noSuchRole").isValid());
    EXPECT_FALSE(files.dataByRoleName(9, "display").isValid());
    EXPECT_FALSE(files.index(0, 0).parent().isValid());
    EXPECT_EQ(files.columnCount(), 4);
}

// The filter reads the count that rows publishes for songs, so a test opens or closes "FileList"
// by filling or clearing songs. Members are destroyed in reverse order: the filter reference goes
// before rows, and rows before songs.
class CurrentViewFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        map->createProperty(view, "/Engine/Browser/CurrentView",
                            makeStringListState(1, 1, {"No Focus", "Location", "FileList", "Search", "Filter"}),
                            true);
        view->addFilter(filter.get());
    }
    void TearDown() override { filter->stopFiltering(); }

    int current() const { return stringListCurrentIndex(view->state()); }
    bool set(int index)
    {
        return view->setValue(makeStringListState(index, 1, {"No Focus", "Location", "FileList", "Search", "Filter"}),
                              false);
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<Property> view;
    QStandardItemModel songs;
    PublishedRowCount rows{&songs};
    vyr::ref_ptr<BrowserCurrentViewFilter> filter{new BrowserCurrentViewFilter(rows.counter())};
};

TEST_F(CurrentViewFilterTest, RefusesUnknownViewsAndAnEmptyFileList)
{
    // Starting from 1: 7 and -1 lie outside the five names (0 to 4) and 2 needs a row in songs, so
    // the view stays at 1 through all three; then it moves to 3 and to 0.
    const struct { int index; bool accepted; } empty[] = {{7, false}, {-1, false}, {2, false}, {3, true}, {0, true}};
    for (const auto& c : empty) {
        const int before = current();
        EXPECT_EQ(set(c.index), c.accepted) << c.index;
        EXPECT_EQ(current(), c.accepted ? c.index : before) << c.index;
    }
    songs.appendRow(new QStandardItem("song"));
    EXPECT_EQ(rows.value(), 1);
    EXPECT_TRUE(set(2));
    EXPECT_EQ(current(), 2);
    // clear() resets the model instead of removing rows one by one, so the count has to follow
    // resets as well as insertions.
    songs.clear();
    EXPECT_EQ(rows.value(), 0);
    EXPECT_FALSE(set(2));
    // Through the translator, as a controller's message arrives.
    set(1);
    view->translator<StringListTranslator>()->setIndex(2);
    EXPECT_EQ(current(), 1);
}

// A controller's worker sets "FileList" while the main thread lists a folder:
// the filter follows the published count and never touches the model.
TEST_F(CurrentViewFilterTest, ControllerThreadFollowsTheCountTheListPublishes)
{
    BusyCounter busy;
    TestSongTable table(busy.property);
    PublishedRowCount tableRows(&table);
    vyr::ref_ptr<BrowserCurrentViewFilter> tableFilter(new BrowserCurrentViewFilter(tableRows.counter()));
    // The fixture's filter counts songs, which stays empty here, and would refuse 2 however full
    // table became.
    filter->stopFiltering();
    view->addFilter(tableFilter.get());

    auto contents = std::make_shared<MemoryProvider::Contents>();
    contents->prefix = "/Snapshots/";
    contents->songs.insert("/Snapshots/", numberedSongs("/Snapshots/", "set", 700));
    std::atomic<bool> listed{false};
    std::atomic<bool> acceptedOnceListed{false};
    std::atomic<int> refusedWhileEmpty{0};
    std::thread controller([&] {
        while (!listed.load()) {
            const bool empty = tableRows.value() == 0;
            if (!set(2) && empty)
                refusedWhileEmpty.fetch_add(1);
            set(1);
        }
        // listed is raised after the wait for the 700 rows, so unless that wait timed out this
        // last try meets a filled list.
        acceptedOnceListed.store(set(2));
    });
    table.setDataProvider(new MemoryProvider(contents));
    // Kept in a variable and asserted after the join: returning here would destroy a thread still
    // joinable, which ends the process.
    const bool done = waitUntil([&] { return table.rowCount() == 700 && !table.isFetching(); });
    listed.store(true);
    controller.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(tableRows.value(), 700);
    EXPECT_TRUE(acceptedOnceListed.load());
    EXPECT_EQ(current(), 2);
    // TearDown stops only the fixture's own filter; this one is stopped while tableRows, whose
    // counter it was given, still exists.
    tableFilter->stopFiltering();
}

} // namespace
