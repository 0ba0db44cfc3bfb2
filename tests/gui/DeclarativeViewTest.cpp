/*
 * Tests the view that hosts the QML scene inside a window: frame timing, its two diagnostic
 * windows, and what it does to its host. Timing runs between two signals of the Quick window,
 * which frame() emits around a step of a hand-driven clock, so the published figures are exact.
 * The diagnostic windows depend on options in the state map, read when a view is built, so those
 * tests set the option first. The rest covers context names, moving the host, cursor shapes and
 * focus signals.
 */
#include "GuiTestSupport.h"

#include "gui/MSDisplay.h"
#include "gui/PipeDebugWindow.h"
#include "gui/PipeMeterModel.h"
#include "gui/ZorletDeclarativeView.h"
#include "qml/ZorletScriptRoot.h"
#include "state/MeteredIdleStateMap.h"
#include "translators/IntegerTranslator.h"

#include <QApplication>
#include <QFocusEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>

#include <atomic>

namespace {

// A counter in nanoseconds that the test advances by hand.
class StepClock : public HighPerformanceTimer::Clock
{
public:
    // One tick is one nanosecond, so the lengths given to frame() can be added to now unchanged.
    int64_t frequency() const noexcept override { return 1000000000; }
    int64_t ticks() const noexcept override { return now.load(); }
    int64_t milliseconds() const noexcept override { return now.load() / 1000000; }
    // Atomic, so that a read from another thread is well defined while the test advances it.
    std::atomic<int64_t> now{1000000000};
};

// A host window with rules of its own for moves.
class MovingHost : public QWidget
{
    Q_OBJECT
public slots:
    // QWidget::move() is not virtual, so a call through a QWidget pointer would bypass this slot.
    // An entry in moves therefore proves that the view used the host's own one.
    void move(int x, int y)
    {
        moves << QPoint(x, y);
        QWidget::move(x, y);
    }

public:
    QList<QPoint> moves;
};

class DeclarativeViewTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
    }
    void TearDown() override
    {
        // The GUI was given the map by plain pointer, so it goes before the base fixture is torn
        // down.
        gui.reset();
        GuiTest::TearDown();
    }

    // One frame of the given length, as the scene graph signals it.
    void frame(ZorletDeclarativeView& view, int64_t nanoseconds)
    {
        // The clock must advance between the two signals: the first starts the measurement and the
        // second ends it.
        emit view.quickWindow()->beforeSynchronizing();
        clock.now += nanoseconds;
        emit view.quickWindow()->afterRendering();
    }
    QString renderTime() const { return gui->scriptRoot()->debugValue("RenderTime"); }
    void setShowGraph(const State& value) { map->property("/Constants/ShowMSGraph")->setValue(value, true); }
    static int graphWindows()
    {
        int n = 0;
        // Checks title and type over all top-level windows, so a graph left behind by an earlier
        // view is counted too.
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->windowTitle() == "Zorlet - MS Graph" && dynamic_cast<MSDisplay*>(w) ? 1 : 0;
        return n;
    }

    StepClock clock;
    std::unique_ptr<ZorletGUI> gui;
};

// The figure appears with the frame after fifty. Frames 1 to 50 leave "not set", and frame 51
// publishes frame 30's 12345670 ns as 0.0123457 seconds, shortened to six digits. Frame 101
// publishes the 4 ms of frame 60.
TEST_F(DeclarativeViewTest, SlowestOfEachFiftyFramesIsPublished)
{
    QWidget host;
    ZorletDeclarativeView view(gui->scriptRoot(), &host);
    view.setFrameClock(clock);
    for (int i = 1; i <= 50; ++i)
        frame(view, i == 30 ? 12345670 : 1000000);
    EXPECT_EQ(renderTime(), "not set");
    frame(view, 2000000);
    EXPECT_EQ(renderTime(), "0.0123457");
    for (int i = 52; i <= 100; ++i)
        frame(view, i == 60 ? 4000000 : 1000000);
    EXPECT_EQ(renderTime(), "0.0123457");
    frame(view, 3000000);
    EXPECT_EQ(renderTime(), "0.004");
    for (int i = 102; i <= 151; ++i)
        frame(view, 500000);
    // Frame 101 took 3 ms but closed the previous span. If it counted for the next one, this would
    // read 0.003.
    EXPECT_EQ(renderTime(), "0.0005");
}

