#pragma once

// An animated translation, scale, rotation or skew of a node, driven by the
// document's animation clock. Key values come as groups of three numbers.
// Several may sit on one node; the node's style set decides which of them
// take part (an active one that replaces hides the node's own transform and
// the animations before it).

#include "svg/QSvgAnimationTiming.h"
#include "svg/QSvgStyleProperty.h"

#include <QTransform>
#include <QVector>

namespace Zorlet {

class QSvgAnimateTransform : public QSvgStyleProperty
{
public:
    enum TransformType { Empty = 0, Translate = 1, Scale = 2, Rotate = 3, SkewX = 4, SkewY = 5 };
    enum Additive { Sum = 0, Replace = 1 };

    QSvgAnimateTransform(int startMs, int endMs, int byMs = 0);

    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) override;
    void revert(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return ANIMATE_TRANSFORM; }

    // args holds three numbers per key value.
    void setArgs(TransformType type, Additive additive, const QVector<qreal>& args);
    void setFreeze(bool freeze) { m_timing.setFreeze(freeze); }
    void setRepeatCount(qreal count) { m_timing.setRepeatCount(count); }

    TransformType transformType() const { return m_type; }
    Additive additiveType() const { return m_additive; }
    QVector<qreal> args() const { return m_args; }
    const QSvgAnimationTiming& timing() const { return m_timing; }
    bool isActive(qreal elapsedMs) const { return m_timing.isActive(elapsedMs); }
    bool isApplied() const { return m_applied; }
    // Forgets an apply without touching the painter (an earlier animation's
    // revert has already put the transform back).
    void clearApplied(QSvgPaintStates& states);
    QTransform currentTransform() const { return m_transform; }

private:
    void resolveMatrix(qreal elapsedMs);

    QSvgAnimationTiming m_timing;
    TransformType m_type = Empty;
    Additive m_additive = Replace;
    QVector<qreal> m_args;
    int m_count = 0; // key values
    QTransform m_transform;
    QTransform m_oldWorldTransform;
    bool m_applied = false;
    bool m_nonFinite = false;
};

} // namespace Zorlet
