/*
 * Fills and strokes a stored path, and measures it with its stroke, skipping both when its control
 * points are not finite.
 */
#include "svg/QSvgPath.h"

#include "svg/QSvgNumeric.h"

namespace Zorlet {

QSvgPath::QSvgPath(QSvgNode* parent, const QPainterPath& path) : QSvgNode(parent), m_path(path) {}

void QSvgPath::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);
    if (canPaint(p, states) && isFinite(m_path.controlPointRect())) {
        // The fill rule is inherited and known only during the pass, so each draw writes it into
        // the stored path.
        m_path.setFillRule(states.fillRule);
        fillAndStroke(p, states, [&] { p->drawPath(m_path); });
    }
    revertStyle(p, states);
}

QRectF QSvgPath::bounds(QPainter* p, QSvgPaintStates& states) const
{
    if (!canPaint(p, states) || !isFinite(m_path.controlPointRect()))
        return QRectF();
    return paintedBounds(p, m_path, strokeWidth(p));
}

} // namespace Zorlet
