/*
 * Tests that plain-text property files load into a state map and save back out of it. Each test
 * writes a small file into a temporary folder, loads it, and checks property texts, property types
 * or the bytes of a saved copy. Loading can also collect the keys whose values match a pattern
 * into a list property, and saving follows lists of children from a root path. The fixture gives
 * each test its own map and folder, so nothing carries over from one test to the next.
 */
#include "TranslatorTestSupport.h"

#include "state/ChildList.h"
#include "state/ZorletStateMap.h"
#include "translators/ConstantsReader.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TextPropertyFile.h"

#include "tests/support/FullFilesystem.h"

#include <gtest/gtest.h>

#include <QDir>

#include <QFile>
#include <QTemporaryDir>

using namespace translatortest;

namespace {

class TextPropertyFileTest : public ::testing::Test
{
protected:
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};
    QTemporaryDir dir;

    // Returns the full path inside the temporary folder. An existing file of that name is
    // truncated, and the local QFile closes on return, so the bytes are on disk before a loader
    // opens the path.
    QString write(const char* name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // The marker text keeps a file that cannot be opened apart from one that is merely empty.
    QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Asks hasProperty() first, because property() hands back a usable property even for a path
    // not seen before. The two marker texts tell an absent property from one that holds no
    // translatable value.
    QString text(const char* path)
    {
        if (!map->hasProperty(path))
            return QStringLiteral("<none>");
        vyr::ref_ptr<Translator> t = map->property(path)->translator();
        return t ? t->string() : QStringLiteral("<no translator>");
    }

    // The marker entry keeps a property that holds no list apart from one that holds an empty
    // list.
    QStringList entriesOf(Property* p)
    {
        vyr::ref_ptr<StringListTranslator> t = p->translator<StringListTranslator>();
        return t ? t->entries() : QStringList({"<no list>"});
    }

    // How the colour-scheme loader reads a scheme file.
    void loadScheme(const QString& file)
    {
        vyr::ref_ptr<Property> colours = map->property("/Temp/SchemeColours");
        vyr::ref_ptr<Property> keys = map->property("/Temp/SchemeChildren");
        // The first pass collects only the keys with colour values. A failing ASSERT in this
        // helper leaves the helper alone, not the test that called it.
        ASSERT_TRUE(loadPropertiesFromTextFile(file, map.get(), "", colours.get(), "#[0-9a-fA-F]{6,8}", "/Scheme/"));
        // The second pass collects every key under the root, since ".*" matches an empty value as
        // well. The children list made from it decides what a later save writes, and in which
        // order.
        ASSERT_TRUE(loadPropertiesFromTextFile(file, map.get(), "/Scheme/", keys.get(), ".*", "/Scheme/"));
        map->property("/Scheme/children")->setValue(makeChildListStateFromList(entriesOf(keys.get())), true);
    }
};

} // namespace

TEST_F(TextPropertyFileTest, KeysAndValuesSplitAtTheFirstWhiteSpace)
{
    // Covers tab and blank separators, a carriage return before the line feed, blank lines, a key
    // without a value, a repeated key and a last line with no line feed.
    const QString file = write("Constants.txt",
                               "/Constants/NumFX\t5\n"
                               "/Constants/Spaced    7\r\n"
                               "   \n"
                               "\n"
                               "# /Constants/Comment 1\n"
                               "  # word\n"
                               "/Scheme/Fonts/Artist_win    Helvetica LT Condensed,10,-1,5,50,0,0,0,0,0  \n"
                               "/Constants/Bare\n"
                               "/Constants/Twice 1\n"
                               "/Constants/Twice 2");
    ASSERT_TRUE(loadPropertiesFromTextFileUnfiltered(file, map.get(), ""));
    EXPECT_EQ(text("/Constants/NumFX"), QString("5"));
    // The loader stores every value as text, even one that looks like a number. Turning it into a
    // number is left to ConstantsReader.
    EXPECT_EQ(map->property("/Constants/NumFX")->type(), StateType::String);
    EXPECT_EQ(text("/Constants/Spaced"), QString("7"));
    // Only a '#' in the first column starts a comment. Here blanks come before it, so '#' is read
    // as a key and "word" as its value.
    EXPECT_EQ(text("#"), QString("word"));
    // Only the first run of white space splits the line, so the blanks inside the font name stay,
    // while the two at the end of the line are dropped.
    EXPECT_EQ(text("/Scheme/Fonts/Artist_win"), QString("Helvetica LT Condensed,10,-1,5,50,0,0,0,0,0"));
    // A key alone on its line gets an empty string value, not an unset one.
    EXPECT_TRUE(text("/Constants/Bare").isEmpty());
    EXPECT_EQ(map->property("/Constants/Bare")->type(), StateType::String);
    // The later line wins when a key is repeated, which also shows that the final line is read
    // without a line feed.
    EXPECT_EQ(text("/Constants/Twice"), QString("2"));
    EXPECT_FALSE(map->hasProperty("# /Constants/Comment"));
    EXPECT_FALSE(map->hasProperty("/Constants/Comment"));
}

