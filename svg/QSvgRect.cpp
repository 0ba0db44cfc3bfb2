/*
 * Draws a plain or rounded rectangle through fillAndStroke and measures it with square corners;
 * both steps skip a rectangle that has no area or is not finite.
 */
#include "svg/QSvgRect.h"

#include "svg/QSvgNumeric.h"

namespace Zorlet {

QSvgRect::QSvgRect(QSvgNode* parent, const QRectF& rect, int rx, int ry)
    : QSvgNode(parent), m_rect(rect), m_rx(rx), m_ry(ry)
{
}

void QSvgRect::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);
    if (canPaint(p, states) && isFinite(m_rect) && hasArea()) {
        fillAndStroke(p, states, [&] {
            // One radius other than 0 selects the rounded form. With relative sizes, an rx of 50
            // on a rectangle 80 wide gives corners 20 wide, half of the half width.
            if (m_rx != 0 || m_ry != 0)
                p->drawRoundedRect(m_rect, m_rx, m_ry, Qt::RelativeSize);
            else
                p->drawRect(m_rect);
        });
    }
    revertStyle(p, states);
}

QRectF QSvgRect::bounds(QPainter* p, QSvgPaintStates& states) const
{
    if (!canPaint(p, states) || !isFinite(m_rect) || !hasArea())
        return QRectF();
    const qreal w = strokeWidth(p);
    // Without a stroke, mapping the rectangle directly gives the bounds and no path is needed.
    if (countsAsZero(w)) {
        const QRectF r = p->transform().mapRect(m_rect);
        return isFinite(r) ? r : QRectF();
    }
    QPainterPath path;
    path.addRect(m_rect);
    return paintedBounds(p, path, w);
}

} // namespace Zorlet
