#pragma once
// The node "GigTimer" below "/Engine": the count-down of the running set.
// The user types a duration ("01:30") or the clock time at which the set
// ends ("23:45") into TimeValue and starts the count with StartTimer or
// EndTimer; the engine clock's idle tick writes the time left into TimeValue
// and raises IsFlashing from one second before the end on, counting on into
// negative time ("-00:00:07") until ResetTimer.
//
//   vyr::ref_ptr<GigTimerControl> gig(new ZorletTimer::Receiver<GigTimerControl>(timer, engineRoot, listener, map));
//   engineRoot->addChild(gig.get());
//
// The engine root builds it once on the main thread. tick runs on the main
// thread; the property handler runs on the thread that changed a property
// (the user interface, a controller's MIDI thread). The times they share
// are atomic; a start on another thread is seen by the next tick. The wall
// clock, read only by EndTimer, can be replaced for tests. Built as a
// ZorletTimer::Receiver, so ticks and property reactions have ended before
// its destructors run.

#include "core/ZorletNode.h"
#include "core/ZorletTimer.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>
#include <QTime>

#include <atomic>
#include <functional>

class EngineListener;
class StateMap;

class GigTimerControl : public ZorletNode, public ZorletTimer::TimeReceiver
{
public:
    using WallClock = std::function<QTime()>;

    GigTimerControl(Key key, ZorletTimer* timer, vyr::INode* parent, EngineListener* listener, StateMap* map,
                    WallClock wallClock = {});
    ~GigTimerControl() override;
    GigTimerControl(const GigTimerControl&) = delete;
    GigTimerControl& operator=(const GigTimerControl&) = delete;

    // "hh:mm:ss", each field at least two digits; a leading "-" when any of
    // the three is negative, the fields then shown without sign.
    static QString formatTime(int hours, int minutes, int seconds);

    // ZorletTimer::TimeReceiver: the engine time in seconds, every idle pass.
    void tick(double now, double delta, ZorletTimer* timer) override;
    void stateChanged(Property* property) override;

    vyr::ref_ptr<Property> startTimer() const { return m_startTimer; }
    vyr::ref_ptr<Property> endTimer() const { return m_endTimer; }
    vyr::ref_ptr<Property> resetTimer() const { return m_resetTimer; }
    vyr::ref_ptr<Property> timeValue() const { return m_timeValue; }
    vyr::ref_ptr<Property> isEditing() const { return m_isEditing; }
    vyr::ref_ptr<Property> isCounting() const { return m_isCounting; }
    vyr::ref_ptr<Property> isFlashing() const { return m_isFlashing; }

    // The engine time at which the running count reaches zero.
    double endTime() const noexcept { return m_end.load(std::memory_order_acquire); }

protected:
    void stopCallbacks() override;

private:
    void startCountdown();
    void endAtClockTime();
    void reset();
    void normalizeTimeValue();

    const WallClock m_wallClock;
    vyr::ref_ptr<Property> m_startTimer;
    vyr::ref_ptr<Property> m_endTimer;
    vyr::ref_ptr<Property> m_resetTimer;
    vyr::ref_ptr<Property> m_timeValue;
    vyr::ref_ptr<Property> m_isEditing;
    vyr::ref_ptr<Property> m_isCounting;
    vyr::ref_ptr<Property> m_isFlashing;

    // Engine time in seconds: of the latest tick, of the latest start, and
    // at which the count reaches zero.
    std::atomic<double> m_now{0.0};
    std::atomic<double> m_start{0.0};
    std::atomic<double> m_end{0.0};
};
