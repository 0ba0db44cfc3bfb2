/*
 * Draws a segment with the pen at the stroke opacity, and measures it either as its two bare end
 * points or as the outline of its stroke.
 */
#include "svg/QSvgLine.h"

#include "svg/QSvgNumeric.h"

namespace Zorlet {

QSvgLine::QSvgLine(QSvgNode* parent, const QLineF& line) : QSvgNode(parent), m_line(line) {}

void QSvgLine::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);
    // QPainter draws a pen of width 0 as a hairline one pixel wide, so that width has to be
    // skipped here.
    if (canPaint(p, states) && isFinite(m_line) && p->pen().widthF() != 0) {
        const qreal oldOpacity = p->opacity();
        p->setOpacity(oldOpacity * states.strokeOpacity);
        p->drawLine(m_line);
        p->setOpacity(oldOpacity);
    }
    revertStyle(p, states);
}

QRectF QSvgLine::bounds(QPainter* p, QSvgPaintStates& states) const
{
    if (!canPaint(p, states) || !isFinite(m_line))
        return QRectF();
    const qreal w = strokeWidth(p);
    // The mapped ends are sorted because a line may run either way: (10, 0) to (0, 5) gives a 10 x
    // 5 rectangle at (0, 0).
    if (countsAsZero(w)) {
        const QPointF a = p->transform().map(m_line.p1());
        const QPointF b = p->transform().map(m_line.p2());
        const QRectF r(QPointF(qMin(a.x(), b.x()), qMin(a.y(), b.y())),
                       QPointF(qMax(a.x(), b.x()), qMax(a.y(), b.y())));
        return isFinite(r) ? r : QRectF();
    }
    QPainterPath path;
    path.moveTo(m_line.p1());
    path.lineTo(m_line.p2());
    return paintedBounds(p, path, w);
}

} // namespace Zorlet
