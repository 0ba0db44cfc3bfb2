// The file-system location: folders and audio files of the computer, read
// page by page from one open listing, with the library's tags for files it
// knows and new rows for the others.
#include "LibraryTestSupport.h"
#include "library/DeviceMonitor.h"
#include "library/FSDataProvider.h"
#include "platform/NativePath.h"
#include "tests/support/RawNameFiles.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cmath>
#include <memory>
#include <sys/stat.h>

namespace {

// A short mono 16-bit WAV (10 ms of a 440 Hz sine): what the folder holds
// only matters by name here, but it is audio all the same.
void writeAudio(const QString& path)
{
    QByteArray samples;
    QDataStream pcm(&samples, QIODevice::WriteOnly);
    pcm.setByteOrder(QDataStream::LittleEndian);
    // 441 samples at 44,100 per second last 10 ms. The peak of 8000 stays well within the 16-bit
    // range.
    for (int i = 0; i < 441; ++i)
        pcm << qint16(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
    QFile file(path);
    // A failed ASSERT leaves only this helper. The test that called it goes on and is reported as
    // failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    // The tags are written raw because the stream operator for strings would put a length in front
    // of them.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the header of the data chunk make 36, and 882 bytes of samples bring it to 918.
    out << quint32(36 + samples.size());
    out.writeRawData("WAVEfmt ", 8);
    // In order: a format chunk of 16 bytes, PCM, one channel, 44,100 samples per second, 88,200
    // bytes per second (44,100 times 2), 2 bytes per frame and 16 bits per sample. Changing the
    // rate or the sample size means changing the values derived from it as well.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(44100) << quint32(88200) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples.size());
    out.writeRawData(samples.constData(), samples.size());
}

QStringList fullPaths(const SongsVector& songs)
{
    QStringList paths;
    for (const SongPtr& song : songs)
        paths << song->fullPath();
    return paths;
}

QStringList folderPaths(const QVector<FolderPtr>& folders)
{
    QStringList paths;
    for (const FolderPtr& folder : folders)
        paths << folder->path();
    return paths;
}

class FileSystemLocationTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(music.isValid());
        watch.reset(new FSStateWatch);
        provider = std::make_unique<FSDataProvider>(mediaFileNamePatterns(), watch, &library);
    }

    // Searches of the watch may still be running when a test ends. They are waited for here,
    // before the members are destroyed and the temporary folder is deleted with them.
    void TearDown() override { watch->waitForSearches(); }

    QString at(const QString& name) const { return music.path() + QLatin1Char('/') + name; }

    // Files "track001.mp3" ... in the music folder; their full paths.
    QStringList makeTracks(int count)
    {
        QStringList paths;
        for (int i = 1; i <= count; ++i) {
            // Padding to three digits keeps names of equal length up to 999, for example
            // "track007.mp3".
            const QString name = QStringLiteral("track%1.mp3").arg(i, 3, 10, QLatin1Char('0'));
            writeAudio(at(name));
            paths << QStringLiteral("/FileSystem/") + at(name);
        }
        return paths;
    }

    FolderPtr musicFolder() { return provider->folderForPath(QStringLiteral("/FileSystem/") + music.path()); }

    // Declared first, so it is destroyed last: the provider and its open listing are gone by the
    // time the folder is removed.
    QTemporaryDir music;
    QSharedPointer<FSStateWatch> watch;
    std::unique_ptr<FSDataProvider> provider;
};

TEST_F(FileSystemLocationTest, PagesContinueTheOpenListingToTheEnd)
{
    const QStringList tracks = makeTracks(300);
    writeAudio(at(".hidden.mp3"));
    writeAudio(at("notes.txt"));
    ASSERT_TRUE(provider->cd(musicFolder()));

    SongsVector first, second, third;
    ASSERT_TRUE(provider->fetchSongs(first, SongPtr(), 256));
    ASSERT_EQ(first.size(), 256);
    // Gone from the folder, so only the open listing can go on after it.
    ASSERT_TRUE(QFile::remove(first.last()->path()));
    ASSERT_TRUE(provider->fetchSongs(second, first.last(), 10240));
    EXPECT_EQ(second.size(), 44);
    // At the end of the listing a fetch returns false and leaves the vector empty. This is how a
    // caller knows that there are no more pages.
    EXPECT_FALSE(provider->fetchSongs(third, second.last(), 10240));
    EXPECT_TRUE(third.isEmpty());

    const QStringList listed = fullPaths(first) + fullPaths(second);
    // The order in a folder is up to the file system, so sets are compared. Together with the page
    // sizes, 256 and 44, equality with the 300 tracks also proves that no file came twice.
    EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()), QSet<QString>(tracks.begin(), tracks.end()));
    for (const SongPtr& song : first + second) {
        EXPECT_EQ(song->provider(), "/FileSystem/");
        EXPECT_TRUE(song->path().startsWith(music.path() + "/")) << qPrintable(song->path());
    }
}

