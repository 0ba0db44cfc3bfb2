/*
 * Declares the QML item as a thin front for six painters: setters pass look values to the painter
 * concerned, while the item itself keeps the sampler, the position, the offsets, the switches and
 * the markers image. The public slots let a caller refresh one cache or both, and the protected
 * overrides react to a new geometry and to a paint. Size and scale reach the painters through
 * private helpers, so that the caches and m_pixelRect agree. The playing flag decides whether many
 * small changes ask for a repaint of their own.
 */
#pragma once
// The whole track of one deck across the item ("QmlWaveformOverviewWidget"):
// the waveform split into played and remaining parts (and the played part of
// an active loop), loop, cue and quick-cue markers, the beat grid's anchors,
// the track parts, the now line and, optionally, the stretch the deck's
// scrolling view shows.
//
//     QmlWaveformOverviewWidget {
//         sampler: Zorlet.getSampler(0); trackPosition: deckPosition
//         playing: deckPlaying; svgQuickCueMarker: quickCueMarker
//     }
//
// Two caches keep a paint cheap: the waveform painter's three images,
// extended as the sampler reports new peaks, and one image of all markers,
// rebuilt only when a marker, the grid, the anchors, an offset, the size or
// the markers' look changes. A position update repaints only when the now
// line moves to another column. Painted in software in device pixels; the
// item takes no mouse input. GUI thread only.

#include "qml/DevicePixelPaintedItem.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

#include "waveform/SVGMarker.h"
#include "waveform/WaveformSampler.h"

// Forward declarations suffice for the unique_ptr members and spare includers the painters'
// header. Code that calls into waveformPainter() has to include that header itself.
class OverviewCueMarkerPainter;
class OverviewLoopMarkerPainter;
class OverviewNowLinePainter;
class OverviewPartPainter;
class OverviewTempoAnchorsPainter;
class OverviewWaveformPainter;
class Painter;

// Properties declared without NOTIFY do not tell QML when they change, so a binding that reads one
// is not evaluated again.
class QmlWaveformOverviewWidget : public DevicePixelPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(int trackPosition READ trackPosition WRITE setTrackPosition)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying)
    Q_PROPERTY(WaveformSampler* sampler READ sampler WRITE setSampler NOTIFY samplerChanged)
    Q_PROPERTY(QColor backgroundBrushColor READ backgroundBrushColor WRITE setBackgroundBrushColor)
    Q_PROPERTY(QColor waveformRemainingPenColor READ waveformRemainingPenColor WRITE setWaveformRemainingPenColor)
    Q_PROPERTY(QColor waveformElapsedPenColor READ waveformElapsedPenColor WRITE setWaveformElapsedPenColor)
    Q_PROPERTY(QColor waveformElapsedLoopPenColor READ waveformElapsedLoopPenColor WRITE setWaveformElapsedLoopPenColor)
    Q_PROPERTY(int waveformRemainingPenWidth READ waveformRemainingPenWidth WRITE setWaveformRemainingPenWidth)
    Q_PROPERTY(int waveformElapsedPenWidth READ waveformElapsedPenWidth WRITE setWaveformElapsedPenWidth)
    Q_PROPERTY(int waveformElapsedLoopPenWidth READ waveformElapsedLoopPenWidth WRITE setWaveformElapsedLoopPenWidth)
    Q_PROPERTY(QColor waveformBordersPenColor READ waveformBordersPenColor WRITE setWaveformBordersPenColor)
    Q_PROPERTY(int waveformBordersPenWidth READ waveformBordersPenWidth WRITE setWaveformBordersPenWidth)
    Q_PROPERTY(QColor loopMarkerPenColor READ loopMarkerPenColor WRITE setLoopMarkerPenColor)
    Q_PROPERTY(int loopMarkerPenWidth READ loopMarkerPenWidth WRITE setLoopMarkerPenWidth)
    Q_PROPERTY(QColor cueMarkerPenColor READ cueMarkerPenColor WRITE setCueMarkerPenColor)
    Q_PROPERTY(int cueMarkerPenWidth READ cueMarkerPenWidth WRITE setCueMarkerPenWidth)
    Q_PROPERTY(int partPainterPenWidth READ partPainterPenWidth WRITE setPartPainterPenWidth)
    Q_PROPERTY(QColor nowLinePenColor READ nowLinePenColor WRITE setNowLinePenColor)
    Q_PROPERTY(int nowLinePenWidth READ nowLinePenWidth WRITE setNowLinePenWidth)
    Q_PROPERTY(QColor tempoAnchorsPenColor READ tempoAnchorsPenColor WRITE setTempoAnchorsPenColor)
    Q_PROPERTY(int tempoAnchorsPenWidth READ tempoAnchorsPenWidth WRITE setTempoAnchorsPenWidth)
    Q_PROPERTY(SVGMarker* svgQuickCueMarker READ svgQuickCueMarker WRITE setSvgQuickCueMarker)
    Q_PROPERTY(QFont quickCueMarkerFont READ quickCueMarkerFont WRITE setQuickCueMarkerFont)
    Q_PROPERTY(QColor quickCueMarkerFontColor READ quickCueMarkerFontColor WRITE setQuickCueMarkerFontColor)
    Q_PROPERTY(float topOffset READ topOffset WRITE setTopOffset NOTIFY topOffsetChanged)
    Q_PROPERTY(float bottomOffset READ bottomOffset WRITE setBottomOffset NOTIFY bottomOffsetChanged)
    Q_PROPERTY(bool drawLoopMarker READ drawLoopMarker WRITE setDrawLoopMarker)
    Q_PROPERTY(bool drawCueMarker READ drawCueMarker WRITE setDrawCueMarker)
    Q_PROPERTY(bool drawTempoAnchors READ drawTempoAnchors WRITE setDrawTempoAnchors)
    Q_PROPERTY(bool drawParts READ drawParts WRITE setDrawParts)
    Q_PROPERTY(bool drawDisplayedSpan READ drawDisplayedSpan WRITE setDrawDisplayedSpan)
    Q_PROPERTY(int quickCueMarkerLabelPosition READ quickCueMarkerLabelPosition WRITE setQuickCueMarkerLabelPosition
                   NOTIFY quickCueMarkerLabelPositionChanged)

