/*
 * Overlays the font settings a node gives on those it inherits, in the painter's font and the
 * paint states. Each setter stores a value and raises a flag; apply saves the old state and
 * changes just the flagged parts, and revert restores the saved state whole.
 */
#include "svg/QSvgFontStyle.h"

#include <QPainter>

namespace Zorlet {

QSvgFontStyle::QSvgFontStyle(QSvgFont* font, QSvgTinyDocument* document)
    : m_svgFont(font), m_document(document)
{
}

void QSvgFontStyle::setFamily(const QString& family)
{
    m_qfont.setFamily(family);
    m_familySet = true;
}

void QSvgFontStyle::setSize(qreal size)
{
    // QFont refuses sizes of 0 and below; the size then keeps its default
    // while it counts as set.
    m_qfont.setPointSizeF(size);
    m_sizeSet = true;
}

void QSvgFontStyle::setStyle(QFont::Style style)
{
    m_qfont.setStyle(style);
    m_styleSet = true;
}

void QSvgFontStyle::setVariant(QFont::Capitalization variant)
{
    m_qfont.setCapitalization(variant);
    m_variantSet = true;
}

void QSvgFontStyle::setWeight(int weight)
{
    m_weight = weight;
    m_weightSet = true;
}

void QSvgFontStyle::setTextAnchor(Qt::Alignment anchor)
{
    m_textAnchor = anchor;
    m_textAnchorSet = true;
}

int QSvgFontStyle::qtWeight(int svgWeight)
{
    switch (svgWeight) {
    case 100:
    case 200:
        return QFont::Light;
    case 500:
    case 600:
        return QFont::DemiBold;
    case 700:
    case 800:
        return QFont::Bold;
    case 900:
        return QFont::Black;
    default:
        return QFont::Normal;
    }
}

void QSvgFontStyle::apply(QPainter* p, const QSvgNode*, QSvgPaintStates& states)
{
    m_oldQFont = p->font();
    m_oldSvgFont = states.svgFont;
    m_oldTextAnchor = states.textAnchor;
    m_oldWeight = states.fontWeight;

    if (m_textAnchorSet)
        states.textAnchor = m_textAnchor;

    // Starts from the inherited font so that parts not set here carry on from the enclosing node.
    QFont font = m_oldQFont;
    if (m_familySet) {
        // Without an SVG font this stores null, so a plain family also ends an inherited SVG font.
        states.svgFont = m_svgFont.get();
        font.setFamily(m_qfont.family());
    }
    if (m_sizeSet)
        font.setPointSizeF(m_qfont.pointSizeF());
    if (m_styleSet)
        font.setStyle(m_qfont.style());
    if (m_variantSet)
        font.setCapitalization(m_qfont.capitalization());

    if (m_weightSet) {
        // Written so that an unchecked weight from a file cannot overflow.
        if (m_weight == BOLDER)
            states.fontWeight = states.fontWeight >= 800 ? 900 : states.fontWeight + 100;
        else if (m_weight == LIGHTER)
            states.fontWeight = states.fontWeight <= 200 ? 100 : states.fontWeight - 100;
        else
            states.fontWeight = m_weight;
        // Bolder over an inherited 400 gives 500, which QFont receives as demi-bold; the number
        // itself stays in the states for a nested bolder or lighter to step from.
        font.setWeight(qtWeight(states.fontWeight));
    }

    p->setFont(font);
}

void QSvgFontStyle::revert(QPainter* p, QSvgPaintStates& states)
{
    // Unconditional, since apply saved all four whatever was set.
    p->setFont(m_oldQFont);
    states.svgFont = m_oldSvgFont;
    states.textAnchor = m_oldTextAnchor;
    states.fontWeight = m_oldWeight;
}

} // namespace Zorlet
