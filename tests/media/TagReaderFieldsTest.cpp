// The tag reader's fields: which back end answers, the cached values of the
// analysis file, and the clean-up rules of each field number.
#include "AudioFixtures.h"
#include "MediaTestSupport.h"
#include "tests/support/LogCapture.h"
#include "TaggedFixtures.h"

#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "media/TagReader.h"
#include "media/Utf16Units.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

QString u(const char* s)
{
    return QString::fromUtf8(s);
}

// One reader serves a whole test, so state carried from one open to the next is part of what is
// tested. TearDown deletes the store while the reader and the sound system still exist.
class TagReaderFieldsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        system = std::make_unique<FModSystem>();
        PeakFileStore::makeInstance();
    }
    void TearDown() override { PeakFileStore::deleteInstance(); }

    // Declared before the reader, so it is destroyed after it.
    std::unique_ptr<FModSystem> system;
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
};

// An analysis file of an older version: tag strings as the store writes
// them, then an empty analysis block.
void writeZad(const QString& trackPath, int32_t version, const std::vector<std::string>& strings)
{
    // The version goes in as four bytes in the machine's own byte order, followed by a single byte
    // 1 and then the strings.
    std::string bytes(4, '\0');
    std::memcpy(&bytes[0], &version, 4);
    bytes += '\x01';
    for (const std::string& s : strings) {
        bytes += vyr::utf16::encodeUnitwise(juce::String::fromUTF8(s.c_str()));
        // An empty string gets its terminator too, so the strings after it keep their positions.
        bytes += '\0';
    }
    mediatest::writeBytes(juce::File(juce::String::fromUTF8(songZadPath(trackPath).toUtf8().constData())), bytes);
}

// "" empty, "#" a positive number, "~N" within 60 of N, anything else exact.
void expectField(const QString& actual, const QString& expected, int number)
{
    // Adds the field number and the actual text to a failure, since one loop checks sixteen
    // fields.
    SCOPED_TRACE(testing::Message() << "field " << number << " = \"" << actual.toStdString() << "\"");
    if (expected == "#") {
        bool ok = false;
        // Text that is no number converts to 0 and fails here; the check of ok below tells that
        // case from a real zero.
        EXPECT_GT(actual.toLongLong(&ok), 0);
        EXPECT_TRUE(ok);
    } else if (expected.startsWith('~')) {
        // "~2500" accepts 2440 to 2560. Text that is no number converts to 0 and fails as well.
        EXPECT_NEAR(actual.toDouble(), expected.mid(1).toDouble(), 60.0);
    } else {
        EXPECT_EQ(actual, expected);
    }
}

} // namespace

