/*
 * Checks the style classes in two ways. Some tests apply a style straight to a painter and a
 * QSvgPaintStates, look at the pen, brush, font, clip or state values, and revert it to see the
 * old values return. Others attach styles to nodes of a small document, draw it and measure the
 * pixels, which covers effects that arise from several styles together, such as inherited widths,
 * clips and multiplied opacities. Gradients that borrow stops by name are resolved when their
 * brush is requested, so those tests also capture the log.
 */
#include "SvgTestSupport.h"
#include "tests/support/LogCapture.h"

#include "svg/QSvgG.h"
#include "svg/QSvgLine.h"
#include "svg/QSvgRect.h"
#include "svg/QSvgTinyDocument.h"

#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QPainter>

#include <memory>

using namespace Zorlet;
using namespace svgtest;

namespace {

QVector<qreal> dashes(std::initializer_list<qreal> list)
{
    return QVector<qreal>(list);
}

} // namespace

// QPen measures dashes in multiples of its width, while SVG gives them in user units, so the
// stored pattern is divided by the width: 8 and 4 at width 4 become 2 and 1.
TEST(QSvgStyleTest, DashLengthsAreStoredInPenWidths)
{
    QSvgStrokeStyle stroke;
    stroke.setWidth(4);
    stroke.setDashArray(dashes({8, 4}));
    EXPECT_EQ(stroke.qpen().dashPattern(), dashes({2, 1}));

    QSvgStrokeStyle unitWidth;
    unitWidth.setWidth(1);
    unitWidth.setDashArray(dashes({8, 4}));
    EXPECT_EQ(unitWidth.qpen().dashPattern(), dashes({8, 4}));

    QSvgStrokeStyle odd;
    odd.setDashArray(dashes({5, 3, 2}));
    // A pen pattern consists of dash and gap pairs, so a list with an odd number of entries is
    // repeated once, from 3 entries to 6.
    EXPECT_EQ(odd.qpen().dashPattern(), dashes({5, 3, 2, 5, 3, 2}));
}

TEST(QSvgStyleTest, DashesKeepTheirUserSpaceLengthsWhateverWidthTheyInherit)
{
    // Each case strokes a horizontal line and must show dashes 8 pixels long
    // with gaps of 4.
    struct Case {
        const char* name;
        std::function<void(QSvgG*, QSvgLine*)> style;
    };
    const Case cases[] = {
        {"width and dashes on the line",
         [](QSvgG*, QSvgLine* line) {
             auto* s = strokeOf(Qt::black, 4);
             s->setDashArray(dashes({8, 4}));
             line->appendStyleProperty(s, QString());
         }},
        {"dashes under a parent 2 wide",
         [](QSvgG* group, QSvgLine* line) {
             group->appendStyleProperty(strokeOf(Qt::black, 2), QString());
             // This style sets no width, so the lengths can be converted only when the inherited
             // width is known: at width 2 the pen needs 4 and 2 to show 8 and 4.
             auto* s = new QSvgStrokeStyle;
             s->setDashArray(dashes({8, 4}));
             line->appendStyleProperty(s, QString());
         }},
        {"width 4 under a dashed parent 2 wide",
         [](QSvgG* group, QSvgLine* line) {
             auto* parent = strokeOf(Qt::black, 2);
             parent->setDashArray(dashes({8, 4}));
             group->appendStyleProperty(parent, QString());
             // Here just the width changes. The inherited pattern of 4 and 2 pen widths has to
             // become 2 and 1, or the dashes would double to 16 and 8 pixels.
             auto* s = new QSvgStrokeStyle;
             s->setWidth(4);
             line->appendStyleProperty(s, QString());
         }},
    };
    for (const Case& c : cases) {
        QSvgTinyDocument doc;
        // The view box has the size of the image, so one user unit is one pixel and run lengths
        // can be compared directly with dash lengths.
        doc.setViewBox(QRectF(0, 0, 100, 10));
        auto* group = new QSvgG(&doc);
        doc.addChild(group, QString());
        auto* line = new QSvgLine(group, QLineF(0, 5, 100, 5));
        group->addChild(line, QString());
        c.style(group, line);

        QImage image = transparentImage(100, 10);
        QPainter p(&image);
        doc.draw(&p, QRectF());
        p.end();
        // Row 5 lies inside the stroke for a width of 2 as well as 4, since the line runs along y
        // = 5.
        const QVector<int> runs = rowRuns(image, 5);
        // Guards the comparison of the first four runs. Later ones are not compared, because 100
        // is not a multiple of 12 and the last dash is cut to 4 pixels.
        ASSERT_GE(runs.size(), 4) << c.name;
        EXPECT_EQ(runs.mid(0, 4), (QVector<int>{8, 4, 8, 4})) << c.name;
    }
}

