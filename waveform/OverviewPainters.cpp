/*
 * Paints the layers of a track overview. The waveform painter works in two stages: redrawPixmaps
 * renders the loaded columns into three images, one per pen, and draw copies slices of them,
 * choosing the image by the now line and the loop. The other painters keep no images and map track
 * positions to columns afresh on each draw. They all read the track through sampler() and draw no
 * track data without one.
 */
#include "waveform/OverviewPainters.h"

#include "waveform/SVGMarker.h"
#include "waveform/WaveformSampler.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The column of a track position across `columns`; positions outside the
// track land on its edges.
int columnOf(double position, double length, int columns)
{
    // Position 30 of 120 over 400 columns gives 100. The full length gives 400, one past the last
    // column, so callers that draw a line pass width() - 1 or limit the result. The inner max
    // keeps the bounds in order for a negative count.
    return std::clamp(int(position / length * columns), 0, std::max(0, columns));
}

// Track positions are only mapped to columns while there is a length: a
// marker set before the length arrived would divide 0 by 0.
double lengthOf(const WaveformSampler* s)
{
    return s ? double(s->trackLength()) : 0.0;
}

} // namespace

// ------------------------------------------------- OverviewWaveformPainter

void OverviewWaveformPainter::resetPixmaps()
{
    // The new images are blank, so the next redraw has to begin at column 0.
    m_renderedRatio = 0;
    const QSize size(std::max(0, width()), std::max(0, height()));
    QImage* images[] = {&m_remaining, &m_elapsed, &m_elapsedLoop};
    for (QImage* image : images) {
        if (size.isEmpty()) {
            *image = QImage();
            continue;
        }
        *image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        // QImage leaves new pixels uninitialised, and columns not rendered yet have to be
        // transparent.
        image->fill(Qt::transparent);
    }
}

// Gives the image memory back. A null image does not match the item's size, so the next
// redrawPixmaps makes new ones.
void OverviewWaveformPainter::clearPixmaps()
{
    m_renderedRatio = 0;
    m_remaining = QImage();
    m_elapsed = QImage();
    m_elapsedLoop = QImage();
}

void OverviewWaveformPainter::setRemainingPenColor(const QColor& color)
{
    m_remainingPen.setColor(color);
    redrawPixmaps();
}

void OverviewWaveformPainter::setElapsedPenColor(const QColor& color)
{
    m_elapsedPen.setColor(color);
    redrawPixmaps();
}

void OverviewWaveformPainter::setElapsedLoopPenColor(const QColor& color)
{
    m_elapsedLoopPen.setColor(color);
    redrawPixmaps();
}

void OverviewWaveformPainter::redrawPixmaps()
{
    WaveformSampler* const s = sampler();
    const int w = width();
    const int h = height();
    if (!s || !s->hasData() || w < 1 || h < 1)
        return;
    if (m_remaining.size() != QSize(w, h) || m_elapsed.size() != m_remaining.size()
        || m_elapsedLoop.size() != m_remaining.size())
        resetPixmaps();
    const double ratio = s->loadedRatio();
    // Only newly loaded columns are rendered: at width 400, going from ratio 0.25 to 0.5 draws
    // columns 100 to 199. Both ends truncate alike, so successive calls leave no gap. Once
    // everything was rendered, a further call draws all of it again.
    const int first = m_renderedRatio >= 1 ? 0 : int(w * m_renderedRatio);
    const int end = std::min(w, int(w * ratio));
    // Rendering everything again starts from clear images: a narrower pen
    // or lower offsets would leave the old columns showing at their edges.
    if (first == 0) {
        m_remaining.fill(Qt::transparent);
        m_elapsed.fill(Qt::transparent);
        m_elapsedLoop.fill(Qt::transparent);
    }
    if (first < end) {
        const float top = scaledTopOffset();
        const float bottom = scaledBottomOffset();
        // Height 100 with both offsets 10 gives range 80 and centre 50, so a peak of 0.5 spans 30
        // to 70.
        const float range = h - top - bottom;
        const float centre = range * 0.5f + top;
        // The row where drawBorders puts the bottom border; columns end there.
        const float lowest = h - bottom - borderWidth();
        QPainter remaining(&m_remaining);
        QPainter elapsed(&m_elapsed);
        QPainter elapsedLoop(&m_elapsedLoop);
        remaining.setPen(m_remainingPen);
        elapsed.setPen(m_elapsedPen);
        elapsedLoop.setPen(m_elapsedLoopPen);
        // One look-up per column serves all three images.
        const double step = 1.0 / w;
        double start = first * step;
        for (int i = first; i < end; ++i) {
            // Each column begins where the one before ended, so no stretch of the track is left
            // out.
            const double stop = start + step;
            const float amp = range * s->peakValue(start, stop) * 0.5f;
            start = stop;
            const int y1 = int(std::max(top, centre - amp));
            const int y2 = int(std::min(centre + amp, lowest));
            // Happens when the offsets leave no height. A silent column normally has y1 equal to
            // y2 and still draws a dot on the centre line.
            if (y2 < y1)
                continue;
            remaining.drawLine(i, y1, i, y2);
            elapsed.drawLine(i, y1, i, y2);
            elapsedLoop.drawLine(i, y1, i, y2);
        }
    }
    m_renderedRatio = ratio;
}

