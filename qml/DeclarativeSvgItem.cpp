/*
 * Draws a shared SVG drawing with this item's own overrides on top. Setting a document emits
 * declDocChanged(), whose directly connected slot calls bindDrawing() to pair the drawing with a
 * fresh layer; a reload of the document does the same. The script setters write to that layer, not
 * to the drawing, mostly through changeNamed(), changeTransform() or fillList(), then request a
 * repaint and emit itemChanged(). Painting hands the layer the item's whole area.
 */
#include "qml/DeclarativeSvgItem.h"

#include "qml/DeclarativeSvgDocument.h"
#include "svg/QSvgNumeric.h"
#include "svg/QSvgRefCounted.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgTransformStyle.h"
#include "svg/SvgItem.h"

#include <QDebug>
#include <QPainter>
#include <QTransform>

#include <cmath>

DeclarativeSvgItem::DeclarativeSvgItem(QQuickItem* parent)
    : DevicePixelPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
    // Direct, so the new drawing is already bound when setDocument() returns.
    connect(this, &DeclarativeSvgItem::declDocChanged, this, &DeclarativeSvgItem::onDeclDocChanged,
            Qt::DirectConnection);
}

DeclarativeSvgItem::~DeclarativeSvgItem()
{
    // The layer points into the drawing: it goes first.
    m_layer.reset();
    m_drawing.reset();
}

QObject* DeclarativeSvgItem::document() const
{
    return m_document.data();
}

// The type is checked before the signal, so listeners aren't told of a document that is then
// refused. The emission itself does the binding. Null is allowed and detaches the item.
void DeclarativeSvgItem::setDocument(QObject* document)
{
    if (document && !qobject_cast<DeclarativeSvgDocument*>(document)) {
        qWarning().noquote() << "SvgItem: document must be an SvgDocument, not"
                             << document->metaObject()->className() << "- kept the one before";
        return;
    }
    emit declDocChanged(document);
}

// Anything that is not a QQuickItem is stored as null, without a warning.
void DeclarativeSvgItem::setToolTipReference(QObject* reference)
{
    m_toolTipReference = qobject_cast<QQuickItem*>(reference);
}

void DeclarativeSvgItem::onDeclDocChanged(QObject* document)
{
    auto* doc = qobject_cast<DeclarativeSvgDocument*>(document);
    // Checked again because the signal can also be emitted without going through setDocument().
    if (document && !doc) {
        qWarning().noquote() << "SvgItem: document must be an SvgDocument, not"
                             << document->metaObject()->className() << "- kept the one before";
        return;
    }
    // Otherwise a reload of the former document would still rebind this item.
    QObject::disconnect(m_reloadConnection);
    m_document = doc;
    if (!doc) {
        // The layer stays (scripts may still change it); nothing is drawn.
        update();
        return;
    }
    // Each reload brings a new layer, so overrides set earlier are gone. itemChanged() comes after
    // the binding, so its receivers can style the new layer.
    m_reloadConnection = connect(doc, &DeclarativeSvgDocument::drawingReplaced, this, [this] {
        bindDrawing();
        emit itemChanged();
    });
    bindDrawing();
    emit itemChanged();
}

// The new layer is built before anything is released. m_drawing keeps the old drawing alive until
// the old layer is gone; the local then drops it on return. Without a document or a loaded drawing
// the layer is still created, on a null drawing.
void DeclarativeSvgItem::bindDrawing()
{
    QSharedPointer<Zorlet::QSvgTinyDocument> drawing = m_document ? m_document->drawing() : nullptr;
    QSharedPointer<Zorlet::SvgItem> layer(new Zorlet::SvgItem(drawing.data()));
    // The old layer before the old drawing it points into.
    m_layer.swap(layer);
    layer.reset();
    m_drawing.swap(drawing);
    update();
}

// The layer alone proves nothing, since bindDrawing() also creates one for a null drawing.
bool DeclarativeSvgItem::hasDrawing() const
{
    return m_layer && m_drawing;
}

Zorlet::QSvgNode* DeclarativeSvgItem::node(const QString& nodeName) const
{
    return hasDrawing() ? m_drawing->namedNode(nodeName) : nullptr;
}

// Returns true, after one warning naming the slot, as soon as a value is NaN or infinite; the
// caller must then return without changing anything.
bool DeclarativeSvgItem::refuse(const char* slot, std::initializer_list<qreal> values) const
{
    for (qreal v : values) {
        if (!std::isfinite(v)) {
            qWarning("SvgItem: %s refused a value that is not a finite number", slot);
            return true;
        }
    }
    return false;
}

// Runs the change only if the name is found, but emits itemChanged() for an unknown name as well.
// Without a drawing nothing happens at all.
void DeclarativeSvgItem::changeNamed(const QString& nodeName,
                                     const std::function<void(Zorlet::QSvgNode*)>& change)
{
    if (!hasDrawing())
        return;
    if (Zorlet::QSvgNode* n = node(nodeName)) {
        change(n);
        update();
    }
    emit itemChanged();
}

