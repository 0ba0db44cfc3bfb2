/*
 * Paints ScalableSVGMeter from two one-colour SVG items, blue for the unlit background and green
 * for the lit part, so the colour of a pixel tells which layer is on top. The fixture loads one
 * document, gives it to both items and hands these to the meter; a test sets size and value,
 * paints, and looks at pixels on both sides of the expected boundary. Other tests cover when
 * signals are sent, which grid settings are refused, and what happens when a source changes, goes
 * away or would be too large.
 */
#include "SkinItemTestSupport.h"
#include "tests/support/LogCapture.h"

#include "qml/DeclarativeSvgDocument.h"
#include "qml/DeclarativeSvgItem.h"
#include "qml/ScalableSVGMeter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <limits>

namespace {

// One rectangle covers the whole drawing, so no pixel of a rendered item is left empty. Its id is
// the handle for setFill().
const QByteArray kSolidSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
  <rect id="body" width="10" height="10" fill="#00ff00"/>
</svg>
)svg";

const QColor kOff(0, 0, 255);
// Must equal the fill written in the SVG, because the lit item is never recoloured; the unlit one
// gets its blue through setFill().
const QColor kOn(0, 255, 0);

class ScalableSVGMeterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        doc.setSource(skintest::fileUrl(skintest::writeFile(dir, "solid.svg", kSolidSvg)));
        off.setDocument(&doc);
        off.setFill("body", kOff);
        on.setDocument(&doc);
        meter.setBackGroundSVG(&off);
        meter.setMeterSVG(&on);
        meter.setGridsize(0); // no grid unless a test asks for one
    }

    QImage paint(qreal scale = 1) { return skintest::paintAt(&meter, scale, scale); }

    // Members are destroyed in reverse order: the meter before its two sources, those before the
    // document, and the folder with the file last.
    QTemporaryDir dir;
    DeclarativeSvgDocument doc;
    DeclarativeSvgItem off;
    DeclarativeSvgItem on;
    ScalableSVGMeter meter;
};

TEST_F(ScalableSVGMeterTest, HorizontalBarFillsFromTheLeftAndInvertedFromTheRight)
{
    meter.setSize(QSizeF(100, 10));
    const struct
    {
        float value;
        bool inverted;
        int litFrom, litTo; // device columns [from, to)
    } cases[] = {
        {0.0f, false, 0, 0}, {1.0f, false, 0, 100}, {0.25f, false, 0, 25}, {0.25f, true, 75, 100}, {0.5f, true, 50, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << (c.inverted ? " inverted" : ""));
        meter.setInverted(c.inverted);
        meter.setValue(c.value);
        const QImage image = paint();
        ASSERT_TRUE(meter.isHorizontal());
        // The columns come in pairs around each quarter. At 0.25 of 100 pixels, 24 is lit and 25
        // is not; inverted, the bar covers 75 to 99, so 74 is not lit and 75 is.
        for (int x : {0, 24, 25, 49, 50, 74, 75, 99}) {
            const bool lit = x >= c.litFrom && x < c.litTo;
            EXPECT_EQ(image.pixelColor(x, 5), lit ? kOn : kOff) << "column " << x;
            EXPECT_EQ(image.pixelColor(x, 9), lit ? kOn : kOff) << "column " << x << ", last row";
        }
    }
}

TEST_F(ScalableSVGMeterTest, TallMeterIsVerticalWithHorizontalGridLines)
{
    meter.setSize(QSizeF(20, 100));
    meter.setGridsize(1);
    meter.setGriddist(3);
    meter.setGridcolor(Qt::black);
    meter.setValue(0.3f);
    const QImage image = paint();
    EXPECT_FALSE(meter.isHorizontal());
    // Lines every 4 pixels (gap 3 plus the pen), across the whole width.
    const QImage& grid = meter.gridImage();
    for (int y = 0; y < 12; ++y) {
        const bool line = y % 4 == 0;
        // The grid image holds nothing but the lines, so any alpha marks one; both ends of the row
        // are read to show that it spans the width.
        EXPECT_EQ(qAlpha(grid.pixel(0, y)) != 0, line) << y;
        EXPECT_EQ(qAlpha(grid.pixel(19, y)) != 0, line) << y;
    }
    // Lit from the bottom: 30 of 100 rows.
    EXPECT_EQ(image.pixelColor(10, 99), kOn);
    // Rows 70 to 99 are lit. Rows 71 and 69 lie on either side of that boundary and are not
    // multiples of 4, so no grid line hides the colour.
    EXPECT_EQ(image.pixelColor(10, 71), kOn);
    EXPECT_EQ(image.pixelColor(10, 69), kOff);
    EXPECT_EQ(image.pixelColor(10, 68), QColor(Qt::black)); // a grid line over the background
    meter.setInverted(true);
    const QImage inverted = paint();
    // Inverted, the lit rows are 0 to 29, counted from the top.
    EXPECT_EQ(inverted.pixelColor(10, 1), kOn);
    EXPECT_EQ(inverted.pixelColor(10, 31), kOff);
}

