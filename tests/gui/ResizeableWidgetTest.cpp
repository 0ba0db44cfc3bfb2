/*
 * Checks the geometry arithmetic of a resizeable window against a fixed work area, so that results
 * can be written as exact numbers. A drag takes several calls in order: hitTest() sets the edge
 * mask, setPressPosition() gives the starting point, and each dragResize() moves the chosen edges.
 * The restore geometry carries the normal rectangle through the maximized and minimized states.
 */
#include "gui/ResizeableWidget.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

namespace {

// A desktop whose work area starts below a task bar at the top.
class Panel : public ResizeableWidget
{
public:
    Panel() : ResizeableWidget(nullptr, QSize(1280, 800)) {}
    // Covers x from 0 to 799 and y from 40 to 599. The tests compare with it directly, so a change
    // here changes their numbers.
    QRect area = QRect(0, 40, 800, 560);

protected:
    QRect availableArea() const override { return area; }
};

class ResizeableWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts from a normal window at 100, 100 with 300 x 200 pixels; the expected
        // rectangles are worked out from that.
        panel.setState(ResizeableWidget::Normal);
        panel.setGeometry(100, 100, 300, 200);
    }
    Panel panel;
};

TEST_F(ResizeableWidgetTest, MaximizingFillsTheAreaAndShowNormalReturns)
{
    panel.setState(ResizeableWidget::Maximized);
    EXPECT_EQ(panel.geometry(), panel.area);
    EXPECT_EQ(panel.restoreGeometry(), QRect(100, 100, 300, 200));
    // A move while maximized must change neither the window nor the rectangle it returns to.
    panel.move(10, 10);
    EXPECT_EQ(panel.geometry(), panel.area);
    panel.showNormal();
    EXPECT_EQ(panel.state(), ResizeableWidget::Normal);
    EXPECT_EQ(panel.geometry(), QRect(100, 100, 300, 200));
}

TEST_F(ResizeableWidgetTest, MovesStayBelowTheTopOfTheArea)
{
    panel.move(50, 10);
    EXPECT_EQ(panel.pos(), QPoint(50, 40));
    panel.move(60, 120);
    EXPECT_EQ(panel.pos(), QPoint(60, 120));
}

TEST_F(ResizeableWidgetTest, MinimizedWhileMaximizedComesBackMaximized)
{
    panel.setState(ResizeableWidget::Maximized);
    panel.showMinimized();
    EXPECT_EQ(panel.state(), ResizeableWidget::Minimized);
    // What the task bar does: the window system takes the minimized state away.
    panel.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(panel.state(), ResizeableWidget::Maximized);
    EXPECT_EQ(panel.geometry(), panel.area);
    // Going through the minimized state must not replace the normal rectangle with the maximized
    // one.
    EXPECT_EQ(panel.restoreGeometry(), QRect(100, 100, 300, 200));
    panel.setState(ResizeableWidget::Normal);
    EXPECT_EQ(panel.geometry(), QRect(100, 100, 300, 200));
}

TEST_F(ResizeableWidgetTest, MinimizedFromNormalComesBackNormal)
{
    panel.showMinimized();
    panel.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(panel.state(), ResizeableWidget::Normal);
    EXPECT_EQ(panel.geometry(), QRect(100, 100, 300, 200));
}

TEST_F(ResizeableWidgetTest, HitTestFollowsTheResizeMode)
{
    // Points are relative to the 300 x 200 window, so 295 is 5 from the right edge and 195 is 5
    // from the bottom. Mode 0 reports all edges; in mode 1 the left edge is not reported, in mode
    // 2 the top is not, so a corner there gives a single edge.
    const struct { int mode; QPoint point; int mask; } cases[] = {
        {0, {5, 100}, ResizeableWidget::LeftEdge},
        {0, {5, 5}, ResizeableWidget::LeftEdge | ResizeableWidget::TopEdge},
        {0, {295, 195}, ResizeableWidget::RightEdge | ResizeableWidget::BottomEdge},
        {0, {150, 100}, 0},
        {1, {5, 100}, 0},
        {1, {5, 5}, ResizeableWidget::TopEdge},
        {2, {150, 5}, 0},
        {2, {295, 5}, ResizeableWidget::RightEdge},
    };
    for (const auto& c : cases) {
        panel.setResizeMode(c.mode);
        panel.hitTest(c.point.x(), c.point.y());
        EXPECT_EQ(panel.edgeMask(), c.mask) << c.mode << " " << c.point.x() << "," << c.point.y();
    }
    // A negative width is not taken over; 20 is read back.
    panel.setBorderWidth(-3);
    EXPECT_EQ(panel.borderWidth(), 20);
}

