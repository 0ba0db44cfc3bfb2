/*
 * Drives the mouse areas with synthetic events and a fake pointer to check when the cursor is
 * hidden, where it is pinned, what distance is reported and how it comes back. PointerRecorder
 * replaces the pointer control for the life of the fixture and logs each position the area asks
 * for. loadKnob builds the scene and works out the expected pin; press, moveTo and release then go
 * through send to the view. A drag needs that order, since the press is what hides and pins the
 * cursor.
 */
#include "QmlTestHarness.h"
#include "TextItemTestSupport.h"

#include "qml/CursorHidingMouseArea.h"
#include "qml/PointerControl.h"

#include <QApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QWheelEvent>

namespace {

// Where the pointer is, as the test says; refuses moves when asked (as
// Wayland does).
class PointerRecorder : public PointerControl
{
public:
    PointerRecorder() { install(this); }
    ~PointerRecorder() override { install(nullptr); }

    QPoint pos() const override { return at; }
    void setPos(QPoint p) override
    {
        // Logged before the refusal is looked at, so refused attempts are counted as well.
        moves << p;
        if (!refuse)
            at = p;
    }

    QPoint at{5, 5};
    bool refuse = false;
    QList<QPoint> moves;
};

class MouseAreaTest : public QmlTest
{
protected:
    // Loads a knob area over the whole 200x200 scene.
    CursorHidingMouseArea* loadKnob(const QByteArray& extra = QByteArray())
    {
        // The plain MouseArea is declared first and so lies beneath the knob; belowPressed tells
        // whether a press was passed on to it.
        root = h.load("import QtQuick 2.0\nimport Zorlet 1.0\nItem { width: 200; height: 200\n"
                      "    property bool belowPressed: below.pressed\n"
                      "    MouseArea { id: below; anchors.fill: parent; acceptedButtons: Qt.AllButtons }\n"
                      "    CursorHidingMouseArea { objectName: 'knob'; anchors.fill: parent\n"
                      + extra + " }\n}\n");
        // Null on a failed load lets the caller's ASSERT_NE stop the test.
        if (!root)
            return nullptr;
        textitems::showView(h, 200, 200);
        auto* knob = root->findChild<CursorHidingMouseArea*>("knob");
        const QRect screen = h.view()->window()->windowHandle()->screen()->geometry();
        // The pin is the middle of the screen. The origin is added because a screen need not start
        // at 0,0.
        centre = QPoint(screen.x() + screen.width() / 2, screen.y() + screen.height() / 2);
        return knob;
    }

