#include "LibraryTestSupport.h"
#include "ScanFixtures.h"
#include "SpiderTestSupport.h"

#include "library/DBDataProvider.h"
#include "library/DataSpider.h"
#include "library/FSDataProvider.h"
#include "media/TagReader.h"
#include "tests/support/RawNameFiles.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <future>

namespace {

using scanfixtures::Tags;

TEST(DataSpiderLengthTest, LengthsAsTheLibraryShowsThem)
{
    const std::pair<const char*, const char*> cases[] = {
        {"225000", "03:45"}, {"3599000", "59:59"}, {"3600000", "01:00:00"},
        {"90061000", "25:01:01"}, {"", "00:00"}, {"abc", "00:00"}, {"-5", "00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataSpider::lengthText(c.first), c.second) << c.first;
}

// Library songs stored from tagged files, with texts that differ from the
// files' tags, so a song read again shows it.
class DataSpiderTagsTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(files.isValid());
        for (int i = 0; i < 3; ++i) {
            const QString path = QStringLiteral("%1/song%2.wav").arg(files.path()).arg(i);
            ASSERT_TRUE(scanfixtures::taggedTone(path, Tags{"File Artist", QStringLiteral("File %1").arg(i)}));
            // Written long before the library stored the song.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime));
            paths << path;
        }
        DBDataProvider database(&library);
        SongsVector songs;
        for (const QString& path : paths) {
            SongPtr song(new Song(QStringLiteral("/FileSystem/"), path));
            song->setTitle("Stored");
            songs << song;
        }
        database.storeSongs(songs, false);
        setStoredTimestamps("2001-01-01 00:00:00");
    }

    void setStoredTimestamps(const QString& stamp)
    {
        rawValue(library.fileName(), "update Songs set timestamp = '" + stamp + "'");
    }
    QString storedTimestamp(const QString& path)
    {
        return rawValue(library.fileName(), "select timestamp from Songs where path = '" + path + "'").toString();
    }
    QString storedTitle(const QString& path)
    {
        return rawValue(library.fileName(), "select title from Songs where path = '" + path + "'").toString();
    }
    SongsVector librarySongs()
    {
        SongsVector songs = songsOf(folderAt("/Database/"));
        EXPECT_EQ(songs.size(), paths.size());
        return songs;
    }

    // Runs one metadata job to its end and answers its signals.
    std::vector<SpiderEvent> readTags(const SongsVector& songs, bool forceUpdateModel,
                                      std::function<void(DataSpider&, const SpiderEvent&)> onEvent = {})
    {
        DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
        SpiderRecorder recorder(spider);
        if (onEvent)
            recorder.onEvent = [&](const SpiderEvent& e) { onEvent(spider, e); };
        spider.getMetaInfo(songs, forceUpdateModel);
        spider.start(5);
        EXPECT_TRUE(recorder.waitForFinished());
        return recorder.named("arrivedSong");
    }

    QTemporaryDir files;
    QStringList paths;
    SpiderProperties properties;
};

TEST_F(DataSpiderTagsTest, UpToDateSongsAreNotReadButTouched)
{
    EXPECT_TRUE(readTags(librarySongs(), false).empty());
    for (const QString& path : paths) {
        EXPECT_EQ(storedTitle(path), "Stored");
        EXPECT_NE(storedTimestamp(path), "2001-01-01 00:00:00");
    }
    const std::vector<SpiderEvent> reported = readTags(librarySongs(), true);
    ASSERT_EQ(reported.size(), 3u);
    for (const SpiderEvent& e : reported)
        EXPECT_EQ(e.code, DataSpider::Done);
    EXPECT_EQ(storedTitle(paths[0]), "Stored");
}

TEST_F(DataSpiderTagsTest, ChangedFilesEmptyTagsAndNewerAnalysisFilesAreRead)
{
    // song0: the file changed after the song was stored.
    QFile changed(paths[0]);
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    ASSERT_TRUE(changed.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime));
    changed.close();
    // song2: its analysis file was written after the song was stored.
    QFile analysis(songZadPath(paths[2]));
    ASSERT_TRUE(analysis.open(QIODevice::WriteOnly));
    analysis.close();
    SongsVector songs = librarySongs();
    // song1: no tag text at all.
    SongPtr bare(new Song(QStringLiteral("/FileSystem/"), paths[1]));
    bare->setTimestamp(songs[1]->timestamp());
    songs[1] = bare;

    const std::vector<SpiderEvent> reported = readTags(songs, false);
    ASSERT_EQ(reported.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reported[size_t(i)].code, DataSpider::Done);
        EXPECT_EQ(storedTitle(paths[i]), QStringLiteral("File %1").arg(i));
    }
    const SongPtr stored = songIn(folderAt("/Database/"), paths[0]);
    EXPECT_EQ(stored->artist(), "File Artist");
    EXPECT_EQ(stored->type(), "WAV");
    EXPECT_EQ(stored->length(), "00:00"); // 0.1 s
}

// A stored song whose row holds only what the program stored without
// reading its file (a deck's decoded length, an analysis's tempo: a row
// listed while its share held the reading up, the program ended before it
// answered) was never read: listed again it is read, however new its row.
// The songs with a title are not.
TEST_F(DataSpiderTagsTest, ASongWhoseRowHoldsOnlyADecksLengthAndTempoIsRead)
{
    rawValue(library.fileName(), "update Songs set title = '', length = '07:24', bpm = '126' where path = '" +
                                     paths[1] + "'");
    const SongsVector songs = librarySongs();
    for (const SongPtr& song : songs)
        EXPECT_EQ(song->isRead(), song->path() != paths[1]) << song->path().toStdString();

    const std::vector<SpiderEvent> reported = readTags(songs, false);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code, DataSpider::Done);
    EXPECT_EQ(storedTitle(paths[0]), "Stored");
    EXPECT_EQ(storedTitle(paths[1]), "File 1");
    EXPECT_EQ(storedTitle(paths[2]), "Stored");
}

