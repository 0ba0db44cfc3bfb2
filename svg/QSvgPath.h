#pragma once

// A path, filled (with the inherited fill rule) and stroked.

#include "svg/QSvgNode.h"

#include <QPainterPath>

namespace Zorlet {

class QSvgPath : public QSvgNode
{
public:
    QSvgPath(QSvgNode* parent, const QPainterPath& path);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return PATH; }
    QRectF bounds(QPainter* p, QSvgPaintStates& states) const override;
    QPainterPath qpath() const { return m_path; }

private:
    QPainterPath m_path;
};

} // namespace Zorlet
