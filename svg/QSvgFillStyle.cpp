/*
 * Puts a node's fill paint, rule and opacity in force for its drawing and takes them back
 * afterwards: the brush on the painter, the other two in the paint states. The set flags steer
 * both directions, so they must not change between apply and revert.
 */
#include "svg/QSvgFillStyle.h"

#include <QPainter>

namespace Zorlet {

void QSvgFillStyle::setFillRule(Qt::FillRule rule)
{
    m_fillRule = rule;
    m_fillRuleSet = true;
}

void QSvgFillStyle::setFillOpacity(qreal opacity)
{
    m_fillOpacity = opacity;
    m_fillOpacitySet = true;
}

void QSvgFillStyle::setPaintServer(QSvgFillStyleProperty* server)
{
    m_style = server;
    m_fillSet = true;
}

void QSvgFillStyle::setBrush(const QBrush& brush)
{
    m_fill = brush;
    // A server left in place would win over the brush in apply.
    m_style = nullptr;
    m_fillSet = true;
}

void QSvgFillStyle::apply(QPainter* p, const QSvgNode*, QSvgPaintStates& states)
{
    m_oldFill = p->brush();
    m_oldFillRule = states.fillRule;
    m_oldFillOpacity = states.fillOpacity;

    if (m_fillRuleSet)
        states.fillRule = m_fillRule;
    if (m_fillSet)
        p->setBrush(m_style ? m_style->brush(p, states) : m_fill);
    if (m_fillOpacitySet)
        states.fillOpacity = m_fillOpacity;
}

void QSvgFillStyle::revert(QPainter* p, QSvgPaintStates& states)
{
    if (m_fillOpacitySet)
        states.fillOpacity = m_oldFillOpacity;
    if (m_fillSet)
        p->setBrush(m_oldFill);
    if (m_fillRuleSet)
        states.fillRule = m_oldFillRule;
}

} // namespace Zorlet
