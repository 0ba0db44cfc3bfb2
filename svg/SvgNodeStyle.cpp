/*
 * Converts style text into typed values, and those values into a painter's pen and brush.
 * Attributes and style declarations both go through setProperty, which keeps an entry as it was
 * when it cannot read the new text. At paint time applyTo asks value() for the properties it
 * paints; results are not cached, so a change to an ancestor or a rule shows at the next paint. A
 * node's readAttributes has to run first, because it links the node and its rules; until then the
 * style answers from its own values alone.
 */
#include "svg/SvgNodeStyle.h"

#include "svg/QSvgNumeric.h"
#include "svg/SvgNode.h"
#include "svg/SvgStyleSheet.h"
#include "svg/SvgTreeDocument.h"
#include "svg/SvgTreeSyntax.h"

#include <QBrush>
#include <QColor>
#include <QGradient>
#include <QPainter>
#include <QPen>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace Zorlet {

namespace {

constexpr int kMaxPenWidth = (1 << 15) - 1;

// Returns an invalid colour for unknown text. The check comes first because setNamedColor logs a
// warning for a name it does not know.
QColor knownColour(const QString& text)
{
    QColor c;
    if (QColor::isValidColor(text))
        c.setNamedColor(text);
    return c;
}

// Opacities are alpha values; outside 0..1 QColor refuses them.
qreal clampedOpacity(const QVariant& v)
{
    // An unset or non-finite opacity counts as 0, so paint shows only if the lookup finds an
    // opacity somewhere. A value of 1.5 becomes 1.
    const qreal o = v.isValid() ? v.toDouble() : 0.0;
    return std::isfinite(o) ? std::clamp(o, 0.0, 1.0) : 0.0;
}

} // namespace

void SvgNodeStyle::readAttributes(const QXmlStreamReader& reader, SvgNode* node, SvgTreeDocument& document)
{
    SvgStyleSheet& sheet = document.styleSheet();
    m_node = node;
    // The rules are held by pointer, so they must outlive their use by this style, and later
    // changes to them take effect here too.
    m_defaultRule = sheet.defaultRule();
    m_kindRule = sheet.kindRule(node->kind());
    m_classRule = sheet.classRule(node->className());
    m_idRule = nullptr;

    static const char* const names[] = {"stroke",         "stroke-width", "stroke-linecap", "stroke-linejoin",
                                        "stroke-opacity", "fill",         "fill-opacity"};
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const char* name : names) {
        const QString value = attributes.value(QLatin1String(name)).toString();
        // An absent attribute reads as empty text. Skipping it leaves the entry unset, so that an
        // ancestor or a rule can supply the value.
        if (!value.isEmpty())
            setProperty(QLatin1String(name), value);
    }
    // Written even without the attribute, as 1, so the lookup for a node read here stops at its
    // own entry and does not reach ancestors or rules.
    m_values[FillRule] = attributes.value(QLatin1String("fill-rule")) == QLatin1String("evenodd") ? 0 : 1;
}

void SvgNodeStyle::setProperty(const QString& name, const QString& value)
{
    if (name == QLatin1String("stroke")) {
        if (value == QLatin1String("none")) {
            m_values[Stroke] = QVariant();
        } else {
            const QColor c = knownColour(value);
            if (c.isValid())
                m_values[Stroke] = c;
        }
    } else if (name == QLatin1String("stroke-width")) {
        m_values[StrokeWidth] = double(parseSvgLength(value));
    } else if (name == QLatin1String("stroke-linecap")) {
        if (value == QLatin1String("round"))
            m_values[StrokeLineCap] = int(Qt::RoundCap);
        else if (value == QLatin1String("square"))
            m_values[StrokeLineCap] = int(Qt::SquareCap);
        else if (value == QLatin1String("butt"))
            m_values[StrokeLineCap] = int(Qt::FlatCap);
    } else if (name == QLatin1String("stroke-linejoin")) {
        // Qt::SvgMiterJoin follows SVG in turning a join beyond the miter limit into a bevel,
        // where Qt::MiterJoin would clip it.
        if (value == QLatin1String("miter"))
            m_values[StrokeLineJoin] = int(Qt::SvgMiterJoin);
        else if (value == QLatin1String("round"))
            m_values[StrokeLineJoin] = int(Qt::RoundJoin);
        else if (value == QLatin1String("bevel"))
            m_values[StrokeLineJoin] = int(Qt::BevelJoin);
    } else if (name == QLatin1String("stroke-opacity") || name == QLatin1String("fill-opacity")) {
        bool ok = false;
        const double v = value.toDouble(&ok);
        // A number that is not finite is no number here.
        if (ok && std::isfinite(v))
            m_values[name == QLatin1String("fill-opacity") ? FillOpacity : StrokeOpacity] = v;
    } else if (name == QLatin1String("fill")) {
        // A fill starting with "url" matches neither branch, so the earlier fill stays.
        if (value == QLatin1String("none")) {
            m_values[Fill] = QVariant();
        } else if (!value.startsWith(QLatin1String("url"))) {
            const QColor c = knownColour(value);
            if (c.isValid())
                m_values[Fill] = QBrush(c);
        }
    } else if (name == QLatin1String("fill-rule")) {
        m_values[FillRule] = value == QLatin1String("evenodd") ? 0 : 1;
    }
}

