/*
 * Keeps a set of painters in step with one deck's sampler and turns pointer gestures into requests
 * to its view control. Signals from the sampler reset the widget, switch the mouse on and off, and
 * report new grids. Each paint has the grid painter place the beat markers before anything is
 * drawn. Hovering picks the marker a press will grab. The press, and again each real move, settles
 * the mouse mode; each move sends at most one phase, anchor or wheel step and jumps the pointer
 * back to the press point. The release puts the pointer where the dragged content ended up.
 */
#include "waveform/QmlWaveformWidget.h"

#include "qml/ZorletScriptRoot.h"
#include "waveform/Painter.h"
#include "waveform/WaveformViewControl.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Holds no state and works in global screen coordinates, so the one static instance in cursor()
// can serve all widgets.
struct QtCursor : QmlWaveformWidget::Cursor
{
    QPoint pos() const override { return QCursor::pos(); }
    void setPos(QPoint global) override { QCursor::setPos(global); }
};

// Shared by all widgets and not owned: an installed cursor has to stay alive until another one, or
// null, is installed. Null selects the QCursor version.
QmlWaveformWidget::Cursor* g_cursor = nullptr;

// Audio seconds per turn of the virtual platter a mouse drag scratches.
constexpr double kSecondsPerTurn = 1.8;
// Beats shorter than 0.12 s are refused while moving an anchor.
constexpr double kMaxBeatsPerSecond = 25.0 / 3.0;

} // namespace

void QmlWaveformWidget::installCursor(Cursor* cursor)
{
    g_cursor = cursor;
}

QmlWaveformWidget::Cursor& QmlWaveformWidget::cursor() const
{
    static QtCursor qtCursor;
    return g_cursor ? *g_cursor : qtCursor;
}

// The item starts deaf to the mouse; setSampler or a loaded track turns input on. The painters
// start without a sampler and with size 0 x 0, because the pixel rectangle begins with extents of
// -1, which are raised to 0 here.
QmlWaveformWidget::QmlWaveformWidget(QQuickItem* parent)
    : DevicePixelPaintedItem(parent)
{
    setClip(true);
    setFlag(ItemHasContents, true);
    setKeepMouseGrab(false);
    setAcceptHoverEvents(false);
    setAcceptedMouseButtons(Qt::NoButton);
    const QSize size(std::max(0, m_pixelRect.width()), std::max(0, m_pixelRect.height()));
    m_waveform = std::make_unique<DisplayWaveformPainter>(nullptr, size, m_topOffset, m_bottomOffset);
    m_grid = std::make_unique<DisplayPhaseGridPainter>(nullptr, size, m_topOffset, m_bottomOffset);
    m_loopMarkers = std::make_unique<DisplayLoopMarkerPainter>(nullptr, size);
    m_cueMarkers = std::make_unique<DisplayCueMarkerPainter>(nullptr, size);
    m_nowLine = std::make_unique<DisplayNowLinePainter>(nullptr, size);
    m_overlay = std::make_unique<OverlayPainter>(nullptr, size);
    m_paintersCreated = true;
}

// Defined here, where Painter.h has completed the painter types: the unique_ptr members cannot
// delete types that are only forward declared.
QmlWaveformWidget::~QmlWaveformWidget() = default;

// Dereferences the painters unchecked, so it may run only once the constructor has made them.
void QmlWaveformWidget::forEachPainter(const std::function<void(Painter&)>& f)
{
    Painter* painters[] = {m_waveform.get(), m_grid.get(), m_loopMarkers.get(),
                           m_cueMarkers.get(), m_nowLine.get(), m_overlay.get()};
    for (Painter* p : painters)
        f(*p);
}

// ------------------------------------------------------------- properties

void QmlWaveformWidget::setRootObject(QObject* root)
{
    // An object of another type, or null, is ignored and the earlier root stays. Likewise a root
    // without a matching view control leaves the present control in place.
    auto* scriptRoot = qobject_cast<ZorletScriptRoot*>(root);
    if (!scriptRoot)
        return;
    m_rootObject = root;
    if (auto* control = qobject_cast<WaveformViewControl*>(scriptRoot->waveformViewControl()))
        setViewControl(vyr::ref_ptr<WaveformViewControl>(control));
}

// Control and sampler may arrive in either order: whichever comes second joins the two, here or in
// setSampler. A null control clears only this widget's reference; the sampler is not told.
void QmlWaveformWidget::setViewControl(const vyr::ref_ptr<WaveformViewControl>& control)
{
    m_viewControl = control;
    if (m_sampler && control)
        m_sampler->setViewControl(control);
}

