/*
 * Checks what the window takes from QSettings when it is constructed and what it writes back:
 * language, geometry, window state and dialog folder. A test stores its values first and
 * constructs a ZorletGUI afterwards, since later changes to the settings would not show what a
 * start does with them. The settings outlive a single window, so the fixture removes its keys
 * before and after each test. Translations are compiled into a folder named by ApplicationPath,
 * and one test plays the window manager by sending platform events itself.
 */
#include "GuiTestSupport.h"

#include "tests/state/StateTestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

using statetest::logContains;

namespace {

class WindowSettingsTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        clearSettings();
    }
    void TearDown() override
    {
        clearSettings();
        GuiTest::TearDown();
    }
    static void clearSettings()
    {
        // Removing a key is not the same as storing an empty value: the tests of a first start and
        // of the home folder rely on these keys being absent.
        for (const char* key : {"Geometry", "WindowState", "DialogFolder", "Language", "ApplicationPath"})
            QSettings().remove(QString::fromLatin1(key));
    }

    // A translation whose "LANGUAGENAME" is name (none when name is null),
    // compiled by lrelease into translations/fileName.
    void writeTranslation(const QString& fileName, const char* name)
    {
        // The file is valid in both cases. Without a name it holds another source text, so looking
        // up "LANGUAGENAME" in it finds nothing. The name goes into the XML unescaped and must
        // therefore be UTF-8 without markup characters.
        QByteArray ts = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n";
        ts += "<context><name>AAA__Language__AAA</name><message><source>";
        ts += name ? "LANGUAGENAME" : "OTHER";
        ts += "</source><translation>";
        ts += name ? name : "x";
        ts += "</translation></message></context>\n</TS>\n";
        const QString source = skins.writeFile("ts/" + fileName + ".ts", ts);
        // The target folder has to exist before lrelease writes into it.
        QDir().mkpath(skins.path("app/translations"));
        // execute waits for the program to end. It returns a negative number if the program could
        // not be started or crashed, so the check for 0 covers a missing lrelease too.
        const int result = QProcess::execute(lrelease(), {"-silent", source, "-qm",
                                                          skins.path("app/translations/" + fileName)});
        ASSERT_EQ(result, 0) << fileName.toStdString();
    }
    static QString lrelease()
    {
        // The fixed path is for systems that install the Qt 5 tools outside PATH.
        const QString inPath = QStandardPaths::findExecutable(QStringLiteral("lrelease"));
        return inPath.isEmpty() ? QStringLiteral("/usr/lib/qt5/bin/lrelease") : inPath;
    }
    // The raw pointer holds no reference of its own; it is good as long as the property keeps its
    // translator.
    StringListTranslator* languages() const
    {
        return map->property("/GUI/SelectLanguage")->translator<StringListTranslator>().get();
    }
};

TEST_F(WindowSettingsTest, LanguagesAreListedUnderTheirOwnNames)
{
    writeTranslation("Vesklin_2_0_de_DE.qm", "Deutsch");
    // The literal is split because the "a" after the escape is a hexadecimal digit and would be
    // read as part of it.
    writeTranslation("Vesklin_2_0_fr_FR.qm", "Fran\xc3\xa7" "ais");
    writeTranslation("Vesklin_2_0_nl_NL.qm", "Nederlands, Vlaams");
    writeTranslation("Vesklin_2_0_xx_XX.qm", nullptr);
    // Equal names: the file that sorts later gives the code.
    writeTranslation("Zzz_de_AT.qm", "Deutsch");
    // This file cannot be loaded, which is logged, but its language is still offered: with no name
    // to read, "Italian" comes from the code in the file name.
    skins.writeFile("app/translations/Vesklin_2_0_it_IT.qm", "no translation");
    // The window looks for translations while it is constructed, so the folder must be set before
    // that.
    QSettings().setValue("ApplicationPath", skins.path("app"));
    QSettings().setValue("Language", "fr_FR");

    LogCapture capture;
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    // The map leads from the shown name to the code at the end of the file name. The file without
    // a name ends up under the empty key.
    const QMap<QString, QString> expected{{"", "xx_XX"}, {"Deutsch", "de_AT"}, {QString::fromUtf8("Fran\xc3\xa7" "ais"), "fr_FR"},
                                          {"Italian", "it_IT"}, {"Nederlands, Vlaams", "nl_NL"}};
    EXPECT_EQ(gui.languages(), expected);
    EXPECT_TRUE(logContains("Could not load"));
    // A comma inside a name splits it, so five languages make six entries here. The entries before
    // the split keep the order of the map.
    EXPECT_EQ(languages()->entries(), QStringList({"", "Deutsch", QString::fromUtf8("Fran\xc3\xa7" "ais"), "Italian",
                                                   "Nederlands", " Vlaams"}));
    // The saved fr_FR belongs to the third name, after the empty one and Deutsch.
    EXPECT_EQ(languages()->index(), 2);
    EXPECT_EQ(languages()->defaultIndex(), 2);

    // A choice only stores the code: the running interface stays as it is.
    languages()->setIndex(1);
    EXPECT_EQ(QSettings().value("Language").toString(), "de_AT");
    // translate returns its source text when no installed translator knows it, so this shows that
    // reading the names left no translation installed.
    EXPECT_EQ(QCoreApplication::translate("AAA__Language__AAA", "LANGUAGENAME"), "LANGUAGENAME");
    languages()->setIndex(3);
    EXPECT_EQ(QSettings().value("Language").toString(), "it_IT");
}