TEST_F(DeclarativeViewTest, PipeMeterWindowOpensOnlyOverAMeteredMap)
{
    // The option is on here too, so the missing window is due to the plain map alone.
    map->property("/Constants/ShowPipeMeterWindow")->setValue(makeStringState("1"), true);
    {
        QWidget host;
        ZorletDeclarativeView view(gui->scriptRoot(), &host);
        EXPECT_EQ(view.pipeWindow(), nullptr);
    }

    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> metered(new MeteredIdleStateMap(factory.get(), nullptr));
    Property* option = metered->property("/Constants/ShowPipeMeterWindow").get();
    option->setValue(makeStringState("1"), true);
    // Declared after metered and so destroyed before it, as it holds the map by plain pointer.
    ZorletGUI meteredGui(nullptr, metered.get(), nullptr, nullptr);
    QWidget host;
    auto view = std::make_unique<ZorletDeclarativeView>(meteredGui.scriptRoot(), &host);
    ASSERT_NE(view->pipeWindow(), nullptr);
    EXPECT_TRUE(view->pipeWindow()->isVisible());
    EXPECT_GT(view->pipeWindow()->model()->rowCount(), 0); // the map's own traffic
    // The view owns the window's lifetime: once it is gone, no such window may remain at the top
    // level.
    view.reset();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<PipeDebugWindow*>(w), nullptr);
}

// "true" and numbers such as 1 and 2.5 open the window. 0.9 does not, so being above zero is not
// enough for a number.
TEST_F(DeclarativeViewTest, ShowMSGraphOpensOneGraphWindowForTextsThatReadAsOn)
{
    struct Case
    {
        const char* text;
        bool open;
    } cases[] = {{"1", true},    {"true", true},   {"2.5", true}, {"0", false},
                 {"0.9", false}, {"false", false}, {"", false}};
    for (const Case& c : cases) {
        setShowGraph(makeStringState(c.text));
        QWidget host;
        ZorletDeclarativeView view(gui->scriptRoot(), &host);
        EXPECT_EQ(view.graphWindow() != nullptr, c.open) << c.text;
        EXPECT_EQ(graphWindows(), c.open ? 1 : 0) << c.text;
        // Reading the option again must neither open a second window nor close the first.
        view.optChange();
        EXPECT_EQ(graphWindows(), c.open ? 1 : 0) << c.text;
        if (c.open) {
            EXPECT_EQ(view.graphWindow()->geometry(), QRect(50, 50, 1000, 200));
            EXPECT_TRUE(view.graphWindow()->isVisible());
        }
    }
    EXPECT_EQ(graphWindows(), 0);
}

TEST_F(DeclarativeViewTest, GraphKeepsTheNewestFrameFirstAndClosesWhenTheOptionGoes)
{
    setShowGraph(makeStringState("1"));
    QWidget host;
    ZorletDeclarativeView view(gui->scriptRoot(), &host);
    view.setFrameClock(clock);
    ASSERT_NE(view.graphWindow(), nullptr);
    frame(view, 3000000);
    frame(view, 7000000);
    // Times are kept in seconds with the latest at index 0, so the 7 ms frame has pushed the 3 ms
    // frame to index 1.
    EXPECT_FLOAT_EQ(view.paintTimes()[0], 0.007f);
    EXPECT_FLOAT_EQ(view.paintTimes()[1], 0.003f);
    view.graphWindow()->grab(); // draws every bar without complaint

    // A value of another kind replaces the translator: the option reads as off.
    setShowGraph(makeIntegerState(1, 0, 1));
    // The integer 1 does not count as on, although the text "1" does. The window closes without a
    // call to optChange(), so the view noticed the change itself.
    EXPECT_EQ(view.graphWindow(), nullptr);
    EXPECT_EQ(graphWindows(), 0);
}

