#pragma once

// The timing shared by the two animation styles: begin and end on the
// document's animation clock, freeze, repeat count, and where between which
// two key values an animation stands at a given time.

#include <QtGlobal>

namespace Zorlet {

class QSvgAnimationTiming
{
public:
    // Milliseconds on the document's animation clock.
    QSvgAnimationTiming(int startMs, int endMs, int byMs);

    // Whether the animation takes part at time t (ms): not before it begins;
    // always when frozen or repeated indefinitely; otherwise while its
    // repetitions last. One without a running time is never active.
    bool isActive(qreal t) const;

    // Where the animation stands at time t among keyCount key values: the two
    // keys around it and the fraction between them. False when nothing
    // happens (before the beginning, after the end has been reached once, or
    // without keys). Reaching the end of the repetitions finishes the
    // animation for good.
    bool progress(qreal t, int keyCount, int* startKey, int* endKey, qreal* fraction);

    void setFreeze(bool freeze) { m_freeze = freeze; }
    bool freeze() const { return m_freeze; }
    // Negative: indefinitely.
    void setRepeatCount(qreal count) { m_repeatCount = count; }
    qreal repeatCount() const { return m_repeatCount; }
    bool isFinished() const { return m_finished; }

    qreal begin() const { return m_from; }
    qreal end() const { return m_to; }
    qreal by() const { return m_by; }
    qreal totalRunningTime() const { return m_totalRunningTime; }

private:
    qreal m_from;
    qreal m_to;
    qreal m_by;
    qreal m_totalRunningTime;
    bool m_finished = false;
    bool m_freeze = false;
    qreal m_repeatCount = 1;
};

} // namespace Zorlet
