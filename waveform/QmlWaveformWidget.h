/*
 * Joins three kinds of state in one QML item: properties written by QML, what the sampler reports,
 * and the progress of a mouse gesture. Property setters store the value, pass it on to the
 * painters that need it and request a repaint where the picture depends on it. Gesture fields are
 * filled by hovering, pressing and painting, read during the drag, and cleared by the release. A
 * new or aborted track also resets the position, speed and grab. Positions are in samples, with -1
 * for none.
 */
#pragma once
// The scrolling waveform of one deck ("QmlWaveformWidget"): a few seconds of
// the track around the play position, which stays at the centre, on a
// regular beat grid, with loop and cue markers, the now line and, while the
// mouse scratches, an overlay. The mouse scratches the track, shifts the
// grid's phase (shift or caps lock) and, in anchor mode, sets and moves
// anchors; every request leaves through the WaveformViewControl.
//
//     QmlWaveformWidget {
//         rootObject: Zorlet; sampler: Zorlet.getSampler(0)
//         trackPosition: deckPosition; playing: deckPlaying
//         svgBeatMarker: beatMarker; svgDownbeatMarker: downbeatMarker
//     }
//
// Phase and anchor requests are a hand-shake with the engine: after one, the
// next waits for the engine's new grid (phaseGridMarkersLoaded). Painted in
// software in device pixels; GUI thread only.

#include "qml/DevicePixelPaintedItem.h"
#include "state/refcounted.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QTransform>

#include <functional>
#include <memory>

#include "waveform/SVGMarker.h"
#include "waveform/WaveformMarkers.h"
#include "waveform/WaveformSampler.h"

// Forward declarations suffice for pointers, which keeps the painters' headers out of the files
// that include this one; the destructor is defined in the .cpp for the same reason.
class DisplayCueMarkerPainter;
class DisplayLoopMarkerPainter;
class DisplayNowLinePainter;
class DisplayPhaseGridPainter;
class DisplayWaveformPainter;
class OverlayPainter;
class SVGMarker;
class WaveformSampler;
class WaveformViewControl;

// The bindings may be written in any order where the root object and sampler are concerned, but a
// track position written before the sampler is ignored.
class QmlWaveformWidget : public DevicePixelPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QObject* rootObject READ rootObject WRITE setRootObject)
    Q_PROPERTY(int trackPosition READ trackPosition WRITE setTrackPosition)
    Q_PROPERTY(float speed READ speed WRITE setSpeed)
    Q_PROPERTY(WaveformSampler* sampler READ sampler WRITE setSampler NOTIFY samplerChanged)
    Q_PROPERTY(bool externalControl READ externalControl WRITE setExternalControl)
    Q_PROPERTY(bool platterControlled READ platterControlled WRITE setPlatterControlled)
    Q_PROPERTY(bool lockZoom READ lockZoom WRITE setLockZoom)
    Q_PROPERTY(bool drawMirrored READ drawMirrored WRITE setDrawMirrored NOTIFY drawMirroredChanged)
    Q_PROPERTY(bool userInteraction READ userInteraction WRITE setUserInteraction NOTIFY userInteractionChanged)
    Q_PROPERTY(bool capsLock READ capsLock WRITE setCapsLock)
    Q_PROPERTY(bool shiftPressed READ shiftPressed WRITE setShiftPressed NOTIFY shiftPressedChanged)
    Q_PROPERTY(bool loop READ loop WRITE setLoop)
    Q_PROPERTY(bool inverse READ inverse WRITE setInverse)
    Q_PROPERTY(bool vertical READ vertical WRITE setVertical)
    Q_PROPERTY(bool playing READ getPlaying WRITE setPlaying)
    Q_PROPERTY(bool drawPhaseGrid READ drawPhaseGrid WRITE setDrawPhaseGrid)
    Q_PROPERTY(bool drawPhaseGridInBackground READ drawPhaseGridInBackground WRITE setDrawPhaseGridInBackground)
    Q_PROPERTY(bool anchorMode READ anchorMode WRITE setAnchorMode)
    Q_PROPERTY(float secondsToDisplay READ secondsToDisplay WRITE setSecondsToDisplay)
    Q_PROPERTY(QColor backgroundBrushColor READ backgroundBrushColor WRITE setBackgroundBrushColor)
    Q_PROPERTY(QColor backgroundAnchorModeBrushColor READ backgroundAnchorModeBrushColor WRITE setBackgroundAnchorModeBrushColor)
    Q_PROPERTY(QColor waveformPenColor READ waveformPenColor WRITE setWaveformPenColor)
    Q_PROPERTY(int waveformPenWidth READ waveformPenWidth WRITE setWaveformPenWidth)
    Q_PROPERTY(QColor waveformLoopPenColor READ waveformLoopPenColor WRITE setWaveformLoopPenColor)
    Q_PROPERTY(int waveformLoopPenWidth READ waveformLoopPenWidth WRITE setWaveformLoopPenWidth)
    Q_PROPERTY(QColor nowLinePenColor READ nowLinePenColor WRITE setNowLinePenColor)
    Q_PROPERTY(int nowLinePenWidth READ nowLinePenWidth WRITE setNowLinePenWidth)
    Q_PROPERTY(QColor scratchControlOverlayLayerColor READ scratchControlOverlayLayerColor WRITE setScratchControlOverlayLayerColor)
    Q_PROPERTY(float topOffset READ topOffset WRITE setTopOffset)
    Q_PROPERTY(float bottomOffset READ bottomOffset WRITE setBottomOffset)
    Q_PROPERTY(SVGMarker* svgBeatMarker READ svgBeatMarker WRITE setSvgBeatMarker)
    Q_PROPERTY(SVGMarker* svgDownbeatMarker READ svgDownbeatMarker WRITE setSvgDownbeatMarker)
    Q_PROPERTY(SVGMarker* svgAnchoredBeatMarker READ svgAnchoredBeatMarker WRITE setSvgAnchoredBeatMarker)
    Q_PROPERTY(SVGMarker* svgAnchoredDownbeatMarker READ svgAnchoredDownbeatMarker WRITE setSvgAnchoredDownbeatMarker)
    Q_PROPERTY(SVGMarker* svgLoopInMarker READ svgLoopInMarker WRITE setSvgLoopInMarker)
    Q_PROPERTY(SVGMarker* svgLoopOutMarker READ svgLoopOutMarker WRITE setSvgLoopOutMarker)
    Q_PROPERTY(SVGMarker* svgCueMarker READ svgCueMarker WRITE setSvgCueMarker)
    Q_PROPERTY(SVGMarker* svgQuickCueMarker READ svgQuickCueMarker WRITE setSvgQuickCueMarker)
    Q_PROPERTY(QFont quickCueMarkerFont READ quickCueMarkerFont WRITE setQuickCueMarkerFont)
    Q_PROPERTY(QColor quickCueMarkerFontColor READ quickCueMarkerFontColor WRITE setQuickCueMarkerFontColor)

