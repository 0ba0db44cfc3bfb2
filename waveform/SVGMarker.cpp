/*
 * Renders an SVG item once into an image and builds a marker of variable height from it: the caps
 * are painted as they are, the middle is repeated. Setters and the item's change signal do no
 * rendering; they raise a flag that draw() checks before painting. Margins are clamped against the
 * current image, so both caps are empty until a rendering exists.
 */
#include "waveform/SVGMarker.h"

#include "qml/DeclarativeSvgDocument.h"
#include "qml/DeclarativeSvgItem.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

SVGMarker::SVGMarker(QObject* parent)
    : QObject(parent)
{
}

void SVGMarker::setTopMargin(double margin)
{
    m_needsRendering = true;
    m_topMargin = margin;
}

void SVGMarker::setBottomMargin(double margin)
{
    m_needsRendering = true;
    m_bottomMargin = margin;
}

void SVGMarker::setSvg(DeclarativeSvgItem* item)
{
    if (!item)
        return;
    // Without this a replaced item would go on marking this marker dirty.
    disconnect(m_changed);
    m_svg = item;
    m_changed = connect(item, &DeclarativeSvgItem::itemChanged, this, &SVGMarker::svgItemChanged);
    m_needsRendering = true;
}

void SVGMarker::svgItemChanged()
{
    m_needsRendering = true;
    emit dirty();
}

// Caps held inside the rendering: a margin taller than the picture would
// make the middle band's height negative.
double SVGMarker::top() const
{
    const double h = m_image.height();
    return std::isfinite(m_topMargin) ? std::clamp(m_topMargin, 0.0, h) : 0.0;
}

double SVGMarker::bottom() const
{
    // The bottom cap gets what the top cap leaves: at height 20, margins 15 and 10 give caps of 15
    // and 5.
    const double h = m_image.height();
    return std::isfinite(m_bottomMargin) ? std::clamp(m_bottomMargin, 0.0, h - top()) : 0.0;
}

void SVGMarker::render()
{
    auto* document = qobject_cast<DeclarativeSvgDocument*>(m_svg->document());
    // Returning here keeps the flag raised, so the next draw tries again.
    if (!document)
        return;
    const QSize size = document->size();
    if (size.width() <= 0 || size.height() <= 0)
        return;
    if (m_image.size() != size)
        m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);
    {
        QPainter painter(&m_image);
        m_svg->renderInto(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    const int from = int(top());
    // Height 20 with margins 6 and 4 leaves 10 rows from row 6; caps that fill the picture leave a
    // null band.
    const int rows = m_image.height() - from - int(std::ceil(bottom()));
    m_middle = rows > 0 ? m_image.copy(0, from, m_image.width(), rows) : QImage();
    m_needsRendering = false;
    m_renderedWidth = m_image.width();
    m_lastHeight = m_image.height();
    ++m_renderCount;
}

void SVGMarker::draw(QPainter* painter, double x, float height)
{
    if (!m_svg)
        return;
    if (m_needsRendering)
        render();
    if (m_image.isNull())
        return;
    m_lastHeight = height;
    const double width = m_image.width();
    // Whole pixel columns: a width of 5 at x 10 starts at column 8.
    const double left = std::floor(x - width / 2 + 0.5);
    const double topMargin = top();
    const double bottomMargin = bottom();
    painter->drawImage(QRectF(left, 0, width, topMargin), m_image, QRectF(0, 0, width, topMargin));
    // Height 35 with caps 6 and 4 leaves 25, tiled from a 10-row band as 10, 10 and 5.
    const double middle = double(height) - bottomMargin - topMargin;
    if (!m_middle.isNull() && middle > 0) {
        // Tiled from the band's origin, the last copy cut at the bottom cap.
        const double band = m_middle.height();
        for (double y = 0; y < middle; y += band) {
            const double rows = std::min(band, middle - y);
            painter->drawImage(QRectF(left, topMargin + y, width, rows), m_middle, QRectF(0, 0, width, rows));
        }
    }
    painter->drawImage(QRectF(left, double(height) - bottomMargin, width, bottomMargin), m_image,
                       QRectF(0, m_image.height() - bottomMargin, width, bottomMargin));
}

QRectF SVGMarker::topCapRect() const
{
    return QRectF(0, 0, m_image.width(), top());
}

QRectF SVGMarker::bottomCapRect() const
{
    return QRectF(0, m_lastHeight - bottom(), m_image.width(), bottom());
}
