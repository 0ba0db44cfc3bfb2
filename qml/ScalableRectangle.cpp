/*
 * Paints a rectangle in device pixels, by one of three routes: a plain fill, Qt's own rectangle
 * calls with border and gradient, or a hand-built path when cut sides leave the corners unequal.
 * Setters store a value, ask for a repaint and signal; the painting reads the stored state. The
 * path is kept between paints, and m_pathDirty must be set whenever the size, radius or cuts it
 * was built from change.
 */
#include "qml/ScalableRectangle.h"

#include <QLinearGradient>
#include <QPainter>
#include <QQmlListReference>
#include <QVariant>

#include <cmath>

ScalableRectangle::ScalableRectangle(QQuickItem* parent)
    : DevicePixelPaintedItem(parent)
    , m_border(new ScalableRectangleBorder(this))
{
    // The border's signal only repaints, because the cut path does not depend on the border. A
    // radius change marks the path here, while setRadius() asks for the repaint itself.
    connect(this, &ScalableRectangle::cuttingChanged, this, [this] { update(); });
    connect(this, &ScalableRectangle::radiusChanged, this, &ScalableRectangle::makePathDirty);
    connect(m_border, &ScalableRectangleBorder::changed, this, [this] { update(); });
    connect(this, &QQuickItem::smoothChanged, this, [this] { update(); });
}

ScalableRectangle::~ScalableRectangle() = default;

void ScalableRectangle::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    emit colorChanged();
}

void ScalableRectangle::setGradient(QObject* gradient)
{
    if (gradient == m_gradient)
        return;
    // Without this the replaced gradient would go on triggering repaints of this item.
    if (m_gradient)
        disconnect(m_gradient, nullptr, this, nullptr);
    m_gradient = gradient;
    // QtQuick's Gradient announces changes of its stops with updated().
    if (gradient && gradient->metaObject()->indexOfSignal("updated()") >= 0)
        connect(gradient, SIGNAL(updated()), this, SLOT(update()));
    update();
    emit gradientChanged();
}

void ScalableRectangle::setRadius(qreal radius)
{
    if (!std::isfinite(radius) || radius < 0) {
        qWarning("ScalableRectangle: radius %g refused", radius);
        return;
    }
    if (radius == m_radius)
        return;
    m_radius = radius;
    update();
    emit radiusChanged();
}

void ScalableRectangle::setToolTipText(const QString& text)
{
    if (text == m_toolTipText)
        return;
    m_toolTipText = text;
    emit toolTipTextChanged();
}

void ScalableRectangle::setDescaleBorder(bool on)
{
    m_descaleBorder = on;
    emit descaleBorderChanged();
    update();
}

// The flag is a reference to one of the four cut members. The path is marked stale before the
// signal, which also brings the repaint through the constructor's connection.
void ScalableRectangle::setCut(bool& flag, bool on)
{
    if (flag == on)
        return;
    flag = on;
    m_pathDirty = true;
    emit cuttingChanged();
}

void ScalableRectangle::setCutLeft(bool on)
{
    setCut(m_cutLeft, on);
}

void ScalableRectangle::setCutRight(bool on)
{
    setCut(m_cutRight, on);
}

void ScalableRectangle::setCutTop(bool on)
{
    setCut(m_cutTop, on);
}

void ScalableRectangle::setCutBottom(bool on)
{
    setCut(m_cutBottom, on);
}

void ScalableRectangle::makePathDirty()
{
    m_pathDirty = true;
}

// Reads the stops through QML's property system, so no private QtQuick gradient class is needed. A
// missing gradient or one without a "stops" list gives an empty result, which callers take as
// "fill with the color".
QGradientStops ScalableRectangle::gradientStops() const
{
    QGradientStops stops;
    if (!m_gradient)
        return stops;
    const QQmlListReference list(m_gradient.data(), "stops");
    if (!list.isValid())
        return stops;
    for (int i = 0; i < list.count(); ++i) {
        const QObject* stop = list.at(i);
        if (!stop)
            continue;
        // A position of 1.2 becomes 1.0 and one of -0.1 becomes 0; one that is not finite drops
        // its stop.
        const qreal position = stop->property("position").toReal();
        if (std::isfinite(position))
            stops.append({qBound(0.0, position, 1.0), stop->property("color").value<QColor>()});
    }
    // QGradient expects ascending positions, while a skin may declare them in any order. The
    // stable sort keeps stops at equal positions in their declared order.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const QGradientStop& a, const QGradientStop& b) { return a.first < b.first; });
    return stops;
}

bool ScalableRectangle::hasGradientStops() const
{
    return !gradientStops().isEmpty();
}

bool ScalableRectangle::gradientIsHorizontal() const
{
    // Gradient.Horizontal is 1 in QtQuick's enumeration.
    return m_gradient && m_gradient->property("orientation").toInt() == Qt::Horizontal;
}

