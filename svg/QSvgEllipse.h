#pragma once

// An ellipse in its bounding rectangle, filled and stroked. A zero radius on
// either axis draws nothing, not even the stroke.

#include "svg/QSvgNode.h"

namespace Zorlet {

class QSvgEllipse : public QSvgNode
{
public:
    QSvgEllipse(QSvgNode* parent, const QRectF& rect);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return ELLIPSE; }
    QRectF bounds(QPainter* p, QSvgPaintStates& states) const override;
    QRectF rect() const { return m_bounds; }

private:
    bool hasArea() const { return m_bounds.width() != 0 && m_bounds.height() != 0; }

    QRectF m_bounds;
};

} // namespace Zorlet
