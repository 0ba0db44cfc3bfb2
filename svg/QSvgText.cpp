/*
 * Lays out and paints a text node from its pieces, which are collected in order beforehand. The
 * draw applies each piece's style just long enough to copy font, pen and brush into a format
 * range, building paragraphs and their ranges side by side. The paragraphs then go to the SVG font
 * in one call, or through QTextLayout line by line. Positions and sizes are in enlarged layout
 * units until the painter's old transform is put back.
 */
#include "svg/QSvgText.h"

#include "svg/QSvgFont.h"
#include "svg/QSvgNumeric.h"

#include <QTextLayout>

namespace Zorlet {

namespace {

// A font set by pixel size reports a point size of -1, so it is refused here along with 0, NaN and
// infinity.
bool usableSize(qreal pointSize)
{
    return pointSize > 0 && isFinite(pointSize);
}

// The font of the 100-pixel layout for a painter font whose point size holds
// the SVG pixel size.
QFont layoutFont(const QFont& painterFont, qreal scale)
{
    QFont font = painterFont;
    // With a 10-point text the scale is 10, so a 5-point piece gets 50 pixels. The floor of 1 is
    // needed because QFont does not accept a pixel size of 0.
    font.setPixelSize(qMax(1, saturatedInt(painterFont.pointSizeF() * scale)));
    return font;
}

} // namespace

QSvgText::QSvgText(QSvgNode* parent, const QPointF& coord) : QSvgNode(parent), m_coord(coord) {}

QSvgText::~QSvgText()
{
    qDeleteAll(m_tspans);
}

void QSvgText::setTextArea(const QSizeF& size)
{
    m_size = size;
    m_type = TEXTAREA;
}

void QSvgText::addText(const QString& text)
{
    auto* tspan = new QSvgTspan(this, false);
    // The mode is copied now, so a later setWhitespaceMode changes only text added after it.
    tspan->setWhitespaceMode(m_mode);
    tspan->addText(text);
    m_tspans.append(tspan);
}

void QSvgText::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);

    // The layout runs at a 100-pixel font on a painter scaled down by the
    // inverse, so that small sizes keep their glyph positions.
    const qreal pointSize = p->font().pointSizeF();
    const qreal scale = usableSize(pointSize) ? 100 / pointSize : 0;
    const qreal px0 = m_coord.x() * scale;
    const qreal py0 = m_coord.y() * scale;
    const QSizeF size = m_size * scale;
    const QTransform oldTransform = p->worldTransform();
    const QTransform scaled = QTransform::fromScale(1 / scale, 1 / scale) * oldTransform;
    // An unusable font size gave scale 0 and an infinite inverse, which must not reach the
    // painter. The style is already applied, so this exit has to revert it too.
    if (!canPaint(p, states) || !(scale > 0) || !isFinite(scale) || !isFinite(px0) || !isFinite(py0)
        || !isFinite(size) || !isFinite(scaled)) {
        revertStyle(p, states);
        return;
    }

    const qreal oldOpacity = p->opacity();
    p->setOpacity(oldOpacity * states.fillOpacity);
    p->setWorldTransform(scaled);

    const Qt::Alignment alignment = states.textAnchor;
    qreal px = px0;
    if (m_type == TEXTAREA) {
        if (alignment & Qt::AlignHCenter)
            px += size.width() / 2;
        else if (alignment & Qt::AlignRight)
            px += size.width();
    }

    // Paragraphs of formatted runs. A blank between two pieces of character
    // data is kept once, in the range of the piece it belongs to.
    QStringList paragraphs{QString()};
    QVector<QVector<QTextLayout::FormatRange>> formatRanges(1);
    bool appendSpace = false;
    for (QSvgTspan* tspan : qAsConst(m_tspans)) {
        if (!tspan) {
            if (m_type != TEXTAREA)
                continue;
            if (paragraphs.last().isEmpty()) {
                // An empty line keeps the height of the font.
                QTextLayout::FormatRange range;
                range.start = 0;
                range.length = 1;
                range.format.setFont(layoutFont(p->font(), scale));
                formatRanges.last().append(range);
                paragraphs.last() = QStringLiteral(" ");
            }
            // A blank still pending at the end of the line is dropped at the break.
            appendSpace = false;
            paragraphs.append(QString());
            formatRanges.append(QVector<QTextLayout::FormatRange>());
            continue;
        }

        tspan->applyStyle(p, states);
        if (!usableSize(p->font().pointSizeF())) {
            // The piece is left out; a blank pending from the piece before it carries over to the
            // next one.
            tspan->revertStyle(p, states);
            continue;
        }
        const QFont font = layoutFont(p->font(), scale);
        const bool preserve = tspan->whitespaceMode() == QSvgTspan::Preserve;

        QString newText = tspan->text();
        newText.replace(QLatin1Char('\t'), QLatin1Char(' '));
        newText.replace(QLatin1Char('\n'), QLatin1Char(' '));

        QString& paragraph = paragraphs.last();
        // The simplified() call below strips outer blanks, so a leading one is noted here: after
        // "a", the data " b" puts the blank into the paragraph and gets a range with start 1 and
        // length 2.
        const bool prepend = !appendSpace && !tspan->isTspan() && !preserve && !paragraph.isEmpty()
            && newText.startsWith(QLatin1Char(' '));
        if (appendSpace || prepend)
            paragraph.append(QLatin1Char(' '));

        bool appendSpaceNext = !tspan->isTspan() && !preserve && newText.endsWith(QLatin1Char(' '));
        if (!preserve) {
            newText = newText.simplified();
            // A piece of nothing but blanks has already had its blank put in front if one was due;
            // passing it on as well would double it.
            if (newText.isEmpty())
                appendSpaceNext = false;
        }

        QTextLayout::FormatRange range;
        range.start = paragraph.length();
        range.length = newText.length();
        range.format.setFont(font);
        range.format.setTextOutline(p->pen());
        range.format.setForeground(p->brush());
        QVector<QTextLayout::FormatRange>& ranges = formatRanges.last();
        // The pending blank came from the piece before, so that piece's range grows over it: "a "
        // followed by "b" gives lengths 2 and 1, the second range starting at 2.
        if (appendSpace && !ranges.isEmpty()) {
            ++ranges.last().length;
        } else if (prepend) {
            --range.start;
            ++range.length;
        }
        ranges.append(range);

        appendSpace = appendSpaceNext;
        paragraph += newText;
        tspan->revertStyle(p, states);
    }

    if (states.svgFont) {
        // One line: an SVG font knows no line breaks and no text areas.
        const QString text = paragraphs.join(QLatin1Char('\n'));
        states.svgFont->draw(p, QPointF(px0, py0), text, p->font().pointSizeF() * scale, states.textAnchor);
    } else {
        qreal y = 0;
        // Both y and this flag outlive the loop, so paragraphs stack and only the very first line
        // is lifted by its ascent.
        bool initial = true;
        for (int i = 0; i < paragraphs.size(); ++i) {
            QTextLayout layout(paragraphs.at(i));
            layout.setFormats(formatRanges.at(i));
            QTextOption option = layout.textOption();
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (;;) {
                QTextLine line = layout.createLine();
                if (!line.isValid())
                    break;
                if (size.width() != 0)
                    line.setLineWidth(size.width());
            }
            layout.endLayout();

            // Lines are placed until one leaves the area; that one and all
            // after it are not drawn.
            bool endOfArea = false;
            int fitting = 0;
            for (; fitting < layout.lineCount(); ++fitting) {
                QTextLine line = layout.lineAt(fitting);
                qreal x = 0;
                if (alignment & Qt::AlignHCenter)
                    x -= 0.5 * line.naturalTextWidth();
                else if (alignment & Qt::AlignRight)
                    x -= line.naturalTextWidth();
                if (initial && m_type == TEXT)
                    y -= line.ascent(); // the position is the first baseline
                initial = false;
                line.setPosition(QPointF(x, y));
                if ((size.width() != 0 && line.naturalTextWidth() > size.width())
                    || (size.height() != 0 && y + line.height() > size.height())) {
                    endOfArea = true;
                    break;
                }
                y += 1.1 * line.height();
            }
            for (int l = 0; l < fitting; ++l)
                layout.lineAt(l).draw(p, QPointF(px, py0));
            if (endOfArea)
                break;
        }
    }

    p->setWorldTransform(oldTransform);
    p->setOpacity(oldOpacity);
    revertStyle(p, states);
}

} // namespace Zorlet