TEST(QSvgStyleTest, WidthAloneRescalesAnInheritedPattern)
{
    QImage image = transparentImage(10, 10);
    QPainter p(&image);
    QSvgPaintStates states;
    QPen parent(Qt::black, 2);
    // In units of the pen's width of 2 this is 8 and 4 in user space. At width 4 the same lengths
    // are 2 and 1.
    parent.setDashPattern(dashes({4, 2}));
    p.setPen(parent);

    QSvgStrokeStyle stroke;
    stroke.setWidth(4);
    stroke.apply(&p, nullptr, states);
    EXPECT_EQ(p.pen().dashPattern(), dashes({2, 1}));
    stroke.revert(&p, states);
    // QPen equality covers width and dash pattern together, so revert must bring back both.
    EXPECT_EQ(p.pen(), parent);
}

TEST(QSvgStyleTest, BadDashArraysAndDashOffsetsOnSolidPensDrawSolid)
{
    const qreal nan = qQNaN();
    // The lists hold a negative length, a sum of zero, a NaN, an infinity and no entries. Each
    // gives a solid pen yet still counts as a dash array that was set.
    for (const QVector<qreal>& bad : {dashes({-1, 4}), dashes({0, 0}), dashes({nan, 2}), dashes({qInf(), 2}),
                                      QVector<qreal>()}) {
        QSvgStrokeStyle stroke;
        stroke.setWidth(2);
        stroke.setDashArray(bad);
        EXPECT_EQ(stroke.qpen().style(), Qt::SolidLine);
        EXPECT_TRUE(stroke.isDashArraySet());
    }

    QImage image = transparentImage(10, 10);
    QPainter p(&image);
    QSvgPaintStates states;
    p.setPen(QPen(Qt::black, 2));
    QSvgStrokeStyle offset;
    offset.setDashOffset(3);
    offset.apply(&p, nullptr, states);
    // QPen::setDashOffset() turns a pen into a custom dash line, so on a solid pen the offset must
    // go to the states alone.
    EXPECT_EQ(p.pen().style(), Qt::SolidLine);
    EXPECT_EQ(states.strokeDashOffset, 3);
    offset.revert(&p, states);
    EXPECT_EQ(states.strokeDashOffset, 0);
}

TEST(QSvgStyleTest, FillRuleWithoutFillChangesOnlyTheStates)
{
    QImage image = transparentImage(10, 10);
    QPainter p(&image);
    p.setBrush(Qt::green);
    QSvgPaintStates states;
    // This style sets a rule but no brush, so the painter must keep the green it had, as an
    // inherited fill would be kept.
    QSvgFillStyle fill;
    fill.setFillRule(Qt::OddEvenFill);
    fill.apply(&p, nullptr, states);
    EXPECT_EQ(states.fillRule, Qt::OddEvenFill);
    EXPECT_EQ(p.brush().color(), QColor(Qt::green));
    fill.revert(&p, states);
    EXPECT_EQ(states.fillRule, Qt::WindingFill);
}

