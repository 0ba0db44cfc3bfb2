// Styles of the node tree: own attributes, inheritance, the style sheet's
// rules and what they make of the painter's pen and brush.

#include "SvgTreeTestSupport.h"

#include "svg/SvgNode.h"
#include "svg/SvgNodeStyle.h"
#include "svg/SvgStyleSheet.h"

#include <gtest/gtest.h>

#include <QPen>

using namespace Zorlet;
using namespace svgtree;

namespace {

// The pen and brush a node of the document sets on a painter.
struct Applied
{
    QPen pen;
    QBrush brush;
};

// Runs the node's style on a painter and reads back the pen and brush without drawing anything. An
// unknown id fails the test but does not stop it: the painter's default pen and brush come back.
Applied appliedBy(SvgTreeDocument& doc, const QString& id)
{
    SvgNode* node = doc.nodeById(id);
    EXPECT_NE(node, nullptr) << id.toStdString();
    // Declared before the painter so that it outlives it. Its pixels are left uninitialised, as
    // nothing reads them.
    QImage image(1, 1, QImage::Format_ARGB32);
    QPainter p(&image);
    if (node)
        node->style().applyTo(&p);
    return {p.pen(), p.brush()};
}

} // namespace

TEST(SvgNodeStyleTest, PenAndBrushFromAttributesInheritanceAndKindRules)
{
    auto doc = readTree(svgDocument(R"svg(
        <path id="plain" d="M0 0 L5 5"/>
        <rect id="wide" stroke="red" stroke-width="2.9" width="5" height="5"/>
        <rect id="thin" stroke="red" stroke-width="0.5" width="5" height="5"/>
        <rect id="negative" stroke="red" stroke-width="-4" width="5" height="5"/>
        <rect id="huge" stroke="red" stroke-width="1e9" width="5" height="5"/>
        <circle id="circle" r="3"/>
        <ellipse id="ellipse" rx="3" ry="2"/>
        <circle id="noneCircle" fill="none" r="3"/>
        <g fill="red" stroke="blue" stroke-linecap="round"><path id="inRed" d="M0 0 L5 5"/>
            <g><path id="deeper" fill="#00ff00" d="M0 0"/></g></g>
        <rect id="half" fill="red" fill-opacity="0.5" width="5" height="5"/>
        <rect id="hidden" stroke="red" stroke-opacity="0" stroke-linejoin="round" width="5" height="5"/>
        <rect id="gradient" fill="url(#somewhere)" width="5" height="5"/>
        <rect id="loud" fill="red" fill-opacity="7" stroke="blue" stroke-opacity="nan" width="5" height="5"/>
        <g fill="red"><defs><rect id="cut" width="5" height="5"/></defs></g>
    )svg"));
    // Widths drop their fraction, so 2.9 gives 2 and 0.5 gives 0; a negative one is held at 0,
    // which QPen still draws as a hairline. A path or rect without a fill gets no brush, while a
    // circle or ellipse gets black, even with a fill of none. A fill by url leaves no brush
    // either.
    const struct
    {
        const char* id;
        Qt::PenStyle penStyle;
        QColor penColour;
        int penWidth;
        Qt::BrushStyle brushStyle;
        QColor brushColour;
    } cases[] = {
        {"plain", Qt::NoPen, QColor(), 1, Qt::NoBrush, QColor()},
        {"wide", Qt::SolidLine, Qt::red, 2, Qt::NoBrush, QColor()},
        {"thin", Qt::SolidLine, Qt::red, 0, Qt::NoBrush, QColor()},
        {"negative", Qt::SolidLine, Qt::red, 0, Qt::NoBrush, QColor()},
        {"huge", Qt::SolidLine, Qt::red, 32767, Qt::NoBrush, QColor()}, // QPen's largest
        {"circle", Qt::NoPen, QColor(), 1, Qt::SolidPattern, Qt::black},
        {"ellipse", Qt::NoPen, QColor(), 1, Qt::SolidPattern, Qt::black},
        {"noneCircle", Qt::NoPen, QColor(), 1, Qt::SolidPattern, Qt::black},
        {"inRed", Qt::SolidLine, Qt::blue, 1, Qt::SolidPattern, Qt::red},
        {"deeper", Qt::SolidLine, Qt::blue, 1, Qt::SolidPattern, Qt::green},
        {"half", Qt::NoPen, QColor(), 1, Qt::SolidPattern, QColor(255, 0, 0, 128)},
        {"hidden", Qt::SolidLine, QColor(255, 0, 0, 0), 1, Qt::NoBrush, QColor()},
        {"gradient", Qt::NoPen, QColor(), 1, Qt::NoBrush, QColor()},
        {"loud", Qt::SolidLine, Qt::blue, 1, Qt::SolidPattern, Qt::red}, // nan is no number, 7 is held at 1
        // inheritance stops at a defs node
        {"cut", Qt::NoPen, QColor(), 1, Qt::NoBrush, QColor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Applied a = appliedBy(*doc, QString::fromLatin1(c.id));
        EXPECT_EQ(a.pen.style(), c.penStyle);
        // Without a pen the table holds an invalid QColor, which says nothing about the pen's
        // colour, so there is nothing to compare.
        if (c.penStyle != Qt::NoPen) {
            EXPECT_EQ(a.pen.color().rgba(), c.penColour.rgba());
        }
        EXPECT_EQ(a.pen.width(), c.penWidth);
        EXPECT_EQ(a.brush.style(), c.brushStyle);
        if (c.brushStyle != Qt::NoBrush) {
            // rgba() compares 8 bits per channel. QColor's own comparison uses 16 bits, where an
            // alpha made from 0.5 can differ from one made from 128, though both read as 128 here.
            EXPECT_EQ(a.brush.color().rgba(), c.brushColour.rgba());
        }
    }
    EXPECT_EQ(appliedBy(*doc, "inRed").pen.capStyle(), Qt::RoundCap);
    EXPECT_EQ(appliedBy(*doc, "plain").pen.capStyle(), Qt::FlatCap);
    EXPECT_EQ(appliedBy(*doc, "hidden").pen.joinStyle(), Qt::RoundJoin);
    EXPECT_EQ(appliedBy(*doc, "plain").pen.joinStyle(), Qt::BevelJoin);
}

TEST(SvgNodeStyleTest, StrokeWidthTwoPointNineDrawsTwoPixels)
{
    // With its fraction dropped the pen is 2 wide and, centred on x = 10, spans 9 to 11: two whole
    // columns of pure red. The scan at y = 50 crosses the line halfway down.
    const QImage image = paintTree(R"svg(<path d="M10 0 V100" stroke="#ff0000" stroke-width="2.9"/>)svg");
    int red = 0;
    for (int x = 0; x < 20; ++x)
        red += image.pixelColor(x, 50) == QColor(Qt::red);
    EXPECT_EQ(red, 2);
}

TEST(SvgNodeStyleTest, ClassRuleFromAStyleElementUnlessTheNodeOrAnAncestorSetsIt)
{
    // Capture starts before the text is read, so that messages about the style sheet are in the
    // count at the end.
    TreeLogCapture log;
    auto doc = readTree(svgDocument(R"svg(
        <rect id="early" class="hot" width="5" height="5"/>
        <style>.hot { fill: red; stroke: blue }
               path.hot {fill:red}
               svg {fill:red}
               path{fill:red} </style>
        <rect id="own" class="hot" fill="#00ff00" width="5" height="5"/>
        <g stroke="yellow"><rect id="underYellow" class="hot" width="5" height="5"/></g>
        <path id="path" d="M0 0"/>
        <rect id="plain" width="5" height="5"/>
    )svg"));
    // The class rule fills in just what neither the node nor an ancestor sets: own keeps its green
    // fill but takes the rule's blue stroke, and underYellow takes the red fill but keeps the
    // group's yellow stroke. The path stays unfilled because its rule has no space before the
    // brace, which splitRules does not take as a rule.
    const struct
    {
        const char* id;
        Qt::BrushStyle brushStyle;
        QColor fill;
        QColor stroke;
    } cases[] = {
        {"early", Qt::SolidPattern, Qt::red, Qt::blue}, // the record exists before the sheet fills it
        {"own", Qt::SolidPattern, Qt::green, Qt::blue},
        {"underYellow", Qt::SolidPattern, Qt::red, Qt::yellow},
        {"path", Qt::NoBrush, QColor(), QColor()},
        {"plain", Qt::NoBrush, QColor(), QColor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Applied a = appliedBy(*doc, QString::fromLatin1(c.id));
        EXPECT_EQ(a.brush.style(), c.brushStyle);
        if (c.brushStyle != Qt::NoBrush) {
            EXPECT_EQ(a.brush.color(), c.fill);
        }
        EXPECT_EQ(a.pen.style(), c.stroke.isValid() ? Qt::SolidLine : Qt::NoPen);
        if (c.stroke.isValid()) {
            EXPECT_EQ(a.pen.color(), c.stroke);
        }
    }
    // The one message comes from path.hot; the svg target is passed over in silence.
    EXPECT_EQ(log.lines().count(QStringLiteral("NOT IMPLEMENTED YET (Combined css targets)")), 1);
    // The style element's following siblings stay children of the root.
    ASSERT_NE(doc->root(), nullptr);
    EXPECT_EQ(doc->nodeById("plain")->parentNode(), doc->root());
}

TEST(SvgNodeStyleTest, RuleTargetsAndSplitting)
{
    SvgStyleSheet sheet;
    TreeLogCapture log;
    // Rules are compared by address, so ruleFor must give the very record that classRule or
    // kindRule gave. These pointers are taken before the loop, so a record has to stay in place
    // while others are looked up. Kind names match in either case, as CIRCLE shows.
    const struct
    {
        const char* target;
        SvgNodeStyle* rule;
        bool message;
    } cases[] = {
        {".hot", sheet.classRule("hot"), false}, {"path", sheet.kindRule(1), false},
        {"CIRCLE", sheet.kindRule(2), false},    {"g", sheet.kindRule(0), false},
        {"text", sheet.kindRule(8), false},      {"svg", nullptr, false},
        {"path.hot", nullptr, true},             {"#id", nullptr, true},
        {"", nullptr, true},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(sheet.ruleFor(QString::fromLatin1(c.target)), c.rule) << c.target;
        EXPECT_EQ(log.lines().size(), c.message ? 1 : 0) << c.target;
    }
    EXPECT_EQ(sheet.classRule(QString()), nullptr);

    using Rules = QVector<QPair<QString, QString>>;
    // A target is the first word up to white space, and its body runs from the next opening brace
    // to the closing one. So b is dropped from the list, and c{y}, having no space inside, becomes
    // a target that takes the body of d. A text with no space after the target, as below, gives no
    // rule.
    EXPECT_EQ(SvgStyleSheet::splitRules(" a , b { x:1 } c{y} d {z} tail"),
              Rules({{"a", " x:1 "}, {"c{y}", "z"}}));
    EXPECT_EQ(SvgStyleSheet::splitRules("path{fill:red}"), Rules());
}

TEST(SvgNodeStyleTest, DeclarationErrorsStopWithFalseKeepingWhatCameBefore)
{
    // Only a declaration without a colon gives false. In the second case stroke is stored before
    // the faulty part is reached, and it stays. An empty, url or unknown colour value is skipped
    // without an error, and the declarations after it are still read.
    const struct
    {
        const char* text;
        bool ok;
        bool stroke;
        bool fill;
    } cases[] = {
        {"fill red", false, false, false},
        {"stroke:red; fill red", false, true, false},
        {"stroke : red ; fill: red", true, true, true},
        {"fill:red;", true, false, true},
        {"fill:", true, false, false},
        {"fill:url(#g)", true, false, false},
        {"stroke:nosuchcolour;fill:#00f", true, false, true},
    };
    for (const auto& c : cases) {
        SvgNodeStyle style;
        EXPECT_EQ(style.parseDeclarations(QString::fromLatin1(c.text)), c.ok) << c.text;
        // The style belongs to no node and is new for each case, so a valid value can only come
        // from this text.
        EXPECT_EQ(style.ownValue(SvgNodeStyle::Stroke).isValid(), c.stroke) << c.text;
        EXPECT_EQ(style.ownValue(SvgNodeStyle::Fill).isValid(), c.fill) << c.text;
    }
}
