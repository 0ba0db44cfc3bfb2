/*
 * Draws and measures an ellipse from its bounding rectangle, with applyStyle and revertStyle
 * paired around the drawing even when nothing is painted.
 */
#include "svg/QSvgEllipse.h"

#include "svg/QSvgNumeric.h"

namespace Zorlet {

QSvgEllipse::QSvgEllipse(QSvgNode* parent, const QRectF& rect) : QSvgNode(parent), m_bounds(rect) {}

void QSvgEllipse::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);
    if (canPaint(p, states) && isFinite(m_bounds) && hasArea())
        fillAndStroke(p, states, [&] { p->drawEllipse(m_bounds); });
    revertStyle(p, states);
}

QRectF QSvgEllipse::bounds(QPainter* p, QSvgPaintStates& states) const
{
    if (!canPaint(p, states) || !isFinite(m_bounds) || !hasArea())
        return QRectF();
    // paintedBounds works on a path, so the ellipse becomes one first.
    QPainterPath path;
    path.addEllipse(m_bounds);
    return paintedBounds(p, path, strokeWidth(p));
}

} // namespace Zorlet
