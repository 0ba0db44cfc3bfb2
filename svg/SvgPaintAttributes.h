#pragma once

// Colour values and the paint steps of the presentation attributes: "color"
// (what "currentColor" stands for), the fill group and the stroke group.
// Colours are read as "#rgb" and its longer forms, "rgb(...)" with numbers
// or percentages, "currentColor" or a colour keyword.
//
//     QColor c;
//     if (readSvgColor(QStringRef(&text), c, handler)) ...

#include <QColor>
#include <QStringRef>

namespace Zorlet {

class QSvgHandler;
class QSvgNode;
class SvgAttributeSet;

// True when the text gives a colour, which is then stored in color.
// "inherit" gives none. "rgb(...)" components are limited to 0..255.
bool readSvgColor(const QStringRef& text, QColor& color, QSvgHandler* handler);
// The colour with the opacity text (clamped to 0..1; a text that is not
// wholly a number gives 1) as its alpha.
bool readSvgColorWithOpacity(const QStringRef& colorText, const QStringRef& opacityText, QColor& color,
                             QSvgHandler* handler);

// "color" and "color-opacity": the current colour of the element and its
// content.
void applyColorAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler);
// "fill", "fill-rule", "fill-opacity": a new fill style whenever one is given.
void applyFillAttributes(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler);
// "stroke" and its eight companions: a new stroke style whenever one is
// given.
void applyStrokeAttributes(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler);

// The id in a paint reference or link: "(#id)", "( #id)" and "#id" all give
// id; the text runs to the first ")".
QString idFromUrl(const QStringRef& url);

} // namespace Zorlet
