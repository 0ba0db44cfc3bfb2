/*
 * Asks ZorletStyle for metrics and rectangles, or lets it paint into off-screen images whose
 * pixels are then read back. Tests of pure geometry and painting make a style without a window;
 * those that need a skin's graphics call start() or startPacked(), which prepare the skin before
 * constructing and initialising the window. The graphics arrive later through the event loop, so
 * these tests wait with runUntil() before looking at the pixmaps. The scaling factor is static
 * state shared by all styles, so the fixture sets it before each test and resets it afterwards.
 */
#include "GuiTestSupport.h"

#include "gui/ZorletStyle.h"
#include "tests/state/StateTestSupport.h"
#include "translators/TextPropertyFile.h"

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QStyleOption>

#include <thread>

using statetest::logCount;

namespace {

// Holds the window and the skin setting for tests that need them. gui stays null until one of the
// start functions has run, and a test that makes its own window stores it here so that teardown
// removes it in the right order.
class ZorletStyleTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // Pins the scaling so that the expected pixel numbers do not depend on the screen of the
        // machine.
        ZorletStyle::setDpiFactor(1.0);
    }
    void TearDown() override
    {
        // The window uses the property map of the base fixture, so it has to go before the base
        // tears down.
        gui.reset();
        // The factor would otherwise carry over into tests that run later in the same process.
        ZorletStyle::setDpiFactor(-1);
        GuiTest::TearDown();
    }
    // A plain skin, with or without the two graphics.
    void start(bool graphics)
    {
        // Written before the window exists, because the window looks for its skin when it starts.
        skins.writeFile("root/Default/main.qml", plainScene());
        if (graphics) {
            // Plain filled squares, so the pixel in the middle has an exact colour that no
            // smoothing at the edges can disturb.
            skins.writeFile("root/Default/Svg/Triangle.svg",
                            "<svg xmlns='http://www.w3.org/2000/svg' width='12' height='12'>"
                            "<rect width='12' height='12' fill='#FF0000'/></svg>");
            skins.writeFile("root/Default/Svg/Checkmark.svg",
                            "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                            "<rect width='10' height='10' fill='#204060'/></svg>");
        }
        // Must be set before the window is constructed. Kept as a member so that the variable
        // lasts as long as the window does.
        root = std::make_unique<ScopedVariable>("ZORLET_GUI_SKINS_DIRECTORY", QFile::encodeName(skins.path("root")));
        gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
        gui->init();
    }
    // Packed skins: "Default" with green graphics, "Other" without.
    void startPacked()
    {
        // One picture serves for both graphics, as the tests with packed skins care about whether
        // a mark is there and not about its shape.
        const QByteArray mark = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                "<rect width='10' height='10' fill='#00FF00'/></svg>";
        ASSERT_TRUE(skins.addContainer("skins.vfsb", {{"Skins/Default/main.qml", plainScene()},
                                                      {"Skins/Default/Svg/Triangle.svg", mark},
                                                      {"Skins/Default/Svg/Checkmark.svg", mark},
                                                      {"Skins/Other/main.qml", plainScene()}}));
        gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
        gui->init();
    }
    // Needs a started window; the pointer belongs to that window's style and must not be used
    // after teardown.
    ZorletStyle* style() const { return gui->zorletStyle(); }

    // Describes a vertical scroll bar of the style's own width, 17. The natural slider length is
    // length * page / (maximum - minimum + page), so bar(100, 0, 900, 100) gives 100 * 100 / 1000
    // = 10 pixels.
    static QStyleOptionSlider bar(int length, int minimum, int maximum, int page, int position = 0)
    {
        QStyleOptionSlider option;
        option.orientation = Qt::Vertical;
        option.rect = QRect(0, 0, 17, length);
        option.minimum = minimum;
        option.maximum = maximum;
        option.pageStep = page;
        option.sliderPosition = position;
        option.direction = Qt::LeftToRight;
        return option;
    }

    // Declared before gui so that it is destroyed after it.
    std::unique_ptr<ScopedVariable> root;
    std::unique_ptr<ZorletGUI> gui;
};

