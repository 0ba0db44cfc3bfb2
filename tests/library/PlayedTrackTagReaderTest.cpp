// The tags of the tracks the decks play, read into the library as the
// browser has them read: a row whose reading was given up at a quit gets its
// tags when the track plays again in a later run, a file that hangs on
// opening holds neither the tags of the tracks played after it nor the quit,
// and a share that stops answering holds no tags of tracks elsewhere.
#include "LibraryTestSupport.h"
#include "ScanFixtures.h"

#include "library/DataSpider.h"
#include "library/FSDataProvider.h"
#include "library/PlayListProvider.h"
#include "library/PlayedTrackTagReader.h"
#include "library/PlaylistStateWatch.h"
#include "media/PeakFileStore.h"
#include "media/TagReader.h"
#include "state/ZorletStateMap.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "tests/support/DropPrivileges.h"
#include "tests/support/FileBytes.h"
#include "tests/media/TaggedFixtures.h"
#include "tests/support/LeasedFile.h"
#include "tests/support/StallingFileSystem.h"
#include "tests/support/ThreadsNamed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <sys/resource.h>

#include <private/qabstractfileengine_p.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A tagged FLAC file, written long before the library meets it, as a
// collection's files are.
bool collectionTrack(const QString& path, const QString& artist, const QString& title)
{
    if (!scanfixtures::taggedFlac(path, scanfixtures::Tags{artist, title}, 3.0))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime);
}

QString fileText(const QString& path)
{
    return QString::fromUtf8(testsupport::readBytes(path));
}

// Polls until done, for up to limit; the limit only ends a test that would
// otherwise hang.
bool pollUntil(const std::function<bool()>& done, int limitMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

class PlayedTrackTagReaderTest : public ::testing::Test
{
protected:
    // One run of the program, as far as the played tracks go: the library,
    // the playlists with this run's session playlist, and the reader of the
    // tracks' tags. Several runs in turn share the library's file.
    class Run
    {
    public:
        Run(PlayedTrackTagReaderTest& test, const QDate& day)
        {
            EXPECT_TRUE(library.open(test.libraryFolder.path()));
            playlists = new PlayListProvider(test.watch, test.map.get(), &library, &browser, [day] { return day; });
            playlists->attachObservers(test.map.get());
            tags = std::make_unique<PlayedTrackTagReader>(mediaFileNamePatterns(), &library, vyr::ref_ptr<Property>());
        }

        // A deck decoded the track: its row takes the length.
        void measured(const QString& path, qint64 ms)
        {
            const QSharedPointer<DatabaseEngine> engine = library.createEngine();
            ASSERT_TRUE(engine);
            ASSERT_TRUE(engine->storeDecodedLength(path, DataSpider::lengthText(QString::number(ms))));
            ASSERT_TRUE(engine->commit());
        }

        // A deck started the track: the session playlist takes it by its
        // path alone, and its tags are asked for.
        void played(const QString& path)
        {
            const SongsVector songs{SongPtr(new Song(QStringLiteral("/FileSystem/"), path))};
            playlists->cd(playlists->rootFolder());
            playlists->addSongs(songs);
            tags->read(songs);
        }

        // The quit: waits up to limit for the tags asked for, and writes the
        // session playlist's file again with what was stored. True when
        // every reading was stored.
        bool quit(std::chrono::milliseconds limit)
        {
            const bool all = tags->finish(limit);
            stored += tags->takeStored();
            playlists->rewritePlaylistFile(playlists->sessionPlaylist());
            return all;
        }

        QString sessionFile(const PlayedTrackTagReaderTest& test) const
        {
            return test.files.path() + "/Playlists/" + playlists->sessionPlaylist()->name() + ".M3U";
        }

        SongPtr row(const QString& path)
        {
            const QSharedPointer<DatabaseEngine> engine = library.createEngine();
            return engine ? engine->findSong(QStringLiteral("/FileSystem/"), path) : SongPtr();
        }

        DatabaseController library;
        QObject browser; // owns the playlists
        PlayListProvider* playlists = nullptr;
        std::unique_ptr<PlayedTrackTagReader> tags;
        SongsVector stored;
    };

    void SetUp() override
    {
        registerLibraryMetaTypes();
        ASSERT_TRUE(libraryFolder.isValid());
        ASSERT_TRUE(files.isValid());
        ASSERT_TRUE(QDir(files.path()).mkpath("Playlists"));
        ASSERT_TRUE(QDir(files.path()).mkpath("Deleted"));
        setText("/Engine/Locations/PlaylistPath", files.path() + "/Playlists");
        setText("/Engine/Locations/DeletedPlaylistPath", files.path() + "/Deleted/");
    }

    void setText(const char* path, const QString& text)
    {
        vyr::ref_ptr<Property> property;
        map->createProperty(property, path, makeStringState(text.toUtf8()), true);
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    QSharedPointer<PlaylistStateWatch> watch{new PlaylistStateWatch};
    QTemporaryDir libraryFolder;
    QTemporaryDir files;
};

class PlayedTrackTagReaderThreadTest : public PlayedTrackTagReaderTest
{
};

// Holds every look at one file that threads other than the test's take
// through Qt, until the test lets them go: a file on a share that stopped
// answering. Registered with Qt while it lives.
class StalledFile : public QAbstractFileEngineHandler
{
public:
    explicit StalledFile(const QString& path) : m_path(path), m_test(std::this_thread::get_id()) {}
    ~StalledFile() override { letGo(); }

    QAbstractFileEngine* create(const QString& fileName) const override
    {
        if (fileName != m_path || std::this_thread::get_id() == m_test)
            return nullptr;
        std::unique_lock<std::mutex> hold(m_lock);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return m_letGo; });
        return nullptr; // the file as it is
    }
    // Whether a look at the file is held (waits up to 20 s for one).
    bool held()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(20), [this] { return m_held; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_letGo = true;
        m_changed.notify_all();
    }

private:
    const QString m_path;
    const std::thread::id m_test;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    mutable bool m_held = false;
    bool m_letGo = false;
};

} // namespace

