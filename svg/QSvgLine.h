/*
 * Tree node for one line segment, whose end points are set at construction and must be finite for
 * it to be drawn or measured.
 */
#pragma once

// A straight line, stroked only.

#include "svg/QSvgNode.h"

#include <QLineF>

namespace Zorlet {

class QSvgLine : public QSvgNode
{
public:
    QSvgLine(QSvgNode* parent, const QLineF& line);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return LINE; }
    QRectF bounds(QPainter* p, QSvgPaintStates& states) const override;
    QLineF line() const { return m_line; }

private:
    QLineF m_line;
};

} // namespace Zorlet
