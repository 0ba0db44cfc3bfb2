/*
 * Checks how animated transforms and colours act on a painter at a chosen moment. The fixture
 * gives the document a clock that reads a member variable, so a test moves time by plain
 * assignment and does not wait. Most tests append animations to one rectangle, apply its styles to
 * a painter, read the painter's world transform and revert the styles again. The colour test calls
 * apply and revert on the style itself, and the non-finite test draws the whole document.
 */
#include "SvgTestSupport.h"

#include "svg/QSvgRect.h"
#include "svg/QSvgTinyDocument.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace Zorlet;
using namespace svgtest;

namespace {

// A document with one rectangle, its clock at a time the test chooses.
class AnimationFixture : public ::testing::Test
{
protected:
    // The clock goes in before startAnimationClock(), so that the start is taken from now, which
    // is 0 here. Times in the tests count from there, in the same unit as an animation's begin and
    // end.
    void SetUp() override
    {
        doc.setClock([this] { return now; });
        doc.startAnimationClock();
        rect = new QSvgRect(&doc, QRectF(0, 0, 10, 10));
        doc.addChild(rect, QString());
    }

    // Appends a translation to the rectangle and returns it, so that a test can still set its
    // repeat count or freeze. args is a flat list with three numbers for each key: x, y and a
    // third that these tests leave at 0. {10, 0, 0, 10, 0, 0} thus has two equal keys and holds x
    // at 10 throughout.
    QSvgAnimateTransform* translation(int begin, int end, QSvgAnimateTransform::Additive additive,
                                      const QVector<qreal>& args)
    {
        auto* a = new QSvgAnimateTransform(begin, end);
        a->setArgs(QSvgAnimateTransform::Translate, additive, args);
        rect->appendStyleProperty(a, QString());
        return a;
    }

    // Where the rectangle's origin lands with its styles applied at time t.
    QPointF originAt(qint64 t)
    {
        // The time must be set before applyStyle(), which evaluates the animations against the
        // document's clock.
        now = t;
        QImage image = transparentImage(1, 1);
        QPainter p(&image);
        QSvgPaintStates states;
        rect->applyStyle(&p, states);
        const QPointF origin = p.worldTransform().map(QPointF(0, 0));
        // Reverting needs the same states object that applyStyle() filled. The check below then
        // shows that the animation left nothing behind on the painter.
        rect->revertStyle(&p, states);
        EXPECT_TRUE(p.worldTransform().isIdentity());
        return origin;
    }

    // Declared before doc and so destroyed after it: the document's clock reads this member
    // through the captured this.
    qint64 now = 0;
    QSvgTinyDocument doc;
    QSvgRect* rect = nullptr;
};

} // namespace

// A fixed shift of 100 lies under two animations that overlap from 500 to 1000. At 200 the sum
// gives 100 + 10 = 110. At 700 both are active, and the later one, which replaces, leaves its own
// 20 downwards and nothing else.
TEST_F(AnimationFixture, AdditiveModesDecideWhatTakesPart)
{
    rect->appendStyleProperty(transformOf(QTransform::fromTranslate(100, 0)), QString());
    translation(0, 1000, QSvgAnimateTransform::Sum, {10, 0, 0, 10, 0, 0});
    translation(500, 1500, QSvgAnimateTransform::Replace, {0, 20, 0, 0, 20, 0});

    // Only the first is active: the node's transform stays, the first adds.
    EXPECT_EQ(originAt(200), QPointF(110, 0));
    // The second replaces: neither the node's transform nor the first apply.
    EXPECT_EQ(originAt(700), QPointF(0, 20));
    // Before the first begins the node keeps its own transform.
    EXPECT_EQ(originAt(-5), QPointF(100, 0));
}

// At 200 the first animation alone is active. Because it replaces, the node's 100 drops out and x
// is 10, not 110.
TEST_F(AnimationFixture, AFirstAnimationThatReplacesHidesTheNodesTransform)
{
    rect->appendStyleProperty(transformOf(QTransform::fromTranslate(100, 0)), QString());
    translation(0, 1000, QSvgAnimateTransform::Replace, {10, 0, 0, 10, 0, 0});
    translation(500, 1500, QSvgAnimateTransform::Replace, {0, 20, 0, 0, 20, 0});
    EXPECT_EQ(originAt(200), QPointF(10, 0));
}

