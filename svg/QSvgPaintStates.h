#pragma once

// The paint settings of one draw pass that QPainter cannot hold. One record
// travels by reference through every style apply and revert and every node
// draw of a pass; each apply changes it and the matching revert puts it back.

#include <Qt>

namespace Zorlet {

class QSvgFont;

struct QSvgPaintStates
{
    double fillOpacity = 1.0;
    double strokeOpacity = 1.0;
    QSvgFont* svgFont = nullptr; // not owned; the font style's font while it is applied
    Qt::Alignment textAnchor = Qt::AlignLeft;
    int fontWeight = 400; // SVG scale 100..900
    Qt::FillRule fillRule = Qt::WindingFill;
    double strokeDashOffset = 0; // user units
    bool nonScalingStroke = false;

    // How many transforms applied in this pass were not finite and were
    // therefore kept off the painter; while it is not 0 nothing is drawn.
    int nonFiniteTransforms = 0;
    // How many use nodes are being drawn or measured around the current node,
    // so that a use of its own ancestor ends.
    int useDepth = 0;
};

} // namespace Zorlet
