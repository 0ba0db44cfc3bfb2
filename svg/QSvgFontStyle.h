#pragma once

// Font family, size, style, variant, weight and text anchor of a node. The
// size is a pixel size kept in the font's point-size field (the text node
// turns it into a pixel size when it lays text out). A family that names an
// SVG font of the document carries that font into the paint states, and the
// text node then draws with it.

#include "svg/QSvgFont.h"
#include "svg/QSvgStyleProperty.h"

#include <QFont>

namespace Zorlet {

class QSvgTinyDocument;

class QSvgFontStyle : public QSvgStyleProperty
{
public:
    // The weight codes "bolder" and "lighter"; they step the inherited weight.
    static constexpr int BOLDER = 1;
    static constexpr int LIGHTER = -1;

    QSvgFontStyle() = default;
    // A style bound to an SVG font of a document. The style holds a
    // reference on the font (a "font" element's font may be registered
    // nowhere); the document is not owned.
    QSvgFontStyle(QSvgFont* font, QSvgTinyDocument* document);

    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) override;
    void revert(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return FONT; }

    void setFamily(const QString& family);
    void setSize(qreal size);
    void setStyle(QFont::Style style);
    void setVariant(QFont::Capitalization variant);
    // An SVG weight (100..900), or BOLDER or LIGHTER.
    void setWeight(int weight);
    void setTextAnchor(Qt::Alignment anchor);

    QSvgFont* svgFont() const { return m_svgFont.get(); }
    QSvgTinyDocument* document() const { return m_document; }
    QFont qfont() const { return m_qfont; }
    int weight() const { return m_weight; }
    Qt::Alignment textAnchor() const { return m_textAnchor; }
    bool isFamilySet() const { return m_familySet; }
    bool isSizeSet() const { return m_sizeSet; }
    bool isStyleSet() const { return m_styleSet; }
    bool isVariantSet() const { return m_variantSet; }
    bool isWeightSet() const { return m_weightSet; }
    bool isTextAnchorSet() const { return m_textAnchorSet; }

    // QFont's weight for an SVG weight: 100 and 200 light, 500 and 600
    // demi-bold, 700 and 800 bold, 900 black, anything else normal.
    static int qtWeight(int svgWeight);

private:
    QSvgRefPtr<QSvgFont> m_svgFont;
    QSvgTinyDocument* m_document = nullptr;
    QFont m_qfont;
    int m_weight = 0;
    Qt::Alignment m_textAnchor = Qt::AlignLeft;

    QSvgFont* m_oldSvgFont = nullptr;
    QFont m_oldQFont;
    Qt::Alignment m_oldTextAnchor = Qt::AlignLeft;
    int m_oldWeight = 400;

    bool m_familySet = false;
    bool m_sizeSet = false;
    bool m_styleSet = false;
    bool m_variantSet = false;
    bool m_weightSet = false;
    bool m_textAnchorSet = false;
};

} // namespace Zorlet