void OverviewWaveformPainter::draw(QPainter* painter)
{
    WaveformSampler* const s = sampler();
    const int w = width();
    if (s && s->hasData() && w >= 1 && height() >= 1 && !m_remaining.isNull()) {
        const double length = lengthOf(s);
        // Nothing past the rendered part (the images are transparent there).
        const int rendered = m_renderedRatio >= 1 ? w : int(w * m_renderedRatio);
        // After a resize the images keep their earlier width until the next redraw, so that width
        // bounds the copy too.
        const int limit = std::min({rendered, w, m_remaining.width()});
        const int nowX = std::clamp(int(std::floor(m_trackPosition / length * w + 0.5)), 0, w);

        // Before the now line played (inside an active loop: played in the
        // loop), from the now line to loop out still to play, after loop
        // out played.
        const MarkerPtr in = s->loopIn();
        const MarkerPtr out = s->loopOut();
        const bool loop = s->loopActive() && in && out;
        // Without an active loop the bounds become 0 and w, which leaves the now line as the only
        // place where the image changes.
        const int inX = loop ? columnOf(in->position, length, w) : 0;
        const int outX = loop ? columnOf(out->position, length, w) : w;
        auto imageAt = [&](int x) -> const QImage* {
            if (x >= outX)
                return &m_elapsed;
            if (x >= nowX)
                return &m_remaining;
            if (loop && x >= inX)
                return &m_elapsedLoop;
            return &m_elapsed;
        };
        // The image can change only at these columns, so one test at a slice's left edge holds for
        // the whole slice. Width 400 with in 100, now 150 and out 200 gives elapsed up to 99,
        // elapsed loop up to 149, remaining up to 199 and elapsed again up to 399.
        int cuts[] = {0, nowX, inX, outX, limit};
        std::sort(std::begin(cuts), std::end(cuts));
        const int h = m_remaining.height();
        int from = 0;
        const QImage* current = nullptr;
        auto copy = [&](int to) {
            if (current && to > from)
                painter->drawImage(QPoint(from, 0), *current, QRect(from, 0, to - from, h));
        };
        for (int k = 0; k + 1 < int(std::size(cuts)); ++k) {
            const int a = cuts[k];
            // Cuts past the rendered part are pulled back to limit, which leaves empty slices to
            // skip.
            const int b = std::min(cuts[k + 1], limit);
            if (a >= b)
                continue;
            const QImage* image = imageAt(a);
            // Neighbouring slices with the same image are joined into one copy.
            if (image != current) {
                copy(a);
                from = a;
                current = image;
            }
        }
        // The last run is still open when the loop ends.
        copy(limit);
    }
    drawBorders(painter);
}

void OverviewWaveformPainter::drawBorders(QPainter* painter)
{
    const float top = scaledTopOffset();
    const float bottom = scaledBottomOffset();
    if ((top == 0 && bottom == 0) || width() < 1 || height() < 1)
        return;
    const int last = width() - 1;
    painter->setPen(m_bordersPen);
    const int y1 = int(top);
    const int y2 = int(height() - bottom - borderWidth());
    painter->drawLine(1, y1, last, y1);
    painter->drawLine(1, y2, last, y2);
}

// ------------------------------------------------------ the other layers

void OverviewNowLinePainter::draw(QPainter* painter, int nowX, int trackPosition)
{
    WaveformSampler* const s = sampler();
    if (!s || !s->hasData() || width() < 1 || height() < 1)
        return;
    const int last = width() - 1;
    const int penWidth = pen().width();
    // A wide line is centred on its x: kept whole inside the item.
    int x = nowX;
    // With a pen 4 wide and last at 399, x 0 becomes 3 and x 399 becomes 397.
    if (penWidth > x)
        x = penWidth - 1;
    else if (x > last - penWidth + 1)
        x = last - penWidth + 2;
    // In an item narrower than the pen the shift can leave the item, so x is clamped afterwards.
    x = std::clamp(x, 0, last);
    const float bottom = height() - scaledBottomOffset() - borderWidth();
    painter->setPen(pen());
    painter->drawLine(x, int(scaledTopOffset()), x, int(bottom));
    if (!m_drawDisplayedSpan)
        return;
    const double length = lengthOf(s);
    // Distances from the track position to both edges of the displayed span, in columns: 1000 of a
    // length of 10000 with last at 400 gives 40.
    const int left = int(std::floor((double(trackPosition) - s->mostLeftSample()) / length * last));
    const int right = int(std::floor((double(s->mostRightSample()) - trackPosition) / length * last));
    // Measured from nowX as passed in, not from the shifted x. The lower bound 1 is also where the
    // border lines start, and the inner max keeps the bounds in order in a one-pixel item.
    const int x1 = std::clamp(nowX - left, 1, std::max(1, last));
    const int x2 = std::clamp(nowX + right, 1, std::max(1, last));
    painter->setPen(QPen(pen().color(), borderWidth()));
    painter->drawLine(x1, int(bottom), x2, int(bottom));
}

