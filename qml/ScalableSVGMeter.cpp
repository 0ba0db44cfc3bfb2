/*
 * Shows a level by drawing parts of two pictures prepared in device pixels: the meter picture for
 * the lit part and the background picture for the rest. Setters that affect the pictures mark them
 * stale, and the next paint renders them again from their SVG items with the grid on top. A value
 * write leaves the pictures alone and repaints only when the lit length changes by a whole pixel,
 * which keeps a fast-moving level cheap.
 */
#include "qml/ScalableSVGMeter.h"

#include "qml/DeclarativeSvgItem.h"

#include <QLineF>
#include <QPainter>
#include <QVector>
#include <QtMath>

#include <cmath>

ScalableSVGMeter::ScalableSVGMeter(QQuickItem* parent)
    : DevicePixelPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
    update();
}

ScalableSVGMeter::~ScalableSVGMeter() = default;

void ScalableSVGMeter::setInverted(bool on)
{
    m_inverted = on;
    m_dirty = true;
    update();
}

// Serves both sources; the slot is the member to fill. The connections are unique because the same
// item may be set again, or be set as both background and meter.
void ScalableSVGMeter::setSource(QPointer<DeclarativeSvgItem>& slot, DeclarativeSvgItem* item)
{
    slot = item;
    if (item) {
        connect(item, &DeclarativeSvgItem::itemChanged, this, &ScalableSVGMeter::backgroundChanged,
                Qt::UniqueConnection);
        // A source that goes takes its picture with it.
        connect(item, &QObject::destroyed, this, &ScalableSVGMeter::backgroundChanged, Qt::UniqueConnection);
    }
    m_dirty = true;
    update();
}

void ScalableSVGMeter::setBackGroundSVG(DeclarativeSvgItem* item)
{
    setSource(m_backGroundSVG, item);
}

void ScalableSVGMeter::setMeterSVG(DeclarativeSvgItem* item)
{
    setSource(m_meterSVG, item);
}

void ScalableSVGMeter::setGridsize(qreal size)
{
    if (!std::isfinite(size) || size < 0 || size > kMaxTextureSide) {
        qWarning("ScalableSVGMeter: gridsize %g refused", size);
        return;
    }
    if (size == m_gridPen.width())
        return;
    // The pen keeps whole widths, so 1.6 is stored as 1.
    m_gridPen.setWidth(int(size));
    m_dirty = true;
    emit gridSizeChanged();
    update();
}

void ScalableSVGMeter::setGriddist(qreal dist)
{
    if (!std::isfinite(dist)) {
        qWarning("ScalableSVGMeter: griddist %g refused", dist);
        return;
    }
    if (dist == m_griddist)
        return;
    m_griddist = dist;
    m_dirty = true;
    emit gridDistChanged();
    update();
}

void ScalableSVGMeter::setGridcolor(const QColor& color)
{
    if (color == m_gridPen.color())
        return;
    m_gridPen.setColor(color);
    m_dirty = true;
    emit gridColorChanged();
    update();
}

int ScalableSVGMeter::extentOf(float value) const
{
    const qreal length = m_horizontal ? m_deviceWidth : m_deviceHeight;
    // Rounds to the nearest pixel: a value of 0.25 on a length of 50 gives 12.5, so 13.
    return int(value * length + 0.5);
}

void ScalableSVGMeter::setValue(float value)
{
    // NaN is replaced first, as it has no place in the range and no valid conversion to a pixel
    // count.
    m_value = std::isnan(value) ? 0.0f : qBound(0.0f, value, 1.0f);
    const int extent = extentOf(m_value);
    // On a length of 200, going from 0.500 to 0.502 stays at 100 pixels: the new value is kept,
    // but nothing is signalled or repainted.
    if (extent == m_litExtent)
        return;
    m_litExtent = extent;
    emit valueChanged();
    update();
}

// Asks for no repaint, because the painting does not read these colors.
void ScalableSVGMeter::setMeterColor(QColor& slot, const QColor& color)
{
    if (color == slot)
        return;
    slot = color;
    emit meterColorChanged();
}

void ScalableSVGMeter::setMinColor(const QColor& color)
{
    setMeterColor(m_minColor, color);
}

void ScalableSVGMeter::setMediumColor(const QColor& color)
{
    setMeterColor(m_mediumColor, color);
}

void ScalableSVGMeter::setMaxColor(const QColor& color)
{
    setMeterColor(m_maxColor, color);
}

void ScalableSVGMeter::backgroundChanged()
{
    m_dirty = true;
    update();
}

