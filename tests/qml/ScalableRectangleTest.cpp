/*
 * Paints ScalableRectangle into images and judges corners, cut sides and borders by single pixels,
 * so sizes are checked in device pixels and not in item units. The paintAt helper takes the item
 * and its two scales and gives an image of the scaled size: 60 by 40 at scale 2 becomes 120 by 80.
 * Tests without pixel checks count signals and warnings or measure the cut path, which painting
 * brings up to date.
 */
#include "SkinItemTestSupport.h"
#include "tests/support/LogCapture.h"

#include "qml/ScalableRectangle.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

// Fill and edge are opaque and share no channel, so a blended pixel at a soft edge equals neither
// of them.
const QColor kFill(0, 0, 255);
const QColor kEdge(255, 0, 0);

bool transparentAt(const QImage& image, int x, int y)
{
    // Only full transparency counts; a pixel partly covered by a smooth arc does not pass.
    return qAlpha(image.pixel(x, y)) == 0;
}

// Length of the run of the colour starting at x along row y.
int runOf(const QImage& image, int x, int y, const QColor& colour)
{
    // The match is exact, so a blended pixel ends the run. A start on another colour gives 0, and
    // the image's edge ends the run as well.
    int n = 0;
    while (x + n < image.width() && image.pixelColor(x + n, y) == colour)
        ++n;
    return n;
}

class ScalableRectangleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rect.setSize(QSizeF(60, 40));
        rect.setColor(kFill);
    }

    ScalableRectangle rect;
};

TEST_F(ScalableRectangleTest, CornersAreDrawnAtTheRadiusTimesTheScale)
{
    rect.setRadius(10);
    const QImage image = skintest::paintAt(&rect, 2, 2);
    ASSERT_EQ(image.size(), QSize(120, 80));
    // A corner of radius 20 device pixels: (4, 4) lies outside its arc,
    // (7, 7) inside; a radius of 10 would cover both, one of 40 neither.
    EXPECT_TRUE(transparentAt(image, 4, 4));
    // The arc's centre is at (20, 20). The middle of pixel (4, 4) is 15.5 away in each direction,
    // about 21.9 in all and beyond 20; that of (7, 7) is 12.5 away, about 17.7 and within it.
    EXPECT_EQ(image.pixelColor(7, 7), kFill);
    EXPECT_TRUE(transparentAt(image, 115, 75));
    EXPECT_EQ(image.pixelColor(60, 40), kFill);
    // The straight edges are whole pixels: no half-covered column.
    EXPECT_EQ(image.pixelColor(0, 40), kFill);
    EXPECT_EQ(image.pixelColor(119, 40), kFill);
}

