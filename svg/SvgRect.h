#pragma once
// A "rect" of the small SVG node tree (no rounded corners). GUI thread only.

#include "svg/SvgNode.h"

#include <QRectF>

namespace Zorlet {

class SvgRect : public SvgNode
{
    Q_OBJECT

public:
    explicit SvgRect(SvgNode* parent) : SvgNode(parent) { setKind(RectKind); }

    void readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document) override;
    void drawShape(QPainter* painter) override;
    QRectF rect() const { return m_rect; }

private:
    QRectF m_rect;
};

} // namespace Zorlet
