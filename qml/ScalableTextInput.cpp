/*
 * Lets QtQuick build the field's nodes inside a clip taken from the current size at each repaint.
 */
#include "qml/ScalableTextInput.h"

#include "qml/EdgeClipNode.h"

ScalableTextInput::ScalableTextInput(QQuickItem* parent)
    : QQuickTextInput(parent)
{
}

void ScalableTextInput::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickTextInput::geometryChanged(newGeometry, oldGeometry);
    // The edge clip follows the field's size.
    update();
}

QSGNode* ScalableTextInput::updatePaintNode(QSGNode* old, UpdatePaintNodeData* data)
{
    // Fractions are dropped: a field 100.7 wide is cut at 100.
    return updateEdgeClipNode(old, QRectF(0, 0, int(width()), int(height())), [this, data](QSGNode* content) {
        return QQuickTextInput::updatePaintNode(content, data);
    });
}