// A track whose tags were still being read when a run quit keeps the row its
// path gave it, and the deck's decoded length lands in that row. When the
// track plays again in a later run, with its file answering at once, the row
// gets the file's title and artist: the session playlist's line names them
// and a search by the artist finds the track.
TEST_F(PlayedTrackTagReaderTest, ARowWhoseReadingWasGivenUpGetsItsTagsWhenTheTrackPlaysInALaterRun)
{
    const QString track = files.path() + "/normal.flac";
    ASSERT_TRUE(collectionTrack(track, "Quilla Verrano", "Night Ferry"));
    {
        // The run whose quit gave the reading up: the row by the path alone.
        Run first(*this, QDate(2026, 12, 10));
        first.playlists->cd(first.playlists->rootFolder());
        first.playlists->addSongs({SongPtr(new Song(QStringLiteral("/FileSystem/"), track))});
        first.measured(track, 3000);
        first.quit(std::chrono::milliseconds(0));
        EXPECT_EQ(fileText(first.sessionFile(*this)), "#EXTM3U\n#EXTINF:3,normal\n" + track + "\n");
    }
    for (int later = 0; later < 2; ++later) {
        SCOPED_TRACE(later == 0 ? "the next run" : "the run after it");
        Run run(*this, QDate(2026, 12, 11 + later));
        run.measured(track, 3000);
        run.played(track);
        EXPECT_TRUE(run.quit(std::chrono::seconds(60)));
        const SongPtr row = run.row(track);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->title(), "Night Ferry");
        EXPECT_EQ(row->artist(), "Quilla Verrano");
        EXPECT_EQ(row->length(), "00:03");
        EXPECT_EQ(fileText(run.sessionFile(*this)), "#EXTM3U\n#EXTINF:3,Quilla Verrano - Night Ferry\n" + track + "\n");
        SongsVector found;
        const QSharedPointer<DatabaseEngine> engine = run.library.createEngine();
        ASSERT_TRUE(engine);
        ASSERT_TRUE(engine->searchSongs({"Verrano"}, -1, found));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.front()->path(), track);
    }
}

