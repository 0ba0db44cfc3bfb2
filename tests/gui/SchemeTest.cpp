/*
 * Builds skins with scheme files in a temporary folder, starts the GUI on them and works it
 * through its properties: a name written to a field or a trigger switched on is a command, carried
 * out before the call returns. The results are read from the scheme files, the properties under
 * /Scheme/, the list of names and the log. The skin must be in place before the GUI starts, which
 * startPlain() and startPacked() see to. The chosen scheme is also saved in QSettings and so
 * outlasts a GUI.
 */
#include "GuiTestSupport.h"

#include "tests/support/DropPrivileges.h"
#include "gui/SchemeDirectory.h"
#include "state/ChildList.h"
#include "tests/state/StateTestSupport.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/TextPropertyFile.h"

#include <QDirIterator>

#include <sys/stat.h>

using statetest::logContains;

namespace {

// Key, tab, value and newline, as the GUI writes them, because tests compare whole files byte by
// byte. The title has characters of two and three bytes in UTF-8, so a wrong encoding on the way
// in or out would show.
const QByteArray mine = "/Scheme/Background\t#111111\n/Scheme/Fonts/Artist_win\tSans,9,-1,5,50,0,0,0,0,0\n"
                        "/Scheme/Title\tSch\xc3\xa9ma \xe2\x82\xac\n";
const QByteArray night = "/Scheme/Background\t#222222\n";
// The three contents have different backgrounds, so that one property tells which file is loaded.
// The border is in this one alone.
const QByteArray skinDefault = "/Scheme/Background\t#000001\n/Scheme/Border\t#000002\n";

class SchemeTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The saved name is not in the test's folder; one left by an earlier test would decide
        // which scheme the next GUI selects.
        QSettings().remove(QStringLiteral("Scheme"));
    }
    void TearDown() override
    {
        // The GUI was given a plain pointer to the map, so it must go before the base class tears
        // down.
        gui.reset();
        QSettings().remove(QStringLiteral("Scheme"));
        GuiTest::TearDown();
    }

    // A plain (writable) skin "Default" with these scheme files.
    void startPlain(const QMap<QString, QByteArray>& schemes)
    {
        skins.writeFile("root/Default/main.qml", plainScene());
        for (auto it = schemes.cbegin(); it != schemes.cend(); ++it)
            skins.writeFile("root/Default/Schemes/" + it.key(), it.value());
        // Without this reset the new variable object would be built first and the old one
        // destroyed after it, too late to leave the new value alone if its end restores the old.
        // Tests that start several times depend on the order.
        root.reset();
        root = std::make_unique<ScopedVariable>("ZORLET_GUI_SKINS_DIRECTORY", QFile::encodeName(skins.path("root")));
        start();
    }
    // A packed (read-only) skin "Default", with the user's skin folder.
    void startPacked(const QMap<QString, QByteArray>& schemes)
    {
        QMap<QString, QByteArray> files{{"Skins/Default/main.qml", plainScene()}};
        for (auto it = schemes.cbegin(); it != schemes.cend(); ++it)
            files.insert("Skins/Default/Schemes/" + it.key(), it.value());
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(skins.addContainer("skins.vfsb", files));
        // The user's folder must be set before start(), because the GUI is built and initialised
        // there.
        map->property("/Engine/Locations/SkinPath")->setValue(makeStringState(userSkins().toUtf8()), true);
        start();
    }
    void start()
    {
        // Ends the old GUI before the next one is built, so two never work on the same map at
        // once.
        gui.reset();
        gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
        gui->init();
    }
    QString userSkins() const { return skins.path("user/Skins"); }
    QString plainSchemes() const { return skins.path("root/Default/Schemes"); }

    QString text(const char* path) const
    {
        vyr::ref_ptr<Translator> t = map->property(path)->translator();
        return t ? t->string() : QStringLiteral("<none>");
    }
    // The pointer comes from a temporary reference and holds nothing itself, so callers fetch it
    // anew for each use instead of storing it.
    StringListTranslator* select() const
    {
        return map->property("/GUI/SelectScheme")->translator<StringListTranslator>().get();
    }
    QString selected() const { return select()->string(); }
    // Selects by name through the position in the current list, so the name must already be
    // listed. A missing name fails here and leaves the selection as it was.
    void choose(const QString& name)
    {
        const int index = int(select()->entries().indexOf(name));
        ASSERT_GE(index, 0) << name.toStdString();
        select()->setIndex(index);
    }
    // Setting the text is the command itself. The tests show the new and duplicate fields empty
    // again afterwards, after a refused name too.
    void setField(const char* leaf, const QString& value)
    {
        map->property(QByteArray("/GUI/") + leaf)->translator<StringTranslator>()->setString(value);
    }
    TwoStateTranslator* trigger(const char* leaf) const
    {
        return map->property(QByteArray("/GUI/") + leaf)->translator<TwoStateTranslator>().get();
    }
    // An absent file reads as "<missing>", so it cannot pass for an empty one.
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Every file below the test's folder, to see that nothing lands elsewhere.
    QStringList allFiles() const
    {
        QStringList files;
        for (QDirIterator it(skins.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            files << it.next();
        // QDirIterator promises no order; sorting makes two calls comparable.
        files.sort();
        return files;
    }

    std::unique_ptr<ScopedVariable> root;
    std::unique_ptr<ZorletGUI> gui;
};

TEST_F(SchemeTest, FileLinesBecomeSchemePropertiesAndColoursAreListed)
{
    struct Case
    {
        const char* key;
        const char* value; // nullptr: no property
        bool colour;
    };
    // The order counts: the expected colour list is gathered from these rows and must match the
    // GUI's. A "#" with six, seven or eight digits is listed as a colour, one with five is stored
    // as plain text.
    const Case cases[] = {
        {"/Scheme/KeyOnly", "", false},
        {"/Scheme/Seven", "#1234567", true},
        {"/Scheme/Eight", "#12345678", true},
        {"/Scheme/Five", "#12345", false},
        {"/Scheme/CrLf", "#0A0B0C", true},
        {"/Scheme/Spaced", "a b", false},
        {"/Scheme/Hidden", nullptr, false},
    };
    // Must exist before the start, since the message about the stray key comes while the file is
    // loaded.
    LogCapture capture;
    startPlain({{"Default.scheme", "/Scheme/KeyOnly\n"
                                   "  # word\n"
                                   "# /Scheme/Hidden x\n"
                                   "/Scheme/Seven #1234567\n"
                                   "/Scheme/Eight\t#12345678\n"
                                   "/Scheme/Five #12345\n"
                                   "/Scheme/CrLf #0A0B0C\r\n"
                                   "\n"
                                   "  /Scheme/Spaced   a b  \n"}});
    EXPECT_EQ(selected(), "Default");
    QStringList colours;
    for (const Case& c : cases) {
        if (c.value)
            EXPECT_EQ(text(c.key), c.value) << c.key;
        else
            EXPECT_FALSE(map->hasProperty(c.key)) << c.key;
        if (c.colour)
            colours << QString::fromLatin1(c.key);
    }
    EXPECT_EQ(map->property("/GUI/SchemeColorList")->translator<StringListTranslator>()->entries(), colours);
    // Seven cases less the commented-out one leave six properties.
    EXPECT_EQ(ChildList::names(map->property("/Scheme/children")->state()).size(), 6u);
    // "  # word" is a line with the key "#", not a comment; it lies outside
    // "/Scheme/" and is not stored.
    EXPECT_TRUE(logContains("key # lies outside"));
}

TEST_F(SchemeTest, NewSchemeSavesTheDefaultValuesUnderTheNameAndSelectsIt)
{
    startPlain({{"Default.scheme", skinDefault}, {"Mine.scheme", mine}});
    // Another scheme is selected first, so the file written below shows that a new scheme takes
    // the values of Default and not those of the selection.
    choose("Mine");
    EXPECT_EQ(text("/Scheme/Background"), "#111111");
    setField("NewScheme", "Fresh");
    EXPECT_EQ(read(plainSchemes() + "/Fresh.scheme"), skinDefault);
    EXPECT_EQ(selected(), "Fresh");
    EXPECT_EQ(QSettings().value("Scheme").toString(), "Fresh");
    EXPECT_EQ(text("/GUI/NewScheme"), "");
    EXPECT_EQ(text("/GUI/DuplicateScheme"), "");
    EXPECT_EQ(gui->schemeNames(), QStringList({"Default", "Fresh", "Mine"}));
    EXPECT_TRUE(trigger("DeleteScheme")->editable());
}

TEST_F(SchemeTest, DuplicateNamesItsFileWithOrWithoutTheSuffix)
{
    struct Case
    {
        const char* text;
        const char* file;
        const char* selected;
    };
    // The suffix is compared with its case here: "Copy.scheme" is used as it is, while
    // "Big.SCHEME" gets a second suffix and keeps the first as part of its name.
    for (const Case& c : {Case{"Copy.scheme", "Copy.scheme", "Copy"}, Case{"Big.SCHEME", "Big.SCHEME.scheme", "Big.SCHEME"},
                          Case{"Plain", "Plain.scheme", "Plain"}}) {
        startPlain({{"Default.scheme", skinDefault}, {"Mine.scheme", mine}});
        choose("Mine");
        setField("DuplicateScheme", c.text);
        EXPECT_EQ(read(plainSchemes() + "/" + c.file), mine) << c.text;
        EXPECT_EQ(selected(), c.selected) << c.text;
        EXPECT_EQ(text("/Scheme/Background"), "#111111") << c.text;
        EXPECT_EQ(text("/GUI/DuplicateScheme"), "") << c.text;
        // The GUI goes before its selected file is removed; the next round writes the skin and
        // starts again.
        gui.reset();
        QFile::remove(plainSchemes() + "/" + c.file);
    }
}

TEST_F(SchemeTest, DefaultCannotBeDeletedOrOverwritten)
{
    startPlain({{"Default.scheme", skinDefault}, {"Mine.scheme", mine}});
    choose("Mine");
    EXPECT_TRUE(trigger("DeleteScheme")->editable());
    choose("Default");
    EXPECT_FALSE(trigger("DeleteScheme")->editable());
    EXPECT_FALSE(trigger("ApplySchemeChange")->editable());
    // Changes the value in memory, so that a write to the file would show. The three commands
    // after it, apply, delete and duplicate onto its own name, must all leave the file as it was.
    setPropertyFromText(map.get(), "/Scheme/Background", "#ABCDEF");
    trigger("ApplySchemeChange")->setOn(true);
    trigger("DeleteScheme")->setOn(true);
    setField("DuplicateScheme", "Default.scheme");
    EXPECT_EQ(read(plainSchemes() + "/Default.scheme"), skinDefault);
    EXPECT_EQ(gui->schemeNames(), QStringList({"Default", "Mine"}));
}

TEST_F(SchemeTest, ApplyWritesTheSelectedSchemeAndDeleteRemovesIt)
{
    startPlain({{"Default.scheme", skinDefault}, {"Mine.scheme", mine}});
    choose("Mine");
    setPropertyFromText(map.get(), "/Scheme/Background", "#ABCDEF");
    trigger("ApplySchemeChange")->setOn(true);
    // The trigger goes back to off by itself, ready for the next use.
    EXPECT_FALSE(trigger("ApplySchemeChange")->isOn());
    // One value differs from the file as it was; the other lines, the UTF-8 title among them, must
    // come back unchanged.
    QByteArray applied = mine;
    applied.replace("#111111", "#ABCDEF");
    EXPECT_EQ(read(plainSchemes() + "/Mine.scheme"), applied);
    trigger("DeleteScheme")->setOn(true);
    EXPECT_FALSE(QFile::exists(plainSchemes() + "/Mine.scheme"));
    // With its file gone the scheme cannot stay selected, so Default is selected and its values
    // are loaded.
    EXPECT_EQ(selected(), "Default");
    EXPECT_EQ(text("/Scheme/Background"), "#000001");
}

TEST_F(SchemeTest, VanishedFileLoadsTheBuiltInScheme)
{
    startPlain({{"Default.scheme", skinDefault}, {"Mine.scheme", mine}});
    // Removed after the start, so the list still has the name and choose() can find it, but there
    // is no file to load.
    QFile::remove(plainSchemes() + "/Mine.scheme");
    choose("Mine");
    EXPECT_EQ(text("/Scheme/Background"), "#131317");
    EXPECT_EQ(text("/Scheme/Record"), "#1E0000");
    EXPECT_EQ(text("/Scheme/Fonts/ToolTip_win"), "DejaVu Sans Condensed,8,-1,5,75,0,0,0,0,0");
    EXPECT_EQ(map->property("/GUI/SchemeColorList")->translator<StringListTranslator>()->entries().size(), 180);
}

TEST_F(SchemeTest, NamesThatLeaveTheFolderAreRefused)
{
    startPlain({{"Default.scheme", skinDefault}, {"Mine.scheme", mine}});
    choose("Mine");
    // Taken before the attempts and compared after all ten of them, so a file written anywhere
    // below the test's folder would show.
    const QStringList before = allFiles();
    for (const char* leaf : {"NewScheme", "DuplicateScheme"})
        for (const QString& name : {QString("../x"), QString("a/b"), QString(".."), QString("a\\b"), QString("t\tab")}) {
            LogCapture capture;
            setField(leaf, name);
            EXPECT_TRUE(logContains("is no scheme name")) << leaf << " " << name.toStdString();
            EXPECT_EQ(text("/GUI/NewScheme"), "") << leaf;
            EXPECT_EQ(text("/GUI/DuplicateScheme"), "") << leaf;
            EXPECT_EQ(selected(), "Mine") << leaf;
        }
    EXPECT_EQ(allFiles(), before);
}

TEST_F(SchemeTest, UnusableSavedNameIsReadAsDefault)
{
    // The name is saved before the start, because that is when it is read. Each of the four must
    // be logged and replaced by Default.
    for (const QString& saved : {QString("../Mine"), QString(""), QString("a/b"), QString("x\ny")}) {
        QSettings().setValue("Scheme", saved);
        LogCapture capture;
        startPlain({{"Default.scheme", skinDefault}, {"Mine.scheme", mine}});
        EXPECT_EQ(selected(), "Default") << saved.toStdString();
        EXPECT_EQ(text("/Scheme/Background"), "#000001");
        EXPECT_TRUE(logContains("names no file")) << saved.toStdString();
        gui.reset();
    }
}

TEST_F(SchemeTest, SaveExportsToAPathEndingInTheSuffix)
{
    startPlain({{"Default.scheme", skinDefault}, {"Mine.scheme", mine}});
    choose("Mine");
    // For an export the case of the suffix does not matter: ".SCHEME" is accepted and the path is
    // used as given.
    const QString exported = skins.path("export/Out.SCHEME");
    QDir().mkpath(skins.path("export"));
    setField("SaveScheme", exported);
    EXPECT_EQ(read(exported), mine);
    // Started after the good export, so the message found below belongs to the refused path.
    LogCapture capture;
    setField("SaveScheme", skins.path("export/out.txt"));
    EXPECT_FALSE(QFile::exists(skins.path("export/out.txt")));
    EXPECT_TRUE(logContains("does not end in"));
}

TEST_F(SchemeTest, ReadOnlySkinKeepsTheUsersSchemesInTheUserFolder)
{
    startPacked({{"Default.scheme", skinDefault}, {"Night.scheme", night}});
    EXPECT_EQ(gui->schemeNames(), QStringList({"Default", "Night"}));
    choose("Night");
    setField("DuplicateScheme", "Copy");
    // The user's files lie under the user's skin folder, then the name of the skin, then
    // "Schemes".
    const QString user = userSkins() + "/Default/Schemes";
    EXPECT_EQ(read(user + "/Copy.scheme"), night);
    EXPECT_EQ(gui->schemeNames(), QStringList({"Copy", "Default", "Night"}));
    EXPECT_EQ(selected(), "Copy");

    // A user file of the skin's name shadows it; deleting it brings it back.
    choose("Night");
    setPropertyFromText(map.get(), "/Scheme/Background", "#333333");
    // The packed skin cannot be written, so the change goes to a user file with the same name.
    trigger("ApplySchemeChange")->setOn(true);
    EXPECT_EQ(read(user + "/Night.scheme"), QByteArray("/Scheme/Background\t#333333\n"));
    // This value is not applied. Choosing another scheme and coming back must drop it and load
    // #333333 from the user's file.
    setPropertyFromText(map.get(), "/Scheme/Background", "#444444");
    choose("Copy");
    choose("Night");
    EXPECT_EQ(text("/Scheme/Background"), "#333333");
    trigger("DeleteScheme")->setOn(true);
    EXPECT_FALSE(QFile::exists(user + "/Night.scheme"));
    // The name is still there through the skin's own file, so the selection stays on Night instead
    // of going to Default, and #222222 is loaded again.
    EXPECT_EQ(selected(), "Night");
    EXPECT_EQ(text("/Scheme/Background"), "#222222");
    // The skin's own file cannot be deleted.
    LogCapture capture;
    trigger("DeleteScheme")->setOn(true);
    EXPECT_TRUE(logContains("has no file of the user's"));
    EXPECT_EQ(gui->schemeNames(), QStringList({"Copy", "Default", "Night"}));
}

TEST_F(SchemeTest, FailedWriteKeepsTheOldFileAndSelectsNothingNew)
{
    startPlain({{"Default.scheme", skinDefault}, {"Mine.scheme", mine}});
    choose("Mine");
    // Makes the value in memory differ from the file, so a write that got through would show.
    setPropertyFromText(map.get(), "/Scheme/Background", "#ABCDEF");
    const QString folder = plainSchemes();
    // Without write permission on the folder no file can be created or replaced in it. Root is not
    // held by this, which is why the steps run unprivileged.
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const std::string failed = testsupport::runUnprivileged({skins.path().toStdString()}, [&]() -> std::string {
        LogCapture capture;
        trigger("ApplySchemeChange")->setOn(true);
        setField("DuplicateScheme", "Other");
        // Gathers each failure as text, which is handed out and compared with an empty one at the
        // end.
        std::string wrong;
        if (read(folder + "/Mine.scheme") != mine)
            wrong += "the old file changed; ";
        if (QFile::exists(folder + "/Other.scheme"))
            wrong += "a file was written into a read-only folder; ";
        if (selected() != "Mine")
            wrong += "the selection moved; ";
        if (!logContains("could not be written"))
            wrong += "nothing logged; ";
        return wrong;
    });
    // Put back before the result is checked, since the temporary folder can be emptied only with
    // write permission.
    chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(failed, "");
}

TEST(SchemeDirectoryTest, NamesStayInsideTheirFolder)
{
    struct Case
    {
        QString name;
        bool valid;
    };
    // A name may contain a space or the suffix. Empty names, dots alone, both kinds of slash and
    // control characters (tab and 0x7f) are refused.
    for (const Case& c : {Case{"Night", true}, Case{"Night.scheme", true}, Case{"a b", true}, Case{"", false},
                          Case{".", false}, Case{"..", false}, Case{"../x", false}, Case{"a/b", false},
                          Case{"a\\b", false}, Case{QString("a") + QChar(0x7f), false}, Case{"a\tb", false}})
        EXPECT_EQ(SchemeDirectory::isValidName(c.name), c.valid) << c.name.toStdString();
    // One suffix is taken off, whatever its case; the ".scheme" before it stays part of the name.
    EXPECT_EQ(SchemeDirectory::nameOfFile("a.scheme.SCHEME"), "a.scheme");
}

} // namespace
