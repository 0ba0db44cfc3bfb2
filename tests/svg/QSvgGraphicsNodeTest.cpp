/*
 * Checks what graphics nodes report as their bounds and what they leave on an image when drawn.
 * Apart from the animation node's test, each test builds a small document by hand: a node gets its
 * parent in the constructor, is then added to that parent, and takes its styles through
 * appendStyleProperty(). Results are compared with geometry worked out by hand, either through the
 * bounds calls or through the drawn pixels. The last tests cover nodes that must stop or be passed
 * over: a use that contains itself, an animation node and non-finite geometry.
 */
#include "SvgTestSupport.h"
#include "tests/support/LogCapture.h"

#include "svg/QSvgAnimation.h"
#include "svg/QSvgCircle.h"
#include "svg/QSvgG.h"
#include "svg/QSvgImage.h"
#include "svg/QSvgLine.h"
#include "svg/QSvgPath.h"
#include "svg/QSvgPolygon.h"
#include "svg/QSvgPolyline.h"
#include "svg/QSvgRect.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgUse.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <functional>

using namespace Zorlet;
using namespace svgtest;

namespace {

// Draws a document whose view box is the image.
QImage render(QSvgTinyDocument& doc, int w, int h)
{
    // With the view box equal to the image, one document unit is one pixel, so tests can state
    // expected ink in document coordinates.
    doc.setViewBox(QRectF(0, 0, w, h));
    QImage image = transparentImage(w, h);
    QPainter p(&image);
    doc.draw(&p, QRectF());
    return image;
}

} // namespace

// A stroke of width 2 adds 1 on each side, at the ends of a line too: a line from 0 to 10 measures
// from -1 to 11, 12 wide and 2 high. A cosmetic stroke adds nothing, so the same line stays 10
// wide and 0 high. A line drawn backwards still gives a rectangle with positive sides.
TEST(QSvgGraphicsNodeTest, BoundsFollowTheStrokeOutline)
{
    const struct {
        const char* name;
        // Takes the parent as its argument, because each case builds its node inside a fresh
        // document.
        std::function<QSvgNode*(QSvgNode*)> make;
        qreal width; // 0: no stroke
        bool cosmetic;
        QRectF bounds;
    } cases[] = {
        {"line, stroke 2", [](QSvgNode* d) { return new QSvgLine(d, QLineF(0, 0, 10, 0)); }, 2, false,
         QRectF(-1, -1, 12, 2)},
        {"line, cosmetic", [](QSvgNode* d) { return new QSvgLine(d, QLineF(0, 0, 10, 0)); }, 2, true,
         QRectF(0, 0, 10, 0)},
        {"line, no stroke", [](QSvgNode* d) { return new QSvgLine(d, QLineF(10, 5, 0, 0)); }, 0, false,
         QRectF(0, 0, 10, 5)},
        {"rect", [](QSvgNode* d) { return new QSvgRect(d, QRectF(0, 0, 10, 20)); }, 0, false, QRectF(0, 0, 10, 20)},
        {"rounded rect, stroke 2", [](QSvgNode* d) { return new QSvgRect(d, QRectF(0, 0, 10, 20), 50, 50); }, 2,
         false, QRectF(-1, -1, 12, 22)},
        {"circle", [](QSvgNode* d) { return new QSvgCircle(d, QRectF(0, 0, 10, 10)); }, 0, false,
         QRectF(0, 0, 10, 10)},
        {"polygon: closing edge not measured",
         [](QSvgNode* d) { return new QSvgPolygon(d, QPolygonF(QVector<QPointF>{QPointF(0, 0), QPointF(10, 0), QPointF(10, 10)})); },
         0, false, QRectF(0, 0, 10, 10)},
        {"polyline, stroke 2",
         [](QSvgNode* d) { return new QSvgPolyline(d, QPolygonF(QVector<QPointF>{QPointF(0, 0), QPointF(10, 0)})); }, 2, false,
         QRectF(-1, -1, 12, 2)},
        {"path", [](QSvgNode* d) {
             QPainterPath path;
             path.addEllipse(QRectF(5, 5, 10, 4));
             return new QSvgPath(d, path);
         },
         0, false, QRectF(5, 5, 10, 4)},
    };
    for (const auto& c : cases) {
        QSvgTinyDocument doc;
        QSvgNode* node = c.make(&doc);
        doc.addChild(node, QString());
        // Width 0 in the table means that no stroke style is appended at all. A stroke style of
        // width 0 is a different case, with its own test below.
        if (c.width > 0) {
            auto* stroke = strokeOf(Qt::black, c.width);
            stroke->setVectorEffect(c.cosmetic);
            node->appendStyleProperty(stroke, QString());
        }
        const QRectF b = node->transformedBounds();
        EXPECT_NEAR(b.x(), c.bounds.x(), 1e-6) << c.name;
        EXPECT_NEAR(b.y(), c.bounds.y(), 1e-6) << c.name;
        EXPECT_NEAR(b.width(), c.bounds.width(), 1e-6) << c.name;
        EXPECT_NEAR(b.height(), c.bounds.height(), 1e-6) << c.name;
    }
}