TEST_F(WindowSettingsTest, WithoutTranslationsThereIsNoLanguage)
{
    // The first turn has no translations folder and the second an empty one. The order matters,
    // because the folder made in the second turn stays.
    for (bool folder : {false, true}) {
        QDir().mkpath(skins.path("empty"));
        if (folder)
            QDir().mkpath(skins.path("empty/translations"));
        QSettings().setValue("ApplicationPath", skins.path("empty"));
        // A saved language must not bring an entry into being when no file offers it.
        QSettings().setValue("Language", "de_DE");
        ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
        EXPECT_TRUE(languages()->entries().isEmpty()) << folder;
        EXPECT_EQ(languages()->index(), -1) << folder;
    }
}

TEST_F(WindowSettingsTest, FirstStartIsCentredAtTheFixedSize)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    EXPECT_EQ(gui.size(), QSize(815, 706));
    EXPECT_EQ(gui.geometry(), gui.centeredGeometry());
    EXPECT_EQ(gui.windowState(), Qt::WindowNoState);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Half of the free space goes before the window. On an area of 1280 by 800 at the origin this
    // gives 232 (232.5 cut off) and 47. On one 600 high the vertical value would be -53 and is
    // raised to the top of the area, which keeps the title bar reachable.
    EXPECT_EQ(gui.centeredGeometry().topLeft(),
              QPoint(int((area.width() - 815) * 0.5), qMax(area.top(), int((area.height() - 706) * 0.5))));
}

TEST_F(WindowSettingsTest, SavedStateAndGeometryAreRestored)
{
    struct Case
    {
        int saved;
        Qt::WindowStates restored;
    };
    const QRect saved(40, 30, 815, 706);
    // The saved number is a set of Qt::WindowState bits: 1 minimized, 2 maximized, 4 full screen.
    // The minimized bit is dropped, so 1 comes back as normal and 3 as maximized.
    for (const Case& c : {Case{0, Qt::WindowNoState}, Case{1, Qt::WindowNoState}, Case{2, Qt::WindowMaximized},
                          Case{3, Qt::WindowMaximized}, Case{4, Qt::WindowFullScreen}}) {
        QSettings().setValue("Geometry", saved);
        QSettings().setValue("WindowState", c.saved);
        ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
        EXPECT_EQ(gui.windowState(), c.restored) << c.saved;
        // Even for an enlarged window the saved rectangle is kept as the one to return to.
        EXPECT_EQ(gui.normalStateGeometry(), saved) << c.saved;
    }
}

TEST_F(WindowSettingsTest, GeometryOnNoScreenIsCentred)
{
    LogCapture capture;
    // The second rectangle ends at x = -4186 and so lies left of a screen that starts at 0. The
    // text cannot be converted to a rectangle at all.
    for (const QVariant& saved : {QVariant(QRect(50000, 50000, 815, 706)), QVariant(QRect(-5000, 10, 815, 706)),
                                  QVariant(QString("garbage"))}) {
        QSettings().setValue("Geometry", saved);
        ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
        EXPECT_EQ(gui.geometry(), gui.centeredGeometry()) << saved.toString().toStdString();
    }
}

TEST_F(WindowSettingsTest, QuittingWhileMaximizedSavesTheNormalGeometry)
{
    const QRect normal(60, 20, 815, 706);
    QSettings().setValue("Geometry", normal);
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    gui.init();
    // The limits are opened so that neither of them keeps the window from taking the maximized
    // size.
    gui.setMinimumSize(100, 100);
    gui.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    gui.show();
    gui.showMaximized();
    // The platform may report the new state later, so the loop runs until it has arrived.
    ASSERT_TRUE(runUntil([&] { return gui.windowState() & Qt::WindowMaximized; }));
    QCoreApplication::processEvents();
    // Turning the quit property on is the request to quit. The settings are checked right after
    // it, so they are written before setOn returns.
    quit->translator<TwoStateTranslator>()->setOn(true);
    EXPECT_TRUE(gui.quitRequested());
    // The place saved is the one from before maximizing; otherwise the next start would have no
    // normal size to return to.
    EXPECT_EQ(QSettings().value("Geometry").toRect(), normal);
    EXPECT_EQ(QSettings().value("WindowState").toInt(), int(Qt::WindowMaximized));
    gui.hide();
}