TEST_F(DeclarativeViewTest, RealFramesAreTimed)
{
    setShowGraph(makeStringState("true"));
    QWidget host;
    ZorletDeclarativeView view(gui->scriptRoot(), &host);
    // Uses the real clock and a real scene, so this checks that the window's own signals reach the
    // timing without frame() emitting them.
    view.setSource(QUrl::fromLocalFile(skins.writeFile("frame.qml", plainScene())));
    view.resize(40, 40);
    host.show();
    ASSERT_TRUE(runUntil([&] { return view.paintTimes()[0] > 0.0f; }));
}

TEST_F(DeclarativeViewTest, ContextNamesTheHostAndTheView)
{
    QWidget host;
    ZorletDeclarativeView view(gui->scriptRoot(), &host);
    QQmlContext* context = view.engine()->rootContext();
    EXPECT_EQ(context->contextProperty("GUI").value<QObject*>(), &host);
    EXPECT_EQ(context->contextProperty("Widget").value<QObject*>(), &view);
    EXPECT_EQ(context->contextProperty("Window").value<QObject*>(), &view);
    EXPECT_EQ(view.host(), &host);
}

TEST_F(DeclarativeViewTest, MoveWidgetMovesTheHostLeftAndUp)
{
    QWidget host;
    host.move(100, 100);
    ZorletDeclarativeView view(gui->scriptRoot(), &host);
    // The offsets are subtracted: 100 - 10 = 90 and 100 - 5 = 95. For the second host, 100 + 20 =
    // 120 and 100 - 30 = 70.
    view.moveWidget(10, 5);
    EXPECT_EQ(host.pos(), QPoint(90, 95));

    MovingHost own;
    // The qualified call skips the recording slot, so moves holds just what the view asked for.
    own.QWidget::move(100, 100);
    ZorletDeclarativeView ownView(gui->scriptRoot(), &own);
    ownView.moveWidget(-20, 30);
    EXPECT_EQ(own.moves, QList<QPoint>({QPoint(120, 70)}));
}

TEST_F(DeclarativeViewTest, MouseCursorTakesQtShapeNumbers)
{
    QWidget host;
    ZorletDeclarativeView view(gui->scriptRoot(), &host);
    // 4 is Qt::IBeamCursor. The shape is set on the host, not on the view.
    view.setMouseCursor(4);
    EXPECT_EQ(host.cursor().shape(), Qt::IBeamCursor);
    LogCapture log;
    // One number below the range, one far above, and BitmapCursor, which is in Qt's enum but needs
    // a bitmap that a bare number cannot supply. Each one leaves the cursor as it was and logs a
    // warning.
    for (int shape : {-1, int(Qt::BitmapCursor), 1000})
        view.setMouseCursor(shape);
    EXPECT_EQ(host.cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(log.of(QtWarningMsg).filter("no cursor shape").size(), 3);
}

TEST_F(DeclarativeViewTest, FocusChangesAreSignalled)
{
    QWidget host;
    ZorletDeclarativeView view(gui->scriptRoot(), &host);
    QSignalSpy got(&view, &ZorletDeclarativeView::gotFocus);
    QSignalSpy lost(&view, &ZorletDeclarativeView::lostFocus);
    QFocusEvent in(QEvent::FocusIn);
    QFocusEvent out(QEvent::FocusOut);
    // Sent straight to the view, so the result does not depend on the platform activating a
    // window.
    QCoreApplication::sendEvent(&view, &in);
    QCoreApplication::sendEvent(&view, &out);
    EXPECT_EQ(got.count(), 1);
    EXPECT_EQ(lost.count(), 1);
}

} // namespace

#include "DeclarativeViewTest.moc"
