// What scripts/run shows: the shipped skin, packed as the build packs it, in
// the main window with every QML type the program registers: it loads
// without a QML warning and shows each deck's letter and its song's title as
// the title changes.
// (The window's own tests cannot show it: the library's browser item lives
// above the window's folder.)

#include "tests/gui/GuiTestSupport.h"

#include "app/RegisterQmlTypes.h"
#include "gui/ZorletDeclarativeView.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <QQuickWidget>

#include <functional>

namespace {

class ShippedSkinLoadTest : public GuiTest
{
protected:
    void TearDown() override
    {
        gui.reset();
        GuiTest::TearDown();
    }
    std::unique_ptr<ZorletGUI> gui;
};

TEST_F(ShippedSkinLoadTest, ShippedSkinShowsTheDecksAndTheirTitlesWithoutQmlWarnings)
{
    registerQmlTypes();
    ASSERT_TRUE(skins.addPackedFolder(VESKLIN_SKINS_FOLDER, "Skins.vfsb"));
    vyr::ref_ptr<Property> title;
    map->createProperty(title, "/Engine/Deck2/Deck/SongName", makeStringState("Night Drive"), true);
    LogCapture log;
    gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
    gui->init();
    gui->loadZorletUI();
    ASSERT_NE(gui->view(), nullptr);
    ASSERT_EQ(gui->view()->status(), QQuickWidget::Ready);
    EXPECT_EQ(gui->currentQmlFile(), "/vfs:/Skins/Default/main.qml");

    QStringList texts;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->metaObject()->indexOfProperty("text") >= 0)
            texts << item->property("text").toString();
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(gui->view()->rootObject());
    for (const char* deck : {"A", "B", "C", "D"})
        EXPECT_TRUE(texts.contains(deck)) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Night Drive")) << texts.join('|').toStdString();
    title->translator<StringTranslator>()->setString("Second Track");
    QCoreApplication::processEvents();
    texts.clear();
    collect(gui->view()->rootObject());
    EXPECT_TRUE(texts.contains("Second Track")) << texts.join('|').toStdString();
    const QStringList warnings = log.of(QtWarningMsg).filter(QRegularExpression("\\.qml:\\d+"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

} // namespace
