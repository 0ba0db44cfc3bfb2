#pragma once

// A rectangle, filled and stroked, with rounded corners when rx or ry is not
// 0. The radii are whole percentages of the half width and half height
// (drawing limits them to 100). A rectangle without width or height draws
// nothing, not even its stroke.

#include "svg/QSvgNode.h"

namespace Zorlet {

class QSvgRect : public QSvgNode
{
public:
    QSvgRect(QSvgNode* parent, const QRectF& rect, int rx = 0, int ry = 0);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return RECT; }
    // Rounded corners are not measured.
    QRectF bounds(QPainter* p, QSvgPaintStates& states) const override;

    QRectF rect() const { return m_rect; }
    QPointF radius() const { return QPointF(m_rx, m_ry); }

private:
    bool hasArea() const { return m_rect.width() != 0 && m_rect.height() != 0; }

    QRectF m_rect;
    int m_rx;
    int m_ry;
};

} // namespace Zorlet