// Opens each file for its tags only and then with PCM, and compares all sixteen fields with a
// table. The two modes differ by design: the tags-only length of the 2.5 s fixture is 2000, while
// with PCM it is 2500.
TEST_F(TagReaderFieldsTest, EveryFormatAnswersFieldsZeroToFifteenFromItsBackEnd)
{
    // These must stay equal to the texts in tagged::sampleTags().
    const QString A = u("Björk Ōtomo"), T = u("Tōkyō Nächte – 東京"), L = u("Ünïcødé Sessions"), C = u("Ça va très bien"),
                  LBL = u("Étiquette");
    struct Case
    {
        const char* format;
        const char* file;
        bool needPcm;
        // The position is the field number. Every row needs sixteen entries, because the loop
        // below indexes 0 to 15 without a check.
        std::vector<QString> fields; // 0 .. 15
    };
    const std::string m4aName = "tagged.m4a";
    // With PCM, field 15 of an M4A is the full path, whereas a WMA answers its bare file name, so
    // this path is needed in the table.
    const QString m4aPath = q(fixtures::tempDir() + "/" + m4aName);
    // The tags-only rows of FLAC, OGG and M4A expect empty tempo and key although the file has
    // both; the PCM rows expect 128 and Am. Lossy formats get "~" for the decoded length, because
    // their codecs do not keep the exact sample count.
    const std::vector<Case> cases = {
        {"MP3", "tagged.mp3", false, {A, T, L, "7", "128", "Am", "House", "2000", C, "", "", "MP3", "#", "2011", "", ""}},
        {"MP3", "tagged.mp3", true, {A, T, L, "7", "128", "Am", "House", "~2500", C, "", "", "MP3", "#", "2011", "", ""}},
        {"FLAC16", "tagged.flac", false, {A, T, L, "7", "", "", "House", "2000", C, "", "", "FLAC", "#", "2011", "", ""}},
        {"FLAC16", "tagged.flac", true, {A, T, L, "7", "128", "Am", "House", "2500", C, "", "", "FLAC", "#", "2011", LBL, ""}},
        {"WAV16", "tagged.wav", false, {A, T, L, "7", "128", "Am", "House", "2000", C, "", "", "WAV", "#", "2011", "", ""}},
        {"WAV16", "tagged.wav", true, {A, T, L, "7", "128", "Am", "House", "2500", C, "", "", "WAV", "#", "2011", "", ""}},
        {"OGG", "tagged.ogg", false, {A, T, L, "7", "", "", "House", "2000", C, "", "", "OGG vorbis", "#", "2011", "", ""}},
        {"OGG", "tagged.ogg", true, {A, T, L, "7", "128", "Am", "House", "~2500", C, "", "", "OGG", "#", "2011", LBL, ""}},
        {"M4A", "tagged.m4a", false, {A, T, L, "7", "", "", "House", "2000", C, "", "", "MP4", "#", "2011", "", ""}},
        {"M4A", "tagged.m4a", true, {A, T, L, "7", "128", "Am", "House", "~2500", C, "", "", "M4A", "#", "2011", LBL, m4aPath}},
        {"WMA", "tagged.wma", false, {A, T, L, "7", "128", "Am", "House", "~2500", C, "", "", "WMA", "#", "2011", LBL, "tagged.wma"}},
        {"WMA", "tagged.wma", true, {A, T, L, "7", "128", "Am", "House", "~2500", C, "", "", "WMA", "#", "2011", LBL, "tagged.wma"}},
        {"AIFF16", "tagged.aiff", false, {A, T, L, "7", "128", "Am", "House", "2000", C, "", "", "AIFF", "#", "2011", "", ""}},
    };
    std::map<std::string, QString> paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << (c.needPcm ? " with PCM" : " tags only"));
        // Two rows may share a file: it is copied and tagged for the first and reused for the
        // second.
        if (!paths.count(c.file))
            paths[c.file] = q(tagged::taggedCopy(c.format, c.file, tagged::sampleTags()));
        // A new reader for each row, so that no back end or cached field is left from the row
        // before.
        TagReader tags{vyr::ref_ptr<StateMap>(nullptr)};
        ASSERT_TRUE(tags.open(paths[c.file], c.needPcm, false));
        for (int i = 0; i < 16; ++i)
            expectField(tags.getField(i), c.fields[size_t(i)], i);
    }
    // No back end decodes AIFF for the analysis.
    EXPECT_FALSE(reader.open(paths["tagged.aiff"], true, false));
}

TEST_F(TagReaderFieldsTest, ZadTagsComeFirstAndEmptyOnesFallBackToTheBackEnd)
{
    const QString path = q(tagged::taggedCopy("MP3", "cached.mp3", tagged::sampleTags()));
    // Version 6 stores eleven fields (0 to 10): year, label and file name
    // are not among them.
    writeZad(path, 6, {"Zad Artist", "Zad Title", "", "3", "126.5", "Fm", "17", "180000", "a&/%&/%c", "ZAD", "320"});
    // The last argument false lets the analysis file answer; true, further down, skips it.
    ASSERT_TRUE(reader.open(path, false, false));
    EXPECT_EQ(reader.getField(0), "Zad Artist");
    EXPECT_EQ(reader.getField(1), "Zad Title");
    EXPECT_EQ(reader.getField(2), u("Ünïcødé Sessions")); // empty in the file: the tag
    EXPECT_EQ(reader.getField(3), "3");
    EXPECT_EQ(reader.getField(4), "126.5");
    // The stored "17" is looked up as a genre number.
    EXPECT_EQ(reader.getField(6), "Rock");
    EXPECT_EQ(reader.getField(7), "180000");
    // The one stored text "a&/%&/%c" answers fields 8, 9 and 10 as "a", "" and "c". Fields 9 and
    // 10 therefore have no stored string, and stored index 9, "ZAD", is field 11.
    EXPECT_EQ(reader.getField(8), "a");
    EXPECT_EQ(reader.getField(9), "");
    EXPECT_EQ(reader.getField(10), "c");
    EXPECT_EQ(reader.getField(11), "ZAD");
    EXPECT_EQ(reader.getField(12), "320");
    EXPECT_EQ(reader.getField(13), "2011"); // from the back end
    EXPECT_EQ(reader.getField(15), "");

    // Skipping the cache answers the tags themselves.
    ASSERT_TRUE(reader.open(path, false, true));
    EXPECT_EQ(reader.getField(0), u("Björk Ōtomo"));
    EXPECT_EQ(reader.getField(8), u("Ça va très bien"));
}

