#pragma once

// A closed polygon, filled (with the inherited fill rule) and stroked.

#include "svg/QSvgNode.h"

#include <QPolygonF>

namespace Zorlet {

class QSvgPolygon : public QSvgNode
{
public:
    QSvgPolygon(QSvgNode* parent, const QPolygonF& polygon);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return POLYGON; }
    // A stroke is measured along the open sequence of points.
    QRectF bounds(QPainter* p, QSvgPaintStates& states) const override;
    QPolygonF polygon() const { return m_poly; }

private:
    QPolygonF m_poly;
};

// The bounds shared by polygons and polylines.
QRectF pointsBounds(QPainter* p, const QPolygonF& points, qreal strokeWidth);

} // namespace Zorlet
