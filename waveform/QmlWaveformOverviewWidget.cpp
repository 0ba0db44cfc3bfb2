/*
 * Draws a whole track's waveform with its markers and now line by handing the work to six painter
 * objects and deciding when their cached results must be rendered again. Sampler events about new
 * peaks extend the waveform painter's images, marker and grid events go to redrawMarkers(), and
 * both paths end in repaint(), which schedules a paint. paintDevicePixels() then settles the
 * device scale and size, refreshes the caches that depend on them and composes waveform, markers
 * and now line in that order. Painters must know sampler, size and offsets before a cache is
 * rendered, so these are handed on first and the redraw follows.
 */
#include "waveform/QmlWaveformOverviewWidget.h"

#include "waveform/OverviewPainters.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

QmlWaveformOverviewWidget::QmlWaveformOverviewWidget(QQuickItem* parent)
    : DevicePixelPaintedItem(parent)
{
    setClip(true);
    setFlag(ItemHasContents, true);
    setAcceptedMouseButtons(Qt::NoButton);
    // m_pixelRect starts out with width and height -1, so the painters are created at 0 x 0 and
    // learn their real size from setPixelRect().
    const QSize size(std::max(0, m_pixelRect.width()), std::max(0, m_pixelRect.height()));
    m_waveform = std::make_unique<OverviewWaveformPainter>(nullptr, size, m_topOffset, m_bottomOffset);
    m_nowLine = std::make_unique<OverviewNowLinePainter>(nullptr, size, m_topOffset, m_bottomOffset);
    m_loopMarkers = std::make_unique<OverviewLoopMarkerPainter>(nullptr, size, m_topOffset, m_bottomOffset);
    m_cueMarkers = std::make_unique<OverviewCueMarkerPainter>(nullptr, size, m_topOffset, m_bottomOffset);
    m_parts = std::make_unique<OverviewPartPainter>(nullptr, size, m_topOffset, m_bottomOffset);
    m_anchors = std::make_unique<OverviewTempoAnchorsPainter>(nullptr, size, m_topOffset, m_bottomOffset);
    // From here on geometryChanged() may reach the painters. forEachPainter() dereferences all
    // six, so the flag must not be set before the last one exists.
    m_paintersCreated = true;
    // Offsets move every column and marker: everything is rendered again.
    auto offsetsMoved = [this] {
        resetWaveformPixmaps();
        redrawMarkers();
    };
    // The offset setters do not redraw by themselves, they rely on this signal. The direct
    // connection means both caches are current when the setter returns.
    connect(this, &QmlWaveformOverviewWidget::topOffsetChanged, this, offsetsMoved, Qt::DirectConnection);
    connect(this, &QmlWaveformOverviewWidget::bottomOffsetChanged, this, offsetsMoved, Qt::DirectConnection);
    m_waveform->redrawPixmaps();
    repaint();
}

// Defaulted here because OverviewPainters.h makes the painter types complete; unique_ptr cannot
// delete a type that is only forward declared.
QmlWaveformOverviewWidget::~QmlWaveformOverviewWidget() = default;

// Applies one change to all six painters, so that none keeps an old sampler, size or offset. A
// painter added to the class has to be listed here as well, or it misses those changes.
void QmlWaveformOverviewWidget::forEachPainter(const std::function<void(Painter&)>& f)
{
    Painter* painters[] = {m_waveform.get(), m_nowLine.get(), m_loopMarkers.get(),
                           m_cueMarkers.get(), m_parts.get(),   m_anchors.get()};
    for (Painter* p : painters)
        f(*p);
}

// Qt may fold several update() calls into one paint, so the counter tells how often a repaint was
// asked for, not how often one ran.
void QmlWaveformOverviewWidget::repaint()
{
    ++m_repaintRequests;
    update();
}

// Scales a track position to a pixel column and rounds to the nearest: width 200, length 1000 and
// position 333 give 66.6, so column 67. A position at the track's end yields the width itself, one
// past the last column. Without a sampler, a length or a width the result is 0, which also avoids
// a division by zero.
int QmlWaveformOverviewWidget::columnOf(int position) const
{
    const int w = m_pixelRect.width();
    const double length = m_sampler ? m_sampler->trackLength() : 0;
    if (w < 1 || !(length > 0))
        return 0;
    return int(std::floor(w * (position / length) + 0.5));
}

