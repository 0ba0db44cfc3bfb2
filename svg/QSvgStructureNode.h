#pragma once

// A node that holds other nodes (the document, "g", "defs", "switch"). It
// owns its drawn children, registers them with the document by id, and
// measures itself as the union of its children, hidden ones and those of a
// "defs" included.

#include "svg/QSvgNode.h"

#include <QList>

namespace Zorlet {

class QSvgStructureNode : public QSvgNode
{
public:
    explicit QSvgStructureNode(QSvgNode* parent = nullptr);
    ~QSvgStructureNode() override;

    QRectF bounds(QPainter* p, QSvgPaintStates& states) const override;

    // Appends the child (taking ownership) and, when this node belongs to a
    // document, registers it there under its id, or as unnamed.
    void addChild(QSvgNode* child, const QString& id);
    // The document's node with that id, or null.
    QSvgNode* scopeNode(const QString& id) const;
    // The drawn child just before the given one, or null.
    QSvgNode* previousSiblingNode(QSvgNode* node) const;
    // Owned, in document order.
    const QList<QSvgNode*>& renderers() const { return m_renderers; }

    // A node is a structure node exactly when its type is one of these.
    static bool isStructureType(int type) { return type >= DOC && type <= SWITCH; }

protected:
    // Draws the visible children whose display is not none.
    void drawChildren(QPainter* p, QSvgPaintStates& states);

    QList<QSvgNode*> m_renderers;
};

} // namespace Zorlet
