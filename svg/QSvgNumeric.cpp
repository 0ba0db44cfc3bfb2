/*
 * Tests a polygon or matrix number by number, failing it at the first infinite or NaN value.
 */
#include "svg/QSvgNumeric.h"

namespace Zorlet {

bool isFinite(const QPolygonF& polygon)
{
    // An empty polygon passes as finite.
    for (const QPointF& p : polygon) {
        if (!isFinite(p))
            return false;
    }
    return true;
}

bool isFinite(const QTransform& t)
{
    return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m13())
        && std::isfinite(t.m21()) && std::isfinite(t.m22()) && std::isfinite(t.m23())
        && std::isfinite(t.m31()) && std::isfinite(t.m32()) && std::isfinite(t.m33());
}

} // namespace Zorlet
