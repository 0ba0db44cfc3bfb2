// Marker pictures cut from an SVG item: caps kept, middle band tiled, the
// rendering redone only at the draw after a change.

#include "MarkerSvgRig.h"
#include "tests/support/LogCapture.h"
#include "waveform/SVGMarker.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>

namespace {

// 9 x 40: top cap red (rows 0-5), the band's first row blue and the rest
// green (rows 6-35), bottom cap yellow (rows 36-39).
const QByteArray kMarkerSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="40" viewBox="0 0 9 40">
  <rect x="0" y="0" width="9" height="6" fill="#ff0000"/>
  <rect x="0" y="6" width="9" height="1" fill="#0000ff"/>
  <rect x="0" y="7" width="9" height="29" fill="#00ff00"/>
  <rect x="0" y="36" width="9" height="4" fill="#ffff00"/>
</svg>
)svg";

class SVGMarkerTest : public ::testing::Test
{
protected:
    void load(const QByteArray& svg) { rig.load(svg); }

    // Gives the marker a transparent canvas exactly as tall as the height it is asked for. x is
    // the centre of the picture: at x 100 the 9 pixel wide marker covers columns 96 to 104.
    QImage drawn(SVGMarker& marker, double x, float height)
    {
        QImage image(300, int(height), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        marker.draw(&painter, x, height);
        return image;
    }

    MarkerSvgRig rig;
    // Refers to the item inside rig. Markers are local to a test and the fixture outlives them, so
    // the item is still there when they are destroyed.
    DeclarativeSvgItem& item = rig.item;
};

// The row colours of a marker 200 high with margins 6 and 4. The bottom cap starts at 200 - 4 =
// 196, and the 30-row band repeats from row 6, so its blue first row returns at 36, 66 and so on
// up to 186, where the last tile is cut off after ten rows.
QRgb expectedRow(int y)
{
    if (y < 6)
        return qRgb(255, 0, 0);
    if (y >= 196)
        return qRgb(255, 255, 0);
    return (y - 6) % 30 == 0 ? qRgb(0, 0, 255) : qRgb(0, 255, 0);
}

TEST_F(SVGMarkerTest, CapsStayAndTheMiddleBandTilesFromItsOrigin)
{
    load(kMarkerSvg);
    SVGMarker marker;
    marker.setTopMargin(6);
    marker.setBottomMargin(4);
    marker.setSvg(&item);
    const QImage image = drawn(marker, 100, 200);
    for (int y = 0; y < 200; ++y) {
        // Two columns more on each side than the picture has, so that drawing beyond its edges is
        // noticed too.
        for (int x = 94; x <= 106; ++x) {
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            const QRgb want = (x >= 96 && x <= 104) ? expectedRow(y) : qRgba(0, 0, 0, 0);
            ASSERT_EQ(image.pixel(x, y), want);
        }
    }
    EXPECT_EQ(marker.topCapRect(), QRectF(0, 0, 9, 6));
    EXPECT_EQ(marker.bottomCapRect(), QRectF(0, 196, 9, 4));
}

TEST_F(SVGMarkerTest, NothingIsDrawnWithoutAnItemOrADocument)
{
    SVGMarker bare;
    // Has the size and format of the canvas made by drawn(), which lets whole images be compared.
    QImage empty(300, 50, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    EXPECT_EQ(drawn(bare, 100, 50), empty);

    SVGMarker noDocument; // the item has no document yet
    noDocument.setSvg(&item);
    EXPECT_EQ(drawn(noDocument, 100, 50), empty);

    LogCapture log; // the broken file warns
    load("<svg <<<");
    SVGMarker broken;
    broken.setSvg(&item);
    EXPECT_EQ(drawn(broken, 100, 50), empty);
    // A document that failed to load is not even tried: the count stays at zero although a draw
    // was asked for.
    EXPECT_EQ(broken.renderCount(), 0);
}

TEST_F(SVGMarkerTest, MarginChangeRendersAtTheNextDrawOnly)
{
    load(kMarkerSvg);
    SVGMarker marker;
    marker.setSvg(&item);
    drawn(marker, 50, 100);
    EXPECT_EQ(marker.renderCount(), 1);
    // Another x at the same height reuses the rendering, since the position matters just for where
    // the picture is placed.
    drawn(marker, 60, 100);
    EXPECT_EQ(marker.renderCount(), 1);

    marker.setTopMargin(10);
    EXPECT_EQ(marker.renderCount(), 1);
    const QImage image = drawn(marker, 50, 100);
    EXPECT_EQ(marker.renderCount(), 2);
    // Rows 10 on repeat the source from its row 10 (green), the last four
    // rows of the band come from the source's bottom rows (yellow).
    EXPECT_EQ(image.pixel(50, 5), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(50, 10), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(50, 36), qRgb(255, 255, 0));
    // With no bottom margin set, the band is source rows 10 to 39, 30 rows in all. The second tile
    // therefore starts at row 40, with source row 10 again.
    EXPECT_EQ(image.pixel(50, 40), qRgb(0, 255, 0));
}

TEST_F(SVGMarkerTest, ItemRestylingMarksDirtyAndRendersAgain)
{
    load(kMarkerSvg);
    SVGMarker marker;
    marker.setSvg(&item);
    drawn(marker, 50, 40);
    QSignalSpy dirty(&marker, &SVGMarker::dirty);
    item.setFillAll(QColor(Qt::white));
    // One fill may report several changes, so the number of signals is left open. However many
    // arrive, they lead to one rendering at the next draw, as the count of 2 shows.
    EXPECT_GE(dirty.count(), 1);
    const QImage image = drawn(marker, 50, 40);
    EXPECT_EQ(marker.renderCount(), 2);
    EXPECT_EQ(image.pixel(50, 20), qRgb(255, 255, 255));
}

TEST_F(SVGMarkerTest, MarginsBeyondThePictureAreHeldToIt)
{
    load(kMarkerSvg);
    SVGMarker marker;
    // Both margins are set before the marker has a picture, so they cannot be held to its height
    // until later. Together they ask for 60 of 40 rows: the top cap keeps its 30, the bottom cap
    // gets the 10 that remain, and no band is left to tile.
    marker.setTopMargin(30);
    marker.setBottomMargin(30);
    marker.setSvg(&item);
    const QImage image = drawn(marker, 50, 100);
    EXPECT_EQ(marker.topCapRect(), QRectF(0, 0, 9, 30));
    EXPECT_EQ(marker.bottomCapRect(), QRectF(0, 90, 9, 10));
    EXPECT_EQ(image.pixel(50, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(50, 99), qRgb(255, 255, 0));
}

} // namespace