// A library song whose file's name is not UTF-8 is found and read again,
// not reported as a file that cannot be opened.
TEST_F(DataSpiderTagsTest, ASongWhoseNameIsNotUtf8IsReadAgain)
{
    rawnamefiles::RemoveOnExit cleanup(files.path());
    const QString made = files.path() + "/made.wav";
    ASSERT_TRUE(scanfixtures::taggedTone(made, Tags{"Latin Artist", "Cafe"}));
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), (QFile::encodeName(files.path()) + "/caf\xE9.wav").constData()),
              0);
    const QString path = files.path() + "/caf\\xE9.wav";
    SongPtr song(new Song(QStringLiteral("/FileSystem/"), path));
    song->setTitle("Stored");
    DBDataProvider(&library).storeSongs({song}, false);
    setStoredTimestamps("2001-01-01 00:00:00");
    const SongPtr stored = songIn(folderAt("/Database/"), path);
    ASSERT_TRUE(stored);

    const std::vector<SpiderEvent> reported = readTags({stored}, false);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code, DataSpider::Done);
    EXPECT_EQ(storedTitle(path), "Cafe");
}

TEST_F(DataSpiderTagsTest, EmptyPathAndDeletedFileAreReportedAndOnlyTouched)
{
    ASSERT_TRUE(QFile::remove(paths[0]));
    SongsVector songs = librarySongs();
    songs.prepend(SongPtr(new Song(QStringLiteral("/FileSystem/"), QString())));
    songs.append(SongPtr());
    const std::vector<SpiderEvent> reported = readTags(songs, false);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].code, DataSpider::EmptyPath);
    EXPECT_EQ(reported[1].code, DataSpider::NotOpened);
    EXPECT_EQ(reported[1].path, paths[0]);
    EXPECT_EQ(storedTitle(paths[0]), "Stored");
    EXPECT_NE(storedTimestamp(paths[0]), "2001-01-01 00:00:00");
}

TEST_F(DataSpiderTagsTest, CancelledJobLeavesTheDatabaseAsItWas)
{
    setStoredTimestamps("1999-01-01 00:00:00"); // older than the files: every song is read
    const std::vector<SpiderEvent> reported =
        readTags(librarySongs(), false, [](DataSpider& spider, const SpiderEvent& e) {
            if (e.name == QLatin1String("arrivedSong"))
                spider.cancelTasks(SpiderJob::ReadMetainfo, false);
        });
    EXPECT_EQ(reported.size(), 1u);
    for (const QString& path : paths) {
        EXPECT_EQ(storedTitle(path), "Stored");
        EXPECT_EQ(storedTimestamp(path), "1999-01-01 00:00:00");
    }
}

TEST_F(DataSpiderTagsTest, CallersSongsAreNotWrittenByTheSpider)
{
    setStoredTimestamps("1999-01-01 00:00:00");
    const SongsVector songs = librarySongs();
    const std::vector<SpiderEvent> reported = readTags(songs, false);
    ASSERT_EQ(reported.size(), 3u);
    for (const SongPtr& song : songs)
        EXPECT_EQ(song->title(), "Stored");
    EXPECT_EQ(storedTitle(paths[1]), "File 1");
}

TEST_F(DataSpiderTagsTest, TagJobsCountAsBusyWhileTheyRun)
{
    int busyDuringJob = -1;
    setStoredTimestamps("1999-01-01 00:00:00");
    readTags(librarySongs(), false, [&](DataSpider&, const SpiderEvent& e) {
        if (e.name == QLatin1String("arrivedSong"))
            busyDuringJob = properties.busy->translator<IntegerTranslator>()->value();
    });
    EXPECT_EQ(busyDuringJob, 1);
    EXPECT_EQ(properties.busy->translator<IntegerTranslator>()->value(), 0);
}

// The reading is held on its thread right after it read song1's file,
// while the test thread stores an edit of song1 as the browser does; the
// reading's write must leave the edit and store the other songs.
TEST_F(DataSpiderTagsTest, ConcurrentEditBetweenAReadingAndItsWriteWins)
{
    setStoredTimestamps("1999-01-01 00:00:00"); // every song is read
    std::promise<void> read;
    std::promise<void> edited;
    std::shared_future<void> editLanded = edited.get_future().share();
    DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
    SpiderRecorder recorder(spider);
    recorder.onEvent = [&](const SpiderEvent& e) {
        if (e.name == QLatin1String("arrivedSong") && e.path == paths[1]) {
            read.set_value();
            editLanded.wait();
        }
    };
    spider.getMetaInfo(librarySongs(), false);
    spider.start(5);
    read.get_future().wait();
    {
        DBDataProvider database(&library);
        const SongPtr song = songIn(folderAt("/Database/"), paths[1]);
        ASSERT_TRUE(song);
        song->setTitle("Edited");
        song->setArtist("Edited Artist");
        database.updateSongs({song});
    }
    edited.set_value();
    ASSERT_TRUE(recorder.waitForFinished());

    EXPECT_EQ(storedTitle(paths[0]), "File 0");
    EXPECT_EQ(storedTitle(paths[1]), "Edited");
    EXPECT_EQ(songIn(folderAt("/Database/"), paths[1])->artist(), "Edited Artist");
    EXPECT_EQ(storedTitle(paths[2]), "File 2");

    // The edit is kept from that reading only: once the file changes again,
    // a new reading stores its tags.
    setStoredTimestamps("1999-01-01 00:00:00");
    readTags(librarySongs(), false);
    EXPECT_EQ(storedTitle(paths[1]), "File 1");
}

} // namespace
