// Playlist files: the exact bytes written for each kind of song, and the
// reader that takes files from elsewhere (other programs, other encodings
// of line ends, relative entries, damaged or huge files).
#include "LibraryTestSupport.h"
#include "library/M3UPlaylist.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>

#include <random>

namespace {

// The length is clock text such as "3:45", not a number of seconds.
SongPtr song(const QString& path, const QString& title, const QString& artist, const QString& length)
{
    SongPtr s = makeSong(path, title, artist, "/FileSystem/");
    s->setLength(length);
    return s;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The file is closed, and so flushed, when this function returns. A failed ASSERT_TRUE leaves
    // only this function, not the calling test.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(M3UPlaylistTest, EachSongGivesItsInfoLineAndPath)
{
    struct Case
    {
        SongPtr song;
        // Empty when the song must be left out of the playlist.
        QByteArray lines;
    };
    // Lengths become seconds: 3:45 is 3 * 60 + 45 = 225, and 1:02:03 is 3600 + 120 + 3 = 3723,
    // while an empty length gives -1. Without a title the file name stands in, less its last
    // suffix only, and without an artist the " - " goes too. A line break in a text becomes a
    // space, so "A\r" leaves two spaces before the dash.
    const Case cases[] = {
        {song("/m/a.mp3", "T", "A", "3:45"), "#EXTINF:225,A - T\n/m/a.mp3\n"},
        {song("/m/a.mp3", "T", "A", "1:02:03"), "#EXTINF:3723,A - T\n/m/a.mp3\n"},
        {song("/m/a.mp3", "T", "", "3:45"), "#EXTINF:225,T\n/m/a.mp3\n"},
        {song("/m/Intro.Remix.mp3", "", "A", "0:59"), "#EXTINF:59,A - Intro.Remix\n/m/Intro.Remix.mp3\n"},
        {song("/m/a.mp3", "T", "A", ""), "#EXTINF:-1,A - T\n/m/a.mp3\n"},
        {song("/m/a.mp3", "Two\nLines", "A\r", "3:45"), "#EXTINF:225,A  - Two Lines\n/m/a.mp3\n"},
        {song("/m/evil\n/etc/passwd", "T", "A", "3:45"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.song->path().toStdString());
        LogCapture log;
        EXPECT_EQ(m3uPlaylistText({c.song}), "#EXTM3U\n" + c.lines);
        // A path with a line break would read back as two entries, so that song is dropped with a
        // warning. Breaks in title or artist are replaced without one.
        EXPECT_EQ(log.count("holds a line break"), c.lines.isEmpty() ? 1 : 0);
    }
    // A null song is skipped and the next one is still written.
    EXPECT_EQ(m3uPlaylistText({SongPtr(), song("/m/b.mp3", "B", "", "1:00")}), "#EXTM3U\n#EXTINF:60,B\n/m/b.mp3\n");
}

TEST(M3UPlaylistTest, ReaderToleratesMarksLineEndsCommentsAndRelativeEntries)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    root.mkpath("lists");
    root.mkpath("music/sub");
    // A folder named like a song: it exists, but it is no file, so the reader must skip it.
    root.mkpath("music/folder.mp3");
    for (const char* name : {"music/a.mp3", "music/sub/b.mp3", "music/c.mp3", "music/d e.mp3"})
        writeFile(root.filePath(name), "x");
    const QString music = root.filePath("music");
    // The mark before #EXTM3U has to be removed first, or that line would not start with '#' and
    // would count as an entry. Relative entries start from the list's own folder:
    // "../music/sub/b.mp3" in lists/ means music/sub/b.mp3.
    const QByteArray text = "\xEF\xBB\xBF#EXTM3U\r\n"
                            "#EXTINF:225,A - T\r\n" +
                            music.toUtf8() + "/a.mp3\r\n"
                                             "\r\n"
                                             "../music/sub/b.mp3\n"
                                             "file://" +
                            music.toUtf8() + "/d%20e.mp3\n"
                                             "  ../music/c.mp3  \n"
                                             "http://example.com/stream.mp3\n"
                                             "../music/missing.mp3\n"
                                             "../music/folder.mp3\n"
                                             "# ../music/a.mp3\n";
    const QString list = root.filePath("lists/set.m3u");
    writeFile(list, text);

    QStringList paths, skipped;
    ASSERT_TRUE(readM3UPlaylist(list, paths, &skipped));
    EXPECT_EQ(paths, (QStringList{music + "/a.mp3", music + "/sub/b.mp3", music + "/d e.mp3", music + "/c.mp3"}));
    // Skipped relative entries are reported as resolved paths, the web address as it was written.
    // The commented-out a.mp3 appears in neither list.
    EXPECT_EQ(skipped, (QStringList{"http://example.com/stream.mp3", music + "/missing.mp3", music + "/folder.mp3"}));
}

TEST(M3UPlaylistTest, UnreadableOrHugeFilesAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    LogCapture log;
    EXPECT_FALSE(readM3UPlaylist(dir.filePath("none.m3u"), paths));
    // A folder given as the playlist is refused like a missing file.
    EXPECT_FALSE(readM3UPlaylist(dir.path(), paths));
    const QString huge = dir.filePath("huge.m3u");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the limit, the smallest size that must be refused.
        ASSERT_TRUE(file.resize(m3uPlaylistMaxBytes + 1)); // sparse, no time spent writing
    }
    EXPECT_FALSE(readM3UPlaylist(huge, paths));
    EXPECT_TRUE(paths.isEmpty());
    // Only the third file gets this message; the first two fail for other reasons.
    EXPECT_EQ(log.count("is larger than"), 1);
}

TEST(M3UPlaylistTest, NonAsciiSurvivesExportAndImport)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString track = dir.filePath(QString::fromUtf8("Ünïcødé 音楽 – ночь.mp3"));
    // The track must exist, because the reader skips entries whose file is missing.
    writeFile(track, "x");
    const SongPtr s = song(track, QString::fromUtf8("Café del Mar – 夜"), QString::fromUtf8("Björk"), "4:05");
    const QString list = dir.filePath(QString::fromUtf8("Sélection.M3U"));
    ASSERT_TRUE(writeM3UPlaylistFile(list, {s}));
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes are plain UTF-8 without a leading mark, and 4:05 is 4 * 60 + 5 = 245.
    EXPECT_EQ(file.readAll(), QByteArray("#EXTM3U\n#EXTINF:245,") + QString::fromUtf8("Björk - Café del Mar – 夜").toUtf8() +
                                  "\n" + track.toUtf8() + "\n");
    QStringList paths;
    ASSERT_TRUE(readM3UPlaylist(list, paths));
    EXPECT_EQ(paths, QStringList{track});
}

