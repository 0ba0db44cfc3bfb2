/*
 * Builds the nodes of the SVG tree from the attributes of their elements. The factories read
 * numbers and lengths through the shared helpers, work out the geometry and hand it with the
 * parent to the new node. A missing or unusable number becomes 0, so a shape is still created;
 * unusable ones are reported if there is a handler. Container factories read no attributes, and
 * the functions at the end serve elements that make no node or only act on their parent.
 */
#include "svg/SvgElementFactories.h"

#include "svg/QSvgCircle.h"
#include "svg/QSvgDefs.h"
#include "svg/QSvgEllipse.h"
#include "svg/QSvgG.h"
#include "svg/QSvgHandler.h"
#include "svg/QSvgLine.h"
#include "svg/QSvgNumeric.h"
#include "svg/QSvgPath.h"
#include "svg/QSvgPolygon.h"
#include "svg/QSvgPolyline.h"
#include "svg/QSvgRect.h"
#include "svg/QSvgSwitch.h"
#include "svg/QSvgText.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgTspan.h"
#include "svg/SvgFactoryHelpers.h"
#include "svg/SvgValueSyntax.h"

#include <QPolygonF>

#include <array>

namespace Zorlet {

// Tests and reports only; the caller chooses what replaces a refused value.
bool usableNumber(qreal value, const QStringRef& text, const char* attribute, QSvgHandler* handler)
{
    if (isUsableSvgNumber(value))
        return true;
    if (handler)
        handler->warnNumberOutOfRange(QLatin1String(attribute), text);
    return false;
}

// A missing attribute is no fault: the empty text ends the condition before the check that warns.
// "present" is false for a refused number too, so it means that a usable value was given.
qreal numberAttribute(const QXmlStreamAttributes& attributes, const char* name, QSvgHandler* handler, bool* present)
{
    const QStringRef text = attributes.value(QLatin1String(name));
    const qreal value = readSvgNumber(text);
    const bool ok = !text.isEmpty() && usableNumber(value, text, name, handler);
    if (present)
        *present = ok;
    return ok ? value : 0;
}

// With "pixels" the range is checked after the conversion, on the value that is returned. Without
// it the bare number comes back, and a caller that cares about the unit has to take it from
// unitOut.
qreal lengthAttribute(const QXmlStreamAttributes& attributes, const char* name, bool pixels, QSvgHandler* handler,
                      bool* present, SvgLengthUnit* unitOut)
{
    const QStringRef text = attributes.value(QLatin1String(name));
    SvgLengthUnit unit = SvgLengthUnit::Px;
    qreal value = readSvgLength(text, unit, handler);
    if (pixels)
        value = lengthToPixels(value, unit);
    const bool ok = !text.isEmpty() && usableNumber(value, text, name, handler);
    if (present)
        *present = ok;
    if (unitOut)
        *unitOut = unit;
    return ok ? value : 0;
}

// An empty "id" counts as missing and gives way to "xml:id"; the result is empty when neither is
// given.
QString elementIdOf(const QXmlStreamAttributes& attributes)
{
    const QStringRef id = attributes.value(QLatin1String("id"));
    return id.isEmpty() ? attributes.value(QLatin1String("xml:id")).toString() : id.toString();
}

namespace {

// Several plain numbers at once, in the order of the names.
template <size_t N>
std::array<qreal, N> numberAttributes(const QXmlStreamAttributes& attributes, const char* const (&names)[N],
                                      QSvgHandler* handler)
{
    // N comes from the list of names, so callers that unpack the array must bind exactly as many
    // variables as they pass names.
    std::array<qreal, N> values;
    for (size_t i = 0; i < N; ++i)
        values[i] = numberAttribute(attributes, names[i], handler);
    return values;
}

// Numbers are taken in pairs and a last one without a partner is dropped: "0,0 10,0 5" gives two
// points. A single unusable number empties the whole polygon.
QPolygonF pointsAttribute(const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    const QStringRef text = attributes.value(QLatin1String("points"));
    const QVector<qreal> points = readNumberList(text);
    QPolygonF polygon;
    if (!allUsableSvgNumbers(points)) {
        if (handler)
            handler->warnNumberOutOfRange(QStringLiteral("points"), text);
        return polygon;
    }
    polygon.reserve(points.size() / 2);
    for (int i = 0; i + 1 < points.size(); i += 2)
        polygon.append(QPointF(points.at(i), points.at(i + 1)));
    return polygon;
}

} // namespace

// The parent is ignored because this node is the document itself. Width and height are read first,
// since they supply the view box when the attribute gives none.
QSvgNode* createSvgNode(QSvgNode*, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    // "baseProfile" is not looked at: every profile is accepted.
    auto* doc = new QSvgTinyDocument;

    // Sides beyond what an image can have count as absent, so the drawing
    // takes its size from the view box or its content.
    auto side = [&](const char* name, SvgLengthUnit* unit, qreal* value) {
        const QStringRef text = attributes.value(QLatin1String(name));
        if (text.isEmpty())
            return false;
        qreal v = readSvgLength(text, *unit, handler);
        // Points stay unconverted here; the view box made from the sides accounts for them further
        // down.
        if (*unit != SvgLengthUnit::Pt)
            v = lengthToPixels(v, *unit);
        if (!usableNumber(v, text, name, handler))
            return false;
        if (qAbs(v) > QSvgHandler::kMaxRootSide) {
            if (handler)
                handler->warnInput(QStringLiteral("%1 \"%2\" beyond %3, taken as absent")
                                       .arg(QLatin1String(name), text.toString())
                                       .arg(QSvgHandler::kMaxRootSide));
            return false;
        }
        *value = v;
        return true;
    };

    SvgLengthUnit unit = SvgLengthUnit::Px;
    qreal width = 0;
    qreal height = 0;
    if (side("width", &unit, &width))
        doc->setWidth(saturatedInt(width));
    if (side("height", &unit, &height))
        doc->setHeight(saturatedInt(height));

    bool viewBoxSet = false;
    const QStringRef viewBoxText = attributes.value(QLatin1String("viewBox"));
    if (!viewBoxText.isEmpty()) {
        // Blanks become commas and empty parts are skipped, so "0, 0 100 50" and "0,0,100,50" both
        // give four parts. Another number of parts leaves the view box unset without a warning.
        QString text = viewBoxText.toString();
        for (QChar& c : text) {
            if (c == QLatin1Char(' ') || c == QLatin1Char('\r') || c == QLatin1Char('\n')
                || c == QLatin1Char('\t')) {
                c = QLatin1Char(',');
            }
        }
        const QVector<QStringRef> parts = text.splitRef(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.size() == 4) {
            qreal box[4];
            bool ok = true;
            for (int i = 0; i < 4; ++i) {
                // Units inside the view box are read and dropped; only the numbers count.
                SvgLengthUnit ignored;
                box[i] = readSvgLength(parts.at(i).trimmed(), ignored, handler);
                ok = ok && isUsableSvgNumber(box[i]);
            }
            if (ok) {
                doc->setViewBox(QRectF(box[0], box[1], box[2], box[3]));
                viewBoxSet = true;
            } else if (handler) {
                handler->warnNumberOutOfRange(QStringLiteral("viewBox"), viewBoxText);
            }
        }
    }
    // A side that is absent or was refused is still 0 here, and then no view box is made. For
    // 100pt by 80pt the document keeps 100 by 80 as its size, while the box becomes 125 by 100.
    if (!viewBoxSet && width != 0 && height != 0) {
        if (unit == SvgLengthUnit::Pt) {
            width *= 1.25;
            height *= 1.25;
        }
        doc->setViewBox(QRectF(0, 0, width, height));
    }

    if (handler)
        handler->setDefaultLengthUnit(SvgLengthUnit::Px);
    return doc;
}

QSvgNode* createGNode(QSvgNode* parent, const QXmlStreamAttributes&, QSvgHandler*)
{
    return new QSvgG(parent);
}

QSvgNode* createDefsNode(QSvgNode* parent, const QXmlStreamAttributes&, QSvgHandler*)
{
    return new QSvgDefs(parent);
}

QSvgNode* createSwitchNode(QSvgNode* parent, const QXmlStreamAttributes&, QSvgHandler*)
{
    return new QSvgSwitch(parent);
}

QSvgNode* createCircleNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    // The node takes the enclosing square: centre 10, 10 with radius 4 gives a corner at 6, 6 and
    // sides of 8. A missing radius gives an empty square at the centre.
    const auto [cx, cy, r] = numberAttributes(attributes, {"cx", "cy", "r"}, handler);
    return new QSvgCircle(parent, QRectF(cx - r, cy - r, 2 * r, 2 * r));
}

