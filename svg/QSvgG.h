#pragma once

// A group ("g"): its styles around its drawable children.

#include "svg/QSvgStructureNode.h"

namespace Zorlet {

class QSvgG : public QSvgStructureNode
{
public:
    explicit QSvgG(QSvgNode* parent = nullptr);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return G; }
};

} // namespace Zorlet