// The states keep the SVG number while the painter gets a Qt weight. Bolder adds 100 up to a limit
// of 900, and lighter subtracts 100 down to 100: 850 gives 900 and 150 gives 100. The step from
// INT_MAX must not overflow on its way to 900. A number between the hundreds is kept in the states
// but maps to Normal, as 550 shows, although 500 maps to DemiBold.
TEST(QSvgStyleTest, BolderAndLighterStepTheInheritedWeight)
{
    const struct {
        int inherited;
        int weight;
        int svgWeight;
        int qtWeight;
    } cases[] = {
        {850, QSvgFontStyle::BOLDER, 900, QFont::Black},
        {400, QSvgFontStyle::BOLDER, 500, QFont::DemiBold},
        {150, QSvgFontStyle::LIGHTER, 100, QFont::Light},
        {400, QSvgFontStyle::LIGHTER, 300, QFont::Normal},
        {400, 300, 300, QFont::Normal},
        {400, 700, 700, QFont::Bold},
        {400, 800, 800, QFont::Bold},
        {400, 200, 200, QFont::Light},
        {400, 550, 550, QFont::Normal},
        {INT_MAX, QSvgFontStyle::BOLDER, 900, QFont::Black},
    };
    for (const auto& c : cases) {
        QImage image = transparentImage(10, 10);
        QPainter p(&image);
        QSvgPaintStates states;
        // Stands for the weight a parent would have left behind, which revert() has to restore.
        states.fontWeight = c.inherited;
        QSvgFontStyle font;
        font.setWeight(c.weight);
        font.apply(&p, nullptr, states);
        EXPECT_EQ(states.fontWeight, c.svgWeight) << c.inherited << " " << c.weight;
        EXPECT_EQ(p.font().weight(), c.qtWeight) << c.inherited << " " << c.weight;
        font.revert(&p, states);
        EXPECT_EQ(states.fontWeight, c.inherited);
    }
}

// In the first case the view box is 400 x 300 for a size of 200 x 100, so x is scaled by 2 and y
// by 3: the clip 10, 20, 30 x 40 becomes 20, 60, 60 x 120.
TEST(QSvgStyleTest, ClipRectangleIsInSizeUnitsMappedOntoTheViewBox)
{
    const struct {
        QSize size;
        QRectF viewBox;
        QRect clip;
    } cases[] = {
        {QSize(200, 100), QRectF(0, 0, 400, 300), QRect(20, 60, 60, 120)},
        {QSize(400, 300), QRectF(0, 0, 400, 300), QRect(10, 20, 30, 40)},
        // A zero side keeps the units on that axis.
        {QSize(-1, -1), QRectF(0, 0, 400, 0), QRect(10, 20, 30, 40)},
        {QSize(-1, -1), QRectF(0, 0, 0, 300), QRect(10, 20, 30, 40)},
    };
    for (const auto& c : cases) {
        QSvgTinyDocument doc;
        doc.setWidth(c.size.width());
        doc.setHeight(c.size.height());
        doc.setViewBox(c.viewBox);
        auto* rect = new QSvgRect(&doc, QRectF(0, 0, 1, 1));
        doc.addChild(rect, QString());

        QSvgClipRectStyle clip;
        clip.setRect(QRectF(10, 20, 30, 40));
        QImage image = transparentImage(500, 500);
        QPainter p(&image);
        QSvgPaintStates states;
        // The node is passed so that the style can reach the size and view box of its document;
        // the rectangle itself is not drawn here.
        clip.apply(&p, rect, states);
        EXPECT_EQ(p.clipBoundingRect().toRect(), c.clip) << c.size.width();
        clip.revert(&p, states);
        // The painter had no clip before, so revert must switch clipping off and not merely
        // restore a region.
        EXPECT_FALSE(p.hasClipping());
    }

    QSvgClipRectStyle clip;
    clip.setRect(QRectF(1, 2, 3, 4));
    clip.setRect(QRectF(5, 6, 7, 8));
    // setRect() keeps the value it replaces, and a style built from another one takes over its
    // current rectangle.
    EXPECT_EQ(clip.previousRect(), QRectF(1, 2, 3, 4));
    EXPECT_EQ(QSvgClipRectStyle(&clip).rect(), QRectF(5, 6, 7, 8));
}