// A position past the end of the track is dropped rather than clamped, and so is any position
// written while there is no sampler.
void QmlWaveformWidget::setTrackPosition(int position)
{
    if (!m_sampler || position == m_trackPosition || position > m_sampler->trackLength())
        return;
    m_trackPosition = position;
    m_waveform->setTrackPosition(position);
    update();
}

// Turns a percentage into a factor around 1: 8 gives 1.08, -100 gives 0, and 150 is held at 2. NaN
// and infinity are refused first, because clamp would let a NaN through into the painters'
// arithmetic.
void QmlWaveformWidget::setSpeed(float percent)
{
    if (!std::isfinite(percent))
        return;
    m_speedFactor = std::clamp(1.0 + double(percent) * 0.01, 0.0, 2.0);
    repaintUnlessPlaying();
}

// The old sampler is disconnected before the pointer changes, so its late signals cannot reset or
// repaint the widget for the new one. Null is passed to the painters too, so that they do not keep
// the old pointer.
void QmlWaveformWidget::setSampler(WaveformSampler* sampler)
{
    if (sampler == m_sampler)
        return;
    if (m_sampler)
        disconnect(m_sampler, nullptr, this, nullptr);
    m_sampler = sampler;
    forEachPainter([sampler](Painter& p) { p.setSampler(sampler); });
    if (!sampler)
        return;
    // A root object bound before the sampler left its control here.
    if (m_viewControl)
        sampler->setViewControl(m_viewControl);
    // Direct connections run the slots inside the emit, on the emitting thread. The slots touch
    // the item, so the sampler has to emit these signals on the GUI thread.
    connect(sampler, &WaveformSampler::markerPositionChanged, this, &QmlWaveformWidget::updateWidget,
            Qt::DirectConnection);
    connect(sampler, &WaveformSampler::newSamplesProcessed, this, &QmlWaveformWidget::updateWidget,
            Qt::DirectConnection);
    connect(sampler, &WaveformSampler::phaseGridMarkersLoaded, this,
            &QmlWaveformWidget::setRequestedBeatMarkersAsAvailable, Qt::DirectConnection);
    // Qt calls slots in the order they were connected: the widget is reset first, then the mouse
    // is switched off until newTrackLoaded.
    connect(sampler, &WaveformSampler::newTrack, this, &QmlWaveformWidget::resetWidget, Qt::DirectConnection);
    connect(sampler, &WaveformSampler::newTrack, this, &QmlWaveformWidget::disableMouseHandling,
            Qt::DirectConnection);
    connect(sampler, &WaveformSampler::newTrackLoaded, this, &QmlWaveformWidget::enableMouseHandling,
            Qt::DirectConnection);
    connect(sampler, &WaveformSampler::scratchWheelModeChanged, this, &QmlWaveformWidget::setScratchWheelMode,
            Qt::DirectConnection);
    connect(sampler, &WaveformSampler::fileLoadAborted, this, &QmlWaveformWidget::resetWidget,
            Qt::DirectConnection);
    // A sampler that already holds a track may have sent newTrackLoaded before this connection
    // existed, so the mouse is enabled directly.
    if (sampler->hasData() && m_userInteraction)
        enableMouseHandling();
}

void QmlWaveformWidget::setLockZoom(bool on)
{
    m_lockZoom = on;
    repaintUnlessPlaying();
}

// The waveform painter holds the only copy of this flag, and the setter compares against that
// copy.
bool QmlWaveformWidget::drawMirrored() const
{
    return m_waveform->drawMirrored();
}

void QmlWaveformWidget::setDrawMirrored(bool on)
{
    if (on == m_waveform->drawMirrored())
        return;
    m_waveform->setDrawMirrored(on);
    emit drawMirroredChanged();
}

void QmlWaveformWidget::setUserInteraction(bool on)
{
    if (on == m_userInteraction)
        return;
    m_userInteraction = on;
    emit userInteractionChanged();
}

void QmlWaveformWidget::setShiftPressed(bool on)
{
    if (on == m_shiftPressed)
        return;
    m_shiftPressed = on;
    emit shiftPressedChanged();
}

void QmlWaveformWidget::setLoop(bool on)
{
    m_loop = on;
    m_waveform->setLoop(on);
    update();
}

// The painter transform in paintDevicePixels does the turning over; the cue painter is the one
// painter that is also told about it.
void QmlWaveformWidget::setInverse(bool on)
{
    m_inverse = on;
    m_cueMarkers->setInverse(on);
    update();
}

void QmlWaveformWidget::setDrawPhaseGrid(bool on)
{
    if (on == m_drawPhaseGrid)
        return;
    m_drawPhaseGrid = on;
    update();
}

