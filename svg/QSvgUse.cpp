/*
 * Draws and measures a linked node moved by the start offset. Both methods check a nesting counter
 * in the shared paint states and raise it only around the call into the link; both restore the
 * painter's transform afterwards.
 */
#include "svg/QSvgUse.h"

#include "svg/QSvgNumeric.h"

namespace Zorlet {

QSvgUse::QSvgUse(QSvgNode* parent, const QPointF& start, QSvgNode* link)
    : QSvgNode(parent), m_link(link), m_start(start)
{
}

void QSvgUse::draw(QPainter* p, QSvgPaintStates& states)
{
    // Checked before applyStyle, so leaving here needs no revertStyle.
    if (states.useDepth >= kMaxNesting)
        return;
    applyStyle(p, states);
    const QTransform before = p->worldTransform();
    // Qt applies the left factor first: the offset counts in the node's own, already styled
    // coordinates.
    const QTransform moved = QTransform::fromTranslate(m_start.x(), m_start.y()) * before;
    if (m_link && canPaint(p, states) && isFinite(moved)) {
        if (!m_start.isNull())
            p->setWorldTransform(moved);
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
    const QTransform before = p->worldTransform();
    const QTransform moved = QTransform::fromTranslate(m_start.x(), m_start.y()) * before;
    // Nothing on the painter has changed yet, so this return restores nothing.
    if (!m_link || states.useDepth >= kMaxNesting || !canPaint(p, states) || !isFinite(moved))
        return QRectF();
    p->setWorldTransform(moved);
    ++states.useDepth;
    const QRectF rect = m_link->transformedBounds(p, states);
    --states.useDepth;
    p->setWorldTransform(before);
    return rect;
}

} // namespace Zorlet