TEST(QSvgStyleTest, AClipUnderADocumentWithoutViewBoxMeasuresTheDrawingOnce)
{
    // The clip needs the view box, which is measured with the clip applied.
    QSvgTinyDocument doc;
    auto* rect = new QSvgRect(&doc, QRectF(0, 0, 100, 50));
    rect->appendStyleProperty(fillOf(Qt::red), QString());
    auto* clip = new QSvgClipRectStyle;
    clip->setRect(QRectF(0, 0, 50, 50));
    rect->appendStyleProperty(clip, QString());
    doc.addChild(rect, QString());

    QImage image = transparentImage(100, 50);
    QPainter p(&image);
    doc.draw(&p, QRectF());
    p.end();
    // The view box is that of the whole rectangle. Had the clip reduced it to 50 x 50, the drawing
    // would be stretched to twice its width over the image.
    EXPECT_EQ(doc.viewBox(), QRectF(0, 0, 100, 50));
    EXPECT_EQ(inkBounds(image), QRect(0, 0, 50, 50));
}

TEST(QSvgStyleTest, AGradientWithoutStopsPaintsTransparent)
{
    QSvgTinyDocument doc;
    doc.setViewBox(QRectF(0, 0, 10, 10));
    auto* rect = new QSvgRect(&doc, QRectF(0, 0, 10, 10));
    doc.addChild(rect, QString());
    auto* gradient = new QSvgGradientStyle(new QLinearGradient(0, 0, 1, 0));
    doc.appendStyleProperty(gradient, "g");
    auto* fill = new QSvgFillStyle;
    fill->setPaintServer(gradient);
    rect->appendStyleProperty(fill, QString());

    QImage image = transparentImage(10, 10);
    QPainter p(&image);
    doc.draw(&p, QRectF());
    p.end();
    EXPECT_TRUE(inkBounds(image).isNull());
    // For an empty list QGradient falls back on black to white, so one fully transparent stop is
    // put into the gradient before it is used.
    EXPECT_EQ(gradient->qgradient()->stops(), QGradientStops() << QGradientStop(0, QColor(0, 0, 0, 0)));
}

TEST(QSvgStyleTest, StopLinksAreFollowedOnceAndEndOnCyclesAndLongChains)
{
    QSvgTinyDocument doc;
    // Registers a gradient under an id, with an optional link to the one whose stops it borrows.
    // The link is a name that is looked up later, so its target may be created afterwards, as with
    // a and b below.
    const auto gradient = [&doc](const QString& id, const QString& link) {
        auto* g = new QSvgGradientStyle(new QLinearGradient(0, 0, 1, 0));
        if (!link.isEmpty())
            g->setStopLink(link, &doc);
        doc.appendStyleProperty(g, id);
        return g;
    };
    QImage image = transparentImage(1, 1);
    QPainter p(&image);
    QSvgPaintStates states;

    // A chain of three: the first takes the last one's stops.
    auto* own = gradient("own", QString());
    own->qgradient()->setStops(QGradientStops() << QGradientStop(0, Qt::red) << QGradientStop(1, Qt::blue));
    // The stops above went straight into the QGradient, past the style, so the style has to be
    // told that it has stops of its own.
    own->setGradientStopsSet(true);
    auto* middle = gradient("middle", "#own");
    auto* first = gradient("first", "#middle");
    first->brush(&p, states);
    EXPECT_EQ(first->qgradient()->stops(), own->qgradient()->stops());
    // Once resolved, a link is cleared on the gradient asked for and on the one in between, so
    // later draws do not follow it again.
    EXPECT_TRUE(middle->stopLink().isEmpty());
    EXPECT_TRUE(first->stopLink().isEmpty());

    {
        LogCapture log;
        auto* a = gradient("a", "#b");
        gradient("b", "#a");
        const QBrush brush = a->brush(&p, states);
        // Neither gradient in the cycle has stops, so the brush ends up with a single one. The
        // warning names #a, the link that leads back to the start.
        EXPECT_EQ(brush.gradient()->stops().size(), 1);
        EXPECT_EQ(log.count("Could not resolve property : #a"), 1);
    }
    {
        LogCapture log;
        auto* self = gradient("self", "#self");
        self->brush(&p, states);
        EXPECT_EQ(log.count("Could not resolve property : #self"), 1);
    }
    {
        LogCapture log;
        auto* lost = gradient("lost", "#nowhere");
        lost->brush(&p, states);
        // The second request stays silent because the failed link was dropped by the first.
        lost->brush(&p, states);
        EXPECT_EQ(log.count("Could not resolve property : #nowhere"), 1);
    }
    {
        // 10 000 links: each draw follows at most 64 of them.
        LogCapture log;
        const int n = 10000;
        for (int i = n - 1; i >= 0; --i)
            gradient(QString("chain%1").arg(i), i + 1 < n ? QString("#chain%1").arg(i + 1) : QString());
        auto* head = static_cast<QSvgGradientStyle*>(doc.namedStyle("chain0"));
        head->brush(&p, states);
        // Starting from chain0, 64 links lead to chain64, and its link to #chain65 is the one that
        // is reported instead of followed.
        EXPECT_EQ(log.count("Could not resolve property : #chain65"), 1);
        EXPECT_TRUE(head->stopLink().isEmpty());
        // chain64 was not resolved, so it keeps its link, while the head has lost its own.
        EXPECT_FALSE(static_cast<QSvgGradientStyle*>(doc.namedStyle("chain64"))->stopLink().isEmpty());
    }
}

