#pragma once
// Notices USB devices coming and going, waits until the plugging has
// settled, and tells its observers once per burst when the number of
// multimedia devices (sound cards) really changed, so that the MIDI ports
// get listed again. An arrival is checked 2 s later, a removal 3 s later;
// a changed count starts (or restarts) a 5 s settle wait, after which every
// observer hears event 0.
//
//   vyr::ref_ptr<vyrDeviceHotPlugger> plugger(new vyrDeviceHotPlugger);
//   plugger->addObserver(&enumerator);
//
// Everything runs on the main thread (the source and the timers deliver
// through its event loop). Held through vyr::ref_ptr by the device manager
// and the MIDI enumerator.

#include "devices/vyrDeviceHotPluggerObserver.h"
#include "platform/DeviceChangeSource.h"
#include "platform/OneShotTimers.h"
#include "state/refcounted.h"

#include <QObject>

#include <memory>
#include <vector>

class vyrDeviceHotPluggerPrivate;

class vyrDeviceHotPlugger : public QObject, public virtual vyr::refcounted
{
    Q_OBJECT
public:
    enum Event : int { DeviceAdded = 0, DeviceRemoved = 2 };
    static constexpr int ArrivalCheckMs = 2000;
    static constexpr int RemovalCheckMs = 3000;
    static constexpr int SettleMs = 5000;

    // Listens to the system: udev where it runs, else polling.
    vyrDeviceHotPlugger();
    // Listens to source with timers of the caller's choosing (tests).
    vyrDeviceHotPlugger(std::unique_ptr<vyr::platform::DeviceChangeSource> source,
                        std::shared_ptr<vyr::platform::OneShotTimers> timers);
    ~vyrDeviceHotPlugger() override;

    // False when observer is already registered.
    bool addObserver(vyrDeviceHotPluggerObserver* observer);
    // False when observer was not registered. Safe from inside hotPlugEvent.
    bool removeObserver(vyrDeviceHotPluggerObserver* observer);

    // Multimedia devices at the last good count; -1 before any.
    int deviceCount() const;
    bool isSettling() const;
    bool isListening() const;

public slots:
    void notifyObserversUSBDeviceRemoved();
    void notifyObserversUSBDeviceAdded();

private:
    friend class vyrDeviceHotPluggerPrivate;
    void notifyObservers(int event);

    std::unique_ptr<vyrDeviceHotPluggerPrivate> d;
    std::vector<vyrDeviceHotPluggerObserver*> m_observers;
};

using vyrDeviceHotPluggerPtr = vyr::ref_ptr<vyrDeviceHotPlugger>;
