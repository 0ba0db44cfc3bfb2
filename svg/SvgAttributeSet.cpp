/*
 * Gathers an element's presentation values and turns them into styles and flags of its node. The
 * "style" text is split first and the XML attributes follow, both stored through one name table,
 * so the later pass overwrites the earlier one. The apply steps then read the fields: most append
 * a new style property under the element's id, while visibility and display set the node directly.
 * An absent value mostly leaves the node as it is. Numbers out of range are dropped, with a
 * warning if there is a handler, and the other properties still take effect.
 */
#include "svg/SvgAttributeSet.h"

#include "svg/QSvgCompOpStyle.h"
#include "svg/QSvgFontStyle.h"
#include "svg/QSvgHandler.h"
#include "svg/QSvgNode.h"
#include "svg/QSvgOpacityStyle.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgTransformStyle.h"
#include "svg/SvgPaintAttributes.h"
#include "svg/SvgValueSyntax.h"

#include <QtGui/private/qcssparser_p.h>

#include <QLocale>

namespace Zorlet {

// A const at namespace scope is private to its file by default; the extern declaration in the
// included header is what makes it visible to others.
const QLatin1String kSvgInherit("inherit");

namespace {

// Pairs a property name with a pointer to the member that holds its value, so that one loop can
// fill them all. A new property needs a member in the class and a row in the table below.
struct FieldName
{
    const char* name;
    QStringRef SvgAttributeSet::*field;
};

// Every name but "id" and "xml:id", which have rules of their own.
const FieldName kFields[] = {
    {"color", &SvgAttributeSet::color},
    {"color-opacity", &SvgAttributeSet::colorOpacity},
    {"comp-op", &SvgAttributeSet::compOp},
    {"display", &SvgAttributeSet::display},
    {"fill", &SvgAttributeSet::fill},
    {"fill-rule", &SvgAttributeSet::fillRule},
    {"fill-opacity", &SvgAttributeSet::fillOpacity},
    {"font-family", &SvgAttributeSet::fontFamily},
    {"font-size", &SvgAttributeSet::fontSize},
    {"font-style", &SvgAttributeSet::fontStyle},
    {"font-weight", &SvgAttributeSet::fontWeight},
    {"font-variant", &SvgAttributeSet::fontVariant},
    {"offset", &SvgAttributeSet::offset},
    {"opacity", &SvgAttributeSet::opacity},
    {"stroke", &SvgAttributeSet::stroke},
    {"stroke-dasharray", &SvgAttributeSet::strokeDashArray},
    {"stroke-dashoffset", &SvgAttributeSet::strokeDashOffset},
    {"stroke-linecap", &SvgAttributeSet::strokeLineCap},
    {"stroke-linejoin", &SvgAttributeSet::strokeLineJoin},
    {"stroke-miterlimit", &SvgAttributeSet::strokeMiterLimit},
    {"stroke-opacity", &SvgAttributeSet::strokeOpacity},
    {"stroke-width", &SvgAttributeSet::strokeWidth},
    {"stop-color", &SvgAttributeSet::stopColor},
    {"stop-opacity", &SvgAttributeSet::stopOpacity},
    {"text-anchor", &SvgAttributeSet::textAnchor},
    {"transform", &SvgAttributeSet::transform},
    {"vector-effect", &SvgAttributeSet::vectorEffect},
    {"visibility", &SvgAttributeSet::visibility},
};

// True when a value is there to be applied. An empty one and "inherit" both leave the property
// unset on the style. The comparison is exact, without trimming.
inline bool given(const QStringRef& value)
{
    return !value.isEmpty() && value != kSvgInherit;
}

} // namespace

// The order of the passes makes the precedence, because assign overwrites: style="fill:red" with
// fill="blue" ends as blue. An empty XML attribute overwrites too, so fill="" hides the red.
SvgAttributeSet::SvgAttributeSet(const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    const QStringRef style = attributes.value(QLatin1String("style"));
    if (!style.isEmpty()) {
        // Filled in one go before a view is taken: appending later could move the strings' owners
        // and leave the views dangling.
        splitStyleDeclarations(style.toString(), declarations, handler);
        // The list is complete: the views below stay valid while it lives.
        for (const SvgCssDeclaration& declaration : qAsConst(declarations)) {
            if (!declaration.name.isEmpty())
                assign(QStringRef(&declaration.name), QStringRef(&declaration.value));
        }
    }

    for (const QXmlStreamAttribute& attribute : attributes) {
        const QStringRef name = attribute.qualifiedName();
        // An "id" always overwrites while "xml:id" only fills an empty one, so the result is the
        // same in whichever order the two appear.
        if (name == QLatin1String("id")) {
            id = attribute.value().toString();
        } else if (name == QLatin1String("xml:id")) {
            if (id.isEmpty())
                id = attribute.value().toString();
        } else {
            assign(name, attribute.value());
        }
    }
}

// The field keeps a view and not a copy, so the text behind the value has to outlive the set.
// Names are compared with case; geometry attributes such as "cx" are not in the table and fall
// through to false.
bool SvgAttributeSet::assign(const QStringRef& name, const QStringRef& value)
{
    if (name.isEmpty())
        return false;
    const ushort first = name.at(0).unicode();
    for (const FieldName& f : kFields) {
        // The first letter is a cheap filter that spares most of the full comparisons.
        if (uchar(f.name[0]) == first && name == QLatin1String(f.name)) {
            this->*(f.field) = value;
            return true;
        }
    }
    return false;
}

// Reads a name, a ":", and a value up to the next ";", and appends a pair only when all of it was
// there. "fill:red;stroke" therefore gives one pair: the text ends where the second ":" is
// expected.
void splitStyleDeclarations(const QString& style, QVector<SvgCssDeclaration>& declarations,
                            QSvgHandler* handler)
{
    // The parser of the handler is used again when there is one, and its symbols are replaced by
    // init. The local one only serves calls without a handler and has to live as long as the
    // reference to its symbols.
    QCss::Parser ownParser;
    QCss::Parser& parser = handler ? handler->cssParser() : ownParser;
    parser.init(style);
    const QVector<QCss::Symbol>& symbols = parser.symbols;
    const int n = symbols.size();
    int i = 0;
    auto skipSpace = [&]() {
        while (i < n && symbols.at(i).token == QCss::S)
            ++i;
    };

    declarations.reserve(10);
    for (;;) {
        skipSpace();
        if (i >= n)
            break;
        SvgCssDeclaration declaration;
        // Whatever token comes next is taken as the name. In "fill:red;;stroke:blue" that is the
        // second ";", no ":" follows it, and the splitting ends with only the fill kept.
        declaration.name = symbols.at(i++).lexem();
        skipSpace();
        if (i >= n || symbols.at(i).token != QCss::COLON)
            break;
        ++i;
        skipSpace();
        if (i >= n)
            break;
        // The value starts with whatever token comes next, a ";" included.
        declaration.value = symbols.at(i++).lexem();
        // Tokens are joined as they stand, inner spaces included, so a list such as "5 3" stays
        // two numbers. The last value needs no ";".
        while (i < n && symbols.at(i).token != QCss::SEMICOLON)
            declaration.value += symbols.at(i++).lexem();
        if (i < n)
            ++i;
        declarations.append(declaration);
    }
}

// The set is a local object, so a step must copy what it wants to keep: its views end with this
// call.
bool applyPresentationAttributes(QSvgNode* node, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    const SvgAttributeSet set(attributes, handler);
    applyColorAttribute(node, set, handler);
    applyFillAttributes(node, set, handler);
    applyStrokeAttributes(node, set, handler);
    applyFontAttributes(node, set, handler);
    applyTransformAttribute(node, set, handler);
    applyVisibilityAttribute(node, set, handler);
    applyOpacityAttribute(node, set, handler);
    applyCompOpAttribute(node, set, handler);
    applyDisplayAttribute(node, set, handler);
    return true;
}

// All font properties go into one style object, which is appended once at the end. With none of
// the six present the node gets no font style at all.
void applyFontAttributes(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler)
{
    if (attributes.fontFamily.isEmpty() && attributes.fontSize.isEmpty() && attributes.fontStyle.isEmpty()
        && attributes.fontWeight.isEmpty() && attributes.fontVariant.isEmpty()
        && attributes.textAnchor.isEmpty()) {
        return;
    }

    QSvgFontStyle* font = nullptr;
    // A family that names a font defined in the document ties the style to that font. Otherwise,
    // or without a document, an empty style is made; the family name is set on it in both cases.
    if (!attributes.fontFamily.isEmpty()) {
        QSvgTinyDocument* doc = node->document();
        QSvgFont* svgFont = doc ? doc->svgFont(attributes.fontFamily.toString()) : nullptr;
        if (svgFont)
            font = new QSvgFontStyle(svgFont, doc);
    }
    if (!font)
        font = new QSvgFontStyle;

    if (given(attributes.fontFamily))
        font->setFamily(attributes.fontFamily.trimmed().toString());

    if (given(attributes.fontSize)) {
        const QStringRef value = attributes.fontSize;
        qreal size = 0;
        // Looking at the first letter is fine because given() has ruled out an empty value. A word
        // that starts like a keyword but is none, such as "smaller", leaves the size at 0 and is
        // refused below with a warning.
        switch (value.at(0).unicode()) {
        case 'x':
            if (value == QLatin1String("xx-small"))
                size = 6.9;
            else if (value == QLatin1String("x-small"))
                size = 8.3;
            else if (value == QLatin1String("x-large"))
                size = 17.3;
            else if (value == QLatin1String("xx-large"))
                size = 20.7;
            break;
        case 's':
            if (value == QLatin1String("small"))
                size = 10;
            break;
        case 'm':
            if (value == QLatin1String("medium"))
                size = 12;
            break;
        case 'l':
            if (value == QLatin1String("large"))
                size = 14.4;
            break;
        default: {
            SvgLengthUnit unit;
            size = readSvgLength(value, unit, handler);
            break;
        }
        }
        // Sizes of 0 and below draw nothing; huge ones would make the text
        // layout work without end.
        if (size > 0 && size <= QSvgHandler::kMaxFontSize)
            font->setSize(size);
        else if (handler)
            handler->warnInput(QStringLiteral("font-size \"%1\" outside (0, 10000], ignored").arg(value.toString()));
    }

    // Unknown words set nothing and give no warning; variant and anchor below treat them the same
    // way.
    if (given(attributes.fontStyle)) {
        const QStringRef value = attributes.fontStyle;
        if (value == QLatin1String("normal"))
            font->setStyle(QFont::StyleNormal);
        else if (value == QLatin1String("italic"))
            font->setStyle(QFont::StyleItalic);
        else if (value == QLatin1String("oblique"))
            font->setStyle(QFont::StyleOblique);
    }

    if (given(attributes.fontWeight)) {
        const QStringRef value = attributes.fontWeight;
        bool isInt = false;
        const int weight = value.toInt(&isInt, 10);
        if (isInt) {
            // Widened to 64 bits first, because the lowest int has no positive counterpart for
            // qAbs to return.
            if (qAbs(qint64(weight)) <= qint64(kSvgNumberLimit))
                font->setWeight(weight);
            else if (handler)
                handler->warnNumberOutOfRange(QStringLiteral("font-weight"), value);
        } else if (value == QLatin1String("normal")) {
            font->setWeight(400);
        } else if (value == QLatin1String("bold")) {
            font->setWeight(700);
        } else if (value == QLatin1String("bolder")) {
            font->setWeight(QSvgFontStyle::BOLDER);
        } else if (value == QLatin1String("lighter")) {
            font->setWeight(QSvgFontStyle::LIGHTER);
        }
    }

    if (given(attributes.fontVariant)) {
        if (attributes.fontVariant == QLatin1String("normal"))
            font->setVariant(QFont::MixedCase);
        else if (attributes.fontVariant == QLatin1String("small-caps"))
            font->setVariant(QFont::SmallCaps);
    }

    if (given(attributes.textAnchor)) {
        if (attributes.textAnchor == QLatin1String("start"))
            font->setTextAnchor(Qt::AlignLeft);
        else if (attributes.textAnchor == QLatin1String("middle"))
            font->setTextAnchor(Qt::AlignHCenter);
        else if (attributes.textAnchor == QLatin1String("end"))
            font->setTextAnchor(Qt::AlignRight);
    }

    // Appended even when each value was refused or "inherit"; the style then carries no settings
    // from this element.
    node->appendStyleProperty(font, attributes.id);
}

// A list with an unusable number is dropped whole rather than applied in part. An identity matrix
// adds no style, as it would change nothing.
void applyTransformAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler)
{
    if (attributes.transform.isEmpty())
        return;
    bool usable = true;
    const QTransform matrix = readTransformList(attributes.transform.trimmed(), &usable);
    if (!usable) {
        if (handler)
            handler->warnNumberOutOfRange(QStringLiteral("transform"), attributes.transform);
        return;
    }
    if (!matrix.isIdentity())
        node->appendStyleProperty(new QSvgTransformStyle(matrix), attributes.id);
}