void ScalableRectangle::paintDevicePixels(QPainter* painter)
{
    // The painter's scale is undone so that one unit is one device pixel: at scale 1.5 an item of
    // 100 by 50 is drawn as 150 by 75.
    const QTransform t = painter->combinedTransform();
    const float sx = float(t.m11());
    const float sy = float(t.m22());
    painter->scale(1.0 / t.m11(), 1.0 / t.m22());

    const float w = float(width()) * sx;
    const float h = float(height()) * sy;
    if (w != m_cachedWidth || h != m_cachedHeight) {
        m_cachedWidth = w;
        m_cachedHeight = h;
        m_pathDirty = true;
    }

    // Cuts are not asked about here: with no radius the corners are square already, so the plain
    // fill gives the same shape.
    if (m_radius > 0 || m_border->isValid() || hasGradientStops()) {
        drawScaledRect(painter, float(m_radius) * sx, w, h, sx);
        return;
    }
    const bool antialiased = painter->testRenderHint(QPainter::Antialiasing);
    if (smooth())
        painter->setRenderHint(QPainter::Antialiasing, true);
    painter->fillRect(QRectF(0, 0, w, h), m_color);
    if (smooth())
        painter->setRenderHint(QPainter::Antialiasing, antialiased);
}

void ScalableRectangle::drawScaledRect(QPainter* painter, float r, float w, float h, float scale)
{
    const bool antialiased = painter->testRenderHint(QPainter::Antialiasing);
    if (smooth())
        painter->setRenderHint(QPainter::Antialiasing, true);

    // True when just one side of an opposite pair is cut, which leaves round and square corners in
    // one shape, something drawRoundedRect() cannot draw. With both sides of a pair cut, all four
    // corners are square and drawRect() below does.
    const bool cutShape = (r > 0 && m_cutLeft != m_cutRight) || m_cutTop != m_cutBottom;
    if (cutShape) {
        if (m_pathDirty)
            rebuildPath(r, w, h);
        painter->fillPath(m_path, m_color);
    } else {
        qreal penWidth = 0;
        if (m_border->isValid()) {
            // A border of 2 at scale 1.5 is 3 device pixels with descaleBorder and 2 without.
            penWidth = m_border->width() * (m_descaleBorder ? scale : 1.0);
            QPen pen(m_border->color(), penWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
            painter->setPen(pen);
        } else {
            painter->setPen(Qt::NoPen);
        }
        const QGradientStops stops = gradientStops();
        if (!stops.isEmpty()) {
            // The gradient runs over the full width or height, not over the inset box.
            QLinearGradient g(0, 0, gradientIsHorizontal() ? w : 0, gradientIsHorizontal() ? 0 : h);
            g.setStops(stops);
            painter->setBrush(g);
        } else {
            painter->setBrush(m_color);
        }
        // The pen is centred on the outline: inset by half its width so the
        // whole border lies inside the rectangle, as wide as asked.
        const qreal inset = penWidth / 2;
        // With a pen of 4 and a width of 100 the box spans 2 to 98 and the stroke covers 0 to 4 at
        // the left. The radius shrinks by the same inset, so that the border's outer edge keeps
        // the radius asked for.
        const QRectF box = QRectF(0, 0, w, h).adjusted(inset, inset, -inset, -inset);
        if (r > 0 && !(m_cutLeft && m_cutRight) && !(m_cutTop && m_cutBottom))
            painter->drawRoundedRect(box, std::max<qreal>(0, r - inset), std::max<qreal>(0, r - inset));
        else
            painter->drawRect(box);
    }

    if (smooth())
        painter->setRenderHint(QPainter::Antialiasing, antialiased);
}

void ScalableRectangle::rebuildPath(float r, float w, float h)
{
    // Arc boxes are as wide as the corner's diameter. With r 8 and only cutBottom set, the top
    // corners get boxes of 16 and the bottom ones 0. A zero box adds no arc, leaving the sharp
    // corner the move or line before it has reached.
    const float corner = 2 * r;
    const float tr = (m_cutRight || m_cutTop) ? 0 : corner;
    const float br = (m_cutRight || m_cutBottom) ? 0 : corner;
    const float tl = (m_cutLeft || m_cutTop) ? 0 : corner;
    const float bl = (m_cutLeft || m_cutBottom) ? 0 : corner;
    QPainterPath path;
    path.moveTo(w, tr);
    // Angles run counter-clockwise from three o'clock, so the outline goes from the right edge
    // over the top to the left. arcTo() itself draws the straight piece from the current point to
    // the arc's start.
    path.arcTo(QRectF(w - tr, 0, tr, tr), 0, 90);
    path.lineTo(tl, 0);
    path.arcTo(QRectF(0, 0, tl, tl), 90, 90);
    path.lineTo(0, h - bl);
    path.arcTo(QRectF(0, h - bl, bl, bl), 180, 90);
    path.lineTo(w - br, h);
    path.arcTo(QRectF(w - br, h - br, br, br), 270, 90);
    path.closeSubpath();
    m_path = path;
    m_pathDirty = false;
}
