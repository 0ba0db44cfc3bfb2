/*
 * Reads the elements of a small SVG tree and paints them. The readAttributes overrides call the
 * base for class, style and transform and add their own geometry; where the style depends on the
 * node's kind, the kind is set before that call. Painting walks down from a node, combining
 * transforms and applying styles before the shape and then the children are drawn. A "use" keeps a
 * pointer to an earlier node and borrows its shape.
 */
#include "svg/SvgNode.h"

#include "svg/QSvgNumeric.h"
#include "svg/SvgDefsNode.h"
#include "svg/SvgDocNode.h"
#include "svg/SvgEllipse.h"
#include "svg/SvgPath.h"
#include "svg/SvgRect.h"
#include "svg/SvgTreeDocument.h"
#include "svg/SvgTreeSyntax.h"
#include "svg/SvgUseNode.h"

#include <QPainter>
#include <QXmlStreamReader>

namespace Zorlet {

namespace {

float lengthAttribute(const QXmlStreamReader& reader, const char* name)
{
    return parseSvgLength(reader.attributes().value(QLatin1String(name)).toString());
}

} // namespace

SvgNode::SvgNode(SvgNode* parent) : m_parent(parent) {}

SvgNode::~SvgNode()
{
    // A node owns its children; m_childIds points to the same objects and must not delete them
    // again.
    for (SvgNode* child : m_children)
        delete child;
}

void SvgNode::readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    m_className = attributes.value(QLatin1String("class")).toString();
    // The style reader is handed this node, so the class name is stored first.
    m_style.readAttributes(reader, this, document);
    const QString transform = attributes.value(QLatin1String("transform")).toString();
    if (!transform.isEmpty())
        parseSvgTransformList(transform, *this);
}

// Draws nothing by default, so a plain node shows only its children.
void SvgNode::drawShape(QPainter*) {}

void SvgNode::paint(QPainter* painter)
{
    painter->save();
    // Combined with the painter's transform, not replacing it: under a parent scaled by 2, a child
    // moved by 10 lands 20 further on.
    painter->setTransform(m_transform, true);
    // Scales multiply down the tree; where they leave finite numbers (or a
    // view box of no width made an endless scale) nothing is drawn.
    if (isFinite(painter->combinedTransform())) {
        // The style stays on the painter while the children are painted, so they start from it;
        // the shape comes first and lies beneath them.
        m_style.applyTo(painter);
        drawShape(painter);
        for (SvgNode* child : m_children)
            child->paint(painter);
    }
    // Runs in the skipped case too, so the next sibling finds the painter as this node did.
    painter->restore();
}

SvgNode* SvgNode::findChild(const QString& id) const
{
    // Searches direct children only, not deeper ones; an unknown id gives null.
    return m_childIds.value(id);
}

void SvgNode::appendChild(SvgNode* child)
{
    // Takes ownership. The child's id must already be set, as it is indexed here; of two children
    // with the same id both are painted, but only the first can be found.
    m_children.push_back(child);
    if (!child->m_id.isEmpty() && !m_childIds.contains(child->m_id))
        m_childIds.insert(child->m_id, child);
}

void SvgDocNode::readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document)
{
    SvgNode::readAttributes(reader, document);
    const QStringList tokens = splitSvgTokens(reader.attributes().value(QLatin1String("viewBox")).toString());
    // Anything but four values leaves the view box as it was.
    if (tokens.size() != 4)
        return;
    m_viewBox = QRectF(parseSvgLength(tokens.at(0)), parseSvgLength(tokens.at(1)), parseSvgLength(tokens.at(2)),
                       parseSvgLength(tokens.at(3)));
    qCDebug(lcSvgTree) << "ViewBox:" << m_viewBox;
}