void ScalableSVGMeter::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    // A mere move keeps the pictures; they depend on size, not position.
    if (!qFuzzyCompare(newGeometry.width(), oldGeometry.width())
        || !qFuzzyCompare(newGeometry.height(), oldGeometry.height())) {
        m_dirty = true;
        update();
    }
    DevicePixelPaintedItem::geometryChanged(newGeometry, oldGeometry);
}

void ScalableSVGMeter::paintDevicePixels(QPainter* painter)
{
    const QTransform t = painter->combinedTransform();
    const qreal sx = t.m11();
    const qreal sy = t.m22();
    painter->scale(1.0 / sx, 1.0 / sy);
    m_deviceWidth = width() * sx;
    m_deviceHeight = height() * sy;
    // The pictures hold device pixels, so a new view scale makes them stale even when the item's
    // own size stays the same.
    if (sx != m_lastScaleX || sy != m_lastScaleY) {
        m_lastScaleX = sx;
        m_lastScaleY = sy;
        m_dirty = true;
    }
    // Rounded up so that a partly covered last pixel still has picture content: 100.4 gives 101.
    if (m_dirty)
        render(int(std::ceil(m_deviceWidth)), int(std::ceil(m_deviceHeight)));
    if (m_tooLarge)
        return;

    // What is drawn now is what the next value write compares against.
    m_litExtent = extentOf(m_value);
    const qreal length = m_horizontal ? m_deviceWidth : m_deviceHeight;
    const int across = int(m_horizontal ? m_deviceHeight : m_deviceWidth);
    // Builds the strip of the given length at either end of the bar. The same rectangle serves as
    // source and target below, so the pictures are copied in place and not scaled.
    const auto stretch = [&](int extent, bool fromStart) {
        const int start = fromStart ? 0 : int(length - extent);
        return m_horizontal ? QRect(start, 0, extent, across) : QRect(0, start, across, extent);
    };
    // A horizontal bar fills from the left, a vertical one from the bottom;
    // inverted from the other end. The unlit part is the rest.
    const bool litFromStart = m_horizontal != m_inverted;
    // A vertical meter of 200 at value 0.25 has 150 unlit pixels from the top and 50 lit ones from
    // 150 down. When both lengths round up, they overlap by a pixel and the lit part is drawn over
    // the unlit one.
    const int unlit = int((1 - m_value) * length + 0.5);
    const QRect off = stretch(unlit, !litFromStart);
    painter->drawImage(off, m_background, off);
    if (m_value != 0) {
        const QRect on = stretch(m_litExtent, litFromStart);
        painter->drawImage(on, m_meter, on);
    }
}

// Draws one source at the full size with the grid over it. The size is at least 1 by 1, since a
// painter cannot open on an empty image. No source gives a transparent picture, without grid.
QImage ScalableSVGMeter::renderSource(DeclarativeSvgItem* item, int w, int h) const
{
    QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!item)
        return image;
    QPainter p(&image);
    p.setClipRect(image.rect());
    item->renderInto(&p, QRectF(image.rect()));
    p.setClipping(false);
    p.drawImage(0, 0, m_grid);
    return image;
}

void ScalableSVGMeter::render(int w, int h)
{
    // Cleared before the size check, so an oversized meter is not tried again at each paint but
    // only after something marks it stale.
    m_dirty = false;
    m_tooLarge = w > kMaxTextureSide || h > kMaxTextureSide;
    if (m_tooLarge) {
        if (!m_warnedTooLarge)
            qWarning("ScalableSVGMeter: %d x %d device pixels is too large to draw; drawing nothing", w, h);
        m_warnedTooLarge = true;
        m_background = m_meter = m_grid = QImage();
        return;
    }

    // The orientation follows the shape, with or without a grid.
    m_horizontal = w >= h;
    m_grid = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    m_grid.fill(Qt::transparent);
    const int pw = m_gridPen.width();
    // A step below one pixel would never advance: no grid then.
    const int step = int(m_griddist + pw);
    // A negative distance can bring the step below 1 and so also means no grid.
    if (m_griddist != 0 && pw != 0 && step >= 1) {
        QVector<QLineF> lines;
        // The end lies a pen width past the edge, so that a thick line centred just outside can
        // still show its inner part. A distance of 4 with a pen of 2 puts lines at 0, 6, 12 and so
        // on.
        const int end = (m_horizontal ? w : h) + pw;
        for (int at = 0; at < end; at += step) {
            lines.append(m_horizontal ? QLineF(at, 0, at, h - 1) : QLineF(0, at, w - 1, at));
        }
        QPainter p(&m_grid);
        p.setPen(m_gridPen);
        p.drawLines(lines);
    }
    // The grid must be finished by now, as renderSource() copies it onto both pictures.
    m_background = renderSource(m_backGroundSVG, w, h);
    m_meter = renderSource(m_meterSVG, w, h);
}
