#pragma once

// The presentation attributes of one element (fill, stroke, font, transform,
// opacity, ...), collected from its XML attributes and its "style" attribute,
// and the fixed sequence of steps that turns them into the node's styles and
// flags. An XML attribute beats the same property inside "style"; "id" beats
// "xml:id". Lives only while its element is parsed: the values are views into
// the element's attributes and into the declarations the set owns.
//
//     applyPresentationAttributes(node, xml.attributes(), handler);

#include <QString>
#include <QStringRef>
#include <QVector>
#include <QXmlStreamAttributes>

namespace Zorlet {

class QSvgHandler;
class QSvgNode;

// The keyword that leaves a property to the enclosing elements.
extern const QLatin1String kSvgInherit;

struct SvgCssDeclaration
{
    QString name;
    QString value;
};

class SvgAttributeSet
{
public:
    SvgAttributeSet(const QXmlStreamAttributes& attributes, QSvgHandler* handler);
    SvgAttributeSet(const SvgAttributeSet&) = delete;
    SvgAttributeSet& operator=(const SvgAttributeSet&) = delete;

    QString id;
    QStringRef color;
    QStringRef colorOpacity;
    QStringRef fill;
    QStringRef fillRule;
    QStringRef fillOpacity;
    QStringRef stroke;
    QStringRef strokeDashArray;
    QStringRef strokeDashOffset;
    QStringRef strokeLineCap;
    QStringRef strokeLineJoin;
    QStringRef strokeMiterLimit;
    QStringRef strokeOpacity;
    QStringRef strokeWidth;
    QStringRef vectorEffect;
    QStringRef fontFamily;
    QStringRef fontSize;
    QStringRef fontStyle;
    QStringRef fontWeight;
    QStringRef fontVariant;
    QStringRef textAnchor;
    QStringRef transform;
    QStringRef visibility;
    QStringRef opacity;
    QStringRef compOp;
    QStringRef display;
    QStringRef offset;
    QStringRef stopColor;
    QStringRef stopOpacity;
    QVector<SvgCssDeclaration> declarations;

private:
    // Stores value in the field the name selects; false for other names.
    bool assign(const QStringRef& name, const QStringRef& value);
};

// Splits a "style" value into name and value pairs with the CSS scanner. A
// fault ends the splitting, keeping the declarations before it.
void splitStyleDeclarations(const QString& style, QVector<SvgCssDeclaration>& declarations,
                            QSvgHandler* handler);

// Builds the set and runs the steps: colour, fill, stroke, font, transform,
// visibility, opacity, composition, display. Each style-making step replaces
// the node's style of its type as a whole. Always true.
bool applyPresentationAttributes(QSvgNode* node, const QXmlStreamAttributes& attributes, QSvgHandler* handler);

void applyFontAttributes(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler);
void applyTransformAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler);
void applyVisibilityAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler);
void applyOpacityAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler);
void applyCompOpAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler);
void applyDisplayAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler);

// The display keyword's code ("inline" 0 ... "none" 16, "inherit" 17); any
// other text gives 1 ("block").
int displayModeFromName(const QStringRef& name);

} // namespace Zorlet
