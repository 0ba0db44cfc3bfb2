/*
 * Draws its children with the group's own styles applied before and reverted after.
 */
#include "svg/QSvgG.h"

namespace Zorlet {

QSvgG::QSvgG(QSvgNode* parent) : QSvgStructureNode(parent) {}

void QSvgG::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);
    drawChildren(p, states);
    revertStyle(p, states);
}

} // namespace Zorlet
