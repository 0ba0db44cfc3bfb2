/*
 * Apply saves the painter's opacity before scaling it, so 0.5 inside 0.5 gives 0.25; revert needs
 * that apply first.
 */
#include "svg/QSvgOpacityStyle.h"

#include <QPainter>

namespace Zorlet {

void QSvgOpacityStyle::apply(QPainter* p, const QSvgNode*, QSvgPaintStates&)
{
    m_oldOpacity = p->opacity();
    p->setOpacity(m_oldOpacity * m_opacity);
}

void QSvgOpacityStyle::revert(QPainter* p, QSvgPaintStates&)
{
    p->setOpacity(m_oldOpacity);
}

} // namespace Zorlet
