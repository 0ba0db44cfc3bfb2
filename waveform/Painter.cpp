/*
 * Turns track data into the scrolling deck view, with the sampler's marker objects carrying pixel
 * positions from layer to layer. The phase grid's placeMarkers runs first and writes x into the
 * beat markers it makes visible. The waveform draw then maps columns to track positions between
 * those beats and, on the way, writes x into the loop and cue markers. The loop and cue layers
 * draw at that x, so they must follow the waveform. They also test the shown range kept by the
 * sampler, whereas the waveform draw only returns its range to the caller.
 */
#include "waveform/Painter.h"

#include "waveform/SVGMarker.h"
#include "waveform/WaveformSampler.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

// ---------------------------------------------------------------- Painter

Painter::Painter(WaveformSampler* sampler, QSize size, float topOffset, float bottomOffset)
    : m_sampler(sampler)
    , m_topOffset(topOffset)
    , m_scaledTopOffset(topOffset)
    , m_bottomOffset(bottomOffset)
    , m_scaledBottomOffset(bottomOffset)
    , m_rect(QPoint(0, 0), size)
{
}

void Painter::setSampler(WaveformSampler* sampler)
{
    if (sampler != m_sampler)
        m_sampler = sampler;
}

void Painter::setTopOffset(float offset)
{
    // A new offset becomes both base and scaled value, so a factor applied earlier no longer
    // counts until scaleOffsets is called again.
    if (offset != m_scaledTopOffset)
        m_topOffset = m_scaledTopOffset = offset;
}

void Painter::setBottomOffset(float offset)
{
    if (offset != m_scaledBottomOffset)
        m_bottomOffset = m_scaledBottomOffset = offset;
}

void Painter::scaleOffsets(float factor)
{
    // Scaling starts from the unscaled base, so repeated calls do not add up: base 10 with factor
    // 2 and then 3 gives 30, not 60.
    m_scaledTopOffset = m_topOffset * factor;
    m_scaledBottomOffset = m_bottomOffset * factor;
}

void Painter::setSize(QSize size)
{
    m_rect.setSize(size);
}

void Painter::drawLine(QPainter* painter, float x1, float y1, float x2, float y2)
{
    painter->drawLine(int(x1), int(y1), int(x2), int(y2));
}

void Painter::setPenIfChanged(QPainter* painter, const QPen& pen)
{
    if (painter->pen() != pen)
        painter->setPen(pen);
}

void Painter::setBrushIfChanged(QPainter* painter, const QBrush& brush)
{
    if (painter->brush() != brush)
        painter->setBrush(brush);
}

float Painter::scaleAmplitude(float range, float value, bool normalize) const
{
    // Normalizing makes the track's highest peak fill the range: with range 100 and maxPeak 0.8, a
    // value of 0.4 gives 50. Without a sampler or with a zero peak it falls back to plain scaling,
    // 40 here, which also avoids dividing by zero.
    if (normalize && m_sampler && m_sampler->maxPeak() > 0)
        return range * value / m_sampler->maxPeak();
    return range * value;
}

bool Painter::isPositionVisible(int position) const
{
    if (!m_sampler)
        return false;
    // Both ends are inclusive. The left edge can be negative near the start of the track and is
    // raised to 0; a right edge of -1 makes the range empty, so nothing counts as visible.
    return std::max(0, m_sampler->mostLeftSample()) <= position
           && position <= std::min(m_sampler->trackLength(), m_sampler->mostRightSample());
}

void Painter::placeMarker(const MarkerPtr& marker, double start, double end, double x) const
{
    // A marker outside this column keeps its earlier x, so x may be stale until a column
    // containing the marker is drawn. A null marker is skipped, but the sampler must be set.
    if (marker && m_sampler->isPositionInColumn(start, end, marker->position))
        marker->x = x;
}

void Painter::placeLoopMarkers(double start, double end, double x) const
{
    placeMarker(m_sampler->loopIn(), start, end, x);
    placeMarker(m_sampler->loopOut(), start, end, x);
}

void Painter::placeCueMarkers(double start, double end, double x) const
{
    placeMarker(m_sampler->cue(), start, end, x);
    for (const CueMarkerPtr& cue : m_sampler->quickCues())
        placeMarker(cue, start, end, x);
}

bool Painter::canDraw() const
{
    return m_sampler && width() >= 1 && height() >= 1 && m_sampler->sampleRate() > 0;
}

