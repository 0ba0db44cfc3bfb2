#pragma once

// A node's transform, applied before the transform already on the painter.
// A combination that is not finite is kept off the painter and stops the
// drawing of everything under it.

#include "svg/QSvgStyleProperty.h"

#include <QTransform>

namespace Zorlet {

class QSvgTransformStyle : public QSvgStyleProperty
{
public:
    explicit QSvgTransformStyle(const QTransform& transform = QTransform()) : m_transform(transform) {}

    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) override;
    void revert(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return TRANSFORM; }

    QTransform qtransform() const { return m_transform; }
    void setTransform(const QTransform& transform) { m_transform = transform; }

private:
    QTransform m_transform;
    QTransform m_oldWorldTransform;
    bool m_nonFinite = false; // apply kept a non-finite transform off the painter
};

// Combines transform with the painter's world transform (transform first),
// or, when the result is not finite, leaves the painter as it is and counts
// the failure in the states. Returns whether the painter got it.
bool combineWorldTransform(QPainter* p, const QTransform& transform, QSvgPaintStates& states);

} // namespace Zorlet
