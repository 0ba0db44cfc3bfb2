// The deck view's layers painted into images from a generated sampler: beat
// layout in pixels, column heights, marker positions and labels.

#include "MarkerSvgRig.h"
#include "WaveformTestSupport.h"

#include "waveform/Painter.h"
#include "waveform/SVGMarker.h"
#include "waveform/WaveformSampler.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

namespace {

// Paints the layers of the deck view into offscreen images and checks marker positions, line
// coordinates and single pixels. The painters share one sampler: placeMarkers() writes an x into
// its visible beats, and the waveform's draw() turns peaks into lines, gives loop and cue markers
// their x and reports the leftmost and rightmost sample shown. Tests therefore load data first,
// set the position, lay out or draw, and only then read x values back from the sampler.
constexpr int kLength = 441000; // 10 s at 44100 Hz
// With 10 s shown this makes 441000 / 882 = 500 frames a pixel, and the play position falls on
// column 441.
constexpr int kWidth = 882;
constexpr int kHeight = 100;

// Every peak 0.5 but one of 1.0 (the track's maximum) in the middle.
QVector<float> halfPeaks()
{
    // The extra peak covers the remainder: 441000 / 256 = 1722 whole peaks, so 1723 in all.
    QVector<float> peaks(kLength / WaveformSampler::FramesPerPeak + 1, 0.5f);
    peaks[peaks.size() / 2] = 1.0f;
    return peaks;
}

struct DeckPainterTest : ::testing::Test
{
    // Declared before the painters because they hold its address; members are destroyed in reverse
    // order, so it also outlives them.
    WaveformSampler s{0};
    DisplayPhaseGridPainter grid{&s, QSize(kWidth, kHeight)};
    DisplayWaveformPainter wave{&s, QSize(kWidth, kHeight)};