// Builds the new matrix from the identity, or with replace false from the override the layer
// already holds for the node. QTransform puts a new operation in front of the existing ones: after
// a translate by 10, a scale by 2 with replace false maps x = 1 to 12, with replace true to 2.
// Unlike changeNamed(), a null node ends silently, without itemChanged().
void DeclarativeSvgItem::changeTransform(Zorlet::QSvgNode* n, bool replace,
                                         const std::function<void(QTransform&)>& op)
{
    if (!n)
        return;
    QTransform m;
    if (!replace) {
        const Zorlet::QSvgRefPtr<Zorlet::QSvgStyleProperty> current(
            m_layer->overrideStyle(n, Zorlet::QSvgStyleProperty::TRANSFORM));
        if (const auto* own = static_cast<const Zorlet::QSvgTransformStyle*>(current.get()))
            m = own->qtransform();
    }
    op(m);
    // Finite arguments can still overflow when combined: scaling by 1e200 twice exceeds the range
    // of a double. The previous transform then stays in force.
    if (!Zorlet::isFinite(m)) {
        qWarning("SvgItem: a transform that is no longer finite was refused");
        return;
    }
    m_layer->setTransform(n, m);
    update();
    emit itemChanged();
}

// Reads the node's current clip, lets the callback derive the new one and stores it, so a setter
// for one side can keep the others.
void DeclarativeSvgItem::changeClip(const QString& nodeName, const std::function<QRectF(const QRectF&)>& change)
{
    changeNamed(nodeName, [&](Zorlet::QSvgNode* n) { m_layer->setClipRect(n, change(m_layer->clipRect(n))); });
}

void DeclarativeSvgItem::fillList(const QList<Zorlet::QSvgNode*>& nodes, const QColor& color)
{
    if (!hasDrawing())
        return;
    for (Zorlet::QSvgNode* n : nodes)
        m_layer->setFill(n, color);
    // One repaint and one signal for the whole list, however many nodes it holds.
    update();
    emit itemChanged();
}

void DeclarativeSvgItem::setFill(const QString& nodeName, const QColor& color)
{
    changeNamed(nodeName, [&](Zorlet::QSvgNode* n) { m_layer->setFill(n, color); });
}

// The check comes first because the node list is read from m_drawing before fillList() makes its
// own check.
void DeclarativeSvgItem::setFillAll(const QColor& color)
{
    if (hasDrawing())
        fillList(m_drawing->allNodes(), color);
}

void DeclarativeSvgItem::setFillNamed(const QColor& color)
{
    if (hasDrawing())
        fillList(m_drawing->namedNodes(), color);
}

void DeclarativeSvgItem::setFillUnnamed(const QColor& color)
{
    if (hasDrawing())
        fillList(m_drawing->unnamedNodes(), color);
}

void DeclarativeSvgItem::setStrokeFill(const QString& nodeName, const QColor& color)
{
    changeNamed(nodeName, [&](Zorlet::QSvgNode* n) { m_layer->setStrokeFill(n, color); });
}

// An unknown name gives a null node, which changeTransform() ignores without a signal.
void DeclarativeSvgItem::setNodeTranslate(const QString& nodeName, qreal dx, qreal dy, bool replace)
{
    if (refuse("setNodeTranslate", {dx, dy}))
        return;
    changeTransform(node(nodeName), replace, [&](QTransform& m) { m.translate(dx, dy); });
}

void DeclarativeSvgItem::setTranslate(qreal dx, qreal dy, bool replace)
{
    // hasDrawing() must be tested before m_layer->rootNode(), as there may be no layer yet. The
    // root's transform moves the whole drawing.
    if (refuse("setTranslate", {dx, dy}) || !hasDrawing())
        return;
    changeTransform(m_layer->rootNode(), replace, [&](QTransform& m) { m.translate(dx, dy); });
}

void DeclarativeSvgItem::setNodeRotate(const QString& nodeName, qreal angle, bool replace)
{
    if (refuse("setNodeRotate", {angle}))
        return;
    // The angle is in degrees; with y pointing down, positive values turn clockwise.
    changeTransform(node(nodeName), replace, [&](QTransform& m) { m.rotate(angle); });
}

void DeclarativeSvgItem::setRotate(qreal angle, bool replace)
{
    if (refuse("setRotate", {angle}) || !hasDrawing())
        return;
    changeTransform(m_layer->rootNode(), replace, [&](QTransform& m) { m.rotate(angle); });
}

void DeclarativeSvgItem::setRotateAroundPoint(const QString& nodeName, qreal angle, qreal x, qreal y, bool replace)
{
    if (refuse("setRotateAroundPoint", {angle, x, y}))
        return;
    // A point passes through these steps in reverse order. Turning by 90 around (10, 10), the
    // point (20, 10) becomes (10, 0), then (0, 10), and ends at (10, 20), while (10, 10) stays
    // where it is.
    changeTransform(node(nodeName), replace, [&](QTransform& m) {
        m.translate(x, y);
        m.rotate(angle);
        m.translate(-x, -y);
    });
}

