/*
 * Checks how presentation attributes and style text become the style objects and flags of a parsed
 * node. Most tests load one rect with the attributes in question and read its style set, while
 * colours and style text are also passed straight to the functions that read them. Two outcomes
 * are kept apart throughout: a style object that was never made, and one that exists but has
 * nothing set in it. Some results depend on the elements around a node, such as currentColor and
 * visibility, and those tests load small trees instead.
 */
#include "SvgTestSupport.h"
#include "tests/support/LogCapture.h"

#include "svg/QSvgCompOpStyle.h"
#include "svg/QSvgFontStyle.h"
#include "svg/QSvgOpacityStyle.h"
#include "svg/QSvgRect.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/SvgAttributeSet.h"
#include "svg/SvgPaintAttributes.h"

#include <gtest/gtest.h>

using namespace Zorlet;
using namespace svgtest;

namespace {

// A document with one rect "r" carrying the given attributes.
std::unique_ptr<QSvgTinyDocument> rectWith(const QString& attributes)
{
    return loadSvg(QStringLiteral("<rect id=\"r\" width=\"10\" height=\"10\" %1/>").arg(attributes));
}

// The result belongs to the document, so the document has to outlive its use. A temporary one
// lives to the end of the full expression, which is enough inside a single EXPECT but not for a
// pointer kept for later lines.
const QSvgStyleSet& stylesOf(const std::unique_ptr<QSvgTinyDocument>& doc, const char* id = "r")
{
    QSvgNode* node = doc->namedNode(QString::fromLatin1(id));
    EXPECT_NE(node, nullptr) << id;
    // Static, so that a reference can still be returned when the id is unknown. The test then goes
    // on with an empty style set after the recorded failure.
    static const QSvgStyleSet none;
    return node ? node->styleSet() : none;
}

// Gives an invalid QColor when the node has no fill style, which does not equal any real colour a
// test expects.
QColor fillColour(const std::unique_ptr<QSvgTinyDocument>& doc, const char* id = "r")
{
    const QSvgFillStyle* fill = stylesOf(doc, id).fill;
    return fill ? fill->qbrush().color() : QColor();
}

// Reads a colour with no handler behind it, so there are no ancestors from which currentColor
// could be taken.
bool colour(const QString& text, QColor* out)
{
    return readSvgColor(QStringRef(&text), *out, nullptr);
}

QVector<SvgCssDeclaration> split(const QString& style)
{
    QVector<SvgCssDeclaration> declarations;
    splitStyleDeclarations(style, declarations, nullptr);
    return declarations;
}

} // namespace

// This is the reverse of the CSS order, where style text wins over a presentation attribute. Both
// orders of writing are tried, so position cannot be what decides, and the last case shows that
// the style works when it stands alone.
TEST(SvgPresentationAttributesTest, AnAttributeBeatsTheSamePropertyInStyle)
{
    EXPECT_EQ(fillColour(rectWith(QStringLiteral("fill=\"red\" style=\"fill:blue\""))), QColor(Qt::red));
    EXPECT_EQ(fillColour(rectWith(QStringLiteral("style=\"fill:blue\" fill=\"red\""))), QColor(Qt::red));
    EXPECT_EQ(fillColour(rectWith(QStringLiteral("style=\"fill:blue\""))), QColor(Qt::blue));
}

// Plain id wins whichever comes first, and the losing xml:id is not kept as a second name. An id
// written as a style property names nothing.
TEST(SvgPresentationAttributesTest, IdBeatsXmlIdAndIsNeverTakenFromStyle)
{
    auto doc = loadSvg(QStringLiteral("<rect xml:id=\"b\" id=\"a\"/><rect id=\"c\" xml:id=\"d\"/>"
                                      "<rect xml:id=\"e\"/><rect style=\"id:f\"/>"));
    EXPECT_TRUE(doc->elementExists(QStringLiteral("a")));
    EXPECT_FALSE(doc->elementExists(QStringLiteral("b")));
    EXPECT_TRUE(doc->elementExists(QStringLiteral("c")));
    EXPECT_FALSE(doc->elementExists(QStringLiteral("d")));
    EXPECT_TRUE(doc->elementExists(QStringLiteral("e")));
    EXPECT_FALSE(doc->elementExists(QStringLiteral("f")));
}