TEST_F(TextPropertyFileTest, PrefixIsPutInFrontOfEveryKey)
{
    const QString file = write("x.txt", "Key value\n");
    // The prefix is joined on as it stands, with no slash added: "/Pre" and "Key" give "/PreKey".
    ASSERT_TRUE(loadPropertiesFromTextFileUnfiltered(file, map.get(), "/Pre"));
    EXPECT_EQ(text("/PreKey"), QString("value"));
}

TEST_F(TextPropertyFileTest, ConstantsFileYieldsNumbersThroughTheReader)
{
    const QString file = write("Constants.txt",
                               "# tunable constants\n"
                               "/Constants/NumFX\t5\n"
                               "/Constants/Up 2.9\n"
                               "/Constants/Down -2.9\n"
                               "/Constants/Thousand 1e3\n"
                               "/Constants/Noise garbage\n");
    ASSERT_TRUE(loadPropertiesFromTextFileUnfiltered(file, map.get(), "", "/Constants/"));
    ConstantsReader constants(map.get(), "/Constants/");
    EXPECT_EQ(constants.readInt("NumFX", 4), 5);
    // Reading a fraction as an int cuts towards zero: 2.9 gives 2, and -2.9 below gives -2 where
    // rounding down would give -3.
    EXPECT_EQ(constants.readInt("Up", 0), 2);
    EXPECT_FLOAT_EQ(constants.readFloat("Up", 0.0f), 2.9f);
    EXPECT_EQ(constants.readInt("Down", 0), -2);
    EXPECT_FLOAT_EQ(constants.readFloat("Down", 0.0f), -2.9f);
    // Exponent form is accepted for an int too, so "1e3" reads as 1000.
    EXPECT_EQ(constants.readInt("Thousand", 0), 1000);
    // Text that is no number yields the caller's fallback, just as an absent key does, while
    // readString() still returns the text itself.
    EXPECT_EQ(constants.readInt("Noise", 42), 42);
    EXPECT_FLOAT_EQ(constants.readFloat("Noise", 0.5f), 0.5f);
    EXPECT_EQ(constants.readString("Noise", ""), QString("garbage"));
    EXPECT_EQ(constants.readInt("Absent", 4), 4);
}

TEST_F(TextPropertyFileTest, PatternCollectsKeysWhoseWholeValueMatches)
{
    // The pattern needs six to eight hex digits. C has five and D has nine, and E would pass if
    // the pattern could match just a part of the value.
    const QString file = write("s.scheme",
                               "/Scheme/A #131317\n"
                               "/Scheme/B #D0712366\n"
                               "/Scheme/C #12345\n"
                               "/Scheme/D #123456789\n"
                               "/Scheme/E x#131317\n"
                               "/Scheme/F\n"
                               "/Scheme/A #222222\n");
    vyr::ref_ptr<Property> colours = map->property("/Temp/Colours");
    ASSERT_TRUE(loadPropertiesFromTextFile(file, map.get(), "", colours.get(), "#[0-9a-fA-F]{6,8}"));
    // Keys are listed in file order, once for each matching line, so A appears twice although the
    // map holds it only once.
    EXPECT_EQ(entriesOf(colours.get()), QStringList({"/Scheme/A", "/Scheme/B", "/Scheme/A"}));

    vyr::ref_ptr<Property> all = map->property("/Temp/All");
    ASSERT_TRUE(loadPropertiesFromTextFile(file, map.get(), "", all.get(), ".*"));
    EXPECT_TRUE(entriesOf(all.get()).contains("/Scheme/F"));
}

TEST_F(TextPropertyFileTest, ResultIsSetEvenWhenNothingMatchesAndUntouchedWhenTheFileIsMissing)
{
    vyr::ref_ptr<Property> result = map->property("/Temp/R");
    const QString file = write("empty.txt", "");
    ASSERT_TRUE(loadPropertiesFromTextFile(file, map.get(), "", result.get(), ".*"));
    // An empty file still counts as loaded, and its result becomes an empty list instead of
    // staying unset.
    EXPECT_EQ(result->type(), StateType::StringList);
    EXPECT_TRUE(entriesOf(result.get()).isEmpty());

    vyr::ref_ptr<Property> untouched = map->property("/Temp/U");
    EXPECT_FALSE(loadPropertiesFromTextFile(dir.filePath("missing.txt"), map.get(), "", untouched.get(), ".*"));
    // A failed load leaves the result property unset, so a caller can tell it from a file in which
    // nothing matched.
    EXPECT_EQ(untouched->type(), State::Unset);
}

