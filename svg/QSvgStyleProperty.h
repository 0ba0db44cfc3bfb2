#pragma once

// Base of every style object of the SVG engine. A style is put on the painter
// just before its node draws (apply) and taken off just after (revert); apply
// keeps in the object what it changed, so an object is applied at most once
// at a time. Held through QSvgRefPtr; GUI thread only.

#include "svg/QSvgPaintStates.h"
#include "svg/QSvgRefCounted.h"

#include <QBrush>

class QPainter;

namespace Zorlet {

class QSvgNode;

class QSvgStyleProperty : public QSvgRefCounted
{
public:
    // The codes index a node's style slots; the order is fixed.
    enum Type {
        QUALITY = 0,
        FILL = 1,
        VIEWPORT_FILL = 2,
        FONT = 3,
        STROKE = 4,
        SOLID_COLOR = 5,
        GRADIENT = 6,
        TRANSFORM = 7,
        ANIMATE_TRANSFORM = 8,
        ANIMATE_COLOR = 9,
        OPACITY = 10,
        COMP_OP = 11,
        CLIP_RECT = 12,
    };

    ~QSvgStyleProperty() override = default;
    virtual void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) = 0;
    virtual void revert(QPainter* p, QSvgPaintStates& states) = 0;
    virtual Type type() const = 0;
};

// A paint server: something a fill or a stroke takes its brush from (a solid
// colour or a gradient). It is never applied itself.
class QSvgFillStyleProperty : public QSvgStyleProperty
{
public:
    virtual QBrush brush(QPainter* p, QSvgPaintStates& states) = 0;
    void apply(QPainter*, const QSvgNode*, QSvgPaintStates&) override {}
    void revert(QPainter*, QSvgPaintStates&) override {}
};

} // namespace Zorlet
