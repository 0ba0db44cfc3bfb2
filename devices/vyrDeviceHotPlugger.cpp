/*
 * Turns bursts of device change reports into one delayed notification. An arrival or a completed
 * removal arms a one-shot check; the check recounts the multimedia devices, and a count that
 * differs from the stored one starts or restarts the settle timer, whose expiry calls the
 * observers. The private class holds the timers, the source and the count, while the public class
 * holds the observer list. Nothing here takes a lock, so the source, the timers and the callers
 * must share one thread.
 */
#include "devices/vyrDeviceHotPlugger.h"

#include <QDebug>

#include <algorithm>
#include <set>

using namespace vyr::platform;

class vyrDeviceHotPluggerPrivate
{
public:
    vyrDeviceHotPluggerPrivate(vyrDeviceHotPlugger* q, std::unique_ptr<DeviceChangeSource> source,
                               std::shared_ptr<OneShotTimers> timers)
        : q(q), timers(std::move(timers)), source(std::move(source))
    {
        // The baseline is taken before listening starts, so that the first check has something to
        // compare with. The member is named through this because the parameter of the same name
        // has been moved from.
        if (std::optional<int> n = this->source->countMultimediaDevices())
            deviceCount = *n;
        listening = this->source->start([this](DeviceChange change) { deviceChanged(change); });
        if (!listening)
            qDebug().noquote() << "HotPlugger: ( Line:" << __LINE__ << "): cannot listen for device changes ("
                               << QString::fromStdString(this->source->kind()) << ")";
    }

    ~vyrDeviceHotPluggerPrivate()
    {
        source.reset(); // no more changes arrive
        // Pending callbacks capture this, and the shared timers object may outlive it, so each one
        // still waiting has to be cancelled here.
        for (OneShotTimers::Id id : checks)
            timers->cancel(id);
        if (settleTimer)
            timers->cancel(settleTimer);
    }

    void deviceChanged(DeviceChange change);
    void deferHotPluggerNotification();
    void armCheck(int ms);

    vyrDeviceHotPlugger* q;
    std::shared_ptr<OneShotTimers> timers;
    std::unique_ptr<DeviceChangeSource> source;
    bool listening = false;
    OneShotTimers::Id settleTimer = 0;
    std::set<OneShotTimers::Id> checks;
    // Stays -1 until a count succeeds, so the first successful count then registers as a change.
    int deviceCount = -1;
};

void vyrDeviceHotPluggerPrivate::armCheck(int ms)
{
    // The id is known only once start returns, so the callback reads it through a shared slot
    // filled afterwards. This relies on the callback not running inside start; otherwise its erase
    // would come before the insert below.
    auto id = std::make_shared<OneShotTimers::Id>(0);
    *id = timers->start(ms, [this, id] {
        checks.erase(*id);
        deferHotPluggerNotification();
    });
    checks.insert(*id);
}

void vyrDeviceHotPluggerPrivate::deviceChanged(DeviceChange change)
{
    const qint64 ms = timers->nowMs();
    switch (change) {
    case DeviceChange::Arrival:
        qDebug().noquote() << "HotPlugger: ( Line:" << __LINE__ << "): USB device connected " << ms;
        armCheck(vyrDeviceHotPlugger::ArrivalCheckMs);
        break;
    // A removal query or a pending removal is only logged; the recount waits for the removal to
    // complete.
    case DeviceChange::RemoveQuery:
        qDebug().noquote() << "HotPlugger: USB device disconnect query" << ms;
        break;
    case DeviceChange::RemovePending:
        qDebug().noquote() << "HotPlugger: USB device disconnecting" << ms;
        break;
    case DeviceChange::RemoveComplete:
        qDebug().noquote() << "HotPlugger: ( Line:" << __LINE__ << "): USB device disconnected " << ms;
        armCheck(vyrDeviceHotPlugger::RemovalCheckMs);
        break;
    }
}