void QmlWaveformWidget::setDrawPhaseGridInBackground(bool on)
{
    if (on == m_drawPhaseGridInBackground)
        return;
    m_drawPhaseGridInBackground = on;
    update();
}

// Any grab is dropped, in both directions of the switch, so a marker picked under the old mode
// cannot be moved by a drag in the new one.
void QmlWaveformWidget::setAnchorMode(bool on)
{
    m_anchorMode = on;
    m_waveform->setAnchorMode(on);
    m_grabbedMarker.reset();
    m_grabbedPosition = -1;
    m_markerGrabbed = false;
    repaintUnlessPlaying();
}

void QmlWaveformWidget::setSecondsToDisplay(float seconds)
{
    m_secondsToDisplay = seconds;
    repaintUnlessPlaying();
}

// Colours and pen widths live in the painters, not in fields here, so these accessors depend on
// the constructor having made them.
QColor QmlWaveformWidget::backgroundBrushColor() const { return m_waveform->backgroundColor(); }
QColor QmlWaveformWidget::backgroundAnchorModeBrushColor() const { return m_waveform->anchorModeBackgroundColor(); }
QColor QmlWaveformWidget::waveformPenColor() const { return m_waveform->waveformPen().color(); }
int QmlWaveformWidget::waveformPenWidth() const { return m_waveform->waveformPen().width(); }
QColor QmlWaveformWidget::waveformLoopPenColor() const { return m_waveform->waveformLoopPen().color(); }
int QmlWaveformWidget::waveformLoopPenWidth() const { return m_waveform->waveformLoopPen().width(); }
QColor QmlWaveformWidget::nowLinePenColor() const { return m_nowLine->penColor(); }
int QmlWaveformWidget::nowLinePenWidth() const { return m_nowLine->penWidth(); }
QColor QmlWaveformWidget::scratchControlOverlayLayerColor() const { return m_overlay->penColor(); }

void QmlWaveformWidget::setBackgroundBrushColor(const QColor& color)
{
    m_waveform->setBackgroundColor(color);
    repaintUnlessPlaying();
}

void QmlWaveformWidget::setBackgroundAnchorModeBrushColor(const QColor& color)
{
    m_waveform->setAnchorModeBackgroundColor(color);
    repaintUnlessPlaying();
}

void QmlWaveformWidget::setWaveformPenColor(const QColor& color)
{
    m_waveform->waveformPen().setColor(color);
    repaintUnlessPlaying();
}

void QmlWaveformWidget::setWaveformPenWidth(int width)
{
    m_waveform->waveformPen().setWidth(width);
    repaintUnlessPlaying();
}

void QmlWaveformWidget::setWaveformLoopPenColor(const QColor& color)
{
    m_waveform->waveformLoopPen().setColor(color);
    repaintUnlessPlaying();
}

void QmlWaveformWidget::setWaveformLoopPenWidth(int width)
{
    m_waveform->waveformLoopPen().setWidth(width);
    repaintUnlessPlaying();
}

void QmlWaveformWidget::setNowLinePenColor(const QColor& color)
{
    m_nowLine->setPenColor(color);
    repaintUnlessPlaying();
}

void QmlWaveformWidget::setNowLinePenWidth(int width)
{
    m_nowLine->setPenWidth(width);
    repaintUnlessPlaying();
}

void QmlWaveformWidget::setScratchControlOverlayLayerColor(const QColor& color)
{
    m_overlay->setPenColor(color);
    repaintUnlessPlaying();
}

// The painters keep their own value, so the field and the painters have to change together.
void QmlWaveformWidget::setTopOffset(float offset)
{
    if (offset == m_topOffset)
        return;
    m_topOffset = offset;
    forEachPainter([offset](Painter& p) { p.setTopOffset(offset); });
    update();
}

void QmlWaveformWidget::setBottomOffset(float offset)
{
    if (offset == m_bottomOffset)
        return;
    m_bottomOffset = offset;
    forEachPainter([offset](Painter& p) { p.setBottomOffset(offset); });
    update();
}

// Records the marker for the property getter and moves the dirty connection from the old marker to
// the new one, so a replaced marker no longer causes repaints. Null empties the slot. The slot has
// to be the index that the matching getter reads, 0 to 7.
void QmlWaveformWidget::keepMarker(int slot, SVGMarker* marker)
{
    if (m_svgMarkers[slot])
        disconnect(m_svgMarkers[slot], &SVGMarker::dirty, this, &QmlWaveformWidget::updateInCase);
    m_svgMarkers[slot] = marker;
    if (marker)
        connect(marker, &SVGMarker::dirty, this, &QmlWaveformWidget::updateInCase);
}