public:
    // The numbers matter: mouseMoveEvent sends the pointer back for the range PhaseOffset to
    // Scratch, so a new mode that drags has to lie inside that range and one that does not has to
    // lie outside. NoMouse is also the answer when no gesture fits.
    enum MouseMode { NoMouse = 0, PhaseOffset = 1, AnchorMove = 2, Scratch = 3, Blocked = 4 };

    explicit QmlWaveformWidget(QQuickItem* parent = nullptr);
    ~QmlWaveformWidget() override;

    // Properties QML only writes; Qt's property system wants a reader.
    QObject* rootObject() const { return m_rootObject; }
    // The inverse of setSpeed, so it returns the limited value: after writing 150 it reads 100.
    float speed() const { return float((m_speedFactor - 1.0) * 100.0); }
    bool externalControl() const { return m_externalControl; }
    bool platterControlled() const { return m_platterControlled; }
    bool lockZoom() const { return m_lockZoom; }
    bool capsLock() const { return m_capsLock; }
    bool drawPhaseGridInBackground() const { return m_drawPhaseGridInBackground; }
    float topOffset() const { return m_topOffset; }
    float bottomOffset() const { return m_bottomOffset; }
    QFont quickCueMarkerFont() const { return m_quickCueFont; }
    QColor quickCueMarkerFontColor() const { return m_quickCueFontColor; }
    // These getters and the setters share fixed slot numbers; changing an index here requires the
    // same change in the matching setter's keepMarker call.
    SVGMarker* svgBeatMarker() const { return m_svgMarkers[0]; }
    SVGMarker* svgDownbeatMarker() const { return m_svgMarkers[1]; }
    SVGMarker* svgAnchoredBeatMarker() const { return m_svgMarkers[2]; }
    SVGMarker* svgAnchoredDownbeatMarker() const { return m_svgMarkers[3]; }
    SVGMarker* svgLoopInMarker() const { return m_svgMarkers[4]; }
    SVGMarker* svgLoopOutMarker() const { return m_svgMarkers[5]; }
    SVGMarker* svgCueMarker() const { return m_svgMarkers[6]; }
    SVGMarker* svgQuickCueMarker() const { return m_svgMarkers[7]; }

    void setRootObject(QObject* root);
    // For tests and tools: the view control used without a script root.
    void setViewControl(const vyr::ref_ptr<WaveformViewControl>& control);
    int trackPosition() const { return m_trackPosition; }
    void setTrackPosition(int position);
    void setSpeed(float percent);
    double speedFactor() const { return m_speedFactor; }
    WaveformSampler* sampler() const { return m_sampler; }
    void setSampler(WaveformSampler* sampler);
    // Either this flag or the platter flag blocks scratching from the next press or move on.
    // Moving an anchor, or shifting the phase of a grid without anchors, remains possible.
    void setExternalControl(bool on) { m_externalControl = on; }
    void setPlatterControlled(bool on) { m_platterControlled = on; }
    void setLockZoom(bool on);
    bool drawMirrored() const;
    void setDrawMirrored(bool on);
    bool userInteraction() const { return m_userInteraction; }
    void setUserInteraction(bool on);
    // Counts the same as shift when the mouse mode is chosen; it takes effect at the next press or
    // move.
    void setCapsLock(bool on) { m_capsLock = on; }
    bool shiftPressed() const { return m_shiftPressed; }
    void setShiftPressed(bool on);
    bool loop() const { return m_loop; }
    void setLoop(bool on);
    bool inverse() const { return m_inverse; }
    void setInverse(bool on);
    bool drawPhaseGrid() const { return m_drawPhaseGrid; }
    void setDrawPhaseGrid(bool on);
    void setDrawPhaseGridInBackground(bool on);
    bool anchorMode() const { return m_anchorMode; }
    void setAnchorMode(bool on);
    float secondsToDisplay() const { return m_secondsToDisplay; }
    void setSecondsToDisplay(float seconds);
    QColor backgroundBrushColor() const;
    void setBackgroundBrushColor(const QColor& color);
    QColor backgroundAnchorModeBrushColor() const;
    void setBackgroundAnchorModeBrushColor(const QColor& color);
    QColor waveformPenColor() const;
    void setWaveformPenColor(const QColor& color);
    int waveformPenWidth() const;
    void setWaveformPenWidth(int width);
    QColor waveformLoopPenColor() const;
    void setWaveformLoopPenColor(const QColor& color);
    int waveformLoopPenWidth() const;
    void setWaveformLoopPenWidth(int width);
    QColor nowLinePenColor() const;
    void setNowLinePenColor(const QColor& color);
    int nowLinePenWidth() const;
    void setNowLinePenWidth(int width);
    QColor scratchControlOverlayLayerColor() const;
    void setScratchControlOverlayLayerColor(const QColor& color);
    void setTopOffset(float offset);
    void setBottomOffset(float offset);

    // For tests: state of the gestures.
    int mouseMode() const { return m_mouseMode; }
    bool beatMarkersAvailable() const { return m_beatMarkersAvailable; }
    bool overlayShown() const { return m_overlayShown; }
    QRect pixelRect() const { return m_pixelRect; }
    int grabbedPosition() const { return m_grabbedPosition; }

    // Moving the pointer. QCursor's by default; where a move does not take
    // (Wayland), drags continue from the last place instead.
    struct Cursor
    {
        virtual ~Cursor() = default;
        // Read back right after setPos to learn whether the move took effect, so it has to report
        // the real place and not the one last asked for.
        virtual QPoint pos() const = 0;
        virtual void setPos(QPoint global) = 0;
    };
    // Not owned; null goes back to QCursor's.
    static void installCursor(Cursor* cursor);

