/*
 * Builds node trees by hand and checks how a document maps, finds, styles, times and draws them. A
 * node is created with its parent, receives its style properties and is then passed to addChild
 * with an id, or with a null string when it needs none. Lookups by id then serve drawing, bounds,
 * matrices and paint servers. Drawing tests read the result back from an image, and animation
 * tests replace the document's clock with a local variable so that time moves only when the test
 * says so.
 */
#include "SvgTestSupport.h"
#include "tests/support/LogCapture.h"

#include "svg/QSvgG.h"
#include "svg/QSvgRect.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgViewportFillStyle.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <memory>

using namespace Zorlet;
using namespace svgtest;

namespace {

// A document with a 10 x 10 view box and one red square filling it.
std::unique_ptr<QSvgTinyDocument> redSquare()
{
    // The square covers the whole view box, so the ink in the image shows exactly where the view
    // box was mapped.
    auto doc = std::make_unique<QSvgTinyDocument>();
    doc->setViewBox(QRectF(0, 0, 10, 10));
    auto* rect = new QSvgRect(doc.get(), QRectF(0, 0, 10, 10));
    rect->appendStyleProperty(fillOf(Qt::red), QString());
    doc->addChild(rect, "square");
    return doc;
}

} // namespace

// The scales for x and y are independent, and the aspect ratio is not kept. On the 200 x 100
// device the 10 x 10 view box is scaled by 20 across and 10 down; in the last case it is scaled by
// 2 and 8.
TEST(QSvgTinyDocumentTest, DrawMapsTheViewBoxOntoTheTargetEachAxisOnItsOwn)
{
    const struct {
        QRectF target;
        QRect ink;
    } cases[] = {
        {QRectF(), QRect(0, 0, 200, 100)}, // null target: the whole device
        {QRectF(50, 25, 100, 50), QRect(50, 25, 100, 50)},
        {QRectF(10, 10, 20, 80), QRect(10, 10, 20, 80)},
    };
    for (const auto& c : cases) {
        auto doc = redSquare();
        QImage image = transparentImage(200, 100);
        QPainter p(&image);
        doc->draw(&p, c.target);
        p.end();
        EXPECT_EQ(inkBounds(image, 200), c.ink) << c.target.x() << "," << c.target.y();
        // The bounds tell where something was drawn but not what, so the colour is checked
        // separately in the middle.
        EXPECT_EQ(image.pixelColor(c.ink.center()), QColor(Qt::red));
    }
}

// The three documents show the order of precedence: a declared width and height win over the view
// box, and the view box wins over the bounds of the content.
TEST(QSvgTinyDocumentTest, SizeComesFromTheRootOrTheViewBoxOrTheContent)
{
    QSvgTinyDocument declared;
    declared.setWidth(200);
    declared.setHeight(100);
    declared.setViewBox(QRectF(0, 0, 400, 300));
    EXPECT_EQ(declared.size(), QSize(200, 100));

    QSvgTinyDocument fromViewBox;
    // Fractional sizes are rounded to the nearest integer, not cut: 99.6 becomes 100 and 50.4
    // becomes 50.
    fromViewBox.setViewBox(QRectF(0, 0, 99.6, 50.4));
    EXPECT_EQ(fromViewBox.size(), QSize(100, 50));

    QSvgTinyDocument fromContent;
    fromContent.addChild(new QSvgRect(&fromContent, QRectF(5, 5, 30.4, 20.6)), QString());
    // With no view box set, viewBox() returns the bounds of the content, including their offset.
    // The size takes the extent alone, 30.4 by 20.6, rounded to 30 by 21.
    EXPECT_EQ(fromContent.viewBox(), QRectF(5, 5, 30.4, 20.6));
    EXPECT_EQ(fromContent.size(), QSize(30, 21));
}