void QmlWaveformWidget::setSvgBeatMarker(SVGMarker* marker)
{
    keepMarker(0, marker);
    m_grid->setBeatMarker(marker);
}

void QmlWaveformWidget::setSvgDownbeatMarker(SVGMarker* marker)
{
    keepMarker(1, marker);
    m_grid->setDownbeatMarker(marker);
}

void QmlWaveformWidget::setSvgAnchoredBeatMarker(SVGMarker* marker)
{
    keepMarker(2, marker);
    m_grid->setAnchoredBeatMarker(marker);
}

void QmlWaveformWidget::setSvgAnchoredDownbeatMarker(SVGMarker* marker)
{
    keepMarker(3, marker);
    m_grid->setAnchoredDownbeatMarker(marker);
}

void QmlWaveformWidget::setSvgLoopInMarker(SVGMarker* marker)
{
    keepMarker(4, marker);
    m_loopMarkers->setLoopInMarker(marker);
}

void QmlWaveformWidget::setSvgLoopOutMarker(SVGMarker* marker)
{
    keepMarker(5, marker);
    m_loopMarkers->setLoopOutMarker(marker);
}

void QmlWaveformWidget::setSvgCueMarker(SVGMarker* marker)
{
    keepMarker(6, marker);
    m_cueMarkers->setCueMarker(marker);
}

void QmlWaveformWidget::setSvgQuickCueMarker(SVGMarker* marker)
{
    keepMarker(7, marker);
    m_cueMarkers->setQuickCueMarker(marker);
}

void QmlWaveformWidget::setQuickCueMarkerFont(const QFont& font)
{
    m_quickCueFont = font;
    m_cueMarkers->setLabelFont(font);
    repaintUnlessPlaying();
}

void QmlWaveformWidget::setQuickCueMarkerFontColor(const QColor& color)
{
    m_quickCueFontColor = color;
    m_cueMarkers->setLabelColor(color);
    repaintUnlessPlaying();
}

// ------------------------------------------------------------------ slots

void QmlWaveformWidget::resetWidget()
{
    // A position of -1 means none is known. The painter is told as well, since it would otherwise
    // go on drawing around the old track's position.
    if (m_sampler && m_trackPosition != -1) {
        m_trackPosition = -1;
        m_waveform->setTrackPosition(-1);
        update();
    }
    m_speedFactor = 1.0;
    m_grabbedMarker.reset();
    m_grabbedPosition = -1;
    // While this flag is set, repaintUnlessPlaying does nothing; clearing it lets property changes
    // repaint again until QML next writes the playing state.
    m_playing = false;
    m_overlayShown = false;
    // Phase and anchor requests are held back until the grid of the next track has been reported.
    m_beatMarkersAvailable = false;
    m_markerGrabbed = false;
    m_pointerMoved = false;
    update();
}

// Going vertical with an item of 200 x 800 pixels, the stored 200 x 800 is read back as it is and
// then stored as 800 x 200. An item that has no size yet yields -1 x -1, which setPixelRect
// ignores.
void QmlWaveformWidget::setVertical(bool on)
{
    // The stored rectangle has its extents swapped while vertical: the
    // item's own pixel size is read back under the old flag.
    const int w = m_vertical ? m_pixelRect.height() : m_pixelRect.width();
    const int h = m_vertical ? m_pixelRect.width() : m_pixelRect.height();
    m_vertical = on;
    // An invalid size equals no real one, so setPixelRect cannot return early and hands the size
    // to the painters even when the item is square.
    m_pixelRect = QRect(0, 0, -1, -1);
    setPixelRect(w, h);
    update();
}

// Finds the grabbed marker again by its exact sample position, because a new grid brings new
// marker objects. When the grid is hidden or holds no marker there, the pointer stays null, but
// the position is kept for the next try.
void QmlWaveformWidget::regrab()
{
    m_grabbedMarker.reset();
    if (m_drawPhaseGrid && m_sampler && m_grabbedPosition != -1) {
        for (const BeatMarkerPtr& m : m_sampler->gridMarkers()) {
            if (m->position == m_grabbedPosition) {
                m_grabbedMarker = m;
                break;
            }
        }
    }
}

// Ends the wait that an offsetPhase or setAnchorPosition request began, and picks up the grabbed
// marker from the new grid so that a drag in progress can go on.
void QmlWaveformWidget::setRequestedBeatMarkersAsAvailable()
{
    m_beatMarkersAvailable = true;
    regrab();
    update();
}