// A QPen of width 0 paints a one-pixel line in Qt, so a zero stroke has to be held back before it
// reaches the painter. If it were drawn, the corner pixel (10, 10) would be blue instead of red.
TEST(QSvgGraphicsNodeTest, AStrokeOfWidthZeroIsNotDrawn)
{
    QSvgTinyDocument doc;
    auto* rect = new QSvgRect(&doc, QRectF(10, 10, 20, 20));
    rect->appendStyleProperty(fillOf(Qt::red), QString());
    rect->appendStyleProperty(strokeOf(Qt::blue, 0), QString());
    doc.addChild(rect, QString());
    const QImage image = render(doc, 40, 40);
    EXPECT_EQ(inkBounds(image), QRect(10, 10, 20, 20));
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
}

// The corner points make a triangle whose third edge, from (30, 30) back to (10, 10), is not part
// of the polyline. (27, 15) lies inside it, (20, 20) on that missing edge and (20, 10) on the
// first drawn segment. The fill must cover the inside, while blue must stay off the missing edge.
TEST(QSvgGraphicsNodeTest, APolylineFillsClosedButStrokesOpen)
{
    const QPolygonF corner({QPointF(10, 10), QPointF(30, 10), QPointF(30, 30)});
    for (bool filled : {false, true}) {
        QSvgTinyDocument doc;
        auto* line = new QSvgPolyline(&doc, corner);
        auto* fill = new QSvgFillStyle;
        // The style is appended in both rounds, so the unfilled one does not depend on the brush
        // the painter starts with.
        fill->setBrush(filled ? QBrush(Qt::red) : QBrush(Qt::NoBrush));
        line->appendStyleProperty(fill, QString());
        line->appendStyleProperty(strokeOf(Qt::blue, 2), QString());
        doc.addChild(line, QString());
        const QImage image = render(doc, 40, 40);
        // Inside the triangle, and on its closing edge.
        EXPECT_EQ(qAlpha(image.pixel(27, 15)) > 0, filled);
        EXPECT_EQ(image.pixelColor(20, 20) == QColor(Qt::blue), false);
        EXPECT_EQ(image.pixelColor(20, 10), QColor(Qt::blue));
    }
}

// The zero width and height in the target are replaced by the picture's 6 x 4 pixels, while the
// position (3, 2) is kept. Target, bounds and ink must agree.
TEST(QSvgGraphicsNodeTest, AnImageWithoutSizeDrawsAtItsPixelSize)
{
    QImage picture(6, 4, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::green);
    QSvgTinyDocument doc;
    auto* image = new QSvgImage(&doc, picture, QRect(3, 2, 0, 0));
    doc.addChild(image, "image");
    EXPECT_EQ(image->targetRect(), QRect(3, 2, 6, 4));
    EXPECT_EQ(doc.boundsOnElement("image"), QRectF(3, 2, 6, 4));
    EXPECT_EQ(inkBounds(render(doc, 20, 20)), QRect(3, 2, 6, 4));
}

