/*
 * Draws a closed polygon through fillAndStroke, and supplies the bounds calculation for lists of
 * points that polylines use as well.
 */
#include "svg/QSvgPolygon.h"

#include "svg/QSvgNumeric.h"

namespace Zorlet {

QRectF pointsBounds(QPainter* p, const QPolygonF& points, qreal strokeWidth)
{
    if (QSvgNode::countsAsZero(strokeWidth)) {
        const QRectF r = p->transform().map(points).boundingRect();
        return isFinite(r) ? r : QRectF();
    }
    QPainterPath path;
    // An empty list leaves the path empty, since there is no first point to move to. No closing
    // segment is added: (0, 0), (10, 0), (10, 10) outlines two sides, not three.
    if (!points.isEmpty()) {
        path.moveTo(points.first());
        for (int i = 1; i < points.size(); ++i)
            path.lineTo(points.at(i));
    }
    return QSvgNode::paintedBounds(p, path, strokeWidth);
}

QSvgPolygon::QSvgPolygon(QSvgNode* parent, const QPolygonF& polygon) : QSvgNode(parent), m_poly(polygon) {}

void QSvgPolygon::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);
    if (canPaint(p, states) && isFinite(m_poly))
        fillAndStroke(p, states, [&] { p->drawPolygon(m_poly, states.fillRule); });
    revertStyle(p, states);
}

QRectF QSvgPolygon::bounds(QPainter* p, QSvgPaintStates& states) const
{
    // The same conditions as in draw, so a polygon that is not drawn measures as empty.
    if (!canPaint(p, states) || !isFinite(m_poly))
        return QRectF();
    return pointsBounds(p, m_poly, strokeWidth(p));
}

} // namespace Zorlet
