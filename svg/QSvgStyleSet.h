#pragma once

// The style slots of one node, one per style type (animate transforms as a
// list, in document order), and the fixed order in which they are put on the
// painter and taken off again. Each slot holds a reference on its style.

#include "svg/QSvgAnimateColor.h"
#include "svg/QSvgAnimateTransform.h"
#include "svg/QSvgClipRectStyle.h"
#include "svg/QSvgCompOpStyle.h"
#include "svg/QSvgFillStyle.h"
#include "svg/QSvgFontStyle.h"
#include "svg/QSvgGradientStyle.h"
#include "svg/QSvgOpacityStyle.h"
#include "svg/QSvgQualityStyle.h"
#include "svg/QSvgRefCounted.h"
#include "svg/QSvgSolidColorStyle.h"
#include "svg/QSvgStrokeStyle.h"
#include "svg/QSvgTransformStyle.h"
#include "svg/QSvgViewportFillStyle.h"

#include <QVector>

namespace Zorlet {

class QSvgStyleSet
{
public:
    QSvgStyleSet() = default;
    QSvgStyleSet(const QSvgStyleSet&) = delete;
    QSvgStyleSet& operator=(const QSvgStyleSet&) = delete;
    ~QSvgStyleSet();

    // Quality, fill, viewport fill, font, stroke, clip rectangle, transform,
    // animate colour, the active animate transforms, opacity, comp-op. The
    // paint servers are never applied: fills and strokes reach them.
    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) const;
    // Everything apply did, undone; the clip rectangle last, since it
    // restores the painter state it saved.
    void revert(QPainter* p, QSvgPaintStates& states) const;

    QSvgRefPtr<QSvgQualityStyle> quality;
    QSvgRefPtr<QSvgFillStyle> fill;
    QSvgRefPtr<QSvgViewportFillStyle> viewportFill;
    QSvgRefPtr<QSvgFontStyle> font;
    QSvgRefPtr<QSvgStrokeStyle> stroke;
    QSvgRefPtr<QSvgSolidColorStyle> solidColor;
    QSvgRefPtr<QSvgGradientStyle> gradient;
    QSvgRefPtr<QSvgTransformStyle> transform;
    QSvgRefPtr<QSvgAnimateColor> animateColor;
    QVector<QSvgRefPtr<QSvgAnimateTransform>> animateTransforms;
    QSvgRefPtr<QSvgOpacityStyle> opacity;
    QSvgRefPtr<QSvgCompOpStyle> compop;
    QSvgRefPtr<QSvgClipRectStyle> clipRect;
};

} // namespace Zorlet
