/*
 * Collects the stroke settings of a node in a QPen, with flags for what was set, and merges the
 * flagged ones into the painter's current pen. The setters fill the style first; apply then saves
 * the painter's pen and the stroke fields of the shared QSvgPaintStates and builds the new pen
 * from the inherited one, and revert puts the saved values back. QPen measures dashes and dash
 * offset in pen widths, so much of the work is converting between those and user units.
 */
#include "svg/QSvgStrokeStyle.h"

#include "svg/QSvgNumeric.h"

#include <QPainter>

namespace Zorlet {

namespace {

// Custom patterns count as well, because setDashPattern switches the pen to Qt::CustomDashLine.
bool isDashed(const QPen& pen)
{
    return pen.style() != Qt::SolidLine && pen.style() != Qt::NoPen;
}

// Sets the pattern scaled by factor on the pen, or a solid line when a
// length would not be finite.
void setScaledDashes(QPen& pen, QVector<qreal> dashes, qreal factor)
{
    for (qreal& d : dashes) {
        d *= factor;
        if (!isFinite(d)) {
            pen.setStyle(Qt::SolidLine);
            return;
        }
    }
    pen.setDashPattern(dashes);
}

// A width of 0 counts as 1, so that no caller divides by zero.
qreal widthOrOne(qreal width)
{
    return width == 0 ? 1 : width;
}

} // namespace

QSvgStrokeStyle::QSvgStrokeStyle(const QSvgStrokeStyle& other)
    : QSvgStyleProperty(other),
      m_stroke(other.m_stroke),
      m_strokeOpacity(other.m_strokeOpacity),
      m_strokeDashOffset(other.m_strokeDashOffset),
      m_style(other.m_style),
      m_gradientId(other.m_gradientId),
      m_gradientResolved(other.m_gradientResolved),
      m_vectorEffect(other.m_vectorEffect),
      m_strokeSet(other.m_strokeSet),
      m_dashArraySet(other.m_dashArraySet),
      m_dashOffsetSet(other.m_dashOffsetSet),
      m_lineCapSet(other.m_lineCapSet),
      m_lineJoinSet(other.m_lineJoinSet),
      m_miterLimitSet(other.m_miterLimitSet),
      m_opacitySet(other.m_opacitySet),
      m_widthSet(other.m_widthSet),
      m_vectorEffectSet(other.m_vectorEffectSet)
{
}

void QSvgStrokeStyle::setStroke(const QBrush& brush)
{
    m_stroke.setBrush(brush);
    // apply prefers m_style over the brush, so it has to be cleared for the new brush to show.
    m_style = nullptr;
    m_strokeSet = true;
}

void QSvgStrokeStyle::setPaintServer(QSvgFillStyleProperty* server)
{
    // With a null server, apply falls back to the brush held in m_stroke.
    m_style = server;
    m_strokeSet = true;
}

void QSvgStrokeStyle::setWidth(qreal width)
{
    if (!isFinite(width) || width < 0)
        return;
    m_stroke.setWidthF(width);
    m_widthSet = true;
}

void QSvgStrokeStyle::setDashArray(const QVector<qreal>& dashes)
{
    // Set before the checks, so that a refused list still overrides an inherited dash pattern,
    // with a solid line.
    m_dashArraySet = true;
    qreal sum = 0;
    for (qreal d : dashes) {
        if (!isFinite(d) || d < 0) {
            m_stroke.setStyle(Qt::SolidLine);
            return;
        }
        sum += d;
    }
    // An empty list ends here with a sum of 0, as does one whose finite entries overflow when
    // added.
    if (!(sum > 0) || !isFinite(sum)) {
        m_stroke.setStyle(Qt::SolidLine);
        return;
    }
    // QPen expects pairs of dash and gap, so 5, 3, 2 becomes 5, 3, 2, 5, 3, 2.
    QVector<qreal> pattern = dashes;
    if (pattern.size() % 2 == 1)
        pattern += dashes;

    // With a width of 2 set, the lengths 4, 2 are stored as 2, 1. Without a set width they stay in
    // user units until apply knows the inherited pen.
    const qreal w = m_stroke.widthF();
    setScaledDashes(m_stroke, pattern, m_widthSet && w != 0 && w != 1 ? 1 / w : 1);
}

void QSvgStrokeStyle::setDashArrayNone()
{
    m_stroke.setStyle(Qt::SolidLine);
    m_dashArraySet = true;
}

void QSvgStrokeStyle::setDashOffset(qreal offset)
{
    if (!isFinite(offset))
        return;
    m_strokeDashOffset = offset;
    m_dashOffsetSet = true;
}

void QSvgStrokeStyle::setLineCap(Qt::PenCapStyle cap)
{
    m_stroke.setCapStyle(cap);
    m_lineCapSet = true;
}

void QSvgStrokeStyle::setLineJoin(Qt::PenJoinStyle join)
{
    m_stroke.setJoinStyle(join);
    m_lineJoinSet = true;
}

void QSvgStrokeStyle::setMiterLimit(qreal limit)
{
    if (!isFinite(limit))
        return;
    m_stroke.setMiterLimit(limit);
    m_miterLimitSet = true;
}

void QSvgStrokeStyle::setOpacity(qreal opacity)
{
    m_strokeOpacity = opacity;
    m_opacitySet = true;
}

void QSvgStrokeStyle::setVectorEffect(bool nonScalingStroke)
{
    m_vectorEffect = nonScalingStroke;
    m_vectorEffectSet = true;
}

void QSvgStrokeStyle::apply(QPainter* p, const QSvgNode*, QSvgPaintStates& states)
{
    // Saved whether or not anything changes below, because revert writes all four back
    // unconditionally.
    m_oldStroke = p->pen();
    m_oldStrokeOpacity = states.strokeOpacity;
    m_oldStrokeDashOffset = states.strokeDashOffset;
    m_oldVectorEffect = states.nonScalingStroke;

    QPen pen = p->pen();
    const qreal oldWidth = widthOrOne(pen.widthF());
    // Converts a pattern from inherited widths to ours: going from width 4 to 2 gives 2, so a dash
    // of 3 widths (12 units) becomes 6 widths, still 12 units.
    const qreal scale = oldWidth / widthOrOne(m_stroke.widthF());

    // The opacity is in the states before the brush is fetched, since a paint server is handed the
    // same states.
    if (m_opacitySet)
        states.strokeOpacity = m_strokeOpacity;
    if (m_vectorEffectSet)
        states.nonScalingStroke = m_vectorEffect;
    if (m_strokeSet)
        pen.setBrush(m_style ? m_style->brush(p, states) : m_stroke.brush());
    if (m_widthSet)
        pen.setWidthF(m_stroke.widthF());

    bool dashOffsetNeeded = false;
    if (m_dashOffsetSet) {
        states.strokeDashOffset = m_strokeDashOffset;
        dashOffsetNeeded = true;
    }

    if (m_dashArraySet) {
        if (m_stroke.style() == Qt::SolidLine) {
            pen.setStyle(Qt::SolidLine);
        } else {
            // Our pattern is in our own pen widths when we set the width (or
            // the inherited pen is 1 wide); otherwise it was stored in user
            // units and has to be put in the inherited pen's widths.
            setScaledDashes(pen, m_stroke.dashPattern(), m_widthSet || oldWidth == 1 ? 1 : 1 / oldWidth);
            dashOffsetNeeded = true;
        }
    } else if (m_widthSet && isDashed(pen) && scale != 1) {
        // An inherited pattern keeps its user-space lengths at our width.
        setScaledDashes(pen, pen.dashPattern(), scale);
        dashOffsetNeeded = true;
    }

    if (m_lineCapSet)
        pen.setCapStyle(m_stroke.capStyle());
    if (m_lineJoinSet)
        pen.setJoinStyle(m_stroke.joinStyle());
    if (m_miterLimitSet)
        pen.setMiterLimit(m_stroke.miterLimit());

    // QPen turns any pen that receives a dash offset into a dashed one, so a
    // solid pen (or no pen) never gets one.
    if (dashOffsetNeeded && isDashed(pen)) {
        // The states hold the offset in user units while the pen takes widths: an offset of 6 at
        // width 3 becomes 2. When this node sets no offset of its own, the inherited one is
        // converted again for the new width or pattern.
        const qreal offset = states.strokeDashOffset / widthOrOne(pen.widthF());
        if (isFinite(offset))
            pen.setDashOffset(offset);
    }

    // A cosmetic pen keeps its width under any painter transform. The flag comes from the states,
    // so an inherited setting works too.
    pen.setCosmetic(states.nonScalingStroke);
    p->setPen(pen);
}

void QSvgStrokeStyle::revert(QPainter* p, QSvgPaintStates& states)
{
    p->setPen(m_oldStroke);
    states.strokeOpacity = m_oldStrokeOpacity;
    states.strokeDashOffset = m_oldStrokeDashOffset;
    states.nonScalingStroke = m_oldVectorEffect;
}

} // namespace Zorlet
