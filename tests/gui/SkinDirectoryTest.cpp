/*
 * Puts small skins into containers or plain folders and checks which folder ZorletGUI picks and
 * which names it lists. Some tests ask the static functions findSkinDirectory and skinList
 * directly; others build a window and take it through init and loadZorletUI, in that order. Files,
 * settings and environment have to be in place before the question is asked, since the answer is
 * drawn from them. The later tests cover a start that ends the process for want of a skin, and
 * reads of the folder from several threads.
 */
#include "GuiTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using SkinDirectoryTest = GuiTest;

// The trailing slash lets a skin name be appended directly.
const QString vfsSkins = QStringLiteral("/vfs:/Skins/");

// The saved name in the -skindir cases is "Other", so a refused argument shows as the saved skin
// and can be told from a fall to Default.
TEST_F(SkinDirectoryTest, CommandLineSettingAndDefaultDecideInThatOrder)
{
    // Outside lies beside Skins and has a main.qml. "../Outside" therefore leads to a folder that
    // exists, and its refusal cannot come from a missing file.
    ASSERT_TRUE(skins.addContainer("skins.vfsb", {{"Skins/Default/main.qml", plainScene()},
                                                  {"Skins/Other/main.qml", plainScene()},
                                                  {"Outside/main.qml", plainScene()}}));
    const QString own = QFileInfo(skins.writeFile("Own/main.qml", plainScene())).absolutePath();
    const QString file = skins.writeFile("plain.txt", "x");

    struct Case
    {
        const char* label;
        QStringList arguments;
        QString saved;
        QString expected;
    } cases[] = {
        {"valid -skindir", {"vesklin", "-skindir", own}, "Other", own},
        {"-skindir as the last argument", {"vesklin", "-d0", "-skindir"}, "Other", vfsSkins + "Other"},
        {"-skindir to nothing", {"vesklin", "-skindir", skins.path("missing")}, "Other", vfsSkins + "Other"},
        {"-skindir to a file", {"vesklin", "-skindir", file}, "Other", vfsSkins + "Other"},
        {"saved skin", {"vesklin"}, "Other", vfsSkins + "Other"},
        {"saved skin absent", {"vesklin"}, "Gone", vfsSkins + "Default"},
        {"saved skin in another letter case", {"vesklin"}, "other", vfsSkins + "Default"},
        {"saved name leading out of the root", {"vesklin"}, "../Outside", vfsSkins + "Default"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZorletGUI::findSkinDirectory(c.arguments, c.saved), QDir::cleanPath(c.expected)) << c.label;
}

TEST_F(SkinDirectoryTest, SavedSkinAbsentFallsBackToDefaultAndKeepsTheSetting)
{
    // The container lacks "Gone", so the saved name matches no folder.
    ASSERT_TRUE(skins.addContainer("skins.vfsb", {{"Skins/Default/main.qml", plainScene()}}));
    QSettings().setValue("Skin", "Gone");
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    gui.init();
    EXPECT_EQ(gui.skinDirectory(), "/vfs:/Skins/Default");
    gui.loadZorletUI();
    EXPECT_EQ(gui.currentQmlFile(), "/vfs:/Skins/Default/main.qml");
    // The fallback is not written back, so the user's choice survives a start at which its skin
    // was absent.
    EXPECT_EQ(QSettings().value("Skin").toString(), "Gone");
    // Index -1 means no entry is selected: Default is in use but is not presented as the choice.
    EXPECT_EQ(map->property("/GUI/SelectSkin")->translator<StringListTranslator>()->index(), -1);
}

TEST_F(SkinDirectoryTest, EnvironmentRootReplacesTheVfsForTheFolderButNotForTheList)
{
    ASSERT_TRUE(skins.addContainer("skins.vfsb", {{"Skins/Default/main.qml", plainScene()},
                                                  {"Skins/Packed/main.qml", plainScene()}}));
    skins.writeFile("root/Default/main.qml", plainScene());
    skins.writeFile("root/Mine/main.qml", plainScene());
    skins.writeFile("root/notafolder", "x");
    ScopedVariable root("ZORLET_GUI_SKINS_DIRECTORY", QFile::encodeName(skins.path("root")));

    EXPECT_EQ(ZorletGUI::findSkinDirectory({"vesklin"}, "Mine"), skins.path("root/Mine"));
    // Packed exists in the container alone. Once the variable names a root, that root decides, and
    // its own Default is the fallback.
    EXPECT_EQ(ZorletGUI::findSkinDirectory({"vesklin"}, "Packed"), skins.path("root/Default"));
    EXPECT_EQ(ZorletGUI::findSkinDirectory({"vesklin"}, "notafolder"), skins.path("root/Default"));
    // The list still comes from the containers: Mine is left out although it was found above, and
    // Packed is listed although it was not.
    EXPECT_EQ(ZorletGUI::skinList(), QStringList({"Default", "Packed"}));

    // This root does not exist, so there is no Default to fall back to either and the result is
    // empty.
    ScopedVariable empty("ZORLET_GUI_SKINS_DIRECTORY", QFile::encodeName(skins.path("nothing")));
    EXPECT_EQ(ZorletGUI::findSkinDirectory({"vesklin"}, "Mine"), QString());
}

TEST_F(SkinDirectoryTest, SkinsOfTwoContainersAreListedTogetherIgnoringCase)
{
    ASSERT_TRUE(skins.addContainer("a.vfsb", {{"Skins/beta/main.qml", plainScene()},
                                              {"Skins/Default/main.qml", plainScene()},
                                              {"Skins/Default/Svg/x.svg", "<svg/>"},
                                              {"Devices/KnownDevices.xml", "<devices/>"}}));
    // The second container spells the root folder "skins" and "SKINS" and has its own "default".
    // The list must join the roots, show Default once and sort without regard to case; a plain
    // sort would put Default before beta.
    ASSERT_TRUE(skins.addContainer("b.vfsb", {{"skins/Alpha/main.qml", plainScene()},
                                              {"SKINS/gamma/main.qml", plainScene()},
                                              {"skins/default/extra.qml", plainScene()}}));
    EXPECT_EQ(ZorletGUI::skinList(), QStringList({"Alpha", "beta", "Default", "gamma"}));

    QSettings().setValue("Skin", "gamma");
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    gui.init();
    auto select = map->property("/GUI/SelectSkin")->translator<StringListTranslator>();
    EXPECT_EQ(select->entries(), QStringList({"Alpha", "beta", "Default", "gamma"}));
    // Counted from 0, gamma is the fourth of the four entries.
    EXPECT_EQ(select->index(), 3);
    EXPECT_EQ(select->defaultIndex(), 3);
    EXPECT_EQ(gui.skinDirectory(), "/vfs:/Skins/gamma");
}

TEST_F(SkinDirectoryTest, NoSkinAtAllStopsTheStartUp)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The whole start-up stands inside the statement because a death test runs it in a child
    // process, leaving this one alive for the tests that follow.
    EXPECT_DEATH(
        {
            ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
            gui.init();
            gui.loadZorletUI();
        },
        "The Application was not able to find any skins!!!");
}