TEST(SvgPresentationAttributesTest, StyleTextSplitsIntoDeclarationsUntilAFault)
{
    // A name without a colon and an empty name both end the reading. Spaces before a value are
    // skipped but those after it are kept, hence "blue ". A semicolon right after the colon does
    // not end the value, so "fill:;stroke:red" is one declaration whose value is ";stroke:red".
    const struct {
        const char* style;
        QVector<QPair<QString, QString>> expected;
    } cases[] = {
        {"fill:red;stroke", {{"fill", "red"}}},
        {":fill:red", {}},
        {"stroke: blue ;", {{"stroke", "blue "}}},
        {"fill:;stroke:red", {{"fill", ";stroke:red"}}},
        {"fill:red; /* note */ stroke-width:2", {{"fill", "red"}, {"stroke-width", "2"}}},
        {"font-family:DejaVu Sans", {{"font-family", "DejaVu Sans"}}},
    };
    for (const auto& c : cases) {
        QVector<QPair<QString, QString>> got;
        for (const SvgCssDeclaration& d : split(QString::fromLatin1(c.style)))
            got.append({d.name, d.value});
        EXPECT_EQ(got, c.expected) << c.style;
    }
    // A style that stops at a fault keeps the declarations before it.
    auto doc = rectWith(QStringLiteral("style=\"fill:red;stroke\""));
    EXPECT_EQ(fillColour(doc), QColor(Qt::red));
    // The unfinished "stroke" does not leave an empty stroke style behind.
    EXPECT_EQ(stylesOf(doc).stroke.get(), nullptr);
}

TEST(SvgPresentationAttributesTest, ColoursInEveryForm)
{
    // In the short form each digit is doubled, so #F0a is ff, 00, aa. Percentages are rounded
    // down: 50% of 255 is 127.5 and gives 127, and 100% gives 254, not 255. The functional form
    // needs exactly three numbers. A value slightly outside the range is held at its end, but one
    // as large as 1e12 refuses the colour.
    const struct {
        const char* text;
        bool ok;
        QColor colour;
    } cases[] = {
        {"#F0a", true, QColor(255, 0, 170)},
        {"#12345", false, {}},
        {"#000000000", true, QColor(0, 0, 0)},
        {"#ff00ff00ff00", true, QColor(255, 255, 255)}, // the first two digits of each four
        {"#1234567890abc", false, {}},                  // 14 characters: no keyword lookup either
        {"#ggg", false, {}},
        {"rgb(255, 128, 0)", true, QColor(255, 128, 0)},
        {"rgb(100%, 50%, 0%)", true, QColor(254, 127, 0)},
        {"rgb(10, 20)", false, {}},
        {"rgb(1, 2, 3, 4)", false, {}},
        {"rgb(300, -5, 0)", true, QColor(255, 0, 0)}, // held at the ends
        {"rgb(1e12, 0, 0)", false, {}},
        {"  red ", true, QColor(Qt::red)},
        {"transparent", true, QColor(Qt::transparent)},
        {"inherit", false, {}},
        {"currentColor", true, QColor(Qt::black)}, // no handler: black
        {"nonsense", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        QColor got;
        EXPECT_EQ(colour(QString::fromLatin1(c.text), &got), c.ok) << c.text;
        // The colour is compared after a success only; these cases expect nothing of the output
        // when the text is refused.
        if (c.ok) {
            EXPECT_EQ(got, c.colour) << c.text;
        }
    }
    // RGB in capitals is not the functional form: Qt's parser turns it down.
    QColor upper;
    EXPECT_FALSE(colour(QStringLiteral("RGB(1,2,3)"), &upper));
}

// The search passes over the inner group, which has no color, and reaches the blue one. With no
// color on any ancestor the result is black.
TEST(SvgPresentationAttributesTest, CurrentColorIsTheNearestAncestorsColour)
{
    auto doc = loadSvg(QStringLiteral("<g color=\"blue\"><g><rect id=\"r\" fill=\"currentColor\"/></g></g>"
                                      "<rect id=\"s\" fill=\"currentColor\"/>"
                                      "<g color=\"lime\" color-opacity=\"0.5abc\"><rect id=\"t\" fill=\"currentColor\"/></g>"
                                      "<g color=\"lime\" color-opacity=\"0.5\"><rect id=\"u\" fill=\"currentColor\"/></g>"));
    EXPECT_EQ(fillColour(doc, "r"), QColor(Qt::blue));
    EXPECT_EQ(fillColour(doc, "s"), QColor(Qt::black));
    EXPECT_EQ(fillColour(doc, "t").alpha(), 255); // not wholly a number: 1
    // The ancestor's color-opacity travels with its colour: 0.5 of 255 is 127.5, which becomes
    // 128.
    EXPECT_EQ(fillColour(doc, "u").alpha(), 128);
}

TEST(SvgPresentationAttributesTest, FillGroup)
{
    auto inherit = rectWith(QStringLiteral("fill=\"inherit\""));
    ASSERT_NE(stylesOf(inherit).fill.get(), nullptr); // built, sets nothing
    EXPECT_FALSE(stylesOf(inherit).fill->isFillSet());

    // Values are held within 0 to 1. Text after the number is ignored here, so "0.5abc" counts as
    // 0.5, whereas color-opacity takes the same text as 1 and opacity turns "0.5x" down
    // altogether.
    const struct {
        const char* opacity;
        qreal value;
    } opacities[] = {{"1.5", 1}, {"-1", 0}, {"0.5abc", 0.5}};
    for (const auto& c : opacities) {
        auto doc = rectWith(QStringLiteral("fill-opacity=\"%1\"").arg(QLatin1String(c.opacity)));
        EXPECT_DOUBLE_EQ(stylesOf(doc).fill->fillOpacity(), c.value) << c.opacity;
    }

    auto rule = rectWith(QStringLiteral("fill-rule=\"evenodd\""));
    EXPECT_EQ(stylesOf(rule).fill->fillRule(), Qt::OddEvenFill);

    // "none" still makes a fill style, one with an empty brush, which differs from having no fill
    // style at all.
    auto none = rectWith(QStringLiteral("fill=\"none\""));
    EXPECT_EQ(stylesOf(none).fill->qbrush().style(), Qt::NoBrush);
}

// Both references are written loosely, one without its closing bracket and one with a space before
// the hash. The names are still found, as the warnings for "a" and "b" show, and the lookup then
// fails.
TEST(SvgPresentationAttributesTest, PaintReferencesThatNameNothingWarnOnceAndPaintNothing)
{
    LogCapture log;
    auto doc = loadSvg(QStringLiteral("<rect id=\"r\" width=\"100\" height=\"100\" fill=\"url(#a\" "
                                      "stroke=\"url( #b)\" stroke-width=\"4\"/>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(log.count(QStringLiteral("Could not resolve property : a")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Could not resolve property : b")), 1);
    EXPECT_EQ(stylesOf(doc).fill->qbrush().style(), Qt::NoBrush);
    // Neither fill nor stroke may fall back to some default colour, so the picture has to stay
    // empty.
    EXPECT_EQ(inkBounds(render(*doc)), QRect());
}

