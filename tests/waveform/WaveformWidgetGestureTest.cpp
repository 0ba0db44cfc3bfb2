// The deck waveform item in an offscreen window: mouse input synthesized
// with QTest, the requests read from the view control's signals.

#include "WaveformTestSupport.h"

#include "waveform/QmlWaveformWidget.h"
#include "waveform/WaveformSampler.h"
#include "waveform/WaveformViewControl.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

constexpr int kLength = 441000; // 10 s at 44100 Hz
constexpr int kWidth = 882;     // 500 frames a pixel at 10 s

// Where the pointer is, as the test says; refuses moves when asked (as
// Wayland does).
struct CursorRecorder : QmlWaveformWidget::Cursor
{
    // Registers itself on construction, so the widget reads and moves this recorder's point and
    // not the real pointer; the destructor withdraws it.
    CursorRecorder() { QmlWaveformWidget::installCursor(this); }
    ~CursorRecorder() override { QmlWaveformWidget::installCursor(nullptr); }
    QPoint pos() const override { return at; }
    void setPos(QPoint p) override
    {
        // Recorded before the refusal check, so the list holds the warps that were asked for, even
        // those that left the point unchanged.
        moves << p;
        if (!refuse)
            at = p;
    }
    QPoint at;
    bool refuse = false;
    QList<QPoint> moves;
};

// Builds a grid with a beat at 0 and then every given number of frames, numbered from 0 and ending
// before kLength: 22050 gives beats 0 to 19. The step must be positive or the loop never ends.
QByteArray beatsEvery(int beat, std::initializer_list<int> anchoredBeats = {})
{
    QByteArray data;
    for (int p = 0, n = 0; p < kLength; p += beat, ++n) {
        bool anchored = false;
        for (int a : anchoredBeats)
            anchored = anchored || a == n;
        data += gridBytes({{p, n, anchored ? 1 : 0}});
    }
    return data;
}

struct WaveformWidgetGestureTest : ::testing::Test
{
    // Members are built in this order: the sampler reference and the spies all need the control to
    // exist first.
    vyr::ref_ptr<WaveformViewControl> control{new WaveformViewControl(nullptr)};
    WaveformSampler& s = *control->getSampler(0);
    QQuickWindow window;
    // Owned by its parent item, so it is deleted together with the window.
    QmlWaveformWidget* item = new QmlWaveformWidget(window.contentItem());
    CursorRecorder cursor;
    QSignalSpy offsets{control.get(), &WaveformViewControl::offsetPhaseChanged};
    QSignalSpy touches{control.get(), &WaveformViewControl::touchScratchWheelChanged};
    QSignalSpy scratches{control.get(), &WaveformViewControl::moveScratchWheelChanged};
    QSignalSpy anchors{control.get(), &WaveformViewControl::setAnchorChanged};
    QSignalSpy anchorMoves{control.get(), &WaveformViewControl::setAnchorPositionChanged};
    QSignalSpy hasAnchors{control.get(), &WaveformViewControl::setTrackHasAnchorsChanged};

    void SetUp() override
    {
        s.setViewControl(control);
        s.setTrackLength(kLength);
        s.setSampleRate(44100.0);
        s.addWaveformData(peakBytes(QVector<float>(kLength / 256 + 1, 0.5f)));
        window.resize(kWidth, 100);
        item->setSize(QSizeF(kWidth, 100));
        item->setSecondsToDisplay(10);
        item->setViewControl(control);
        item->setSampler(&s);
        // The middle of the track, which puts frame 220500 at pixel 441 of 882. It comes after the
        // length and the sampler because a position past the track, or without a sampler, is
        // ignored.
        item->setTrackPosition(220500);
        window.show();
        // A fatal failure here makes the test framework skip the test body, so no mouse input goes
        // to an unexposed window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { QmlWaveformWidget::installCursor(nullptr); }

    // A pointer position inside the window; the recorder follows it.
    QPoint at(int x) { return QPoint(x, 50); }
    void press(int x)
    {
        // Set before the event is sent, so a handler that asks for the pointer finds it where the
        // event says.
        cursor.at = window.mapToGlobal(at(x));
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, at(x));
    }
    void move(int x)
    {
        cursor.at = window.mapToGlobal(at(x));
        QTest::mouseMove(&window, at(x));
    }
    void release(int x) { QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, at(x)); }
    void paint() { window.grabWindow(); }
    QList<float> distances() const
    {
        QList<float> out;
        // The second signal argument is the distance; one entry is returned per signal, in order
        // of arrival.
        for (const auto& call : scratches)
            out << call[1].toFloat();
        return out;
    }
};

