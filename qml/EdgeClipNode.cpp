#include "qml/EdgeClipNode.h"

#include <QSGClipNode>

QSGNode* updateEdgeClipNode(QSGNode* old, const QRectF& clip,
                            const std::function<QSGNode*(QSGNode*)>& paintContent)
{
    auto* clipNode = static_cast<QSGClipNode*>(old);
    QSGNode* content = clipNode ? clipNode->firstChild() : nullptr;
    // The base either keeps its node (still our child), deletes it (which
    // takes it out of our children) or makes one when it had none.
    QSGNode* painted = paintContent(content);
    if (!painted) {
        delete clipNode;
        return nullptr;
    }
    if (!clipNode) {
        clipNode = new QSGClipNode;
        clipNode->setIsRectangular(true);
    }
    if (clipNode->clipRect() != clip)
        clipNode->setClipRect(clip);
    if (painted != content)
        clipNode->appendChildNode(painted);
    return clipNode;
}

QRectF unboundedClipRect()
{
    return QRectF(-1.0e6, -1.0e6, 2.0e6, 2.0e6);
}