public slots:
    void resetWidget();
    bool vertical() const { return m_vertical; }
    void setVertical(bool on);
    void setRequestedBeatMarkersAsAvailable();

signals:
    void mostLeftSampleChanged();
    void mostRightSampleChanged();
    void shiftPressedChanged();
    void samplerChanged();
    void userInteractionChanged();
    void drawMirroredChanged();

protected slots:
    void enableMouseHandling();
    void disableMouseHandling();
    void updateWidget();
    // Pressing touches the wheel and shows the overlay only in mode 1; in other modes the touch
    // goes out with the first scratch move.
    void setScratchWheelMode(int mode) { m_scratchWheelMode = mode; }
    bool getPlaying() const { return m_playing; }
    // Changes who asks for repaints: while true, changes of looks no longer do so and show up with
    // the next position. It requests no repaint itself.
    void setPlaying(bool value) { m_playing = value; }
    void setSvgBeatMarker(SVGMarker* marker);
    void setSvgDownbeatMarker(SVGMarker* marker);
    void setSvgAnchoredBeatMarker(SVGMarker* marker);
    void setSvgAnchoredDownbeatMarker(SVGMarker* marker);
    void setSvgLoopInMarker(SVGMarker* marker);
    void setSvgLoopOutMarker(SVGMarker* marker);
    void setSvgCueMarker(SVGMarker* marker);
    void setSvgQuickCueMarker(SVGMarker* marker);
    void setQuickCueMarkerFont(const QFont& font);
    void setQuickCueMarkerFontColor(const QColor& color);
    void updateInCase();