TEST(SvgPresentationAttributesTest, StrokeGroup)
{
    // A list with an odd number of entries is repeated once to make dashes and gaps pair up, so a
    // single 4 becomes 4, 4.
    auto dashed = rectWith(QStringLiteral("stroke=\"red\" stroke-dasharray=\"4\""));
    EXPECT_EQ(stylesOf(dashed).stroke->qpen().dashPattern(), QVector<qreal>({4, 4}));

    // The pen is 2 wide, so 5, 3, 2 is halved to 2.5, 1.5, 1 and then repeated to give six
    // entries.
    auto odd = rectWith(QStringLiteral("stroke=\"red\" stroke-width=\"2\" stroke-dasharray=\"5,3,2\""));
    // Kept in pen widths.
    EXPECT_EQ(odd->namedNode(QStringLiteral("r"))->styleSet().stroke->qpen().dashPattern(),
              QVector<qreal>({2.5, 1.5, 1, 2.5, 1.5, 1}));

    auto solid = rectWith(QStringLiteral("stroke=\"red\" stroke-dasharray=\"none\""));
    EXPECT_EQ(stylesOf(solid).stroke->qpen().style(), Qt::SolidLine);

    auto joins = rectWith(QStringLiteral("stroke=\"red\" stroke-linejoin=\"miter\" stroke-linecap=\"square\" "
                                         "stroke-miterlimit=\"7\" stroke-width=\"2mm\" stroke-opacity=\"1.5\" "
                                         "stroke-dashoffset=\"3\" vector-effect=\"non-scaling-stroke\""));
    // The pointer refers into "joins", which therefore has to stay alive through the checks below.
    const QSvgStrokeStyle* s = stylesOf(joins).stroke;
    EXPECT_EQ(s->qpen().joinStyle(), Qt::SvgMiterJoin);
    EXPECT_EQ(s->qpen().capStyle(), Qt::SquareCap);
    EXPECT_DOUBLE_EQ(s->qpen().miterLimit(), 7);
    EXPECT_DOUBLE_EQ(s->qpen().widthF(), 2); // the unit is ignored
    EXPECT_DOUBLE_EQ(s->opacity(), 1);
    // The offset is reported as written, 3, and is not divided by the pen width of 2 as the dash
    // lengths are.
    EXPECT_DOUBLE_EQ(s->dashOffset(), 3);
    EXPECT_TRUE(s->vectorEffect());

    // The stroke style is still made for these joins, since its colour is valid.
    for (const char* join : {"miter-clip", "arcs", "inherit"}) {
        auto doc = rectWith(QStringLiteral("stroke=\"red\" stroke-linejoin=\"%1\"").arg(QLatin1String(join)));
        // Nothing set: the pen keeps QPen's own join.
        EXPECT_EQ(stylesOf(doc).stroke->qpen().joinStyle(), QPen().joinStyle()) << join;
    }
}

