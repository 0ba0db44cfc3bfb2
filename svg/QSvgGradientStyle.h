#pragma once

// A gradient paint server. The QGradient holds coordinates, spread, units and
// stops. A gradient may take its stops from another gradient named by a stop
// link; the link is followed the first time the gradient gives a brush, since
// it may name a gradient further down the file.

#include "svg/QSvgStyleProperty.h"

#include <QGradient>
#include <QString>
#include <QTransform>

#include <memory>

namespace Zorlet {

class QSvgTinyDocument;

class QSvgGradientStyle : public QSvgFillStyleProperty
{
public:
    // Takes ownership of the gradient.
    explicit QSvgGradientStyle(QGradient* gradient);

    Type type() const override { return GRADIENT; }
    QBrush brush(QPainter* p, QSvgPaintStates& states) override;

    QGradient* qgradient() const { return m_gradient.get(); }
    void setTransform(const QTransform& transform) { m_transform = transform; }
    QTransform qtransform() const { return m_transform; }

    // The id of the gradient whose stops this one takes, looked up in the
    // document's named styles (neither owned).
    void setStopLink(const QString& link, QSvgTinyDocument* document);
    QString stopLink() const { return m_link; }
    // Whether the gradient's stop list is its own (the parser sets it when it
    // adds a stop).
    void setGradientStopsSet(bool set) { m_gradientStopsSet = set; }
    bool gradientStopsSet() const { return m_gradientStopsSet; }

    // Follows the stop link once: takes the linked gradient's stops (after
    // resolving that one's own link) and clears the link. A cycle or a chain
    // longer than 64 links ends with the warning "Could not resolve property"
    // and keeps the stops found so far.
    void resolveStops();

private:
    void resolveStops(int depth);

    std::unique_ptr<QGradient> m_gradient;
    QTransform m_transform;
    QSvgTinyDocument* m_document = nullptr;
    QString m_link;
    bool m_gradientStopsSet = false;
    bool m_resolving = false;
};

} // namespace Zorlet