// Drawing one element fits its own bounds to the target, so where its ancestors place it does not
// matter, while their styles still apply. The 20 x 20 rectangle is doubled to fill the target, and
// the group's translation by 50 leaves no trace.
TEST(QSvgTinyDocumentTest, OneElementIsPlacedByItsOwnBoundsWithItsAncestorsFill)
{
    QSvgTinyDocument doc;
    doc.setViewBox(QRectF(0, 0, 100, 100));
    auto* group = new QSvgG(&doc);
    group->appendStyleProperty(transformOf(QTransform::fromTranslate(50, 50)), QString());
    group->appendStyleProperty(fillOf(Qt::blue), QString());
    doc.addChild(group, "group");
    auto* rect = new QSvgRect(group, QRectF(10, 10, 20, 20));
    group->addChild(rect, "r");

    QImage image = transparentImage(100, 100);
    QPainter p(&image);
    doc.draw(&p, "r", QRectF(0, 0, 40, 40));
    p.end();

    EXPECT_EQ(inkBounds(image, 200), QRect(0, 0, 40, 40));
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::blue));
}

TEST(QSvgTinyDocumentTest, DrawingAnUnknownElementDrawsNothingAndSaysSo)
{
    auto doc = redSquare();
    QImage image = transparentImage(20, 20);
    // The capture has to exist before the draw call, or the message would be missed.
    LogCapture log;
    QPainter p(&image);
    doc->draw(&p, "nothing", QRectF());
    p.end();
    EXPECT_TRUE(inkBounds(image).isNull());
    EXPECT_EQ(log.count("Couldn't find node nothing. Skipping rendering."), 1);
}

TEST(QSvgTinyDocumentTest, MatrixForElementComposesTheAncestorsTransforms)
{
    // Traced for (1, 1) in "inner": the group moves it to (6, 1) and the root doubles that to (12,
    // 2). Had the element's own translation by 100 counted, the point would end up beyond 200.
    QSvgTinyDocument doc;
    doc.appendStyleProperty(transformOf(QTransform::fromScale(2, 2)), QString());
    auto* group = new QSvgG(&doc);
    group->appendStyleProperty(transformOf(QTransform::fromTranslate(5, 0)), QString());
    doc.addChild(group, "group");
    auto* inner = new QSvgRect(group, QRectF(0, 0, 1, 1));
    inner->appendStyleProperty(transformOf(QTransform::fromTranslate(100, 100)), QString());
    group->addChild(inner, "inner");
    doc.addChild(new QSvgRect(&doc, QRectF(0, 0, 1, 1)), "top");

    // The group's translation maps first, then the root's scale; the
    // element's own transform is not part of it.
    EXPECT_EQ(doc.matrixForElement("inner").map(QPointF(0, 0)), QPointF(10, 0));
    EXPECT_EQ(doc.matrixForElement("inner").map(QPointF(1, 1)), QPointF(12, 2));
    EXPECT_EQ(doc.matrixForElement("top"), QTransform::fromScale(2, 2));
    // For the group itself its translation is left out as well, so the root's scale is all that
    // remains.
    EXPECT_EQ(doc.matrixForElement("group"), QTransform::fromScale(2, 2));

    LogCapture log;
    // An unknown id gives the identity, which a caller cannot tell from a real result without the
    // message. The message is the same one that drawing an unknown element logs.
    EXPECT_TRUE(doc.matrixForElement("missing").isIdentity());
    EXPECT_EQ(log.count("Couldn't find node missing. Skipping rendering."), 1);

    QSvgTinyDocument plain;
    plain.addChild(new QSvgRect(&plain, QRectF(0, 0, 1, 1)), "top");
    EXPECT_TRUE(plain.matrixForElement("top").isIdentity());
}

