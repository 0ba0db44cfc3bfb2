/*
 * Interpolates key values at the document's animation time into a transform and combines it with
 * the painter's world transform. apply() saves the world transform beforehand, and revert()
 * restores it and clears the marks of the pass.
 */
#include "svg/QSvgAnimateTransform.h"

#include "svg/QSvgNode.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgTransformStyle.h"

#include <QPainter>

#include <cmath>

namespace Zorlet {

namespace {
constexpr qreal kDegToRad = 0.017453292519943295;
}

QSvgAnimateTransform::QSvgAnimateTransform(int startMs, int endMs, int byMs)
    : m_timing(startMs, endMs, byMs)
{
}

void QSvgAnimateTransform::setArgs(TransformType type, Additive additive, const QVector<qreal>& args)
{
    m_type = type;
    m_additive = additive;
    m_args = args;
    // Whole groups only: 7 numbers give 2 key values and the last number is unused.
    m_count = args.size() / 3;
}

void QSvgAnimateTransform::apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states)
{
    m_oldWorldTransform = p->worldTransform();
    const QSvgTinyDocument* doc = node ? node->document() : nullptr;
    resolveMatrix(doc ? doc->elapsedAnimationTime() : 0);
    m_nonFinite = !combineWorldTransform(p, m_transform, states);
    m_applied = true;
}

void QSvgAnimateTransform::revert(QPainter* p, QSvgPaintStates& states)
{
    p->setWorldTransform(m_oldWorldTransform);
    clearApplied(states);
}

void QSvgAnimateTransform::clearApplied(QSvgPaintStates& states)
{
    // The flag is dropped with the count, so a second call cannot lower the shared count twice.
    if (m_nonFinite) {
        --states.nonFiniteTransforms;
        m_nonFinite = false;
    }
    m_applied = false;
}

void QSvgAnimateTransform::resolveMatrix(qreal elapsedMs)
{
    int startKey = 0;
    int endKey = 0;
    qreal fraction = 0;
    // When nothing happens the last computed transform stays.
    if (!m_timing.progress(elapsedMs, m_count, &startKey, &endKey, &fraction))
        return;

    // Key k begins at index 3k. Between 10 and 20 at fraction 0.25, at() gives 12.5.
    const qreal* s = m_args.constData() + 3 * startKey;
    const qreal* e = m_args.constData() + 3 * endKey;
    const auto at = [&](int i) { return s[i] + (e[i] - s[i]) * fraction; };

    switch (m_type) {
    case Translate:
        m_transform = QTransform::fromTranslate(at(0), at(1));
        break;
    case Scale: {
        const qreal sx = at(0);
        qreal sy = at(1);
        // A y factor of 0 takes the x factor, so (2, 0) scales both axes by 2.
        if (sy == 0)
            sy = sx;
        m_transform = QTransform::fromScale(sx, sy);
        break;
    }
    case Rotate: {
        // The angle is the difference of the keys times the fraction.
        const qreal cx = at(1);
        const qreal cy = at(2);
        QTransform t;
        // Qt applies the last call to a point first: the centre moves to the origin, the rotation
        // follows, then the centre moves back.
        t.translate(cx, cy);
        t.rotate((e[0] - s[0]) * fraction);
        t.translate(-cx, -cy);
        m_transform = t;
        break;
    }
    case SkewX:
        // Keys are in degrees while shear() takes a tangent, so 45 gives a shear of about 1.
        m_transform = QTransform().shear(std::tan(at(0) * kDegToRad), 0);
        break;
    case SkewY:
        m_transform = QTransform().shear(0, std::tan(at(0) * kDegToRad));
        break;
    case Empty:
        break;
    }
}

} // namespace Zorlet
