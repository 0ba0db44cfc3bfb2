/*
 * Stores glyph outlines by character and draws a string by moving the painter's origin one advance
 * at a time. Lookup with its fallback serves both measuring and drawing, so alignment and output
 * use the same glyphs.
 */
#include "svg/QSvgFont.h"

#include "svg/QSvgNumeric.h"

#include <QPainter>

namespace Zorlet {

QSvgFont::QSvgFont(qreal horizAdvX) : m_horizAdvX(horizAdvX) {}

void QSvgFont::addGlyph(QChar unicode, const QPainterPath& path, qreal horizAdvX)
{
    m_glyphs.insert(unicode, Glyph{unicode, path, horizAdvX == -1 ? m_horizAdvX : horizAdvX});
}

const QSvgFont::Glyph* QSvgFont::glyphFor(QChar c) const
{
    auto it = m_glyphs.constFind(c);
    if (it == m_glyphs.constEnd())
        it = m_glyphs.constFind(QChar(0));
    return it == m_glyphs.constEnd() ? nullptr : &it.value();
}

int QSvgFont::textWidth(const QString& str) const
{
    qint64 width = 0;
    for (const QChar c : str) {
        // The sum is clamped at int's limits after each glyph, so a long string cannot wrap it.
        if (const Glyph* g = glyphFor(c))
            width = qBound<qint64>(INT_MIN, width + saturatedInt(g->horizAdvX), INT_MAX);
    }
    return int(width);
}

void QSvgFont::draw(QPainter* p, const QPointF& point, const QString& str, qreal pixelSize,
                    Qt::Alignment alignment) const
{
    // Glyph units to pixels, the y axis flipped.
    const qreal ratio = pixelSize / m_unitsPerEm;
    // Applied from left to right: scale and flip, move to the point, then the painter's own
    // transform.
    const QTransform glyphs =
        QTransform::fromScale(ratio, -ratio) * QTransform::fromTranslate(point.x(), point.y()) * p->worldTransform();
    if (!isFinite(ratio) || ratio == 0 || !isFinite(glyphs))
        return;

    p->save();
    p->setWorldTransform(glyphs);

    const int width = textWidth(str);
    qreal offset = 0;
    // Offsets are in glyph units, as the scale is already set.
    if (alignment & Qt::AlignHCenter)
        offset = -(width / 2);
    else if (alignment & Qt::AlignRight)
        offset = -qreal(width);
    p->translate(offset, 0);

    // The outline keeps the pen's width on the device despite the scale.
    QPen pen = p->pen();
    // At a ratio of 0.02 a pen of 2 becomes 100 units, drawn 2 wide again.
    pen.setWidthF(pen.widthF() / qAbs(ratio));
    p->setPen(pen);

    for (const QChar c : str) {
        const Glyph* g = glyphFor(c);
        if (!g)
            continue;
        p->drawPath(g->path);
        if (isFinite(g->horizAdvX))
            p->translate(g->horizAdvX, 0);
    }
    p->restore();
}

} // namespace Zorlet
