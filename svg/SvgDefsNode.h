#pragma once
// A "defs" of the small SVG node tree: holds what "use" elements draw and
// draws nothing itself, nor anything inside it. It has no style parent, so
// inheritance stops at it. GUI thread only.

#include "svg/SvgNode.h"

namespace Zorlet {

class SvgDefsNode : public SvgNode
{
    Q_OBJECT

public:
    SvgDefsNode() : SvgNode(nullptr) {}

    void readAttributes(QXmlStreamReader&, SvgTreeDocument&) override {}
    void paint(QPainter*) override {}
};

} // namespace Zorlet