// ------------------------------------------------------------- properties

void QmlWaveformOverviewWidget::setTrackPosition(int position)
{
    if (!m_sampler)
        return;
    // The inner max keeps the upper bound from falling below 0, since std::clamp needs ordered
    // bounds.
    m_trackPosition = std::clamp(position, 0, std::max(0, m_sampler->trackLength()));
    // The painter always knows the position, so a paint for another reason
    // draws the played part where the now line is.
    m_waveform->setTrackPosition(m_trackPosition);
    // Many positions share a column: at 1000 columns for 10,000,000 positions the line moves once
    // per 10,000. Updates in between cost no repaint.
    const int column = columnOf(m_trackPosition);
    if (column == m_nowLineColumn)
        return;
    m_nowLineColumn = column;
    repaint();
}

void QmlWaveformOverviewWidget::setSampler(WaveformSampler* sampler)
{
    if (sampler == m_sampler)
        return;
    // Cuts every connection from the old sampler to this item, the lambdas included because they
    // were connected with this as context. Otherwise the old sampler would go on triggering
    // redraws.
    if (m_sampler)
        disconnect(m_sampler, nullptr, this, nullptr);
    m_sampler = sampler;
    forEachPainter([sampler](Painter& p) { p.setSampler(sampler); });
    if (sampler) {
        auto redrawWaveform = [this] { redrawWaveformPixmap(); };
        auto rebuildMarkers = [this] { redrawMarkers(); };
        // Direct connections run the redraw inside the sampler's emit, so the sampler has to emit
        // on the GUI thread. New peaks only extend the waveform images; the marker signals below
        // rebuild the markers image instead.
        connect(sampler, &WaveformSampler::newSamplesProcessed, this, redrawWaveform, Qt::DirectConnection);
        connect(sampler, &WaveformSampler::markerPositionChanged, this, rebuildMarkers, Qt::DirectConnection);
        connect(sampler, &WaveformSampler::tempoAnchorsChanged, this, rebuildMarkers, Qt::DirectConnection);
        connect(sampler, &WaveformSampler::phaseGridMarkersLoaded, this, rebuildMarkers, Qt::DirectConnection);
        connect(sampler, &WaveformSampler::newTrack, this, &QmlWaveformOverviewWidget::clear, Qt::DirectConnection);
        connect(sampler, &WaveformSampler::fileLoadAborted, this, &QmlWaveformOverviewWidget::clear,
                Qt::DirectConnection);
        connect(sampler, &WaveformSampler::mostRightSampleChanged, this, &QmlWaveformOverviewWidget::updateInCase,
                Qt::DirectConnection);
        connect(sampler, &WaveformSampler::mostLeftSampleChanged, this, &QmlWaveformOverviewWidget::updateInCase,
                Qt::DirectConnection);
    }
    // The same position falls on another column when the new track has another length.
    m_nowLineColumn = columnOf(m_trackPosition);
    m_waveform->resetPixmaps();
    m_waveform->redrawPixmaps();
    // A sampler that already holds a track brings its markers along.
    redrawMarkers(false);
    repaint();
}

