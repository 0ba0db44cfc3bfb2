#pragma once

// An animated fill or stroke colour of a node, driven by the document's
// animation clock and interpolated per channel between key colours.

#include "svg/QSvgAnimationTiming.h"
#include "svg/QSvgStyleProperty.h"

#include <QColor>
#include <QList>
#include <QPen>

namespace Zorlet {

class QSvgAnimateColor : public QSvgStyleProperty
{
public:
    QSvgAnimateColor(int startMs, int endMs, int byMs = 0);

    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) override;
    void revert(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return ANIMATE_COLOR; }

    // fill: animates the fill colour when true, the stroke colour when false.
    void setArgs(bool fill, const QList<QColor>& colors);
    void setFreeze(bool freeze) { m_timing.setFreeze(freeze); }
    void setRepeatCount(qreal count) { m_timing.setRepeatCount(count); }

    bool isFill() const { return m_fill; }
    QList<QColor> colors() const { return m_colors; }
    const QSvgAnimationTiming& timing() const { return m_timing; }

private:
    QSvgAnimationTiming m_timing;
    QList<QColor> m_colors;
    bool m_fill = false;
    QBrush m_oldBrush;
    QPen m_oldPen;
    bool m_changed = false; // apply changed the painter in this pass
};

} // namespace Zorlet