// Three keys split the duration into two equal segments. Time 250 is half way from 0 to 100 and
// gives 50; 750 is half way from 100 to 200 and gives 150. Time 1000 still gives the last key and
// does not wrap round to the first.
TEST_F(AnimationFixture, KeyValuesAreInterpolatedOverTheDuration)
{
    translation(0, 1000, QSvgAnimateTransform::Replace, {0, 0, 0, 100, 0, 0, 200, 0, 0});
    const struct {
        qint64 t;
        qreal x;
    } cases[] = {{0, 0}, {250, 50}, {500, 100}, {750, 150}, {1000, 200}};
    for (const auto& c : cases)
        EXPECT_EQ(originAt(c.t), QPointF(c.x, 0)) << c.t;
}

// Time 1500 is 1.5 repetitions, so the second run is half way: 50. Setting the clock back to 300
// would give 30 if the animation still ran; the 0 shows that being finished outlasts a step back
// in time.
TEST_F(AnimationFixture, RepeatCountEndsTheAnimationForGood)
{
    auto* frozen = translation(0, 1000, QSvgAnimateTransform::Replace, {0, 0, 0, 100, 0, 0});
    frozen->setRepeatCount(2);
    frozen->setFreeze(true);
    EXPECT_EQ(originAt(1500), QPointF(50, 0));
    // Past two repetitions: the frame is clamped to 2, which leaves the
    // first key, and the animation is finished from then on.
    EXPECT_EQ(originAt(2500), QPointF(0, 0));
    EXPECT_TRUE(frozen->timing().isFinished());
    EXPECT_EQ(originAt(300), QPointF(0, 0));
}

// Counterpart of the frozen case: after two repetitions the node's own shift of 7 shows again. At
// 1500 the result is 50 and not 57, because the running animation replaces that shift.
TEST_F(AnimationFixture, AnUnfrozenAnimationStopsTakingPartAfterItsRepetitions)
{
    rect->appendStyleProperty(transformOf(QTransform::fromTranslate(7, 0)), QString());
    auto* a = translation(0, 1000, QSvgAnimateTransform::Replace, {0, 0, 0, 100, 0, 0});
    a->setRepeatCount(2);
    EXPECT_EQ(originAt(1500), QPointF(50, 0));
    EXPECT_EQ(originAt(2500), QPointF(7, 0));

    // Not appended to a node, so the test has to delete this one itself.
    auto* endless = new QSvgAnimateTransform(0, 1000);
    endless->setArgs(QSvgAnimateTransform::Translate, QSvgAnimateTransform::Sum, {0, 0, 0, 100, 0, 0});
    // A repeat count of -1 sets no end: the animation is still active after a million times its
    // duration.
    endless->setRepeatCount(-1);
    EXPECT_TRUE(endless->isActive(1e9));
    delete endless;
}

// Scale and skew use two equal keys, so the time does not matter to them. A skew of 45 degrees
// moves a point by tan 45 = 1 for each unit of the other axis. In the rotation, (0, 10) lies 10 to
// the left of the centre and a quarter turn puts it 10 above, at (10, 0).
TEST_F(AnimationFixture, TransformKindsAndTheirArguments)
{
    const struct {
        QSvgAnimateTransform::TransformType type;
        QVector<qreal> args;
        QPointF point;
        QPointF expected;
    } cases[] = {
        {QSvgAnimateTransform::Scale, {2, 0, 0, 2, 0, 0}, QPointF(1, 1), QPointF(2, 2)}, // sy 0 takes sx
        {QSvgAnimateTransform::Scale, {2, 3, 0, 2, 3, 0}, QPointF(1, 1), QPointF(2, 3)},
        // The angle is (e0 - s0) x fraction: 90 degrees about (10, 10) at half time.
        {QSvgAnimateTransform::Rotate, {0, 10, 10, 180, 10, 10}, QPointF(0, 10), QPointF(10, 0)},
        {QSvgAnimateTransform::SkewX, {45, 0, 0, 45, 0, 0}, QPointF(0, 1), QPointF(1, 1)},
        {QSvgAnimateTransform::SkewY, {45, 0, 0, 45, 0, 0}, QPointF(1, 0), QPointF(1, 1)},
    };
    for (const auto& c : cases) {
        // Takes the previous case's animation off the shared rectangle, so that each case is
        // measured alone.
        rect->removeStyleProperty(QSvgStyleProperty::ANIMATE_TRANSFORM);
        auto* a = new QSvgAnimateTransform(0, 1000);
        a->setArgs(c.type, QSvgAnimateTransform::Replace, c.args);
        rect->appendStyleProperty(a, QString());
        now = 500;
        QImage image = transparentImage(1, 1);
        QPainter p(&image);
        QSvgPaintStates states;
        rect->applyStyle(&p, states);
        const QPointF mapped = p.worldTransform().map(c.point);
        rect->revertStyle(&p, states);
        EXPECT_NEAR(mapped.x(), c.expected.x(), 1e-9) << c.type;
        EXPECT_NEAR(mapped.y(), c.expected.y(), 1e-9) << c.type;
    }
}