TEST_F(FileSystemLocationTest, KnownFilesTakeStoredTagsAndNewFilesGetRows)
{
    writeAudio(at("known.mp3"));
    writeAudio(at("new.mp3"));
    SongsVector stored = store({at("known.mp3")});
    ASSERT_EQ(storedSongs(), 1);

    ASSERT_TRUE(provider->cd(musicFolder()));
    SongsVector songs;
    ASSERT_TRUE(provider->fetchAllSongs(songs));
    ASSERT_EQ(songs.size(), 2);
    for (const SongPtr& song : songs) {
        if (song->path() == at("known.mp3")) {
            EXPECT_EQ(song->title(), "Title " + at("known.mp3"));
            EXPECT_EQ(song->artist(), "Artist " + at("known.mp3"));
        } else {
            // A file new to the library has no tags yet, so its title is empty, although listing
            // it has already created its row, as the count below shows.
            EXPECT_TRUE(song->title().isEmpty());
        }
    }
    EXPECT_EQ(storedSongs(), 2);
    EXPECT_NE(engine()->songId(at("new.mp3")), -1);
}

TEST_F(FileSystemLocationTest, NamePatternsIgnoreCase)
{
    // A pattern has to match the end of the name, dot included: "b.mp3.txt" has another ending and
    // "mp3" has no dot. ".d.mp3" would match but is hidden, and hidden files are left out first.
    const struct { const char* name; bool listed; } cases[] = {
        {"X.MP3", true}, {"y.Flac", true}, {"z.M4A", true}, {"a.aiff", true},
        {"b.mp3.txt", false}, {"c.mp", false}, {"mp3", false}, {".d.mp3", false},
    };
    for (const auto& c : cases)
        writeAudio(at(c.name));
    ASSERT_TRUE(provider->cd(musicFolder()));
    SongsVector songs;
    provider->fetchAllSongs(songs);
    const QStringList listed = fullPaths(songs);
    for (const auto& c : cases)
        EXPECT_EQ(listed.contains("/FileSystem/" + at(c.name)), c.listed) << c.name;
}

TEST_F(FileSystemLocationTest, FoldersSkipHiddenAndLinkedOnes)
{
    QDir dir(music.path());
    ASSERT_TRUE(dir.mkdir("House"));
    ASSERT_TRUE(dir.mkdir("Techno.mp3")); // a folder whatever the patterns say
    ASSERT_TRUE(dir.mkdir(".cache"));
    // The link points to a folder that is listed anyway. Following it would show "House" twice,
    // and a link to a parent folder would never end.
    ASSERT_TRUE(QFile::link(at("House"), at("Linked")));
    writeAudio(at("loose.mp3"));

    ASSERT_TRUE(provider->cd(musicFolder()));
    QVector<FolderPtr> folders;
    ASSERT_TRUE(provider->fetchFolders(folders));
    QStringList paths = folderPaths(folders);
    // Sorted because the listing's own order depends on the file system.
    paths.sort();
    EXPECT_EQ(paths, QStringList({"/FileSystem/" + at("House"), "/FileSystem/" + at("Techno.mp3")}));
    for (const FolderPtr& folder : folders) {
        EXPECT_EQ(folder->iconType(), 1);
        EXPECT_EQ(folder->localPath(), folder->path().mid(QStringLiteral("/FileSystem/").size()));
    }
    EXPECT_EQ(folders.first()->name(), QFileInfo(folders.first()->localPath()).fileName());
}

TEST_F(FileSystemLocationTest, CdIntoTheCurrentFolderKeepsTheListing)
{
    makeTracks(20);
    ASSERT_TRUE(provider->cd(musicFolder()));
    SongsVector first, next;
    ASSERT_TRUE(provider->fetchSongs(first, SongPtr(), 10));
    // The removed file is the one the next page starts after. A new listing could not find it, so
    // the ten songs below can only come from the listing opened before the second cd().
    ASSERT_TRUE(QFile::remove(first.last()->path()));

    ASSERT_TRUE(provider->cd(musicFolder())); // another record, the same folder
    ASSERT_TRUE(provider->fetchSongs(next, first.last(), 100));
    EXPECT_EQ(next.size(), 10);
}