TEST_F(ZorletStyleTest, ShortestSliderFollowsTheScreenResolution)
{
    // The base length of 24 is multiplied by the factor: 24 * 1.25 = 30 and 24 * 1.5 = 36.
    for (const auto& [factor, minimum] : {std::pair<double, int>{1.0, 24}, {1.25, 30}, {1.5, 36}}) {
        ZorletStyle::setDpiFactor(factor);
        ZorletStyle style(nullptr);
        EXPECT_EQ(style.pixelMetric(QStyle::PM_ScrollBarSliderMin), minimum) << factor;
    }
    // The factor is still 1.5 here, so these checks also show that the bar's extent, the splitter
    // and the menu frame are not scaled.
    ZorletStyle style(nullptr);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_ScrollBarExtent), 17);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_SplitterWidth), 7);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_MenuPanelWidth), 1);
    EXPECT_EQ(style.styleHint(QStyle::SH_EtchDisabledText), 0);
}

// Before, slider and after must cover the bar without gap or overlap, with no room kept for arrow
// buttons.
TEST_F(ZorletStyleTest, ScrollBarLayoutHasNoArrowsAndAMinimumSlider)
{
    struct Case
    {
        QStyleOptionSlider option;
        QRect slider, subPage, addPage;
    };
    ZorletStyle style(nullptr);
    // With the slider at 24 pixels, 76 remain for travel, so position 900 of 900 puts it at 76. In
    // the third row 100 * 100 / 200 = 50 pixels are left to travel, and position 50 of 100 lands
    // at 25. In the last row the page share would be 33 pixels, but a range as large as 1 << 30
    // gets the minimum instead.
    const Case cases[] = {
        // The computed 10 pixels are below the minimum.
        {bar(100, 0, 900, 100), QRect(0, 0, 17, 24), QRect(), QRect(0, 24, 17, 76)},
        {bar(100, 0, 900, 100, 900), QRect(0, 76, 17, 24), QRect(0, 0, 17, 76), QRect()},
        {bar(100, 0, 100, 100, 50), QRect(0, 25, 17, 50), QRect(0, 0, 17, 25), QRect(0, 75, 17, 25)},
        // No range: the slider fills the bar.
        {bar(100, 0, 0, 10), QRect(0, 0, 17, 100), QRect(), QRect()},
        {bar(100, 0, 1 << 30, 1 << 29), QRect(0, 0, 17, 24), QRect(), QRect(0, 24, 17, 76)},
    };
    for (const Case& c : cases) {
        // Maximum and position together name the row; the first two differ in the position alone.
        const std::string what = std::to_string(c.option.maximum) + "/" + std::to_string(c.option.sliderPosition);
        EXPECT_EQ(style.subControlRect(QStyle::CC_ScrollBar, &c.option, QStyle::SC_ScrollBarSlider), c.slider) << what;
        EXPECT_EQ(style.subControlRect(QStyle::CC_ScrollBar, &c.option, QStyle::SC_ScrollBarSubPage), c.subPage)
            << what;
        EXPECT_EQ(style.subControlRect(QStyle::CC_ScrollBar, &c.option, QStyle::SC_ScrollBarAddPage), c.addPage)
            << what;
        EXPECT_EQ(style.subControlRect(QStyle::CC_ScrollBar, &c.option, QStyle::SC_ScrollBarGroove),
                  QRect(0, 0, 17, 100));
        // For the arrows any empty rectangle will do, while the page areas above are compared with
        // QRect() itself.
        for (auto arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
            EXPECT_TRUE(style.subControlRect(QStyle::CC_ScrollBar, &c.option, arrow).isEmpty()) << what;
    }
}

// A dot marks the border between two neighbouring sections, so the outer ends of a header stay
// free. A widget can ask for dots at its ends through the two dynamic properties, and without a
// widget both sides are drawn.
TEST_F(ZorletStyleTest, HeaderDotsSitOnInnerEdgesOnly)
{
    ZorletStyle style(nullptr);
    QWidget plain;
    QWidget marked;
    marked.setProperty("_zorlet_DrawLeftHeaderDelimiter", true);
    marked.setProperty("_zorlet_DrawRightHeaderDelimiter", true);
    struct Case
    {
        QStyleOptionHeader::SectionPosition position;
        const QWidget* widget;
        bool left, right;
    };
    // The single section appears twice: without the properties it has no dots, with them it has
    // both, which shows that they override the position.
    const Case cases[] = {
        {QStyleOptionHeader::Beginning, &plain, false, true},  {QStyleOptionHeader::Middle, &plain, true, true},
        {QStyleOptionHeader::End, &plain, true, false},        {QStyleOptionHeader::OnlyOneSection, &plain, false, false},
        {QStyleOptionHeader::OnlyOneSection, &marked, true, true}, {QStyleOptionHeader::Beginning, nullptr, true, true},
    };
    for (const Case& c : cases) {
        QImage image(40, 21, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QStyleOptionHeader option;
        option.rect = QRect(0, 0, 40, 21);
        option.position = c.position;
        // Each role gets a pure colour in a channel of its own, so one channel of a pixel tells
        // what was painted there: blue for the base, green for the lines, red for the dots.
        option.palette.setColor(QPalette::Base, QColor(0, 0, 255));
        option.palette.setColor(QPalette::Window, QColor(0, 255, 0));
        option.palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
        {
            // The inner scope ends the painter before the image is read.
            QPainter painter(&image);
            style.drawControl(QStyle::CE_HeaderSection, &option, &painter, c.widget);
        }
        // Samples one pixel in from either edge at half height. The dots are smoothed, so more
        // than half red is enough.
        EXPECT_EQ(image.pixelColor(1, 10).red() > 128, c.left) << int(c.position);
        EXPECT_EQ(image.pixelColor(38, 10).red() > 128, c.right) << int(c.position);
        EXPECT_EQ(image.pixelColor(20, 10), QColor(0, 0, 255));
        // Edge lines in the Window colour, antialiased over the base.
        EXPECT_GT(image.pixelColor(20, 0).green(), 100);
        EXPECT_EQ(image.pixelColor(20, 0).red(), 0);
    }
}

TEST_F(ZorletStyleTest, CheckedMenuItemShowsTheMarkOrItsInverse)
{
    start(true);
    // Until the graphics are drawn the pixmaps are null, and reading a pixel from them would say
    // nothing about the skin.
    ASSERT_TRUE(runUntil([&] { return !style()->checkMark().isNull(); }));
    EXPECT_EQ(style()->sortArrow().toImage().pixelColor(6, 6), QColor(255, 0, 0));
    EXPECT_EQ(style()->checkMark().toImage().pixelColor(5, 5), QColor(0x20, 0x40, 0x60));
    // Each channel is 255 minus the original: 0x20 becomes 0xDF, 0x40 becomes 0xBF and 0x60
    // becomes 0x9F.
    EXPECT_EQ(style()->invertedCheckMark().toImage().pixelColor(5, 5), QColor(0xDF, 0xBF, 0x9F));

    QMenu menu;
    struct Case
    {
        bool checked, selected;
        QColor expected; // at the mark's place; invalid: no mark
    };
    // A selected item shows the mark as it is and an unselected one its inverse. Without a check
    // neither may appear, selected or not.
    for (const Case& c : {Case{true, true, QColor(0x20, 0x40, 0x60)}, Case{true, false, QColor(0xDF, 0xBF, 0x9F)},
                          Case{false, true, QColor()}, Case{false, false, QColor()}}) {
        QImage image(120, 20, QImage::Format_ARGB32);
        image.fill(QColor(1, 2, 3));
        QStyleOptionMenuItem option;
        // Also fills in the rectangle and state from the menu, so the values for the case have to
        // be set after it.
        option.initFrom(&menu);
        option.rect = QRect(0, 0, 120, 20);
        option.menuItemType = QStyleOptionMenuItem::Normal;
        option.checkType = QStyleOptionMenuItem::NonExclusive;
        option.checked = c.checked;
        option.state = QStyle::State_Enabled | (c.selected ? QStyle::State_Selected : QStyle::State_None);
        {
            QPainter painter(&image);
            style()->drawControl(QStyle::CE_MenuItem, &option, &painter, &menu);
        }
        // The 10 by 10 mark sits 4 pixels from the left and is centred in the height of 20, so it
        // starts at (4, 5) and its middle is at (9, 10).
        const QColor at = image.pixelColor(4 + 5, 5 + 5);
        if (c.expected.isValid()) {
            EXPECT_EQ(at, c.expected) << c.checked << c.selected;
        } else {
            // The colour behind the mark is left open, so just the two mark colours are ruled out.
            EXPECT_NE(at, QColor(0x20, 0x40, 0x60)) << c.checked << c.selected;
            EXPECT_NE(at, QColor(0xDF, 0xBF, 0x9F)) << c.checked << c.selected;
        }
    }
}

TEST_F(ZorletStyleTest, SkinWithoutGraphicsGivesTwoWarningsAndNoMarks)
{
    // Starts before the window so that warnings from the first drawing are counted.
    LogCapture capture;
    start(false);
    // Waits for the warnings and not for null pixmaps, because those are null before loading as
    // well. Two means one for each graphic.
    ASSERT_TRUE(runUntil([&] { return logCount("Failed to load SVG from:") == 2; }));
    EXPECT_TRUE(style()->sortArrow().isNull());
    EXPECT_TRUE(style()->checkMark().isNull());
    EXPECT_TRUE(style()->invertedCheckMark().isNull());
}

TEST_F(ZorletStyleTest, ChoosingASkinDrawsItsGraphicsAgain)
{
    startPacked();
    // The first skin must be fully drawn, or the empty mark awaited later could be the one from
    // before loading.
    ASSERT_TRUE(runUntil([&] { return !style()->checkMark().isNull(); }));
    EXPECT_EQ(style()->checkMark().toImage().pixelColor(5, 5), QColor(0, 255, 0));

    // Begins after the first skin is drawn, so the two warnings counted come from the change to
    // "Other".
    LogCapture capture;
    auto* select = map->property("/GUI/SelectSkin")->translator<StringListTranslator>().get();
    select->setIndex(int(select->entries().indexOf("Other")));
    ASSERT_TRUE(runUntil([&] { return style()->checkMark().isNull(); }));
    EXPECT_TRUE(style()->sortArrow().isNull());
    EXPECT_EQ(logCount("Failed to load SVG from:"), 2);
}

// Qt allows pixmaps on the main thread only, so a change made elsewhere must be passed on to the
// main event loop instead of being handled inside the notification.
TEST_F(ZorletStyleTest, SkinChosenOnAnotherThreadIsRedrawnOnTheMainThread)
{
    startPacked();
    ASSERT_TRUE(runUntil([&] { return !style()->checkMark().isNull(); }));

    LogCapture capture;
    vyr::ref_ptr<Property> skin = map->property("/GUI/SelectSkin");
    // The lambda holds its own reference to the property for as long as the thread runs.
    std::thread controller([skin] {
        auto select = skin->translator<StringListTranslator>();
        select->setIndex(int(select->entries().indexOf("Other")));
    });
    controller.join();
    // Nothing of the style's happened on the changing thread.
    EXPECT_FALSE(style()->checkMark().isNull());
    // Running the event loop is what lets the redraw happen; the green mark is still there right
    // after the join.
    ASSERT_TRUE(runUntil([&] { return style()->checkMark().isNull(); }));
    EXPECT_EQ(logCount("Failed to load SVG from:"), 2);
}

TEST_F(ZorletStyleTest, ShippedSkinBringsItsSchemeAndGraphics)
{
    // A scheme name stored by an earlier run could be picked over the skin's own, so the key is
    // cleared before the window starts and again at the end.
    QSettings().remove("Scheme");
    ASSERT_TRUE(skins.addPackedFolder(VESKLIN_SKINS_FOLDER, "Skins.vfsb"));
    gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
    gui->init();
    EXPECT_EQ(gui->schemeNames(), QStringList({"Default"}));
    // This colour and the count of 180 come from the content of the shipped skin, so editing its
    // scheme means adjusting them here.
    EXPECT_EQ(map->property("/Scheme/Background")->translator()->string(), "#131317");
    EXPECT_EQ(map->property("/GUI/SchemeColorList")->translator<StringListTranslator>()->entries().size(), 180);
    // Both graphics are awaited, as no order between them is assumed.
    ASSERT_TRUE(runUntil([&] { return !style()->checkMark().isNull() && !style()->sortArrow().isNull(); }));
    const QImage mark = style()->checkMark().toImage();
    int drawn = 0;
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x)
            drawn += mark.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    // Checks that something visible was drawn without fixing the shape, so the graphic can be
    // redesigned freely.
    EXPECT_GT(drawn, 5);
    QSettings().remove("Scheme");
}

TEST_F(ZorletStyleTest, ProgressBarFillsItsShareAndNothingWhenBusy)
{
    ZorletStyle style(nullptr);
    struct Case
    {
        int minimum, maximum, progress;
        int filled; // columns
    };
    // The share is taken from the minimum: 15 between 10 and 20 is 5 of 10, so 50 of 100 columns.
    // A progress of 150 is held at the full 100, and an empty range, Qt's sign for a busy bar,
    // fills nothing and must not divide by zero.
    for (const Case& c : {Case{0, 100, 50, 50}, Case{0, 100, 100, 100}, Case{10, 20, 15, 50}, Case{0, 0, 0, 0},
                          Case{0, 100, 150, 100}}) {
        QImage image(100, 4, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QStyleOptionProgressBar option;
        option.rect = QRect(0, 0, 100, 4);
        option.minimum = c.minimum;
        option.maximum = c.maximum;
        option.progress = c.progress;
        option.palette.setColor(QPalette::Highlight, Qt::white);
        {
            QPainter painter(&image);
            style.drawControl(QStyle::CE_ProgressBarContents, &option, &painter);
        }
        int filled = 0;
        // Counts along a single row, so the result is a width in columns.
        for (int x = 0; x < 100; ++x)
            filled += image.pixelColor(x, 2) == QColor(Qt::white) ? 1 : 0;
        EXPECT_EQ(filled, c.filled) << c.minimum << "-" << c.maximum << " at " << c.progress;
    }
}

TEST_F(ZorletStyleTest, ToolTipsTakeTheSchemeColours)
{
    start(true);
    // Set while the window is running, so the style has to follow the change and not just read the
    // colours at start.
    setPropertyFromText(map.get(), "/Scheme/ToolTip/Background", "#102030");
    setPropertyFromText(map.get(), "/Scheme/ToolTip/Font", "#405060");
    QCoreApplication::processEvents();
    QImage image(20, 20, QImage::Format_ARGB32);
    // Starts transparent so that a corner left unpainted can be told from the tooltip's
    // background.
    image.fill(Qt::transparent);
    QStyleOption option;
    option.rect = QRect(0, 0, 20, 20);
    {
        QPainter painter(&image);
        style()->drawPrimitive(QStyle::PE_PanelTipLabel, &option, &painter);
    }
    EXPECT_EQ(image.pixelColor(10, 10), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // rounded corner
}

} // namespace
