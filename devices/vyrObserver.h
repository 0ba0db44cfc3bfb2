#pragma once
// The device layer's small observer pattern: observables send events of one
// enumeration to the observers registered with them.
//
// Registration happens on the main thread while events arrive on other
// threads (device notifications, MIDI rescans), so the list is guarded by a
// lock and observers are called from a copy taken under it: an observer may
// unregister itself or another one while being notified. Observables neither
// own nor count their observers; an observer that dies before its observable
// must unregister first.

#include <algorithm>
#include <list>
#include <mutex>

template <class E>
class vyrObservable;

template <class E>
class vyrObserver
{
public:
    using _enum_type = E;
    virtual ~vyrObserver() = default;
    virtual void notifyObserver(E event, vyrObservable<E>* source) = 0;
};

template <class E>
class vyrObservable
{
public:
    vyrObservable() = default;
    vyrObservable(const vyrObservable&) = delete;
    vyrObservable& operator=(const vyrObservable&) = delete;
    virtual ~vyrObservable() = default;

    // No duplicate check: an observer added twice is told twice.
    void addObserver(vyrObserver<E>* observer)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_observers.push_back(observer);
    }

    // Removes every entry equal to observer.
    void removeObserver(vyrObserver<E>* observer)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_observers.remove(observer);
    }

    // Calls every observer, in registration order, on the calling thread.
    // An observer removed during the pass is not called after its removal.
    void notifyObservers(E event) { notifyObserversAs(event, this); }

    int observerCount() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return int(m_observers.size());
    }

protected:
    // Same as notifyObservers with another source, for forwarders.
    void notifyObserversAs(E event, vyrObservable<E>* source)
    {
        std::list<vyrObserver<E>*> snapshot;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            snapshot = m_observers;
        }
        for (vyrObserver<E>* o : snapshot) {
            if (stillRegistered(o))
                o->notifyObserver(event, source);
        }
    }

private:
    bool stillRegistered(vyrObserver<E>* o) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end();
    }

    mutable std::mutex m_lock;
    std::list<vyrObserver<E>*> m_observers;
};

// Device-list events, sent by enumerators and the device manager.
enum vyrDeviceListObserverEventType : int {
    DeviceListEndpointActive = 0,      // an audio endpoint became active (already rescanned)
    DeviceListEndpointGone = 1,        // an endpoint was disabled, removed or unplugged
    DeviceListDefaultInputChanged = 2,
    DeviceListDefaultOutputChanged = 3,
    DeviceListCombinedDeviceSwitched = 5,
    DeviceListMidiRescanned = 6,
};

// Device events: the channel between a device and the combined devices that
// hold it. No device sends one today.
enum vyrDeviceObserverEventType : int {
    DeviceEventNone = 0,
};

class vyrDeviceListObserver : public vyrObserver<vyrDeviceListObserverEventType>
{
public:
    ~vyrDeviceListObserver() override = default;
};

class vyrDeviceListObservable : public vyrObservable<vyrDeviceListObserverEventType>
{
public:
    ~vyrDeviceListObservable() override = default;
};

class vyrDeviceObserver : public vyrObserver<vyrDeviceObserverEventType>
{
public:
    ~vyrDeviceObserver() override = default;
};

class vyrDeviceObservable : public vyrObservable<vyrDeviceObserverEventType>
{
public:
    ~vyrDeviceObservable() override = default;
};
