#include "svg/QSvgUse.h"

#include "svg/QSvgNumeric.h"

namespace Zorlet {

QSvgUse::QSvgUse(QSvgNode* parent, const QPointF& start, QSvgNode* link)
    : QSvgNode(parent), m_link(link), m_start(start)
{
}

void QSvgUse::draw(QPainter* p, QSvgPaintStates& states)
{
    if (states.useDepth >= kMaxNesting)
        return;
    applyStyle(p, states);
    if (m_link && canPaint(p, states) && isFinite(m_start)) {
        const QTransform before = p->worldTransform();
        if (!m_start.isNull())
            p->translate(m_start);
        ++states.useDepth;
        // The linked node's own visibility and display do not matter here.
        m_link->draw(p, states);
        --states.useDepth;
        p->setWorldTransform(before);
    }
    revertStyle(p, states);
}

QRectF QSvgUse::bounds(QPainter* p, QSvgPaintStates& states) const
{
    if (!m_link || states.useDepth >= kMaxNesting || !canPaint(p, states) || !isFinite(m_start))
        return QRectF();
    const QTransform before = p->worldTransform();
    p->translate(m_start);
    ++states.useDepth;
    const QRectF rect = m_link->transformedBounds(p, states);
    --states.useDepth;
    p->setWorldTransform(before);
    return rect;
}

} // namespace Zorlet
