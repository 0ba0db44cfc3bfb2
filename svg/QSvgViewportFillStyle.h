#pragma once

// The brush a node gives its viewport; it replaces the painter's brush while
// the node draws.

#include "svg/QSvgStyleProperty.h"

namespace Zorlet {

class QSvgViewportFillStyle : public QSvgStyleProperty
{
public:
    explicit QSvgViewportFillStyle(const QBrush& brush = QBrush()) : m_viewportFill(brush) {}

    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) override;
    void revert(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return VIEWPORT_FILL; }

    QBrush qbrush() const { return m_viewportFill; }
    void setBrush(const QBrush& brush) { m_viewportFill = brush; }

private:
    QBrush m_viewportFill;
    QBrush m_oldFill;
};

} // namespace Zorlet