// The element's own transform is applied and its ancestors' are not, the reverse of
// matrixForElement. The scale by 2 across turns (10, 10, 20, 20) into (20, 10, 40, 20).
TEST(QSvgTinyDocumentTest, BoundsOnElementAreInTheParentsCoordinatesAndFallBackToTheDocument)
{
    QSvgTinyDocument doc;
    auto* group = new QSvgG(&doc);
    group->appendStyleProperty(transformOf(QTransform::fromTranslate(50, 50)), QString());
    doc.addChild(group, QString());
    auto* rect = new QSvgRect(group, QRectF(10, 10, 20, 20));
    rect->appendStyleProperty(transformOf(QTransform::fromScale(2, 1)), QString());
    group->addChild(rect, "r");

    EXPECT_EQ(doc.boundsOnElement("r"), QRectF(20, 10, 40, 20));
    EXPECT_EQ(doc.boundsOnElement("missing"), doc.transformedBounds());
    // The fallback is in document coordinates, so here the group's translation by 50 does count
    // and moves the same rectangle to (70, 60).
    EXPECT_EQ(doc.boundsOnElement("missing"), QRectF(70, 60, 40, 20));
    EXPECT_TRUE(doc.elementExists("r"));
    EXPECT_FALSE(doc.elementExists("missing"));
}

// An id leads to one node, the last one added with it. The replaced node is then in neither the
// named nor the unnamed list.
TEST(QSvgTinyDocumentTest, ALaterNodeWithTheSameIdReplacesTheEarlierOne)
{
    QSvgTinyDocument doc;
    auto* first = new QSvgRect(&doc, QRectF(0, 0, 1, 1));
    doc.addChild(first, "a");
    auto* plain = new QSvgRect(&doc, QRectF(0, 0, 1, 1));
    doc.addChild(plain, QString());
    auto* second = new QSvgRect(&doc, QRectF(0, 0, 2, 2));
    doc.addChild(second, "a");

    EXPECT_EQ(doc.namedNode("a"), second);
    EXPECT_EQ(doc.namedNodes(), QList<QSvgNode*>{second});
    EXPECT_EQ(doc.unnamedNodes(), QList<QSvgNode*>{plain});
    // The named node is listed first although the unnamed one was added before it, so this is not
    // the order of insertion.
    EXPECT_EQ(doc.allNodes(), (QList<QSvgNode*>{second, plain}));
    EXPECT_EQ(doc.namedNode("b"), nullptr);
}

TEST(QSvgTinyDocumentTest, ShowingANodeShowsItsHiddenAncestorsHidingDoesNotReachChildren)
{
    QSvgTinyDocument doc;
    auto* outer = new QSvgG(&doc);
    doc.addChild(outer, QString());
    auto* group = new QSvgG(outer);
    outer->addChild(group, QString());
    auto* child = new QSvgRect(group, QRectF(0, 0, 1, 1));
    group->addChild(child, QString());

    // Both ancestors are hidden first, which proves that showing the child climbs past its parent
    // to the outer group.
    outer->setVisible(false);
    group->setVisible(false);
    child->setVisible(true);
    EXPECT_TRUE(group->isVisible());
    EXPECT_TRUE(outer->isVisible());

    group->setVisible(false);
    EXPECT_FALSE(group->isVisible());
    // Visibility is a flag on each node: isVisible() of the child stays true while its group is
    // hidden, so it does not tell whether the child would be drawn.
    EXPECT_TRUE(child->isVisible());
}

TEST(QSvgTinyDocumentTest, HiddenAndUndisplayedChildrenAreNotDrawn)
{
    // Two independent switches decide about drawing. Clearing the visible flag or choosing
    // NoneMode is each enough to suppress the square, while block and inline modes both draw it.
    const struct {
        bool visible;
        int display;
        bool drawn;
    } cases[] = {
        {true, QSvgNode::BlockMode, true},
        {false, QSvgNode::BlockMode, false},
        {true, QSvgNode::NoneMode, false},
        {true, QSvgNode::InlineMode, true},
    };
    for (const auto& c : cases) {
        auto doc = redSquare();
        doc->namedNode("square")->setVisible(c.visible);
        doc->namedNode("square")->setDisplayMode(c.display);
        QImage image = transparentImage(10, 10);
        QPainter p(&image);
        doc->draw(&p, QRectF());
        p.end();
        EXPECT_EQ(!inkBounds(image).isNull(), c.drawn) << c.visible << " " << c.display;
    }
}