double Painter::samplesPerPixel(double seconds, double speed) const
{
    if (!canDraw())
        return 0;
    const double samples = m_sampler->sampleRate() * seconds * speed;
    // Has to come before the max below: std::max(1000.0, NaN) returns 1000 and would hide the bad
    // value.
    if (!std::isfinite(samples))
        return 0;
    // At 44100 Hz, 10 seconds and speed 1, a width of 1000 gives 441 frames per column. The
    // minimum of 1000 also catches a zero or negative span.
    return std::max(1000.0, samples) / width();
}

// ------------------------------------------------- DisplayPhaseGridPainter

void DisplayPhaseGridPainter::placeMarkers(int trackPosition, double seconds, double speed, bool anchorMode,
                                           bool playing, bool movingAnchor)
{
    WaveformSampler* const s = sampler();
    if (!s)
        return;
    // Cleared before the early returns, so a failed layout leaves no old beats behind and the
    // waveform draw takes its linear mapping.
    s->clearVisibleMarkers();
    const double spp = samplesPerPixel(seconds, speed);
    if (s->gridMarkers().isEmpty() || !(spp > 0))
        return;
    const BeatMarkerPtr a = s->findGridMarker(trackPosition, false);
    if (!a)
        return;
    const double regular = s->regularBeatLength();
    // Anchor mode uses the beat's real distance to the next one; the last beat has no next and
    // takes the regular length.
    auto length = [&](const BeatMarkerPtr& m) {
        if (anchorMode) {
            if (const BeatMarkerPtr next = s->nextGridMarker(m))
                return double(next->position) - m->position;
        }
        return regular;
    };
    const bool fractional = (anchorMode && !playing) || movingAnchor;
    auto stepOf = [&](const BeatMarkerPtr& m) {
        const double step = length(m) / spp;
        // Outside the fractional cases beats are whole pixels apart: 20000 frames at 441 per pixel
        // are 45.35 pixels, truncated to 45.
        return fractional ? step : std::trunc(step);
    };

    const int w = width();
    // A step below one pixel would otherwise walk the whole grid.
    int budget = w + 4;
    double step = stepOf(a);
    const int centre = int(w * 0.5);
    double offset = double(trackPosition) - a->position;
    if (!anchorMode) {
        if (const BeatMarkerPtr next = s->nextGridMarker(a)) {
            const double beat = double(next->position) - a->position;
            // Rescales the position within the real beat to the regular length. With a beat of
            // 20000 frames, a regular length of 22050 and the position 10000 frames in, the offset
            // is 11025; at 441 frames per pixel the beat starts 25 pixels left of the centre.
            if (beat > 0)
                offset = double(int(regular * (double(trackPosition) - a->position) / beat));
        }
    }
    double x = centre - offset / spp;
    if (!anchorMode)
        x = std::trunc(x);

    // Rightwards from the play position's beat, one beyond the right edge.
    BeatMarkerPtr m = a;
    // The budget is shared with the leftward walk. If the step truncates to 0, x never reaches the
    // edge and the budget or the end of the grid ends the loop.
    while (m && budget > 0) {
        m->x = x;
        s->addVisibleMarker(m);
        --budget;
        if (anchorMode)
            step = stepOf(m);
        x += step;
        BeatMarkerPtr next = s->nextGridMarker(m);
        if (x >= w) {
            // The waveform draw needs a beat at both ends of a stretch, so without this one the
            // columns up to the right edge would stay empty.
            if (next && budget > 0) {
                next->x = x;
                s->addVisibleMarker(next);
                --budget;
            }
            break;
        }
        m = next;
    }

    // Leftwards, one beyond the left edge.
    x = a->x;
    // The rightward walk may have left the step of a later beat here in anchor mode.
    step = stepOf(a);
    m = s->previousGridMarker(a);
    while (m && budget > 0) {
        // The gap to the beat just placed is the length of the earlier beat, so the step is taken
        // from m before x moves.
        if (anchorMode)
            step = stepOf(m);
        x -= step;
        m->x = x;
        s->addVisibleMarker(m);
        --budget;
        if (x < 0) {
            const BeatMarkerPtr before = s->previousGridMarker(m);
            if (before && budget > 0) {
                before->x = x - (anchorMode ? stepOf(before) : step);
                s->addVisibleMarker(before);
            }
            break;
        }
        m = s->previousGridMarker(m);
    }
}