void QmlWaveformWidget::enableMouseHandling()
{
    if (!m_userInteraction)
        return;
    // Keeping the grab stops a parent such as a Flickable from taking over the drag halfway.
    setKeepMouseGrab(true);
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
}

void QmlWaveformWidget::disableMouseHandling()
{
    setKeepMouseGrab(false);
    setAcceptHoverEvents(false);
    setAcceptedMouseButtons(Qt::NoButton);
}

void QmlWaveformWidget::updateWidget()
{
    update();
}

void QmlWaveformWidget::updateInCase()
{
    repaintUnlessPlaying();
}

// During playback each new track position already requests a repaint, so changes of looks wait for
// that one.
void QmlWaveformWidget::repaintUnlessPlaying()
{
    if (!m_playing)
        update();
}

// --------------------------------------------------------------- geometry

void QmlWaveformWidget::setPixelRect(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    // The width of the stored rectangle always runs along the time axis, whichever way the item
    // stands. The painters therefore draw as if horizontal, and only the transforms know about the
    // orientation.
    const QRect rect = m_vertical ? QRect(0, 0, height, width) : QRect(0, 0, width, height);
    if (rect.size() == m_pixelRect.size())
        return;
    m_pixelRect = rect;
    forEachPainter([&rect](Painter& p) { p.setSize(rect.size()); });
    const qreal h = rect.height();
    // With h the extent across the time axis, the first maps (x, y) to (y, x), the second to (h -
    // y, x) and the third to (x, h - y).
    m_swapped = QTransform(0, 1, 0, 1, 0, 0, 0, 0, 1);
    m_swappedReversed = QTransform(0, 1, 0, -1, 0, 0, h, 0, 1);
    m_flipped = QTransform(1, 0, 0, 0, -1, 0, 0, h, 1);
}

void QmlWaveformWidget::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    DevicePixelPaintedItem::geometryChanged(newGeometry, oldGeometry);
    // Setting the rectangle reaches into the painters, which do not exist until the constructor
    // has finished making them.
    if (m_paintersCreated) {
        const QSizeF scale = deviceScale();
        const double sx = scale.width() > 0 ? scale.width() : 1.0;
        const double sy = scale.height() > 0 ? scale.height() : 1.0;
        setPixelRect(int(newGeometry.width() * sx), int(newGeometry.height() * sy));
    }
}

int QmlWaveformWidget::pixelExtent() const
{
    return m_pixelRect.width();
}

// Converts item coordinates to device pixels along the time axis, the unit of the markers' x. In
// an item 400 units long drawn on 800 pixels, 100 becomes 200. An item without length gives 0
// instead of a division by zero.
double QmlWaveformWidget::pointerPosition(QPointF local) const
{
    const double along = m_vertical ? local.y() : local.x();
    const double length = m_vertical ? height() : width();
    if (!(length > 0))
        return 0;
    return along / length * pixelExtent();
}

// ------------------------------------------------------------------ paint

void QmlWaveformWidget::paintDevicePixels(QPainter* painter)
{
    const QTransform t = painter->combinedTransform();
    const double m11 = t.m11();
    const double m22 = t.m22();
    // Both scales are divided by below. The negated test also refuses NaN.
    if (!(m11 > 0) || !(m22 > 0))
        return;
    m_deviceScale = m11;
    painter->scale(1 / m11, 1 / m22);
    // The device scale can change without a change of geometry, for instance when a window moves
    // to another screen, so the size is checked again at each paint.
    setPixelRect(int(width() * m11), int(height() * m22));
    if (!m_sampler || m_pixelRect.width() < 1 || m_pixelRect.height() < 1 || !(m_sampler->sampleRate() > 0))
        return;

    if (m_vertical)
        painter->setWorldTransform(m_inverse ? m_swappedReversed : m_swapped, true);
    else if (m_inverse)
        painter->setWorldTransform(m_flipped, true);

    const double speed = m_lockZoom ? 1.0 : m_speedFactor;
    const bool movingAnchor = m_mouseMode == AnchorMove;
    // Has to come before the drawing and before the grabbed marker's x is read, so that
    // m_grabbedColumn belongs to this frame. An x of -1 counts as no column, and the last known
    // one is kept.
    m_grid->placeMarkers(m_trackPosition, m_secondsToDisplay, speed, m_anchorMode, m_playing, movingAnchor);
    if (m_markerGrabbed && m_grabbedMarker && m_grabbedMarker->x != -1)
        m_grabbedColumn = int(m_grabbedMarker->x);
    const bool hasData = m_sampler->hasData();
    if (hasData && m_drawPhaseGrid && m_drawPhaseGridInBackground)
        m_grid->draw(painter);
    int mostLeft = -1;
    int mostRight = -1;
    m_waveform->draw(painter, m_secondsToDisplay, speed, m_anchorMode, m_playing, mostLeft, mostRight, movingAnchor);
    // Combined on top of the transform set above, so everything drawn from here on has its y axis
    // turned over against the waveform and a background grid. With the inverse flag set, the two
    // flips cancel out.
    painter->setWorldTransform(m_flipped, true);
    if (hasData) {
        // The waveform painter receives these two by reference while drawing, so they can be
        // passed on only after its draw call.
        m_sampler->setMostLeftSample(mostLeft);
        m_sampler->setMostRightSample(mostRight);
        if (m_drawPhaseGrid && !m_drawPhaseGridInBackground)
            m_grid->draw(painter);
        m_loopMarkers->draw(painter);
        m_cueMarkers->draw(painter);
        m_nowLine->draw(painter);
    }
    if (!m_anchorMode && m_overlayShown)
        m_overlay->draw(painter);
}

