#pragma once

// A use of another node of the document ("use"), drawn moved by the start
// offset. The link is not owned. Uses nested more than 16 deep (a use of its
// own ancestor) draw and measure nothing.

#include "svg/QSvgNode.h"

#include <QPointF>

namespace Zorlet {

class QSvgUse : public QSvgNode
{
public:
    static constexpr int kMaxNesting = 16;

    QSvgUse(QSvgNode* parent, const QPointF& start, QSvgNode* link);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return USE; }
    QRectF bounds(QPainter* p, QSvgPaintStates& states) const override;

    QSvgNode* link() const { return m_link; }
    QPointF start() const { return m_start; }

private:
    QSvgNode* m_link;
    QPointF m_start;
};

} // namespace Zorlet
