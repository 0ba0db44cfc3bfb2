#pragma once
// The layers of the waveform views, one painter object per layer. Every
// painter works in device pixels (the item sets the painter's transform so
// that one unit is one pixel) and reads one deck's sampler; it draws nothing
// while its size is below one pixel or the sampler has no sample rate.
//
// The deck view (QmlWaveformWidget) lays the beats out at a regular width
// around the play position (DisplayPhaseGridPainter::placeMarkers) and then
// maps every pixel column to the stretch of track between two laid-out beats
// (DisplayWaveformPainter::draw), so the waveform scrolls on an even grid
// while the track's own beats vary. GUI thread only.

#include "waveform/WaveformMarkers.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLineF>
#include <QObject>
#include <QPen>
#include <QRect>
#include <QSize>
#include <QVector>

class QPainter;
class SVGMarker;
class WaveformSampler;

class Painter : public QObject
{
public:
    Painter(WaveformSampler* sampler, QSize size, float topOffset = 0, float bottomOffset = 0);
    ~Painter() override = default;

    WaveformSampler* sampler() const { return m_sampler; }
    void setSampler(WaveformSampler* sampler);
    void setTopOffset(float offset);
    void setBottomOffset(float offset);
    float topOffset() const { return m_topOffset; }
    float bottomOffset() const { return m_bottomOffset; }
    float scaledTopOffset() const { return m_scaledTopOffset; }
    float scaledBottomOffset() const { return m_scaledBottomOffset; }
    void scaleOffsets(float factor);
    void setBorderWidth(int width) { m_borderWidth = width; }
    int borderWidth() const { return m_borderWidth; }
    void setSize(QSize size);
    QSize size() const { return m_rect.size(); }
    void setPenColor(const QColor& color) { m_pen.setColor(color); }
    QColor penColor() const { return m_pen.color(); }
    void setPenWidth(int width) { m_pen.setWidth(width); }
    int penWidth() const { return m_pen.width(); }
    void setInverse(bool inverse) { m_inverse = inverse; }
    bool inverse() const { return m_inverse; }

    // Between the truncated integer values of the coordinates.
    static void drawLine(QPainter* painter, float x1, float y1, float x2, float y2);
    static void setPenIfChanged(QPainter* painter, const QPen& pen);
    static void setBrushIfChanged(QPainter* painter, const QBrush& brush);

    float scaleAmplitude(float range, float value, bool normalize) const;
    // Inside what the deck view showed at its last paint (and the track).
    bool isPositionVisible(int position) const;
    void placeMarker(const MarkerPtr& marker, double start, double end, double x) const;
    void placeLoopMarkers(double start, double end, double x) const;
    void placeCueMarkers(double start, double end, double x) const;

    // Sample frames per pixel column of a view showing seconds at speed:
    // at least 1000 frames across the width. 0 when nothing can be drawn
    // (no width or height, no sample rate, values not finite).
    double samplesPerPixel(double seconds, double speed) const;
    bool canDraw() const;

protected:
    int width() const { return m_rect.width(); }
    int height() const { return m_rect.height(); }
    const QRect& rect() const { return m_rect; }
    const QPen& pen() const { return m_pen; }

private:
    WaveformSampler* m_sampler;
    int m_borderWidth = 2;
    float m_topOffset;
    float m_scaledTopOffset;
    float m_bottomOffset;
    float m_scaledBottomOffset;
    QRect m_rect;
    QPen m_pen{QColor(Qt::magenta)};
    bool m_inverse = false;
};

class DisplayWaveformPainter : public Painter
{
public:
    using Painter::Painter;

    // Draws the columns between the laid-out beats (linearly while an anchor
    // is placed or moved, or without beats) and reports the first and last
    // sample shown; both stay as the caller set them (-1) when no column was
    // drawn.
    void draw(QPainter* painter, double seconds, double speed, bool anchorMode, bool playing, int& mostLeftOut,
              int& mostRightOut, bool movingAnchor);
    void fillBackground(QPainter* painter) const;

