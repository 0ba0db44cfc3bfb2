// The browser's file list over a database folder of 100 000 songs: from a
// location click to the first rows shown (target: under 50 ms), a two-word
// search to its rows installed (under 100 ms), a sort by title and by length
// to its rows installed (under 50 ms; also the first sort after a listing,
// which reads every row), and an offscreen tree view scrolled a page at a
// time (under 16 ms a page). Each reports its target as
// "target_ms" beside the measured time.
//   build/bench/vesklin-bench --benchmark_filter=SongTable

#include "BenchApplication.h"
#include "browser/ZorletAudioDataTableModel.h"
#include "library/DBDataProvider.h"
#include "library/DataProviderWorkerPool.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "library/LibraryMetaTypes.h"
#include "state/ZorletStateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <benchmark/benchmark.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

#include <functional>
#include <limits>
#include <memory>

namespace {

constexpr int kSongs = 100000;

// A database folder "/Database/Bench" of kSongs songs with varied tags.
struct SongLibrary
{
    QTemporaryDir dir;
    DatabaseController controller;
    std::unique_ptr<DBDataProvider> database;
    FolderPtr folder;

    SongLibrary()
    {
        benchApplication();
        registerLibraryMetaTypes();
        controller.open(dir.path());
        database.reset(new DBDataProvider(&controller));
        static const char* const genres[] = {"House", "Techno", "Disco", "Drum & Bass", "Ambient"};
        SongsVector songs;
        songs.reserve(kSongs);
        for (int i = 0; i < kSongs; ++i) {
            SongPtr song(new Song(QStringLiteral("/FileSystem/"),
                                  QStringLiteral("/music/%1/%2 - track %3.mp3").arg(i % 300).arg(i % 997).arg(i)));
            song->setArtist(QStringLiteral("Artist %1").arg(i % 997));
            song->setTitle(QStringLiteral("Title %1 (Mix %2)").arg((i * 7919) % kSongs).arg(i % 13));
            song->setAlbum(QStringLiteral("Album %1").arg(i % 5003));
            song->setGenre(QString::fromLatin1(genres[i % 5]));
            song->setBpm(QString::number(100 + i % 60));
            song->setLength(QStringLiteral("%1:%2").arg(2 + i % 9).arg(i % 60, 2, 10, QLatin1Char('0')));
            songs << song;
        }
        const QSharedPointer<DatabaseEngine> engine = controller.createEngine();
        engine->insertFolder(QStringLiteral("/Database/Bench"), database->rootFolder()->id());
        folder = engine->folderByPath(QStringLiteral("/Database/Bench"));
        engine->insertSongs(songs);
        engine->addSongsToFolder(folder, songs);
        engine->commit();
    }