// ------------------------------------------------------------------ mouse

void QmlWaveformWidget::decideMouseMode()
{
    // Runs at the press and again on each move, so pressing shift in the middle of a drag changes
    // what the drag does. The order of the tests matters: moving an anchor and shifting the phase
    // are tried before the external control and platter flags can block. What no branch accepts
    // stays NoMouse, such as shift held while the track has anchors.
    m_mouseMode = NoMouse;
    const bool modifier = m_shiftPressed || m_capsLock;
    const bool hasAnchors = m_sampler && m_sampler->anchorCount() > 0;
    if (m_anchorMode && m_markerGrabbed && hasAnchors) {
        m_mouseMode = AnchorMove;
    } else if (!m_markerGrabbed && modifier && !hasAnchors) {
        m_mouseMode = PhaseOffset;
        // Turning from scratching to shifting the phase lets go of the wheel first, so the deck is
        // not left touched.
        if (!m_anchorMode)
            releaseScratchTouch();
    } else if (m_externalControl || m_platterControlled) {
        m_mouseMode = Blocked;
    } else if (!m_markerGrabbed && !modifier) {
        m_mouseMode = Scratch;
        if (!m_anchorMode)
            pressScratchTouch();
    }
    switch (m_mouseMode) {
    case PhaseOffset:
    case AnchorMove:
    case Scratch:
        setCursor(Qt::BlankCursor);
        break;
    case Blocked:
        setCursor(Qt::ForbiddenCursor);
        break;
    default:
        setCursor(Qt::OpenHandCursor);
    }
}

// Only a scratch drag touches the platter: a blocked or phase drag must
// send nothing to the deck.
void QmlWaveformWidget::pressScratchTouch()
{
    if (m_scratchWheelMode != 1 || m_shiftPressed || m_capsLock || !m_sampler || m_mouseMode != Scratch)
        return;
    // The overlay is shown even when a touch is already out; m_touched only prevents a second
    // touch from being sent.
    m_overlayShown = true;
    if (!m_touched)
        touch(true);
    repaintUnlessPlaying();
}

void QmlWaveformWidget::releaseScratchTouch()
{
    m_overlayShown = false;
    if (m_touched)
        touch(false);
    repaintUnlessPlaying();
}

// The state is recorded even when there is no control or sampler to send it to, so press and
// release stay paired on this side.
void QmlWaveformWidget::touch(bool pressed)
{
    m_touched = pressed;
    if (m_viewControl && m_sampler)
        m_viewControl->touchScratchWheel(m_sampler->deck(), pressed);
}

// Takes the first visible marker within 5 device pixels, which need not be the nearest. Both sides
// are cut to whole pixels: a pointer at 203.9 counts as 203 and matches columns 198 to 208.
BeatMarkerPtr QmlWaveformWidget::markerNear(double pointer) const
{
    if (!m_sampler)
        return nullptr;
    const int p = int(pointer);
    for (const BeatMarkerPtr& m : m_sampler->visibleMarkers()) {
        if (std::abs(int(m->x) - p) <= 5)
            return m;
    }
    return nullptr;
}

void QmlWaveformWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // The press does not search under the pointer: it takes the marker whose position hovering
    // left in m_grabbedPosition. This must precede decideMouseMode, which reads m_markerGrabbed.
    regrab();
    m_markerGrabbed = bool(m_grabbedMarker);
    m_pressLocal = event->localPos();
    m_pressGlobal = event->globalPos();
    decideMouseMode();
    m_lastPointer = pointerPosition(event->localPos());
    m_overlayShown = false;
    m_trackPositionAtPress = m_trackPosition;
    // Shows the overlay again after it was cleared above. In anchor mode this is also where the
    // touch is sent, since decideMouseMode leaves it out there.
    pressScratchTouch();
}

