// The node tree read from SVG text and painted: view box scaling, shapes,
// ids, defs and use, elements it does not know.

#include "SvgTreeTestSupport.h"

#include "svg/SvgDefsNode.h"
#include "svg/SvgEllipse.h"
#include "svg/SvgNode.h"
#include "svg/SvgUseNode.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Zorlet;
using namespace svgtree;

namespace {

QColor at(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

} // namespace

// The reader scales by size over view box and ignores the view box origin. With "10 10 100 50" on
// 200 x 100 the factor is 2, and the rectangle at x = 10 lands at 20, where subtracting the origin
// would have put it at 0.
TEST(SvgTreeDocumentTest, ViewBoxStretchesOntoTheSizeWithoutItsOffset)
{
    const QByteArray body = R"svg(<rect x="10" y="10" width="20" height="10" fill="#ff0000"/>)svg";
    const struct
    {
        const char* viewBox;
        QRectF expectedViewBox;
        // In the row with three numbers the 256 x 256 default gives factors of 0.78125 and
        // 0.390625, so the rectangle covers x from 7.8 to 23.4 and y from 3.9 to 7.8. The pixels
        // whose centres lie inside are 8 to 22 and 4 to 7, both ends included.
        QRect inkAt200x100;
    } cases[] = {
        {"0 0 100 50", QRectF(0, 0, 100, 50), QRect(20, 20, 40, 20)},
        {"10 10 100 50", QRectF(10, 10, 100, 50), QRect(20, 20, 40, 20)}, // same scale, no shift
        {"0 0 100", QRectF(0, 0, 256, 256), QRect(QPoint(8, 4), QPoint(22, 7))}, // three numbers: default
        {"0,0,50,25", QRectF(0, 0, 50, 25), QRect(40, 40, 80, 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewBox);
        auto doc = readTree(svgDocument(body, QByteArray("viewBox=\"") + c.viewBox + "\""));
        ASSERT_NE(doc->root(), nullptr);
        EXPECT_EQ(doc->root()->viewBox(), c.expectedViewBox);
        const QImage image = paintTree(*doc, 200, 100);
        // Starts null, and uniting a null rectangle with a pixel gives just that pixel, so the
        // result is the tight box around all pixels more than about half opaque.
        QRect ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > 127)
                    ink |= QRect(x, y, 1, 1);
        EXPECT_EQ(ink, c.inkAt200x100);
    }
}

// A circle's 2.7 becomes 2, so its box starts at 10 - 2 = 8 and is 4 wide. An ellipse keeps its
// fractions: 5 - 1.5 = 3.5, with a width of 3. Both are SvgEllipse objects and differ in kind().
TEST(SvgTreeDocumentTest, CircleRadiusIsTruncatedToWholePixels)
{
    auto doc = readTree(svgDocument(R"svg(<circle id="c" cx="10" cy="10" r="2.7"/><ellipse id="e" cx="5" cy="6" rx="1.5" ry="2.5"/>)svg"));
    auto* circle = qobject_cast<SvgEllipse*>(doc->nodeById("c"));
    auto* ellipse = qobject_cast<SvgEllipse*>(doc->nodeById("e"));
    ASSERT_TRUE(circle && ellipse);
    EXPECT_EQ(circle->bounds(), QRectF(8, 8, 4, 4));
    EXPECT_EQ(circle->kind(), 2);
    EXPECT_EQ(ellipse->bounds(), QRectF(3.5, 3.5, 3, 5));
    EXPECT_EQ(ellipse->kind(), 3);
}

// Ids are shared by the whole document, so the path inside the group clashes with the rectangle
// outside it. The kind tells which of the two the lookup kept.
TEST(SvgTreeDocumentTest, DuplicateIdsWarnAndTheFirstStays)
{
    // Must exist before the text is read, because the warning is raised during reading.
    TreeLogCapture log;
    auto doc = readTree(svgDocument(R"svg(<rect id="a" width="1" height="1"/><g><path id="a" d="M0 0"/></g>)svg"), "dup.svg");
    ASSERT_NE(doc->nodeById("a"), nullptr);
    EXPECT_EQ(doc->nodeById("a")->kind(), SvgNode::RectKind);
    ASSERT_EQ(log.warnings().size(), 1);
    EXPECT_TRUE(log.warnings().at(0).contains("dup.svg"));
    EXPECT_TRUE(log.warnings().at(0).contains("has duplicate node id"));
}

// The fill on the use wins over the fill on the referenced node: the blue box is drawn red. Lookup
// covers direct children of defs, so "inner", one level further down, gives a null reference, and
// a use without a target draws nothing.
TEST(SvgTreeDocumentTest, UseDrawsADirectDefsChildWithItsOwnTransformAndStyle)
{
    auto doc = readTree(svgDocument(R"svg(
        <defs><rect id="box" width="10" height="10" fill="#0000ff"/>
              <g id="outer"><rect id="inner" width="10" height="10"/></g></defs>
        <use id="u1" xlink:href="#box" transform="translate(50,50)" fill="#ff0000"/>
        <use id="u2" xlink:href="#inner" fill="#ff0000"/>
        <use id="u3" xlink:href="#nowhere" fill="#ff0000"/>
    )svg"));
    const QImage image = paintTree(*doc, 100, 100);
    EXPECT_EQ(at(image, 55, 55), QColor(Qt::red));
    EXPECT_EQ(at(image, 5, 5).alpha(), 0); // the defs draw nothing, a deeper node is not found
    auto* u1 = qobject_cast<SvgUseNode*>(doc->nodeById("u1"));
    auto* u2 = qobject_cast<SvgUseNode*>(doc->nodeById("u2"));
    ASSERT_TRUE(u1 && u2);
    EXPECT_EQ(u1->referencedNode(), doc->nodeById("box"));
    // A use reports the kind of the node it refers to, so code that switches on kind() sees a
    // rectangle here.
    EXPECT_EQ(u1->kind(), SvgNode::RectKind);
    EXPECT_EQ(u2->referencedNode(), nullptr);
}

// Element names are case sensitive, so Path with a capital is unknown. Each body has something at
// or around (5, 5); the line, for instance, would cover y from 3 to 7 if it were drawn. In the
// text case the green comes from the nested rectangle.
TEST(SvgTreeDocumentTest, UnknownElementsArePlainNodesWhoseChildrenStillDraw)
{
    const struct
    {
        const char* body;
        QColor at5x5;
    } cases[] = {
        {R"svg(<Path d="M0 0 H10 V10 H0 Z" fill="#ff0000"/>)svg", Qt::transparent},
        {R"svg(<line x1="0" y1="5" x2="10" y2="5" stroke="#ff0000" stroke-width="4"/>)svg", Qt::transparent},
        {R"svg(<polygon points="0,0 10,0 10,10" fill="#ff0000"/>)svg", Qt::transparent},
        {R"svg(<polyline points="0,0 10,0 10,10" stroke="#ff0000"/>)svg", Qt::transparent},
        {R"svg(<text x="0" y="10" fill="#ff0000">Hello<rect width="10" height="10" fill="#00ff00"/></text>)svg", Qt::green},
        {R"svg(<defs><rect width="10" height="10" fill="#ff0000"/></defs>)svg", Qt::transparent},
        {R"svg(<g transform="scale(2)"><rect width="5" height="5" fill="#0000ff"/></g>)svg", Qt::blue},
    };
    for (const auto& c : cases) {
        const QImage image = paintTree(c.body);
        EXPECT_EQ(at(image, 5, 5), c.at5x5) << c.body;
    }
    auto doc = readTree(svgDocument(R"svg(<Path id="p" d="M0 0"/>)svg"));
    EXPECT_EQ(doc->nodeById("p")->kind(), SvgNode::PlainKind);
    // Compares the exact class, since a qobject_cast to SvgNode would also succeed for a derived
    // shape.
    EXPECT_STREQ(doc->nodeById("p")->metaObject()->className(), "Zorlet::SvgNode");
}

TEST(SvgTreeDocumentTest, FilesThatCannotBeOpenedOrHaveNoSvgRoot)
{
    QTemporaryDir dir;
    SvgTreeDocument missing;
    // Runs before the log capture exists, so whatever it logs stays out of the count of one below.
    EXPECT_FALSE(missing.load(dir.filePath("nothing.svg")));

    TreeLogCapture log;
    // An svg element nested in another root does not count as the root, so the tree stays empty.
    auto notSvg = readTree("<html><svg/></html>", "page.svg");
    EXPECT_EQ(notSvg->root(), nullptr);
    ASSERT_EQ(log.warnings().size(), 1);
    EXPECT_TRUE(log.warnings().at(0).contains("page.svg"));
    EXPECT_TRUE(log.warnings().at(0).contains("did not have an svg root node"));

    // Broken XML keeps what was read before the break.
    auto broken = readTree(svgDocument(R"svg(<rect id="r" width="1" height="1"/><g><<)svg"));
    ASSERT_NE(broken->root(), nullptr);
    EXPECT_NE(broken->nodeById("r"), nullptr);
}