    void setTrackPosition(int position) { m_trackPosition = position; }
    int trackPosition() const { return m_trackPosition; }
    void setAnchorMode(bool on) { m_anchorMode = on; }
    void setLoop(bool on) { m_loop = on; }
    void setDrawMirrored(bool on) { m_drawMirrored = on; }
    bool drawMirrored() const { return m_drawMirrored; }
    void setBackgroundColor(const QColor& color) { m_backgroundBrush.setColor(color); }
    QColor backgroundColor() const { return m_backgroundBrush.color(); }
    void setAnchorModeBackgroundColor(const QColor& color) { m_anchorModeBackgroundBrush.setColor(color); }
    QColor anchorModeBackgroundColor() const { return m_anchorModeBackgroundBrush.color(); }
    QPen& waveformPen() { return m_waveformPen; }
    QPen& waveformLoopPen() { return m_waveformLoopPen; }

    struct Line
    {
        QLineF line;
        int pen; // 0 waveform pen, 1 loop pen (outside an active loop)
    };
    // The columns of the last draw.
    const QVector<Line>& lines() const { return m_lines; }

private:
    void column(double v, double w, double x);

    int m_trackPosition = 0;
    bool m_anchorMode = false;
    bool m_loop = false;
    QBrush m_backgroundBrush{QColor(Qt::yellow), Qt::SolidPattern};
    QBrush m_anchorModeBackgroundBrush{QColor(Qt::red), Qt::SolidPattern};
    QPen m_waveformPen{QColor(Qt::cyan)};
    QPen m_waveformLoopPen{QColor(Qt::cyan)};
    QVector<Line> m_lines;
    bool m_drawMirrored = false;
};

class DisplayPhaseGridPainter : public Painter
{
public:
    using Painter::Painter;

    // Lays the beats on screen (and one beyond each edge) out in pixels and
    // makes them the sampler's visible markers.
    void placeMarkers(int trackPosition, double seconds, double speed, bool anchorMode, bool playing,
                      bool movingAnchor);
    void draw(QPainter* painter);

    void setBeatMarker(SVGMarker* marker) { m_beatMarker = marker; }
    void setDownbeatMarker(SVGMarker* marker) { m_downbeatMarker = marker; }
    void setAnchoredBeatMarker(SVGMarker* marker) { m_anchoredBeatMarker = marker; }
    void setAnchoredDownbeatMarker(SVGMarker* marker) { m_anchoredDownbeatMarker = marker; }

private:
    SVGMarker* m_beatMarker = nullptr;
    SVGMarker* m_downbeatMarker = nullptr;
    SVGMarker* m_anchoredBeatMarker = nullptr;
    SVGMarker* m_anchoredDownbeatMarker = nullptr;
};

class DisplayLoopMarkerPainter : public Painter
{
public:
    using Painter::Painter;
    void draw(QPainter* painter);
    void setLoopInMarker(SVGMarker* marker) { m_loopInMarker = marker; }
    void setLoopOutMarker(SVGMarker* marker) { m_loopOutMarker = marker; }

private:
    SVGMarker* m_loopInMarker = nullptr;
    SVGMarker* m_loopOutMarker = nullptr;
};

class DisplayCueMarkerPainter : public Painter
{
public:
    using Painter::Painter;
    // The quick cues' labels are drawn upright in a view whose y axis the
    // item flipped, and as they stand with inverse.
    void draw(QPainter* painter);
    void setCueMarker(SVGMarker* marker) { m_cueMarker = marker; }
    void setQuickCueMarker(SVGMarker* marker) { m_quickCueMarker = marker; }
    void setLabelFont(const QFont& font) { m_labelFont = font; }
    void setLabelColor(const QColor& color) { m_labelColor = color; }

private:
    SVGMarker* m_cueMarker = nullptr;
    SVGMarker* m_quickCueMarker = nullptr;
    QFont m_labelFont;
    QColor m_labelColor;
};

class DisplayNowLinePainter : public Painter
{
public:
    using Painter::Painter;
    void draw(QPainter* painter);
};

// Track parts have no drawing yet; the deck item makes none.
class DisplayPartPainter : public Painter
{
public:
    using Painter::Painter;
    void draw(QPainter* painter);
};

class OverlayPainter : public Painter
{
public:
    OverlayPainter(WaveformSampler* sampler, QSize size) : Painter(sampler, size) {}
    void draw(QPainter* painter);
};