void OverviewLoopMarkerPainter::draw(QPainter* painter)
{
    WaveformSampler* const s = sampler();
    const double length = lengthOf(s);
    if (!(length > 0) || width() < 1 || height() < 1)
        return;
    const int last = width() - 1;
    const int bottom = int(height() - scaledBottomOffset() - borderWidth());
    painter->setPen(pen());
    for (const MarkerPtr& marker : {s->loopIn(), s->loopOut()}) {
        // Skipped here because columnOf would show a marker outside the track at its edge.
        if (!marker || marker->position < 0 || marker->position > length)
            continue;
        const int x = columnOf(marker->position, length, last);
        painter->drawLine(x, 0, x, bottom);
    }
}

void OverviewTempoAnchorsPainter::draw(QPainter* painter)
{
    WaveformSampler* const s = sampler();
    const double length = lengthOf(s);
    if (!(length > 0) || width() < 1 || height() < 1)
        return;
    const int last = width() - 1;
    const int top = int(scaledTopOffset());
    painter->setPen(pen());
    for (const BeatMarkerPtr& anchor : s->anchors()) {
        const int x = columnOf(anchor->position, length, last);
        // A short tick from the item's upper edge down to the top offset, where the waveform area
        // begins.
        painter->drawLine(x, 0, x, top);
    }
}

void OverviewPartPainter::draw(QPainter* painter)
{
    WaveformSampler* const s = sampler();
    const double length = lengthOf(s);
    if (!(length > 0) || width() < 1 || height() < 1)
        return;
    const int w = width();
    const int y = int(scaledTopOffset());
    QPen pen = this->pen();
    for (const TrackPart& part : s->parts()) {
        pen.setColor(part.color);
        painter->setPen(pen);
        // Parts that meet share a column: at width 400 and length 200, a part from 50 to 100 runs
        // from 100 to 200 and the next one starts at 200.
        painter->drawLine(int(w * (part.start / length)), y, int(w * (part.end / length)), y);
    }
}

void OverviewCueMarkerPainter::draw(QPainter* painter)
{
    WaveformSampler* const s = sampler();
    const double length = lengthOf(s);
    if (!(length > 0) || width() < 1 || height() < 1)
        return;
    const int w = width();
    const float h = float(height());
    const CueMarkerPtr cue = s->cue();
    if (cue && cue->position >= 0) {
        painter->setPen(m_cuePen);
        // Held to the last column: a cue at the track's end would land at W.
        const float x = float(std::min(columnOf(cue->position, length, w), w - 1));
        drawLine(painter, x, scaledTopOffset(), x, h - scaledBottomOffset());
    }
    // Without a marker the quick cues are left out, labels included, but the cue line above is
    // already drawn.
    SVGMarker* const marker = m_quickCueMarker.data();
    if (!marker)
        return;
    painter->setPen(m_labelColor);
    painter->setFont(m_labelFont);
    for (const CueMarkerPtr& quick : s->quickCues()) {
        if (!quick || quick->position < 0 || quick->position > length)
            continue;
        const int x = std::min(columnOf(quick->position, length, w), w - 1);
        // Painted before the label, which then lies on top.
        marker->draw(painter, x, h);
        // The number sits in a cap of half the marker's width, centred on x.
        if (m_labelPosition == 1) {
            QRectF label = marker->bottomCapRect();
            const double half = label.width() / 2;
            label.setWidth(half);
            // With a cap 20 wide and x at 100, the label is 10 wide and starts at 95.
            label.moveLeft(x - half / 2);
            painter->drawText(label, Qt::AlignHCenter | Qt::AlignVCenter, quick->label);
        } else {
            QRectF label = marker->topCapRect();
            label.setWidth(label.width() / 2);
            const QTransform saved = painter->worldTransform();
            // Here the painter moves instead of the rectangle; restoring the transform lets the
            // next quick cue start from the same origin.
            painter->translate(x - label.width() / 2, 0);
            painter->drawText(label, Qt::AlignHCenter | Qt::AlignVCenter, quick->label);
            painter->setWorldTransform(saved);
        }
    }
}