public:
    explicit QmlWaveformOverviewWidget(QQuickItem* parent = nullptr);
    // Defined in the source file, where the painter types are complete.
    ~QmlWaveformOverviewWidget() override;

    int trackPosition() const { return m_trackPosition; }
    // Has no effect while no sampler is set, as the track length is needed to limit the value to
    // the track.
    void setTrackPosition(int position);
    bool playing() const { return m_playing; }
    // Requests no repaint and touches no cache; it only changes how later calls decide about
    // repainting.
    void setPlaying(bool on) { m_playing = on; }
    WaveformSampler* sampler() const { return m_sampler; }
    // Takes null to detach. Setting the current sampler again does nothing, so connections are not
    // doubled.
    void setSampler(WaveformSampler* sampler);

    QColor backgroundBrushColor() const;
    void setBackgroundBrushColor(const QColor& color);
    QColor waveformRemainingPenColor() const;
    void setWaveformRemainingPenColor(const QColor& color);
    QColor waveformElapsedPenColor() const;
    void setWaveformElapsedPenColor(const QColor& color);
    QColor waveformElapsedLoopPenColor() const;
    void setWaveformElapsedLoopPenColor(const QColor& color);
    int waveformRemainingPenWidth() const;
    void setWaveformRemainingPenWidth(int width);
    int waveformElapsedPenWidth() const;
    void setWaveformElapsedPenWidth(int width);
    int waveformElapsedLoopPenWidth() const;
    void setWaveformElapsedLoopPenWidth(int width);
    QColor waveformBordersPenColor() const;
    void setWaveformBordersPenColor(const QColor& color);
    int waveformBordersPenWidth() const;
    void setWaveformBordersPenWidth(int width);
    QColor loopMarkerPenColor() const;
    void setLoopMarkerPenColor(const QColor& color);
    int loopMarkerPenWidth() const;
    void setLoopMarkerPenWidth(int width);
    QColor cueMarkerPenColor() const;
    void setCueMarkerPenColor(const QColor& color);
    int cueMarkerPenWidth() const;
    void setCueMarkerPenWidth(int width);
    int partPainterPenWidth() const;
    void setPartPainterPenWidth(int width);
    QColor nowLinePenColor() const;
    void setNowLinePenColor(const QColor& color);
    int nowLinePenWidth() const;
    void setNowLinePenWidth(int width);
    QColor tempoAnchorsPenColor() const;
    void setTempoAnchorsPenColor(const QColor& color);
    int tempoAnchorsPenWidth() const;
    void setTempoAnchorsPenWidth(int width);

    // Properties QML only writes; Qt's property system wants a reader.
    SVGMarker* svgQuickCueMarker() const { return m_quickCueMarker; }
    // Null removes the marker; the markers image is rebuilt in either case.
    void setSvgQuickCueMarker(SVGMarker* marker);
    QFont quickCueMarkerFont() const;
    void setQuickCueMarkerFont(const QFont& font);
    QColor quickCueMarkerFontColor() const;
    void setQuickCueMarkerFontColor(const QColor& color);
    float topOffset() const { return m_topOffset; }
    // The value is unscaled; painters multiply it by the device factor through scaleOffsets(),
    // while topOffset() goes on returning what was set.
    void setTopOffset(float offset);
    float bottomOffset() const { return m_bottomOffset; }
    void setBottomOffset(float offset);
    bool drawLoopMarker() const { return m_drawLoopMarker; }
    void setDrawLoopMarker(bool on);
    bool drawCueMarker() const { return m_drawCueMarker; }
    void setDrawCueMarker(bool on);
    bool drawTempoAnchors() const { return m_drawTempoAnchors; }
    void setDrawTempoAnchors(bool on);
    bool drawParts() const { return m_drawParts; }
    void setDrawParts(bool on);
    bool drawDisplayedSpan() const;
    void setDrawDisplayedSpan(bool on);
    int quickCueMarkerLabelPosition() const;
    void setQuickCueMarkerLabelPosition(int position);

    // For tests and tools: the caches, the now line's column and how often
    // the item asked for a repaint.
    QRect pixelRect() const { return m_pixelRect; }
    int nowLineColumn() const { return m_nowLineColumn; }
    const QImage& markersPixmap() const { return m_markers; }
    // Refers to an object this item owns, so the reference must not outlive the item.
    const OverviewWaveformPainter& waveformPainter() const { return *m_waveform; }
    int repaintRequests() const { return m_repaintRequests; }

