/*
 * Paints the fill and the open stroke in two separate steps, each at its own opacity, and takes
 * its bounds from the helper shared with polygons.
 */
#include "svg/QSvgPolyline.h"

#include "svg/QSvgNumeric.h"
#include "svg/QSvgPolygon.h"

namespace Zorlet {

QSvgPolyline::QSvgPolyline(QSvgNode* parent, const QPolygonF& polyline) : QSvgNode(parent), m_poly(polyline) {}

void QSvgPolyline::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);
    if (canPaint(p, states) && isFinite(m_poly)) {
        const qreal oldOpacity = p->opacity();
        if (p->brush().style() != Qt::NoBrush) {
            const QPen oldPen = p->pen();
            // drawPolygon joins the last point to the first; with the pen on, that closing edge
            // would be stroked as well.
            p->setPen(Qt::NoPen);
            p->setOpacity(oldOpacity * states.fillOpacity);
            p->drawPolygon(m_poly, states.fillRule);
            p->setPen(oldPen);
        }
        // This tests the node's own pen, so it must already be restored after the fill. Width 0
        // would otherwise give a hairline.
        if (p->pen().widthF() != 0) {
            p->setOpacity(oldOpacity * states.strokeOpacity);
            p->drawPolyline(m_poly);
        }
        p->setOpacity(oldOpacity);
    }
    revertStyle(p, states);
}

QRectF QSvgPolyline::bounds(QPainter* p, QSvgPaintStates& states) const
{
    if (!canPaint(p, states) || !isFinite(m_poly))
        return QRectF();
    return pointsBounds(p, m_poly, strokeWidth(p));
}

} // namespace Zorlet