// The parent's flag is copied now and not looked up later, so the parent must have its own
// visibility before its children are parsed. A node without a parent becomes visible unless the
// value hides it.
void applyVisibilityAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler*)
{
    const QStringRef value = attributes.visibility;
    QSvgNode* parent = node->parent();
    if (parent && (value.isEmpty() || value == kSvgInherit))
        node->setVisible(parent->isVisible());
    else if (value == QLatin1String("hidden") || value == QLatin1String("collapse"))
        node->setVisible(false);
    else
        node->setVisible(true);
}

// Text that is no number, "inherit" included, is ignored without a warning. Usable numbers are
// pulled into 0 to 1, so "1.5" becomes 1 and "-0.2" becomes 0.
void applyOpacityAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler)
{
    if (attributes.opacity.isEmpty())
        return;
    bool ok = false;
    const qreal opacity = QLocale::c().toDouble(attributes.opacity.trimmed(), &ok);
    if (!ok)
        return;
    if (!isUsableSvgNumber(opacity)) {
        if (handler)
            handler->warnNumberOutOfRange(QStringLiteral("opacity"), attributes.opacity);
        return;
    }
    node->appendStyleProperty(new QSvgOpacityStyle(qBound(qreal(0), opacity, qreal(1))), attributes.id);
}

void applyCompOpAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler*)
{
    if (attributes.compOp.isEmpty())
        return;
    const QString value = attributes.compOp.trimmed().toString();
    // Tested again after trimming: a value of spaces alone passes the first test.
    if (value.isEmpty())
        return;
    node->appendStyleProperty(new QSvgCompOpStyle(compositionModeFromName(value)), attributes.id);
}

int displayModeFromName(const QStringRef& name)
{
    // The position in the table is the code. The null entry holds place 11, which no keyword
    // gives; without it "table-column-group" would slip from 12 to 11 and "none" from 16 to 15.
    static const char* const names[] = {
        "inline",    "block",           "list-item",          "run-in",
        "compact",   "marker",          "table",              "inline-table",
        "table-row", "table-header-group", "table-footer-group", nullptr,
        "table-column-group", "table-column", "table-cell",    "table-caption",
        "none",      "inherit",
    };
    for (int code = 0; code < int(sizeof(names) / sizeof(names[0])); ++code) {
        if (names[code] && name == QLatin1String(names[code]))
            return code;
    }
    return QSvgNode::BlockMode;
}

// A blank value keeps the node's present mode, while an unknown word does set one, the fallback of
// the lookup.
void applyDisplayAttribute(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler*)
{
    if (attributes.display.isEmpty())
        return;
    const QStringRef value = attributes.display.trimmed();
    if (!value.isEmpty())
        node->setDisplayMode(displayModeFromName(value));
}

} // namespace Zorlet