QSvgNode* createEllipseNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    const auto [cx, cy, rx, ry] = numberAttributes(attributes, {"cx", "cy", "rx", "ry"}, handler);
    return new QSvgEllipse(parent, QRectF(cx - rx, cy - ry, 2 * rx, 2 * ry));
}

QSvgNode* createLineNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    const auto [x1, y1, x2, y2] = numberAttributes(attributes, {"x1", "y1", "x2", "y2"}, handler);
    return new QSvgLine(parent, QLineF(x1, y1, x2, y2));
}

QSvgNode* createPathNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    const QStringRef data = attributes.value(QLatin1String("d"));
    QPainterPath path;
    // SVG fills by the nonzero rule unless told otherwise, whereas a QPainterPath starts with
    // odd-even.
    path.setFillRule(Qt::WindingFill);
    bool inRange = true;
    const bool recognised = readPathData(data, path, &inRange);
    // At most one warning is given, a number out of range taking precedence over an unknown
    // command. The node is created in each case, with whatever the path holds.
    if (!inRange && handler)
        handler->warnNumberOutOfRange(QStringLiteral("d"), data);
    else if (!recognised && handler)
        handler->warnInput(QStringLiteral("path data with an unknown command; read up to it"));
    return new QSvgPath(parent, path);
}