TEST_F(ResizeableWidgetTest, CursorFollowsTheEdgeMask)
{
    const struct { QPoint point; Qt::CursorShape shape; } cases[] = {
        {{5, 5}, Qt::SizeFDiagCursor},   {{295, 5}, Qt::SizeBDiagCursor}, {{5, 100}, Qt::SizeHorCursor},
        {{150, 195}, Qt::SizeVerCursor}, {{150, 100}, Qt::ArrowCursor},
    };
    for (const auto& c : cases) {
        // updateCursor() goes by the mask that hitTest() left, so the two must be called in this
        // order.
        panel.hitTest(c.point.x(), c.point.y());
        panel.updateCursor();
        EXPECT_EQ(panel.cursor().shape(), c.shape) << c.point.x() << "," << c.point.y();
    }
}

TEST_F(ResizeableWidgetTest, DraggingAnEdgeResizesFromThePressPosition)
{
    panel.setMinimumSize(100, 80);
    panel.hitTest(5, 100); // left edge
    panel.setPressed(true);
    panel.setPressPosition(QPoint(105, 200));
    // 85 - 105 = -20: the left edge goes from 100 to 80 and the width from 300 to 320, while the
    // right side stays at 400.
    panel.dragResize(85, 200);
    EXPECT_EQ(panel.geometry(), QRect(80, 100, 320, 200));
    panel.dragResize(95, 200); // measured from the last step, not the press
    EXPECT_EQ(panel.geometry(), QRect(90, 100, 310, 200));
    // The step of 405 would leave no width. It stops at the minimum of 100, so the left edge is
    // 400 - 100 = 300.
    panel.dragResize(500, 200); // never below the minimum; the right edge stays
    EXPECT_EQ(panel.geometry(), QRect(300, 100, 100, 200));

    panel.setGeometry(100, 100, 300, 200);
    panel.hitTest(150, 5); // top edge, dragged above the area's top
    panel.setPressPosition(QPoint(250, 100));
    // The step of -100 would put the top at 0. It stops at 40, and with the bottom kept at 300 the
    // height is 260.
    panel.dragResize(250, 0);
    EXPECT_EQ(panel.geometry(), QRect(100, 40, 300, 260));
}

TEST_F(ResizeableWidgetTest, RestoreGeometryOnNoScreenBecomesTheAspectSizeCentred)
{
    const QRect onScreen(10, 50, 300, 200);
    ASSERT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(onScreen));
    panel.setRestoreGeometry(onScreen);
    EXPECT_EQ(panel.restoreGeometry(), onScreen);
    // 1280 x 800 fitted into 800 x 560: height 530, then width 770 (ratio 1.6).
    panel.setRestoreGeometry(QRect(5000, 5000, 100, 100));
    // 530 * 1.6 = 848 is wider than 770, so the width decides: 770 / 1.6 gives 481. Centred, x is
    // (800 - 770) / 2 = 15 and y is 40 + 79 / 2, rounded down to 79.
    EXPECT_EQ(panel.restoreGeometry(), QRect(15, 79, 770, 481));
    panel.setRestoreGeometry(QRect());
    EXPECT_EQ(panel.restoreGeometry(), QRect(15, 79, 770, 481));
}

TEST_F(ResizeableWidgetTest, FitToDesktopRefitsOnlyAMaximizedWindowOnItsScreen)
{
    const int own = int(QGuiApplication::screens().indexOf(panel.screen()));
    ASSERT_GE(own, 0);
    const QRect screenArea = QGuiApplication::screens().at(own)->availableGeometry();
    panel.fitToDesktop(own);
    EXPECT_EQ(panel.geometry(), QRect(100, 100, 300, 200));
    panel.setState(ResizeableWidget::Maximized);
    panel.fitToDesktop(own + 1);
    EXPECT_EQ(panel.geometry(), panel.area);
    panel.fitToDesktop(own);
    // The result is the available area of the real screen and not that of availableArea(), which
    // the class above replaces.
    EXPECT_EQ(panel.geometry(), screenArea);
}

} // namespace