TEST_F(WaveformWidgetGestureTest, SpeedIsAPercentageHeldBetweenZeroAndDouble)
{
    // The factor is 1 + percent / 100, then held in range: -150 would give -0.5 and becomes 0,
    // while 150 would give 2.5 and becomes 2.
    const struct
    {
        float percent;
        double factor;
    } cases[] = {{8, 1.08}, {-150, 0}, {150, 2}, {0, 1}};
    for (const auto& c : cases) {
        item->setSpeed(c.percent);
        EXPECT_NEAR(item->speedFactor(), c.factor, 1e-6) << c.percent;
    }
}

TEST_F(WaveformWidgetGestureTest, PositionsPastTheTrackOrWithoutSamplerAreIgnored)
{
    // One frame too far is dropped and not clamped to the end, so the position from SetUp stays.
    item->setTrackPosition(kLength + 1);
    EXPECT_EQ(item->trackPosition(), 220500);
    QmlWaveformWidget bare;
    bare.setTrackPosition(1000);
    EXPECT_EQ(bare.trackPosition(), -1);
}

TEST_F(WaveformWidgetGestureTest, ShiftDragSendsOnePhaseOffsetPerGridArrival)
{
    s.setPhaseGridData(beatsEvery(22050));
    item->setShiftPressed(true);
    press(400);
    // 3 px at 500 frames each make the offset of 1500; the further move to 404 adds no second
    // request.
    move(403);
    move(404); // waits for the engine's answer
    ASSERT_EQ(offsets.size(), 1);
    EXPECT_EQ(offsets[0][0].toInt(), 0);
    EXPECT_EQ(offsets[0][1].toInt(), 1500);
    s.setPhaseGridData(beatsEvery(22050)); // the engine's answer
    // Counted from 400 again, this gives another 1500. Counted from the last move at 404, it would
    // have given -500.
    move(403); // 3 px from the press point, where the pointer was put back
    ASSERT_EQ(offsets.size(), 2);
    EXPECT_EQ(offsets[1][1].toInt(), 1500);
    EXPECT_TRUE(touches.isEmpty()) << "a phase drag touches no platter";
    release(403);
}

TEST_F(WaveformWidgetGestureTest, PlainDragScratchesAndTouchesByWheelMode)
{
    // 10 px are 5000 frames, divided by 79380 frames (1.8 s at 44100 Hz): about 0.063. Dragging
    // left gives a positive distance.
    const double tenPixels = 5000.0 / 79380.0;
    // CDJ mode: the press touches, the release lets go.
    press(400);
    EXPECT_TRUE(item->overlayShown());
    move(390);
    release(390);
    // Touched at the press and with the move, let go at the release.
    ASSERT_GE(touches.size(), 3);
    // Checks every touch but the last, since the number of repeated touches is left open.
    for (int i = 0; i + 1 < touches.size(); ++i)
        EXPECT_TRUE(touches[i][1].toBool());
    EXPECT_FALSE(touches.last()[1].toBool());
    ASSERT_EQ(distances().size(), 1);
    EXPECT_NEAR(distances()[0], tenPixels, 1e-6);

    // In these two modes the press alone neither touches nor shows the overlay; the touch comes
    // with the first move.
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        s.setScratchWheelMode(mode);
        touches.clear();
        scratches.clear();
        press(400);
        EXPECT_TRUE(touches.isEmpty());
        EXPECT_FALSE(item->overlayShown());
        move(390);
        ASSERT_GE(touches.size(), 1);
        EXPECT_TRUE(touches[0][1].toBool());
        // An empty list yields 0 here, so a missing scratch fails the comparison without reading
        // out of range.
        EXPECT_NEAR(distances().value(0), tenPixels, 1e-6);
        release(390);
    }
}