    // A mouse event at the scene's point, as if the pointer were at screen.
    void send(QEvent::Type type, QPoint screen, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // The position within the scene never changes; movement is carried by the screen position
        // alone.
        const QPointF local(50, 50);
        QMouseEvent event(type, local, local, QPointF(screen), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(h.view(), &event);
        // With refusal on, the pointer is where the event says, as with a real pointer that nobody
        // can move. Otherwise the event leaves it alone, so pointer.at shows just what the area
        // itself asked for.
        pointer.at = pointer.refuse ? screen : pointer.at;
    }
    void press(QPoint screen = QPoint(70, 80))
    {
        send(QEvent::MouseButtonPress, screen, Qt::LeftButton, Qt::LeftButton);
    }
    // A move names no button of its own but still reports the left one as held.
    void moveTo(QPoint screen) { send(QEvent::MouseMove, screen, Qt::NoButton, Qt::LeftButton); }
    void release(QPoint screen) { send(QEvent::MouseButtonRelease, screen, Qt::LeftButton, Qt::NoButton); }

    PointerRecorder pointer;
    QObject* root = nullptr;
    QPoint centre;
};

TEST_F(MouseAreaTest, MovesWhileHiddenReportHalfTheDistanceAlongTheAxis)
{
    // The distance is half of x minus y, with the unused part dropped on a single axis. For a step
    // of 3,1 this gives (3 - 1) / 2 = 1 on XYAxis, 3 / 2 = 1.5 on XAxis and -1 / 2 = -0.5 on
    // YAxis, so moving up counts as positive. A step of 1,1 cancels out and is not reported.
    const struct
    {
        const char* axis;
        QPoint step;
        QList<float> moved;
    } cases[] = {
        {"XYAxis", {3, 1}, {1.0f}},  {"XAxis", {3, 1}, {1.5f}}, {"YAxis", {3, 1}, {-0.5f}},
        {"XYAxis", {1, -1}, {1.0f}}, {"XYAxis", {1, 1}, {}},    {"XYAxis", {0, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.axis) + " " + std::to_string(c.step.x()) + "," + std::to_string(c.step.y()));
        CursorHidingMouseArea* knob = loadKnob(QByteArray("axis: '") + c.axis + "'");
        ASSERT_NE(knob, nullptr);
        QSignalSpy moved(knob, &CursorHidingMouseArea::moved);
        // The recorder outlives the loop's cases, so the moves of the previous one are dropped.
        pointer.moves.clear();
        press();
        ASSERT_TRUE(knob->isCursorHidden());
        EXPECT_EQ(knob->cursor().shape(), Qt::BlankCursor);
        EXPECT_EQ(knob->pinnedPosition(), centre);
        EXPECT_EQ(pointer.moves, QList<QPoint>{centre});
        moveTo(centre + c.step);
        QList<float> got;
        for (const auto& args : moved)
            got << args.first().toFloat();
        // The step 1,1 reports nothing and yet sends the pointer back to the pin, which is why the
        // check on pointer.moves looks at the step and not at the signal.
        EXPECT_EQ(got, c.moved);
        // The pointer goes back to the pin after a move, and stays put for none.
        EXPECT_EQ(pointer.moves.size(), c.step.isNull() ? 1 : 2);
        release(centre);
        EXPECT_FALSE(knob->isCursorHidden());
        EXPECT_EQ(pointer.at, QPoint(70, 80)); // back where the press was
        EXPECT_NE(knob->cursor().shape(), Qt::BlankCursor);
    }
}

TEST_F(MouseAreaTest, DisabledMidDragTheCursorStillComesBack)
{
    CursorHidingMouseArea* knob = loadKnob();
    ASSERT_NE(knob, nullptr);
    QSignalSpy moved(knob, &CursorHidingMouseArea::moved);
    press();
    moveTo(centre + QPoint(4, 0));
    // From here moves are no longer reported, so the count stays at 1, but the hidden state still
    // has to end and the pointer has to return to the press.
    root->findChild<QObject*>("knob")->setProperty("enabled", false);
    moveTo(centre + QPoint(4, 0));
    release(centre);
    EXPECT_EQ(moved.size(), 1);
    EXPECT_FALSE(knob->isCursorHidden());
    EXPECT_EQ(pointer.at, QPoint(70, 80));
    EXPECT_NE(knob->cursor().shape(), Qt::BlankCursor);
}

TEST_F(MouseAreaTest, HidingOrDestroyingTheAreaGivesTheCursorBack)
{
    for (const char* how : {"hide", "destroy"}) {
        SCOPED_TRACE(how);
        CursorHidingMouseArea* knob = loadKnob();
        ASSERT_NE(knob, nullptr);
        press();
        // Drops the move to the pin, so that what remains is the one that gives the pointer back.
        pointer.moves.clear();
        if (std::string(how) == "hide")
            knob->setVisible(false);
        else
            delete knob;
        // No release is sent: hiding or deleting the area must be enough. The recorder is asked
        // because the deleted knob cannot be.
        EXPECT_EQ(pointer.moves, QList<QPoint>{QPoint(70, 80)});
    }
}

TEST_F(MouseAreaTest, WhereThePointerCannotBeMovedEachMoveReportsTheStepSinceThePrevious)
{
    // Set before the press, so that the attempt to pin already fails.
    pointer.refuse = true;
    CursorHidingMouseArea* knob = loadKnob("axis: 'XAxis'");
    ASSERT_NE(knob, nullptr);
    QSignalSpy moved(knob, &CursorHidingMouseArea::moved);
    press(QPoint(100, 100));
    moveTo(QPoint(102, 100));
    moveTo(QPoint(104, 100));
    moveTo(QPoint(103, 100));
    QList<float> got;
    for (const auto& args : moved)
        got << args.first().toFloat();
    // The steps are +2, +2 and -1, halved to 1, 1 and -0.5. Measured from the press at 100 they
    // would wrongly add up to 1, 2 and 1.5.
    EXPECT_EQ(got, (QList<float>{1.0f, 1.0f, -0.5f}));
    release(QPoint(103, 100));
    EXPECT_FALSE(knob->isCursorHidden());
}

TEST_F(MouseAreaTest, RightPressLearnsAndReachesTheItemsBelow)
{
    CursorHidingMouseArea* knob = loadKnob();
    ASSERT_NE(knob, nullptr);
    QSignalSpy learn(knob, &CursorHidingMouseArea::learn);
    send(QEvent::MouseButtonPress, QPoint(70, 80), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(learn.size(), 1);
    EXPECT_FALSE(knob->isCursorHidden());
    // The right press is signalled as learn and not kept, so the area below gets it too.
    EXPECT_TRUE(root->property("belowPressed").toBool());
    send(QEvent::MouseButtonRelease, QPoint(70, 80), Qt::RightButton, Qt::NoButton);
}

TEST_F(MouseAreaTest, WithoutMoveEventsAPressNeitherHidesNorMovesTheCursor)
{
    CursorHidingMouseArea* knob = loadKnob("enableMoveEvents: false");
    ASSERT_NE(knob, nullptr);
    QSignalSpy moved(knob, &CursorHidingMouseArea::moved);
    press();
    moveTo(centre + QPoint(5, 5));
    release(centre);
    // Nothing was pinned, so the release has nothing to restore and the pointer is not moved at
    // any point.
    EXPECT_TRUE(pointer.moves.isEmpty());
    EXPECT_TRUE(moved.isEmpty());
    // The left press is still taken by the knob, although it starts no drag.
    EXPECT_FALSE(root->property("belowPressed").toBool());
}

TEST_F(MouseAreaTest, AxisAndMoveEventsWritesAreNormalised)
{
    CursorHidingMouseArea knob;
    // The names must match exactly, including case; whatever is neither XAxis nor YAxis is stored
    // as XYAxis.
    const struct
    {
        const char* written;
        const char* stored;
    } axes[] = {{"XAxis", "XAxis"}, {"YAxis", "YAxis"}, {"xaxis", "XYAxis"}, {"", "XYAxis"}, {"XYAxis", "XYAxis"}};
    for (const auto& a : axes) {
        knob.setAxis(a.written);
        EXPECT_EQ(knob.axis(), QString(a.stored)) << a.written;
    }
    QSignalSpy changed(&knob, &CursorHidingMouseArea::enableMoveEventsChanged);
    knob.setEnableMoveEvents(true);
    knob.setEnableMoveEvents(false);
    knob.setEnableMoveEvents(false);
    // Of the three writes just the middle one is a change: true is the initial value, and the
    // second false repeats the first.
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(MouseAreaTest, FromQmlMovedDrivesANormalisedValueAndWheelCarriesNumbers)
{
    root = h.load(R"(import QtQuick 2.0
import Zorlet 1.0
Item { width: 200; height: 200
    property real value: 0.5
    property int delta
    property int modifiers
    property int plainDelta
    CursorHidingMouseArea { width: 100; height: 200; axis: 'YAxis'
        onMoved: value = Math.max(0, Math.min(1, value + distance / 100))
        onWheel: { parent.delta = delta; parent.modifiers = modifiers } }
    DeclarativeMouseAndWheelArea { x: 100; width: 100; height: 200
        onWheel: parent.plainDelta = delta }
}
)");
    ASSERT_NE(root, nullptr);
    textitems::showView(h, 200, 200);
    const QRect screen = h.view()->window()->windowHandle()->screen()->geometry();
    centre = QPoint(screen.x() + screen.width() / 2, screen.y() + screen.height() / 2);
    press();
    // The value goes from 0.5 to 0.55, as the distance 5 is divided by 100. The next move adds 1.0
    // and would give 1.55, which the handler clamps to 1.
    moveTo(centre + QPoint(0, -10)); // 10 up: +5
    moveTo(centre + QPoint(0, -200)); // far up: clamped
    release(centre);
    EXPECT_DOUBLE_EQ(root->property("value").toDouble(), 1.0);

    auto wheel = [&](QPointF at, QPoint angle, Qt::KeyboardModifiers mods) {
        QWheelEvent event(at, h.view()->mapToGlobal(at.toPoint()), QPoint(), angle, Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(h.view(), &event);
    };
    wheel(QPointF(50, 50), QPoint(0, -120), Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(root->property("delta").toInt(), -120);
    EXPECT_EQ(root->property("modifiers").toInt(), int(Qt::ShiftModifier | Qt::ControlModifier));
    // The point lies in the right-hand area. With no vertical turn, the horizontal angle is passed
    // on as delta.
    wheel(QPointF(150, 50), QPoint(240, 0), Qt::NoModifier); // horizontal only
    EXPECT_EQ(root->property("plainDelta").toInt(), 240);
}

} // namespace