    IDataProvider* location() const
    {
        IDataProvider* copy = database->clone();
        copy->cd(folder);
        return copy;
    }
};

SongLibrary& songLibrary()
{
    static SongLibrary library;
    return library;
}

void waitFor(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The browser's properties and a file list with every column searched.
struct Table
{
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<Property> busy, searchTerm, ignoreTerm, reset;
    std::unique_ptr<ZorletAudioDataTableModel> model;

    Table()
    {
        map->createProperty(busy, "/Engine/Browser/Busy",
                            makeIntegerState(0, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max()),
                            true);
        map->createProperty(searchTerm, "/Engine/Browser/SearchTerm", makeStringState(""), true);
        map->createProperty(ignoreTerm, "/Engine/Browser/IgnoreTerm", makeStringState(""), true);
        map->createProperty(reset, "/Engine/Browser/ResetSearch", makeTwoStateState(0, 0, "Off", "ResetSearch"),
                            true);
        model.reset(new ZorletAudioDataTableModel({"*.mp3"}, map.get()));
        QStringList titles;
        for (int column = 0; column < MediaItem::SongColumnCount; ++column) {
            titles << QStringLiteral("Column %1").arg(column);
            model->checkColumnForSearching(column, true);
        }
        model->setColumns(titles);
    }

    bool idle() const
    {
        return !model->isFetching() && model->workerPool()->pendingCount() == 0 && !model->isFiltering() &&
               !model->isSorting();
    }

    // The whole folder listed.
    void listAll()
    {
        model->setDataProvider(songLibrary().location());
        waitFor([this] { return idle(); });
    }
};

void BM_SongTableListingToFirstRows(benchmark::State& state)
{
    songLibrary();
    Table table;
    bool shown = false;
    QObject::connect(table.model.get(), &QAbstractItemModel::modelReset, [&] { shown = true; });
    for (auto _ : state) {
        state.PauseTiming();
        IDataProvider* location = songLibrary().location();
        shown = false;
        state.ResumeTiming();

        table.model->setDataProvider(location);
        waitFor([&] { return shown; });

        state.PauseTiming();
        state.counters["rows"] = table.model->rowCount();
        table.model->clear();
        waitFor([&] { return table.idle(); });
        state.ResumeTiming();
    }
    state.counters["target_ms"] = 50;
}
BENCHMARK(BM_SongTableListingToFirstRows)->Unit(benchmark::kMillisecond);

void BM_SongTableTwoWordSearch(benchmark::State& state)
{
    songLibrary();
    Table table;
    table.listAll();
    int round = 0;
    for (auto _ : state) {
        // Each round types other words: a genre word and a number.
        const QString words = QStringLiteral("%1 %2").arg(round % 2 ? "house" : "techno").arg(40 + round % 50);
        ++round;
        table.searchTerm->translator<StringTranslator>()->setString(words);
        waitFor([&] { return table.model->searchText() == words && table.idle(); });
    }
    state.counters["shown"] = table.model->rowCount();
    state.counters["songs"] = kSongs;
    state.counters["target_ms"] = 100;
}
BENCHMARK(BM_SongTableTwoWordSearch)->Unit(benchmark::kMillisecond);

void sortBench(benchmark::State& state, int column)
{
    songLibrary();
    Table table;
    table.listAll();
    int round = 0;
    for (auto _ : state) {
        table.model->sort(column, round++ % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
        waitFor([&] { return table.idle(); });
    }
    state.counters["rows"] = table.model->rowCount();
    state.counters["target_ms"] = 50;
}

// Each sort after the first takes the texts of the rows that did not change
// from the sort before; the first sort of a column after a listing reads
// every row (firstSortBench).
void BM_SongTableSortByTitle(benchmark::State& state)
{
    sortBench(state, MediaItem::TitleColumn);
}
BENCHMARK(BM_SongTableSortByTitle)->Unit(benchmark::kMillisecond);

void BM_SongTableSortByLength(benchmark::State& state)
{
    sortBench(state, MediaItem::LengthColumn);
}
BENCHMARK(BM_SongTableSortByLength)->Unit(benchmark::kMillisecond);

// The first sort of a column after the folder was listed again.
void firstSortBench(benchmark::State& state, int column)
{
    songLibrary();
    Table table;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        table.model->sort(-1, Qt::AscendingOrder); // the listing comes unsorted
        table.listAll();
        state.ResumeTiming();

        table.model->sort(column, round++ % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
        waitFor([&] { return table.idle(); });
    }
    state.counters["rows"] = table.model->rowCount();
    state.counters["target_ms"] = 50;
}

void BM_SongTableFirstSortByTitle(benchmark::State& state)
{
    firstSortBench(state, MediaItem::TitleColumn);
}
BENCHMARK(BM_SongTableFirstSortByTitle)->Unit(benchmark::kMillisecond)->Iterations(12);

void BM_SongTableFirstSortByLength(benchmark::State& state)
{
    firstSortBench(state, MediaItem::LengthColumn);
}
BENCHMARK(BM_SongTableFirstSortByLength)->Unit(benchmark::kMillisecond)->Iterations(12);

void BM_SongTableViewScrollsAPage(benchmark::State& state)
{
    songLibrary();
    Table table;
    table.listAll();
    QTreeView view;
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    view.setModel(table.model.get());
    view.resize(1200, 800);
    view.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        view.viewport()->repaint();
    }
    state.counters["rows"] = table.model->rowCount();
    state.counters["target_ms"] = 16;
}
BENCHMARK(BM_SongTableViewScrollsAPage)->Unit(benchmark::kMillisecond);

} // namespace