void DisplayPhaseGridPainter::draw(QPainter* painter)
{
    WaveformSampler* const s = sampler();
    if (!m_beatMarker || !m_downbeatMarker || !canDraw())
        return;
    const QList<BeatMarkerPtr>& grid = s->gridMarkers();
    if (grid.isEmpty())
        return;
    const BeatMarkerPtr& first = grid.first();
    const BeatMarkerPtr& last = grid.last();
    for (const BeatMarkerPtr& m : s->visibleMarkers()) {
        // The beats beyond the edges serve the waveform mapping and are not drawn, nor are the
        // first and last beats of the whole grid.
        if (m->x < 0 || m->x > width() || m == first || m == last)
            continue;
        SVGMarker* svg;
        // The anchored images are optional and fall back to the plain ones, which the check at the
        // top requires.
        if (m->downbeat)
            svg = m->anchored && m_anchoredDownbeatMarker ? m_anchoredDownbeatMarker : m_downbeatMarker;
        else
            svg = m->anchored && m_anchoredBeatMarker ? m_anchoredBeatMarker : m_beatMarker;
        svg->draw(painter, m->x, float(height()));
    }
}

// -------------------------------------------------- DisplayWaveformPainter

namespace {
// Ties a pixel x to a track position in sample frames; each neighbouring pair spans a stretch that
// is mapped linearly.
struct Reference
{
    double x;
    int position;
};
} // namespace

void DisplayWaveformPainter::draw(QPainter* painter, double seconds, double speed, bool anchorMode, bool playing,
                                  int& mostLeftOut, int& mostRightOut, bool movingAnchor)
{
    WaveformSampler* const s = sampler();
    // Emptied before the checks, so lines() is empty after a draw that returns early.
    m_lines.clear();
    if (!s || !s->hasData() || s->trackLength() <= 0)
        return;
    const double spp = samplesPerPixel(seconds, speed);
    if (!(spp > 0))
        return;
    const int w = width();
    m_lines.reserve(w);

    QVector<Reference> refs;
    const QList<BeatMarkerPtr>& visible = s->visibleMarkers();
    if ((anchorMode && !playing) || movingAnchor || visible.isEmpty()) {
        const double samples = s->sampleRate() * seconds * speed;
        // Two references at the view's edges replace the beats. With 441 frames per column and a
        // width of 1000, half is 220500, so position 300000 shows 79500 to 520500. The sums are
        // done in long long and clamped, since they may not fit an int.
        const long long sppInt = (long long)(std::max(1000.0, samples)) / w;
        const long long half = (long long)(double(sppInt) * w * 0.5);
        auto clampInt = [](long long v) { return int(std::clamp<long long>(v, INT_MIN, INT_MAX)); };
        refs.append({0.0, clampInt(m_trackPosition - half)});
        refs.append({double(w), clampInt(m_trackPosition + half)});
    } else {
        refs.reserve(visible.size());
        for (const BeatMarkerPtr& m : visible)
            refs.append({m->x, m->position});
        // placeMarkers adds the beats rightwards and then leftwards, so they are not in screen
        // order, which the pairing below relies on.
        std::sort(refs.begin(), refs.end(), [](const Reference& a, const Reference& b) { return a.x < b.x; });
    }

    const double length = s->trackLength();
    const double loaded = s->loadedRatio();
    bool first = true;
    for (int k = 0; k + 1 < refs.size(); ++k) {
        const Reference& p = refs[k];
        const Reference& q = refs[k + 1];
        // Only the columns on screen are visited.
        const int from = int(p.x);
        const int to = int(q.x);
        const int columns = int(std::max(1.0, q.x - p.x));
        const double spanSamples = double(q.position) - p.position;
        const double span = spanSamples > 1 ? spanSamples : 1;
        const double u = span / length / columns;
        const int lo = std::max(from, 0);
        // v and wEnd are fractions of the track. A stretch from x -20 to 30 over 22050 frames has
        // 50 columns of 441 frames; starting at column 0 skips 20 of them, so v begins 8820 frames
        // after p.
        double v = p.position / length + u * (lo - from);
        double wEnd = v + u;
        for (int i = lo; i < to && i < w; ++i) {
            // Columns before the track's start or past the loaded part stay blank, and neither
            // place markers nor widen the reported range.
            if (v >= 0 && v <= loaded) {
                if (first) {
                    // Reports one column before the first drawn one, so the value can be negative
                    // at the start of the track.
                    mostLeftOut = int(std::floor((v - u) * length));
                    first = false;
                }
                mostRightOut = int(std::floor(wEnd * length));
                const double x = i + 0.5;
                placeLoopMarkers(v, wEnd, x);
                placeCueMarkers(v, wEnd, x);
                column(v, wEnd, x);
            }
            v = wEnd;
            wEnd += u;
        }
    }

    int current = -1;
    for (const Line& line : m_lines) {
        // The pen is set when it differs from the previous line's; starting at -1 forces it for
        // the first line.
        if (line.pen != current) {
            current = line.pen;
            painter->setPen(current == 1 ? m_waveformLoopPen : m_waveformPen);
        }
        painter->drawLine(line.line);
    }
}

