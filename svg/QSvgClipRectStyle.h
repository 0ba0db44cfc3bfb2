#pragma once

// Clips a node to a rectangle given in the document's size units (those of
// the root's width and height) and mapped onto its view box. No attribute
// makes one; a view's override layer does. Apply saves the whole painter
// state and revert restores it.

#include "svg/QSvgStyleProperty.h"

#include <QRectF>

namespace Zorlet {

class QSvgClipRectStyle : public QSvgStyleProperty
{
public:
    QSvgClipRectStyle() = default;
    // Starts from the source's rectangle and remembers the source (not owned).
    explicit QSvgClipRectStyle(QSvgClipRectStyle* source);

    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) override;
    void revert(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return CLIP_RECT; }

    // Keeps the current rectangle as the previous one.
    virtual void setRect(const QRectF& rect);
    virtual QRectF rect() const;

    QRectF previousRect() const { return m_previousRect; }
    QSvgClipRectStyle* source() const { return m_source; }

private:
    QSvgClipRectStyle* m_source = nullptr;
    QRectF m_previousRect;
    QRectF m_rect;
};

} // namespace Zorlet
