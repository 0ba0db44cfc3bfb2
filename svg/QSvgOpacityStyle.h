#pragma once

// Group opacity: multiplies the painter's opacity while the node draws.

#include "svg/QSvgStyleProperty.h"

namespace Zorlet {

class QSvgOpacityStyle : public QSvgStyleProperty
{
public:
    explicit QSvgOpacityStyle(qreal opacity = 1.0) : m_opacity(opacity) {}

    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) override;
    void revert(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return OPACITY; }

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity) { m_opacity = opacity; }

private:
    qreal m_opacity;
    qreal m_oldOpacity = 0;
};

} // namespace Zorlet