void QmlWaveformWidget::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    m_pointerMoved = true;
    const double pointer = pointerPosition(event->localPos());
    const double dx = pointer - m_lastPointer;
    // Jumping the pointer back causes a move event of its own; it lands on m_lastPointer, gives a
    // dx of 0 and ends here instead of undoing the step.
    if (dx == 0 || !m_sampler)
        return;
    decideMouseMode();
    const int pixels = pixelExtent();
    const double rate = m_sampler->sampleRate();
    if (pixels < 1 || !(rate > 0))
        return;
    // Samples per device pixel. At 44100 Hz, 7.1 seconds on 800 pixels make about 391. The floor
    // of 1000 samples keeps the value above zero for very short spans.
    const double spp = std::max(1000.0, rate * m_secondsToDisplay) / pixels;
    const int deck = m_sampler->deck();
    switch (m_mouseMode) {
    case PhaseOffset:
        // Movement made while the engine still works on the last request is not saved up: the
        // pointer goes back below all the same.
        if (m_beatMarkersAvailable && m_viewControl) {
            m_viewControl->offsetPhase(deck, int(dx * spp));
            m_beatMarkersAvailable = false;
        }
        break;
    case AnchorMove:
        moveAnchor(dx, spp);
        break;
    case Scratch: {
        // In turns of the wheel, with the sign reversed against the drag. At 44100 Hz and 391
        // samples per pixel, 10 pixels to the right give -3910 / 79380, about -0.05 turn.
        const double distance = (-dx * spp) / (rate * kSecondsPerTurn);
        if (distance != 0 && m_viewControl) {
            // In scratch wheel modes other than 1 pressScratchTouch sends nothing, so this touch
            // is the one that the release pairs with.
            touch(true);
            m_viewControl->moveScratchWheel(deck, float(distance));
        }
        break;
    }
    default:
        break;
    }
    if (m_mouseMode >= PhaseOffset && m_mouseMode <= Scratch) {
        // Back to the press point, so the pointer never leaves the item. A
        // refused move (Wayland) leaves it where it is: the drag then goes
        // on from there.
        Cursor& c = cursor();
        c.setPos(m_pressGlobal);
        m_lastPointer = c.pos() == m_pressGlobal ? pointerPosition(m_pressLocal) : pointer;
    } else {
        m_lastPointer = pointer;
    }
    repaintUnlessPlaying();
}

// Asks for the grabbed beat to move by dx pixels at spp samples each, kept clear of its
// neighbours. The marker itself is not changed; the result comes back with the engine's next grid.
void QmlWaveformWidget::moveAnchor(double dx, double spp)
{
    if (!m_beatMarkersAvailable || !m_markerGrabbed || !m_sampler || !m_viewControl)
        return;
    regrab();
    const BeatMarkerPtr grabbed = m_grabbedMarker;
    if (!grabbed)
        return;
    // A plain beat between two anchors has its place set by them and cannot be dragged.
    if (!grabbed->anchored && m_sampler->isBetweenAnchors(grabbed))
        return;
    const double rate = m_sampler->sampleRate();
    const int length = m_sampler->trackLength();
    const double samples = std::max(1000.0, rate * m_secondsToDisplay);
    // Never below one sample: two anchors on one position make no beat.
    const int minGap = std::max(1, int(samples / pixelExtent() * 4));
    const double wanted = dx * spp + grabbed->position;
    if (!std::isfinite(wanted) || wanted < 1 || wanted > length)
        return;
    int newPosition = int(wanted);
    const int firstAnchor = m_sampler->firstAnchorPosition();
    if (const BeatMarkerPtr before = m_sampler->previousGridMarker(grabbed)) {
        newPosition = std::max(newPosition, before->position + minGap);
        // A plain beat at or after the first anchor is tested only when it moves towards the beat
        // before it. At 44100 Hz the limit is 5292 samples: a gap of 5000 gives 8.82 beats per
        // second and is refused. The gap is at least minGap here, so the division cannot be by
        // zero.
        if (!grabbed->anchored && firstAnchor <= grabbed->position && newPosition < grabbed->position
            && rate / double(newPosition - before->position) > kMaxBeatsPerSecond)
            return;
    }
    if (const BeatMarkerPtr after = m_sampler->nextGridMarker(grabbed)) {
        // The wanted position was within the track, but keeping the gap to the beat before can
        // push it past the end.
        if (newPosition > length)
            return;
        newPosition = std::min(newPosition, after->position - minGap);
        // The mirror case: a plain beat ahead of the first anchor, moving towards the beat after
        // it.
        if (!grabbed->anchored && firstAnchor > grabbed->position && newPosition > grabbed->position
            && rate / double(after->position - newPosition) > kMaxBeatsPerSecond)
            return;
    }
    if (newPosition == grabbed->position)
        return;
    m_viewControl->setAnchorPosition(m_sampler->deck(), grabbed->position, newPosition);
    // The new grid should hold the beat at its new place, so regrab has to search there and no
    // longer at the old position.
    m_grabbedPosition = newPosition;
    m_beatMarkersAvailable = false;
}