TEST(QSvgGraphicsNodeTest, AUseDrawsItsLinkMovedByTheOffset)
{
    for (const QPointF& offset : {QPointF(0, 0), QPointF(5, 5)}) {
        QSvgTinyDocument doc;
        auto* defs = new QSvgG(&doc);
        // Hiding the group also keeps the rectangle from being drawn in its own place. With offset
        // (5, 5) the ink would otherwise reach from 2 to 11 instead of 7 to 11.
        defs->setVisible(false); // the link's own visibility does not matter to the use
        doc.addChild(defs, QString());
        auto* rect = new QSvgRect(defs, QRectF(2, 2, 4, 4));
        rect->appendStyleProperty(fillOf(Qt::red), QString());
        defs->addChild(rect, "r");
        // The use is a child of the document but refers to a rectangle that sits in the hidden
        // group, which belongs to the same document.
        auto* use = new QSvgUse(&doc, offset, rect);
        doc.addChild(use, "use");

        EXPECT_EQ(doc.boundsOnElement("use"), QRectF(2, 2, 4, 4).translated(offset));
        EXPECT_EQ(inkBounds(render(doc, 20, 20)), QRect(2, 2, 4, 4).translated(offset.toPoint()));
    }
}

// The group contains a use of itself that shifts by 1 to the right, so each level adds one more
// column to the 2 x 2 square: with 16 levels it is 18 wide. Measuring and drawing both need the
// limit, or either would recurse without end.
TEST(QSvgGraphicsNodeTest, AUseOfItsOwnAncestorEnds)
{
    QSvgTinyDocument doc;
    auto* group = new QSvgG(&doc);
    doc.addChild(group, "g");
    auto* rect = new QSvgRect(group, QRectF(0, 0, 2, 2));
    rect->appendStyleProperty(fillOf(Qt::red), QString());
    group->addChild(rect, QString());
    group->addChild(new QSvgUse(group, QPointF(1, 0), group), "loop");

    // Sixteen nested uses draw and measure; the seventeenth does not.
    EXPECT_EQ(doc.boundsOnElement("g"), QRectF(0, 0, 2 + QSvgUse::kMaxNesting, 2));
    const QImage image = render(doc, 40, 4);
    EXPECT_EQ(inkBounds(image, 200), QRect(0, 0, 2 + QSvgUse::kMaxNesting, 2));
    // The depth must be back at 0, or the next draw would begin with part of the nesting already
    // used up.
    EXPECT_EQ(doc.paintStates().useDepth, 0);
}

// The node has neither a parent nor a document here, and draw() must cope with that. Drawing twice
// must warn twice, so the message is not limited to the first call.
TEST(QSvgGraphicsNodeTest, DrawingAnAnimationNodeOnlyWarns)
{
    QSvgAnimation animation;
    QImage image = transparentImage(4, 4);
    QPainter p(&image);
    QSvgPaintStates states;
    // Has to exist before the draws, since it counts the messages logged while it is in place.
    LogCapture log;
    animation.draw(&p, states);
    animation.draw(&p, states);
    EXPECT_EQ(log.count("<animation> no implemented"), 2);
    EXPECT_EQ(animation.parent(), nullptr);
}

// One bad coordinate, NaN or infinite, is enough to drop a shape from both measuring and drawing.
// Its bounds come back as an empty rectangle, so it cannot spoil the bounds of anything that
// contains it.
TEST(QSvgGraphicsNodeTest, NonFiniteGeometryIsSkipped)
{
    const qreal nan = qQNaN();
    const std::function<QSvgNode*(QSvgNode*)> makers[] = {
        [=](QSvgNode* d) { return new QSvgRect(d, QRectF(nan, 0, 5, 5)); },
        [=](QSvgNode* d) { return new QSvgCircle(d, QRectF(0, 0, qInf(), 5)); },
        [=](QSvgNode* d) { return new QSvgLine(d, QLineF(0, 0, nan, 5)); },
        [=](QSvgNode* d) { return new QSvgPolygon(d, QPolygonF(QVector<QPointF>{QPointF(0, 0), QPointF(nan, 1)})); },
        [=](QSvgNode* d) { return new QSvgPolyline(d, QPolygonF(QVector<QPointF>{QPointF(0, 0), QPointF(1, qInf())})); },
    };
    for (const auto& make : makers) {
        QSvgTinyDocument doc;
        QSvgNode* node = make(&doc);
        // Both fill and stroke are given, so the shape would leave ink whichever of the two got
        // through to the painter.
        node->appendStyleProperty(fillOf(Qt::red), QString());
        node->appendStyleProperty(strokeOf(Qt::red, 2), QString());
        doc.addChild(node, "n");
        EXPECT_EQ(doc.boundsOnElement("n"), QRectF());
        EXPECT_TRUE(inkBounds(render(doc, 10, 10)).isNull());
    }
}