// The painters are the only store for these look values; the getters read them back, so there is
// no second copy to keep in step.
QColor QmlWaveformOverviewWidget::backgroundBrushColor() const { return m_waveform->backgroundColor(); }
QColor QmlWaveformOverviewWidget::waveformRemainingPenColor() const { return m_waveform->remainingPenColor(); }
QColor QmlWaveformOverviewWidget::waveformElapsedPenColor() const { return m_waveform->elapsedPenColor(); }
QColor QmlWaveformOverviewWidget::waveformElapsedLoopPenColor() const { return m_waveform->elapsedLoopPenColor(); }
int QmlWaveformOverviewWidget::waveformRemainingPenWidth() const { return m_waveform->remainingPenWidth(); }
int QmlWaveformOverviewWidget::waveformElapsedPenWidth() const { return m_waveform->elapsedPenWidth(); }
int QmlWaveformOverviewWidget::waveformElapsedLoopPenWidth() const { return m_waveform->elapsedLoopPenWidth(); }
QColor QmlWaveformOverviewWidget::waveformBordersPenColor() const { return m_waveform->bordersPenColor(); }
int QmlWaveformOverviewWidget::waveformBordersPenWidth() const { return m_waveform->bordersPenWidth(); }
QColor QmlWaveformOverviewWidget::loopMarkerPenColor() const { return m_loopMarkers->penColor(); }
int QmlWaveformOverviewWidget::loopMarkerPenWidth() const { return m_loopMarkers->penWidth(); }
QColor QmlWaveformOverviewWidget::cueMarkerPenColor() const { return m_cueMarkers->cuePenColor(); }
int QmlWaveformOverviewWidget::cueMarkerPenWidth() const { return m_cueMarkers->cuePenWidth(); }
int QmlWaveformOverviewWidget::partPainterPenWidth() const { return m_parts->penWidth(); }
QColor QmlWaveformOverviewWidget::nowLinePenColor() const { return m_nowLine->penColor(); }
int QmlWaveformOverviewWidget::nowLinePenWidth() const { return m_nowLine->penWidth(); }
QColor QmlWaveformOverviewWidget::tempoAnchorsPenColor() const { return m_anchors->penColor(); }
int QmlWaveformOverviewWidget::tempoAnchorsPenWidth() const { return m_anchors->penWidth(); }
QFont QmlWaveformOverviewWidget::quickCueMarkerFont() const { return m_cueMarkers->labelFont(); }
QColor QmlWaveformOverviewWidget::quickCueMarkerFontColor() const { return m_cueMarkers->labelColor(); }
bool QmlWaveformOverviewWidget::drawDisplayedSpan() const { return m_nowLine->drawDisplayedSpan(); }
int QmlWaveformOverviewWidget::quickCueMarkerLabelPosition() const { return m_cueMarkers->labelPosition(); }

void QmlWaveformOverviewWidget::setBackgroundBrushColor(const QColor& color)
{
    m_waveform->setBackgroundColor(color);
}

void QmlWaveformOverviewWidget::setWaveformRemainingPenColor(const QColor& color)
{
    // Rendered once from the start; the markers stay as they are.
    m_waveform->resetPixmaps();
    m_waveform->setRemainingPenColor(color);
    repaint();
}

void QmlWaveformOverviewWidget::setWaveformElapsedPenColor(const QColor& color)
{
    m_waveform->setElapsedPenColor(color);
    updateInCase();
}

void QmlWaveformOverviewWidget::setWaveformElapsedLoopPenColor(const QColor& color)
{
    m_waveform->setElapsedLoopPenColor(color);
    updateInCase();
}

void QmlWaveformOverviewWidget::setWaveformRemainingPenWidth(int width)
{
    m_waveform->setRemainingPenWidth(width);
}

void QmlWaveformOverviewWidget::setWaveformElapsedPenWidth(int width)
{
    m_waveform->setElapsedPenWidth(width);
}

void QmlWaveformOverviewWidget::setWaveformElapsedLoopPenWidth(int width)
{
    m_waveform->setElapsedLoopPenWidth(width);
}

void QmlWaveformOverviewWidget::setWaveformBordersPenColor(const QColor& color)
{
    m_waveform->setBordersPenColor(color);
    updateInCase();
}

void QmlWaveformOverviewWidget::setWaveformBordersPenWidth(int width)
{
    m_waveform->setBordersPenWidth(width);
    // The part painter is not in this list, so it gets no border width.
    Painter* bordered[] = {m_waveform.get(), m_cueMarkers.get(), m_loopMarkers.get(), m_nowLine.get(),
                           m_anchors.get()};
    for (Painter* p : bordered)
        p->setBorderWidth(width);
    // The loop markers end at the lower border.
    redrawMarkers(!m_playing);
}

