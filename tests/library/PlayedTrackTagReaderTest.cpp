// The tags of the tracks the decks play, read into the library as the
// browser has them read: a row whose reading was given up at a quit gets its
// tags when the track plays again in a later run, and a file that hangs on
// opening holds neither the tags of the tracks played after it nor the quit.
#include "LibraryTestSupport.h"
#include "ScanFixtures.h"

#include "library/DataSpider.h"
#include "library/FSDataProvider.h"
#include "library/PlayListProvider.h"
#include "library/PlayedTrackTagReader.h"
#include "library/PlaylistStateWatch.h"
#include "state/ZorletStateMap.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LeasedFile.h"
#include "tests/support/ThreadsNamed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <functional>
#include <memory>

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