// The stored comment at index 8 is cut into fields 8, 9 and 10 at "&/%".
TEST_F(TagReaderFieldsTest, CustomTextsSplitAtTheSeparator)
{
    struct Case
    {
        const char* comment;
        const char* c1;
        const char* c2;
        const char* c3;
    };
    // Only the first two separators cut. In the last case the third text keeps the rest, "c&/%d",
    // and missing parts answer empty.
    const Case cases[] = {
        {"a&/%b&/%c", "a", "b", "c"}, {"a&/%&/%c", "a", "", "c"}, {"a&/%b", "a", "b", ""},
        {"a", "a", "", ""},           {"&/%b", "", "b", ""},      {"a&/%b&/%c&/%d", "a", "b", "c&/%d"},
    };
    const QString path = q(fixtures::copyOf("WAV16", "custom.wav"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        writeZad(path, 11, {"x", "y", "", "", "", "", "", "", c.comment, "", "", "", ""});
        ASSERT_TRUE(reader.open(path, false, false));
        EXPECT_EQ(reader.getField(8), c.c1);
        EXPECT_EQ(reader.getField(9), c.c2);
        EXPECT_EQ(reader.getField(10), c.c3);
    }
}

// Stores one raw text at a time and checks what the reader makes of it.
TEST_F(TagReaderFieldsTest, FieldCleanUpRules)
{
    struct Case
    {
        int number;
        const char* stored;
        const char* answer;
    };
    // Genre numbers are accepted bare or in brackets from 0 to 147; "200", "(255)" and "-1" answer
    // empty, and bracketed text such as "(RX)" loses its brackets. A lone "0" means no value for
    // fields 3, 4 and 13 but stays for field 12. Other numbers keep their spelling, such as "07",
    // and a line break of either kind becomes one space.
    const Case cases[] = {
        {6, "(2)", "Country"},   {6, "(17)", "Rock"},        {6, "(17)Rock", "Rock"}, {6, "17", "Rock"},
        {6, "Rock", "Rock"},     {6, "(255)", ""},           {6, "200", ""},          {6, "-1", ""},
        {6, "(RX)", "RX"},       {6, "147", "SynthPop"},     {6, "0", "Blues"},       {3, "0", ""},
        {4, "0", ""},            {13, "0", ""},              {12, "0", "0"},          {1, "a\r\nb\nc", "a b c"},
        {4, "128.0", "128.0"},   {3, "07", "07"},
    };
    const QString path = q(fixtures::copyOf("WAV16", "clean.wav"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " " << c.stored);
        std::vector<std::string> strings(13, "");
        strings[0] = "artist";
        // Fields 9 and 10 have no stored string, so later fields move down by two: field 13 is
        // index 11 and field 12 is index 10. Cases must not use 9 or 10 here.
        const int index = c.number >= 11 ? c.number - 2 : c.number; // field number to stored index
        strings[size_t(index)] = c.stored;
        writeZad(path, 11, strings);
        ASSERT_TRUE(reader.open(path, false, false));
        EXPECT_EQ(reader.getField(c.number), c.answer);
    }
    // The last track is still open, so these are empty because the numbers lie outside 0 to 15.
    EXPECT_EQ(reader.getField(-1), "");
    EXPECT_EQ(reader.getField(16), "");
}

TEST_F(TagReaderFieldsTest, EmptyArtistIsTheFileNameAndEmptyTitleStaysEmpty)
{
    // The extra dot shows that only the last extension is dropped.
    const QString path = q(fixtures::copyOf("WAV16", "My Song.v2.wav"));
    ASSERT_TRUE(reader.open(path, false, false));
    EXPECT_EQ(reader.getField(0), "My Song.v2");
    EXPECT_EQ(reader.getField(1), "");
}

// Field 7 tells which back end is active: 2000 from the tags, about 2500 from the decoder. The
// steps open the same track with equal and with changed needs.
TEST_F(TagReaderFieldsTest, OpenKeepsOrSwitchesTheBackEndByNeed)
{
    const QString path = q(tagged::taggedCopy("MP3", "switch.mp3", tagged::sampleTags()));
    ASSERT_TRUE(reader.open(path, false, false));
    EXPECT_EQ(reader.getField(7), "2000"); // TagLib: whole seconds
    ASSERT_TRUE(reader.open(path, false, false));
    EXPECT_EQ(reader.getField(7), "2000");
    ASSERT_TRUE(reader.open(path, true, false));
    EXPECT_NEAR(reader.getField(7).toDouble(), 2500, 60); // decoder: exact
    ASSERT_TRUE(reader.open(path, true, false));
    EXPECT_NEAR(reader.getField(7).toDouble(), 2500, 60);
    // Dropping the need for PCM must switch back, not keep the decoder.
    ASSERT_TRUE(reader.open(path, false, false));
    EXPECT_EQ(reader.getField(7), "2000");

    // A refused track leaves the open one as it was, its cached fields too.
    writeZad(path, 11, {"Cached", "", "", "", "", "", "", "", "", "", "", "", ""});
    // Opening the same path again must pick up the analysis file written since, or field 0 below
    // would still be the tag's artist.
    ASSERT_TRUE(reader.open(path, false, false));
    // Random bytes under an unknown extension stand for a track that cannot be opened; the empty
    // path is the second refusal.
    const std::string junk = fixtures::writeRandom("junk.xyz", 300, 3);
    EXPECT_FALSE(reader.open(q(junk), true, false));
    EXPECT_FALSE(reader.open("", false, false));
    EXPECT_EQ(reader.path(), path);
    EXPECT_EQ(reader.getField(0), "Cached");

    reader.close();
    EXPECT_EQ(reader.path(), "");
    EXPECT_EQ(reader.getField(1), "");
    EXPECT_EQ(reader.getTagValue("FILE", 0), "");
    EXPECT_TRUE(reader.list().isEmpty());
    reader.close(); // twice is harmless
}

TEST_F(TagReaderFieldsTest, RelativePathsAreTakenFromTheWorkingFolder)
{
    const QString path = q(tagged::taggedCopy("FLAC16", "relative.flac", tagged::sampleTags()));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(path).absolutePath()));
    // The result is kept and checked later, because a failing ASSERT leaves the test at once and
    // the process would stay in the changed working folder.
    const bool opened = reader.open("relative.flac", true, false);
    QDir::setCurrent(previous);
    ASSERT_TRUE(opened);
    // The reader reports the absolute path, not the relative one it was given.
    EXPECT_EQ(reader.path(), path);
    EXPECT_EQ(reader.getField(1), u("Tōkyō Nächte – 東京"));
}

TEST_F(TagReaderFieldsTest, GenreListHasTheNumberedNames)
{
    const QStringList genres = genreList();
    // Indices 0 to 147, the range that the genre rules above accept.
    ASSERT_EQ(genres.size(), 148);
    EXPECT_EQ(genres[0], "Blues");
    // Names are compared letter for letter, shortened ones included, because callers get them as
    // the text of field 6.
    EXPECT_EQ(genres[40], "AlternRock");
    EXPECT_EQ(genres[67], "Psychadelic");
    EXPECT_EQ(genres[136], "Christian Gangsta");
    EXPECT_EQ(genres[140], "Contemporary C");
    EXPECT_EQ(genres[147], "SynthPop");
}