TEST(QSvgStyleTest, CompositionKeywordsAreExact)
{
    EXPECT_EQ(compositionModeFromName("multiply"), QPainter::CompositionMode_Multiply);
    EXPECT_EQ(compositionModeFromName("color-dodge"), QPainter::CompositionMode_ColorDodge);
    EXPECT_EQ(compositionModeFromName("xor"), QPainter::CompositionMode_Xor);
    EXPECT_EQ(compositionModeFromName("clear"), QPainter::CompositionMode_Clear);
    LogCapture log;
    // A single capital letter is enough to miss the keyword; the result is then SourceOver, with
    // one warning.
    EXPECT_EQ(compositionModeFromName("Multiply"), QPainter::CompositionMode_SourceOver);
    EXPECT_EQ(log.count("Operation: Multiply is not implemented"), 1);
}

TEST(QSvgStyleTest, OpacitiesMultiply)
{
    // Fill opacity 0.5 inside a group of opacity 0.8 paints at 0.4; the
    // stroke at 0.8.
    QSvgTinyDocument doc;
    doc.setViewBox(QRectF(0, 0, 40, 40));
    auto* group = new QSvgG(&doc);
    group->appendStyleProperty(new QSvgOpacityStyle(0.8), QString());
    doc.addChild(group, QString());
    auto* rect = new QSvgRect(group, QRectF(10, 10, 20, 20));
    auto* fill = fillOf(Qt::red);
    fill->setFillOpacity(0.5);
    rect->appendStyleProperty(fill, QString());
    rect->appendStyleProperty(strokeOf(Qt::blue, 4), QString());
    group->addChild(rect, QString());

    QImage image = transparentImage(40, 40);
    QPainter p(&image);
    doc.draw(&p, QRectF());
    p.end();
    // 255 x 0.5 x 0.8 is 102. The point is at the centre, clear of the stroke, and the tolerance
    // of 2 allows for rounding.
    EXPECT_NEAR(qAlpha(image.pixel(20, 20)), 102, 2);
    // The 4 wide stroke spans x from 8 to 12 and the fill begins at 10, so column 9 shows the
    // stroke alone: 255 x 0.8 is 204.
    EXPECT_NEAR(qAlpha(image.pixel(9, 20)), 204, 2);
}