TEST_F(FileSystemLocationTest, FetchWithoutStartSongBeginsAgainAtTheFirstFile)
{
    makeTracks(20);
    ASSERT_TRUE(provider->cd(musicFolder()));
    SongsVector first, again;
    ASSERT_TRUE(provider->fetchSongs(first, SongPtr(), 10));
    // A null start song means "from the top", even though a listing is open and already ten files
    // in.
    ASSERT_TRUE(provider->fetchSongs(again, SongPtr(), 5));
    EXPECT_EQ(fullPaths(again), fullPaths(first).mid(0, 5));

    // A start song deleted before another listing seeks it ends that
    // listing; a listing from the top then still starts at the first file.
    ASSERT_TRUE(QFile::remove(again.last()->path()));
    // The clone has no open listing of its own, so it has to seek the start song by name. The test
    // owns the pointer that clone() returns.
    std::unique_ptr<IDataProvider> copy(provider->clone());
    SongsVector lost, fresh;
    EXPECT_FALSE(copy->fetchSongs(lost, again.last(), 10));
    EXPECT_TRUE(lost.isEmpty());
    ASSERT_TRUE(copy->fetchSongs(fresh, SongPtr(), 4));
    // Only four songs are compared because the fifth is the file that was just removed.
    EXPECT_EQ(fullPaths(fresh), fullPaths(first).mid(0, 4));
}

TEST_F(FileSystemLocationTest, FolderForPathOfAMissingFolderHasAnEmptyPath)
{
    ASSERT_TRUE(QDir(music.path()).mkdir("Sets"));
    writeAudio(at("a.mp3"));
    const struct { QString path; QString expected; } cases[] = {
        {"/FileSystem/" + at("Sets"), "/FileSystem/" + at("Sets")},
        {"/FileSystem/" + at("Sets") + "/", "/FileSystem/" + at("Sets")},
        {"/FileSystem/" + at("Missing"), QString()},
        {"/FileSystem/" + at("a.mp3"), QString()}, // a file is no folder
        {"/FileSystem/relative/Sets", QString()},  // not looked up in the working folder
        {"/FileSystem/", QString()},
    };
    for (const auto& c : cases) {
        const FolderPtr folder = provider->folderForPath(c.path);
        // A missing folder gives a record with an empty path and not a null pointer, so callers
        // have to test the path. The bare prefix gives an empty path too; the root record comes
        // from rootFolder().
        ASSERT_TRUE(folder) << qPrintable(c.path);
        EXPECT_EQ(folder->path(), c.expected) << qPrintable(c.path);
        if (!c.expected.isEmpty()) {
            // Here the name is the whole local path, whereas the folders from fetchFolders are
            // named by their last part alone.
            EXPECT_EQ(folder->name(), at("Sets"));
        }
    }
}

TEST_F(FileSystemLocationTest, RootListsSlashHomeThenRemovableVolumes)
{
    const FolderPtr root = provider->rootFolder();
    EXPECT_EQ(root->path(), "/FileSystem/");
    EXPECT_EQ(root->name(), "Files");
    EXPECT_TRUE(root->hasChildren());
    EXPECT_EQ(provider->rootFolder(), root);

    ASSERT_TRUE(provider->cd(root));
    // The vector starts with a leftover row to show that fetchFolders replaces the contents and
    // does not append to them.
    QVector<FolderPtr> rows{FolderPtr(new Folder("/FileSystem//stale"))};
    ASSERT_TRUE(provider->fetchFolders(rows));
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows[0]->path(), "/FileSystem//");
    EXPECT_EQ(rows[0]->name(), "/");
    EXPECT_EQ(rows[0]->localPath(), "/");
    EXPECT_EQ(rows[1]->path(), "/FileSystem/" + QDir::homePath() + "/");
    const QStringList volumes = DeviceMonitor::mountedVolumes();
    // Which volumes exist depends on the machine, so each further row is only checked against the
    // mounted ones. Rows end in a slash and the volumes do not, hence chopped(1).
    for (int i = 2; i < rows.size(); ++i)
        EXPECT_TRUE(volumes.contains(rows[i]->localPath().chopped(1))) << qPrintable(rows[i]->path());
    for (const FolderPtr& row : rows)
        EXPECT_EQ(row->iconType(), 2);

    SongsVector songs;
    EXPECT_FALSE(provider->fetchSongs(songs, SongPtr(), 10)); // the root holds no files
    // The searches have to finish before hasChildren() is read for the row, because they may still
    // be at work when fetchFolders returns.
    watch->waitForSearches();
    EXPECT_TRUE(rows[0]->hasChildren());
}

