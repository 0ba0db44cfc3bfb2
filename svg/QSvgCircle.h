#pragma once

// A circle: an ellipse in a square, told apart only by its type.

#include "svg/QSvgEllipse.h"

namespace Zorlet {

class QSvgCircle : public QSvgEllipse
{
public:
    QSvgCircle(QSvgNode* parent, const QRectF& rect) : QSvgEllipse(parent, rect) {}
    Type type() const override { return CIRCLE; }
};

} // namespace Zorlet
