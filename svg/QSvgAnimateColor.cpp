/*
 * Mixes two key colours at the document's animation time and puts the result in the painter's
 * brush or pen. apply() saves the old brush or pen and revert() puts it back, so the calls belong
 * in pairs around the drawing.
 */
#include "svg/QSvgAnimateColor.h"

#include "svg/QSvgNode.h"
#include "svg/QSvgTinyDocument.h"

#include <QPainter>

namespace Zorlet {

QSvgAnimateColor::QSvgAnimateColor(int startMs, int endMs, int byMs) : m_timing(startMs, endMs, byMs) {}

void QSvgAnimateColor::setArgs(bool fill, const QList<QColor>& colors)
{
    m_fill = fill;
    m_colors = colors;
}

void QSvgAnimateColor::apply(QPainter* p, const QSvgNode* node, QSvgPaintStates&)
{
    // Cleared first, so that when the timing yields nothing revert() leaves the painter alone.
    m_changed = false;
    const QSvgTinyDocument* doc = node ? node->document() : nullptr;
    int startKey = 0;
    int endKey = 0;
    qreal fraction = 0;
    if (!m_timing.progress(doc ? doc->elapsedAnimationTime() : 0, m_colors.size(), &startKey, &endKey,
                           &fraction))
        return;

    const QColor& s = m_colors.at(startKey);
    const QColor& e = m_colors.at(endKey);
    // Drops the fraction: 0 to 255 at 0.5 gives 127.
    const auto mix = [fraction](int a, int b) { return int(a + (b - a) * fraction); };
    const QColor color(mix(s.red(), e.red()), mix(s.green(), e.green()), mix(s.blue(), e.blue()),
                       mix(s.alpha(), e.alpha()));

    if (m_fill) {
        m_oldBrush = p->brush();
        // Changing a copy keeps the brush's style and alters only its colour.
        QBrush b = m_oldBrush;
        b.setColor(color);
        p->setBrush(b);
    } else {
        m_oldPen = p->pen();
        QPen pen = m_oldPen;
        pen.setColor(color);
        p->setPen(pen);
    }
    m_changed = true;
}

void QSvgAnimateColor::revert(QPainter* p, QSvgPaintStates&)
{
    if (!m_changed)
        return;
    if (m_fill)
        p->setBrush(m_oldBrush);
    else
        p->setPen(m_oldPen);
    m_changed = false;
}

} // namespace Zorlet
