// The song record, its field map, the custom-text joining and the location
// prefixes.
#include "media/ProviderPrefix.h"
#include "tests/support/LogCapture.h"
#include "media/Song.h"
#include "media/SongsTable.h"

#include <gtest/gtest.h>

namespace {

// One input and what the song must report after being built from it. The last field also decides
// whether the log has to stay empty.
struct SplitCase
{
    const char* fullPath;
    const char* provider;
    const char* path;
    const char* stored; // fullPath() afterwards
    const char* logged; // part of the critical line, or "" for none
};

} // namespace

TEST(SongRecordTest, FullPathSplitsAfterSecondSlash)
{
    // In "/Crates/C:/Music/a.mp3" the second slash ends the provider, and the rest is the path,
    // which may begin with a slash of its own. An unknown provider is still split off and only
    // logged. Text without a leading slash leaves both parts empty, yet fullPath() returns it
    // whole.
    const SplitCase cases[] = {
        {"/Crates/C:/Music/a.mp3", "/Crates/", "C:/Music/a.mp3", "/Crates/C:/Music/a.mp3", ""},
        {"/FileSystem//music/a.mp3", "/FileSystem/", "/music/a.mp3", "/FileSystem//music/a.mp3", ""},
        {"C:/Music/a.mp3", "", "", "C:/Music/a.mp3", "Invalid song path:"},
        {"/Music", "", "/Music", "/Music", "Unknown data provider for /Music"},
        {"/Foo/a.mp3", "/Foo/", "a.mp3", "/Foo/a.mp3", "Unknown data provider for a.mp3"},
    };
    for (const SplitCase& c : cases) {
        // A new capture for each case, so a line logged by one case is not counted in the next.
        LogCapture log;
        Song song{QString::fromUtf8(c.fullPath)};
        EXPECT_EQ(song.provider(), QString::fromUtf8(c.provider)) << c.fullPath;
        EXPECT_EQ(song.path(), QString::fromUtf8(c.path)) << c.fullPath;
        EXPECT_EQ(song.fullPath(), QString::fromUtf8(c.stored)) << c.fullPath;
        if (*c.logged)
            EXPECT_EQ(log.count(QString::fromUtf8(c.logged)), 1) << c.fullPath;
        else
            EXPECT_TRUE(log.lines().isEmpty()) << c.fullPath;
    }
}

TEST(SongRecordTest, BackslashStaysAFileNameCharacter)
{
    Song song("/Crates/", "C:\\Music\\a.mp3");
    EXPECT_EQ(song.path(), "C:\\Music\\a.mp3");
    // The full path is the provider and the path put together with nothing between them, so the
    // provider has to bring its closing slash.
    EXPECT_EQ(song.fullPath(), "/Crates/C:\\Music\\a.mp3");
}

TEST(SongRecordTest, NewSongHasNoRowNoTagsAndIsAvailable)
{
    Song song("/Crates/", "a.mp3");
    // -1 marks a song that has no row in the table yet.
    EXPECT_EQ(song.id(), -1);
    EXPECT_TRUE(song.timestamp().isNull());
    EXPECT_TRUE(song.isAvailable());
    for (int field = 0; field < SongsTable::tagFieldCount; ++field)
        EXPECT_TRUE(SongsTable::songGetValue(song, field).isEmpty()) << field;
}

TEST(SongRecordTest, CustomOneIsKeptOnOneLine)
{
    Song song("/Crates/", "a.mp3");
    // A carriage return and line feed pair becomes one space, not two. The same rule has to hold
    // when the field map does the writing, as field 6 shows.
    song.setCustom1("a\r\nb");
    EXPECT_EQ(song.custom1(), "a b");
    SongsTable::songSetValue(song, 6, "c\nd");
    EXPECT_EQ(song.custom1(), "c d");
}