void DisplayWaveformPainter::column(double v, double w, double x)
{
    WaveformSampler* const s = sampler();
    const float h = float(height());
    const float value = s->peakValue(v, w);
    const float range = h - (scaledBottomOffset() - scaledTopOffset());
    const float amp = scaleAmplitude(range, value, true);
    QLineF line;
    if (m_drawMirrored) {
        // Centred on the middle of the view: height 100 and amplitude 60 run from 20 to 80.
        line = QLineF(x, h * 0.5 - amp * 0.5, x, h * 0.5 + amp * 0.5);
    } else {
        const float top = scaledTopOffset();
        // The end never lies before top, so a silent column shrinks to a point there. With height
        // 100 and bottom offset 10, an amplitude of 95 ends at 89.
        line = QLineF(x, top, x, std::max(top, std::min(amp, h - 1 - scaledBottomOffset())));
    }
    int pen = 0;
    const MarkerPtr in = s->loopIn();
    const MarkerPtr out = s->loopOut();
    // Without an active loop, or with either loop point absent, all columns keep pen 0.
    if (m_loop && in && out && !s->isColumnInLoop(v, w, in->position, out->position))
        pen = 1;
    m_lines.append({line, pen});
}

void DisplayWaveformPainter::fillBackground(QPainter* painter) const
{
    // Follows setAnchorMode, which is separate from the anchorMode argument of draw; the caller
    // has to keep the two in step.
    painter->fillRect(rect(), m_anchorMode ? m_anchorModeBackgroundBrush : m_backgroundBrush);
}

// ------------------------------------------------------- marker layers

void DisplayLoopMarkerPainter::draw(QPainter* painter)
{
    WaveformSampler* const s = sampler();
    if (!canDraw())
        return;
    const std::pair<MarkerPtr, SVGMarker*> loops[] = {{s->loopIn(), m_loopInMarker}, {s->loopOut(), m_loopOutMarker}};
    for (const auto& [marker, svg] : loops) {
        // The visibility test keeps out a marker whose x is left over from an earlier paint.
        if (svg && marker && isPositionVisible(marker->position))
            svg->draw(painter, marker->x, float(height()));
    }
}

void DisplayCueMarkerPainter::draw(QPainter* painter)
{
    WaveformSampler* const s = sampler();
    if (!canDraw())
        return;
    const float h = float(height());
    const CueMarkerPtr cue = s->cue();
    if (m_cueMarker && cue && isPositionVisible(cue->position))
        m_cueMarker->draw(painter, cue->x, h);
    if (!m_quickCueMarker)
        return;
    painter->setPen(m_labelColor);
    painter->setFont(m_labelFont);
    for (const CueMarkerPtr& quick : s->quickCues()) {
        if (!quick || !isPositionVisible(quick->position))
            continue;
        m_quickCueMarker->draw(painter, quick->x, h);
        QRectF label = m_quickCueMarker->topCapRect();
        label.setWidth(label.width() / 2);
        const QTransform saved = painter->worldTransform();
        if (inverse()) {
            painter->translate(quick->x - label.width() / 2, 0);
        } else {
            // Moving down by the label's height before flipping keeps the text in the same strip:
            // with height 12, y 0 lands on 12 and y 12 on 0.
            painter->translate(quick->x - label.width() / 2, label.height());
            painter->scale(1, -1);
        }
        painter->drawText(label, Qt::AlignHCenter | Qt::AlignVCenter, quick->label);
        // Restored for each cue, otherwise the shifts and flips would add up from label to label.
        painter->setWorldTransform(saved);
    }
}

void DisplayNowLinePainter::draw(QPainter* painter)
{
    if (!canDraw())
        return;
    painter->setPen(pen());
    drawLine(painter, width() * 0.5f, scaledBottomOffset(), width() * 0.5f, height() - scaledBottomOffset());
}

void DisplayPartPainter::draw(QPainter* painter)
{
    Q_UNUSED(painter);
    if (sampler())
        qDebug() << "DisplayPartPainter not implemented yet";
}

void OverlayPainter::draw(QPainter* painter)
{
    // Checks the size alone instead of canDraw(), so the overlay is also painted without a sampler
    // or sample rate.
    if (width() < 1 || height() < 1)
        return;
    painter->fillRect(rect(), QBrush(penColor(), Qt::SolidPattern));
}
