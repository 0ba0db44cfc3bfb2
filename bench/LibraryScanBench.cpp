// Adding a folder tree to the library as the scanner does: 2000 tagged WAV
// files in 20 folders, tags read and stored, one library folder per disk
// folder (target: 500 files/s or more; see the files/s counter).
//   build/bench/vesklin-bench --benchmark_filter=LibraryScan

#include "BenchApplication.h"
#include "library/DBDataProvider.h"
#include "library/DataSpider.h"
#include "library/DatabaseController.h"
#include "library/FSDataProvider.h"
#include "tests/library/ScanFixtures.h"
#include "tests/library/SpiderTestSupport.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

namespace {

constexpr int kFolders = 20;
constexpr int kPerFolder = 100;

const QString& scanTree()
{
    static QTemporaryDir dir;
    static const bool made = scanfixtures::makeTree(dir.path(), kFolders, kPerFolder);
    static const QString path = made ? dir.path() : QString();
    return path;
}

void LibraryScanAddFolders(benchmark::State& state)
{
    benchApplication();
    const QString tree = scanTree();
    if (tree.isEmpty()) {
        state.SkipWithError("cannot write the files");
        return;
    }
    SpiderProperties properties; // the browser node's progress properties
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        DatabaseController library;
        library.open(dir.path());
        QSharedPointer<IDataProvider> database(new DBDataProvider(&library));
        DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        QObject::connect(&spider, &DataSpider::finishedQueue, &spider, [&] {
            std::lock_guard<std::mutex> hold(mutex);
            done = true;
            finished.notify_all();
        }, Qt::DirectConnection);
        spider.start(5);
        state.ResumeTiming();
        spider.addFolder(database, database->rootFolder(), tree);
        std::unique_lock<std::mutex> hold(mutex);
        finished.wait(hold, [&] { return done; });
    }
    state.counters["files/s"] =
        benchmark::Counter(double(kFolders * kPerFolder) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(LibraryScanAddFolders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
