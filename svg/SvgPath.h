#pragma once
// A "path" of the small SVG node tree (a "style" element also becomes an
// empty one). GUI thread only.

#include "svg/SvgNode.h"

#include <QPainterPath>

#include <memory>

namespace Zorlet {

class SvgPath : public SvgNode
{
    Q_OBJECT

public:
    explicit SvgPath(SvgNode* parent) : SvgNode(parent) { setKind(PathKind); }

    void readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document) override;
    void drawShape(QPainter* painter) override;
    // Null until the attributes were read.
    const QPainterPath* path() const { return m_path.get(); }

private:
    std::unique_ptr<QPainterPath> m_path;
};

} // namespace Zorlet
