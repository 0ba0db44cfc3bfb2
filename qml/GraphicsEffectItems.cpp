/*
 * Shows a live capture of another item, drawn through one of Qt's widget graphics effects. A
 * hidden shader effect source does the capturing. Each frame the picture is fetched into an image
 * while the scene graph synchronises, and painting then runs that image through a throwaway
 * graphics scene. The subclasses hold only their settings and build a new effect from them for
 * each paint, so a changed setting needs no more than a repaint. The capture size has to follow
 * the base class's texture size, which can change without a geometry change.
 */
#include "qml/GraphicsEffectItems.h"

#include <QApplication>
#include <QGraphicsColorizeEffect>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPixmap>
#include <QQuickWindow>
#include <QtQuick/private/qquickitem_p.h>
#include <QtQuick/private/qquickshadereffectsource_p.h>
#include <QtQuick/private/qsgadaptationlayer_p.h>

#include <cmath>

namespace {

// Lengths come from skins: a value that is not finite or absurdly large
// would make the effect allocate without bound.
bool usableLength(qreal value)
{
    // The bound is on the magnitude, so a shadow offset of -1000 passes and 1000.5 does not.
    return std::isfinite(value) && std::abs(value) <= 1000;
}

// Stores a changed value, tells QML and repaints.
template <class Item, class T>
void assign(Item* item, T& field, const T& value, void (Item::*changed)())
{
    // An equal value ends here without a signal, which also stops two properties bound to each
    // other from looping.
    if (field == value)
        return;
    // Stored before the signal, so a handler that reads the property sees the new value.
    field = value;
    emit(item->*changed)();
    item->update();
}

} // namespace

GraphicsEffectItem::GraphicsEffectItem(QQuickItem* parent)
    : DevicePixelPaintedItem(parent), m_capture(new QQuickShaderEffectSource(this))
{
    // Drawn at no size: it is there so that the scene graph keeps the
    // capture up to date; this item shows what it captured.
    m_capture->setSize(QSizeF(0, 0));
    // Without live capture, updateTexture() would not render later changes of the source.
    m_capture->setLive(true);
    m_capture->setHideSource(true);
    m_capture->setTextureMirroring(QQuickShaderEffectSource::NoMirroring);
}

GraphicsEffectItem::~GraphicsEffectItem()
{
    // Cut before this class's members go: QObject's own disconnect would come only after m_image
    // and m_layer were destroyed.
    QObject::disconnect(m_syncConnection);
}

void GraphicsEffectItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    DevicePixelPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange)
        watchWindow(value.window);
}

// The base class keeps a separate connection for its scale check before synchronising; this one
// runs after it. It is direct because a queued call would arrive on the GUI thread too late for
// the frame.
void GraphicsEffectItem::watchWindow(QQuickWindow* window)
{
    QObject::disconnect(m_syncConnection);
    m_syncConnection = {};
    if (window)
        m_syncConnection = connect(window, &QQuickWindow::afterSynchronizing, this,
                                   &GraphicsEffectItem::recaptureAfterSync, Qt::DirectConnection);
}

// Catches a source that synchronised later in the frame than this item, whose updatePaintNode()
// had then already taken the older picture.
void GraphicsEffectItem::recaptureAfterSync()
{
    QSGLayer* layer = m_layer;
    if (!layer || !m_source)
        return;
    // The layer knows from its own renderer whether the source's nodes
    // changed in this synchronisation; only then does it render again.
    if (!layer->updateTexture())
        return;
    m_image = layer->toImage();
    m_image.setDevicePixelRatio(1);
    auto* node = static_cast<QSGPainterNode*>(QQuickItemPrivate::get(this)->paintNode);
    // No node exists until this item has been through updatePaintNode() with something to show.
    if (!node)
        return;
    // The node's regular update for this frame may be over, so it is marked wholly dirty,
    // repainted here from the new m_image, and reported to the renderer as changed.
    node->setDirty();
    node->update();
    node->markDirty(QSGNode::DirtyMaterial);
}

void GraphicsEffectItem::setSource(QQuickItem* source)
{
    if (source == m_source)
        return;
    // Such a source would make the capture contain its own output. The previous source stays in
    // place; null passes and clears it.
    if (source == this || (source && isAncestorOf(source))) {
        qWarning("Effects: an effect cannot show itself or its own children");
        return;
    }
    m_source = source;
    m_capture->setSourceItem(source);
    updateCaptureSize();
    emit sourceChanged();
    update();
}

void GraphicsEffectItem::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    DevicePixelPaintedItem::geometryChanged(newGeometry, oldGeometry);
    updateCaptureSize();
}

void GraphicsEffectItem::updateCaptureSize()
{
    // The capture is as fine as this item's texture, so an effect stays as
    // sharp as the painted items around it.
    m_capture->setTextureSize(requestedTextureSize());
}