TEST_F(WaveformWidgetGestureTest, ExternalControlBlocksTheMouse)
{
    item->setExternalControl(true);
    press(400);
    EXPECT_EQ(item->mouseMode(), QmlWaveformWidget::Blocked);
    move(390);
    release(390);
    EXPECT_TRUE(scratches.isEmpty());
    EXPECT_TRUE(offsets.isEmpty());
    EXPECT_TRUE(touches.isEmpty());
}

TEST_F(WaveformWidgetGestureTest, RefusedWarpKeepsTheDragRelative)
{
    // The pointer stays where each move left it, so 400 to 395 and 395 to 390 are 5 px each, 2500
    // frames apiece.
    cursor.refuse = true;
    press(400);
    move(395);
    move(390);
    release(390);
    ASSERT_EQ(distances().size(), 2);
    EXPECT_NEAR(distances()[0], 2500.0 / 79380.0, 1e-6);
    EXPECT_NEAR(distances()[1], 2500.0 / 79380.0, 1e-6);

    // Where the warp takes, every move counts from the press point.
    cursor.refuse = false;
    scratches.clear();
    press(400);
    move(395);
    move(390);
    release(390);
    ASSERT_EQ(distances().size(), 2);
    // The pointer was put back to 400 after the first move, so 390 is now 10 px away: 5000 frames.
    EXPECT_NEAR(distances()[1], 5000.0 / 79380.0, 1e-6);
}

TEST_F(WaveformWidgetGestureTest, DoubleClickOnTheLastAnchorClearsIt)
{
    s.setPhaseGridData(beatsEvery(22050, {10}));
    ASSERT_EQ(s.anchorCount(), 1);
    item->setAnchorMode(true);
    paint(); // lays the beats out: beat 10 (220500) at the centre
    // Drops what loading the grid may have signalled, so the checks below see only the double
    // click's effect.
    hasAnchors.clear();
    // Two pixels right of the beat at 441, so the click need not hit the beat exactly.
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, at(443));
    ASSERT_EQ(anchors.size(), 1);
    EXPECT_EQ(anchors[0][1].toInt(), 220500);
    EXPECT_FALSE(anchors[0][2].toBool());
    ASSERT_FALSE(hasAnchors.isEmpty());
    EXPECT_FALSE(hasAnchors.last()[1].toBool());
    EXPECT_EQ(s.anchorCount(), 0);
}

TEST_F(WaveformWidgetGestureTest, AnchorStopsFourPixelsShortOfItsNeighbour)
{
    s.setPhaseGridData(beatsEvery(22050, {10, 11}));
    item->setAnchorMode(true);
    paint();
    // Sent without the helper, with no button down: the beat must be grabbed by hovering before
    // the press can start an anchor move.
    QTest::mouseMove(&window, at(441)); // hover grabs beat 10
    ASSERT_EQ(item->grabbedPosition(), 220500);
    press(441);
    EXPECT_EQ(item->mouseMode(), QmlWaveformWidget::AnchorMove);
    move(541); // 100 px = 50000 frames, past beat 11 at 242550
    release(541);
    // One request covers the whole drag, naming the old position first and the new one second.
    ASSERT_EQ(anchorMoves.size(), 1);
    EXPECT_EQ(anchorMoves[0][1].toInt(), 220500);
    EXPECT_EQ(anchorMoves[0][2].toInt(), 242550 - 2000); // four pixels of 500 frames
}

} // namespace

namespace {

TEST_F(WaveformWidgetGestureTest, VerticalSwapsThePixelRectangleBothWays)
{
    // Painted once for the starting rectangle; afterwards the setter alone must swap width and
    // height, as no paint follows.
    paint();
    EXPECT_EQ(item->pixelRect().size(), QSize(kWidth, 100));
    item->setVertical(true);
    EXPECT_EQ(item->pixelRect().size(), QSize(100, kWidth));
    item->setVertical(false);
    EXPECT_EQ(item->pixelRect().size(), QSize(kWidth, 100));
}

} // namespace
