// The node tree's own text syntaxes: lengths, tokens, path data, transforms.

#include "svg/SvgNode.h"
#include "svg/SvgTreeSyntax.h"

#include <gtest/gtest.h>

#include <QPainterPath>
#include <QTransform>

using namespace Zorlet;

namespace {

// Holds just the three fields of a path element that the tests look at, so that an expected
// outline can be written as a plain brace list and compared as one vector.
struct Element
{
    QPainterPath::ElementType type;
    qreal x, y;
};

std::vector<Element> elementsOf(const QPainterPath& path)
{
    std::vector<Element> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        out.push_back({e.type, e.x, e.y});
    }
    return out;
}

// Compares coordinates with 1 added to both sides because qFuzzyCompare has no tolerance at zero:
// 0 against 1e-17 would fail, while 1 against 1 plus 1e-17 passes. The element type must match
// exactly.
bool operator==(const Element& a, const Element& b)
{
    return a.type == b.type && qFuzzyCompare(a.x + 1, b.x + 1) && qFuzzyCompare(a.y + 1, b.y + 1);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Element. Without it a failed comparison would print raw bytes.
void PrintTo(const Element& e, std::ostream* os)
{
    *os << "{" << int(e.type) << ", " << e.x << ", " << e.y << "}";
}

// QPainterPath stores a cubic as three elements: one Curve with the first control point, then two
// CurveData with the second control point and the end point.
constexpr auto Move = QPainterPath::MoveToElement;
constexpr auto Line = QPainterPath::LineToElement;
constexpr auto Curve = QPainterPath::CurveToElement;
constexpr auto CurveData = QPainterPath::CurveToDataElement;

} // namespace

TEST(SvgTreeSyntaxTest, LengthsIgnoreTheirUnitAndNonNumbersReadAsZero)
{
    // Known units are cut off case-sensitively, so "12px" is 12 but "12PX" is 0. What remains must
    // be a number as a whole, hence 0 for "10-5", and within range, hence 0 for the finite 2e9.
    const struct
    {
        const char* text;
        float value;
    } cases[] = {{"12px", 12}, {"12", 12}, {"12mm", 12}, {" 12 ", 12}, {"50%", 0}, {"", 0}, {"10-5", 0},
                 {"-3.5", -3.5f}, {"1e3", 1000}, {"12PX", 0}, {"nan", 0}, {"inf", 0}, {"1e999", 0}, {"2e9", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(parseSvgLength(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(SvgTreeSyntaxTest, TokensSplitAtLettersAndSeparatorsButNotAtSigns)
{
    EXPECT_EQ(splitSvgTokens(QStringLiteral("M10,20L30 40")),
              QStringList({"M", "10", "20", "L", "30", "40"}));
    // A sign does not split, so "10-5" stays one token, while the letter in "1e5" is a token of
    // its own. Exponents therefore cannot reach the path reader in one piece.
    EXPECT_EQ(splitSvgTokens(QStringLiteral("10-5 1e5")), QStringList({"10-5", "1", "e", "5"}));
    EXPECT_EQ(splitSvgTokens(QStringLiteral("  ,, ")), QStringList());
}

TEST(SvgTreeSyntaxTest, PathDataCommands)
{
    const struct
    {
        const char* data;
        // The expected return value. It is false where a command runs out of numbers, as L5 does;
        // the elements drawn before it stay in the path.
        bool whole;
        // Quadratics are expected as cubics whose controls lie two thirds of the way to the
        // quadratic one. From (0, 0) with control (0, 10) to (10, 10) that gives (0, 20/3) and
        // (10/3, 10).
        std::vector<Element> elements;
    } cases[] = {
        {"M10,20L30,40", true, {{Move, 10, 20}, {Line, 30, 40}}},
        {"M 10 20 L 30 40", true, {{Move, 10, 20}, {Line, 30, 40}}},
        // after a close the current point is the origin
        {"m10 10 l5 0 z l5 0", true, {{Move, 10, 10}, {Line, 15, 10}, {Line, 10, 10}, {Move, 0, 0}, {Line, 5, 0}}},
        {"M0 0 10 10", true, {{Move, 0, 0}}},
        {"M0 0 L5", false, {{Move, 0, 0}}},
        {"M0 0 H5 v3 h-1 V0", true, {{Move, 0, 0}, {Line, 5, 0}, {Line, 5, 3}, {Line, 4, 3}, {Line, 4, 0}}},
        // the T control point is the reflection of (0, 10) through (10, 10)
        {"Q0 10 10 10 T20 0",
         true,
         {{Move, 0, 0}, {Curve, 0, 20.0 / 3}, {CurveData, 10.0 / 3, 10}, {CurveData, 10, 10},
          {Curve, 50.0 / 3, 10}, {CurveData, 20, 20.0 / 3}, {CurveData, 20, 0}}},
        {"M0 0 C0 10 10 10 10 0 S20 -10 20 0",
         true,
         {{Move, 0, 0}, {Curve, 0, 10}, {CurveData, 10, 10}, {CurveData, 10, 0}, {Curve, 10, -10},
          {CurveData, 20, -10}, {CurveData, 20, 0}}},
        // the arc's letter and numbers are skipped one by one
        {"M0 0 A5 5 0 0 1 10 10 L3 4", true, {{Move, 0, 0}, {Line, 3, 4}}},
        // a command with a number that is no usable length draws nothing
        {"M0 0 L99999999999 5 L2 2", true, {{Move, 0, 0}, {Line, 2, 2}}},
    };
    for (const auto& c : cases) {
        QPainterPath path;
        EXPECT_EQ(parseSvgPathData(QString::fromLatin1(c.data), path), c.whole) << c.data;
        EXPECT_EQ(elementsOf(path), c.elements) << c.data;
    }
}

TEST(SvgTreeSyntaxTest, TransformOperations)
{
    // Each QTransform call is applied before the ones already there, so points are first moved by
    // -50, then turned, then moved back. That leaves (50, 50) where it was.
    const QTransform rotatedAbout50 = QTransform().translate(50, 50).rotate(90).translate(-50, -50);
    const struct
    {
        const char* text;
        QTransform expected;
    } cases[] = {
        {"translate(10,20)", QTransform::fromTranslate(10, 20)},
        {"translate(10 20)", QTransform()}, // spaces do not separate arguments
        {"translate(10)", QTransform()},
        {"scale(2)", QTransform::fromScale(2, 2)},
        {"scale(2,3)", QTransform::fromScale(2, 3)},
        {"rotate(90,50,50)", rotatedAbout50},
        {"rotate(90, 50, 50)", rotatedAbout50},
        {"rotate(90)", QTransform().rotate(90)},
        {"matrix(1,0,0,1,5,5) skewX(3)", QTransform()},
        {"translate(10,0) scale(2)", QTransform().translate(10, 0).scale(2, 2)},
        {"scale(nan) translate(1e999,3) rotate(inf)", QTransform()},
        {"scale(1e9) scale(1e9) scale(1e9)", QTransform::fromScale(1e27, 1e27)},
    };
    for (const auto& c : cases) {
        // A new node for each row: rows that expect QTransform() show that the text left the
        // node's transform at identity. The row with three scales shows that the range limit holds
        // for single arguments, not for their product of 1e27.
        SvgNode node(nullptr);
        parseSvgTransformList(QString::fromLatin1(c.text), node);
        EXPECT_TRUE(qFuzzyCompare(node.transform(), c.expected)) << c.text << " gives " << node.transform().m11()
                                                                 << " " << node.transform().dx();
    }
}
