// The overview's layers painted into images from a generated sampler:
// incremental rendering counted in peak look-ups, the played, remaining and
// looped stretches, borders, now line and markers.

#include "MarkerSvgRig.h"
#include "OverviewImages.h"
#include "WaveformTestSupport.h"

#include "waveform/OverviewPainters.h"
#include "waveform/SVGMarker.h"
#include "waveform/WaveformSampler.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <string>

namespace {

// Renders a short generated track into 100-column images and checks them column by column.
// redrawPixmaps() turns peaks into three images, for remaining, elapsed and elapsed-in-loop
// stretches, and draw() then picks from them by play position and loop. Now line, loop points,
// anchors and cues have painters of their own that read the same sampler. Peaks have to be loaded
// before redrawPixmaps(), and resetPixmaps() makes rendering start over when the data is replaced.
constexpr int kPeaks = 1000;
constexpr int kLength = kPeaks * WaveformSampler::FramesPerPeak; // 256000 frames
constexpr int kWidth = 100;                                      // 2560 frames a column
constexpr int kHeight = 40;
// The division leaves no remainder, so a column number times this is exactly the first frame of
// that column.
constexpr int kColumn = kLength / kWidth;

// Three distinct pure colours let colours() compare exactly; a blended pixel matches none of them
// and shows up as a question mark.
const QColor kRemaining(0, 255, 0);
const QColor kElapsed(255, 0, 0);
const QColor kElapsedLoop(0, 0, 255);

QImage blank()
{
    return blankImage(kWidth, kHeight);
}

// One letter a column at row y: r elapsed, g remaining, b elapsed in the
// loop, . nothing, ? anything else.
std::string colours(const QImage& image, int y)
{
    std::string out;
    for (int x = 0; x < image.width(); ++x) {
        // fromRgba() keeps the alpha, whereas building a QColor straight from the pixel value
        // would make an empty pixel opaque black.
        const QColor c = QColor::fromRgba(image.pixel(x, y));
        if (c.alpha() == 0)
            out += '.';
        else if (c == kElapsed)
            out += 'r';
        else if (c == kRemaining)
            out += 'g';
        else if (c == kElapsedLoop)
            out += 'b';
        else
            out += '?';
    }
    return out;
}

// Spells out an expected row: {'r', 30}, {'g', 70} becomes 30 letters r and then 70 letters g. The
// counts must add up to the image width to match colours().
std::string runs(std::initializer_list<std::pair<char, int>> parts)
{
    std::string out;
    for (const auto& [c, n] : parts)
        out += std::string(size_t(n), c);
    return out;
}

struct OverviewPainterTest : ::testing::Test
{
    WaveformSampler s{0};
    // The last two arguments are the top and bottom offsets, which leave 40 - 2 - 13 = 25 rows for
    // the waveform.
    OverviewWaveformPainter wave{&s, QSize(kWidth, kHeight), 2.0f, 13.0f};