protected:
    void paintDevicePixels(QPainter* painter) override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;

private:
    void setPixelRect(int width, int height);
    void repaintUnlessPlaying();
    // Writing "class Painter" in the parameter declares the type on the spot, so this header needs
    // neither its own declaration nor an include for it.
    void forEachPainter(const std::function<void(class Painter&)>& f);
    double pointerPosition(QPointF local) const;
    int pixelExtent() const;
    void decideMouseMode();
    void pressScratchTouch();
    void releaseScratchTouch();
    void touch(bool pressed);
    void moveAnchor(double dx, double spp);
    BeatMarkerPtr markerNear(double pointer) const;
    void regrab();
    Cursor& cursor() const;
    void keepMarker(int slot, SVGMarker* marker);

    // May be null: gestures still run then, but no request is sent.
    vyr::ref_ptr<WaveformViewControl> m_viewControl;
    // Not owned, and not cleared by itself when the sampler is destroyed; setSampler(nullptr)
    // detaches it.
    WaveformSampler* m_sampler = nullptr;
    int m_trackPosition = -1;
    // Time span across the whole width. Together with the sample rate it gives the samples per
    // pixel for drags, with at least 1000 samples assumed for the full span.
    float m_secondsToDisplay = 7.1f;
    float m_topOffset = 6.0f;
    float m_bottomOffset = 6.0f;
    double m_speedFactor = 1.0;
    bool m_anchorMode = false;
    bool m_drawPhaseGrid = true;
    bool m_drawPhaseGridInBackground = false;
    bool m_inverse = false;
    bool m_vertical = false;
    bool m_paintersCreated = false;
    // True between the arrival of a grid and the next phase shift or anchor move. Such requests
    // are dropped while it is false.
    bool m_beatMarkersAvailable = false;
    // Decided at the press and held until the release. It can be true while m_grabbedMarker is
    // null, when the present grid has no marker at the grabbed position.
    bool m_markerGrabbed = false;
    bool m_loop = false;
    // In device pixels, with the width along the time axis even when the item is vertical. Extents
    // of -1 mean that no usable size has been seen yet.
    QRect m_pixelRect{0, 0, -1, -1};
    // Kept as a position and looked up at use: a new grid replaces markers.
    BeatMarkerPtr m_grabbedMarker;
    // Written by hovering before the press and moved ahead to the requested place after each
    // anchor move; -1 means nothing is grabbed.
    int m_grabbedPosition = -1;
    // The painters exist from the constructor to the end of the widget and are never replaced, so
    // the code uses them without null checks.
    std::unique_ptr<DisplayWaveformPainter> m_waveform;
    std::unique_ptr<DisplayPhaseGridPainter> m_grid;
    std::unique_ptr<DisplayLoopMarkerPainter> m_loopMarkers;
    std::unique_ptr<DisplayCueMarkerPainter> m_cueMarkers;
    std::unique_ptr<DisplayNowLinePainter> m_nowLine;
    std::unique_ptr<OverlayPainter> m_overlay;
    // Where the next move is measured from, in device pixels along the time axis: the press point
    // after a successful jump back, otherwise the pointer's last place.
    double m_lastPointer = 0;
    bool m_overlayShown = false;
    // The transforms are rebuilt by setPixelRect with each new size, since two of them contain the
    // extent across the time axis.
    QTransform m_swapped;
    QTransform m_swappedReversed;
    QTransform m_flipped;
    int m_scratchWheelMode = 1;
    int m_mouseMode = NoMouse;
    bool m_playing = false;
    bool m_externalControl = false;
    bool m_platterControlled = false;
    bool m_lockZoom = false;
    bool m_capsLock = false;
    bool m_shiftPressed = false;
    bool m_pointerMoved = false;
    // A touch was sent and not yet let go.
    bool m_touched = false;
    // Horizontal device pixels per item unit at the last paint; the release uses it to turn a
    // pixel shift back into pointer units.
    double m_deviceScale = 1.0;
    // Compared with the position at the release to find how far a scratch moved the track.
    int m_trackPositionAtPress = -1;
    // The grabbed marker's column as of the last paint that had one. It is kept apart from the
    // marker because that pointer may be null when the button is released.
    int m_grabbedColumn = -1;
    bool m_userInteraction = true;
    QPointF m_pressLocal;
    // Each drag step sends the pointer back here, and the release counts its final target from
    // here.
    QPoint m_pressGlobal;
    QPointer<QObject> m_rootObject;
    // In the order of the getters above. Markers are not owned: a slot turns null by itself when
    // its marker is destroyed.
    QPointer<SVGMarker> m_svgMarkers[8];
    QFont m_quickCueFont;
    QColor m_quickCueFontColor;
};
