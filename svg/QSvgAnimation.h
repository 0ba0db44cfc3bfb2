#pragma once

// The "animation" element, which this engine does not play. The parser uses
// one outside the tree to look up the style rules of gradient stops.

#include "svg/QSvgNode.h"

namespace Zorlet {

class QSvgAnimation : public QSvgNode
{
public:
    explicit QSvgAnimation(QSvgNode* parent = nullptr) : QSvgNode(parent) {}
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return ANIMATION; }
};

} // namespace Zorlet