// The index must lie in 0..Count - 1, as at() throws outside it. The parent is asked with
// inheritedOnly set: it climbs on through its own ancestors but leaves out its rules, which would
// otherwise win over the rules of this node.
QVariant SvgNodeStyle::value(int index, bool inheritedOnly) const
{
    const QVariant& own = m_values.at(size_t(index));
    if (own.isValid())
        return own;
    if (m_node && m_node->parentNode()) {
        const QVariant inherited = m_node->parentNode()->style().value(index, true);
        if (inherited.isValid())
            return inherited;
    }
    if (inheritedOnly)
        return QVariant();
    // The first rule that holds a value wins, from the most specific to the most general; null
    // rules are skipped.
    for (const SvgNodeStyle* rule : {m_idRule, m_classRule, m_kindRule, m_defaultRule}) {
        if (rule && rule->m_values.at(size_t(index)).isValid())
            return rule->m_values.at(size_t(index));
    }
    return QVariant();
}

void SvgNodeStyle::applyTo(QPainter* painter) const
{
    const QVariant strokeValue = value(Stroke);
    QColor stroke = strokeValue.isValid() ? strokeValue.value<QColor>() : QColor();
    const QVariant fillValue = value(Fill);
    QBrush brush = fillValue.isValid() ? fillValue.value<QBrush>() : QBrush();
    const qreal width = value(StrokeWidth).toDouble();
    const qreal fillOpacity = clampedOpacity(value(FillOpacity));

    // Starting from NoPen means a node without a stroke colour gets no outline, whatever width,
    // cap and join are set below.
    QPen pen(Qt::NoPen);
    if (stroke.isValid()) {
        pen.setStyle(Qt::SolidLine);
        stroke.setAlphaF(clampedOpacity(value(StrokeOpacity)));
        pen.setColor(stroke);
    }
    // Truncated to whole pixels, within what QPen takes (0 .. 2^15 - 1).
    pen.setWidth(std::clamp(saturatedInt(width), 0, kMaxPenWidth));
    // An unset cap or join converts to 0, which is Qt::FlatCap or Qt::MiterJoin.
    pen.setCapStyle(Qt::PenCapStyle(value(StrokeLineCap).toInt()));
    pen.setJoinStyle(Qt::PenJoinStyle(value(StrokeLineJoin).toInt()));

    // Gradient stops are multiplied by the opacity, so a stop alpha of 0.8 at opacity 0.5 becomes
    // 0.4. A plain colour has its alpha replaced instead, and at opacity 1 the brush keeps the
    // alpha it has.
    if (fillOpacity < 1) {
        const QGradient* gradient = brush.gradient();
        if (gradient && (gradient->type() == QGradient::LinearGradient || gradient->type() == QGradient::RadialGradient)) {
            QGradient faded = *gradient;
            QGradientStops stops = faded.stops();
            for (QGradientStop& stop : stops)
                stop.second.setAlphaF(stop.second.alphaF() * fillOpacity);
            faded.setStops(stops);
            brush = QBrush(faded);
        } else if (brush.style() != Qt::TexturePattern && brush.style() != Qt::NoBrush) {
            QColor c = brush.color();
            c.setAlphaF(fillOpacity);
            brush.setColor(c);
        }
    }
    painter->setPen(pen);
    painter->setBrush(brush);
}

bool SvgNodeStyle::parseDeclarations(const QString& text)
{
    // One pass over the characters. Space may stand before a name and between name and colon, so
    // "stroke : blue" works, while "stroke blue" fails at the "b".
    enum { BeforeName, InName, AfterName, InValue } state = BeforeName;
    QString name;
    QString value;
    for (const QChar c : text) {
        switch (state) {
        case BeforeName:
            if (!c.isSpace()) {
                name.append(c);
                state = InName;
            }
            break;
        case InName:
            if (c == QLatin1Char(':'))
                state = InValue;
            else if (c.isSpace())
                state = AfterName;
            else
                name.append(c);
            break;
        case AfterName:
            if (c == QLatin1Char(':'))
                state = InValue;
            else if (!c.isSpace())
                return false;
            break;
        case InValue:
            if (c == QLatin1Char(';')) {
                setProperty(name, value.trimmed());
                name.clear();
                value.clear();
                state = BeforeName;
            } else {
                value.append(c);
            }
            break;
        }
    }
    // The last declaration needs no closing semicolon, so what is left over is applied here.
    if (!name.isEmpty() && !value.trimmed().isEmpty())
        setProperty(name, value.trimmed());
    return true;
}

} // namespace Zorlet
