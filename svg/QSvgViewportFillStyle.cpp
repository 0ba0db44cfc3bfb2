/*
 * Sets the stored brush in apply, which keeps the painter's old one for revert to restore.
 */
#include "svg/QSvgViewportFillStyle.h"

#include <QPainter>

namespace Zorlet {

void QSvgViewportFillStyle::apply(QPainter* p, const QSvgNode*, QSvgPaintStates&)
{
    m_oldFill = p->brush();
    p->setBrush(m_viewportFill);
}

void QSvgViewportFillStyle::revert(QPainter* p, QSvgPaintStates&)
{
    p->setBrush(m_oldFill);
}

} // namespace Zorlet