TEST(SongRecordTest, FieldMapReadsAndWritesEveryTagField)
{
    // The position in this list is the field number, so reordering the fields breaks the test.
    const char* const columns[] = {"title", "artist", "album", "year", "track", "genre", "custom1", "custom2",
                                   "custom3", "type", "label", "length", "bitrate", "key", "bpm"};
    Song song("/Crates/", "C:/Music/a.mp3");
    for (int field = 0; field < SongsTable::tagFieldCount; ++field) {
        EXPECT_EQ(SongsTable::nameOf(field), columns[field]);
        EXPECT_EQ(SongsTable::columnName(field), columns[field]);
        // Every field gets a different value and all are written before any is read back, so two
        // numbers that share one member would show up.
        SongsTable::songSetValue(song, field, QStringLiteral("v%1").arg(field));
    }
    EXPECT_EQ(song.title(), "v0");
    EXPECT_EQ(song.custom1(), "v6");
    EXPECT_EQ(song.key(), "v13");
    EXPECT_EQ(song.bpm(), "v14");
    for (int field = 0; field < SongsTable::tagFieldCount; ++field)
        EXPECT_EQ(SongsTable::songGetValue(song, field), QStringLiteral("v%1").arg(field));

    EXPECT_EQ(SongsTable::nameOf(16), "path");
    // Field 16 reads as the part after the last slash, not as the whole path. A path without a
    // slash comes back unchanged.
    EXPECT_EQ(SongsTable::songGetValue(song, 16), "a.mp3");
    EXPECT_EQ(SongsTable::songGetValue(Song("/Crates/", "a.mp3"), 16), "a.mp3");
}

TEST(SongRecordTest, InvalidFieldIsLoggedAndChangesNothing)
{
    Song song("/Crates/", "a.mp3");
    LogCapture log;
    // 15 lies between the last tag field and the path field and belongs to neither.
    EXPECT_TRUE(SongsTable::nameOf(15).isEmpty());
    EXPECT_TRUE(SongsTable::songGetValue(song, 15).isEmpty());
    // 16 has a name and a readable value but no column name, and it cannot be written: the path
    // stays "a.mp3" after the attempt below.
    EXPECT_TRUE(SongsTable::columnName(16).isEmpty());
    SongsTable::songSetValue(song, 16, "b.mp3");
    SongsTable::songSetValue(song, -1, "x");
    EXPECT_EQ(song.path(), "a.mp3");
    EXPECT_EQ(log.count("SongsTable::nameOf(). Invalid field 15"), 1);
    EXPECT_EQ(log.count("SongsTable::songGetValue(). Invalid field 15"), 1);
    EXPECT_EQ(log.count("SongsTable::songSetValue(). Invalid field 16"), 1);
    EXPECT_EQ(log.count("SongsTable::songSetValue(). Invalid field -1"), 1);
}

TEST(SongRecordTest, CopyTagsKeepsIdentity)
{
    Song from("/Crates/", "a.mp3");
    for (int field = 0; field < SongsTable::tagFieldCount; ++field)
        SongsTable::songSetValue(from, field, QStringLiteral("t%1").arg(field));
    // Replaces the value from the loop with one holding a line break, which the source already
    // stores as "x y".
    from.setCustom1("x\ny");
    Song to("/PlayLists/", "b.mp3");
    // Row number, path and availability are given values unlike the source's, so a copy that took
    // them along would be noticed.
    to.setId(7);
    to.setAvailable(false);
    to.copyTags(from);
    EXPECT_EQ(to.title(), "t0");
    EXPECT_EQ(to.custom1(), "x y");
    EXPECT_EQ(to.bpm(), "t14");
    EXPECT_EQ(to.id(), 7);
    EXPECT_EQ(to.fullPath(), "/PlayLists/b.mp3");
    EXPECT_FALSE(to.isAvailable());
}