void DeclarativeSvgItem::setStrokeDashOffset(const QString& nodeName, qreal offset)
{
    if (refuse("setStrokeDashOffset", {offset}))
        return;
    // Doesn't use changeNamed(), so an unknown name emits no itemChanged() here.
    Zorlet::QSvgNode* n = node(nodeName);
    if (!n)
        return;
    m_layer->setStrokeDashOffset(n, offset);
    update();
    emit itemChanged();
}

void DeclarativeSvgItem::setDashOffset(qreal)
{
    if (hasDrawing())
        emit itemChanged();
}

// Zero is finite and therefore accepted, but it can't be undone by a further scale with replace
// false, as the product stays zero; use replace true or resetTransform().
void DeclarativeSvgItem::setNodeScale(const QString& nodeName, qreal sx, qreal sy, bool replace)
{
    if (refuse("setNodeScale", {sx, sy}))
        return;
    changeTransform(node(nodeName), replace, [&](QTransform& m) { m.scale(sx, sy); });
}

void DeclarativeSvgItem::setScale(qreal sx, qreal sy, bool replace)
{
    if (refuse("setScale", {sx, sy}) || !hasDrawing())
        return;
    changeTransform(m_layer->rootNode(), replace, [&](QTransform& m) { m.scale(sx, sy); });
}

void DeclarativeSvgItem::setOpacity(const QString& nodeName, qreal opacity)
{
    // Out-of-range values are bounded rather than refused: 1.5 and infinity become 1, -0.2 becomes
    // 0. NaN is handled apart because its comparisons are all false, so qBound can't place it.
    const qreal held = std::isnan(opacity) ? 0.0 : qBound(0.0, opacity, 1.0);
    changeNamed(nodeName, [&](Zorlet::QSvgNode* n) { m_layer->setOpacity(n, held); });
}

void DeclarativeSvgItem::setClipRect(const QString& nodeName, const QRectF& rect)
{
    if (refuse("setClipRect", {rect.x(), rect.y(), rect.width(), rect.height()}))
        return;
    // Ignores the current clip. Only finiteness was checked, so a zero or negative size reaches
    // the layer as given.
    changeClip(nodeName, [&](const QRectF&) { return rect; });
}

void DeclarativeSvgItem::setClipRect(const QString& nodeName, qreal x, qreal y, qreal width, qreal height)
{
    setClipRect(nodeName, QRectF(x, y, width, height));
}

void DeclarativeSvgItem::setClipX(const QString& nodeName, qreal x)
{
    if (refuse("setClipX", {x}))
        return;
    changeClip(nodeName, [&](const QRectF& r) { return QRectF(x, r.y(), r.width() - (x - r.x()) - x, r.height()); });
}

void DeclarativeSvgItem::setClipY(const QString& nodeName, qreal y)
{
    if (refuse("setClipY", {y}))
        return;
    changeClip(nodeName, [&](const QRectF& r) { return QRectF(r.x(), y, r.width(), r.height() - (y - r.y()) - y); });
}

void DeclarativeSvgItem::setClipWidth(const QString& nodeName, qreal width)
{
    if (refuse("setClipWidth", {width}))
        return;
    // A clip of (5, 5, 100, 40) given width 60 becomes (5, 5, 60, 40).
    changeClip(nodeName, [&](const QRectF& r) { return QRectF(r.x(), r.y(), width, r.height()); });
}

void DeclarativeSvgItem::setClipHeight(const QString& nodeName, qreal height)
{
    if (refuse("setClipHeight", {height}))
        return;
    changeClip(nodeName, [&](const QRectF& r) { return QRectF(r.x(), r.y(), r.width(), height); });
}

void DeclarativeSvgItem::setTransform(const QString& nodeName, qreal m11, qreal m12, qreal m21, qreal m22,
                                      qreal dx, qreal dy)
{
    if (refuse("setTransform", {m11, m12, m21, m22, dx, dy}))
        return;
    // Sets the matrix outright and never combines it with the current override. A point maps to x'
    // = m11*x + m21*y + dx and y' = m12*x + m22*y + dy.
    changeNamed(nodeName, [&](Zorlet::QSvgNode* n) { m_layer->setTransform(n, QTransform(m11, m12, m21, m22, dx, dy)); });
}

void DeclarativeSvgItem::resetTransform(const QString& nodeName)
{
    // With replace true and an empty operation, the layer is given the identity matrix.
    changeTransform(node(nodeName), true, [](QTransform&) {});
}

void DeclarativeSvgItem::renderInto(QPainter* painter, const QRectF& target)
{
    // The layer outlives a document set to null, so the document is tested too; that is what
    // leaves a detached item blank.
    if (m_layer && m_document)
        m_layer->render(painter, target);
}

void DeclarativeSvgItem::paintDevicePixels(QPainter* painter)
{
    // The target starts at the item's own origin, so its position in the scene plays no part.
    renderInto(painter, QRectF(0, 0, width(), height()));
}
