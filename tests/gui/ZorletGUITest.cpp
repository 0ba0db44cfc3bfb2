#include "gui/KeyboardHandler.h"
#include "gui/ZorletGUI.h"
#include "qml/QObjProperty.h"
#include "qml/ZorletScriptRoot.h"
#include "resources/BuiltinResources.h"
#include "state/ZorletStateMap.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"
#include "waveform/WaveformViewControl.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <unistd.h>

namespace {

class ZorletGUITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerBuiltinResources());
        vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
        map = new ZorletStateMap(factory.get(), nullptr);
        map->createProperty(quit, "/Client/Quit", makeTwoStateState(0, 0, "", ""), true);
        map->createProperty(active, "/Engine/GuiWindowActiveState", makeTwoStateState(0, 0, "Off", "On"), true);
        map->createProperty(pid, "/Engine/GuiPid", makeStringState(""), true);
    }

    bool quitIsOn() const { return quit->translator<TwoStateTranslator>()->isOn(); }

    vyr::ref_ptr<StateMap> map;
    vyr::ref_ptr<Property> quit, active, pid;
};

TEST_F(ZorletGUITest, IsTheGuiNodeAndPublishesTheProcessId)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    EXPECT_EQ(gui.path(), QByteArray("/GUI"));
    EXPECT_EQ(pid->translator<StringTranslator>()->string(), QString::number(getpid()));
    EXPECT_EQ(gui.windowTitle(), QStringLiteral("Vesklin"));
    EXPECT_EQ(gui.size(), QSize(815, 706));
    ASSERT_NE(gui.keyFilter(), nullptr);
}

TEST_F(ZorletGUITest, CloseButtonOnlySetsQuitAndTheAcceptedQuitEndsTheEventLoop)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    gui.init();
    gui.loadZorletUI();
    EXPECT_TRUE(gui.isVisible());
    EXPECT_FALSE(gui.quitRequested());

    QTimer::singleShot(0, &gui, [&] { gui.close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); }); // a hung test fails instead of hanging
    const int code = QCoreApplication::exec();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(quitIsOn());
    EXPECT_TRUE(gui.quitRequested());
    EXPECT_TRUE(gui.isVisible()); // the close event was refused
}

TEST_F(ZorletGUITest, QuitSetBeforeInitIsActedOnAtInit)
{
    quit->translator<TwoStateTranslator>()->setOn(true);
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    EXPECT_FALSE(gui.quitRequested());
    gui.init();
    EXPECT_TRUE(gui.quitRequested());
    QCoreApplication::removePostedEvents(QCoreApplication::instance()); // the queued quit
}

TEST_F(ZorletGUITest, ActivationIsPublishedAndClearedAtTeardown)
{
    {
        ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
        gui.show();
        gui.activateWindow();
        QEvent change(QEvent::ActivationChange);
        QCoreApplication::processEvents();
        QCoreApplication::sendEvent(&gui, &change);
        EXPECT_EQ(active->translator<TwoStateTranslator>()->isOn(), gui.isActiveWindow());
        active->translator<TwoStateTranslator>()->setOn(true);
    }
    EXPECT_FALSE(active->translator<TwoStateTranslator>()->isOn());
}

TEST_F(ZorletGUITest, MakesTheScriptRootAndServesItAsItsHost)
{
    vyr::ref_ptr<WaveformViewControl> waveforms(new WaveformViewControl(map.get()));
    QPointer<ZorletScriptRoot> root;
    {
        ZorletGUI gui(nullptr, map.get(), nullptr, waveforms.get());
        root = gui.scriptRoot();
        ASSERT_FALSE(root.isNull());
        EXPECT_EQ(waveforms->scriptRoot(), root.data());
        EXPECT_EQ(root->host(), static_cast<IScriptHost*>(&gui));
        EXPECT_EQ(root->waveformViewControl(), waveforms.get());
        EXPECT_EQ(root->getProperty("/Engine/GuiPid")->path(), "/Engine/GuiPid");

        EXPECT_TRUE(root->createProperty("SkinFlag", true, 1));
        EXPECT_EQ(map->property("/GUI/Scripted/SkinFlag")->type(), 1);

        // The root's own "All" state is the first; further ids follow it.
        EXPECT_EQ(root->createKeyboardState("Dialog"), 2);
        root->destroyKeyboardState(2);
        EXPECT_EQ(gui.createKeyboardState("Dialog"), 3);
    }
    EXPECT_TRUE(root.isNull());
    EXPECT_EQ(waveforms->scriptRoot(), nullptr);
}

TEST_F(ZorletGUITest, DialogFolderIsKeptAbsoluteInTheSettings)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    EXPECT_EQ(gui.dialogFolder(), QSettings().value("DialogFolder", QDir::homePath()).toString());
    gui.setDialogFolder("music/sets");
    EXPECT_EQ(gui.dialogFolder(), QDir::current().absoluteFilePath("music/sets"));
    EXPECT_EQ(QSettings().value("DialogFolder").toString(), gui.dialogFolder());
    QSettings().remove("DialogFolder");
}

} // namespace
