// The library database at size: a two-word search over 100 000 generated
// songs (target: under 100 ms), the same with words no song holds (a
// full scan), and storing songs in one unit of work.
//   build/bench/vesklin-bench --benchmark_filter=Library

#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"

#include "BenchApplication.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>
#include <random>

namespace {

// Fills on-disk databases with made-up songs and times searches and inserts on them. generateSongs
// draws the song fields from small word tables with a seeded generator, so a run can be repeated
// with the same data. Both search benchmarks share the one database behind library(), which is
// filled on first use and only read afterwards. The insert benchmark keeps a database of its own,
// so its songs never reach the searched one.
constexpr int kLibrarySongs = 100000;

// The search benchmarks depend on this list: "deep" and "house" must stay in it, and "zebra" and
// "quartz" must stay out, or the no-match run would start to find songs.
const char* const kWords[] = {"deep",  "night", "drive", "acid",  "house", "soul",  "dub",   "warehouse",
                              "sunset", "funk", "jack",  "groove", "tribal", "dream", "rain",  "motion",
                              "echo",  "static", "velvet", "signal", "orbit", "pulse", "harbor", "ember"};
// generateSongs picks from this table and from kKeys with a fixed % 8, so both need at least eight
// entries; a ninth would never be drawn.
const char* const kGenres[] = {"House", "Techno", "Disco", "Drum & Bass", "Dub", "Electro", "Ambient", "Garage"};
const char* const kKeys[] = {"Am", "Em", "Bm", "F#m", "C", "G", "D", "A"};

// The SQL driver is a plug-in, found through the application object.
QCoreApplication& application()
{
    return benchApplication();
}

// The seed feeds the random generator and also numbers the files: song i gets seed + i in its
// path, so paths within one call differ even when all the words agree.
SongsVector generateSongs(int count, int seed)
{
    std::mt19937 random(seed);
    const auto word = [&] { return QString::fromLatin1(kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))]); };
    SongsVector songs;
    songs.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString artist = word() + QStringLiteral(" ") + word() + QStringLiteral(" %1").arg(i % 997);
        const QString title = word() + QStringLiteral(" ") + word() + QStringLiteral(" ") + word();
        const QString genre = QString::fromLatin1(kGenres[random() % 8]);
        // The first arg call fills %1 to %3 together, which leaves %4 for the number.
        SongPtr song(new Song(QStringLiteral("/Database/"),
                              QStringLiteral("/music/%1/%2 - %3 %4.mp3").arg(genre, artist, title).arg(seed + i)));
        song->setArtist(artist);
        song->setTitle(title);
        song->setAlbum(word() + QStringLiteral(" EP"));
        song->setGenre(genre);
        song->setYear(QString::number(1990 + random() % 35));
        song->setBpm(QString::number(110 + random() % 40));
        song->setKey(QString::fromLatin1(kKeys[random() % 8]));
        song->setLength(QStringLiteral("%1:%2").arg(3 + random() % 6).arg(random() % 60, 2, 10, QLatin1Char('0')));
        songs << song;
    }
    return songs;
}

// One library of kLibrarySongs songs for all search runs.
struct Library
{
    // Declared before the controller so that it is destroyed after it: the directory is removed
    // only once the controller is gone.
    QTemporaryDir dir;
    DatabaseController controller;

    Library()
    {
        application();
        controller.open(dir.path());
        const QSharedPointer<DatabaseEngine> engine = controller.createEngine();
        engine->insertSongs(generateSongs(kLibrarySongs, 1));
        engine->commit();
    }
};

Library& library()
{
    // Built by the first caller. Both benchmarks call this before their timed loop, so filling the
    // database is not measured.
    static Library shared;
    return shared;
}

void BM_LibrarySearchTwoWords(benchmark::State& state)
{
    Library& lib = library();
    int64_t found = 0;
    for (auto _ : state) {
        // A new engine for each round, so its creation is part of the measured time.
        const QSharedPointer<DatabaseEngine> engine = lib.controller.createEngine();
        SongsVector songs;
        engine->searchSongs({QStringLiteral("deep"), QStringLiteral("house")}, 1000, songs);
        found = songs.size();
        benchmark::DoNotOptimize(songs.data());
    }
    state.counters["songs"] = kLibrarySongs;
    // Result count of the last round; a zero here would mean the search matched nothing.
    state.counters["found"] = double(found);
}
BENCHMARK(BM_LibrarySearchTwoWords)->Unit(benchmark::kMillisecond);

// Words that no song holds: every row and field is looked at.
void BM_LibrarySearchNoMatch(benchmark::State& state)
{
    Library& lib = library();
    for (auto _ : state) {
        const QSharedPointer<DatabaseEngine> engine = lib.controller.createEngine();
        SongsVector songs;
        engine->searchSongs({QStringLiteral("zebra"), QStringLiteral("quartz")}, 1000, songs);
        benchmark::DoNotOptimize(songs.data());
    }
    state.counters["songs"] = kLibrarySongs;
}
BENCHMARK(BM_LibrarySearchNoMatch)->Unit(benchmark::kMillisecond);

void BM_LibraryInsertThousandSongs(benchmark::State& state)
{
    application();
    QTemporaryDir dir;
    DatabaseController controller;
    controller.open(dir.path());
    int seed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Seeds run 1000, 2000, 3000, so the path numbers are 1000 to 1999, then 2000 to 2999, and
        // no path comes twice. The step must not fall below the song count. The database is kept
        // between rounds and grows by 1000 songs each time.
        const SongsVector songs = generateSongs(1000, seed += 1000);
        state.ResumeTiming();
        const QSharedPointer<DatabaseEngine> engine = controller.createEngine();
        engine->insertSongs(songs);
        engine->commit();
    }
    // Gives the rate in songs, not rounds: 50 rounds count as 50 000 items. The factor must match
    // the count passed to generateSongs.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LibraryInsertThousandSongs)->Unit(benchmark::kMillisecond);

} // namespace
