#pragma once
// The "Effects" module: Qt's four stock graphics effects for skins. QtQuick 2
// items have no `effect` property, so an effect is an item of its own that
// shows in place of its source and follows it:
//
//     Blur { source: knob; anchors.fill: knob; blurRadius: 3 }
//
// The source is captured live (a hidden ShaderEffectSource, which both scene
// graphs render; the source itself is hidden) and the capture is drawn through
// the matching QGraphicsEffect on the device-pixel painted base: Qt's look,
// also in the software scene graph, without shaders. Lengths (blur radius,
// shadow offset) are in item units and scale with the view. What an effect
// draws outside its own rectangle is cut off, so a skin gives a shadowed item
// room inside the source.
//
// GUI thread, but for the capture and paint, which the scene graph runs while
// the GUI thread waits.

#include "qml/DevicePixelPaintedItem.h"

#include <QColor>
#include <QGraphicsBlurEffect>
#include <QImage>
#include <QPointF>
#include <QPointer>

class QGraphicsEffect;
class QQuickShaderEffectSource;
class QSGLayer;

class GraphicsEffectItem : public DevicePixelPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem* source READ source WRITE setSource NOTIFY sourceChanged)

public:
    ~GraphicsEffectItem() override;

    QQuickItem* source() const { return m_source; }
    void setSource(QQuickItem* source);

    // The last capture of the source (device pixels); empty before the first
    // frame that rendered it.
    QImage capturedImage() const { return m_image; }

signals:
    void sourceChanged();

protected:
    explicit GraphicsEffectItem(QQuickItem* parent);

    // A new effect set up like this item, its lengths multiplied by scale.
    virtual QGraphicsEffect* createEffect(qreal scale) const = 0;

    void paintDevicePixels(QPainter* painter) override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void updateCaptureSize();
    void watchWindow(QQuickWindow* window);
    // Render side, every frame once all items are in step: a source that
    // changed is captured again and this item repainted in the same frame.
    void recaptureAfterSync();

    QMetaObject::Connection m_syncConnection;

    QPointer<QQuickItem> m_source;
    QQuickShaderEffectSource* m_capture;
    // Render side (GUI thread waiting).
    QPointer<QSGLayer> m_layer;
    QImage m_image;
};

class BlurEffectItem : public GraphicsEffectItem
{
    Q_OBJECT
    Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius NOTIFY blurRadiusChanged)
    // QGraphicsBlurEffect::BlurHints as a number (QML cannot name them).
    Q_PROPERTY(int blurHints READ blurHintsValue WRITE setBlurHintsValue NOTIFY blurHintsChanged)

public:
    explicit BlurEffectItem(QQuickItem* parent = nullptr);

    qreal blurRadius() const { return m_radius; }
    void setBlurRadius(qreal radius);
    QGraphicsBlurEffect::BlurHints blurHints() const { return m_hints; }
    void setBlurHints(QGraphicsBlurEffect::BlurHints hints);
    int blurHintsValue() const { return int(m_hints); }
    void setBlurHintsValue(int hints) { setBlurHints(QGraphicsBlurEffect::BlurHints(hints & 3)); }

signals:
    void blurRadiusChanged();
    void blurHintsChanged();

protected:
    QGraphicsEffect* createEffect(qreal scale) const override;

private:
    qreal m_radius = 5;
    QGraphicsBlurEffect::BlurHints m_hints = QGraphicsBlurEffect::PerformanceHint;
};

class ColorizeEffectItem : public GraphicsEffectItem
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal strength READ strength WRITE setStrength NOTIFY strengthChanged)

public:
    explicit ColorizeEffectItem(QQuickItem* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal strength() const { return m_strength; }
    void setStrength(qreal strength);

signals:
    void colorChanged();
    void strengthChanged();

protected:
    QGraphicsEffect* createEffect(qreal scale) const override;

private:
    QColor m_color{0, 0, 192};
    qreal m_strength = 1;
};

class DropShadowEffectItem : public GraphicsEffectItem
{
    Q_OBJECT
    Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius NOTIFY blurRadiusChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal xOffset READ xOffset WRITE setXOffset NOTIFY offsetChanged)
    Q_PROPERTY(qreal yOffset READ yOffset WRITE setYOffset NOTIFY offsetChanged)

public:
    explicit DropShadowEffectItem(QQuickItem* parent = nullptr);

    qreal blurRadius() const { return m_radius; }
    void setBlurRadius(qreal radius);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal xOffset() const { return m_offset.x(); }
    void setXOffset(qreal x);
    qreal yOffset() const { return m_offset.y(); }
    void setYOffset(qreal y);

signals:
    void blurRadiusChanged();
    void colorChanged();
    void offsetChanged();

protected:
    QGraphicsEffect* createEffect(qreal scale) const override;

private:
    qreal m_radius = 1;
    QColor m_color{63, 63, 63, 180};
    QPointF m_offset{8, 8};
};

// The item's own opacity is the effect's (QtQuick's `opacity` cannot be
// declared twice), 0.7 to start with as Qt's effect.
class OpacityEffectItem : public GraphicsEffectItem
{
    Q_OBJECT

public:
    explicit OpacityEffectItem(QQuickItem* parent = nullptr);

protected:
    QGraphicsEffect* createEffect(qreal scale) const override;
};