// The markers image holds the markers as they looked when it was built, so
// a change of their look rebuilds it.
void QmlWaveformOverviewWidget::setLoopMarkerPenColor(const QColor& color)
{
    m_loopMarkers->setPenColor(color);
    // The image is rebuilt at once, but a repaint is requested only while not playing. During
    // playback the now line's next step to another column brings the new image to the screen.
    redrawMarkers(!m_playing);
}

void QmlWaveformOverviewWidget::setLoopMarkerPenWidth(int width)
{
    m_loopMarkers->setPenWidth(width);
    redrawMarkers(!m_playing);
}

void QmlWaveformOverviewWidget::setCueMarkerPenColor(const QColor& color)
{
    m_cueMarkers->setCuePenColor(color);
    redrawMarkers(!m_playing);
}

void QmlWaveformOverviewWidget::setCueMarkerPenWidth(int width)
{
    m_cueMarkers->setCuePenWidth(width);
    redrawMarkers(!m_playing);
}

void QmlWaveformOverviewWidget::setPartPainterPenWidth(int width)
{
    m_parts->setPenWidth(width);
    redrawMarkers(!m_playing);
}

void QmlWaveformOverviewWidget::setNowLinePenColor(const QColor& color)
{
    m_nowLine->setPenColor(color);
    updateInCase();
}

void QmlWaveformOverviewWidget::setNowLinePenWidth(int width)
{
    m_nowLine->setPenWidth(width);
    updateInCase();
}

void QmlWaveformOverviewWidget::setTempoAnchorsPenColor(const QColor& color)
{
    m_anchors->setPenColor(color);
    redrawMarkers(!m_playing);
}

void QmlWaveformOverviewWidget::setTempoAnchorsPenWidth(int width)
{
    m_anchors->setPenWidth(width);
    redrawMarkers(!m_playing);
}

void QmlWaveformOverviewWidget::setSvgQuickCueMarker(SVGMarker* marker)
{
    // Without this, setting the same marker twice would leave two connections and rebuild the
    // image twice per change. The pointer is null if the old marker was destroyed meanwhile, and
    // Qt has then dropped the connection itself.
    if (m_quickCueMarker)
        disconnect(m_quickCueMarker, &SVGMarker::dirty, this, nullptr);
    m_quickCueMarker = marker;
    m_cueMarkers->setQuickCueMarker(marker);
    if (marker) {
        // A restyled marker is drawn anew into the markers image.
        connect(marker, &SVGMarker::dirty, this, [this] { redrawMarkers(!m_playing); });
    }
    redrawMarkers(!m_playing);
}

void QmlWaveformOverviewWidget::setQuickCueMarkerFont(const QFont& font)
{
    m_cueMarkers->setLabelFont(font);
    redrawMarkers(!m_playing);
}

void QmlWaveformOverviewWidget::setQuickCueMarkerFontColor(const QColor& color)
{
    m_cueMarkers->setLabelColor(color);
    redrawMarkers(!m_playing);
}

void QmlWaveformOverviewWidget::setTopOffset(float offset)
{
    if (offset == m_topOffset)
        return;
    m_topOffset = offset;
    const float scale = m_offsetScale;
    // The scale is applied again after the offset is set, so the new value is also brought to
    // device pixels. Both must be done before the signal below, whose handler renders the caches
    // with them.
    forEachPainter([offset, scale](Painter& p) {
        p.setTopOffset(offset);
        p.scaleOffsets(scale);
    });
    emit topOffsetChanged();
}

void QmlWaveformOverviewWidget::setBottomOffset(float offset)
{
    if (offset == m_bottomOffset)
        return;
    m_bottomOffset = offset;
    const float scale = m_offsetScale;
    forEachPainter([offset, scale](Painter& p) {
        p.setBottomOffset(offset);
        p.scaleOffsets(scale);
    });
    emit bottomOffsetChanged();
}

void QmlWaveformOverviewWidget::setDrawLoopMarker(bool on)
{
    if (on == m_drawLoopMarker)
        return;
    m_drawLoopMarker = on;
    // Unlike a change of colour or width, switching a marker kind on or off asks for a repaint
    // during playback too.
    redrawMarkers(true);
}

