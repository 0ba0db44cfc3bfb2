#pragma once
// The "svg" root of the small SVG node tree: keeps the view box and paints
// the tree stretched from it onto a target size (its x and y are not
// applied). GUI thread only.

#include "svg/SvgNode.h"

#include <QRectF>
#include <QSizeF>

namespace Zorlet {

class SvgDocNode : public SvgNode
{
    Q_OBJECT

public:
    explicit SvgDocNode(SvgNode* parent) : SvgNode(parent) {}

    void readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document) override;
    void paintScaled(QPainter* painter, const QSizeF& size);
    // (0, 0, 256, 256) unless "viewBox" had exactly four numbers.
    QRectF viewBox() const { return m_viewBox; }

private:
    QRectF m_viewBox{0, 0, 256, 256};
};

} // namespace Zorlet
