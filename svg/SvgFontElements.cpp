// Fonts a document defines from glyph outlines: "font" and the elements
// inside it ("font-face", "font-face-name", "glyph", "missing-glyph").

#include "svg/QSvgFont.h"
#include "svg/QSvgFontStyle.h"
#include "svg/QSvgHandler.h"
#include "svg/QSvgNode.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/SvgElementFactories.h"
#include "svg/SvgFactoryHelpers.h"
#include "svg/SvgValueSyntax.h"

namespace Zorlet {

namespace {

// The first font registered under a name keeps it.
void registerFont(QSvgFontStyle* style)
{
    // Runs again after each step that can name the font, since a nameless one is passed over here.
    // A font with id "a" and family "B" is offered first as "a" and then as "B", each time only if
    // the name is still free.
    QSvgFont* font = style->svgFont();
    QSvgTinyDocument* doc = style->document();
    if (font && doc && !font->familyName().isEmpty() && !doc->svgFont(font->familyName()))
        doc->addSvgFont(font);
}

// The type is tested before the cast, which checks nothing itself. A non-null result also has a
// font, so the callers use svgFont() without testing it.
QSvgFontStyle* fontStyle(QSvgStyleProperty* style)
{
    if (!style || style->type() != QSvgStyleProperty::FONT)
        return nullptr;
    auto* fontStyle = static_cast<QSvgFontStyle*>(style);
    return fontStyle->svgFont() ? fontStyle : nullptr;
}

} // namespace

QSvgStyleProperty* createFontStyle(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    const qreal horizAdvX = numberAttribute(attributes, "horiz-adv-x", handler);
    QSvgTinyDocument* doc = parent ? parent->document() : nullptr;
    if (!doc)
        return nullptr;
    auto* font = new QSvgFont(horizAdvX);
    // The id serves as the family name until a "font-face" or "font-face-name" gives another. It
    // must be set before registerFont, which skips a font without a name.
    font->setFamilyName(elementIdOf(attributes));
    auto* style = new QSvgFontStyle(font, doc);
    registerFont(style);
    return style;
}

bool parseFontFace(QSvgStyleProperty* style, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    QSvgFontStyle* face = fontStyle(style);
    if (!face)
        return false;
    const QString family = attributes.value(QLatin1String("font-family")).toString();
    qreal unitsPerEm = numberAttribute(attributes, "units-per-em", handler);
    // A missing, out-of-range or literal 0 value arrives as 0 alike, and all of them become 1000
    // units.
    if (unitsPerEm == 0)
        unitsPerEm = 1000;
    // An empty family leaves the name from the id in place.
    if (!family.isEmpty())
        face->svgFont()->setFamilyName(family);
    face->svgFont()->setUnitsPerEm(unitsPerEm);
    registerFont(face);
    return true;
}

bool parseFontFaceName(QSvgStyleProperty* style, const QXmlStreamAttributes& attributes, QSvgHandler*)
{
    QSvgFontStyle* face = fontStyle(style);
    if (!face)
        return false;
    const QString name = attributes.value(QLatin1String("name")).toString();
    // A name given here replaces the one from an earlier "font-face".
    if (!name.isEmpty())
        face->svgFont()->setFamilyName(name);
    registerFont(face);
    return true;
}

bool parseStyleNothing(QSvgStyleProperty*, const QXmlStreamAttributes&, QSvgHandler*)
{
    return true;
}

bool parseGlyph(QSvgStyleProperty* style, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    QSvgFontStyle* face = fontStyle(style);
    if (!face)
        return false;
    // A ligature is kept under its first character; a missing glyph without
    // one under character 0.
    const QStringRef unicode = attributes.value(QLatin1String("unicode"));
    const QChar character = unicode.isEmpty() ? QChar(0) : unicode.at(0);

    bool present = false;
    qreal advance = numberAttribute(attributes, "horiz-adv-x", handler, &present);
    // -1 marks an advance that was not given, so that a written 0 stays apart from it.
    if (!present)
        advance = -1;

    const QStringRef data = attributes.value(QLatin1String("d"));
    QPainterPath path;
    // Qt's default is the odd-even rule, which would leave holes where contours of the same
    // direction overlap.
    path.setFillRule(Qt::WindingFill);
    bool inRange = true;
    readPathData(data, path, &inRange);
    // The range fault only warns; the glyph is still added, with the path as the reader left it.
    if (!inRange && handler)
        handler->warnNumberOutOfRange(QStringLiteral("d"), data);

    face->svgFont()->addGlyph(character, path, advance);
    return true;
}

} // namespace Zorlet
