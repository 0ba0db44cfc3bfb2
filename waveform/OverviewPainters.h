#pragma once
// The layers of the track overview (QmlWaveformOverviewWidget), one painter
// per layer over the same Painter base as the deck view. The whole track
// spans the painter's width W: a track position p sits at column
// p / length x W (the waveform, cues, parts) or p / length x (W - 1) (loop
// points, anchors, the now line's displayed span).
//
// The waveform is rendered once into three cached images (remaining,
// elapsed, elapsed inside the loop) and extended while the track is
// analysed; a paint then only copies column ranges out of them, so moving
// the play position costs no peak look-ups. Device pixels, GUI thread only.

#include "waveform/Painter.h"
#include "waveform/SVGMarker.h"

#include <QImage>
#include <QPointer>

class OverviewWaveformPainter : public Painter
{
public:
    using Painter::Painter;

    // Transparent images of the painter's size, nothing rendered.
    void resetPixmaps();
    // No images at all, nothing rendered.
    void clearPixmaps();
    // Renders the columns the sampler added since the last call; everything
    // again once the whole track had been rendered.
    void redrawPixmaps();
    // Played, remaining and looped stretches copied out of the images, then
    // the borders.
    void draw(QPainter* painter);
    void drawBorders(QPainter* painter);

    void setTrackPosition(int position) { m_trackPosition = position; }
    int trackPosition() const { return m_trackPosition; }
    double renderedRatio() const { return m_renderedRatio; }

    QColor backgroundColor() const { return m_backgroundBrush.color(); }
    void setBackgroundColor(const QColor& color) { m_backgroundBrush.setColor(color); }
    // A new colour of the remaining, elapsed or elapsed-loop pen renders the
    // columns still to come (all of them on a finished overview).
    QColor remainingPenColor() const { return m_remainingPen.color(); }
    void setRemainingPenColor(const QColor& color);
    QColor elapsedPenColor() const { return m_elapsedPen.color(); }
    void setElapsedPenColor(const QColor& color);
    QColor elapsedLoopPenColor() const { return m_elapsedLoopPen.color(); }
    void setElapsedLoopPenColor(const QColor& color);
    QColor bordersPenColor() const { return m_bordersPen.color(); }
    void setBordersPenColor(const QColor& color) { m_bordersPen.setColor(color); }
    // Widths apply to what is rendered or drawn later.
    int remainingPenWidth() const { return m_remainingPen.width(); }
    void setRemainingPenWidth(int width) { m_remainingPen.setWidth(width); }
    int elapsedPenWidth() const { return m_elapsedPen.width(); }
    void setElapsedPenWidth(int width) { m_elapsedPen.setWidth(width); }
    int elapsedLoopPenWidth() const { return m_elapsedLoopPen.width(); }
    void setElapsedLoopPenWidth(int width) { m_elapsedLoopPen.setWidth(width); }
    int bordersPenWidth() const { return m_bordersPen.width(); }
    void setBordersPenWidth(int width) { m_bordersPen.setWidth(width); }

    const QImage& remainingPixmap() const { return m_remaining; }
    const QImage& elapsedPixmap() const { return m_elapsed; }
    const QImage& elapsedLoopPixmap() const { return m_elapsedLoop; }

private:
    int m_trackPosition = -1;
    double m_renderedRatio = 0;
    QBrush m_backgroundBrush{QColor(Qt::yellow), Qt::SolidPattern};
    QPen m_remainingPen{QColor(Qt::yellow)};
    QPen m_elapsedPen{QColor(Qt::magenta)};
    QPen m_elapsedLoopPen{QColor(Qt::magenta)};
    QPen m_bordersPen{QColor(Qt::magenta)};
    QImage m_remaining;
    QImage m_elapsed;
    QImage m_elapsedLoop;
};

// The play position's line and, optionally, under it the stretch of track
// the deck's scrolling view shows.
class OverviewNowLinePainter : public Painter
{
public:
    using Painter::Painter;
    void draw(QPainter* painter, int nowX, int trackPosition);
    void setDrawDisplayedSpan(bool on) { m_drawDisplayedSpan = on; }
    bool drawDisplayedSpan() const { return m_drawDisplayedSpan; }

private:
    bool m_drawDisplayedSpan = false;
};

class OverviewLoopMarkerPainter : public Painter
{
public:
    using Painter::Painter;
    void draw(QPainter* painter);
};

// The beat grid's anchors as short ticks above the waveform.
class OverviewTempoAnchorsPainter : public Painter
{
public:
    using Painter::Painter;
    void draw(QPainter* painter);
};

class OverviewPartPainter : public Painter
{
public:
    using Painter::Painter;
    void draw(QPainter* painter);
};

// The cue as a line, the quick cues as SVG markers with their numbers, the
// number in the marker's bottom cap (label position 1) or its top cap.
class OverviewCueMarkerPainter : public Painter
{
    Q_OBJECT
    Q_PROPERTY(QColor cueMarkerPenColor READ cuePenColor WRITE setCuePenColor)
    Q_PROPERTY(int cueMarkerPenWidth READ cuePenWidth WRITE setCuePenWidth)

public:
    using Painter::Painter;
    void draw(QPainter* painter);

    QColor cuePenColor() const { return m_cuePen.color(); }
    void setCuePenColor(const QColor& color) { m_cuePen.setColor(color); }
    int cuePenWidth() const { return m_cuePen.width(); }
    void setCuePenWidth(int width) { m_cuePen.setWidth(width); }
    SVGMarker* quickCueMarker() const { return m_quickCueMarker; }
    void setQuickCueMarker(SVGMarker* marker) { m_quickCueMarker = marker; }
    QFont labelFont() const { return m_labelFont; }
    void setLabelFont(const QFont& font) { m_labelFont = font; }
    QColor labelColor() const { return m_labelColor; }
    void setLabelColor(const QColor& color) { m_labelColor = color; }
    int labelPosition() const { return m_labelPosition; }
    void setLabelPosition(int position) { m_labelPosition = position; }

private:
    QPen m_cuePen{QColor(Qt::magenta)};
    // QML owns the marker; a skin may drop it while the painter lives.
    QPointer<SVGMarker> m_quickCueMarker;
    QFont m_labelFont;
    QColor m_labelColor;
    int m_labelPosition = 1;
};
