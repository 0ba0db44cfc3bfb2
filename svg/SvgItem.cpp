/*
 * Keeps override styles per node and lends them to a shared document for the length of one draw. A
 * setter finds or makes the override of its type, registers it and then changes its value in
 * place. Rendering passes the document two callbacks: one puts the nodes' own styles of the
 * overridden types aside and adds the overrides, the other takes the overrides out and puts the
 * saved styles back. Both walk the same override table, so it must not change between them.
 */
#include "svg/SvgItem.h"

#include "svg/QSvgNode.h"
#include "svg/QSvgTinyDocument.h"

#include <QPainter>

namespace Zorlet {

namespace {

// The styles of a type that the node holds itself (never an ancestor's).
QVector<QSvgRefPtr<QSvgStyleProperty>> ownStyles(const QSvgNode* node, int type)
{
    QVector<QSvgRefPtr<QSvgStyleProperty>> list;
    // A node can hold several transform animations, so the whole list is taken; of the other types
    // ownStyleProperty gives one at most.
    if (type == QSvgStyleProperty::ANIMATE_TRANSFORM) {
        for (const auto& animation : node->styleSet().animateTransforms)
            list.append(animation.get());
    } else if (QSvgStyleProperty* own = node->ownStyleProperty(type)) {
        list.append(own);
    }
    return list;
}

// The distinct types among the styles, in their order.
QVector<int> typesOf(const QVector<QSvgRefPtr<QSvgStyleProperty>>& styles)
{
    // Registering tells overrides apart by object, so a node can have two of one type. Without
    // this step, two transform animations over one of the node's own would save that one twice and
    // put it back twice.
    QVector<int> types;
    for (const auto& style : styles) {
        if (!types.contains(style->type()))
            types.append(style->type());
    }
    return types;
}

} // namespace

SvgItem::SvgItem(QSvgTinyDocument* document) : m_document(document) {}

SvgItem::~SvgItem() = default;

QSvgNode* SvgItem::rootNode() const
{
    // Null without a document; the setters ignore a null node, so the result can be passed
    // straight on.
    return m_document;
}

QSvgStyleProperty* SvgItem::overrideStyle(QSvgNode* node, int type)
{
    if (!node)
        return nullptr;
    // value() makes no entry for an unknown node, as operator[] would. With several overrides of
    // the type, the first registered is found.
    for (const auto& style : m_overrides.value(node)) {
        if (style->type() == type)
            return style;
    }

    switch (type) {
    case QSvgStyleProperty::FILL:
        return new QSvgFillStyle;
    case QSvgStyleProperty::VIEWPORT_FILL:
        return new QSvgViewportFillStyle(QBrush());
    case QSvgStyleProperty::STROKE:
        // The stroke the node draws with, so that changing one value keeps
        // the others.
        if (auto* inherited = static_cast<QSvgStrokeStyle*>(node->styleProperty(QSvgStyleProperty::STROKE)))
            return new QSvgStrokeStyle(*inherited);
        return new QSvgStrokeStyle;
    case QSvgStyleProperty::SOLID_COLOR:
        return new QSvgSolidColorStyle(QColor());
    case QSvgStyleProperty::GRADIENT:
        return new QSvgGradientStyle(new QGradient);
    case QSvgStyleProperty::TRANSFORM: {
        // The node's own transform only: an ancestor's is already on the
        // painter when the node draws and would count twice.
        const QSvgTransformStyle* own = node->styleSet().transform;
        // A copied value as well, so the node's own transform stays as it was.
        return new QSvgTransformStyle(own ? own->qtransform() : QTransform());
    }
    case QSvgStyleProperty::ANIMATE_TRANSFORM:
        return new QSvgAnimateTransform(0, 0, 0);
    case QSvgStyleProperty::ANIMATE_COLOR:
        return new QSvgAnimateColor(0, 0, 0);
    case QSvgStyleProperty::OPACITY:
        // Starts at 0, which setOpacity overwrites at once; a caller that registers this style
        // itself has to set the value.
        return new QSvgOpacityStyle(0);
    case QSvgStyleProperty::COMP_OP:
        return new QSvgCompOpStyle(QPainter::CompositionMode_SourceOver);
    case QSvgStyleProperty::CLIP_RECT:
        return new QSvgClipRectStyle;
    default:
        return nullptr;
    }
}

void SvgItem::registerOverride(QSvgNode* node, QSvgStyleProperty* style)
{
    if (!node || !style)
        return;
    // The table is keyed by the node's address, so a node must outlive the renders of this view.
    StyleList& list = m_overrides[node];
    for (const auto& existing : qAsConst(list)) {
        // Compares objects, not types: the same style is kept once, while a second style of the
        // same type is added behind the first.
        if (existing == style)
            return;
    }
    list.append(style);
}

template <typename Style>
Style* SvgItem::overrideOf(QSvgNode* node, int type)
{
    // Style must be the class that overrideStyle makes for this type, as the cast below is
    // unchecked.
    QSvgStyleProperty* style = overrideStyle(node, type);
    if (!style)
        return nullptr;
    // Puts a new style into the table before the setter changes it; for one already there this
    // does nothing.
    registerOverride(node, style);
    return static_cast<Style*>(style);
}

void SvgItem::setFill(QSvgNode* node, const QColor& color)
{
    if (auto* fill = overrideOf<QSvgFillStyle>(node, QSvgStyleProperty::FILL)) {
        fill->setBrush(QBrush(color));
        // Drops any gradient link and marks it resolved, so that the plain colour stands.
        fill->setGradientId(QString());
        fill->setGradientResolved(true);
    }
}

void SvgItem::setViewportFill(QSvgNode* node, Qt::GlobalColor color)
{
    if (auto* fill = overrideOf<QSvgViewportFillStyle>(node, QSvgStyleProperty::VIEWPORT_FILL))
        fill->setBrush(QBrush(color));
}

void SvgItem::setStroke(QSvgNode* node, const QBrush& brush)
{
    if (auto* stroke = overrideOf<QSvgStrokeStyle>(node, QSvgStyleProperty::STROKE)) {
        stroke->setStroke(brush);
        // The stroke may be a copy of one from the document that refers to a gradient; without
        // clearing the link, that reference would remain beside the new brush.
        stroke->setGradientId(QString());
        stroke->setGradientResolved(true);
    }
}

void SvgItem::setStrokeFill(QSvgNode* node, const QColor& color)
{
    setStroke(node, QBrush(color));
}

void SvgItem::setStrokeDashOffset(QSvgNode* node, qreal offset)
{
    if (auto* stroke = overrideOf<QSvgStrokeStyle>(node, QSvgStyleProperty::STROKE))
        stroke->setDashOffset(offset);
}

void SvgItem::setTransform(QSvgNode* node, const QTransform& transform)
{
    if (auto* style = overrideOf<QSvgTransformStyle>(node, QSvgStyleProperty::TRANSFORM))
        style->setTransform(transform);
}

void SvgItem::setOpacity(QSvgNode* node, qreal opacity)
{
    if (auto* style = overrideOf<QSvgOpacityStyle>(node, QSvgStyleProperty::OPACITY))
        style->setOpacity(opacity);
}

void SvgItem::setClipRect(QSvgNode* node, const QRectF& rect)
{
    if (auto* style = overrideOf<QSvgClipRectStyle>(node, QSvgStyleProperty::CLIP_RECT))
        style->setRect(rect);
}

QRectF SvgItem::clipRect(QSvgNode* node) const
{
    if (node) {
        // Searches the table directly, because overrideStyle would make a new style for a node
        // without one.
        for (const auto& style : m_overrides.value(node)) {
            if (style->type() == QSvgStyleProperty::CLIP_RECT)
                return static_cast<QSvgClipRectStyle*>(style.get())->rect();
        }
    }
    return QRectF(0, 0, 0, 0);
}

void SvgItem::render(QPainter* p, const QRectF& bounds)
{
    if (!m_document)
        return;
    // The first callback has to run before the nodes are painted and the second afterwards; in
    // between, the shared nodes carry this view's styles.
    m_document->draw(
        p, bounds, 20, [this] { applyOverrides(); }, [this] { restoreSavedStyles(); });
}

void SvgItem::applyOverrides()
{
    for (auto it = m_overrides.constBegin(); it != m_overrides.constEnd(); ++it) {
        QSvgNode* node = it.key();
        // Only what the node holds itself is put aside; a type it did not
        // hold is taken out again afterwards, so nothing of this view stays
        // in the tree.
        StyleList& saved = m_savedStyles[node];
        saved.clear();
        // Saving comes before any override is added, or ownStyles would take the overrides for the
        // node's own. A node with a red fill and a blue override saves red, then gets blue; one
        // without a fill saves nothing.
        for (int type : typesOf(it.value()))
            saved += ownStyles(node, type);
        for (const auto& style : it.value())
            node->appendStyleProperty(style, QString());
    }
}

void SvgItem::restoreSavedStyles()
{
    for (auto it = m_overrides.constBegin(); it != m_overrides.constEnd(); ++it) {
        QSvgNode* node = it.key();
        // Removal comes first; the other way round it would take out the restored styles too. In
        // the red and blue case, blue goes and red returns.
        for (int type : typesOf(it.value()))
            node->removeStyleProperty(type);
        StyleList& saved = m_savedStyles[node];
        for (const auto& style : qAsConst(saved))
            node->appendStyleProperty(style, QString());
        // Lets go of the saved styles but keeps the entry for the next render.
        saved.clear();
    }
}

} // namespace Zorlet
