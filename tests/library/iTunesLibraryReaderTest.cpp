/*
 * Builds iTunes library XML, puts it on disk and checks what an iTunesLibraryReader makes of it.
 * Text from the library helpers goes through write() into a temporary directory, a reader runs
 * over the file, and the tests then look at its end state and at the playlists and songs it hands
 * out. Later tests hold the reading thread at a chosen step, watch the busy counter, and feed in
 * huge, deeply nested or randomly damaged input. For such input the accepted end is a state, Done
 * or Corrupt, with memory use bounded in the hostile cases.
 */
#include "BrowserTestSupport.h"
#include "ITunesTestSupport.h"
#include "LibraryTestSupport.h"
#include "platform/ProcessMemory.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <random>
#include <thread>

namespace {

class ITunesReaderTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a directory
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The default name is the same for each call, so a second read() in one test reuses the path
    // of the first.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("iTunes Music Library.xml"))
    {
        const QString path = dir.filePath(name);
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    // Takes raw bytes, so a test can give input that is not valid UTF-8, such as a file that ends
    // in the middle of a character.
    std::unique_ptr<iTunesLibraryReader> read(const QByteArray& bytes) { return readLibraryFile(write(bytes)); }
    std::unique_ptr<iTunesLibraryReader> read(const QString& xml) { return read(xml.toUtf8()); }

    // Each test gets its own fixture object and so its own directory, which is deleted with its
    // files when the test ends.
    QTemporaryDir dir;
};

// The location follows from the name: track(1, "a") lies at /home/dj/a.mp3. Tests that need
// another place overwrite location afterwards. The text in more holds ready-made XML lines for
// further keys.
ITunesTrackText track(int id, const QString& name, const QString& more = QString())
{
    ITunesTrackText t;
    t.id = id;
    t.name = name;
    t.location = QStringLiteral("file://localhost/home/dj/%1.mp3").arg(name);
    t.more = more;
    return t;
}

QString kindLine(const QString& kind)
{
    return QStringLiteral("\t\t\t<key>Kind</key><string>%1</string>\n").arg(kind);
}

// The tracks are listed as 3, 1, 2 and the playlist asks for 2, 3, 1, 2. The songs must come as b,
// c, a, b, which shows that the playlist decides the order and that a repeated entry stays.
TEST_F(ITunesReaderTest, PlaylistsAndTracksKeepFileOrder)
{
    const auto reader = read(libraryXml({track(3, "c"), track(1, "a"), track(2, "b")},
                                        playlistXml("Party", {2, 3, 1, 2}) + playlistXml("Chill", {1})));
    EXPECT_EQ(reader->state(), iTunesLibraryReader::Done);
    EXPECT_TRUE(reader->hasPlaylists());
    EXPECT_EQ(playlistNames(*reader), QStringList({"Party", "Chill"}));
    EXPECT_EQ(songTitles(*reader, "Party"), QStringList({"b", "c", "a", "b"}));
    EXPECT_EQ(songTitles(*reader, "Chill"), QStringList({"a"}));

    QVector<FolderPtr> folders;
    reader->fetchPlaylistFolders(folders);
    EXPECT_EQ(folders.at(0)->path(), "/iTunes/Party");
    EXPECT_FALSE(folders.at(0)->hasChildren());
}

// Each excluded track has just one reason to go: track 2 has an .mp3 location but a video kind,
// track 3 ends in .M4P and track 4 in .MPG, in capitals so that letter case must not matter. Id 99
// belongs to no track and is passed over, which leaves 1 and 5.
TEST_F(ITunesReaderTest, VideoProtectedAndMpgTracksAreLeftOut)
{
    ITunesTrackText protectedTrack = track(3, "locked");
    protectedTrack.location = "file://localhost/home/dj/locked.M4P";
    ITunesTrackText movie = track(4, "clip");
    movie.location = "file://localhost/home/dj/clip.MPG";
    const auto reader = read(libraryXml({track(1, "a"), track(2, "film", kindLine("MPEG-4 Video file")),
                                         protectedTrack, movie, track(5, "e")},
                                        playlistXml("All", {1, 2, 3, 4, 5, 99})));
    EXPECT_EQ(reader->state(), iTunesLibraryReader::Done);
    EXPECT_EQ(songTitles(*reader, "All"), QStringList({"a", "e"}));
}

// Songs are asked for by name, so of two playlists called "Mix" only the first can be reached,
// although the list of names shows both.
TEST_F(ITunesReaderTest, DuplicateNamesBothListedFirstOneDelivered)
{
    const auto reader =
        read(libraryXml({track(1, "a"), track(2, "b")}, playlistXml("Mix", {1}) + playlistXml("Mix", {2})));
    EXPECT_EQ(playlistNames(*reader), QStringList({"Mix", "Mix"}));
    EXPECT_EQ(songTitles(*reader, "Mix"), QStringList({"a"}));
}

TEST_F(ITunesReaderTest, UnknownPlaylistAndLaterChunks)
{
    const auto reader = read(libraryXml({track(1, "a")}, playlistXml("Mix", {1})));
    SongsVector songs;
    EXPECT_FALSE(reader->fetchPlaylistSongs(songs, "mix", SongPtr(), 10)); // names compare exactly
    // A non-null last song asks for the chunk after it. The playlist exists, so the call succeeds,
    // but it adds nothing.
    EXPECT_TRUE(reader->fetchPlaylistSongs(songs, "Mix", SongPtr(new Song("/iTunes/", "/x.mp3")), 10));
    EXPECT_TRUE(songs.isEmpty());
}

TEST_F(ITunesReaderTest, TrackFieldsBecomeSongFields)
{
    // The line break inside the comment must turn into a single blank, although it is written as
    // two characters. The total time is in milliseconds: 3723000 is 3723 seconds, or 1 hour, 2
    // minutes and 3 seconds, hence "01:02:03" below.
    const QString more = QStringLiteral("\t\t\t<key>Artist</key><string>Ann</string>\n"
                                        "\t\t\t<key>Album</key><string>Alb</string>\n"
                                        "\t\t\t<key>Genre</key><string>House</string>\n"
                                        "\t\t\t<key>Comments</key><string>one\r\ntwo</string>\n"
                                        "\t\t\t<key>Track Number</key><integer>4</integer>\n"
                                        "\t\t\t<key>Year</key><integer>1999</integer>\n"
                                        "\t\t\t<key>Total Time</key><integer>3723000</integer>\n"
                                        "\t\t\t<key>Bit Rate</key><integer>320</integer>\n"
                                        "\t\t\t<key>Play Count</key><integer>12</integer>\n");
    ITunesTrackText full = track(1, "Intro", more);
    full.location = "file://localhost/C:/Music/My%20Song.mp3";
    // A track with nothing but an id and a location, to see what the song shows for absent keys: a
    // length of "00:00", but an empty bit rate and year.
    ITunesTrackText bare;
    bare.id = 2;
    // %23 stands for "#", and %C3%A9 are the two UTF-8 bytes of one letter, so the escapes have to
    // be put together as bytes before they are decoded as text.
    bare.location = "file://localhost/home/dj/b%23%C3%A9.m4a";
    // 3599000 ms is one second short of an hour, the longest whole-second length written without
    // an hour part. A year of 0 counts as no year and must come out empty.
    ITunesTrackText shortTrack = track(3, "s", "\t\t\t<key>Total Time</key><integer>3599000</integer>\n"
                                               "\t\t\t<key>Year</key><integer>0</integer>\n");
    shortTrack.location = "http://example.com/a%20b.mp3";
    const auto reader = read(libraryXml({full, bare, shortTrack}, playlistXml("P", {1, 2, 3})));
    SongsVector songs;
    // Both checks are fatal, since the at() calls below need three songs to be there.
    ASSERT_TRUE(reader->fetchPlaylistSongs(songs, "P", SongPtr(), 10));
    ASSERT_EQ(songs.size(), 3);

    const Song& a = *songs.at(0);
    EXPECT_EQ(a.provider(), "/iTunes/");
    EXPECT_EQ(a.path(), "C:/Music/My Song.mp3");
    EXPECT_EQ(a.title(), "Intro");
    EXPECT_EQ(a.artist(), "Ann");
    EXPECT_EQ(a.album(), "Alb");
    EXPECT_EQ(a.genre(), "House");
    EXPECT_EQ(a.custom1(), "one two");
    EXPECT_EQ(a.track(), "4");
    EXPECT_EQ(a.year(), "1999");
    EXPECT_EQ(a.length(), "01:02:03");
    EXPECT_EQ(a.bitrate(), "320");
    EXPECT_EQ(a.type(), "MP3");
    // The XML has no key for these three, so they must stay empty and not pick up a neighbouring
    // value.
    EXPECT_TRUE(a.label().isEmpty() && a.bpm().isEmpty() && a.key().isEmpty());

    const Song& b = *songs.at(1);
    EXPECT_EQ(b.path(), QString::fromUtf8("/home/dj/b#\xC3\xA9.m4a")); // absolute, escapes resolved
    EXPECT_EQ(b.type(), "M4A");
    EXPECT_EQ(b.length(), "00:00");
    EXPECT_TRUE(b.bitrate().isEmpty());
    EXPECT_TRUE(b.year().isEmpty());

    const Song& c = *songs.at(2);
    // Only file locations lose their scheme. A web address keeps it, but its escapes are resolved
    // all the same.
    EXPECT_EQ(c.path(), "http://example.com/a b.mp3");
    EXPECT_EQ(c.length(), "59:59");
    EXPECT_TRUE(c.year().isEmpty());
}

// The host decides the form. With "localhost" or no host the result is a local path, and the slash
// before a drive letter goes too. Any other host leaves the location as it was. Empty input gives
// an empty path.
TEST_F(ITunesReaderTest, LocationForms)
{
    const struct
    {
        const char* location;
        const char* path;
    } cases[] = {
        {"file://localhost/home/dj/a.mp3", "/home/dj/a.mp3"},
        {"file:///home/dj/a%20b.mp3", "/home/dj/a b.mp3"},
        {"file://localhost/C:/Music/My%20Song.mp3", "C:/Music/My Song.mp3"},
        {"file://server/share/a.mp3", "file://server/share/a.mp3"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iTunesLibraryReader::decodeLocation(c.location), QString(c.path)) << c.location;
}

// Both entries carry id 1 and the playlist names it once, so exactly one song may come out, the
// one read last.
TEST_F(ITunesReaderTest, LaterTrackWithSameIdTakesItsPlace)
{
    const auto reader = read(libraryXml({track(1, "old"), track(1, "new")}, playlistXml("P", {1})));
    EXPECT_EQ(songTitles(*reader, "P"), QStringList({"new"}));
}

// The characters XML refuses are replaced, also where a piece of the copy
// ends inside them.
TEST_F(ITunesReaderTest, CleaningAlsoAcrossPieceBoundaries)
{
    // The three sequences share their first two bytes. A piece that ends after one or two of them
    // cannot yet tell which character it holds, and that is the case the loop below provokes.
    const QByteArray pair("\xEF\xBF\xBF\xEF\xBF\xBE");
    const QByteArray fffe("\xEF\xBF\xBE");
    const QByteArray fffd("\xEF\xBF\xBD");
    // The U+FEFF the cleaning puts in is a zero-width blank; the parser's
    // decoder drops it where its own piece of input begins with it, so the
    // titles are compared without it.
    const QString bom;
    const struct
    {
        QByteArray bytes;
        QString cleaned;
    } table[] = {
        {pair, bom + "   "},
        {fffe, bom},
        {fffd, bom},
        {fffe + fffd + pair, bom + bom + bom + "   "},
    };
    for (const auto& row : table) {
        // Name text begins at "x": shift it so that each byte of the sequence
        // in turn is the last one of the first 8192-byte piece.
        for (int cut = 0; cut <= row.bytes.size(); ++cut) {
            QByteArray xml = libraryXml({track(1, "NAME")}, playlistXml("P", {1})).toUtf8();
            // The closing tag is part of the search because the location holds NAME as well, and
            // only the title may be changed.
            const int at = xml.indexOf("NAME</string>");
            // The x and y frame the sequence, so a character lost or added at either edge shows in
            // the title. The replacement starts at the found index, so that index stays right.
            xml.replace(at, 4, "x" + row.bytes + "y");
            // Blanks before the root element put the sequence's first byte at 8192 - cut.
            xml.insert(xml.indexOf("<plist"), QByteArray(8191 - at - cut, ' '));
            // Guards the arithmetic above. The sequence begins one byte after the x, at + 1, and
            // the inserted blanks move it by 8191 - at - cut. With cut 2 it starts at byte 8190,
            // so two of its bytes end the first piece and the rest open the next.
            ASSERT_EQ(xml.indexOf(row.bytes), 8192 - cut);
            const auto reader = read(xml);
            ASSERT_EQ(reader->state(), iTunesLibraryReader::Done) << "cut " << cut;
            QStringList titles = songTitles(*reader, "P");
            titles.replaceInStrings(QString(QChar(0xFEFF)), QString());
            EXPECT_EQ(titles, QStringList("x" + row.cleaned + "y")) << "cut " << cut;
        }
    }
}

TEST_F(ITunesReaderTest, CleaningAtTheEndOfTheFile)
{
    QByteArray xml = libraryXml({track(1, "a")}, playlistXml("P", {1})).toUtf8();
    // A comment as the last thing in the file, holding a refused character
    // within the last bytes: cleaned, the file reads.
    xml += "<!--\xEF\xBF\xBE-->";
    auto reader = read(xml);
    EXPECT_EQ(reader->state(), iTunesLibraryReader::Done);
    // Ending on the start of such a sequence: the copy ends (no endless
    // extension); after the root element nothing more is read.
    reader = read(libraryXml({track(1, "a")}, playlistXml("P", {1})).toUtf8() + "\xEF\xBF");
    EXPECT_EQ(reader->state(), iTunesLibraryReader::Done);
    // A lone lead byte leaves no root element at all, unlike the case above, where the document
    // was already complete when the broken sequence came.
    EXPECT_EQ(read(QByteArray("\xEF"))->state(), iTunesLibraryReader::Corrupt);
    // Here the sequence breaks off inside an open key, so the end of input comes while elements
    // are still open.
    EXPECT_EQ(read(QByteArray("<plist><dict><key>a\xEF\xBF"))->state(), iTunesLibraryReader::Corrupt);
}

TEST_F(ITunesReaderTest, EmptyCorruptMissingNoLibraryFile)
{
    // An empty file does exist, so it counts as Corrupt. NoLibraryFile is kept for paths that are
    // absent, empty or cannot be opened.
    EXPECT_EQ(read(QByteArray())->state(), iTunesLibraryReader::Corrupt);
    EXPECT_EQ(read(QByteArray("<plist><dict><key>Tracks</key>"))->state(), iTunesLibraryReader::Corrupt);
    EXPECT_EQ(readLibraryFile(dir.filePath("absent.xml"))->state(), iTunesLibraryReader::NoLibraryFile);
    EXPECT_EQ(readLibraryFile(QString())->state(), iTunesLibraryReader::NoLibraryFile);
    const QString locked = write("<plist/>", "locked.xml");
    // The superuser may read a file whatever its permissions say, so the check has to run without
    // those privileges for the missing read permission to have an effect.
    EXPECT_TRUE(withoutPrivileges([&] {
        QFile(locked).setPermissions(QFileDevice::WriteOwner);
        return readLibraryFile(locked)->state() == iTunesLibraryReader::NoLibraryFile;
    }));
}

TEST_F(ITunesReaderTest, WhatWasReadBeforeTheErrorStays)
{
    QByteArray xml = libraryXml({track(1, "a")}, playlistXml("P", {1})).toUtf8();
    // Cuts the text just before the first closing array tag. The playlist's entry has been read by
    // then, but neither the array nor the elements around it are closed.
    xml.truncate(xml.indexOf("</array>"));
    const auto reader = read(xml);
    EXPECT_EQ(reader->state(), iTunesLibraryReader::Corrupt);
    EXPECT_TRUE(reader->hasPlaylists());
    // An error ends the reading but does not empty the result, so a caller that sees Corrupt may
    // still find playlists.
    EXPECT_EQ(songTitles(*reader, "P"), QStringList({"a"}));
}

TEST_F(ITunesReaderTest, ASecondStartReadsNothing)
{
    const auto reader = read(libraryXml({track(1, "a")}, playlistXml("P", {1})));
    std::atomic<int> ends{0};
    // Connected only after the first run has ended, so the counter sees nothing but a signal from
    // the second start. A connection without a receiver object runs in the emitting thread, hence
    // the atomic.
    QObject::connect(reader.get(), &iTunesLibraryReader::finishedReadingLibrary, [&] { ++ends; });
    reader->start();
    reader->stop(-1);
    EXPECT_EQ(ends.load(), 0);
    EXPECT_EQ(reader->state(), iTunesLibraryReader::Done);
}

// Holds the walk at its second step until the reader is being destroyed.
class HeldReader : public iTunesLibraryReader
{
public:
    using iTunesLibraryReader::iTunesLibraryReader;
    // The thread has to be stopped here and not in a base destructor: it calls walkShouldStop() of
    // this class and uses the members below, which are gone once this destructor is through.
    ~HeldReader() override { stop(-1); }

    // Returns at once if the walk is already held. The library must be large enough for a second
    // step, otherwise this waits forever.
    void waitUntilHeld()
    {
        std::unique_lock<std::mutex> hold(lock);
        // The condition is tested before waiting, so a notification sent earlier is not missed.
        changed.wait(hold, [&] { return held; });
    }

    // Stays -1 until a test's handler stores the state seen at the finished signal, so "no signal"
    // differs from the states a test expects.
    std::atomic<int> endState{-1};

protected:
    // Called from the reading thread at the steps of the walk. Only the second call blocks; the
    // first and later ones go straight to the base class. The function is const, which is why the
    // members it changes are mutable.
    bool walkShouldStop() const override
    {
        if (++steps == 2) {
            {
                std::lock_guard<std::mutex> hold(lock);
                held = true;
            }
            // Sent after the lock is released, so the woken thread does not run into a mutex that
            // is still taken.
            changed.notify_all();
            // Only a stop request ends this loop, so a HeldReader that got this far can never
            // finish by itself. The stop() in the destructor is what frees it.
            while (!stopRequested())
                std::this_thread::yield();
        }
        return iTunesLibraryReader::walkShouldStop();
    }

private:
    mutable std::atomic<int> steps{0};
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    mutable bool held = false;
};

TEST_F(ITunesReaderTest, ThreadDestroyedMidWalkEndsStopped)
{
    const QString path = write(libraryXml({track(1, "a"), track(2, "b")}, playlistXml("P", {1, 2})).toUtf8());
    auto* reader = new HeldReader(path, vyr::ref_ptr<Property>());
    // A direct connection runs the handler in the reading thread at the moment of the signal. A
    // queued one would need an event loop, and the test runs none.
    QObject::connect(
        reader, &iTunesLibraryReader::finishedReadingLibrary, reader,
        [reader] { reader->endState = reader->state(); }, Qt::DirectConnection);
    std::atomic<int>* endState = &reader->endState;
    reader->startReading();
    reader->waitUntilHeld();
    std::atomic<int> seen{-1};
    QObject::connect(reader, &QObject::destroyed, [&] { seen = endState->load(); });
    delete reader;
    EXPECT_EQ(seen.load(), iTunesLibraryReader::Stopped);
}

// The counter is read twice: inside the finished signal, where it must still be 1, and after the
// run, where it must be back at 0. The direct connection makes the first reading happen before the
// reader can go on and lower it.
TEST_F(ITunesReaderTest, BusyCounterRaisedForTheRead)
{
    BusyCounter busy;
    std::atomic<int> during{0};
    const QString path = write(libraryXml({track(1, "a")}, playlistXml("P", {1})).toUtf8());
    iTunesLibraryReader reader(path, busy.property);
    QObject::connect(
        &reader, &iTunesLibraryReader::finishedReadingLibrary, &reader, [&] { during = busy.value(); },
        Qt::DirectConnection);
    readToEnd(reader);
    EXPECT_EQ(during.load(), 1);
    EXPECT_EQ(busy.value(), 0);
}

// Peak resident size, after resetting the peak where the kernel allows it.
struct PeakMemory
{
    // The result tells the caller whether peak() can be used at all. Without a reset it would
    // still include the highest use of earlier cases.
    static bool resetPeak()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    }
    // Gives 0 when the status file cannot be read or has no such line, as on systems without
    // /proc.
    static uint64_t peak()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        // The platform function parses the line for the current size, so the peak line is given
        // that label first. The loop variable is a copy, and changing it does no harm to the list.
        for (QByteArray line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return vyr::platform::residentBytesFromStatus(line.replace("VmHWM:", "VmRSS:")).value_or(0);
        return 0;
    }
};

// Writes size bytes of body between head and tail without holding them.
void writeLarge(const QString& path, const QByteArray& head, char fill, qint64 size, const QByteArray& tail)
{
    QFile file(path);
    // A fatal failure here leaves only this helper. The calling test goes on, and its check of the
    // end state then has to notice.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(head);
    const QByteArray block(1 << 20, fill);
    // Writes the same 1 MiB block again and again, so memory use does not depend on size. The last
    // write is cut to what is left; 200 MiB makes exactly 200 full blocks.
    for (qint64 left = size; left > 0; left -= block.size())
        file.write(block.constData(), std::min<qint64>(left, block.size()));
    file.write(tail);
}

TEST_F(ITunesReaderTest, HostileFilesEndCorruptWithoutGrowingMemory)
{
    const QString path = dir.filePath("hostile.xml");
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    // Ten levels, b to k, each naming the one before ten times. A single &k; would therefore grow
    // to 10^10 copies of entity a, from a file of about a kilobyte.
    for (char level = 'b'; level <= 'k'; ++level)
        laughs += QStringLiteral("<!ENTITY %1 \"&%2;&%2;&%2;&%2;&%2;&%2;&%2;&%2;&%2;&%2;\">\n")
                      .arg(QChar(level))
                      .arg(QChar(level - 1))
                      .toUtf8();
    laughs += "]>\n<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key><string>&k;</string>"
              "</dict></dict></dict></plist>\n";
    // Many small expansions of an entity below Qt's own limit.
    QByteArray wide = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY w \"" + QByteArray(4000, 'w') +
                      "\">\n]>\n<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key><string>";
    // 200000 uses of a 4000-character entity make 800 million characters, while each single
    // expansion stays small.
    for (int i = 0; i < 200000; ++i)
        wide += "&w;";
    wide += "</string></dict></dict></dict></plist>\n";
    QByteArray nested = "<plist>";
    // None of these elements is closed. They test the depth a reader follows, as opposed to the
    // length of a text.
    for (int i = 0; i < 100000; ++i)
        nested += "<dict>";
    QByteArray truncated = libraryXml({track(1, "a"), track(2, "b")}, playlistXml("P", {1, 2})).toUtf8();
    // Drops the last third of the bytes, so the file stops while elements are open.
    truncated.chop(truncated.size() / 3);

    const struct
    {
        const char* what;
        // Each case writes its file only when its turn comes, to the same path, so the large files
        // are never on disk together.
        std::function<void()> make;
    } cases[] = {
        {"nested entity expansion", [&] { writeFile(path, laughs); }},
        {"wide entity expansion", [&] { writeFile(path, wide); }},
        {"200 MB string",
         [&] {
             writeLarge(path, "<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key><string>", 'x',
                        200ll << 20, "</string></dict></dict></dict></plist>");
         }},
        {"200 MB comment of markup",
         [&] { writeLarge(path, "<plist><!--", '<', 200ll << 20, "--></plist>"); }},
        {"100 000 nested elements", [&] { writeFile(path, nested); }},
        {"truncation", [&] { writeFile(path, truncated); }},
    };
    const bool peakKnown = PeakMemory::resetPeak();
    for (const auto& c : cases) {
        c.make();
        // Measured after the file is written, with the input strings already in memory, so the
        // baseline holds the test's own data and the difference belongs to the reader.
        const uint64_t before = vyr::platform::processWorkingSetBytes().value_or(0);
        // Needed again for each case, since one case's peak would otherwise count against all that
        // follow.
        PeakMemory::resetPeak();
        const auto reader = readLibraryFile(path);
        EXPECT_EQ(reader->state(), iTunesLibraryReader::Corrupt) << c.what;
        const uint64_t after = vyr::platform::processWorkingSetBytes().value_or(0);
        // The bound of 64 MiB lies well below the 200 MB texts, so a reader that keeps such a text
        // whole goes over it. This line sees what stays after the read, and the peak check below
        // sees what was used in between.
        EXPECT_LT(after, before + (64u << 20)) << c.what;
        if (peakKnown) {
            EXPECT_LT(PeakMemory::peak(), before + (64u << 20)) << c.what;
        }
    }
    QFile::remove(path);
}

// Random damage to a sound library: every read ends, Done or Corrupt, and
// whatever was read can be fetched.
TEST_F(ITunesReaderTest, RandomInputEndsCleanly)
{
    QList<ITunesTrackText> tracks;
    for (int i = 1; i <= 6; ++i)
        tracks << track(i, QStringLiteral("t%1").arg(i), kindLine("MPEG audio file"));
    const QByteArray sound = libraryXml(tracks, playlistXml("A", {1, 2, 3}) + playlistXml("B", {6, 5, 4})).toUtf8();
    // Besides markup and key names, the list holds half of a three-byte character, to bring the
    // cleaning of the copy into play as well.
    const QList<QByteArray> pieces = {"<dict>", "</dict>", "<key>", "</key>", "<array>", "</array>",
                                      "Track ID", "Playlists", "Tracks", "<key>Name</key>", "&amp;", "\xEF\xBF",
                                      "<integer>", "<!--", "]]>", "<![CDATA["};
    // The seed is fixed and the generator's output is laid down by the standard, so a round that
    // fails fails again with the same bytes.
    std::mt19937 random(4301);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = sound;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, which means the very end. The added 1 also keeps
            // the divisor above zero once an earlier edit has emptied the bytes.
            const int at = static_cast<int>(random() % (bytes.size() + 1));
            switch (random() % 4) {
            case 0:
                // At the very end there is no byte to overwrite, so this edit is skipped.
                if (at < bytes.size())
                    bytes[at] = static_cast<char>(random() & 0xFF);
                break;
            case 1:
                // Takes out 0 to 39 bytes; a count that runs past the end removes just what is
                // there.
                bytes.remove(at, static_cast<int>(random() % 40));
                break;
            case 2:
                bytes.insert(at, pieces.at(static_cast<int>(random() % pieces.size())));
                break;
            default:
                bytes.truncate(at);
                break;
            }
        }
        const auto reader = read(bytes);
        const iTunesLibraryReader::State state = reader->state();
        ASSERT_TRUE(state == iTunesLibraryReader::Done || state == iTunesLibraryReader::Corrupt)
            << "round " << round << " state " << state;
        // Damage can change, double or drop names, so the names are taken from the reader and not
        // from the sound library. Each name it lists must be found again.
        for (const QString& name : playlistNames(*reader)) {
            SongsVector songs;
            EXPECT_TRUE(reader->fetchPlaylistSongs(songs, name, SongPtr(), 100));
        }
    }
}

} // namespace