public slots:
    // Renders the waveform from the start. Pass false when the caller requests the repaint itself
    // or is already painting.
    void resetWaveformPixmaps(bool update = true);
    // Keeps what is already rendered and continues from there, which makes it the cheap choice
    // while a track is still being analysed.
    void redrawWaveformPixmap(bool update = true);
    // Rebuilds the whole markers image, since single markers cannot be taken out of it.
    void redrawMarkers(bool update = true);
    void clear();
    // Schedules a paint from the caches as they stand.
    void updateWidget();
    // Renders both caches anew and asks for one repaint.
    void completeUpdate();

signals:
    void topOffsetChanged();
    void bottomOffsetChanged();
    void samplerChanged();
    void quickCueMarkerLabelPositionChanged();

protected slots:
    void updateInCase();

protected:
    void paintDevicePixels(QPainter* painter) override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // The update flag is passed on to both redraws; a paint passes false.
    void setPixelRect(int width, int height, bool update);
    // The result is in device pixels of m_pixelRect, not in item coordinates.
    int columnOf(int position) const;
    void repaint();
    void forEachPainter(const std::function<void(Painter&)>& f);

    // Not owned: the item only connects to it and never deletes it.
    WaveformSampler* m_sampler = nullptr;
    // Stays -1 until a position arrives with a sampler set; from then on it is 0 or more.
    int m_trackPosition = -1;
    // Created in the constructor and kept for the item's whole life, so the getters dereference
    // these pointers without a check.
    std::unique_ptr<OverviewWaveformPainter> m_waveform;
    std::unique_ptr<OverviewNowLinePainter> m_nowLine;
    std::unique_ptr<OverviewLoopMarkerPainter> m_loopMarkers;
    std::unique_ptr<OverviewCueMarkerPainter> m_cueMarkers;
    std::unique_ptr<OverviewPartPainter> m_parts;
    std::unique_ptr<OverviewTempoAnchorsPainter> m_anchors;
    // Size of the caches in device pixels. The -1 marks that no size has arrived yet and differs
    // from any valid one, so the first real size always gets through setPixelRect().
    QRect m_pixelRect{0, 0, -1, -1};
    // Column of the last paint or position update; setTrackPosition() compares against it to skip
    // needless repaints.
    int m_nowLineColumn = 0;
    // Holds geometryChanged() back until the painters exist.
    bool m_paintersCreated = false;
    // Transparent except for the markers, so it can be laid over the waveform. Null when there is
    // no size yet or after clear().
    QImage m_markers;
    // Both offsets are kept unscaled and must be set before the constructor body runs, which hands
    // them to each painter.
    float m_topOffset = 2.0f;
    float m_bottomOffset = 13.0f;
    // The device-pixel factor the painters' offsets are scaled by.
    float m_offsetScale = 1.0f;
    // The four switches are read only when the markers image is built, so a change must be
    // followed by redrawMarkers().
    bool m_drawLoopMarker = true;
    bool m_drawCueMarker = true;
    bool m_drawTempoAnchors = true;
    bool m_drawParts = true;
    // When set, updateInCase() does nothing and changes of the markers' look skip their repaint
    // request.
    bool m_playing = false;
    // A QPointer, because the marker belongs to someone else and may be destroyed first; it then
    // reads as null.
    QPointer<SVGMarker> m_quickCueMarker;
    int m_repaintRequests = 0;
};