// A key that is not a number makes the whole rectangle vanish, although it has a red fill. The
// counter in the paint states must read 0 after the draw, so that nothing carries over into a
// later one.
TEST_F(AnimationFixture, NonFiniteAnimatedTransformsAreSkipped)
{
    rect->appendStyleProperty(fillOf(Qt::red), QString());
    translation(0, 1000, QSvgAnimateTransform::Replace, {qQNaN(), 0, 0, 0, 0, 0});
    now = 100;
    doc.setViewBox(QRectF(0, 0, 10, 10));
    QImage image = transparentImage(10, 10);
    QPainter p(&image);
    doc.draw(&p, QRectF());
    p.end();
    EXPECT_TRUE(inkBounds(image).isNull());
    EXPECT_EQ(doc.paintStates().nonFiniteTransforms, 0);
}

TEST_F(AnimationFixture, AnimatedColourChangesTheBrushOnlyOnceBegun)
{
    auto* colour = new QSvgAnimateColor(1000, 2000);
    // The first argument picks the target: true animates the brush, false, used further down, the
    // pen.
    colour->setArgs(true, {QColor(255, 0, 0), QColor(0, 0, 255)});
    rect->appendStyleProperty(colour, QString());

    QImage image = transparentImage(1, 1);
    QPainter p(&image);
    p.setBrush(Qt::green);
    QSvgPaintStates states;

    now = 500;
    colour->apply(&p, rect, states);
    EXPECT_EQ(p.brush().color(), QColor(Qt::green));
    // A different brush is set between apply and revert on purpose. If revert restored a brush
    // although the animation had not begun, green would come back here.
    p.setBrush(Qt::yellow);
    colour->revert(&p, states);
    EXPECT_EQ(p.brush().color(), QColor(Qt::yellow)); // not begun: revert changes nothing

    p.setBrush(Qt::green);
    // Half way from 1000 to 2000: 255 x 0.5 = 127.5, which is expected as 127 in both the falling
    // red and the rising blue.
    now = 1500;
    colour->apply(&p, rect, states);
    EXPECT_EQ(p.brush().color(), QColor(127, 0, 127));
    colour->revert(&p, states);
    EXPECT_EQ(p.brush().color(), QColor(Qt::green));

    auto* stroke = new QSvgAnimateColor(0, 1000);
    stroke->setArgs(false, {QColor(0, 0, 0), QColor(200, 100, 50)});
    // This style belongs to no node, so the counted pointer keeps it alive for the test and frees
    // it at the end.
    QSvgRefPtr<QSvgAnimateColor> hold(stroke);
    // The width of 3 is there to show that animating the stroke changes the pen's colour and
    // leaves the rest of the pen alone.
    p.setPen(QPen(Qt::white, 3));
    now = 500;
    stroke->apply(&p, rect, states);
    EXPECT_EQ(p.pen().color(), QColor(100, 50, 25));
    EXPECT_EQ(p.pen().widthF(), 3);
    stroke->revert(&p, states);
    EXPECT_EQ(p.pen().color(), QColor(Qt::white));
}
