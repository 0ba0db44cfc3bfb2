#include "svg/QSvgClipRectStyle.h"

#include "svg/QSvgNode.h"
#include "svg/QSvgNumeric.h"
#include "svg/QSvgTinyDocument.h"

#include <QPainter>

namespace Zorlet {

QSvgClipRectStyle::QSvgClipRectStyle(QSvgClipRectStyle* source)
    : m_source(source), m_rect(source ? source->rect() : QRectF())
{
}

void QSvgClipRectStyle::setRect(const QRectF& rect)
{
    m_previousRect = m_rect;
    m_rect = rect;
}

QRectF QSvgClipRectStyle::rect() const
{
    return m_rect;
}

void QSvgClipRectStyle::apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states)
{
    p->save();
    if (!QSvgNode::canPaint(p, states))
        return; // nothing under a broken transform draws; a clip would not be finite

    // Document size units onto view-box units. A document with a zero side
    // keeps the units as they are on that axis.
    qreal rx = 1;
    qreal ry = 1;
    if (QSvgTinyDocument* doc = node ? node->document() : nullptr) {
        const QRectF viewBox = doc->viewBox();
        const QSize size = doc->size();
        if (size.width() != 0)
            rx = viewBox.width() / size.width();
        if (size.height() != 0)
            ry = viewBox.height() / size.height();
    }
    // Saturated well inside int's range so that QRect's right and bottom edges
    // cannot overflow either.
    static constexpr int kLimit = 1 << 29;
    const auto cut = [](qreal v) { return qBound(-kLimit, saturatedInt(v), kLimit); };
    const QRect clip(cut(m_rect.x() * rx), cut(m_rect.y() * ry), cut(m_rect.width() * rx),
                     cut(m_rect.height() * ry));
    p->setClipRect(clip);
}

void QSvgClipRectStyle::revert(QPainter* p, QSvgPaintStates&)
{
    p->restore();
}

} // namespace Zorlet
