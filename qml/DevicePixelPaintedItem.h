#pragma once
// The base of every skin item that paints with QPainter and must stay sharp
// at any window size and on high-density screens: its texture is the item's
// size times its device scale (the window's device-pixel ratio times the
// lengths of the item's axes in window coordinates, so a parent's scale
// counts), re-checked before every frame and repainted when it changes.
// paintDevicePixels() then gets a painter whose transform is exactly that
// scale: an item reads m11/m22, undoes them and draws its geometry in device
// pixels. Rotation and shear are left to the scene graph, which turns the
// texture. With a zero or non-finite scale nothing is painted.
//
//     class Led : public DevicePixelPaintedItem {
//         void paintDevicePixels(QPainter* p) override { ... }
//     };
//
// GUI thread, but for paint and the per-frame check, which the scene graph
// runs while the GUI thread waits (on the render thread where it has one).

#include <QMetaObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSize>
#include <QSizeF>

class QQuickWindow;

class DevicePixelPaintedItem : public QQuickPaintedItem
{
    Q_OBJECT

public:
    // No texture side grows past this many device pixels; a larger item
    // paints at a coarser scale instead of allocating without bound.
    static constexpr int kMaxTextureSide = 16384;

    explicit DevicePixelPaintedItem(QQuickItem* parent = nullptr);
    ~DevicePixelPaintedItem() override;

    // Device pixels per item unit on each axis, as of the last check; (0, 0)
    // when the scale is zero or not finite.
    QSizeF deviceScale() const { return m_scale; }
    // The texture size asked of the scene graph, before its device-pixel
    // ratio (which it multiplies in itself).
    QSize requestedTextureSize() const { return m_texture; }
    // Reads the scale again and schedules a repaint when it or the texture
    // size changed; true then.
    bool refreshDeviceScale();

    void paint(QPainter* painter) final;

protected:
    // The painter's transform is the device scale; the item's rectangle is
    // (0, 0, width(), height()) in its units.
    virtual void paintDevicePixels(QPainter* painter) = 0;

    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void watchWindow(QQuickWindow* window);

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frameConnection;
    QSizeF m_scale;
    QSize m_texture;
};