void SvgDocNode::paintScaled(QPainter* painter, const QSizeF& size)
{
    painter->save();
    // The axes scale separately: a view box 200 by 100 drawn at 400 by 300 is scaled by 2 and 3,
    // so proportions can change. A zero width or height is caught by the finite test in paint.
    painter->scale(size.width() / m_viewBox.width(), size.height() / m_viewBox.height());
    paint(painter);
    painter->restore();
}

void SvgPath::readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document)
{
    m_path = std::make_unique<QPainterPath>();
    SvgNode::readAttributes(reader, document);
    parseSvgPathData(reader.attributes().value(QLatin1String("d")).toString(), *m_path);
}

void SvgPath::drawShape(QPainter* painter)
{
    // There is no path until the attributes have been read.
    if (m_path)
        painter->drawPath(*m_path);
}

void SvgRect::readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document)
{
    SvgNode::readAttributes(reader, document);
    m_rect = QRectF(lengthAttribute(reader, "x"), lengthAttribute(reader, "y"), lengthAttribute(reader, "width"),
                    lengthAttribute(reader, "height"));
}

void SvgRect::drawShape(QPainter* painter)
{
    // Without width or height there is no shape, so no stroke either.
    if (m_rect.width() != 0 && m_rect.height() != 0)
        painter->drawRect(m_rect);
}

void SvgEllipse::readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document)
{
    if (reader.name() != QLatin1String("ellipse"))
        setKind(CircleKind); // before the style links its kind rule
    SvgNode::readAttributes(reader, document);
    const qreal cx = lengthAttribute(reader, "cx");
    const qreal cy = lengthAttribute(reader, "cy");
    if (kind() == EllipseKind) {
        const qreal rx = lengthAttribute(reader, "rx");
        const qreal ry = lengthAttribute(reader, "ry");
        // With cx 50 and rx 20 the box starts at 30 and is 40 wide.
        m_bounds = QRectF(cx - rx, cy - ry, 2 * rx, 2 * ry);
    } else {
        // The radius becomes a whole number before the box is built, unlike the radii of an
        // ellipse.
        const qreal r = saturatedInt(lengthAttribute(reader, "r"));
        m_bounds = QRectF(cx - r, cy - r, 2 * r, 2 * r);
    }
}

void SvgEllipse::drawShape(QPainter* painter)
{
    // A zero radius gives an empty box, and then no stroke is drawn either.
    if (m_bounds.width() != 0 && m_bounds.height() != 0)
        painter->drawEllipse(m_bounds);
}

void SvgUseNode::readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document)
{
    const QStringRef href = reader.attributes().value(QLatin1String("xlink:href"));
    // Only links within the document are followed, and only to direct children of m_defs.
    if (href.startsWith(QLatin1Char('#')) && m_defs) {
        SvgNode* found = m_defs->findChild(href.mid(1).toString());
        if (found) {
            const auto* use = qobject_cast<SvgUseNode*>(found);
            // A use of a path has chain 1, and a use of that use has chain 2. The limit bounds how
            // deep drawShape calls itself.
            const int chain = use ? use->m_chain + 1 : 1;
            // Also catches a use that finds itself, since its m_referenced is still null at this
            // point.
            if (use && !use->m_referenced) {
                // a use of a use that draws nothing draws nothing
            } else if (chain > kMaxChain) {
                document.warnOnce(QStringLiteral("a \"use\" chain is longer than %1, it draws nothing").arg(kMaxChain));
            } else {
                m_referenced = found;
                m_chain = chain;
                // Takes over the target's kind before the base call below, so that the style is
                // read for that kind.
                setKind(found->kind());
            }
        }
    }
    // Runs whether or not the link was resolved, so the node has its own class, style and
    // transform either way.
    SvgNode::readAttributes(reader, document);
}

void SvgUseNode::drawShape(QPainter* painter)
{
    // Calls drawShape and not paint: the shape appears under this node's transform and style,
    // while the target's own transform, style and children are left out.
    if (m_referenced)
        m_referenced->drawShape(painter);
}

} // namespace Zorlet