// When the system refuses the reader a thread (the user's processes and
// threads are at their limit), the program goes on: the track waits, and
// its tags are read with those of the next track played once a thread can
// be had. The limit binds only where privileges do not: the case runs in an
// unprivileged child.
TEST_F(PlayedTrackTagReaderTest, ATrackPlayedWhileTheSystemRefusesThreadsGetsItsTagsWithTheNextTrack)
{
    const QString refused = files.path() + "/refused.flac";
    const QString next = files.path() + "/next.flac";
    ASSERT_TRUE(collectionTrack(refused, "Refused Artist", "Refused Title"));
    ASSERT_TRUE(collectionTrack(next, "Next Artist", "Next Title"));
    const std::string failed = testsupport::runUnprivileged(
        {libraryFolder.path().toStdString(), files.path().toStdString()}, [&]() -> std::string {
            rlimit limit{};
            if (getrlimit(RLIMIT_NPROC, &limit) != 0)
                return "cannot read the limit of processes";
            Run run(*this, QDate(2026, 12, 10));
            // This process alone reaches a limit of one: no thread can be made.
            const rlimit none{1, limit.rlim_max};
            if (setrlimit(RLIMIT_NPROC, &none) != 0)
                return "cannot limit the processes";
            run.played(refused);
            if (setrlimit(RLIMIT_NPROC, &limit) != 0)
                return "cannot lift the limit of processes";
            run.played(next);
            if (!run.quit(PlayedTrackTagReader::QuitWait * 10))
                return "the quit gave readings up";
            std::string result;
            for (const QString& path : {refused, next}) {
                const SongPtr row = run.row(path);
                if (!row || row->title().isEmpty())
                    result += "the tags of " + path.toStdString() + " were not read; ";
            }
            return result;
        });
    EXPECT_EQ(failed, "");
}

// A track whose file takes long to open (a write lease held on it makes
// every open wait until it is let go, as a hung network mount does), played
// before another, holds up neither that track's tags nor the quit: the other
// track's row, and its session line, get their tags while the first file
// still hangs; the quit gives the hanging reading up without waiting for the
// file. When the file answers after the library is gone, the reading given
// up stores nothing and its thread ends.
TEST_F(PlayedTrackTagReaderThreadTest, AFileThatHangsHoldsNeitherTheTagsOfTheTracksAfterItNorTheQuit)
{
    const QString slow = files.path() + "/slow.flac";
    const QString quick = files.path() + "/quick.flac";
    ASSERT_TRUE(collectionTrack(slow, "Slow Artist", "Slow Title"));
    ASSERT_TRUE(collectionTrack(quick, "Quick Artist", "Quick Title"));
    testsupport::LeasedFile held(slow, 30);
    if (!held.held())
        GTEST_SKIP() << held.why();

    auto run = std::make_unique<Run>(*this, QDate(2026, 12, 10));
    const QString sessionFile = run->sessionFile(*this);
    run->played(slow);
    ASSERT_TRUE(pollUntil([&] { return held.opening(); })) << "the tags of the slow file were never read";
    run->played(quick);
    const bool quickStored = pollUntil([&] {
        run->stored += run->tags->takeStored();
        return !run->stored.isEmpty();
    });
    EXPECT_TRUE(held.opening()) << "the slow file answered";
    ASSERT_TRUE(quickStored) << "the quick track's tags waited for the slow file";
    ASSERT_EQ(run->stored.size(), 1);
    EXPECT_EQ(run->stored.front()->path(), quick);
    const SongPtr quickRow = run->row(quick);
    ASSERT_TRUE(quickRow);
    EXPECT_EQ(quickRow->title(), "Quick Title");

    EXPECT_FALSE(run->quit(PlayedTrackTagReader::QuitWait));
    EXPECT_TRUE(held.opening()) << "the quit waited for the slow file";
    const QString whole = fileText(sessionFile);
    EXPECT_EQ(whole, "#EXTM3U\n#EXTINF:-1,slow\n" + slow + "\n#EXTINF:3,Quick Artist - Quick Title\n" + quick + "\n");
    const QString libraryFile = run->library.fileName();
    run.reset();

    // The file answers now, to a reading whose library is gone.
    held.letGo();
    EXPECT_TRUE(pollUntil([] { return testsupport::threadsNamed("PlayedTrackTags") == 0; }));
    EXPECT_EQ(rawValue(libraryFile, "select count(*) from Songs where title is not null and title != ''").toInt(), 1);
    EXPECT_EQ(fileText(sessionFile), whole);
}