TEST(QSvgTinyDocumentTest, StylePropertyIsInheritedAndNamedPaintServersAreFoundById)
{
    QSvgTinyDocument doc;
    auto* group = new QSvgG(&doc);
    doc.addChild(group, QString());
    auto* viewportFill = new QSvgViewportFillStyle(QBrush(Qt::green));
    group->appendStyleProperty(viewportFill, QString());
    auto* child = new QSvgRect(group, QRectF(0, 0, 1, 1));
    group->addChild(child, QString());

    // The child has no style of its own, so the lookup climbs to the group. The viewport fill does
    // not stand in for an ordinary fill, which is why the next lookup gives null.
    EXPECT_EQ(child->styleProperty(QSvgStyleProperty::VIEWPORT_FILL), viewportFill);
    EXPECT_EQ(child->styleProperty(QSvgStyleProperty::FILL), nullptr);
    EXPECT_EQ(child->styleProperty(13), nullptr);

    auto* solid = new QSvgSolidColorStyle(Qt::red);
    group->appendStyleProperty(solid, "paint");
    // The lookup by id accepts one leading '#', as in a reference, and strips no more than that:
    // "##paint" becomes "#paint", which names nothing.
    EXPECT_EQ(child->styleProperty(QString("#paint")), solid);
    EXPECT_EQ(child->styleProperty(QString("paint")), solid);
    EXPECT_EQ(child->styleProperty(QString("##paint")), nullptr);

    group->removeStyleProperty(QSvgStyleProperty::SOLID_COLOR);
    EXPECT_EQ(group->styleSet().solidColor, nullptr);
    // The id was registered with the document although the style was appended to the group.
    // Removing it from the group empties that slot, but the document's reference keeps the object
    // alive, so the pointer is still good here.
    EXPECT_EQ(doc.namedStyle("paint"), solid); // the table keeps its own reference
}

TEST(QSvgTinyDocumentTest, StyleObjectsLiveAsLongAsTheirLastHolder)
{
    // This pointer is the first holder, so the object outlives the document below and its count
    // can still be read afterwards.
    QSvgRefPtr<QSvgFillStyle> held(fillOf(Qt::red));
    {
        QSvgTinyDocument doc;
        doc.appendStyleProperty(held, QString());
        EXPECT_EQ(held->refCount(), 2);
        // A second fill takes the place of the first, and the document drops its reference to the
        // first at that moment.
        doc.appendStyleProperty(fillOf(Qt::blue), QString());
        EXPECT_EQ(held->refCount(), 1);
        // Appended once more so that the document holds a reference when it goes out of scope. The
        // count falling back to 1 shows that its destructor released it.
        doc.appendStyleProperty(held, QString());
    }
    EXPECT_EQ(held->refCount(), 1);
}

TEST(QSvgTinyDocumentTest, ANodeDeletedBeforeItsParentLeavesTheChildList)
{
    QSvgTinyDocument doc;
    auto* group = new QSvgG(&doc);
    doc.addChild(group, QString());
    auto* kept = new QSvgRect(group, QRectF(0, 0, 1, 1));
    group->addChild(kept, QString());
    // Not passed to addChild, yet counted below: constructing a node with a parent is enough to
    // enter it in the parent's child list.
    auto* refused = new QSvgRect(group, QRectF(0, 0, 1, 1));
    EXPECT_EQ(group->children().size(), 2);
    // The destructor takes the node off its parent's list. A pointer left there would dangle once
    // the group walks its children.
    delete refused;
    EXPECT_EQ(group->children(), QList<QSvgNode*>{kept});
}