TEST(SvgPresentationAttributesTest, FontStep)
{
    // Keywords are measured from a medium of 12, so large is 1.2 times that, 14.4. A unit after
    // the number is dropped and the number becomes the point size.
    const struct {
        const char* size;
        qreal value;
    } sizes[] = {{"large", 14.4}, {"xx-small", 6.9}, {"12pt", 12}, {"20", 20}, {"medium", 12}};
    for (const auto& c : sizes) {
        auto doc = rectWith(QStringLiteral("font-size=\"%1\"").arg(QLatin1String(c.size)));
        const QSvgFontStyle* font = stylesOf(doc).font;
        ASSERT_NE(font, nullptr) << c.size;
        EXPECT_TRUE(font->isSizeSet()) << c.size;
        EXPECT_DOUBLE_EQ(font->qfont().pointSizeF(), c.value) << c.size;
    }

    // Sizes outside (0, 10000] set nothing and say so.
    for (const char* size : {"larger", "0", "-3", "20000", "1e999"}) {
        // A new capture for each size lets the count below stand for one message per document. The
        // message also has to name the line and the element.
        LogCapture log;
        auto doc = rectWith(QStringLiteral("font-size=\"%1\"").arg(QLatin1String(size)));
        EXPECT_FALSE(stylesOf(doc).font->isSizeSet()) << size;
        EXPECT_EQ(log.lines().size(), 1) << size;
        EXPECT_TRUE(log.lines().value(0).contains(QLatin1String("line 1, element \"rect\""))) << size;
    }

    // The weight is trimmed and kept as the exact number, not rounded to a hundred.
    auto weight = rectWith(QStringLiteral("font-weight=\" 550 \""));
    EXPECT_EQ(stylesOf(weight).font->weight(), 550);
    auto bolder = rectWith(QStringLiteral("font-weight=\"bolder\""));
    // A relative weight is stored as its own marker and is not worked out against a parent's
    // weight at this point.
    EXPECT_EQ(stylesOf(bolder).font->weight(), QSvgFontStyle::BOLDER);

    // "inherit" leaves the family unset without stopping the other font attributes from being
    // read.
    auto only = rectWith(QStringLiteral("font-family=\"inherit\" font-size=\"10\""));
    EXPECT_FALSE(stylesOf(only).font->isFamilySet());
    EXPECT_TRUE(stylesOf(only).font->isSizeSet());

    auto rest = rectWith(QStringLiteral("font-family=\" DejaVu Sans, serif \" font-style=\"italic\" "
                                        "font-variant=\"small-caps\" text-anchor=\"middle\""));
    const QSvgFontStyle* font = stylesOf(rest).font;
    EXPECT_EQ(font->qfont().family(), QStringLiteral("DejaVu Sans, serif")); // one name, trimmed
    EXPECT_EQ(font->qfont().style(), QFont::StyleItalic);
    EXPECT_EQ(font->qfont().capitalization(), QFont::SmallCaps);
    EXPECT_EQ(font->textAnchor(), Qt::AlignHCenter);
}

