#pragma once

// An ellipse in its bounding rectangle, filled and stroked.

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
    QRectF m_bounds;
};

} // namespace Zorlet