TEST_F(TextPropertyFileTest, FilesAreUtf8WithOrWithoutByteOrderMark)
{
    const QByteArray line = "/Scheme/Title Caf\xc3\xa9 \xe2\x82\xac\n";
    ASSERT_TRUE(loadPropertiesFromTextFileUnfiltered(write("a.txt", line), map.get(), ""));
    EXPECT_EQ(text("/Scheme/Title"), QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac"));
    // Overwrites the value between the two loads, so the last check cannot pass on what the first
    // load left behind.
    map->property("/Scheme/Title")->translator<StringTranslator>()->setString("x");
    // The three bytes in front are the UTF-8 byte order mark. If they were kept as part of the
    // first key, the value would land under another path and the title would still read "x".
    ASSERT_TRUE(loadPropertiesFromTextFileUnfiltered(write("b.txt", "\xef\xbb\xbf" + line), map.get(), ""));
    EXPECT_EQ(text("/Scheme/Title"), QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac"));
}

TEST_F(TextPropertyFileTest, LoaderRestrictedToARootLeavesOtherPropertiesAlone)
{
    LogCapture capture;
    map->property("/Engine/Master/Volume")->setValue(makeInt(5), true);
    // The three lines are one inside the root, one far outside it, and one that shares the letters
    // "/Scheme" but not the slash after them.
    const QString file = write("skin.scheme",
                               "/Scheme/Background #101010\n"
                               "/Engine/Master/Volume #202020\n"
                               "/Schemer/X 1\n");
    vyr::ref_ptr<Property> colours = map->property("/Temp/Colours");
    ASSERT_TRUE(loadPropertiesFromTextFile(file, map.get(), "", colours.get(), "#[0-9a-fA-F]{6,8}", "/Scheme/"));
    EXPECT_EQ(text("/Scheme/Background"), QString("#101010"));
    // The line's value matches the colour pattern, yet the path is outside the root, so the
    // integer stays and the key is not listed either.
    EXPECT_EQ(map->property("/Engine/Master/Volume")->type(), StateType::Integer);
    EXPECT_FALSE(map->hasProperty("/Schemer/X"));
    EXPECT_EQ(entriesOf(colours.get()), QStringList({"/Scheme/Background"}));
    EXPECT_TRUE(logContains("lies outside"));
}

TEST_F(TextPropertyFileTest, TextReplacesAValueOfAnotherType)
{
    map->property("/P")->setValue(makeInt(3), true);
    // The old type does not limit the new value: the property turns from an integer into a string.
    setPropertyFromText(map.get(), "/P", "three");
    EXPECT_EQ(map->property("/P")->type(), StateType::String);
    EXPECT_EQ(text("/P"), QString("three"));
}

TEST_F(TextPropertyFileTest, SchemeFileRoundTripsByteForByte)
{
    // Uses the form the saver writes, with one tab after the key and a line feed at the end. A
    // file separated by blanks would load as well but come back with tabs.
    const QByteArray scheme = "/Scheme/Background\t#131317\n"
                              "/Scheme/Border\t#D0712366\n"
                              "/Scheme/Fonts/Artist_win\tHelvetica LT Condensed,10,-1,5,50,0,0,0,0,0\n"
                              "/Scheme/Label\tSch\xc3\xa9ma \xe2\x82\xac\n"
                              "/Scheme/Empty\t\n";
    const QString in = write("Default.scheme", scheme);
    loadScheme(in);
    // The count includes /Scheme/Empty, whose line must survive the save with its tab and no
    // value.
    EXPECT_EQ(ChildList::names(map->property("/Scheme/children")->state()).size(), 5);

    const QString out = dir.filePath("Saved.scheme");
    ASSERT_TRUE(savePropertiesToTextFile(out, map.get(), "/Scheme/"));
    EXPECT_EQ(read(out), scheme);

    // And once more through a second map, from the saved file.
    vyr::ref_ptr<StateMap> first = map;
    // A fresh map with the same factory ensures that the second save can only draw on what the
    // saved file contained.
    map = vyr::ref_ptr<StateMap>(new ZorletStateMap(factory, nullptr));
    loadScheme(out);
    const QString again = dir.filePath("Again.scheme");
    ASSERT_TRUE(savePropertiesToTextFile(again, map.get(), "/Scheme/"));
    EXPECT_EQ(read(again), scheme);
}

TEST_F(TextPropertyFileTest, SavingWalksListsOfFullPathsDepthFirst)
{
    // Children are named by full path. Fonts comes first, so everything below it is written before
    // Border.
    map->property("/Scheme/children")->setValue(makeChildListStateFromList({"/Scheme/Fonts", "/Scheme/Border"}), true);
    // Nothing ever creates /Scheme/Fonts/Gone, so the walk must pass over a listed path that has
    // no property.
    map->property("/Scheme/Fonts/children")->setValue(makeChildListStateFromList({"/Scheme/Fonts/A", "/Scheme/Fonts/Gone"}), true);
    setPropertyFromText(map.get(), "/Scheme/Fonts/A", "Sans");
    setPropertyFromText(map.get(), "/Scheme/Border", "#000000");
    map->property("/Scheme/Fonts/Unset"); // no translator: never written
    const QString out = dir.filePath("walk.scheme");
    ASSERT_TRUE(savePropertiesToTextFile(out, map.get(), "/Scheme/"));
    EXPECT_EQ(read(out), QByteArray("/Scheme/Fonts/A\tSans\n/Scheme/Border\t#000000\n"));

    // A root without a children list is no error: the save succeeds and replaces the earlier
    // contents with an empty file.
    ASSERT_TRUE(savePropertiesToTextFile(out, map.get(), "/Nothing/"));
    EXPECT_EQ(read(out), QByteArray());
}

TEST_F(TextPropertyFileTest, FailedSaveLeavesTheOldFile)
{
    LogCapture capture;
    const QString out = write("old.scheme", "/Scheme/Old\t1\n");
    map->property("/Scheme/children")->setValue(makeChildListStateFromList({"/Scheme/A", "/Scheme/Bad"}), true);
    setPropertyFromText(map.get(), "/Scheme/A", "x");
    // A children property that holds an integer cannot be walked, which makes the whole save fail.
    map->property("/Scheme/Bad/children")->setValue(makeInt(1), true);
    EXPECT_FALSE(savePropertiesToTextFile(out, map.get(), "/Scheme/"));
    // /Scheme/A comes before the bad entry and could have been written, but a save takes effect as
    // a whole or not at all.
    EXPECT_EQ(read(out), QByteArray("/Scheme/Old\t1\n"));

    EXPECT_FALSE(savePropertiesToTextFile(dir.filePath("no/such/folder/x.scheme"), map.get(), "/Scheme/"));
}

TEST_F(TextPropertyFileTest, SchemeSaveOnAFullDiskKeepsTheOldFileAndSaysWhy)
{
    const QByteArray old = "/Scheme/Background\t#131317\n/Scheme/Border\t#D0712366\n";
    setPropertyFromText(map.get(), "/Scheme/Background", "#000000");
    map->property("/Scheme/children")->setValue(makeChildListStateFromList({"/Scheme/Background"}), true);
    QDir(dir.path()).mkdir("Schemes");
    const QString folder = dir.filePath("Schemes");
    const QString path = folder + "/Mine.scheme";
    // The first callback puts the old scheme in place. The second saves over it and returns its
    // complaints as text, so an empty string means that all checks passed.
    const std::string failed = testsupport::runOnFullFilesystem(
        folder.toStdString(),
        [&] {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(old);
        },
        [&]() -> std::string {
            LogCapture capture;
            std::string out;
            if (savePropertiesToTextFile(path, map.get(), "/Scheme/"))
                out += "the save reported success; ";
            if (read(path) != old)
                out += "the old scheme changed to " + std::to_string(read(path).size()) + " bytes; ";
            if (!logContains(path + " could not be saved: " + QString::fromStdString(testsupport::fullDiskError())))
                out += "the reason was not logged: " + logLines().join('|').toStdString() + "; ";
            QStringList files = QDir(folder).entryList(QDir::Files);
            files.sort();
            // The new text must leave no partial or temporary file behind, so only the old scheme
            // and the filler may remain. The names are sorted first to make the comparison
            // independent of listing order.
            if (files != QStringList({"Mine.scheme", "filler"}))
                out += "files: " + files.join(',').toStdString();
            return out;
        });
    EXPECT_EQ(failed, "");
}

TEST_F(TextPropertyFileTest, ListThatLeadsBackIntoItselfEnds)
{
    LogCapture capture;
    // The list of /Loop names /Loop itself after the leaf, so a walk that did not remember where
    // it had been would never end.
    map->property("/Loop/children")->setValue(makeChildListStateFromList({"/Loop/Leaf", "/Loop"}), true);
    setPropertyFromText(map.get(), "/Loop/Leaf", "v");
    const QString out = dir.filePath("loop.txt");
    // A loop does not fail the save: the leaf is written once, the repeated entry is skipped, and
    // the log says why.
    ASSERT_TRUE(savePropertiesToTextFile(out, map.get(), "/Loop/"));
    EXPECT_EQ(read(out), QByteArray("/Loop/Leaf\tv\n"));
    EXPECT_TRUE(logContains("leads back into itself"));
}
