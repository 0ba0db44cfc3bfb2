/*
 * Paints the image stretched over its target rectangle between applying and reverting the node's
 * styles, and measures that same rectangle through the painter's transform.
 */
#include "svg/QSvgImage.h"

#include "svg/QSvgNumeric.h"

namespace Zorlet {

QSvgImage::QSvgImage(QSvgNode* parent, const QImage& image, const QRect& bounds)
    : QSvgNode(parent), m_image(image), m_bounds(bounds)
{
    // Each side is filled in separately: a 40 x 20 image given a 0 x 10 target ends up 40 x 10.
    if (m_bounds.width() == 0)
        m_bounds.setWidth(m_image.width());
    if (m_bounds.height() == 0)
        m_bounds.setHeight(m_image.height());
}

void QSvgImage::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);
    if (canPaint(p, states))
        p->drawImage(QRectF(m_bounds), m_image);
    revertStyle(p, states);
}

QRectF QSvgImage::bounds(QPainter* p, QSvgPaintStates& states) const
{
    if (!canPaint(p, states))
        return QRectF();
    return QRectF(p->transform().mapRect(m_bounds));
}

} // namespace Zorlet