    void SetUp() override
    {
        s.setTrackLength(kLength);
        s.setSampleRate(44100.0);
        wave.setRemainingPenColor(kRemaining);
        wave.setElapsedPenColor(kElapsed);
        wave.setElapsedLoopPenColor(kElapsedLoop);
        wave.resetPixmaps();
    }
    // Peaks up to the given share of the track, all at full level.
    void loadUpTo(double ratio, float level = 1.0f)
    {
        // Only the missing peaks are added: going from 0.5 to 0.75 appends 250 after the first
        // 500. The ratio must not drop below what is already loaded, or the count turns negative.
        const int want = int(kPeaks * ratio);
        s.addWaveformData(peakBytes(QVector<float>(want - s.peakCount(), level)));
    }
    QImage drawn()
    {
        QImage image = blank();
        QPainter painter(&image);
        wave.draw(&painter);
        return image;
    }
};

TEST_F(OverviewPainterTest, RedrawsRenderOnlyTheColumnsAddedSinceTheLast)
{
    loadUpTo(0.5);
    // The counter keeps running, so each step takes its own starting value and checks the
    // difference.
    long long before = s.peakLookups();
    wave.redrawPixmaps();
    // 500 of 1000 peaks fill 50 columns. One look-up serves all three images, or the count would
    // be 150.
    EXPECT_EQ(s.peakLookups() - before, kWidth / 2);
    EXPECT_DOUBLE_EQ(wave.renderedRatio(), 0.5);
    for (const QImage* image : {&wave.remainingPixmap(), &wave.elapsedPixmap(), &wave.elapsedLoopPixmap()}) {
        EXPECT_EQ(drawnColumns(*image), kWidth / 2);
        EXPECT_TRUE(columnDrawn(*image, 49));
        EXPECT_FALSE(columnDrawn(*image, 50));
    }

    loadUpTo(0.75);
    before = s.peakLookups();
    wave.redrawPixmaps();
    // Only the 25 new columns are looked up, while the image still holds the 50 drawn earlier.
    EXPECT_EQ(s.peakLookups() - before, kWidth / 4);
    EXPECT_EQ(drawnColumns(wave.remainingPixmap()), 75);

    loadUpTo(1.0);
    wave.redrawPixmaps();
    EXPECT_EQ(drawnColumns(wave.elapsedPixmap()), kWidth);
    // A finished overview is rendered again from the start.
    before = s.peakLookups();
    wave.redrawPixmaps();
    EXPECT_EQ(s.peakLookups() - before, kWidth);
}

TEST_F(OverviewPainterTest, ColumnsSpanTheRangeBetweenTheOffsets)
{
    // range 25, centre 14.5: a full peak reaches from the top offset to the
    // lowest row above the bottom border (40 - 13 - 2); half a peak is a
    // quarter of the range each side of the centre.
    QVector<float> peaks(kPeaks, 1.0f);
    // The change of level falls on column 50, so columns 10 and 90 each lie well inside one half.
    for (int i = kPeaks / 2; i < kPeaks; ++i)
        peaks[i] = 0.5f;
    s.addWaveformData(peakBytes(peaks));
    wave.redrawPixmaps();
    const QImage& image = wave.remainingPixmap();
    // 14.5 + 12.5 would reach row 27, but the drawing stops at row 25.
    EXPECT_EQ(drawnRows(image, 10), std::make_pair(2, 25));
    // 14.5 less and plus 6.25 gives 8.25 and 20.75, cut to rows 8 and 20.
    EXPECT_EQ(drawnRows(image, 90), std::make_pair(int(14.5f - 6.25f), int(14.5f + 6.25f)));
}

TEST_F(OverviewPainterTest, StretchesAreCopiedFromTheImageOfTheirKind)
{
    // With a loop ahead of or around the play position, the remaining stretch ends at the loop's
    // end, and what follows is shown as elapsed. With the position at 20 and a loop from 40 to 60,
    // columns 0 to 19 are elapsed, 20 to 59 remaining and 60 to 99 elapsed again. Once the
    // position is past the loop nothing counts as remaining. Columns without peaks stay empty
    // whatever the position.
    const struct
    {
        const char* what;
        double loaded;
        int now;            // column
        int loopIn, loopOut; // columns; -1 without a loop
        std::string expected;
    } cases[] = {
        {"no loop", 1.0, 30, -1, -1, runs({{'r', 30}, {'g', 70}})},
        {"play position 0: nothing played", 1.0, 0, -1, -1, runs({{'g', 100}})},
        {"now before the loop", 1.0, 20, 40, 60, runs({{'r', 20}, {'g', 40}, {'r', 40}})},
        {"now inside the loop", 1.0, 50, 40, 60, runs({{'r', 40}, {'b', 10}, {'g', 10}, {'r', 40}})},
        {"now after the loop", 1.0, 80, 40, 60, runs({{'r', 40}, {'b', 20}, {'r', 40}})},
        {"loop set while half loaded", 0.5, 30, 20, 40,
         runs({{'r', 20}, {'b', 10}, {'g', 10}, {'r', 10}, {'.', 50}})},
        {"half loaded, playing past the analysis", 0.5, 70, -1, -1, runs({{'r', 50}, {'.', 50}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a new file because loadUpTo() only adds peaks; a half-loaded row
        // after a full one would ask for a negative number.
        s.newFile();
        s.setTrackLength(kLength);
        loadUpTo(c.loaded);
        if (c.loopIn >= 0) {
            s.setLoopInMarker(c.loopIn * kColumn);
            s.setLoopOutMarker(c.loopOut * kColumn);
            // switchLoop() toggles, so it is called only when the state differs from the one
            // wanted.
            if (!s.loopActive())
                s.switchLoop();
            ASSERT_TRUE(s.loopActive());
        } else if (s.loopActive()) {
            s.switchLoop();
        }
        // The images still hold the previous row's columns and have to be started afresh.
        wave.resetPixmaps();
        wave.redrawPixmaps();
        // The position can follow the rendering because it only decides which image draw() takes
        // each column from.
        wave.setTrackPosition(c.now * kColumn);
        // Row 14 is next to the waveform's centre at 14.5, so each loaded column has a pixel
        // there.
        EXPECT_EQ(colours(drawn(), 14), c.expected);
    }
}

TEST_F(OverviewPainterTest, BordersOnlyWithOffsets)
{
    wave.setBordersPenColor(Qt::white);
    // Drawn without data too.
    QImage image = drawn();
    // These are the top offset and row 25, the two borders of the waveform's range.
    for (int y : {2, 40 - 13 - 2}) {
        // The borders begin at column 1 and leave column 0 empty.
        EXPECT_EQ(qAlpha(image.pixel(0, y)), 0) << y;
        EXPECT_EQ(QColor(image.pixel(1, y)), QColor(Qt::white)) << y;
        EXPECT_EQ(QColor(image.pixel(kWidth - 1, y)), QColor(Qt::white)) << y;
    }
    // Built without offsets, this painter has no borders to draw.
    OverviewWaveformPainter flat{&s, QSize(kWidth, kHeight)};
    QImage none = blank();
    QPainter painter(&none);
    flat.draw(&painter);
    EXPECT_EQ(drawnColumns(none), 0);
}

TEST_F(OverviewPainterTest, NothingButBordersWithoutData)
{
    OverviewWaveformPainter flat{&s, QSize(kWidth, kHeight)};
    flat.resetPixmaps();
    flat.redrawPixmaps();
    EXPECT_EQ(drawnColumns(flat.remainingPixmap()), 0);
    // After this the images are null, and draw() still has to cope with them.
    flat.clearPixmaps();
    EXPECT_TRUE(flat.remainingPixmap().isNull());
    QImage image = blank();
    QPainter painter(&image);
    flat.draw(&painter);
    OverviewNowLinePainter now{&s, QSize(kWidth, kHeight)};
    // With no peaks loaded the now line is expected to leave no pixel either.
    now.draw(&painter, 10, 10 * kColumn);
    painter.end();
    EXPECT_EQ(drawnColumns(image), 0);
}

// Columns a now line of a given width covers at a given now column.
QList<int> nowLineColumns(WaveformSampler& s, int penWidth, int nowX)
{
    OverviewNowLinePainter now{&s, QSize(kWidth, kHeight), 2.0f, 13.0f};
    now.setPenColor(Qt::white);
    now.setPenWidth(penWidth);
    QImage image = blank();
    QPainter painter(&image);
    // The position goes in twice, as a column and as the matching frame.
    now.draw(&painter, nowX, nowX * kColumn);
    painter.end();
    QList<int> out;
    for (int x = 0; x < kWidth; ++x) {
        if (columnDrawn(image, x))
            out << x;
    }
    return out;
}

TEST_F(OverviewPainterTest, NowLineStaysWholeInsideTheItem)
{
    loadUpTo(1.0);
    // A 2-pixel line is drawn at x 1 (covering 0 and 1) at the start and at
    // W - 1 at the end; a 1-pixel line at the very end stays on the last
    // column.
    EXPECT_EQ(nowLineColumns(s, 2, 0), (QList<int>{0, 1}));
    // Column 100 is one past the last, so the line is moved in to stay whole.
    EXPECT_EQ(nowLineColumns(s, 2, kWidth), (QList<int>{kWidth - 2, kWidth - 1}));
    EXPECT_EQ(nowLineColumns(s, 1, 0), (QList<int>{0}));
    EXPECT_EQ(nowLineColumns(s, 1, 50), (QList<int>{50}));
    EXPECT_EQ(nowLineColumns(s, 1, kWidth), (QList<int>{kWidth - 1}));
}

TEST_F(OverviewPainterTest, DisplayedSpanUnderlinesWhatTheDeckViewShows)
{
    loadUpTo(1.0);
    OverviewNowLinePainter now{&s, QSize(kWidth, kHeight), 2.0f, 13.0f};
    now.setPenColor(Qt::white);
    now.setDrawDisplayedSpan(true);
    now.setBorderWidth(1);
    // 10 columns of W - 1 left, 20 right of the play position at column 50.
    const int position = 50 * kColumn;
    // At W - 1 a column is 256000 / 99, about 2585.9 frames, so ten are 25858 after the cut. The
    // extra frame makes up for the cut, so the span covers ten full columns.
    s.setMostLeftSample(position - int(10.0 * kLength / (kWidth - 1)) - 1);
    s.setMostRightSample(position + int(20.0 * kLength / (kWidth - 1)) + 1);
    QImage image = blank();
    QPainter painter(&image);
    now.draw(&painter, 50, position);
    painter.end();
    // On the lower border, y = 40 - 13 - 1.
    int from = -1, to = -1;
    for (int x = 0; x < kWidth; ++x) {
        if (qAlpha(image.pixel(x, 26)) != 0) {
            if (from < 0)
                from = x;
            to = x;
        }
    }
    // Ten columns left of 50 and twenty right of it.
    EXPECT_EQ(from, 40);
    EXPECT_EQ(to, 70);
}

TEST_F(OverviewPainterTest, MarkersMapAcrossTheWidth)
{
    QByteArray grid;
    // Twenty beats of 12800 frames fill the track exactly. Only beats 5 and 10 carry a 1 in the
    // third field, which gives the two anchors checked next.
    for (int n = 0; n < 20; ++n)
        grid += gridBytes({{n * 12800, n, n == 5 || n == 10 ? 1 : 0}});
    s.setPhaseGridData(grid);
    ASSERT_EQ(s.anchors().size(), 2);
    s.setLoopInMarker(kLength / 2);
    s.setLoopOutMarker(kLength);
    s.setCueMarker(kLength / 4);

    OverviewLoopMarkerPainter loops{&s, QSize(kWidth, kHeight), 2.0f, 13.0f};
    OverviewTempoAnchorsPainter anchors{&s, QSize(kWidth, kHeight), 2.0f, 13.0f};
    OverviewCueMarkerPainter cues{&s, QSize(kWidth, kHeight), 2.0f, 13.0f};
    QImage l = blank(), a = blank(), c = blank();
    {
        // The painters end with this block, before the pixels are read.
        QPainter pl(&l), pa(&a), pc(&c);
        loops.draw(&pl);
        anchors.draw(&pa);
        cues.draw(&pc);
    }
    // Loop points and anchors map with W - 1, the cue with W.
    EXPECT_EQ(drawnColumns(l), 2);
    // Half the track maps to 0.5 * 99 = 49.5, cut to column 49; the track's end maps to column 99.
    EXPECT_TRUE(columnDrawn(l, int(0.5 * (kWidth - 1))));
    EXPECT_TRUE(columnDrawn(l, kWidth - 1));
    EXPECT_NE(qAlpha(l.pixel(kWidth - 1, 0)), 0);
    EXPECT_NE(qAlpha(l.pixel(kWidth - 1, 25)), 0);
    // The loop line starts at row 0 and stops at row 25, above the bottom offset.
    EXPECT_EQ(qAlpha(l.pixel(kWidth - 1, 26)), 0);
    EXPECT_EQ(drawnColumns(a), 2);
    // Beat 5 is at frame 64000, a quarter of the track: 0.25 * 99 = 24.75, cut to 24. The cue
    // stands on the same frame but lands on column 25, as it is scaled by 100.
    EXPECT_TRUE(columnDrawn(a, int(5 * 12800.0 / kLength * (kWidth - 1))));
    EXPECT_EQ(qAlpha(a.pixel(int(5 * 12800.0 / kLength * (kWidth - 1)), 3)), 0); // only above the top offset
    EXPECT_EQ(drawnColumns(c), 1);
    EXPECT_TRUE(columnDrawn(c, kWidth / 4));

    // A cue at the track's very end stays on the last column.
    s.setCueMarker(kLength);
    QImage end = blank();
    {
        QPainter painter(&end);
        cues.draw(&painter);
    }
    EXPECT_TRUE(columnDrawn(end, kWidth - 1));
}

TEST_F(OverviewPainterTest, QuickCuesOutsideTheTrackDrawNothing)
{
    MarkerSvgRig art(barSvg("#ff0000", 10));
    SVGMarker marker;
    marker.setSvg(&art.item);
    OverviewCueMarkerPainter cues{&s, QSize(kWidth, kHeight), 2.0f, 13.0f};
    cues.setQuickCueMarker(&marker);
    cues.setLabelColor(Qt::white);
    auto paint = [&] {
        QImage image = blank();
        QPainter painter(&image);
        cues.draw(&painter);
        return image;
    };
    // One frame before the start and one past the end are the nearest positions outside the track.
    s.setQuickCueMarker(0, -1);
    s.setQuickCueMarker(1, kLength + 1);
    EXPECT_EQ(drawnColumns(paint()), 0);
    // A cue inside the track proves that the painter does draw, so the empty image above was not
    // for want of a marker.
    s.setQuickCueMarker(2, kLength / 2);
    const QImage one = paint();
    EXPECT_TRUE(columnDrawn(one, kWidth / 2));
    EXPECT_FALSE(columnDrawn(one, 10));
}

// A marker with 12-row caps; the number goes into the bottom cap at label
// position 1, into the top cap otherwise.
TEST_F(OverviewPainterTest, QuickCueNumbersSitInTheCapOfTheirLabelPosition)
{
    // Only two of the 16 columns are red, so the label has free space around the bar; caps of 12
    // rows each leave 6 of the 30 between them.
    MarkerSvgRig art(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="30">)"
                     R"(<rect x="7" width="2" height="30" fill="#ff0000"/></svg>)");
    SVGMarker marker;
    marker.setSvg(&art.item);
    marker.setTopMargin(12);
    marker.setBottomMargin(12);
    OverviewCueMarkerPainter cues{&s, QSize(kWidth, kHeight), 2.0f, 13.0f};
    cues.setQuickCueMarker(&marker);
    cues.setLabelColor(Qt::white);
    QFont font;
    font.setPixelSize(10);
    cues.setLabelFont(font);
    s.setQuickCueMarker(0, kLength / 2);
    // Rows holding any of the label's white (the marker itself is red).
    auto labelRows = [&](int position) {
        cues.setLabelPosition(position);
        QImage image = blank();
        {
            QPainter painter(&image);
            cues.draw(&painter);
        }
        QList<int> rows;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // Red has no green in it, so any green comes from the white label, including its
                // softened edges.
                if (qGreen(image.pixel(x, y)) > 0) {
                    rows << y;
                    // One hit is enough; each row is listed once and in rising order, so first()
                    // and last() are the label's limits.
                    break;
                }
            }
        }
        return rows;
    };
    const QList<int> bottom = labelRows(1);
    ASSERT_FALSE(bottom.isEmpty());
    // The bottom cap takes up rows 28 to 39, the top one rows 0 to 11.
    EXPECT_GE(bottom.first(), kHeight - 12);
    const QList<int> top = labelRows(2);
    ASSERT_FALSE(top.isEmpty());
    EXPECT_LT(top.last(), 12);
}

TEST_F(OverviewPainterTest, NoPainterDividesByAZeroLength)
{
    // This sampler never gets a track length, so a marker at 0 would map to 0 / 0.
    WaveformSampler empty{1};
    empty.setCueMarker(0);
    empty.setLoopInMarker(0);
    empty.setLoopOutMarker(0);
    // The markers are set so that the painters cannot pass merely by finding none.
    empty.setQuickCueMarker(0, 0);
    MarkerSvgRig art(barSvg("#ff0000", 10));
    SVGMarker marker;
    marker.setSvg(&art.item);
    OverviewLoopMarkerPainter loops{&empty, QSize(kWidth, kHeight)};
    OverviewTempoAnchorsPainter anchors{&empty, QSize(kWidth, kHeight)};
    OverviewCueMarkerPainter cues{&empty, QSize(kWidth, kHeight)};
    OverviewPartPainter parts{&empty, QSize(kWidth, kHeight)};
    OverviewNowLinePainter now{&empty, QSize(kWidth, kHeight)};
    cues.setQuickCueMarker(&marker);
    // Switches on the span line too, which also maps samples to columns.
    now.setDrawDisplayedSpan(true);
    QImage image = blank();
    {
        QPainter painter(&image);
        loops.draw(&painter);
        anchors.draw(&painter);
        cues.draw(&painter);
        parts.draw(&painter);
        now.draw(&painter, 0, 0);
    }
    // A floating-point 0 / 0 does not stop the program, so the image is checked for stray pixels
    // as well.
    EXPECT_EQ(drawnColumns(image), 0);
}

} // namespace