// A file that hangs, played again and again (a deck whose track sits on a
// share that dropped out), holds no more than the few reader threads: the
// plays after the first few wait for a reader, however many come. When the
// file answers, its row gets its tags and the quit waits for no reading.
TEST_F(PlayedTrackTagReaderThreadTest, PlaysOfAFileThatHangsHoldNoMoreThanTheFewReaders)
{
    const QString slow = files.path() + "/slow.flac";
    ASSERT_TRUE(collectionTrack(slow, "Slow Artist", "Slow Title"));
    testsupport::LeasedFile held(slow, 30);
    if (!held.held())
        GTEST_SKIP() << held.why();

    const auto threadIds = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    };
    const auto threadName = [](const QString& id) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(id));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    };
    Run run(*this, QDate(2026, 12, 10));
    const QStringList before = threadIds();
    constexpr int plays = 3 * PlayedTrackTagReader::MaxReaders;
    for (int i = 0; i < plays; ++i)
        run.played(slow);
    ASSERT_TRUE(pollUntil([&] { return held.opening(); })) << "the tags of the slow file were never read";
    // The threads made for the plays exist once read returns; each names
    // itself as it starts.
    QStringList made;
    for (const QString& id : threadIds())
        if (!before.contains(id))
            made << id;
    int readers = 0;
    pollUntil([&] {
        readers = 0;
        for (const QString& id : made)
            readers += threadName(id) == "PlayedTrackTags";
        return readers == made.size();
    });
    EXPECT_EQ(readers, PlayedTrackTagReader::MaxReaders);

    held.letGo();
    EXPECT_TRUE(run.quit(PlayedTrackTagReader::QuitWait * 10));
    const SongPtr row = run.row(slow);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title(), "Slow Title");
    EXPECT_EQ(testsupport::threadsNamed("PlayedTrackTags"), 0);
}

// A reading given up at the quit may be on its way to the track's analysis
// file (its look at the file stalled) when the engine, going after the
// library, lets the analysis files' store go: the store stays until that
// reading has done with it, and goes as its thread ends.
TEST_F(PlayedTrackTagReaderThreadTest, AReadingGivenUpAtTheQuitKeepsTheAnalysisFilesStoreUntilItEnds)
{
    const QString track = files.path() + "/stalls.flac";
    ASSERT_TRUE(collectionTrack(track, "Stalled Artist", "Stalled Title"));
    const bool storeBefore = PeakFileStore::instance() != nullptr;
    PeakFileStore::makeInstance().writeTags(juce::String::fromUTF8(track.toUtf8().constData()), TrackMetaData());
    ASSERT_TRUE(QFile::exists(songZadPath(track)));
    StalledFile stalled(songZadPath(track));

    auto run = std::make_unique<Run>(*this, QDate(2026, 12, 10));
    run->played(track);
    ASSERT_TRUE(stalled.held()) << "the reading never looked for the track's analysis file";
    EXPECT_FALSE(run->quit(std::chrono::milliseconds(0)));
    run.reset();

    // As the engine's teardown does.
    const std::weak_ptr<PeakFileStore> store = PeakFileStore::hold();
    PeakFileStore::deleteInstance();
    EXPECT_EQ(PeakFileStore::instance(), nullptr);
    EXPECT_FALSE(store.expired()) << "the store went while a reading was on its way to it";

    stalled.letGo();
    EXPECT_TRUE(pollUntil([] { return testsupport::threadsNamed("PlayedTrackTags") == 0; }));
    EXPECT_TRUE(store.expired()) << "the store stayed after the reading ended";
    if (storeBefore)
        PeakFileStore::makeInstance();
}

