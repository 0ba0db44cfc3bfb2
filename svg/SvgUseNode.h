#pragma once
// A "use" of the small SVG node tree: draws the shape of a direct child of
// the last "defs" read before it ("xlink:href" = "#id") with its own
// transform and style. A chain of uses deeper than kMaxChain draws nothing.
// GUI thread only.

#include "svg/SvgNode.h"

namespace Zorlet {

class SvgDefsNode;

class SvgUseNode : public SvgNode
{
    Q_OBJECT

public:
    static constexpr int kMaxChain = 16;

    SvgUseNode(SvgNode* parent, SvgDefsNode* defs) : SvgNode(parent), m_defs(defs) {}

    void readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document) override;
    void drawShape(QPainter* painter) override;
    // Null when the reference did not resolve.
    SvgNode* referencedNode() const { return m_referenced; }
    // Uses passed through to reach a shape: 1 for a use of a shape.
    int chainLength() const { return m_chain; }

private:
    SvgDefsNode* m_defs;
    SvgNode* m_referenced = nullptr;
    int m_chain = 0;
};

} // namespace Zorlet