TEST(SongRecordTest, CustomFieldsJoinAndSplit)
{
    struct Case
    {
        const char* c1;
        const char* c2;
        const char* c3;
        const char* joined;
    };
    // Separators are written only up to the last filled field. "a", "", "c" needs two in a row to
    // keep "c" in third place, while "a", "b", "" needs just one and three empty fields give empty
    // text.
    const Case cases[] = {
        {"a", "", "c", "a&/%&/%c"}, {"a", "b", "", "a&/%b"}, {"a", "b", "c", "a&/%b&/%c"},
        {"a", "", "", "a"},         {"", "", "c", "&/%&/%c"}, {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinCustomFields(c.c1, c.c2, c.c3), c.joined);
        // Filled beforehand, so the split has to clear the fields that the text does not mention:
        // "a" must leave the second and third empty.
        QString c1 = "x", c2 = "x", c3 = "x";
        splitCustomFields(c.joined, c1, c2, c3);
        EXPECT_EQ(c1, c.c1) << c.joined;
        EXPECT_EQ(c2, c.c2) << c.joined;
        EXPECT_EQ(c3, c.c3) << c.joined;
    }
    EXPECT_EQ(customFieldSeparator, "&/%");
}

TEST(SongRecordTest, LengthTextReadsInSecondsByFieldCount)
{
    // Two parts are minutes and seconds, three add hours: 1:02:03 is 3600 + 120 + 3 = 3723.
    // Minutes may exceed 59, and outer blanks are ignored. Any other count of parts, an empty
    // part, a sign or a letter gives -1, as do minutes too large for 32 bits.
    const std::pair<const char*, qint64> cases[] = {
        {"3:45", 225},  {"1:02:03", 3723}, {"75:30", 4530}, {" 0:07 ", 7}, {"", -1},    {"3", -1},
        {"1:2:3:4", -1}, {"3:-5", -1},     {"a:10", -1},   {"3:", -1},    {"+3:10", -1}, {"99999999999:00", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(songLengthSeconds(c.first), c.second) << c.first;
}

TEST(ProviderPrefixTest, TypesMapToPrefixesInOrder)
{
    // The index is the provider type, so this order is part of the contract.
    const char* const prefixes[] = {"/Crates/", "/PlayLists/", "/Database/", "/FileSystem/", "/Music/",
                                    "/Snapshots/", "/iTunes/", "/iPod/", "/Desktop/"};
    for (int type = 0; type < dataProviderTypeCount; ++type) {
        EXPECT_STREQ(dataProviderPrefix(type), prefixes[type]);
        EXPECT_TRUE(isProviderPrefix(prefixes[type]));
        EXPECT_EQ(providerPrefixOf(QString(prefixes[type]) + "x/y", true), prefixes[type]);
    }
    LogCapture log;
    // A type outside the range gives a readable placeholder, not a null pointer, so the result can
    // still be printed or compared.
    EXPECT_STREQ(dataProviderPrefix(9), "<invalid>");
    EXPECT_STREQ(dataProviderPrefix(-1), "<invalid>");
    EXPECT_EQ(log.count("Invalid data provider type 9"), 1);
}

TEST(ProviderPrefixTest, PrefixesAreWholeAndCaseSensitive)
{
    EXPECT_FALSE(isProviderPrefix("/Crates"));
    EXPECT_FALSE(isProviderPrefix("/crates/"));
    EXPECT_FALSE(isProviderPrefix(""));
    LogCapture log;
    // The second argument decides only whether a failure is logged. The answer for an unknown
    // prefix is empty either way.
    EXPECT_EQ(providerPrefixOf("/Crates/House", false), "/Crates/");
    EXPECT_TRUE(providerPrefixOf("/crates/House", false).isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(providerPrefixOf("/crates/House", true).isEmpty());
    EXPECT_EQ(log.count("Invalid provider path: /crates/House"), 1);
}

TEST(ProviderPrefixTest, RemovePrefixOnlyStripsItsOwn)
{
    struct Case
    {
        const char* text;
        const char* prefix;
        const char* result;
    };
    // The text changes only when it starts with the whole prefix. Another provider's prefix stays,
    // and so does "/Crates", which lacks the closing slash.
    const Case cases[] = {
        {"/Music/C:/Users", "/FileSystem/", "/Music/C:/Users"},
        {"/Music/C:/Users", "/Music/", "C:/Users"},
        {"/Crates/", "/Crates/", ""},
        {"/Crates", "/Crates/", "/Crates"},
    };
    for (const Case& c : cases) {
        // removePrefix edits its argument in place, so each case works on a copy.
        QString text = c.text;
        removePrefix(text, c.prefix);
        EXPECT_EQ(text, c.result) << c.text;
    }
}