TEST_F(ScalableSVGMeterTest, ValueStepsBelowADevicePixelEmitNothing)
{
    meter.setSize(QSizeF(100, 10));
    QSignalSpy values(&meter, &ScalableSVGMeter::valueChanged);
    meter.setValue(0.3f); // before the first paint: every extent is 0
    EXPECT_EQ(values.count(), 0);
    paint();
    // On 100 pixels, 0.3 and 0.302 both end at pixel 30, so no signal is sent, though the new
    // value is kept. 0.31 reaches pixel 31 and does signal.
    meter.setValue(0.302f);
    EXPECT_EQ(values.count(), 0);
    EXPECT_FLOAT_EQ(meter.value(), 0.302f);
    meter.setValue(0.31f);
    EXPECT_EQ(values.count(), 1);
    paint(2); // twice the device pixels: half the step is enough
    // On 200 pixels, 0.31 is 62 and 0.315 is 63, so this smaller step signals.
    meter.setValue(0.315f);
    EXPECT_EQ(values.count(), 2);

    const struct
    {
        // Values are clamped to the range 0 to 1, and NaN becomes 0.
        float written, held;
    } held[] = {{-1.0f, 0.0f}, {3.0f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& h : held) {
        meter.setValue(h.written);
        EXPECT_EQ(meter.value(), h.held);
    }
}

TEST_F(ScalableSVGMeterTest, GridSettingsAreTruncatedRefusedOrHarmless)
{
    LogCapture log;
    QSignalSpy sizes(&meter, &ScalableSVGMeter::gridSizeChanged);
    meter.setGridsize(2.9);
    EXPECT_EQ(meter.gridsize(), 2);
    EXPECT_EQ(meter.property("gridsize").toReal(), 2);
    EXPECT_EQ(sizes.count(), 1);
    meter.setGridsize(2); // the same whole width
    EXPECT_EQ(sizes.count(), 1);
    // Each of these four is refused with one warning and the former setting stays: width 2, and a
    // distance of 1.0 that has not been set in this test.
    meter.setGridsize(-1);
    meter.setGridsize(std::numeric_limits<qreal>::quiet_NaN());
    meter.setGridsize(1e12);
    meter.setGriddist(std::numeric_limits<qreal>::infinity());
    EXPECT_EQ(meter.gridsize(), 2);
    EXPECT_EQ(meter.griddist(), 1.0);
    EXPECT_EQ(log.of(QtWarningMsg).size(), 4);

    // A step that would not advance draws no grid (and does not hang).
    meter.setSize(QSizeF(50, 10));
    meter.setGridsize(1);
    meter.setGriddist(-0.5);
    paint();
    EXPECT_TRUE(skintest::paintAt(&meter, 1, 1).size() == QSize(50, 10));
    const QImage& grid = meter.gridImage();
    bool any = false;
    // The meter is wide, so its grid lines would be vertical, and one row from edge to edge would
    // cross them all.
    for (int x = 0; x < grid.width(); ++x)
        any = any || qAlpha(grid.pixel(x, 5)) != 0;
    EXPECT_FALSE(any);
}

TEST_F(ScalableSVGMeterTest, ColoursAreAnnouncedOnlyAndSourcesAreOptional)
{
    meter.setSize(QSizeF(40, 10));
    const QImage before = paint();
    QSignalSpy colours(&meter, &ScalableSVGMeter::meterColorChanged);
    meter.setMinColor(Qt::green);
    EXPECT_EQ(colours.count(), 0);
    meter.setMaxColor(Qt::blue);
    meter.setMediumColor(Qt::cyan);
    // Only the maximum and medium colours add to the count. None of the three alters the picture,
    // as the comparison below shows.
    EXPECT_EQ(colours.count(), 2);
    EXPECT_EQ(paint(), before);

    // This meter has no sources and, unlike the fixture's, keeps its default grid settings, so a
    // grid laid without a background would show.
    ScalableSVGMeter bare;
    bare.setSize(QSizeF(40, 10));
    const QImage nothing = skintest::paintAt(&bare, 1, 1);
    QImage blank(nothing.size(), QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    EXPECT_EQ(nothing, blank);
    EXPECT_EQ(bare.backgroundImage().pixelColor(0, 0).alpha(), 0); // the grid is not laid alone
}

TEST_F(ScalableSVGMeterTest, RestylingASourceRendersAgainAndAGoneSourceIsForgotten)
{
    meter.setSize(QSizeF(40, 10));
    meter.setValue(0.0f);
    EXPECT_EQ(paint().pixelColor(5, 5), kOff);
    // The meter has already rendered its blue background; the change of fill must make it render
    // anew and not reuse that picture.
    off.setFill("body", Qt::red);
    EXPECT_EQ(paint().pixelColor(5, 5), QColor(Qt::red));
    {
        DeclarativeSvgItem temporary;
        temporary.setDocument(&doc);
        meter.setBackGroundSVG(&temporary);
        // Painting here makes the meter render from the temporary item, so the transparent pixel
        // below proves that this picture was dropped along with the item.
        paint();
    }
    EXPECT_EQ(meter.backGroundSVG(), nullptr);
    EXPECT_EQ(paint().pixelColor(5, 5).alpha(), 0);
}

TEST_F(ScalableSVGMeterTest, OversizeMeterDrawsNothingAndSaysSoOnce)
{
    LogCapture log;
    meter.setSize(QSizeF(9000, 10));
    meter.setValue(1.0f);
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int i = 0; i < 2; ++i) {
        // Called before each of the two paints, and still only one warning may come from both. The
        // painter is set up by hand on a small image, so no picture 18 000 pixels wide is needed.
        meter.backgroundChanged();
        QPainter p(&image);
        p.scale(2, 2); // 18 000 device pixels wide
        meter.paint(&p);
    }
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_TRUE(meter.meterImage().isNull());
    EXPECT_EQ(log.of(QtWarningMsg).size(), 1);
    meter.setSize(QSizeF(90, 10));
    // Back at a size it can draw, the meter recovers: 90 by 10 at scale 2 is 180 by 20, and at
    // value 1 the pixel (100, 10) is lit.
    EXPECT_EQ(paint(2).pixelColor(100, 10), kOn);
}

} // namespace
