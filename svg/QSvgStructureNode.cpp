/*
 * Keeps child nodes in one owned list whose order is also the drawing order, and leaves finding
 * nodes by id to the document that addChild registers them with.
 */
#include "svg/QSvgStructureNode.h"

#include "svg/QSvgTinyDocument.h"

namespace Zorlet {

QSvgStructureNode::QSvgStructureNode(QSvgNode* parent) : QSvgNode(parent) {}

QSvgStructureNode::~QSvgStructureNode()
{
    qDeleteAll(m_renderers);
}

void QSvgStructureNode::addChild(QSvgNode* child, const QString& id)
{
    // Appended before the document is looked up, so the child is owned and drawn even in a tree
    // without one.
    m_renderers.append(child);
    QSvgTinyDocument* doc = document();
    if (!doc)
        return;
    if (id.isEmpty())
        doc->addUnnamedNode(child);
    else
        doc->addNamedNode(id, child);
}

QSvgNode* QSvgStructureNode::scopeNode(const QString& id) const
{
    QSvgTinyDocument* doc = document();
    return doc ? doc->namedNode(id) : nullptr;
}

QSvgNode* QSvgStructureNode::previousSiblingNode(QSvgNode* node) const
{
    // The node asked about during a parse is the last one added.
    const int i = m_renderers.lastIndexOf(node);
    // The index is -1 for a node that is not in the list and 0 for the first child; both give
    // null.
    return i > 0 ? m_renderers.at(i - 1) : nullptr;
}

QRectF QSvgStructureNode::bounds(QPainter* p, QSvgPaintStates& states) const
{
    QRectF rect;
    for (const QSvgNode* child : m_renderers)
        rect |= child->transformedBounds(p, states);
    return rect;
}

void QSvgStructureNode::drawChildren(QPainter* p, QSvgPaintStates& states)
{
    for (QSvgNode* child : qAsConst(m_renderers)) {
        if (child->isVisible() && child->displayMode() != NoneMode)
            child->draw(p, states);
    }
}

} // namespace Zorlet