TEST(QSvgTinyDocumentTest, CurrentFrameCountsFramesOfElapsedTimeUpToTheDuration)
{
    qint64 now = 1000000;
    QSvgTinyDocument doc;
    // The clock captures now by reference, so assigning to the variable is what advances the
    // document's time.
    doc.setClock([&now] { return now; });
    EXPECT_EQ(doc.currentFrame(), 0);

    doc.setAnimationDuration(2000);
    doc.startAnimationClock();
    const struct {
        qint64 elapsed;
        int frame;
    } cases[] = {{0, 0}, {500, 15}, {1999, 59}, {2000, 60}, {5000, 60}};
    // Elapsed time is held at the duration and counted at 30 frames a second, rounding down: 1999
    // ms is 59.97 frames and gives 59, while 5000 ms counts as 2000 and gives 60.
    for (const auto& c : cases) {
        now = 1000000 + c.elapsed;
        EXPECT_EQ(doc.currentFrame(), c.frame) << c.elapsed;
    }

    // Frame 1 begins at 33.33 ms. Cutting that to 33 ms would read back as 0.99 and so as frame 0,
    // so the conversion to a time has to avoid rounding below the frame's start.
    for (int frame : {0, 1, 2, 29, 45, 59}) {
        doc.setCurrentFrame(frame);
        EXPECT_EQ(doc.currentFrame(), frame);
    }
    doc.setCurrentFrame(45);
    EXPECT_EQ(doc.elapsedAnimationTime(), 1500);

    // With no duration there are no frames, so the result is 0 even though the clock still stands
    // at 1500 ms.
    doc.setAnimationDuration(0);
    EXPECT_EQ(doc.currentFrame(), 0);
}

TEST(QSvgTinyDocumentTest, TheAnimationClockStartsAtTheFirstDraw)
{
    // The time starts at 500 rather than 0, so an elapsed time of 0 before the first draw shows
    // that the clock has not started, not merely that no time has passed.
    qint64 now = 500;
    auto doc = redSquare();
    doc->setClock([&now] { return now; });
    EXPECT_EQ(doc->elapsedAnimationTime(), 0);
    QImage image = transparentImage(10, 10);
    QPainter p(&image);
    doc->draw(&p, QRectF());
    now = 800;
    EXPECT_EQ(doc->elapsedAnimationTime(), 300);
    // A second draw must not restart the clock, or an animation would be stuck at its beginning.
    doc->draw(&p, QRectF());
    EXPECT_EQ(doc->elapsedAnimationTime(), 300);
}

TEST(QSvgTinyDocumentTest, NonFiniteTargetsAndTransformsDrawNothing)
{
    const qreal nan = qQNaN();
    const qreal inf = qInf();
    for (const QRectF& target : {QRectF(nan, 0, 10, 10), QRectF(0, 0, inf, 10)}) {
        auto doc = redSquare();
        QImage image = transparentImage(10, 10);
        QPainter p(&image);
        doc->draw(&p, target);
        p.end();
        EXPECT_TRUE(inkBounds(image).isNull());
    }

    // In the last transform both factors are finite, but their product overflows to infinity
    // across, so checking the inputs alone would not catch it.
    for (const QTransform& t : {QTransform(nan, 0, 0, 1, 0, 0), QTransform::fromTranslate(inf, 0),
                                QTransform::fromScale(1e300, 1e300) * QTransform::fromScale(1e300, 1)}) {
        auto doc = redSquare();
        // Added after the red square and lying over its corner, so a blue pixel at (2, 2) would
        // mean that the broken node was painted.
        auto* broken = new QSvgRect(doc.get(), QRectF(0, 0, 5, 5));
        broken->appendStyleProperty(transformOf(t), QString());
        broken->appendStyleProperty(fillOf(Qt::blue), QString());
        doc->addChild(broken, "broken");
        // The element exists, so this gives an empty rectangle and not the fallback to the
        // document's bounds used for unknown ids.
        EXPECT_EQ(doc->boundsOnElement("broken"), QRectF());

        QImage image = transparentImage(10, 10);
        QPainter p(&image);
        doc->draw(&p, QRectF());
        // Drawing the node by its id takes the other path into drawing, and it must leave the red
        // from the line above untouched.
        doc->draw(&p, "broken", QRectF());
        p.end();
        // The broken node is skipped, its sibling still draws.
        EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::red));
    }
}