TEST(SvgPresentationAttributesTest, TransformOpacityCompositionAndDisplay)
{
    // A transform that changes nothing does not get a style object, so null here means identity as
    // well as absent. In the next check the missing second number of translate counts as 0.
    EXPECT_EQ(stylesOf(rectWith(QStringLiteral("transform=\"rotate(0)\""))).transform.get(), nullptr);
    EXPECT_EQ(stylesOf(rectWith(QStringLiteral("transform=\" translate(3) \""))).transform->qtransform(),
              QTransform::fromTranslate(3, 0));

    // Here the whole text has to be a number once the spaces around it are trimmed. Numbers beyond
    // 0 to 1 are held at the ends, while a percentage, a keyword or trailing text makes no opacity
    // style at all.
    const struct {
        const char* text;
        bool made;
        qreal value;
    } opacities[] = {
        {"1.5", true, 1}, {"-1", true, 0}, {" 0.25 ", true, 0.25}, {"5E-1", true, 0.5},
        {"50%", false, 0}, {"inherit", false, 0}, {"0.5x", false, 0}, {"inf", false, 0},
    };
    LogCapture log; // "inf" is out of range
    for (const auto& c : opacities) {
        auto doc = rectWith(QStringLiteral("opacity=\"%1\"").arg(QLatin1String(c.text)));
        const QSvgOpacityStyle* opacity = stylesOf(doc).opacity;
        EXPECT_EQ(opacity != nullptr, c.made) << c.text;
        if (opacity) {
            EXPECT_DOUBLE_EQ(opacity->opacity(), c.value) << c.text;
        }
    }

    {
        LogCapture log; // the unknown keyword's debug line
        auto unknown = rectWith(QStringLiteral("comp-op=\"bogus\""));
        EXPECT_EQ(stylesOf(unknown).compop->compOp(), QPainter::CompositionMode_SourceOver);
    }
    // Blank text counts as no attribute and makes no style, whereas the unknown keyword above
    // makes one that holds the default mode.
    EXPECT_EQ(stylesOf(rectWith(QStringLiteral("comp-op=\"  \""))).compop.get(), nullptr);
    EXPECT_EQ(stylesOf(rectWith(QStringLiteral("comp-op=\"multiply\""))).compop->compOp(),
              QPainter::CompositionMode_Multiply);

    // Each number is the value displayMode() has to return. "inherit" keeps a value of its own,
    // 17, instead of the parent's, and an unknown keyword gives 1. The spaces put around each
    // keyword must not matter.
    const struct {
        const char* display;
        int mode;
    } displays[] = {{"table-row", 8}, {"none", 16}, {"inherit", 17}, {"inline", 0}, {"bogus", 1}, {"table-column-group", 12}};
    for (const auto& c : displays) {
        auto doc = rectWith(QStringLiteral("display=\" %1 \"").arg(QLatin1String(c.display)));
        EXPECT_EQ(doc->namedNode(QStringLiteral("r"))->displayMode(), c.mode) << c.display;
    }
}

// Each element takes the flag its parent has at that moment, so the order of siblings matters. "a"
// is read while the group is hidden and stays hidden. "b" then turns itself and the group visible,
// and "c", read afterwards, copies the visible state.
TEST(SvgPresentationAttributesTest, VisibilityIsCopiedFromTheParentAtParseTime)
{
    auto doc = loadSvg(QStringLiteral("<g id=\"g\" visibility=\"hidden\">"
                                      "<rect id=\"a\"/><rect id=\"b\" visibility=\"visible\"/><rect id=\"c\"/>"
                                      "</g><rect id=\"d\" visibility=\"collapse\"/>"));
    auto visible = [&](const char* id) { return doc->namedNode(QString::fromLatin1(id))->isVisible(); };
    EXPECT_FALSE(visible("a"));
    EXPECT_TRUE(visible("b"));
    EXPECT_TRUE(visible("g")); // made visible again by b
    EXPECT_TRUE(visible("c"));
    EXPECT_FALSE(visible("d"));
}

// Far out of range is treated differently from slightly out of range: a fill-opacity of 1.5 is
// held at 1, but 1e12 leaves the opacity unset.
TEST(SvgPresentationAttributesTest, NumbersOutOfRangeVoidTheirAttributeWithAWarning)
{
    LogCapture log;
    auto doc = rectWith(QStringLiteral("fill-opacity=\"1e12\" stroke=\"red\" stroke-width=\"1e999\" "
                                       "stroke-dasharray=\"1 1e10\" transform=\"scale(1e10)\" opacity=\"nan\""));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(stylesOf(doc).fill->isFillOpacitySet());
    EXPECT_FALSE(stylesOf(doc).stroke->isWidthSet());
    // One bad entry voids the whole list; the valid 1 before it is not kept as a pattern.
    EXPECT_FALSE(stylesOf(doc).stroke->isDashArraySet());
    EXPECT_EQ(stylesOf(doc).transform.get(), nullptr);
    EXPECT_EQ(stylesOf(doc).opacity.get(), nullptr);
    // One warning for each of the five attributes with a bad number: fill-opacity, stroke-width,
    // stroke-dasharray, transform and opacity. The valid stroke colour adds none, and its stroke
    // style is still made.
    EXPECT_EQ(log.count(QStringLiteral("not finite or beyond 1e9")), 5);
}
