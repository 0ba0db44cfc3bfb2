#include "qml/DevicePixelPaintedItem.h"

#include <QPainter>
#include <QQuickWindow>
#include <QtMath>

#include <cmath>

namespace {

bool usableFactor(qreal f)
{
    return std::isfinite(f) && f > 0;
}

// Length of one item unit along an axis, in window coordinates.
qreal axisLength(const QPointF& origin, const QPointF& end)
{
    return std::hypot(end.x() - origin.x(), end.y() - origin.y());
}

} // namespace

DevicePixelPaintedItem::DevicePixelPaintedItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

DevicePixelPaintedItem::~DevicePixelPaintedItem()
{
    QObject::disconnect(m_frameConnection);
}

bool DevicePixelPaintedItem::refreshDeviceScale()
{
    const QPointF origin = mapToScene(QPointF(0, 0));
    const qreal ratio = m_window ? m_window->effectiveDevicePixelRatio() : 1.0;
    qreal sx = axisLength(origin, mapToScene(QPointF(1, 0)));
    qreal sy = axisLength(origin, mapToScene(QPointF(0, 1)));
    QSizeF scale(0, 0);
    QSize texture;
    if (usableFactor(sx) && usableFactor(sy) && usableFactor(ratio)) {
        // The scene graph multiplies the texture by the ratio and maps the
        // item's rounded size onto it; the painter's scale is what comes out.
        const qreal limit = std::floor(kMaxTextureSide / ratio);
        const qreal w = qRound(width());
        const qreal h = qRound(height());
        const qreal tw = std::min(std::round(w * sx), limit);
        const qreal th = std::min(std::round(h * sy), limit);
        if (w >= 1 && h >= 1 && tw >= 1 && th >= 1) {
            texture = QSize(int(tw), int(th));
            scale = QSizeF(tw * ratio / w, th * ratio / h);
        }
    }
    if (scale == m_scale && texture == m_texture)
        return false;
    m_scale = scale;
    m_texture = texture;
    // An empty size would make the scene graph fall back to its own; the
    // item then paints nothing (see paint), so one pixel is enough.
    setTextureSize(texture.isEmpty() ? QSize(1, 1) : texture);
    update();
    return true;
}

void DevicePixelPaintedItem::paint(QPainter* painter)
{
    if (m_scale.isEmpty())
        return;
    const QTransform t = painter->combinedTransform();
    if (!usableFactor(std::abs(t.m11())) || !usableFactor(std::abs(t.m22())))
        return;
    paintDevicePixels(painter);
}

void DevicePixelPaintedItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    if (change == ItemSceneChange)
        watchWindow(value.window);
    QQuickPaintedItem::itemChange(change, value);
}

void DevicePixelPaintedItem::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        refreshDeviceScale();
}

void DevicePixelPaintedItem::watchWindow(QQuickWindow* window)
{
    QObject::disconnect(m_frameConnection);
    m_window = window;
    if (!window)
        return;
    // A parent's scale or the window's ratio can change without touching
    // this item, so the check runs before every frame's synchronisation,
    // where the scene graph still picks a repaint up for the same frame.
    m_frameConnection = connect(
        window, &QQuickWindow::beforeSynchronizing, this, [this] { refreshDeviceScale(); },
        Qt::DirectConnection);
    refreshDeviceScale();
}
