#pragma once
// Lists the machine's active audio endpoints as WASAPIOutDevice and
// WASAPIInDevice objects, keeps track of the default endpoint of each
// direction, and follows the endpoint lister's notifications: an endpoint
// that appears is appended (the others keep their objects and positions),
// one that goes is dropped, and the observers hear event 0 or 1; a default
// change moves the default flags and sends 3 (output) or 2 (input).
//
//   vyr::ref_ptr<WASAPIEnumerator> audio(new WASAPIEnumerator);
//   vyrAudioDevicePtr out = audio->getDefaultDevice(vyrDevice::AudioOut);
//
// Threads: construction and the readers on the main thread; refreshes and
// events also on the lister's notification thread. Refreshes are serialised
// and build a new list that is swapped in under a small lock, so a reader
// always sees a whole list. The notification hook is unregistered (and any
// call in progress waited for) before the enumerator goes away.

#include "devices/vyrDeviceEnumerator.h"
#include "platform/AudioEndpointLister.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class WASAPIEnumerator : public vyrDeviceEnumerator
{
public:
    // Over the system's endpoints.
    WASAPIEnumerator();
    // Over the lister given; a null lister leaves the list empty for good.
    explicit WASAPIEnumerator(vyr::platform::AudioEndpointListerPtr lister);
    ~WASAPIEnumerator() override;

    std::vector<vyrDevicePtr> getDevices() const override;
    int getEnumeratorType() const override { return AudioEnumerator; }
    // The first listed endpoint of that type whose default flag is set.
    vyrAudioDevicePtr getDefaultDevice(int type) const override;

    // Refreshes the list; sends no event. A listing that fails keeps the
    // current list.
    void enumerate();
    // The connected-device id of the lister's default endpoint; empty when
    // there is none.
    QString getDefaultDeviceId(vyr::platform::AudioFlow flow) const;

    // What the lister's notifications do.
    void onDeviceStateChanged(const QString& connectedId, int newState);
    void onDefaultDeviceChanged(vyr::platform::AudioFlow flow, vyr::platform::AudioRole role,
                                const QString& connectedId);

private:
    class Notifications;

    vyr::platform::AudioEndpointListerPtr m_lister;
    std::unique_ptr<Notifications> m_notifications;
    std::mutex m_refreshLock;      // one refresh or default change at a time
    mutable std::mutex m_listLock; // guards m_endpoints (the swap and the copies)
    std::vector<vyrDevicePtr> m_endpoints;
};

using WASAPIEnumeratorPtr = vyr::ref_ptr<WASAPIEnumerator>;