    void SetUp() override
    {
        s.setTrackLength(kLength);
        // Without a sample rate samplesPerPixel() gives 0, as the first test shows.
        s.setSampleRate(44100.0);
    }
    void withPeaks() { s.addWaveformData(peakBytes(halfPeaks())); }
    // Beats every `beat` frames from 0 (the sampler adds a sentinel each side).
    void withBeats(int beat, int regular = 0)
    {
        QByteArray data;
        // Beats stop before the track's end: 22050-frame beats give 20 of them, from 0 to 418950.
        for (int p = 0, n = 0; p < kLength; p += beat, ++n)
            data += gridBytes({{p, n, 0}});
        s.setPhaseGridData(data);
        // With 0 the sampler keeps whatever beat length it has after the grid data was set.
        if (regular > 0)
            s.setRegularBeatLength(regular);
    }
    double xOf(int position) const
    {
        for (const BeatMarkerPtr& m : s.visibleMarkers()) {
            if (m->position == position)
                return m->x;
        }
        // Far from any x the tests expect, so a beat missing from the visible markers fails the
        // comparison.
        return -1000;
    }
    QImage blank() const
    {
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels; starting transparent lets alpha 0 mean that nothing
        // was painted.
        image.fill(Qt::transparent);
        return image;
    }
};

TEST_F(DeckPainterTest, SamplesPerPixelHaveAFloorOf1000AndNeedASize)
{
    // 10 s * 44100 / 882 pixels = 500.
    EXPECT_DOUBLE_EQ(grid.samplesPerPixel(10, 1), 500.0);
    // 0.01 s is only 441 samples, so the floor of 1000 is divided by the width instead.
    EXPECT_DOUBLE_EQ(grid.samplesPerPixel(0.01, 1), 1000.0 / kWidth);
    // A width of 0 or a missing sample rate must give 0 rather than a division by zero or a
    // meaningless scale.
    DisplayPhaseGridPainter narrow{&s, QSize(0, kHeight)};
    EXPECT_EQ(narrow.samplesPerPixel(10, 1), 0.0);
    WaveformSampler noRate{1};
    DisplayPhaseGridPainter rateless{&noRate, QSize(kWidth, kHeight)};
    EXPECT_EQ(rateless.samplesPerPixel(10, 1), 0.0);
}

TEST_F(DeckPainterTest, BeatLayoutPlacesBeatsAroundThePlayPosition)
{
    // At 500 frames a pixel a 22050-frame beat is 44.1 pixels wide and is laid out as 44. In the
    // second row the play position is half a beat on, so 11025 frames or 22.05 pixels, and 441 -
    // 22.05 is cut to 418. In anchor mode the position is 15100 frames or 30.2 pixels past the
    // beat at 120400. The 30100-frame beats are 60.2 pixels apart when stopped and 60 when
    // playing, while the starting beat keeps its fraction in both.
    const struct
    {
        const char* what;
        int beat, regular, position;
        bool anchorMode, playing;
        QList<QPair<int, double>> expected; // position, x
    } cases[] = {
        {"on a beat: 44 px beats, the beat at the centre", 22050, 0, 220500, false, false,
         {{220500, 441}, {242550, 485}, {198450, 397}, {0, 441 - 10 * 44}}},
        {"halfway through a 30000-frame beat: 11025 frames left of the centre", 30000, 22050, 255000, false, false,
         {{240000, 418}, {270000, 418 + 44}, {210000, 418 - 44}}},
        {"anchor mode stopped keeps fractions", 30100, 0, 120400 + 15100, true, false,
         {{120400, 441 - 30.2}, {150500, 441 - 30.2 + 60.2}, {90300, 441 - 30.2 - 60.2}}},
        {"anchor mode playing steps whole pixels", 30100, 0, 120400 + 15100, true, true,
         {{120400, 441 - 30.2}, {150500, 441 - 30.2 + 60}, {90300, 441 - 30.2 - 60}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        withBeats(c.beat, c.regular);
        grid.placeMarkers(c.position, 10, 1, c.anchorMode, c.playing, false);
        for (const auto& [position, x] : c.expected) {
            SCOPED_TRACE(position);
            // The tolerance is there because values such as 30.2 have no exact binary form.
            EXPECT_NEAR(xOf(position), x, 1e-6);
        }
    }
}

TEST_F(DeckPainterTest, BeatLayoutReachesOneBeatBeyondEachEdge)
{
    withBeats(22050);
    grid.placeMarkers(220500, 5, 1, false, false, false); // 88 px beats
    // The start values lie outside any real x, so the first marker replaces both.
    double lo = 1e9, hi = -1e9;
    for (const BeatMarkerPtr& m : s.visibleMarkers()) {
        lo = std::min(lo, m->x);
        hi = std::max(hi, m->x);
    }
    // The beat at 441 has seven more to its left, at 353 down to -175, and six to its right, up to
    // 969. With itself that makes the 14 counted below.
    EXPECT_DOUBLE_EQ(lo, 1 - 2 * 88);
    EXPECT_DOUBLE_EQ(hi, 441 + 6 * 88);
    EXPECT_EQ(s.visibleMarkers().size(), 14);
}

TEST_F(DeckPainterTest, SubPixelBeatsPlaceAtMostWidthPlusFour)
{
    // 10 s over 10 pixels is 44100 frames a pixel, so these beats lie far closer together than one
    // column.
    DisplayPhaseGridPainter narrow{&s, QSize(10, kHeight)};
    s.createFakedPhaseGridData(4, 100000);
    narrow.placeMarkers(200000, 10, 1, false, true, false);
    // The limit is the width of 10 plus 4. The next check keeps an empty list from passing as a
    // small one.
    EXPECT_LE(s.visibleMarkers().size(), 14);
    EXPECT_FALSE(s.visibleMarkers().isEmpty());
}

TEST_F(DeckPainterTest, SentinelBeatsAreLaidOutButNeverDrawn)
{
    // The bar is as tall as the image, so row 50 can be probed at any beat's column.
    MarkerSvgRig beatArt(barSvg("#ff0000", kHeight));
    SVGMarker beat;
    beat.setSvg(&beatArt.item);
    grid.setBeatMarker(&beat);
    // One picture serves both kinds of beat, so the test need not know which of them is a
    // downbeat.
    grid.setDownbeatMarker(&beat);
    withBeats(22050);
    withPeaks();
    // The second beat sits at 441, the first 44 pixels to its left at 397 and the sentinel at 353.
    grid.placeMarkers(22050, 10, 1, false, false, false);
    ASSERT_DOUBLE_EQ(xOf(-22050), 353); // the sentinel before the first beat
    QImage image = blank();
    {
        QPainter painter(&image);
        grid.draw(&painter);
    }
    EXPECT_EQ(image.pixel(441, 50), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(397, 50), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(image.pixel(353, 50)), 0);
}

TEST_F(DeckPainterTest, NothingIsDrawnBeforeData)
{
    withBeats(22050);
    // -1 is a value the test can recognise afterwards as untouched by draw().
    int left = -1, right = -1;
    QImage image = blank();
    QPainter painter(&image);
    wave.draw(&painter, 10, 1, false, false, left, right, false);
    EXPECT_EQ(left, -1);
    EXPECT_EQ(right, -1);
    EXPECT_TRUE(wave.lines().isEmpty());
}

TEST_F(DeckPainterTest, ColumnHeightsFollowThePeaksScaledToTheMaximum)
{
    withPeaks();
    withBeats(22050);
    // The range is 100 less both offsets, and a 0.5 peak fills half of it. Offsets of 10 and 30
    // leave 60, so the line runs from 10 to 40. Mirrored, the half is split about row 50, giving
    // 25 to 75.
    const struct
    {
        const char* what;
        bool mirrored;
        float top, bottom;
        double y1, y2;
    } cases[] = {
        {"from the top offset", false, 0, 0, 0, 50},
        {"offsets shrink the range", false, 10, 30, 10, 40},
        {"mirrored about the middle", true, 0, 0, 25, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wave.setDrawMirrored(c.mirrored);
        wave.setTopOffset(c.top);
        wave.setBottomOffset(c.bottom);
        wave.setTrackPosition(220500);
        // Laying out the beats before drawing makes their x values in the shared sampler match
        // this row's position and time span.
        grid.placeMarkers(220500, 10, 1, false, true, false);
        int left = -1, right = -1;
        QImage image = blank();
        QPainter painter(&image);
        wave.draw(&painter, 10, 1, false, true, left, right, false);
        QLineF line;
        for (const auto& l : wave.lines()) {
            // Lines stand on column centres, and column 300 is far from the louder peak at the
            // middle. If no line matches, the default line fails the x2 check.
            if (l.line.x1() == 300.5)
                line = l.line;
        }
        EXPECT_DOUBLE_EQ(line.x2(), 300.5);
        EXPECT_NEAR(line.y1(), c.y1, 1e-4);
        EXPECT_NEAR(line.y2(), c.y2, 1e-4);
        // The first column reports the start of the column before it.
        EXPECT_GE(left, -1000);
        EXPECT_LE(left, 0);
        // 10 s around the middle shows the whole track. Beats of 44 instead of 44.1 pixels stretch
        // the scale slightly, so the edges are only checked to within 1000 frames, about two
        // columns.
        EXPECT_GE(right, kLength - 1000);
        EXPECT_LE(right, kLength);
    }
}

TEST_F(DeckPainterTest, PeakAtTheMaximumSpansTheRangeMirrored)
{
    withPeaks();
    wave.setDrawMirrored(true);
    // The integer division comes first and gives index 861, the same one halfPeaks() raises; times
    // 256 that is frame 220416.
    const int middle = halfPeaks().size() / 2 * WaveformSampler::FramesPerPeak;
    wave.setTrackPosition(middle);
    int left = -1, right = -1;
    QImage image = blank();
    QPainter painter(&image);
    // No beats: a plain linear display centred on the play position.
    wave.draw(&painter, 10, 1, false, false, left, right, false);
    double tallest = 0;
    // Taking the tallest line avoids relying on the exact column the peak falls into; mirrored it
    // reaches 50 rows each way.
    for (const auto& line : wave.lines())
        tallest = std::max(tallest, line.line.y2() - line.line.y1());
    EXPECT_NEAR(tallest, kHeight, 1e-4);
}

TEST_F(DeckPainterTest, ColumnsOutsideTheLoopTakeTheLoopPen)
{
    withPeaks();
    s.setLoopInMarker(210000);
    s.setLoopOutMarker(230000);
    wave.setLoop(true);
    wave.setTrackPosition(220500);
    int left = -1, right = -1;
    QImage image = blank();
    QPainter painter(&image);
    wave.draw(&painter, 10, 1, false, false, left, right, false);
    // One line a column makes the index equal to the column, and stopping here guards the indexing
    // below.
    ASSERT_EQ(wave.lines().size(), kWidth);
    EXPECT_EQ(wave.lines()[441].pen, 0);
    EXPECT_EQ(wave.lines()[5].pen, 1);
    EXPECT_EQ(wave.lines()[870].pen, 1);
    // The loop markers got the columns of their positions.
    EXPECT_NEAR(s.loopIn()->x, 420.5, 1.0);
    EXPECT_NEAR(s.loopOut()->x, 460.5, 1.0);
}

TEST_F(DeckPainterTest, CueMarkerAtItsColumnAndQuickCueLabelsUpright)
{
    withPeaks();
    s.setCueMarker(110000);
    s.setQuickCueMarker(0, 120000);
    wave.setTrackPosition(100000);
    int left = -1, right = -1;
    {
        QImage image = blank();
        QPainter painter(&image);
        wave.draw(&painter, 10, 1, false, false, left, right, false);
    }
    // The cue painter's draw() takes no position or span, so the stretch the waveform reported is
    // handed over through the sampler.
    s.setMostLeftSample(left);
    s.setMostRightSample(right);
    // The cue lies 10000 frames ahead, 20 columns at 500 frames each; the quick cue, 20000 ahead,
    // lies at 40.
    EXPECT_NEAR(s.cue()->x, 441 + 20, 1.0);
    const double quickX = s.quickCues()[0]->x;
    EXPECT_NEAR(quickX, 441 + 40, 1.0);

    // A see-through 40 x 20 quick-cue picture: only its label shows.
    MarkerSvgRig art(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#000000" fill-opacity="0"/></svg>)");
    SVGMarker quick;
    quick.setSvg(&art.item);
    quick.setTopMargin(20);
    DisplayCueMarkerPainter cues{&s, QSize(kWidth, kHeight)};
    cues.setQuickCueMarker(&quick);
    cues.setLabelColor(Qt::white);
    QFont font;
    font.setPixelSize(14);
    cues.setLabelFont(font);

    // As the item draws it: the y axis flipped.
    QImage flipped = blank();
    {
        QPainter painter(&flipped);
        // Together these two calls send y to 100 - y, so what is painted at the top lands at the
        // bottom.
        painter.translate(0, kHeight);
        painter.scale(1, -1);
        cues.draw(&painter);
    }
    // Inverse views are not flipped: the label stands as drawn.
    cues.setInverse(true);
    QImage plain = blank();
    {
        QPainter painter(&plain);
        cues.draw(&painter);
    }
    const QRect labelArea(int(quickX) - 20, 0, 40, 20);
    const QImage upright = plain.copy(labelArea);
    // Without this check two empty areas would compare equal below.
    EXPECT_NE(upright, blank().copy(labelArea)); // something was written
    // Rows 0 to 19 of the plain view are rows 80 to 99 of the flipped one. Equal pixels mean the
    // painter turned the text back rather than leaving it mirrored.
    EXPECT_EQ(flipped.copy(labelArea.translated(0, kHeight - 20)), upright);
}

TEST_F(DeckPainterTest, NowLineAndOverlay)
{
    withPeaks();
    DisplayNowLinePainter now{&s, QSize(kWidth, kHeight), 0, 10};
    now.setPenColor(Qt::green);
    OverlayPainter overlay{&s, QSize(kWidth, kHeight)};
    overlay.setPenColor(Qt::blue);
    QImage image = blank();
    {
        QPainter painter(&image);
        // The overlay covers the image up to its corner, so it goes first; painted last it would
        // hide the now line.
        overlay.draw(&painter);
        now.draw(&painter);
    }
    EXPECT_EQ(image.pixel(441, 50), qRgb(0, 255, 0));
    // The now line's offset of 10 leaves row 5 of its column to the overlay.
    EXPECT_EQ(image.pixel(441, 5), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 255));
}

} // namespace
