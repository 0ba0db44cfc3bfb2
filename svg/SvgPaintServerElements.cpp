// The paint servers of a document: "linearGradient", "radialGradient" and
// "solidColor", and the "stop" elements that fill a gradient.

#include "svg/QSvgAnimation.h"
#include "svg/QSvgGradientStyle.h"
#include "svg/QSvgHandler.h"
#include "svg/QSvgNode.h"
#include "svg/QSvgSolidColorStyle.h"
#include "svg/QSvgStyleSelector.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/SvgAttributeSet.h"
#include "svg/SvgElementFactories.h"
#include "svg/SvgFactoryHelpers.h"
#include "svg/SvgPaintAttributes.h"
#include "svg/SvgValueSyntax.h"

#include <QLinearGradient>
#include <QRadialGradient>

#include <cfloat>

namespace Zorlet {

namespace {

// A gradient coordinate: the value when the attribute gives a usable one,
// else the default.
qreal coordinate(const QXmlStreamAttributes& attributes, const char* name, qreal fallback, bool fraction,
                 QSvgHandler* handler)
{
    const QStringRef text = attributes.value(QLatin1String(name));
    if (text.isEmpty())
        return fallback;
    const qreal value = fraction ? readNumberOrFraction(text, handler) : readSvgNumber(text);
    return usableNumber(value, text, name, handler) ? value : fallback;
}

// What every gradient element shares: its colour, the gradient it takes stops
// and matrix from, its own matrix, spread and units.
QSvgGradientStyle* finishGradient(QGradient* gradient, QSvgNode* parent, const QXmlStreamAttributes& attributes,
                                  QSvgHandler* handler)
{
    gradient->setInterpolationMode(QGradient::ComponentInterpolation);
    auto* style = new QSvgGradientStyle(gradient);

    QColor color;
    if (readSvgColorWithOpacity(attributes.value(QLatin1String("color")),
                                attributes.value(QLatin1String("color-opacity")), color, handler)
        && handler) {
        handler->popColor();
        handler->pushColor(color);
    }

    QTransform matrix;
    const QStringRef link = attributes.value(QLatin1String("xlink:href"));
    if (!link.isEmpty()) {
        QSvgFillStyleProperty* linked = parent ? parent->styleProperty(link.toString()) : nullptr;
        if (linked && linked->type() == QSvgStyleProperty::GRADIENT) {
            auto* source = static_cast<QSvgGradientStyle*>(linked);
            if (!source->stopLink().isEmpty()) {
                style->setStopLink(source->stopLink(), handler ? handler->document() : nullptr);
            } else if (source->gradientStopsSet()) {
                // Without stops of its own a gradient reports Qt's default
                // pair, which must not become the start of this one's list.
                gradient->setStops(source->qgradient()->stops());
                style->setGradientStopsSet(true);
            }
            matrix = source->qtransform();
        } else {
            // Perhaps further down the file: looked up when first drawn.
            style->setStopLink(link.toString(), handler ? handler->document() : nullptr);
        }
    }

    const QStringRef transform = attributes.value(QLatin1String("gradientTransform"));
    if (!transform.isEmpty()) {
        bool usable = true;
        const QTransform own = readTransformList(transform.trimmed(), &usable);
        if (usable)
            matrix = own;
        else if (handler)
            handler->warnNumberOutOfRange(QStringLiteral("gradientTransform"), transform);
    }
    if (!matrix.isIdentity())
        style->setTransform(matrix);

    const QStringRef spread = attributes.value(QLatin1String("spreadMethod"));
    if (spread == QLatin1String("pad"))
        gradient->setSpread(QGradient::PadSpread);
    else if (spread == QLatin1String("reflect"))
        gradient->setSpread(QGradient::ReflectSpread);
    else if (spread == QLatin1String("repeat"))
        gradient->setSpread(QGradient::RepeatSpread);

    // Qt's newer object mode applies the gradient's matrix inside the
    // bounding box, as SVG wants; the older one would apply it in user
    // space.
    const QStringRef units = attributes.value(QLatin1String("gradientUnits"));
    if (units.isEmpty() || units == QLatin1String("objectBoundingBox"))
        gradient->setCoordinateMode(QGradient::ObjectMode);
    return style;
}

} // namespace

QSvgStyleProperty* createLinearGradient(QSvgNode* parent, const QXmlStreamAttributes& attributes,
                                        QSvgHandler* handler)
{
    const qreal x1 = coordinate(attributes, "x1", 0, true, handler);
    const qreal y1 = coordinate(attributes, "y1", 0, true, handler);
    const qreal x2 = coordinate(attributes, "x2", 1, true, handler);
    const qreal y2 = coordinate(attributes, "y2", 0, true, handler);
    return finishGradient(new QLinearGradient(x1, y1, x2, y2), parent, attributes, handler);
}

QSvgStyleProperty* createRadialGradient(QSvgNode* parent, const QXmlStreamAttributes& attributes,
                                        QSvgHandler* handler)
{
    const qreal cx = coordinate(attributes, "cx", 0.5, false, handler);
    const qreal cy = coordinate(attributes, "cy", 0.5, false, handler);
    const qreal r = coordinate(attributes, "r", 0.5, false, handler);
    const qreal fx = coordinate(attributes, "fx", cx, false, handler);
    const qreal fy = coordinate(attributes, "fy", cy, false, handler);
    return finishGradient(new QRadialGradient(cx, cy, r, fx, fy), parent, attributes, handler);
}

QSvgStyleProperty* createSolidColor(QSvgNode*, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    QStringRef opacity = attributes.value(QLatin1String("solid-opacity"));
    if (opacity.isEmpty())
        opacity = attributes.value(QLatin1String("opacity"));
    QColor color;
    if (!readSvgColorWithOpacity(attributes.value(QLatin1String("solid-color")), opacity, color, handler))
        return nullptr;
    return new QSvgSolidColorStyle(color);
}

bool parseStop(QSvgStyleProperty* style, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    if (!style || style->type() != QSvgStyleProperty::GRADIENT)
        return false;
    auto* gradientStyle = static_cast<QSvgGradientStyle*>(style);
    QGradient* gradient = gradientStyle->qgradient();

    // Stops are not nodes of the tree; a stand-in with the stop's id and
    // class lets the style sheets select them. Their declarations come after
    // the stop's own attributes and so win.
    QXmlStreamAttributes combined = attributes;
    if (handler && !handler->selector()->styleSheets.isEmpty()) {
        QSvgAnimation standIn;
        standIn.setNodeId(elementIdOf(attributes));
        standIn.setXmlClass(attributes.value(QLatin1String("class")).toString());
        QCss::StyleSelector::NodePtr cssNode;
        cssNode.ptr = &standIn;
        for (const QCss::Declaration& declaration : handler->selector()->declarationsForNode(cssNode)) {
            const QVector<QCss::Value>& values = declaration.d->values;
            if (declaration.d->property.isEmpty() || values.size() != 1)
                continue;
            QString text = values.first().toString();
            if (values.first().type == QCss::Value::Uri)
                text = QStringLiteral("url(") + text + QLatin1Char(')');
            combined.append(declaration.d->property, text);
        }
    }
    const SvgAttributeSet set(combined, handler);

    bool complete = true;
    qreal offset = readNumberOrFraction(set.offset, handler, &complete);
    if (!complete || !usableNumber(offset, set.offset, "offset", handler))
        offset = 0;

    QColor color;
    const QString black = QStringLiteral("#000000");
    const QStringRef colorText = set.stopColor.isEmpty() ? QStringRef(&black) : set.stopColor;
    if (!readSvgColorWithOpacity(colorText, set.stopOpacity, color, handler))
        color = QColor();

    // Positions must rise: a stop at or before the last one goes just after
    // it, and one pushed past the end moves the last stop back to make room.
    offset = qBound(qreal(0), offset, qreal(1));
    QGradientStops stops = gradientStyle->gradientStopsSet() ? gradient->stops() : QGradientStops();
    if (gradientStyle->gradientStopsSet() && !stops.isEmpty() && offset <= stops.last().first)
        offset = stops.last().first + FLT_EPSILON;
    if (offset > 1) {
        if (stops.size() == 1 || (stops.size() > 1 && stops.at(stops.size() - 2).first < 1 - FLT_EPSILON)) {
            stops.last().first = 1 - FLT_EPSILON;
            gradient->setStops(stops);
        }
        offset = 1;
    }
    gradient->setColorAt(offset, color);
    gradientStyle->setGradientStopsSet(true);
    return true;
}

} // namespace Zorlet
