/*
 * Strokes a stored path between applying and reverting the node's styles, and measures that path
 * for the bounds.
 */
#include "svg/QSvgArc.h"

#include "svg/QSvgNumeric.h"

namespace Zorlet {

QSvgArc::QSvgArc(QSvgNode* parent, const QPainterPath& path) : QSvgNode(parent), m_path(path) {}

void QSvgArc::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);
    // A pen of width 0 would still draw a hairline in QPainter, so it is left out here.
    if (canPaint(p, states) && isFinite(m_path.controlPointRect()) && p->pen().widthF() != 0) {
        const qreal oldOpacity = p->opacity();
        p->setOpacity(oldOpacity * states.strokeOpacity);
        p->strokePath(m_path, p->pen());
        p->setOpacity(oldOpacity);
    }
    revertStyle(p, states);
}

QRectF QSvgArc::bounds(QPainter* p, QSvgPaintStates& states) const
{
    if (!canPaint(p, states) || !isFinite(m_path.controlPointRect()))
        return QRectF();
    return paintedBounds(p, m_path, strokeWidth(p));
}

} // namespace Zorlet
