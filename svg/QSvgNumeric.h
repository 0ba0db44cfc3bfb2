#pragma once

// Guards that keep values which are not finite away from QPainter, and the
// saturating conversion used wherever the engine cuts a real to an integer.

#include <QLineF>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <cmath>
#include <climits>

namespace Zorlet {

inline bool isFinite(qreal v) { return std::isfinite(v); }
inline bool isFinite(const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }
inline bool isFinite(const QSizeF& s) { return std::isfinite(s.width()) && std::isfinite(s.height()); }
inline bool isFinite(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width())
        && std::isfinite(r.height());
}
inline bool isFinite(const QLineF& l) { return isFinite(l.p1()) && isFinite(l.p2()); }
bool isFinite(const QPolygonF& polygon);
bool isFinite(const QTransform& t);

// Truncates towards zero; NaN gives 0, values beyond int's range its limits.
inline int saturatedInt(qreal v)
{
    if (std::isnan(v))
        return 0;
    if (v >= qreal(INT_MAX))
        return INT_MAX;
    if (v <= qreal(INT_MIN))
        return INT_MIN;
    return int(v);
}

// Rounds to the nearest integer with the same saturation.
inline int saturatedRound(qreal v)
{
    return saturatedInt(std::isfinite(v) ? std::round(v) : v);
}

} // namespace Zorlet