// A share that stops answering as a whole (every call on it waits: a look
// at a file's time, an open, a read) while twelve of its tracks and twelve
// local ones (MP3, FLAC and Ogg) are played in turn holds none of the local
// tracks' tags: each gets its title and artist, in its row and its session
// line, while the share still does not answer, and the reader's threads
// stay within their bound. Once the share answers, its tracks get their
// tags too, in the same run. A later run's quit while the share does not
// answer gives its readings up in the quit's own time.
TEST_F(PlayedTrackTagReaderThreadTest, AShareThatStopsAnsweringHoldsNoTagsOfTracksElsewhere)
{
    testsupport::StallingFileSystem share(files.path() + "/backing", files.path() + "/share", 90);
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    constexpr int tracks = 12;
    const char* const formats[][2] = {{"MP3", ".mp3"}, {"FLAC16", ".flac"}, {"OGG", ".ogg"}};
    QStringList onShare, local;
    for (int i = 0; i < tracks; ++i) {
        const QString name = QStringLiteral("/shared-%1.flac").arg(i);
        ASSERT_TRUE(collectionTrack(files.path() + "/backing" + name, QStringLiteral("Share Artist %1").arg(i),
                                    QStringLiteral("Share Title %1").arg(i)));
        onShare << share.path() + name;
        const auto& format = formats[i % 3];
        const std::string fileName = "played-local-" + std::to_string(i) + format[1];
        tagged::Tags tags;
        tags.artist = "Local Artist " + std::to_string(i);
        tags.title = "Local Title " + std::to_string(i);
        local << QString::fromStdString(tagged::taggedCopy(format[0], fileName, tags));
    }
    const auto hasTags = [](Run& run, const QString& path, const QString& artist) {
        const SongPtr row = run.row(path);
        return row && row->artist() == artist && !row->title().isEmpty();
    };
    const auto localArtist = [](int i) { return QStringLiteral("Local Artist %1").arg(i); };
    const auto readersWithinTheBound = [] {
        EXPECT_LE(testsupport::threadsNamed("PlayedTrackTags"), PlayedTrackTagReader::MaxThreads);
    };

    {
        Run run(*this, QDate(2026, 12, 10));
        share.stall();
        for (int i = 0; i < tracks; ++i) {
            run.played(onShare[i]);
            run.played(local[i]);
        }
        ASSERT_TRUE(share.waitForHeld(1)) << "the share's tags were never read";
        int localTagged = 0;
        pollUntil([&] {
            localTagged = 0;
            for (int i = 0; i < tracks; ++i)
                localTagged += hasTags(run, local[i], localArtist(i));
            readersWithinTheBound();
            return localTagged == tracks;
        }, 30000);
        EXPECT_EQ(localTagged, tracks) << "local tracks tagged while the share did not answer";
        EXPECT_GT(share.held(), 0) << "the share answered";
        run.stored += run.tags->takeStored();
        run.playlists->rewritePlaylistFile(run.playlists->sessionPlaylist());
        const QString session = fileText(run.sessionFile(*this));
        for (int i = 0; i < tracks; ++i)
            EXPECT_TRUE(session.contains(localArtist(i) + QStringLiteral(" - Local Title %1\n").arg(i)))
                << session.toStdString();

        share.answer();
        EXPECT_TRUE(pollUntil([&] {
            for (int i = 0; i < tracks; ++i)
                if (!hasTags(run, onShare[i], QStringLiteral("Share Artist %1").arg(i)))
                    return false;
            return true;
        })) << "the share's tracks were not tagged once it answered";
        EXPECT_TRUE(run.quit(PlayedTrackTagReader::QuitWait * 10));
    }

    const QString again = share.path() + "/again.flac";
    ASSERT_TRUE(collectionTrack(files.path() + "/backing/again.flac", "Again Artist", "Again Title"));
    Run later(*this, QDate(2026, 12, 11));
    share.stall();
    for (int i = 0; i < tracks; ++i)
        later.played(again);
    ASSERT_TRUE(share.waitForHeld(1)) << "the share's tags were never read";
    QElapsedTimer quit;
    quit.start();
    EXPECT_FALSE(later.tags->finish(PlayedTrackTagReader::QuitWait));
    EXPECT_LT(quit.elapsed(), 30000) << "the quit waited for the share";
    readersWithinTheBound();
    share.answer();
    EXPECT_TRUE(pollUntil([] { return testsupport::threadsNamed("PlayedTrackTags") == 0; }));
}