TEST_F(SkinDirectoryTest, SkinWithoutMainQmlStopsTheStartUp)
{
    ASSERT_TRUE(skins.addContainer("skins.vfsb", {{"Skins/Default/other.qml", plainScene()}}));
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style runs the test again from its start in the child, so the container added
    // above exists there too. The expected text has "skin" where the test before has "skins",
    // which keeps the two failures apart.
    EXPECT_DEATH(
        {
            ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
            gui.init();
            gui.loadZorletUI();
        },
        "The Application was not able to find any skin!!!");
}

// Confirmation filters ask for the skin folder on the thread of the change.
TEST_F(SkinDirectoryTest, AnswersOnAnyThreadWhileTheChoiceChanges)
{
    ASSERT_TRUE(skins.addContainer("skins.vfsb", {{"Skins/Default/main.qml", plainScene()},
                                                  {"Skins/Other/main.qml", plainScene()}}));
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> answers{0};
    std::vector<std::thread> askers;
    // The threads use gui and the counters by reference, so they must be joined before any of
    // these goes out of scope.
    for (int i = 0; i < 3; ++i)
        askers.emplace_back([&] {
            while (!stop.load()) {
                const QString folder = gui.skinDirectory();
                // Both folders are valid at any moment of the change; what must not appear is an
                // empty or half-changed path.
                if (folder != "/vfs:/Skins/Default" && folder != "/vfs:/Skins/Other")
                    ++wrong;
                ++answers;
            }
        });
    // At least 200 changes are made, and more until 30 answers have come, so that slow thread
    // starts cannot let the loop end before anything was asked. Even turns save Default, odd ones
    // Other.
    for (int i = 0; i < 200 || answers.load() < 30; ++i)
        QSettings().setValue("Skin", i % 2 ? "Other" : "Default");
    stop = true;
    for (std::thread& t : askers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
