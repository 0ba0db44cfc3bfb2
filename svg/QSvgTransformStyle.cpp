#include "svg/QSvgTransformStyle.h"

#include "svg/QSvgNumeric.h"

#include <QPainter>

namespace Zorlet {

bool combineWorldTransform(QPainter* p, const QTransform& transform, QSvgPaintStates& states)
{
    const QTransform combined = transform * p->worldTransform();
    if (!isFinite(combined)) {
        ++states.nonFiniteTransforms;
        return false;
    }
    p->setWorldTransform(combined);
    return true;
}

void QSvgTransformStyle::apply(QPainter* p, const QSvgNode*, QSvgPaintStates& states)
{
    m_oldWorldTransform = p->worldTransform();
    m_nonFinite = !combineWorldTransform(p, m_transform, states);
}

void QSvgTransformStyle::revert(QPainter* p, QSvgPaintStates& states)
{
    p->setWorldTransform(m_oldWorldTransform);
    // A revert may come twice in a pass (an animation that replaces the
    // transform reverts it early); only the first undoes the count.
    if (m_nonFinite) {
        --states.nonFiniteTransforms;
        m_nonFinite = false;
    }
}

} // namespace Zorlet