QSvgNode* createPolygonNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    return new QSvgPolygon(parent, pointsAttribute(attributes, handler));
}

QSvgNode* createPolylineNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    return new QSvgPolyline(parent, pointsAttribute(attributes, handler));
}

QSvgNode* createRectNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    // Width and height may carry units and are turned into pixels; position and radii are read as
    // plain numbers.
    const qreal width = lengthAttribute(attributes, "width", true, handler);
    const qreal height = lengthAttribute(attributes, "height", true, handler);
    const qreal x = numberAttribute(attributes, "x", handler);
    const qreal y = numberAttribute(attributes, "y", handler);
    bool hasRx = false;
    bool hasRy = false;
    // The flags tell a radius written as 0 from a missing one: rx="0" with ry="5" keeps 0, while
    // ry="5" alone sets both to 5.
    qreal rx = numberAttribute(attributes, "rx", handler, &hasRx);
    qreal ry = numberAttribute(attributes, "ry", handler, &hasRy);

    // One radius given stands for both, as it was written: each axis then
    // limits its own copy, so a tall rectangle keeps the full radius on its
    // long side when the short side cuts the other.
    if (!hasRx && hasRy)
        rx = ry;
    else if (!hasRy && hasRx)
        ry = rx;
    if (rx > width / 2)
        rx = width / 2;
    if (ry > height / 2)
        ry = height / 2;

    // A rectangle without extent on a side has square corners: the
    // relative radii would divide by zero.
    int cornerX = 0;
    int cornerY = 0;
    // Corners are handed on as percentages of half a side. For 20 by 100 with rx="15" both radii
    // start at 15, rx is cut to 10, and the corners become 100 and 15 * 100 / 50 = 30.
    if (width != 0 && height != 0) {
        cornerX = saturatedInt(rx * 100 / (width / 2));
        cornerY = saturatedInt(ry * 100 / (height / 2));
    }
    return new QSvgRect(parent, QRectF(x, y, width, height), cornerX, cornerY);
}

QSvgNode* createTextNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    // The numbers are used as written, without conversion of their unit.
    const qreal x = lengthAttribute(attributes, "x", false, handler);
    const qreal y = lengthAttribute(attributes, "y", false, handler);
    return new QSvgText(parent, QPointF(x, y));
}

QSvgNode* createTextAreaNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    // The cast holds because createTextNode returns a QSvgText in each case; keep it so when
    // changing that function. A missing width or height makes that side of the area 0.
    auto* text = static_cast<QSvgText*>(createTextNode(parent, attributes, handler));
    const qreal width = lengthAttribute(attributes, "width", false, handler);
    const qreal height = lengthAttribute(attributes, "height", false, handler);
    text->setTextArea(QSizeF(width, height));
    return text;
}

QSvgNode* createTspanNode(QSvgNode* parent, const QXmlStreamAttributes&, QSvgHandler*)
{
    return new QSvgTspan(parent, true);
}

// Shares the signature of the factories but creates nothing, so code that calls through that
// signature has to expect null.
QSvgNode* createNoNode(QSvgNode*, const QXmlStreamAttributes&, QSvgHandler*)
{
    return nullptr;
}

// Reports success without touching the node, which sets it apart from a parse function that
// refuses its element with false.
bool parseNothing(QSvgNode*, const QXmlStreamAttributes&, QSvgHandler*)
{
    return true;
}

// The type is tested before the cast, and a break anywhere but directly inside a text area is
// refused. The parent gets the line break; no node is created for it.
bool parseTbreak(QSvgNode* parent, const QXmlStreamAttributes&, QSvgHandler*)
{
    if (!parent || parent->type() != QSvgNode::TEXTAREA)
        return false;
    static_cast<QSvgText*>(parent)->addLineBreak();
    return true;
}

} // namespace Zorlet