TEST(M3UPlaylistTest, RandomTextsParseIntoCleanEntries)
{
    // Pieces that exercise every rule of the reader, glued at random with
    // random bytes, so damaged and hostile files of every shape come by.
    const QByteArray pieces[] = {"#EXTM3U", "#EXTINF:12,a - b", "\xEF\xBB\xBF", "\r", "\n", "\r\n", "/", "..", ".",
                                 "file://", "file:", "http://", "://", "%20", " ", "\t", "#", "a.mp3",
                                 "\xC3\xA9", "\xE9", "\xFF\xFE", "\x00", "~", "C:\\m\\x.mp3"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20261210);
    for (int round = 0; round < 3000; ++round) {
        QByteArray text;
        // From 0 to 39 parts, so the empty text is tried as well.
        const int parts = int(random() % 40);
        for (int i = 0; i < parts; ++i) {
            if (random() % 4 == 0)
                text += char(random() % 256);
            else
                text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
        }
        for (const QString& entry : parseM3UPlaylist(text, "/base/list")) {
            // Shown as hex, because the text can hold control bytes and invalid UTF-8.
            SCOPED_TRACE(text.toHex().toStdString());
            // Whatever the input, an entry is one non-empty line, no comment, and either an
            // absolute path or an address with "://". The parser never looks at the disk, so the
            // base folder need not exist.
            ASSERT_FALSE(entry.isEmpty());
            ASSERT_FALSE(entry.contains('\n') || entry.contains('\r'));
            ASSERT_FALSE(entry.startsWith('#'));
            ASSERT_TRUE(entry.startsWith('/') || entry.contains("://")) << entry.toStdString();
        }
    }
}

TEST(M3UPlaylistTest, RandomSongsComeBackAsTheirPaths)
{
    // '#' and '%' are included on purpose: inside a plain path they have no special meaning and
    // must come back unchanged.
    const QString letters = QString::fromUtf8("abcXYZ019 -_.()&'é音ñ#%");
    std::mt19937 random(39);
    const auto text = [&](int length) {
        QString out;
        for (int i = 0; i < length; ++i)
            out += letters[int(random() % letters.size())];
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        SongsVector songs;
        QStringList expected;
        const int count = int(random() % 6);
        for (int i = 0; i < count; ++i) {
            // Elements that are neither blank-edged nor dot names, as real paths are.
            const QString path = "/" + ("x" + text(int(random() % 8)) + "y") + "/" + ("f" + text(int(random() % 12)) + ".mp3");
            // Each title holds a line break and the length is seldom a valid time, so the info
            // line is as awkward as it gets. It must still stay one line and never turn into an
            // entry.
            songs << song(path, text(int(random() % 10)) + "\n" + text(3), text(int(random() % 5)), text(5));
            expected << path;
        }
        // The paths are absolute, so the base folder must not show up in the result. With no songs
        // the text is only the header and parses to an empty list.
        EXPECT_EQ(parseM3UPlaylist(m3uPlaylistText(songs), "/elsewhere"), expected);
    }
}