// A window saved maximized or full screen, restored by the window manager:
// its answer, the normal state and the place the window had before, comes in
// either order, however late, and on a busy machine the place may come
// first. Either way the window takes the size fitted to its screen once the
// answer has come.
TEST_F(WindowSettingsTest, AWindowSavedEnlargedTakesItsFittedSizeOnceRestoredWhateverTheOrderOfTheAnswer)
{
    for (const Qt::WindowState saved : {Qt::WindowMaximized, Qt::WindowFullScreen})
        for (const bool placeFirst : {false, true}) {
            SCOPED_TRACE(saved == Qt::WindowMaximized ? "maximized" : "full screen");
            SCOPED_TRACE(placeFirst ? "the place before the state" : "the state before the place");
            QSettings().setValue("WindowState", int(saved));
            ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
            // The size is asked for while the window is still enlarged, so it can take effect no
            // earlier than the return to the normal state.
            gui.fitUISize(1280, 800);
            gui.show();
            ASSERT_TRUE(runUntil([&] { return gui.windowHandle() && gui.isVisible(); }));
            // What the platform said of the showing has arrived.
            QWindowSystemInterface::flushWindowSystemEvents();
            ASSERT_TRUE(gui.windowState() & saved);
            QWindow* window = gui.windowHandle();
            // Read before the enlarging event below, this is the place the window manager will
            // give back.
            const QRect restored = gui.normalStateGeometry();
            const QScreen* screen = QGuiApplication::primaryScreen();
            const QRect enlarged = saved == Qt::WindowMaximized ? screen->availableGeometry() : screen->geometry();
            // The wanted size is scaled to the screen with its proportions kept: on an area of 800
            // by 800, 1280 by 800 becomes 800 by 500. The minimum size then raises width and
            // height separately where they fall below it.
            const QSize fitted = QSize(1280, 800)
                                     .scaled(screen->availableGeometry().size(), Qt::KeepAspectRatio)
                                     .expandedTo(gui.minimumSize());
            // If both sizes were equal, the wait at the end would succeed without any fitting.
            ASSERT_NE(restored.size(), fitted);
            // The window manager enlarges the window as it is shown.
            using Delivery = QWindowSystemInterface::SynchronousDelivery;
            // Synchronous delivery handles an event before the call returns, so the window sees
            // the events in exactly the order written here.
            QWindowSystemInterface::handleGeometryChange<Delivery>(window, enlarged);
            ASSERT_EQ(gui.geometry(), enlarged);

            // One of the two geometry events is sent in each turn, either before or after the
            // change of state.
            if (placeFirst)
                QWindowSystemInterface::handleGeometryChange<Delivery>(window, restored);
            QWindowSystemInterface::handleWindowStateChanged<Delivery>(window, Qt::WindowNoState);
            if (!placeFirst)
                QWindowSystemInterface::handleGeometryChange<Delivery>(window, restored);
            ASSERT_EQ(gui.windowState(), Qt::WindowNoState);
            EXPECT_TRUE(runUntil([&] { return gui.size() == fitted; }, 20000))
                << gui.width() << "x" << gui.height() << " in the normal state, not the fitted " << fitted.width()
                << "x" << fitted.height();
            gui.hide();
        }
}

TEST_F(WindowSettingsTest, FixedSizeCentringAndDialogFolder)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    // Calling by name works for methods known to the meta-object system, which is also how QML
    // reaches them. The test fails if the method is no longer exposed or its parameter types
    // change.
    ASSERT_TRUE(QMetaObject::invokeMethod(&gui, "setFixedUISize", Q_ARG(int, 1280), Q_ARG(int, 800)));
    EXPECT_EQ(gui.minimumSize(), QSize(1280, 800));
    EXPECT_EQ(gui.maximumSize(), QSize(1280, 800));
    LogCapture capture;
    // A size that is not positive is refused with a log message, and the earlier limits stay.
    gui.setFixedUISize(0, -5);
    EXPECT_EQ(gui.maximumSize(), QSize(1280, 800));
    EXPECT_TRUE(logContains("no window size"));

    // The window is moved away first so that centring has something to change.
    gui.move(3, 4);
    ASSERT_TRUE(QMetaObject::invokeMethod(&gui, "centerWidget"));
    EXPECT_EQ(gui.pos(), gui.centeredGeometry().topLeft());

    // A relative folder is made absolute before it is kept and saved, so it means the same place
    // when a later start has another working directory.
    const QString folder = QDir::currentPath() + "/some/where";
    gui.setDialogFolder("some/where");
    EXPECT_EQ(gui.dialogFolder(), folder);
    EXPECT_EQ(QSettings().value("DialogFolder").toString(), folder);
}

TEST_F(WindowSettingsTest, DialogFolderStartsAtTheSavedOneOrHome)
{
    {
        // The inner block destroys the first window before the setting is stored and the second
        // one reads it.
        ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
        EXPECT_EQ(gui.dialogFolder(), QDir::homePath());
    }
    QSettings().setValue("DialogFolder", "/srv/music");
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    EXPECT_EQ(gui.dialogFolder(), "/srv/music");
}

} // namespace
