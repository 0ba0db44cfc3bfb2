#pragma once
// A "circle" (kind 2, whole-pixel radius) or "ellipse" (kind 3) of the small
// SVG node tree. GUI thread only.

#include "svg/SvgNode.h"

#include <QRectF>

namespace Zorlet {

class SvgEllipse : public SvgNode
{
    Q_OBJECT

public:
    explicit SvgEllipse(SvgNode* parent) : SvgNode(parent) { setKind(EllipseKind); }

    void readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document) override;
    void drawShape(QPainter* painter) override;
    QRectF bounds() const { return m_bounds; }

private:
    QRectF m_bounds;
};

} // namespace Zorlet
