#pragma once

// An arc given as a path, stroked only. Nothing in the parser makes one.

#include "svg/QSvgNode.h"

#include <QPainterPath>

namespace Zorlet {

class QSvgArc : public QSvgNode
{
public:
    QSvgArc(QSvgNode* parent, const QPainterPath& path);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return ARC; }
    QRectF bounds(QPainter* p, QSvgPaintStates& states) const override;

private:
    QPainterPath m_path;
};

} // namespace Zorlet