QSGNode* GraphicsEffectItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data)
{
    QSGLayer* layer = nullptr;
    if (m_source) {
        if (QSGTextureProvider* provider = m_capture->textureProvider())
            layer = qobject_cast<QSGLayer*>(provider->texture());
    }
    // Kept for recaptureAfterSync(); the guarded pointer turns null if the layer is deleted in
    // between.
    m_layer = layer;
    if (layer) {
        layer->updateTexture();
        m_image = layer->toImage();
        // Drawn pixel for pixel onto the device-pixel texture.
        m_image.setDevicePixelRatio(1);
    } else {
        m_image = QImage();
    }
    // The per-frame scale check can change the texture size without geometryChanged(). The capture
    // item belongs to the GUI thread, so its size is corrected there by a queued call and takes
    // effect in a later frame.
    if (m_capture->textureSize() != requestedTextureSize())
        QMetaObject::invokeMethod(this, [this] { updateCaptureSize(); }, Qt::QueuedConnection);
    // Comes last because the base may paint from within this call, and painting reads m_image.
    return DevicePixelPaintedItem::updatePaintNode(oldNode, data);
}

void GraphicsEffectItem::paintDevicePixels(QPainter* painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QTransform scale = painter->transform();
    // Qt's graphics effects belong to the widgets module and need its
    // application object; without one the source shows plainly.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        static bool told = false;
        if (!told)
            qWarning("Effects: drawn without effect, the program has no widgets application");
        told = true;
        painter->drawImage(QRectF(0, 0, width(), height()), m_image);
        return;
    }
    const QRectF target(0, 0, width() * scale.m11(), height() * scale.m22());
    // Image pixels per item unit: an 80 pixel capture of an item 40 wide gives 2, so a blur radius
    // of 5 becomes 10.
    const qreal imageScale = m_image.width() / width();
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(m_image));
    if (QGraphicsEffect* effect = createEffect(imageScale))
        item->setGraphicsEffect(effect);
    // The scene owns the item and the item its effect, so all three go when the scene leaves
    // scope.
    scene.addItem(item);
    painter->save();
    // The target is already in device pixels; keeping the painter's scale would apply it twice.
    painter->resetTransform();
    scene.render(painter, target, QRectF(QPointF(0, 0), QSizeF(m_image.size())), Qt::IgnoreAspectRatio);
    painter->restore();
}

BlurEffectItem::BlurEffectItem(QQuickItem* parent) : GraphicsEffectItem(parent) {}

void BlurEffectItem::setBlurRadius(qreal radius)
{
    if (!usableLength(radius))
        return;
    assign(this, m_radius, radius, &BlurEffectItem::blurRadiusChanged);
}

void BlurEffectItem::setBlurHints(QGraphicsBlurEffect::BlurHints hints)
{
    assign(this, m_hints, hints, &BlurEffectItem::blurHintsChanged);
}

QGraphicsEffect* BlurEffectItem::createEffect(qreal scale) const
{
    auto* effect = new QGraphicsBlurEffect;
    effect->setBlurRadius(m_radius * scale);
    effect->setBlurHints(m_hints);
    return effect;
}

ColorizeEffectItem::ColorizeEffectItem(QQuickItem* parent) : GraphicsEffectItem(parent) {}

void ColorizeEffectItem::setColor(const QColor& color)
{
    assign(this, m_color, color, &ColorizeEffectItem::colorChanged);
}

void ColorizeEffectItem::setStrength(qreal strength)
{
    if (!std::isfinite(strength))
        return;
    assign(this, m_strength, strength, &ColorizeEffectItem::strengthChanged);
}

QGraphicsEffect* ColorizeEffectItem::createEffect(qreal) const
{
    auto* effect = new QGraphicsColorizeEffect;
    effect->setColor(m_color);
    effect->setStrength(m_strength);
    return effect;
}

DropShadowEffectItem::DropShadowEffectItem(QQuickItem* parent) : GraphicsEffectItem(parent) {}

void DropShadowEffectItem::setBlurRadius(qreal radius)
{
    if (!usableLength(radius))
        return;
    assign(this, m_radius, radius, &DropShadowEffectItem::blurRadiusChanged);
}

void DropShadowEffectItem::setColor(const QColor& color)
{
    assign(this, m_color, color, &DropShadowEffectItem::colorChanged);
}

void DropShadowEffectItem::setXOffset(qreal x)
{
    if (!usableLength(x) || x == m_offset.x())
        return;
    // Written without assign(), since only one coordinate of the shared point changes; either
    // setter notifies both offset properties.
    m_offset.setX(x);
    emit offsetChanged();
    update();
}

void DropShadowEffectItem::setYOffset(qreal y)
{
    if (!usableLength(y) || y == m_offset.y())
        return;
    m_offset.setY(y);
    emit offsetChanged();
    update();
}

QGraphicsEffect* DropShadowEffectItem::createEffect(qreal scale) const
{
    auto* effect = new QGraphicsDropShadowEffect;
    effect->setBlurRadius(m_radius * scale);
    effect->setColor(m_color);
    // Scaled like the radius, so the default offset of (8, 8) becomes (16, 16) at scale 2.
    effect->setOffset(m_offset * scale);
    return effect;
}

OpacityEffectItem::OpacityEffectItem(QQuickItem* parent) : GraphicsEffectItem(parent)
{
    setOpacity(0.7);
}

QGraphicsEffect* OpacityEffectItem::createEffect(qreal) const
{
    return nullptr; // the scene graph applies the item's opacity
}
