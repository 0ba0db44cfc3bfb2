#pragma once
// The skins' one-line text field ("ScalableTextInput"): QtQuick's TextInput,
// whose text, selection and cursor the scene graph draws at the view's scale
// (no cached picture), cut at the field's edges whatever `clip` says. Editing
// is QtQuick's own: whole characters (grapheme clusters) for cursor moves and
// Delete, one code point for Backspace (never half a surrogate pair); Up,
// Down, Left at the start and Right at the end are left to the parent.
// QML creates and owns it; GUI thread only.

#include <private/qquicktextinput_p.h>

class ScalableTextInput : public QQuickTextInput
{
    Q_OBJECT

public:
    explicit ScalableTextInput(QQuickItem* parent = nullptr);

protected:
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
};
