#pragma once

// Definitions ("defs"): never drawn; its children are reached by id (use
// elements, paint servers). They still count in the bounds.

#include "svg/QSvgStructureNode.h"

namespace Zorlet {

class QSvgDefs : public QSvgStructureNode
{
public:
    explicit QSvgDefs(QSvgNode* parent = nullptr) : QSvgStructureNode(parent) {}
    void draw(QPainter*, QSvgPaintStates&) override {}
    Type type() const override { return DEFS; }
};

} // namespace Zorlet