TEST_F(FileSystemLocationTest, CloneListsTheSameFolder)
{
    makeTracks(3);
    ASSERT_TRUE(provider->cd(musicFolder()));
    std::unique_ptr<IDataProvider> copy(provider->clone());
    ASSERT_TRUE(copy->currentFolder());
    EXPECT_EQ(copy->currentFolder()->path(), provider->currentFolder()->path());
    // The clone shares the watch with the original, so both hear of the same changes, but it reads
    // the folder through a listing of its own.
    EXPECT_EQ(copy->stateWatch(), watch.data());
    EXPECT_EQ(copy->prefix(), "/FileSystem/");
    SongsVector songs;
    EXPECT_TRUE(copy->fetchAllSongs(songs));
    EXPECT_EQ(songs.size(), 3);
}

TEST_F(FileSystemLocationTest, UnreadableFolderListsNothing)
{
    ASSERT_TRUE(QDir(music.path()).mkpath("Locked/Inside"));
    writeAudio(at("Locked/a.mp3"));
    ASSERT_EQ(chmod(QFile::encodeName(at("Locked")).constData(), 0), 0);
    // The check runs without privileges because root may read a folder whatever its mode. The
    // result is kept in a variable, so the mode can be restored before anything is asserted on it.
    const bool nothing = withoutPrivileges([&] {
        // The library pointer may be null: the provider still lists, only without stored tags.
        FSDataProvider files(mediaFileNamePatterns(), watch, nullptr);
        const FolderPtr locked(new Folder("/FileSystem/" + at("Locked")));
        QVector<FolderPtr> folders;
        SongsVector songs;
        // An unreadable folder looks like an empty one: cd() and fetchFolders() succeed with no
        // rows, and fetchSongs() returns false as it does at the end of a listing.
        return files.cd(locked) && files.fetchFolders(folders) && folders.isEmpty() &&
               !files.fetchSongs(songs, SongPtr(), 10) && songs.isEmpty();
    });
    // Restored before the check on the result, since the temporary folder could not be deleted
    // with an unreadable folder inside it.
    ASSERT_EQ(chmod(QFile::encodeName(at("Locked")).constData(), 0755), 0);
    EXPECT_TRUE(nothing);
}

} // namespace

// Files and folders named in Latin-1 (not UTF-8) are listed under "Files",
// with paths that lead back to them; UTF-8 names keep their text.
TEST_F(FileSystemLocationTest, NamesThatAreNotUtf8AreListed)
{
    rawnamefiles::RemoveOnExit cleanup(music.path());
    const QByteArray base = QFile::encodeName(music.path());
    writeAudio(at("made.wav"));
    // The copy has to be made before the rename below, which takes its source away. Afterwards
    // there are two files whose names look alike, one with the single byte E9 and one with the
    // UTF-8 pair C3 A9.
    ASSERT_TRUE(rawnamefiles::copyTo(at("made.wav"), base + "/caf\xE9.wav"));
    ASSERT_TRUE(QFile::rename(at("made.wav"), at(QString::fromUtf8("caf\xC3\xA9.wav"))));
    ASSERT_EQ(::mkdir(base + "/D\xE9j\xE0", 0755), 0);
    ASSERT_TRUE(rawnamefiles::writeBytes(base + "/D\xE9j\xE0/inner.mp3", "not audio, only a name"));

    ASSERT_TRUE(provider->cd(musicFolder()));
    SongsVector songs;
    ASSERT_TRUE(provider->fetchAllSongs(songs));
    QStringList paths;
    for (const SongPtr& song : songs)
        paths << song->path();
    paths.sort();
    // A byte that is not valid UTF-8 appears as four characters of text, a backslash, "x" and two
    // hex digits. The backslash sorts before "é", which gives the order expected here.
    EXPECT_EQ(paths, QStringList({at("caf\\xE9.wav"), at(QString::fromUtf8("caf\xC3\xA9.wav"))}));
    // nativePath turns the written escape back into the byte, so the path shown can be used to
    // open the file.
    EXPECT_EQ(vyr::platform::nativePath(at("caf\\xE9.wav")), base + "/caf\xE9.wav");

    QVector<FolderPtr> folders;
    ASSERT_TRUE(provider->fetchFolders(folders));
    EXPECT_EQ(folderPaths(folders), QStringList({"/FileSystem/" + at("D\\xE9j\\xE0")}));
    ASSERT_EQ(folders.size(), 1);
    // The escaped path goes back in through cd(), and the file inside is found, so the escape also
    // works for a folder in the middle of a path.
    ASSERT_TRUE(provider->cd(folders.first()));
    SongsVector inner;
    ASSERT_TRUE(provider->fetchAllSongs(inner));
    ASSERT_EQ(inner.size(), 1);
    EXPECT_EQ(inner.first()->path(), at("D\\xE9j\\xE0/inner.mp3"));
    // The cleanup object runs at the end of this body, before TearDown, so the searches have to be
    // finished here already.
    watch->waitForSearches();
}
