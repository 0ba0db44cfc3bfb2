#pragma once

// An open polyline: filled as a closed polygon when a brush is set, stroked
// as an open line.

#include "svg/QSvgNode.h"

#include <QPolygonF>

namespace Zorlet {

class QSvgPolyline : public QSvgNode
{
public:
    QSvgPolyline(QSvgNode* parent, const QPolygonF& polyline);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return POLYLINE; }
    QRectF bounds(QPainter* p, QSvgPaintStates& states) const override;
    QPolygonF polyline() const { return m_poly; }

private:
    QPolygonF m_poly;
};

} // namespace Zorlet
