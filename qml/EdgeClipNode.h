#pragma once
// Puts an item's own scene-graph node under a rectangular clip node, so that a
// text item can cut its glyphs at its edges without turning on QtQuick's
// `clip` (which a skin may set for its own reasons). The clip is a node of the
// scene graph, so it follows the view's scale: the glyphs stay vectors.
// GUI (render-sync) thread only, from updatePaintNode.

#include <QRectF>

#include <functional>

class QSGNode;

// `paintContent` is the base class's updatePaintNode over its own previous
// node (null on the first call); it returns that node, a new one when it was
// given none, or null after deleting it. The result is the clip node (or null
// when there is nothing to draw), to be handed back as `old` next time.
QSGNode* updateEdgeClipNode(QSGNode* old, const QRectF& clip,
                            const std::function<QSGNode*(QSGNode*)>& paintContent);

// A rectangle no drawing of ours reaches: the clip for "do not cut".
QRectF unboundedClipRect();
