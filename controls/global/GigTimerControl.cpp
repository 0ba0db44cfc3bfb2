#include "controls/global/GigTimerControl.h"

#include "controls/ControlValues.h"
#include "engine/EngineListener.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QStringList>

#include <cmath>
#include <cstdlib>

namespace {

// Hours and minutes of a time text; the seconds a user may type are ignored.
struct TypedTime
{
    int hours = 0;
    int minutes = 0;
    bool hoursGiven = false;
    bool minutesGiven = false;
    bool anyGiven() const { return hoursGiven || minutesGiven; }
};

TypedTime readTime(const QString& text)
{
    TypedTime t;
    const QStringList parts = text.split(QLatin1Char(':'));
    // A text without ":" names the hours only.
    t.hours = parts.value(0).trimmed().toInt(&t.hoursGiven, 10);
    if (parts.size() > 1)
        t.minutes = parts.at(1).trimmed().toInt(&t.minutesGiven, 10);
    return t;
}

using controlvalue::isOn;
using controlvalue::setOn;
using controlvalue::setText;
using controlvalue::textOf;

State trigger()
{
    return makeTriggerActionState(0, 0, "Idle", "Triggered");
}

State noYes()
{
    return makeTwoStateState(0, 0, "No", "Yes");
}

} // namespace

GigTimerControl::GigTimerControl(Key key, ZorletTimer* timer, vyr::INode* parent, EngineListener* listener,
                                 StateMap* map, WallClock wallClock)
    : ZorletNode(parent, "GigTimer", map, listener),
      TimeReceiver(key, timer),
      m_wallClock(wallClock ? std::move(wallClock) : WallClock([] { return QTime::currentTime(); }))
{
    // Forced and unlisted: a set's timer never outlives the session.
    createPropertyFlags(m_startTimer, "StartTimer", trigger(), Observe | Force);
    createPropertyFlags(m_endTimer, "EndTimer", trigger(), Observe | Force);
    createPropertyFlags(m_resetTimer, "ResetTimer", trigger(), Observe | Force);
    createPropertyFlags(m_timeValue, "TimeValue", makeStringState("00:00:00"), Observe | Force);
    createPropertyFlags(m_isEditing, "IsEditing", noYes(), Force);
    createPropertyFlags(m_isCounting, "IsCounting", noYes(), Force);
    createPropertyFlags(m_isFlashing, "IsFlashing", noYes(), Force);
    if (timer)
        timer->addReceiver(this);
}

GigTimerControl::~GigTimerControl() = default;

void GigTimerControl::stopCallbacks()
{
    // A controller's thread may still be in a reaction.
    stopObserving();
}

QString GigTimerControl::formatTime(int hours, int minutes, int seconds)
{
    const bool negative = hours < 0 || minutes < 0 || seconds < 0;
    const auto field = [](int v) { return QString::number(std::abs(v)).rightJustified(2, QLatin1Char('0')); };
    return (negative ? QStringLiteral("-") : QString()) + field(hours) + QLatin1Char(':') + field(minutes) +
           QLatin1Char(':') + field(seconds);
}

void GigTimerControl::tick(double now, double, ZorletTimer*)
{
    m_now.store(now, std::memory_order_release);
    if (!isOn(m_isCounting) || isOn(m_isEditing))
        return;
    const double remaining = m_end.load(std::memory_order_acquire) - now;
    if (remaining <= 1.0 && !isOn(m_isFlashing))
        setOn(m_isFlashing, true);
    // Each field truncated toward zero, so past the end only the leading sign
    // shows: 60.5 s over reads -00:01:00.
    const double h = std::trunc(remaining / 3600.0);
    const double r = remaining - 3600.0 * h;
    const double m = std::trunc(r / 60.0);
    const double s = std::trunc(r - 60.0 * m);
    setText(m_timeValue, formatTime(int(h), int(m), int(s)));
}

void GigTimerControl::stateChanged(Property* property)
{
    if (property == m_startTimer.get()) {
        if (isOn(m_startTimer))
            startCountdown();
    } else if (property == m_endTimer.get()) {
        if (isOn(m_endTimer))
            endAtClockTime();
    } else if (property == m_resetTimer.get()) {
        if (isOn(m_resetTimer))
            reset();
    } else if (property == m_timeValue.get()) {
        normalizeTimeValue();
    }
}

void GigTimerControl::startCountdown()
{
    setOn(m_isCounting, false);
    setOn(m_isFlashing, false);
    const double start = m_now.load(std::memory_order_acquire);
    m_start.store(start, std::memory_order_release);
    const TypedTime t = readTime(textOf(m_timeValue));
    const double duration = 3600.0 * t.hours + 60.0 * t.minutes;
    if (t.anyGiven() && duration > 0.0) {
        m_end.store(start + duration, std::memory_order_release);
        setOn(m_isCounting, true);
    }
    setOn(m_startTimer, false);
}

void GigTimerControl::endAtClockTime()
{
    setOn(m_isCounting, false);
    setOn(m_isFlashing, false);
    const double start = m_now.load(std::memory_order_acquire);
    m_start.store(start, std::memory_order_release);
    const QTime clock = m_wallClock();
    const int h0 = clock.hour();
    const int m0 = clock.minute();
    const TypedTime t = readTime(textOf(m_timeValue));
    if (t.anyGiven()) {
        int ht = t.hoursGiven ? t.hours : h0;
        int dm = t.minutes - m0;
        if (dm < 0) {
            dm += 60;
            ht -= 1;
        }
        // A 12-hour circle: a target typed in 12-hour form lands on its next occurrence.
        if ((ht < 12 && h0 > 12) || ht < h0)
            ht += 12;
        int dh = ht - h0;
        if (dh < 0)
            dh += 12;
        // The count ends on the target's full minute of the wall clock, so the
        // seconds already past within the current minute come off.
        const double pastInMinute = clock.second() + clock.msec() / 1000.0;
        m_end.store(start + 3600.0 * dh + 60.0 * dm - pastInMinute, std::memory_order_release);
        setOn(m_isCounting, true);
    }
    setOn(m_endTimer, false);
}

void GigTimerControl::reset()
{
    if (isOn(m_isCounting)) {
        setOn(m_isCounting, false);
        setText(m_timeValue, QStringLiteral("00:00:00"));
        setOn(m_isFlashing, false);
    }
    // Back to idle in every case: a trigger left on would swallow the next press.
    setOn(m_resetTimer, false);
}

void GigTimerControl::normalizeTimeValue()
{
    if (isOn(m_isEditing) || isOn(m_isCounting))
        return;
    const QString text = textOf(m_timeValue);
    if (text.isEmpty())
        return;
    const TypedTime t = readTime(text);
    setText(m_timeValue, formatTime(t.hours, t.minutes, 0));
}
