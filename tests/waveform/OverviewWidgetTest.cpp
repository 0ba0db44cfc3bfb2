// The track overview item driven by a sampler: what its caches hold after
// the sampler's signals, which changes render the waveform again, and when
// it asks for a repaint.

#include "OverviewImages.h"
#include "WaveformTestSupport.h"

#include "waveform/OverviewPainters.h"
#include "waveform/WaveformSampler.h"
#include "waveform/tools/GeneratedMarkers.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

namespace {

constexpr int kPeaks = 1000;
constexpr int kLength = kPeaks * WaveformSampler::FramesPerPeak;
constexpr int kWidth = 100;
constexpr int kHeight = 40;
// Frames under one pixel column. 1000 peaks share 100 columns, so this is ten peaks' worth, and n
// * kColumn is the first frame of column n.
constexpr int kColumn = kLength / kWidth;

// The sampler is declared before the item, so the item is destroyed first and its sampler is still
// alive at that moment. Both are new for each test, which lets the tests count peak lookups and
// repaints from a known state.
struct OverviewWidgetTest : ::testing::Test
{
    WaveformSampler s{0};
    PaintableOverview item;

    void SetUp() override
    {
        item.setSize(QSizeF(kWidth, kHeight));
        s.setTrackLength(kLength);
        s.setSampleRate(44100.0);
        item.setSampler(&s);
    }
    // Tops the sampler up to the given share of the track instead of loading it anew: after
    // loadUpTo(0.5), loadUpTo(1.0) appends the missing 500 peaks, and level applies to those
    // alone. The ratio must not fall below what is already loaded, because the difference becomes
    // the size of a vector.
    void loadUpTo(double ratio, float level = 1.0f)
    {
        const int want = int(kPeaks * ratio);
        s.addWaveformData(peakBytes(QVector<float>(want - s.peakCount(), level)));
    }
    const OverviewWaveformPainter& wave() const { return item.waveformPainter(); }
    // Each call paints onto a new transparent image, so a pixel that stays transparent was not
    // touched by this paint.
    QImage painted()
    {
        QImage image = blankImage(kWidth, kHeight);
        QPainter painter(&image);
        item.paintDevicePixels(&painter);
        return image;
    }
};

// The sampler counts its peak lookups, so an unchanged count after the cue and the grid shows that
// markers leave the rendered waveform alone, while the growing repaint count shows that they still
// reach the screen.
TEST_F(OverviewWidgetTest, NewPeaksExtendTheWaveformAndMarkersRebuildOnlyTheirImage)
{
    EXPECT_EQ(item.pixelRect().size(), QSize(kWidth, kHeight));
    loadUpTo(0.5);
    EXPECT_DOUBLE_EQ(wave().renderedRatio(), 0.5);
    EXPECT_EQ(drawnColumns(wave().remainingPixmap()), 50);
    loadUpTo(1.0);
    EXPECT_EQ(drawnColumns(wave().remainingPixmap()), kWidth);

    const long long lookups = s.peakLookups();
    const int repaints = item.repaintRequests();
    s.setCueMarker(kLength / 4);
    EXPECT_TRUE(columnDrawn(item.markersPixmap(), kWidth / 4));
    s.setPhaseGridData(gridBytes({{0, 0, 0}, {12800, 1, 1}, {25600, 2, 0}}));
    ASSERT_EQ(s.anchors().size(), 1);
    // Anchors are scaled by kWidth - 1, cues by kWidth. With 256 frames to a peak the track has
    // 256000 frames, so the anchor at 12800 lands at 0.05 * 99 = 4.95, column 4, where the cue's
    // scale would give 5.
    EXPECT_TRUE(columnDrawn(item.markersPixmap(), int(12800.0 / kLength * (kWidth - 1))));
    EXPECT_EQ(s.peakLookups(), lookups);
    EXPECT_GT(item.repaintRequests(), repaints);
}

TEST_F(OverviewWidgetTest, ANewTrackOrAnAbortedLoadClearsEverything)
{
    // The second pass needs the first to have emptied the sampler: loadUpTo() adds just the
    // missing peaks, so peaks left over would mean that nothing is loaded again.
    for (auto end : {&WaveformSampler::newFile, &WaveformSampler::abortingFileLoading}) {
        s.setTrackLength(kLength);
        loadUpTo(1.0);
        s.setCueMarker(kLength / 2);
        ASSERT_EQ(drawnColumns(item.markersPixmap()), 1);
        (s.*end)();
        EXPECT_EQ(wave().renderedRatio(), 0.0);
        EXPECT_EQ(drawnColumns(wave().elapsedPixmap()), 0);
        // The two caches are cleared differently: the waveform image keeps its size and turns
        // blank, while the markers image becomes null.
        EXPECT_EQ(wave().elapsedPixmap().size(), QSize(kWidth, kHeight));
        EXPECT_TRUE(item.markersPixmap().isNull());
        // Only the borders are left.
        const QImage image = painted();
        // Row 14 lies inside the waveform area and away from the border lines, so a leftover
        // waveform column or marker would show there.
        for (int x = 0; x < kWidth; ++x)
            EXPECT_EQ(qAlpha(image.pixel(x, 14)), 0) << x;
    }
}

TEST_F(OverviewWidgetTest, PositionsRepaintOnlyWhenTheNowLineChangesColumn)
{
    loadUpTo(1.0);
    const int start = item.repaintRequests();
    item.setTrackPosition(10 * kColumn);
    EXPECT_EQ(item.nowLineColumn(), 10);
    EXPECT_EQ(item.repaintRequests(), start + 1);
    // The steps stop short of half a column, so the now line belongs to column 10 whether a
    // position is rounded or cut off.
    for (int step = 1; step < kColumn / 2; step += 97)
        item.setTrackPosition(10 * kColumn + step);
    EXPECT_EQ(item.repaintRequests(), start + 1);
    item.setTrackPosition(11 * kColumn);
    EXPECT_EQ(item.repaintRequests(), start + 2);
    // Held to the track.
    item.setTrackPosition(kLength * 2);
    EXPECT_EQ(item.trackPosition(), kLength);
    item.setTrackPosition(-5);
    EXPECT_EQ(item.trackPosition(), 0);
}

TEST_F(OverviewWidgetTest, PositionsWithoutASamplerAreIgnored)
{
    PaintableOverview bare;
    bare.setSize(QSizeF(kWidth, kHeight));
    bare.setTrackPosition(1000);
    // -1 means that no position was taken yet, which keeps it apart from 0, the start of the
    // track.
    EXPECT_EQ(bare.trackPosition(), -1);
}

// The fixture's item and this one listen to the same sampler, so the peaks and the cue reach an
// item that has no column to put them in. The positions include one past the end, which also has
// to be mapped onto a width of zero.
TEST_F(OverviewWidgetTest, AZeroWidthItemKeepsNoImagesAndSurvivesPositions)
{
    PaintableOverview narrow;
    narrow.setSize(QSizeF(0, kHeight));
    narrow.setSampler(&s);
    loadUpTo(1.0);
    s.setCueMarker(100);
    for (int p : {0, 1000, kLength / 2, kLength, kLength + 10})
        narrow.setTrackPosition(p);
    EXPECT_TRUE(narrow.waveformPainter().remainingPixmap().isNull());
    EXPECT_TRUE(narrow.markersPixmap().isNull());
    QImage image = blankImage(1, 1);
    QPainter painter(&image);
    narrow.paintDevicePixels(&painter);
    painter.end();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

TEST_F(OverviewWidgetTest, ANewRemainingColourRendersTheWholeWaveformAgain)
{
    loadUpTo(1.0);
    const long long before = s.peakLookups();
    item.setWaveformRemainingPenColor(QColor(1, 2, 3));
    // One lookup for each of the 100 columns: the elapsed and the remaining image are filled in a
    // single pass, and the change of colour starts that pass once.
    EXPECT_EQ(s.peakLookups() - before, kWidth);
    EXPECT_EQ(QColor(wave().remainingPixmap().pixel(5, 14)), QColor(1, 2, 3));
    EXPECT_EQ(QColor(wave().remainingPixmap().pixel(95, 14)), QColor(1, 2, 3));
}

// Unlike a colour, a new pen width leaves the finished columns as they are. Column 10 is rendered
// before the change and column 80 after it, so comparing the two shows which columns the width
// reached.
TEST_F(OverviewWidgetTest, ANewElapsedWidthAppliesToLaterColumnsOnly)
{
    item.setTopOffset(0);
    item.setBottomOffset(0);
    // Half-level peaks leave free rows above and below the waveform. At full level the wider caps
    // would run off the image and the difference could not be seen.
    loadUpTo(0.5, 0.5f);
    item.setWaveformElapsedPenWidth(5);
    loadUpTo(1.0, 0.5f);
    const QImage& elapsed = wave().elapsedPixmap();
    const QImage& remaining = wave().remainingPixmap();
    // The wide pen's square caps reach beyond the column's ends.
    EXPECT_EQ(drawnRows(elapsed, 10), drawnRows(remaining, 10));
    EXPECT_LT(drawnRows(elapsed, 80).first, drawnRows(remaining, 80).first);
    EXPECT_GT(drawnRows(elapsed, 80).second, drawnRows(remaining, 80).second);
    EXPECT_EQ(drawnRows(remaining, 10), drawnRows(remaining, 80));
}

TEST_F(OverviewWidgetTest, WithoutCueMarkersTheMarkersImageKeepsLoopsAndAnchors)
{
    QTemporaryDir dir;
    GeneratedMarker quick(dir, "quick.svg", "#ff0000", 1);
    item.setSvgQuickCueMarker(&quick.marker);
    loadUpTo(1.0);
    s.setPhaseGridData(gridBytes({{0, 0, 0}, {kLength / 5, 1, 1}, {kLength / 5 + 12800, 2, 0}}));
    s.setLoopInMarker(kLength / 2);
    s.setLoopOutMarker(kLength / 2 + 4 * kColumn);
    s.setCueMarker(kLength / 10);
    s.setQuickCueMarker(0, kLength * 9 / 10);
    // Loops and anchors are scaled by kWidth - 1, giving 0.2 * 99 = 19.8, column 19, and 0.5 * 99
    // = 49.5, column 49. The cue and the quick cue use the full width and land in columns 10 and
    // 90.
    const int anchorX = int(0.2 * (kWidth - 1));
    const int loopX = int(0.5 * (kWidth - 1));
    const int cueX = kWidth / 10;
    const int quickX = kWidth * 9 / 10;
    for (int x : {anchorX, loopX, cueX, quickX})
        EXPECT_TRUE(columnDrawn(item.markersPixmap(), x)) << x;

    // This one switch governs the quick cues as well as the cue.
    item.setDrawCueMarker(false);
    EXPECT_TRUE(columnDrawn(item.markersPixmap(), anchorX));
    EXPECT_TRUE(columnDrawn(item.markersPixmap(), loopX));
    EXPECT_FALSE(columnDrawn(item.markersPixmap(), cueX));
    EXPECT_FALSE(columnDrawn(item.markersPixmap(), quickX));

    item.setDrawLoopMarker(false);
    item.setDrawTempoAnchors(false);
    EXPECT_EQ(drawnColumns(item.markersPixmap()), 0);
}

TEST_F(OverviewWidgetTest, ARestyledQuickCueMarkerIsDrawnAnewIntoTheMarkersImage)
{
    QTemporaryDir dir;
    GeneratedMarker quick(dir, "quick.svg", "#ff0000", 1);
    item.setSvgQuickCueMarker(&quick.marker);
    loadUpTo(1.0);
    s.setQuickCueMarker(0, kLength / 2);
    // Read after the quick cue is in place, so renderings up to this point are left out and the
    // restyling has to account for exactly one more.
    const int renderings = quick.marker.renderCount();
    item.setPlaying(true);
    quick.marker.svgItemChanged(); // the skin restyled its picture
    EXPECT_EQ(quick.marker.renderCount(), renderings + 1);
    EXPECT_TRUE(columnDrawn(item.markersPixmap(), kWidth / 2));
}

// Each part gets its own colour, so the colour of a pixel tells which part drew it. With the now
// line in column 30, column 10 comes from the elapsed image and column 60 from the remaining one.
TEST_F(OverviewWidgetTest, APaintCopiesTheCachesAndDrawsTheNowLine)
{
    item.setWaveformRemainingPenColor(Qt::green);
    item.setWaveformElapsedPenColor(Qt::red);
    item.setNowLinePenColor(Qt::white);
    item.setNowLinePenWidth(1);
    item.setWaveformBordersPenColor(Qt::blue);
    loadUpTo(1.0);
    item.setTrackPosition(30 * kColumn);
    const QImage image = painted();
    EXPECT_EQ(QColor(image.pixel(10, 14)), QColor(Qt::red));
    EXPECT_EQ(QColor(image.pixel(30, 14)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(60, 14)), QColor(Qt::green));
    EXPECT_EQ(QColor(image.pixel(60, 2)), QColor(Qt::blue)); // border at the top offset
}

TEST_F(OverviewWidgetTest, OffsetsRenderTheWaveformAgain)
{
    loadUpTo(0.5);
    // Full-level peaks reach up to the top offset, so the first drawn row equals the offset, which
    // is 2 by default.
    EXPECT_EQ(drawnRows(wave().remainingPixmap(), 10).first, 2);
    item.setTopOffset(6);
    EXPECT_EQ(drawnRows(wave().remainingPixmap(), 10).first, 6);
    // The new rendering covers the loaded half again and no more.
    EXPECT_EQ(drawnColumns(wave().remainingPixmap()), 50);
}

} // namespace