void QmlWaveformOverviewWidget::setDrawCueMarker(bool on)
{
    if (on == m_drawCueMarker)
        return;
    m_drawCueMarker = on;
    redrawMarkers(true);
}

void QmlWaveformOverviewWidget::setDrawTempoAnchors(bool on)
{
    if (on == m_drawTempoAnchors)
        return;
    m_drawTempoAnchors = on;
    redrawMarkers(true);
}

void QmlWaveformOverviewWidget::setDrawParts(bool on)
{
    if (on == m_drawParts)
        return;
    m_drawParts = on;
    redrawMarkers(true);
}

void QmlWaveformOverviewWidget::setDrawDisplayedSpan(bool on)
{
    m_nowLine->setDrawDisplayedSpan(on);
    updateInCase();
}

void QmlWaveformOverviewWidget::setQuickCueMarkerLabelPosition(int position)
{
    // The painter holds the current value, so the comparison is made against it. An unchanged
    // value neither rebuilds the image nor emits the signal.
    if (position == m_cueMarkers->labelPosition())
        return;
    m_cueMarkers->setLabelPosition(position);
    redrawMarkers(!m_playing);
    emit quickCueMarkerLabelPositionChanged();
}

// ------------------------------------------------------------------ slots

void QmlWaveformOverviewWidget::resetWaveformPixmaps(bool update)
{
    // Resetting first makes the painter render from the track's start; redrawPixmaps() alone would
    // carry on from what it already has.
    m_waveform->resetPixmaps();
    m_waveform->redrawPixmaps();
    if (update)
        repaint();
}

void QmlWaveformOverviewWidget::redrawWaveformPixmap(bool update)
{
    m_waveform->redrawPixmaps();
    // The parameter hides QQuickItem::update() in these slots, so the request goes through
    // repaint(), which also counts it.
    if (update)
        repaint();
}

void QmlWaveformOverviewWidget::redrawMarkers(bool update)
{
    // An image without pixels cannot be painted on. The null image left here is what
    // paintDevicePixels() tests before it copies the markers.
    if (m_pixelRect.width() < 1 || m_pixelRect.height() < 1) {
        m_markers = QImage();
    } else {
        // The buffer is allocated anew only when the size differs, so the frequent rebuilds at one
        // size reuse it.
        if (m_markers.size() != m_pixelRect.size())
            m_markers = QImage(m_pixelRect.size(), QImage::Format_ARGB32_Premultiplied);
        // Needed in both cases: a new QImage has undefined pixels, and a reused one still shows
        // the previous markers.
        m_markers.fill(Qt::transparent);
        QPainter painter(&m_markers);
        // Later painters cover earlier ones, so the parts lie at the bottom and the tempo anchors
        // on top.
        if (m_drawParts)
            m_parts->draw(&painter);
        if (m_drawLoopMarker)
            m_loopMarkers->draw(&painter);
        if (m_drawCueMarker)
            m_cueMarkers->draw(&painter);
        if (m_drawTempoAnchors)
            m_anchors->draw(&painter);
    }
    if (update)
        repaint();
}

// Runs on a new track and on an aborted load. The markers image stays null until the next
// redrawMarkers(), so the old track's markers vanish at once instead of lingering over the new
// waveform.
void QmlWaveformOverviewWidget::clear()
{
    m_waveform->clearPixmaps();
    m_markers = QImage();
    m_waveform->resetPixmaps();
    m_waveform->redrawPixmaps();
    repaint();
}

void QmlWaveformOverviewWidget::updateWidget()
{
    repaint();
}

void QmlWaveformOverviewWidget::completeUpdate()
{
    m_waveform->resetPixmaps();
    m_waveform->redrawPixmaps();
    m_waveform->redrawPixmaps();
    // Passes false because the single repaint() below covers both caches.
    redrawMarkers(false);
    repaint();
}

// For changes that may wait for the next frame of a running deck: while playing, the moving now
// line repaints anyway, at rest nothing else would.
void QmlWaveformOverviewWidget::updateInCase()
{
    if (!m_playing)
        repaint();
}

// --------------------------------------------------------------- geometry

