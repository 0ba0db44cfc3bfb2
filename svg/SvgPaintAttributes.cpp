/*
 * Turns the text of colour, fill and stroke attributes into QColor values and style objects
 * attached to a node. Fill and stroke each build at most one new style, set the fields whose text
 * is given and readable, and append it; a skipped field keeps the state the style was constructed
 * with. Both read paints through readPaint, which handles references and "none" and leaves the
 * rest to readSvgColor. applyColorAttribute changes the handler's colour stack instead, and must
 * run before the other two if their "currentColor" is to mean the element's own colour. The
 * handler may be null: warnings are then dropped.
 */
#include "svg/SvgPaintAttributes.h"

#include "svg/QSvgFillStyle.h"
#include "svg/QSvgHandler.h"
#include "svg/QSvgNode.h"
#include "svg/QSvgNumeric.h"
#include "svg/QSvgStrokeStyle.h"
#include "svg/SvgAttributeSet.h"
#include "svg/SvgValueSyntax.h"

namespace Zorlet {

namespace {

// Empty text and "inherit" are treated alike: the caller leaves that field of the new style unset.
inline bool given(const QStringRef& value)
{
    return !value.isEmpty() && value != kSvgInherit;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Expects "#" as the first character and skips it unchecked. The colour is written only on
// success, so a failed read leaves the caller's value alone.
bool readHexColor(const QStringRef& text, QColor& color)
{
    // At most 13 characters pass, the "#" and 12 digits, which keeps the copy below within the
    // buffer.
    if (text.size() >= 14)
        return false;
    // A character beyond Latin-1 ends the text.
    char digits[14];
    int n = 0;
    for (int i = 1; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        if (u > 0xff)
            break;
        digits[n++] = char(u);
    }

    // Reads two digits as one byte, so "7f" gives 7 * 16 + 15 = 127.
    auto pair = [&](int at, int* value) {
        const int hi = hexDigit(digits[at]);
        const int lo = hexDigit(digits[at + 1]);
        if (hi < 0 || lo < 0)
            return false;
        *value = hi * 16 + lo;
        return true;
    };

    int r = 0, g = 0, b = 0;
    switch (n) {
    // Multiplying by 17 doubles the digit: "a" is 10, and 10 * 17 = 170 = 0xaa. So "#fa0" equals
    // "#ffaa00".
    case 3: {
        r = hexDigit(digits[0]);
        g = hexDigit(digits[1]);
        b = hexDigit(digits[2]);
        if (r < 0 || g < 0 || b < 0)
            return false;
        r *= 17;
        g *= 17;
        b *= 17;
        break;
    }
    case 6:
        if (!pair(0, &r) || !pair(2, &g) || !pair(4, &b))
            return false;
        break;
    // With three or four digits to a component, only the two leading ones count, because a QColor
    // set by setRgb has 8 bits for each. "#123456789" gives 0x12, 0x45 and 0x78.
    case 9:
        if (!pair(0, &r) || !pair(3, &g) || !pair(6, &b))
            return false;
        break;
    case 12:
        if (!pair(0, &r) || !pair(4, &g) || !pair(8, &b))
            return false;
        break;
    default:
        return false;
    }
    color.setRgb(r, g, b);
    return true;
}

bool readRgbFunction(const QStringRef& text, QColor& color, QSvgHandler* handler)
{
    // Steps over "rgb(", which the caller has already matched. The closing bracket stays inside
    // the range.
    const QChar* begin = text.constData() + 4;
    const QChar* end = text.constData() + text.size();
    const QChar* str = begin;
    QVector<qreal> values = readNumberList(str, end);
    // A lone number is taken as a sign of percentages, as in "rgb(10%, 20%, 30%)". The text is
    // then read again from the start, and the factor 2.55 brings 0..100 to the scale of 0..255.
    if (values.size() == 1) {
        str = begin;
        values = readPercentList(str, end);
        for (qreal& v : values)
            v *= 2.55;
    }
    // Exactly three components are accepted; any other count gives no colour.
    if (values.size() != 3)
        return false;
    if (!allUsableSvgNumbers(values)) {
        if (handler)
            handler->warnNumberOutOfRange(QStringLiteral("colour"), text);
        return false;
    }
    // Components outside 0..255 are held at the nearest end, as colours are
    // clamped elsewhere; QColor would turn them into an invalid colour.
    auto component = [](qreal v) { return qBound(0, saturatedInt(v), 255); };
    color.setRgb(component(values[0]), component(values[1]), component(values[2]));
    return true;
}

// A paint reference, "none" or a colour for a fill or a stroke.
template <typename Style, typename SetBrush>
void readPaint(QSvgNode* node, const QStringRef& value, Style* style, QSvgHandler* handler, SetBrush setBrush)
{
    // The part after "url" goes to idFromUrl with its bracket still on.
    if (value.size() > 3 && value.startsWith(QLatin1String("url"))) {
        const QString id = idFromUrl(value.mid(3));
        if (QSvgFillStyleProperty* server = node->styleProperty(id)) {
            style->setPaintServer(server);
        } else {
            // No such style is known to the node at this point, so the id is kept and marked
            // unresolved rather than dropped.
            style->setGradientId(id);
            style->setGradientResolved(false);
        }
    } else if (value == QLatin1String("none")) {
        setBrush(QBrush(Qt::NoBrush));
    } else {
        // Unreadable text makes no call to setBrush, so the style can still tell it from "none",
        // which sets an empty brush.
        QColor color;
        if (readSvgColor(value, color, handler))
            setBrush(QBrush(color));
    }
}

// The number at the start of the text when it is in range; a warning
// otherwise.
bool readUsableNumber(const QStringRef& value, const char* attribute, QSvgHandler* handler, qreal* out)
{
    // On failure the output is left untouched, so callers may use it only after a true result.
    const qreal v = readSvgNumber(value);
    if (!isUsableSvgNumber(v)) {
        if (handler)
            handler->warnNumberOutOfRange(QLatin1String(attribute), value);
        return false;
    }
    *out = v;
    return true;
}

} // namespace

QString idFromUrl(const QStringRef& url)
{
    // Each leading part is optional, so "(#a)", "#a" and "a" all give "a".
    const QChar* str = url.constData();
    const QChar* end = str + url.size();
    while (str < end && str->isSpace())
        ++str;
    if (str < end && *str == QLatin1Char('('))
        ++str;
    while (str < end && str->isSpace())
        ++str;
    if (str < end && *str == QLatin1Char('#'))
        ++str;
    const QChar* start = str;
    // Without a closing bracket the id runs to the end of the text.
    while (str < end && *str != QLatin1Char(')'))
        ++str;
    return QString(start, int(str - start));
}

bool readSvgColor(const QStringRef& text, QColor& color, QSvgHandler* handler)
{
    const QStringRef colorStr = text.trimmed();
    if (colorStr.isEmpty())
        return false;

    // The first character picks the format, and a word that only shares it, such as "red" or
    // "coral", breaks out to the keyword lookup below.
    switch (colorStr.at(0).unicode()) {
    case '#':
        return readHexColor(colorStr, color);
    case 'c':
        if (colorStr == QLatin1String("currentColor")) {
            // Without a handler there is no current colour to ask for, so black stands in.
            color = handler ? handler->currentColor() : QColor(Qt::black);
            return true;
        }
        break;
    case 'i':
        if (colorStr == kSvgInherit)
            return false;
        break;
    case 'r':
        // The bracket test works on the trimmed text, so spaces around the whole value do no harm.
        if (colorStr.size() >= 7 && colorStr.endsWith(QLatin1Char(')'))
            && colorStr.startsWith(QLatin1String("rgb("))) {
            return readRgbFunction(colorStr, color, handler);
        }
        break;
    default:
        break;
    }

    const QString name = colorStr.toString();
    // Asked first, so that an unknown name costs no log line from QColor.
    if (!QColor::isValidColor(name))
        return false;
    color.setNamedColor(name);
    return color.isValid();
}

bool readSvgColorWithOpacity(const QStringRef& colorText, const QStringRef& opacityText, QColor& color,
                             QSvgHandler* handler)
{
    // A false result means that no colour was read. Trouble with the opacity alone still returns
    // true, since the colour itself is good.
    if (!readSvgColor(colorText, color, handler))
        return false;
    if (!opacityText.isEmpty()) {
        bool complete = false;
        qreal opacity = readSvgNumber(opacityText, &complete);
        // An out-of-range opacity is reported and ignored, which leaves the alpha that came with
        // the colour.
        if (!isUsableSvgNumber(opacity)) {
            if (handler)
                handler->warnNumberOutOfRange(QStringLiteral("color-opacity"), opacityText);
            return true;
        }
        // A number with something after it, such as "0.5x", is not used in part: the colour
        // becomes opaque.
        if (!complete)
            opacity = 1.0;
        color.setAlphaF(qBound(qreal(0), opacity, qreal(1)));
    }
    return true;
}

void applyColorAttribute(QSvgNode*, const SvgAttributeSet& attributes, QSvgHandler* handler)
{
    QColor color;
    if (!readSvgColorWithOpacity(attributes.color, attributes.colorOpacity, color, handler))
        return;
    // Replaces the top entry instead of adding one, so the stack keeps its depth. This relies on
    // an entry already being there for the element.
    if (handler) {
        handler->popColor();
        handler->pushColor(color);
    }
}

void applyFillAttributes(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler)
{
    // Without any of the three, no style is made. "inherit" is not empty, so it does lead to a
    // style, with that field left unset.
    if (attributes.fill.isEmpty() && attributes.fillRule.isEmpty() && attributes.fillOpacity.isEmpty())
        return;

    auto* prop = new QSvgFillStyle;

    if (given(attributes.fillRule)) {
        if (attributes.fillRule == QLatin1String("evenodd"))
            prop->setFillRule(Qt::OddEvenFill);
        else if (attributes.fillRule == QLatin1String("nonzero"))
            prop->setFillRule(Qt::WindingFill);
    }

    // The opacity is clamped after the range check, so "1.4" gives 1, while a number that is not
    // usable sets nothing.
    qreal opacity = 0;
    if (given(attributes.fillOpacity) && readUsableNumber(attributes.fillOpacity, "fill-opacity", handler, &opacity))
        prop->setFillOpacity(qBound(qreal(0), opacity, qreal(1)));

    if (given(attributes.fill))
        readPaint(node, attributes.fill, prop, handler, [prop](const QBrush& b) { prop->setBrush(b); });

    node->appendStyleProperty(prop, attributes.id);
}

void applyStrokeAttributes(QSvgNode* node, const SvgAttributeSet& attributes, QSvgHandler* handler)
{
    // As for the fill, one non-empty attribute is enough to make a style, and with none of them
    // the node gets no stroke style at all.
    if (attributes.stroke.isEmpty() && attributes.strokeDashArray.isEmpty()
        && attributes.strokeDashOffset.isEmpty() && attributes.strokeLineCap.isEmpty()
        && attributes.strokeLineJoin.isEmpty() && attributes.strokeMiterLimit.isEmpty()
        && attributes.strokeOpacity.isEmpty() && attributes.strokeWidth.isEmpty()
        && attributes.vectorEffect.isEmpty()) {
        return;
    }

    auto* prop = new QSvgStrokeStyle;

    if (given(attributes.stroke))
        readPaint(node, attributes.stroke, prop, handler, [prop](const QBrush& b) { prop->setStroke(b); });

    // The width comes before the dashes: the pattern is kept in widths.
    if (given(attributes.strokeWidth)) {
        SvgLengthUnit unit;
        // The unit is required by the call but not used here; the returned number is taken as the
        // width.
        const qreal width = readSvgLength(attributes.strokeWidth, unit, handler);
        if (isUsableSvgNumber(width))
            prop->setWidth(width);
        else if (handler)
            handler->warnNumberOutOfRange(QStringLiteral("stroke-width"), attributes.strokeWidth);
    }

    if (given(attributes.strokeDashArray)) {
        // "none" is passed on explicitly, unlike an absent attribute, which leaves the dashes
        // unset.
        if (attributes.strokeDashArray == QLatin1String("none")) {
            prop->setDashArrayNone();
        } else {
            QVector<qreal> dashes = readNumberList(attributes.strokeDashArray);
            // One unusable number drops the whole list, since leaving out a single entry would
            // swap dashes and gaps after it.
            if (!allUsableSvgNumbers(dashes)) {
                if (handler)
                    handler->warnNumberOutOfRange(QStringLiteral("stroke-dasharray"), attributes.strokeDashArray);
            } else {
                // Dashes and gaps alternate, so an odd list is repeated to make pairs: "5 3 2"
                // becomes 5 3 2 5 3 2.
                if (dashes.size() & 1)
                    dashes += dashes;
                prop->setDashArray(dashes);
            }
        }
    }

    // No test for "inherit" is needed for the join or the cap: a word that matches no branch sets
    // nothing.
    const QStringRef join = attributes.strokeLineJoin;
    if (join == QLatin1String("miter"))
        prop->setLineJoin(Qt::SvgMiterJoin);
    else if (join == QLatin1String("round"))
        prop->setLineJoin(Qt::RoundJoin);
    else if (join == QLatin1String("bevel"))
        prop->setLineJoin(Qt::BevelJoin);

    const QStringRef cap = attributes.strokeLineCap;
    if (cap == QLatin1String("butt"))
        prop->setLineCap(Qt::FlatCap);
    else if (cap == QLatin1String("round"))
        prop->setLineCap(Qt::RoundCap);
    else if (cap == QLatin1String("square"))
        prop->setLineCap(Qt::SquareCap);

    // Shared by the three reads below. Each uses it only after its own successful read, so a value
    // left from an earlier one is never applied.
    qreal number = 0;
    if (given(attributes.strokeDashOffset)
        && readUsableNumber(attributes.strokeDashOffset, "stroke-dashoffset", handler, &number)) {
        prop->setDashOffset(number);
    }

    if (attributes.vectorEffect == QLatin1String("non-scaling-stroke"))
        prop->setVectorEffect(true);
    else if (attributes.vectorEffect == QLatin1String("none"))
        prop->setVectorEffect(false);

    // The miter limit is passed on without clamping, unlike the opacity below.
    if (given(attributes.strokeMiterLimit)
        && readUsableNumber(attributes.strokeMiterLimit, "stroke-miterlimit", handler, &number)) {
        prop->setMiterLimit(number);
    }

    if (given(attributes.strokeOpacity)
        && readUsableNumber(attributes.strokeOpacity, "stroke-opacity", handler, &number)) {
        prop->setOpacity(qBound(qreal(0), number, qreal(1)));
    }

    // Appended last, once all fields are set, under the element's id.
    node->appendStyleProperty(prop, attributes.id);
}

} // namespace Zorlet