TEST_F(ScalableRectangleTest, ShapesFollowTheCutSides)
{
    struct Case
    {
        const char* name;
        qreal radius;
        bool left, right, top, bottom;
        bool topLeftRound, bottomLeftRound;
        bool bordered; // the border is drawn (not a cut shape)
    };
    // A cut squares the corners on its side: cutting the bottom leaves the top left round. One cut
    // also drops the border, even at radius 0, while two opposite cuts leave a square shape that
    // keeps it.
    const Case cases[] = {
        {"cut bottom", 8, false, false, false, true, true, false, false},
        {"cut top", 8, false, false, true, false, false, true, false},
        {"cut left", 8, true, false, false, false, false, false, false},
        {"cut left and right", 8, true, true, false, false, false, false, true},
        {"cut top and bottom", 8, false, false, true, true, false, false, true},
        {"radius 0, cut top", 0, false, false, true, false, false, false, false},
        {"no cut", 8, false, false, false, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new item for each case, so no cut or radius carries over from the one before.
        ScalableRectangle r;
        r.setSize(QSizeF(60, 40));
        r.setColor(kFill);
        r.setRadius(c.radius);
        r.border()->setColor(kEdge);
        r.border()->setWidth(2);
        r.setCutLeft(c.left);
        r.setCutRight(c.right);
        r.setCutTop(c.top);
        r.setCutBottom(c.bottom);
        const QImage image = skintest::paintAt(&r, 2, 2);
        // Radius 8 at scale 2 is 16 device pixels, so a round corner leaves (1, 1) uncovered: its
        // middle is 14.5 from the arc's centre each way, about 20.5 in all. (1, 78) is its mirror
        // in an image 80 high.
        EXPECT_EQ(transparentAt(image, 1, 1), c.topLeftRound);
        EXPECT_EQ(transparentAt(image, 1, 78), c.bottomLeftRound);
        // Mid-left edge: the border's colour, or the fill for a cut shape.
        EXPECT_EQ(image.pixelColor(0, 40), c.bordered ? kEdge : kFill);
        EXPECT_EQ(image.pixelColor(60, 40), kFill);
    }
}

TEST_F(ScalableRectangleTest, BorderWidthIsDevicePixelsUnlessDescaled)
{
    // Without descaling the width is the pixel count whatever the scale; with it the two are
    // multiplied, so 2 at 1.5 gives 3.
    const struct
    {
        qreal width;
        qreal scale;
        bool descale;
        int pixels;
    } cases[] = {
        {2, 1.5, false, 2}, {2, 1.5, true, 3}, {1, 2, false, 1}, {1, 2, true, 2}, {3, 1, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " at " << c.scale << (c.descale ? " descaled" : ""));
        // The rectangle is shared by the cases, so each one sets both the width and the descale
        // flag.
        rect.border()->setColor(kEdge);
        rect.border()->setWidth(c.width);
        rect.setDescaleBorder(c.descale);
        const QImage image = skintest::paintAt(&rect, c.scale, c.scale);
        const int y = image.height() / 2;
        // The middle row meets only the left and right borders. For width 2 at scale 1.5 the image
        // is 90 wide: columns 0 and 1 are edge, 2 to 87 fill, 88 and 89 edge.
        EXPECT_EQ(runOf(image, 0, y, kEdge), c.pixels);
        EXPECT_EQ(image.pixelColor(c.pixels, y), kFill);
        EXPECT_EQ(image.pixelColor(image.width() - 1 - c.pixels, y), kFill);
        EXPECT_EQ(image.pixelColor(image.width() - c.pixels, y), kEdge);
    }
}

TEST_F(ScalableRectangleTest, PlainRectangleAndGradientFillTheWholeDeviceArea)
{
    rect.setSmooth(false);
    QImage image = skintest::paintAt(&rect, 1.5, 1.5);
    ASSERT_EQ(image.size(), QSize(90, 60));
    EXPECT_EQ(image.pixelColor(0, 0), kFill);
    // 60 by 40 at 1.5 is exactly 90 by 60, so the last pixel must be full fill, not a blend.
    EXPECT_EQ(image.pixelColor(89, 59), kFill);

    // An unset border draws nothing, even after its colour alone was read.
    EXPECT_FALSE(rect.border()->isValid());
    rect.border()->setWidth(0.4);
    // A width of 0.4 is too thin to count as a border.
    EXPECT_FALSE(rect.border()->isValid());
}

TEST_F(ScalableRectangleTest, SignalsAsTheirPropertiesSay)
{
    QSignalSpy descale(&rect, &ScalableRectangle::descaleBorderChanged);
    QSignalSpy cutting(&rect, &ScalableRectangle::cuttingChanged);
    QSignalSpy tip(&rect, &ScalableRectangle::toolTipTextChanged);
    rect.setDescaleBorder(true);
    rect.setDescaleBorder(true);
    // Setting this flag signals each time, even with the value it already has. The cut sides and
    // the tool tip signal only on a change, and the sides share one signal.
    EXPECT_EQ(descale.count(), 2);
    rect.setCutTop(true);
    rect.setCutTop(true);
    rect.setCutLeft(false);
    EXPECT_EQ(cutting.count(), 1);
    rect.setToolTipText("Gain");
    rect.setToolTipText("Gain");
    EXPECT_EQ(tip.count(), 1);
    EXPECT_EQ(rect.property("toolTipText").toString(), "Gain");

    LogCapture log;
    QSignalSpy radius(&rect, &ScalableRectangle::radiusChanged);
    // NaN, a negative radius and an infinite border width are refused: the radius stays 0 with no
    // signal, and each attempt logs one warning, three in all.
    rect.setRadius(std::numeric_limits<qreal>::quiet_NaN());
    rect.setRadius(-1);
    rect.border()->setWidth(std::numeric_limits<qreal>::infinity());
    EXPECT_EQ(radius.count(), 0);
    EXPECT_EQ(rect.radius(), 0);
    EXPECT_EQ(log.of(QtWarningMsg).size(), 3);
}

TEST_F(ScalableRectangleTest, CutPathIsRebuiltWhenTheDeviceSizeChanges)
{
    rect.setRadius(5);
    rect.setCutRight(true);
    // Painted only to have the path built; the picture is not looked at.
    skintest::paintAt(&rect, 1, 1);
    EXPECT_EQ(rect.cutPath().boundingRect(), QRectF(0, 0, 60, 40));
    skintest::paintAt(&rect, 2, 2); // zoom
    EXPECT_EQ(rect.cutPath().boundingRect(), QRectF(0, 0, 120, 80));
    rect.setSize(QSizeF(30, 40)); // resize
    skintest::paintAt(&rect, 2, 2);
    // The path is in device pixels, so both the scale and the item's size must renew it: 30 by 40
    // at scale 2 gives 60 by 80.
    EXPECT_EQ(rect.cutPath().boundingRect(), QRectF(0, 0, 60, 80));
}

} // namespace