void QmlWaveformOverviewWidget::setPixelRect(int width, int height, bool update)
{
    // An empty size is ignored, so a collapsed item keeps its last size and caches. An equal size
    // returns early as well, which lets every paint call this without rendering anything again.
    if (width <= 0 || height <= 0 || QSize(width, height) == m_pixelRect.size())
        return;
    m_pixelRect = QRect(0, 0, width, height);
    // The painters need the new size before the two redraws below, which render at it.
    forEachPainter([this](Painter& p) { p.setSize(m_pixelRect.size()); });
    if (m_sampler)
        m_nowLineColumn = columnOf(m_trackPosition);
    resetWaveformPixmaps(update);
    redrawMarkers(update);
}

void QmlWaveformOverviewWidget::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    DevicePixelPaintedItem::geometryChanged(newGeometry, oldGeometry);
    // Setting up the item can change its geometry before the painters exist.
    if (!m_paintersCreated)
        return;
    const QSizeF scale = deviceScale();
    // A scale that is zero or negative counts as 1, so the caches still get a usable size.
    const double sx = scale.width() > 0 ? scale.width() : 1.0;
    const double sy = scale.height() > 0 ? scale.height() : 1.0;
    // Fractions are cut off: a width of 300.5 at scale 1.5 is 450.75 and becomes 450 pixels. The
    // paint computes the size again from the painter's own transform, which has the last word.
    setPixelRect(int(newGeometry.width() * sx), int(newGeometry.height() * sy), true);
}

void QmlWaveformOverviewWidget::paintDevicePixels(QPainter* painter)
{
    const QTransform t = painter->combinedTransform();
    const double m11 = t.m11();
    const double m22 = t.m22();
    // Written as a negated comparison so that NaN is refused along with zero and mirrored scales.
    // It also guards the divisions below.
    if (!(m11 > 0) || !(m22 > 0))
        return;
    // Dividing the scale out makes one painter unit one device pixel, the unit in which the caches
    // are rendered.
    painter->scale(1 / m11, 1 / m22);
    // Image copies at whole pixels stay plain copies.
    if (painter->worldTransform().type() <= QTransform::TxScale && !painter->viewTransformEnabled()) {
        // With nothing but scale and shift in play, the transform is replaced by a whole-pixel
        // shift: an offset of 10.4 becomes 10, so the copies need no resampling.
        const QTransform w = painter->worldTransform();
        painter->setWorldTransform(QTransform::fromTranslate(std::round(w.dx()), std::round(w.dy())));
    }
    // The offsets scale with the device pixels; a new scale renders the
    // caches again at it.
    const float scale = float(m22);
    // The vertical factor is used because the offsets are distances from the top and bottom edges.
    const bool rescaled = scale != m_offsetScale;
    if (rescaled) {
        m_offsetScale = scale;
        forEachPainter([scale](Painter& p) { p.scaleOffsets(scale); });
    }
    const QSize before = m_pixelRect.size();
    // False, since this paint already shows the result and a request from here would only schedule
    // another. If the size changed, both caches are rendered inside, with the offsets scaled just
    // above.
    setPixelRect(int(width() * m11), int(height() * m22), false);
    if (m_pixelRect.width() < 1 || m_pixelRect.height() < 1)
        return;
    // Scale and item size can change and cancel out: 200 x 100 at scale 1 and 100 x 50 at scale 2
    // are both 200 x 100 pixels. setPixelRect() then returns early, yet the offsets differ, so the
    // caches are rendered here.
    if (rescaled && m_pixelRect.size() == before) {
        resetWaveformPixmaps(false);
        redrawMarkers(false);
    }
    // Computed again at each paint, because the track length may have changed since the position
    // was last set.
    m_nowLineColumn = columnOf(m_trackPosition);
    m_waveform->draw(painter);
    if (!m_markers.isNull())
        painter->drawImage(QPoint(0, 0), m_markers);
    // Drawn last and directly, not from a cache, so the line lies over the markers and can move
    // without rebuilding them.
    m_nowLine->draw(painter, m_nowLineColumn, m_trackPosition);
}
