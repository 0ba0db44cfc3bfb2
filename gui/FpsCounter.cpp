/*
 * Keeps a queue of event durations with running totals, so the rate needs no pass over the
 * records. A hit appends a record, updateWindow() drops the oldest ones and recomputes the rate,
 * and emitIfChanged() compares it with the rate saved beforehand. The rate is kept per millisecond
 * and scaled to seconds when read.
 */
#include "gui/FpsCounter.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>

namespace Zorlet {

namespace {

int64_t steadyMilliseconds()
{
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

FpsCounter::FpsCounter(QObject* parent) : QObject(parent), m_clock(&steadyMilliseconds)
{
    m_lastHit = m_clock();
}

FpsCounter::~FpsCounter() = default;

void FpsCounter::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(&steadyMilliseconds);
    m_lastHit = m_clock();
}

float FpsCounter::hit()
{
    return hit(-1);
}

// A given duration leaves m_lastHit alone, so the next measured hit still counts from the last
// measured one.
float FpsCounter::hit(int duration)
{
    if (duration == -1) {
        const int64_t now = m_clock();
        // A clock read across a very long pause still gives one record.
        duration = int(std::clamp<int64_t>(now - m_lastHit, 0, std::numeric_limits<int32_t>::max()));
        m_lastHit = now;
    } else if (duration < 0) {
        return value();
    }
    const double before = m_rate;
    m_records.push_back({1, int32_t(duration)});
    m_totalEvents += 1;
    m_totalTime += duration;
    updateWindow();
    emitIfChanged(before);
    return value();
}

void FpsCounter::setTimeout(int milliseconds)
{
    if (milliseconds == m_timeout)
        return;
    const double before = m_rate;
    m_timeout = milliseconds;
    updateWindow();
    emitIfChanged(before);
}

void FpsCounter::reset()
{
    const double before = m_rate;
    m_records.clear();
    m_totalEvents = 0;
    m_totalTime = 0;
    m_rate = 0.0;
    m_lastHit = m_clock();
    if (before != 0.0)
        emit valueChanged(0.0f);
}

void FpsCounter::updateWindow()
{
    if (m_records.empty())
        return;
    // With a timeout of 1000, a third 400 ms record makes 1200; dropping the oldest leaves 2
    // events in 800 ms, a value of 2.5.
    while (m_totalTime > m_timeout && m_records.size() > 1) {
        const Record& oldest = m_records.front();
        m_totalEvents -= oldest.count;
        m_totalTime -= oldest.duration;
        m_records.pop_front();
    }
    // Records that all lasted 0 ms give rate 0 instead of a division by zero.
    m_rate = m_totalTime > 0 ? double(m_totalEvents) / double(m_totalTime) : 0.0;
}

void FpsCounter::emitIfChanged(double rateBefore)
{
    if (m_rate != rateBefore)
        emit valueChanged(value());
}

} // namespace Zorlet
