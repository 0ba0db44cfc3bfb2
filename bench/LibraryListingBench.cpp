// Listing a large folder into the browser's file list: from a new listing
// of a database folder of 100 000 songs to the hand-over of its first rows
// on the main thread (target: under 50 ms).
//   build/bench/vesklin-bench --benchmark_filter=LibraryListing

#include "BenchApplication.h"
#include "library/DBDataProvider.h"
#include "library/DataProviderWorkerPool.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "library/LibraryMetaTypes.h"
#include "library/SongTableModel.h"
#include "state/ZorletStateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/TranslatorFactory.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <functional>
#include <limits>
#include <memory>

namespace {

// Times how long a table model takes to show rows after it is given a provider on a large folder.
// ListingLibrary builds the database once; each round clones its provider, moves the clone to the
// folder and passes it to a ListingTable. The model's reset signal sets a flag, and waitFor runs
// the event loop until the flag is up, which ends the timed part. Clearing the table and draining
// its worker pool stay off the clock.
constexpr int kFolderSongs = 100000;

class ListingTable : public SongTableModel
{
public:
    using SongTableModel::SongTableModel;
    int columnCount(const QModelIndex& = QModelIndex()) const override { return MediaItem::SongColumnCount; }
    // Every cell is empty, so the time holds no work on cell text.
    QVariant data(const QModelIndex&, int) const override { return QVariant(); }
};

// A database folder "/Database/Bench" holding kFolderSongs songs.
struct ListingLibrary
{
    // Members are destroyed in reverse order: the provider goes before the controller it points
    // to, and the directory goes last.
    QTemporaryDir dir;
    DatabaseController controller;
    std::unique_ptr<DBDataProvider> database;
    FolderPtr folder;

    ListingLibrary()
    {
        benchApplication();
        registerLibraryMetaTypes();
        controller.open(dir.path());
        database.reset(new DBDataProvider(&controller));
        SongsVector songs;
        songs.reserve(kFolderSongs);
        for (int i = 0; i < kFolderSongs; ++i) {
            SongPtr song(new Song(QStringLiteral("/Database/"), QStringLiteral("/music/%1.mp3").arg(i)));
            song->setArtist(QStringLiteral("Artist %1").arg(i % 997));
            song->setTitle(QStringLiteral("Title %1").arg(i));
            // Song 65 gets 3 + 5 minutes and 5 seconds, padded to two digits: "8:05".
            song->setLength(QStringLiteral("%1:%2").arg(3 + i % 6).arg(i % 60, 2, 10, QLatin1Char('0')));
            songs << song;
        }
        const QSharedPointer<DatabaseEngine> engine = controller.createEngine();
        // Insert first, then look up by path: addSongsToFolder needs the folder object that the
        // look-up returns.
        engine->insertFolder(QStringLiteral("/Database/Bench"), database->rootFolder()->id());
        folder = engine->folderByPath(QStringLiteral("/Database/Bench"));
        engine->insertSongs(songs);
        engine->addSongsToFolder(folder, songs);
        engine->commit();
    }
};

// Tests the condition before each wait, so one that already holds returns at once. Otherwise it
// sleeps until this thread has an event; there is no time limit, so the condition must come true
// through work that also wakes this event loop.
void waitFor(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_LibraryListingFirstHandOver(benchmark::State& state)
{
    static ListingLibrary library;
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    vyr::ref_ptr<Property> busy;
    map->createProperty(busy, "/Engine/Browser/Busy",
                        makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
                        true);
    ListingTable table(busy);
    bool handedOver = false;
    QObject::connect(&table, &QAbstractItemModel::modelReset, [&] { handedOver = true; });
    int firstRows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        IDataProvider* location = library.database->clone();
        location->cd(library.folder);
        // A flag still set from the round before would end the wait at once.
        handedOver = false;
        state.ResumeTiming();

        table.setDataProvider(location);
        waitFor([&] { return handedOver; });

        state.PauseTiming();
        firstRows = table.rowCount();
        // The rest of the listing is not measured: drop it and let its
        // running chunk end before the next round.
        table.clear();
        waitFor([&] { return table.workerPool()->pendingCount() == 0; });
        // The next round begins with PauseTiming, which needs a running timer.
        state.ResumeTiming();
    }
    state.counters["songs"] = kFolderSongs;
    state.counters["firstRows"] = firstRows;
}
BENCHMARK(BM_LibraryListingFirstHandOver)->Unit(benchmark::kMillisecond);

} // namespace

