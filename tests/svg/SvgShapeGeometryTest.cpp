// Shape geometry that SVG 1.1 settles and pixels show: shapes without extent
// draw nothing, a lone corner radius is copied before each side limits it,
// and a dash pattern means the same lengths wherever it is written. Each
// expectation is worked out by hand from the document.

#include "SvgTestSupport.h"
#include "SvgTreeTestSupport.h"

#include "svg/QSvgRect.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

using namespace svgtest;

bool inked(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) > 127;
}

TEST(SvgShapeGeometryTest, ShapesWithoutWidthHeightOrRadiusDrawNothing)
{
    // A wide stroke would show any of them as a line or a dot.
    const char* const shapes[] = {
        R"(<rect x="20" y="20" width="0" height="50"/>)",
        R"(<rect x="20" y="20" width="50" height="0"/>)",
        R"(<rect x="20" y="20" width="0" height="0" rx="5"/>)",
        R"(<circle cx="50" cy="50" r="0"/>)",
        R"(<ellipse cx="50" cy="50" rx="0" ry="20"/>)",
        R"(<ellipse cx="50" cy="50" rx="20" ry="0"/>)",
    };
    const QString style = QStringLiteral("<g fill=\"red\" stroke=\"black\" stroke-width=\"6\">%1</g>");
    for (const char* shape : shapes) {
        auto doc = loadSvg(style.arg(QLatin1String(shape)));
        ASSERT_TRUE(doc) << shape;
        EXPECT_EQ(inkBounds(render(*doc)), QRect()) << "drawn: " << shape;
        EXPECT_EQ(inkBounds(svgtree::paintTree(style.arg(QLatin1String(shape)).toUtf8())), QRect())
            << "drawn by the node tree: " << shape;
    }
    // The same shapes with extent do draw: the stroke is what showed above.
    auto control = loadSvg(style.arg(QLatin1String(R"(<circle cx="50" cy="50" r="1"/>)")));
    EXPECT_EQ(inkBounds(render(*control), 127), QRect(46, 46, 8, 8));
}

TEST(SvgShapeGeometryTest, ALoneRadiusIsCopiedBeforeEachSideLimitsIt)
{
    // 20 x 100 with rx 30 alone: ry is 30 too, then rx is limited to 10 and
    // ry stays 30 (below 50). The top-left corner is the quarter ellipse
    // around (10, 30) with radii 10 and 30.
    auto doc = loadSvg(QStringLiteral(R"(<rect id="r" x="0" y="0" width="20" height="100" rx="30" fill="black"/>)"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(static_cast<Zorlet::QSvgRect*>(doc->namedNode(QStringLiteral("r")))->radius(), QPointF(100, 60));
    const QImage image = render(*doc);
    // (1.5, 5.5): (8.5/10)^2 + (24.5/30)^2 = 1.39, outside; with ry cut to 10
    // it was inside the corner circle around (10, 10).
    EXPECT_FALSE(inked(image, 1, 5));
    EXPECT_FALSE(inked(image, 4, 2));
    // (1.5, 45.5) lies on the straight side below the corner, (10.5, 0.5) at
    // the top of the arc.
    EXPECT_TRUE(inked(image, 1, 45));
    EXPECT_TRUE(inked(image, 10, 0));
    // (5.5, 10.5): (4.5/10)^2 + (19.5/30)^2 = 0.62, inside.
    EXPECT_TRUE(inked(image, 5, 10));
    // The bottom corners mirror the top ones.
    EXPECT_FALSE(inked(image, 1, 94));
    EXPECT_TRUE(inked(image, 5, 89));
}

TEST(SvgShapeGeometryTest, ADashPatternFromAStyleSheetDrawsTheSameDashesAsTheAttribute)
{
    // A 4 wide line from x = 10 to 82 with dashes of 12 and 8 user units and
    // butt ends: its middle row reads 12 inked, 8 empty, ... four dashes.
    const QVector<int> expected = {12, 8, 12, 8, 12, 8, 12};
    const QString line = QStringLiteral(R"(<line x1="10" y1="50" x2="82" y2="50" %1/>)");
    const QString sheet = QStringLiteral("<style type=\"text/css\">.d { %1 }</style>");
    const struct {
        const char* why;
        QString body;
    } cases[] = {
        {"attributes", line.arg(QLatin1String(R"(stroke="black" stroke-width="4" stroke-dasharray="12 8")"))},
        {"style attribute",
         line.arg(QLatin1String(R"(style="stroke: black; stroke-width: 4; stroke-dasharray: 12 8")"))},
        {"class, spaces", sheet.arg(QLatin1String("stroke: black; stroke-width: 4; stroke-dasharray: 12 8"))
                              + line.arg(QLatin1String(R"(class="d")"))},
        {"class, commas", sheet.arg(QLatin1String("stroke: black; stroke-width: 4; stroke-dasharray: 12, 8"))
                              + line.arg(QLatin1String(R"(class="d")"))},
        {"class, dashes before the width",
         sheet.arg(QLatin1String("stroke: black; stroke-dasharray: 12 8; stroke-width: 4"))
             + line.arg(QLatin1String(R"(class="d")"))},
        {"class, width from the group",
         sheet.arg(QLatin1String("stroke: black; stroke-dasharray: 12 8 12 8"))
             + QStringLiteral("<g stroke-width=\"4\">") + line.arg(QLatin1String(R"(class="d")"))
             + QStringLiteral("</g>")},
    };
    for (const auto& c : cases) {
        auto doc = loadSvg(c.body);
        ASSERT_TRUE(doc) << c.why;
        const QImage image = render(*doc);
        EXPECT_EQ(rowRuns(image, 50), expected) << c.why;
        // 4 wide: rows 48 to 51.
        EXPECT_EQ(inkBounds(image, 127), QRect(10, 48, 72, 4)) << c.why;
    }
}

} // namespace
