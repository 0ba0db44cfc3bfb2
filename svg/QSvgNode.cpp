/*
 * Links nodes into a tree, files styles into typed slots and finds them again by climbing the
 * parent links, and supplies the measuring helpers the shapes share. Drawing and measuring take
 * place between applyStyle and revertStyle, which work on the painter and the pass's
 * QSvgPaintStates together, so the calls must pair up and nest. The transformedBounds overload
 * without arguments builds its own painter, applies the ancestors' styles and then calls the other
 * overload, which puts the node's own styles around the virtual bounds.
 */
#include "svg/QSvgNode.h"

#include "svg/QSvgNumeric.h"
#include "svg/QSvgTinyDocument.h"

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QVector>
#include <QtDebug>

#include <utility>

namespace Zorlet {

QSvgNode::QSvgNode(QSvgNode* parent) : m_parent(parent)
{
    if (m_parent)
        m_parent->m_children.append(this);
}

QSvgNode::~QSvgNode()
{
    // A node refused by the parser dies before its parent.
    if (m_parent)
        m_parent->m_children.removeOne(this);
    // Children that nobody owns (built under a node that takes none) outlive
    // us; they must not point here.
    for (QSvgNode* child : qAsConst(m_children))
        child->m_parent = nullptr;
}

// Node types that do not override this measure as empty.
QRectF QSvgNode::bounds(QPainter*, QSvgPaintStates&) const
{
    return QRectF(0, 0, 0, 0);
}

QRectF QSvgNode::transformedBounds(QPainter* p, QSvgPaintStates& states) const
{
    applyStyle(p, states);
    const QRectF rect = bounds(p, states);
    revertStyle(p, states);
    return rect;
}

QRectF QSvgNode::transformedBounds() const
{
    // Only a result with area counts as cached. An empty one, or that of a horizontal line without
    // stroke, is measured again at each call.
    if (m_cachedBounds.width() > 0 && m_cachedBounds.height() > 0)
        return m_cachedBounds;

    // QPainter needs a device to be active; nothing is painted on this one, so a single pixel is
    // enough.
    QImage dummy(1, 1, QImage::Format_RGB32);
    QPainter p(&dummy);
    QSvgPaintStates states;
    // These are SVG's initial stroke values. With no brush the pen measures as width 0 until a
    // stroke style supplies one.
    QPen pen(Qt::NoBrush, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(4);
    p.setPen(pen);

    QVector<const QSvgNode*> ancestors;
    for (const QSvgNode* n = m_parent; n; n = n->m_parent)
        ancestors.append(n);
    // The list runs from the parent up to the root, so it is walked backwards: outer styles go on
    // first and inner ones override them.
    for (int i = ancestors.size() - 1; i >= 0; --i)
        ancestors.at(i)->applyStyle(&p, states);

    // The ancestors lend their stroke, font and the like, not their
    // transforms: the result is in the parent's coordinates.
    const QTransform ancestorTransform = p.worldTransform();
    // The count is set aside along with the transform; otherwise an ancestor's transform that is
    // not finite would make canPaint refuse the measurement, although ancestor transforms play no
    // part in it.
    const int nonFinite = std::exchange(states.nonFiniteTransforms, 0);
    p.setWorldTransform(QTransform());
    m_cachedBounds = transformedBounds(&p, states);
    // Transform and count go back before the ancestors are reverted, so each revert finds the
    // state its apply left behind.
    p.setWorldTransform(ancestorTransform);
    states.nonFiniteTransforms = nonFinite;

    // Walking forwards reverts the nearest ancestor first, the reverse of the order in which they
    // were applied.
    for (const QSvgNode* n : qAsConst(ancestors))
        n->revertStyle(&p, states);
    return m_cachedBounds;
}

QSvgTinyDocument* QSvgNode::document() const
{
    for (const QSvgNode* n = this; n; n = n->m_parent) {
        if (n->type() == DOC)
            return static_cast<QSvgTinyDocument*>(const_cast<QSvgNode*>(n));
    }
    return nullptr;
}

void QSvgNode::applyStyle(QPainter* p, QSvgPaintStates& states) const
{
    m_style.apply(p, this, states);
}

void QSvgNode::revertStyle(QPainter* p, QSvgPaintStates& states) const
{
    m_style.revert(p, states);
}

// A null style is ignored. The casts rely on type() matching the object's real class. A second
// style of the same type replaces the first, except that animate transforms accumulate.
void QSvgNode::appendStyleProperty(QSvgStyleProperty* prop, const QString& id)
{
    if (!prop)
        return;
    switch (prop->type()) {
    case QSvgStyleProperty::QUALITY:
        m_style.quality = static_cast<QSvgQualityStyle*>(prop);
        break;
    case QSvgStyleProperty::FILL:
        m_style.fill = static_cast<QSvgFillStyle*>(prop);
        break;
    case QSvgStyleProperty::VIEWPORT_FILL:
        m_style.viewportFill = static_cast<QSvgViewportFillStyle*>(prop);
        break;
    case QSvgStyleProperty::FONT:
        m_style.font = static_cast<QSvgFontStyle*>(prop);
        break;
    case QSvgStyleProperty::STROKE:
        m_style.stroke = static_cast<QSvgStrokeStyle*>(prop);
        break;
    case QSvgStyleProperty::SOLID_COLOR:
        m_style.solidColor = static_cast<QSvgSolidColorStyle*>(prop);
        // The name is registered only if a document can be reached through the parent links at
        // this moment; without one the style still takes effect on this node.
        if (QSvgTinyDocument* doc = document(); doc && !id.isEmpty())
            doc->addNamedStyle(id, m_style.solidColor);
        break;
    case QSvgStyleProperty::GRADIENT:
        m_style.gradient = static_cast<QSvgGradientStyle*>(prop);
        if (QSvgTinyDocument* doc = document(); doc && !id.isEmpty())
            doc->addNamedStyle(id, m_style.gradient);
        break;
    case QSvgStyleProperty::TRANSFORM:
        m_style.transform = static_cast<QSvgTransformStyle*>(prop);
        break;
    case QSvgStyleProperty::ANIMATE_TRANSFORM:
        m_style.animateTransforms.append(static_cast<QSvgAnimateTransform*>(prop));
        break;
    case QSvgStyleProperty::ANIMATE_COLOR:
        m_style.animateColor = static_cast<QSvgAnimateColor*>(prop);
        break;
    case QSvgStyleProperty::OPACITY:
        m_style.opacity = static_cast<QSvgOpacityStyle*>(prop);
        break;
    case QSvgStyleProperty::COMP_OP:
        m_style.compop = static_cast<QSvgCompOpStyle*>(prop);
        break;
    case QSvgStyleProperty::CLIP_RECT:
        m_style.clipRect = static_cast<QSvgClipRectStyle*>(prop);
        break;
    default:
        qDebug("QSvgNode: Trying to append unknown property!");
        break;
    }
}

// Clears this node's slot only, so a later styleProperty lookup may still find an ancestor's
// style. Animate transforms are all dropped together, and unknown types are ignored.
void QSvgNode::removeStyleProperty(int type)
{
    switch (type) {
    case QSvgStyleProperty::QUALITY:
        m_style.quality = nullptr;
        break;
    case QSvgStyleProperty::FILL:
        m_style.fill = nullptr;
        break;
    case QSvgStyleProperty::VIEWPORT_FILL:
        m_style.viewportFill = nullptr;
        break;
    case QSvgStyleProperty::FONT:
        m_style.font = nullptr;
        break;
    case QSvgStyleProperty::STROKE:
        m_style.stroke = nullptr;
        break;
    case QSvgStyleProperty::SOLID_COLOR:
        m_style.solidColor = nullptr;
        break;
    case QSvgStyleProperty::GRADIENT:
        m_style.gradient = nullptr;
        break;
    case QSvgStyleProperty::TRANSFORM:
        m_style.transform = nullptr;
        break;
    case QSvgStyleProperty::ANIMATE_TRANSFORM:
        m_style.animateTransforms.clear();
        break;
    case QSvgStyleProperty::ANIMATE_COLOR:
        m_style.animateColor = nullptr;
        break;
    case QSvgStyleProperty::OPACITY:
        m_style.opacity = nullptr;
        break;
    case QSvgStyleProperty::COMP_OP:
        m_style.compop = nullptr;
        break;
    case QSvgStyleProperty::CLIP_RECT:
        m_style.clipRect = nullptr;
        break;
    default:
        break;
    }
}

QSvgStyleProperty* QSvgNode::ownStyleProperty(int type) const
{
    const QSvgStyleSet& s = m_style;
    switch (type) {
    case QSvgStyleProperty::QUALITY:
        return s.quality;
    case QSvgStyleProperty::FILL:
        return s.fill;
    case QSvgStyleProperty::VIEWPORT_FILL:
        return s.viewportFill;
    case QSvgStyleProperty::FONT:
        return s.font;
    case QSvgStyleProperty::STROKE:
        return s.stroke;
    case QSvgStyleProperty::SOLID_COLOR:
        return s.solidColor;
    case QSvgStyleProperty::GRADIENT:
        return s.gradient;
    case QSvgStyleProperty::TRANSFORM:
        return s.transform;
    case QSvgStyleProperty::ANIMATE_TRANSFORM:
        return s.animateTransforms.isEmpty() ? nullptr : s.animateTransforms.first().get();
    case QSvgStyleProperty::ANIMATE_COLOR:
        return s.animateColor;
    case QSvgStyleProperty::OPACITY:
        return s.opacity;
    case QSvgStyleProperty::COMP_OP:
        return s.compop;
    case QSvgStyleProperty::CLIP_RECT:
        return s.clipRect;
    default:
        return nullptr;
    }
}

// The nearest holder wins: a fill set on this node hides the one on its group.
QSvgStyleProperty* QSvgNode::styleProperty(int type) const
{
    for (const QSvgNode* n = this; n; n = n->m_parent) {
        if (QSvgStyleProperty* found = n->ownStyleProperty(type))
            return found;
    }
    return nullptr;
}

QSvgFillStyleProperty* QSvgNode::styleProperty(const QString& id) const
{
    QString rest = id;
    // References are written "#g1" while the table is keyed by the bare id, so both "#g1" and "g1"
    // look up "g1".
    if (rest.startsWith(QLatin1Char('#')))
        rest.remove(0, 1);
    QSvgTinyDocument* doc = document();
    return doc ? doc->namedStyle(rest) : nullptr;
}

void QSvgNode::setVisible(bool visible)
{
    // The climb stops at the first ancestor that is already visible. Hiding touches this node
    // alone and leaves the flags of its children as they are.
    if (visible) {
        for (QSvgNode* n = m_parent; n && !n->m_visible; n = n->m_parent)
            n->m_visible = true;
    }
    m_visible = visible;
}

// A cosmetic pen's width does not scale with the transform, so it cannot be used as a width in
// user units; callers given 0 measure the bare shape.
qreal QSvgNode::strokeWidth(QPainter* p)
{
    const QPen& pen = p->pen();
    if (pen.style() == Qt::NoPen || pen.brush().style() == Qt::NoBrush || pen.isCosmetic())
        return 0;
    return pen.widthF();
}

QRectF QSvgNode::paintedBounds(QPainter* p, const QPainterPath& path, qreal strokeWidth)
{
    QRectF rect;
    if (countsAsZero(strokeWidth)) {
        rect = p->transform().map(path).boundingRect();
    } else {
        QPainterPathStroker stroker;
        stroker.setWidth(strokeWidth);
        rect = p->transform().map(stroker.createStroke(path)).boundingRect();
    }
    return isFinite(rect) ? rect : QRectF();
}

// Both tests are needed: a transform kept off the painter leaves the painter's own matrix finite,
// and only the count tells of it.
bool QSvgNode::canPaint(QPainter* p, const QSvgPaintStates& states)
{
    return states.nonFiniteTransforms == 0 && isFinite(p->worldTransform());
}

} // namespace Zorlet