void vyrDeviceHotPluggerPrivate::deferHotPluggerNotification()
{
    const std::optional<int> n = source->countMultimediaDevices();
    if (!n) {
        // A count that could not be taken says nothing about the devices:
        // reporting it as a change would rebuild the ports for nothing.
        qWarning().noquote() << "HotPlugger: ( Line:" << __LINE__
                             << "): could not count the multimedia devices; keeping" << deviceCount;
        return;
    }
    if (*n == deviceCount)
        return;
    qDebug().noquote() << "HotPlugger: ( Line:" << __LINE__
                       << ") Number of multimedia devices has changed. Currently there are " << *n
                       << " devices connected.";
    // The count is stored at once, not when the timer expires, so the next check compares with the
    // latest value. Going from 2 to 3 starts the timer; reaching 4 while it runs cancels and
    // restarts it, and the observers are called once.
    deviceCount = *n;
    if (!settleTimer || !timers->isActive(settleTimer)) {
        qDebug().noquote() << "HotPlugger: ( Line:" << __LINE__ << " starting timer normally.";
    } else {
        qDebug().noquote() << "HotPlugger: ( Line:" << __LINE__ << " extending wait time.";
        timers->cancel(settleTimer);
    }
    settleTimer = timers->start(vyrDeviceHotPlugger::SettleMs, [this] {
        // Cleared before the observers run, so that isSettling is already false for them. The same
        // event is sent whether the count rose or fell.
        settleTimer = 0;
        q->notifyObserversUSBDeviceAdded();
    });
}

vyrDeviceHotPlugger::vyrDeviceHotPlugger()
{
    auto timers = std::make_shared<QtOneShotTimers>();
    d = std::make_unique<vyrDeviceHotPluggerPrivate>(this, createSystemDeviceChangeSource(timers), timers);
}

vyrDeviceHotPlugger::vyrDeviceHotPlugger(std::unique_ptr<DeviceChangeSource> source,
                                         std::shared_ptr<OneShotTimers> timers)
{
    // The timers must be filled in before the source, because the system source is created with
    // them.
    if (!timers)
        timers = std::make_shared<QtOneShotTimers>();
    if (!source)
        source = createSystemDeviceChangeSource(timers);
    d = std::make_unique<vyrDeviceHotPluggerPrivate>(this, std::move(source), std::move(timers));
}

vyrDeviceHotPlugger::~vyrDeviceHotPlugger()
{
    // Goes first, so that no timer or source callback can reach the observer list while it is
    // being cleared.
    d.reset();
    m_observers.clear(); // not told
}

bool vyrDeviceHotPlugger::addObserver(vyrDeviceHotPluggerObserver* observer)
{
    // Null and duplicates are refused, so an observer is called once per event. The list holds
    // plain pointers: an observer must remove itself before it is destroyed.
    if (!observer || std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
        return false;
    m_observers.push_back(observer);
    return true;
}

bool vyrDeviceHotPlugger::removeObserver(vyrDeviceHotPluggerObserver* observer)
{
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it == m_observers.end())
        return false;
    m_observers.erase(it);
    return true;
}

int vyrDeviceHotPlugger::deviceCount() const
{
    return d->deviceCount;
}

bool vyrDeviceHotPlugger::isSettling() const
{
    // Covers only the settle timer; while just an arrival or removal check is waiting, the result
    // is false.
    return d->settleTimer && d->timers->isActive(d->settleTimer);
}

bool vyrDeviceHotPlugger::isListening() const
{
    return d->listening;
}

void vyrDeviceHotPlugger::notifyObservers(int event)
{
    // From a copy, so that an observer may remove itself or another one; a
    // removed observer is not called afterwards.
    const std::vector<vyrDeviceHotPluggerObserver*> snapshot = m_observers;
    // An observer added during this loop is not in the copy and is first called for the next
    // event.
    for (vyrDeviceHotPluggerObserver* o : snapshot)
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->hotPlugEvent(event);
}

void vyrDeviceHotPlugger::notifyObserversUSBDeviceAdded()
{
    notifyObservers(DeviceAdded);
}

void vyrDeviceHotPlugger::notifyObserversUSBDeviceRemoved()
{
    notifyObservers(DeviceRemoved);
}
