#pragma once
// A marker picture cut from a skin's SVG item ("SVGMarker"), drawable at any
// height: a fixed top cap, a middle band tiled as often as needed and a fixed
// bottom cap, all three taken from one rendering of the item.
//
//     SVGMarker { svg: beatSvg; topMargin: 6; bottomMargin: 4 }
//
// The rendering is redone at the next draw after the item's restyling or a
// margin changed; dirty() asks the waveform items for a repaint. Margins
// beyond the rendering's height are held to it. GUI thread only; QML owns it,
// the painters hold plain pointers.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include "qml/DeclarativeSvgItem.h"

class QPainter;

class SVGMarker : public QObject
{
    Q_OBJECT
    // Readable too: QtQuick takes no property without a reader.
    Q_PROPERTY(double topMargin READ topMargin WRITE setTopMargin)
    Q_PROPERTY(double bottomMargin READ bottomMargin WRITE setBottomMargin)
    Q_PROPERTY(DeclarativeSvgItem* svg READ svg WRITE setSvg)

public:
    explicit SVGMarker(QObject* parent = nullptr);

    double topMargin() const { return m_topMargin; }
    double bottomMargin() const { return m_bottomMargin; }
    DeclarativeSvgItem* svg() const { return m_svg.data(); }
    void setTopMargin(double margin);
    void setBottomMargin(double margin);
    // Null is ignored (the previous item stays).
    void setSvg(DeclarativeSvgItem* item);

    // Centred at x (half pixels rounded up) from y 0 to y height.
    void draw(QPainter* painter, double x, float height);
    QRectF topCapRect() const;
    QRectF bottomCapRect() const;

    // For tests: the whole rendering and the number of renderings so far.
    const QImage& image() const { return m_image; }
    int renderCount() const { return m_renderCount; }

signals:
    void dirty();

public slots:
    void svgItemChanged();

private:
    void render();
    double top() const;
    double bottom() const;

    double m_topMargin = 0;
    double m_bottomMargin = 0;
    bool m_needsRendering = false;
    double m_renderedWidth = 0;
    double m_lastHeight = 0;
    QImage m_image;
    QImage m_middle;
    QPointer<DeclarativeSvgItem> m_svg;
    QMetaObject::Connection m_changed;
    int m_renderCount = 0;
};