void QmlWaveformWidget::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // The pointer was held at the press point during the drag; now it is set down on the content
    // it was dragging. A plain click leaves it alone.
    if (m_pointerMoved && (m_mouseMode == AnchorMove || m_mouseMode == Scratch) && m_sampler) {
        const int pixels = pixelExtent();
        const double along = m_vertical ? m_pressLocal.y() : m_pressLocal.x();
        const int pressX = int(m_deviceScale * along);
        int shift = 0;
        if (m_mouseMode == AnchorMove) {
            // The shift is subtracted from the press point. Pressed at column 300 with the marker
            // now at 360, it is -60, which on a scale of 2 moves the pointer 30 units to the
            // right.
            shift = pressX - m_grabbedColumn;
        } else {
            const double speed = m_lockZoom ? 1.0 : m_speedFactor;
            const double spp = pixels > 0 ? std::max(1000.0, m_sampler->sampleRate() * m_secondsToDisplay * speed) / pixels : 0;
            // A track that advanced 3914 samples at 391 per pixel has slid 10 pixels back, and the
            // pointer follows it.
            if (spp > 0)
                shift = int((m_trackPosition - m_trackPositionAtPress) / spp);
        }
        // Keeps the target inside the item: with the press at 300 of 800 pixels, a shift from -500
        // to 300 leads to columns 800 to 0.
        shift = std::clamp(shift, pressX - pixels, pressX);
        const int deviceShift = int(shift / (m_deviceScale > 0 ? m_deviceScale : 1.0));
        Cursor& c = cursor();
        const QPoint now = c.pos();
        const QPoint target = m_vertical ? QPoint(now.x(), m_pressGlobal.y() - deviceShift)
                                         : QPoint(m_pressGlobal.x() - deviceShift, now.y());
        c.setPos(target);
    }
    // Sent whatever the mode is by now, since a drag may have begun as a scratch and changed on
    // the way.
    releaseScratchTouch();
    m_markerGrabbed = false;
    m_grabbedMarker.reset();
    m_grabbedPosition = -1;
    m_overlayShown = false;
    m_pointerMoved = false;
    m_trackPositionAtPress = -1;
    m_mouseMode = NoMouse;
    setCursor(Qt::ArrowCursor);
}

// Sets or removes the anchor on the beat under the pointer, only in anchor mode with the grid
// shown.
void QmlWaveformWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_drawPhaseGrid || !m_anchorMode || !m_sampler)
        return;
    const BeatMarkerPtr marker = markerNear(pointerPosition(event->localPos()));
    m_grabbedMarker = marker;
    m_grabbedPosition = marker ? marker->position : -1;
    if (!marker)
        return;
    // Flipped on the shared marker at once, so the repaint below shows the change without waiting
    // for the engine.
    marker->anchored = !marker->anchored;
    if (m_viewControl)
        m_viewControl->setAnchor(m_sampler->deck(), marker->position, marker->anchored);
    if (!marker->anchored) {
        m_sampler->decrementAnchorCount();
        m_sampler->removeAnchor(marker);
    }
    update();
}

void QmlWaveformWidget::hoverEnterEvent(QHoverEvent* event)
{
    hoverMoveEvent(event);
}

void QmlWaveformWidget::hoverMoveEvent(QHoverEvent* event)
{
    event->accept();
    BeatMarkerPtr marker;
    // Outside anchor mode no position is remembered, so a press there finds no marker to grab.
    if (m_drawPhaseGrid && m_anchorMode) {
        marker = markerNear(pointerPosition(event->posF()));
        // The marker a press will grab.
        m_grabbedPosition = marker ? marker->position : -1;
    }
    if (marker) {
        // A cross offers to set an anchor on a plain beat; the arrows along the time axis show an
        // anchor that can be dragged.
        if (!marker->anchored)
            setCursor(Qt::CrossCursor);
        else
            setCursor(m_vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    } else if (m_externalControl) {
        setCursor(Qt::ForbiddenCursor);
    } else {
        setCursor(Qt::OpenHandCursor);
    }
}
