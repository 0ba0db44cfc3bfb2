#pragma once

// A raster image drawn scaled into an integer target rectangle. A target of
// width or height 0 takes the image's own width or height.

#include "svg/QSvgNode.h"

#include <QImage>
#include <QRect>

namespace Zorlet {

class QSvgImage : public QSvgNode
{
public:
    QSvgImage(QSvgNode* parent, const QImage& image, const QRect& bounds);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return IMAGE; }
    QRectF bounds(QPainter* p, QSvgPaintStates& states) const override;

    QImage image() const { return m_image; }
    QRect targetRect() const { return m_bounds; }

private:
    QImage m_image;
    QRect m_bounds;
};

} // namespace Zorlet
