/*
 * Turns a time on the animation clock into a repetition position, and that into a pair of key
 * indices with a fraction between them. Begin, running time and repeat count drive both queries,
 * and progress latches m_finished once the repetitions are over.
 */
#include "svg/QSvgAnimationTiming.h"

#include <QtGlobal>

#include <cmath>

namespace Zorlet {

QSvgAnimationTiming::QSvgAnimationTiming(int startMs, int endMs, int byMs)
    : m_from(startMs), m_to(endMs), m_by(byMs),
      // An end before the beginning runs for no time at all rather than
      // backwards, which would pick keys before the first one.
      m_totalRunningTime(qMax<qreal>(0, qreal(endMs) - qreal(startMs)))
{
}

bool QSvgAnimationTiming::isActive(qreal t) const
{
    if (t < m_from)
        return false;
    if (m_freeze || m_repeatCount < 0)
        return true;
    if (m_totalRunningTime == 0)
        return false;
    return (t - m_from) / m_totalRunningTime <= m_repeatCount;
}

bool QSvgAnimationTiming::progress(qreal t, int keyCount, int* startKey, int* endKey, qreal* fraction)
{
    if (t < m_from || m_finished)
        return false;

    qreal frame = m_totalRunningTime == 0 ? 0 : (t - m_from) / m_totalRunningTime;
    if (m_repeatCount >= 0 && frame > m_repeatCount) {
        m_finished = true;
        frame = m_repeatCount;
    }
    // Exactly 1 stays 1 and so reaches the last key; 1.25 becomes 0.25.
    if (frame > 1)
        frame -= std::floor(frame);
    if (keyCount < 1 || !std::isfinite(frame))
        return false;

    // With 3 keys a frame of 0.75 gives position 1.5: keys 1 and 2, fraction 0.5.
    const qreal position = frame * (keyCount - 1);
    *startKey = qBound(0, int(std::floor(position)), keyCount - 1);
    *endKey = qBound(0, int(std::ceil(position)), keyCount - 1);
    *fraction = position > 1 ? position - std::floor(position) : position;
    return true;
}

} // namespace Zorlet
