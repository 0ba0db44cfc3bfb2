/*
 * Keeps the list of active audio endpoints as device objects and tells observers when it or a
 * default changes. enumerate() merges a new listing into the old one, so that known devices keep
 * their objects, and swaps the result in. The lister's callbacks arrive through Notifications and
 * lead either to a full refresh or to an update of the default flags. m_refreshLock lets one such
 * update run at a time, while m_listLock covers only access to the vector; where both are needed,
 * m_refreshLock is taken first. Observers are called after both are released.
 */
#include "devices/WASAPIEnumerator.h"

#include "devices/WASAPIInDevice.h"
#include "devices/WASAPIOutDevice.h"

#include <QDebug>

#include <algorithm>

using namespace vyr::platform;

namespace {

// A null endpoint or a failed query gives an empty id, which the default checks never accept as a
// match.
QString connectedIdOf(const AudioEndpointPtr& endpoint)
{
    QString id;
    if (!endpoint || endpoint->connectedDeviceId(id) < 0)
        return QString();
    return id;
}

QString connectedIdOf(const vyrDevicePtr& device)
{
    const auto* wasapi = dynamic_cast<const WASAPIDevice*>(device.get());
    return wasapi ? wasapi->getConnectedDeviceId() : QString();
}

int typeOf(AudioFlow flow)
{
    // Anything but Render becomes an input, so enumerate() drops endpoints of other flows before
    // it calls this.
    return flow == AudioFlow::Render ? vyrDevice::AudioOut : vyrDevice::AudioIn;
}

} // namespace

// The lister calls this on its own thread. It reaches the enumerator only
// through a weak reference: once the enumerator's last reference is gone,
// late calls find nothing and return.
class WASAPIEnumerator::Notifications : public AudioEndpointNotifications
{
public:
    explicit Notifications(WASAPIEnumerator* owner) : m_owner(owner) {}

    void endpointStateChanged(const QString& connectedId, int newState) override
    {
        // The locked reference keeps the enumerator alive until the call returns.
        if (vyr::ref_ptr<WASAPIEnumerator> owner = m_owner.lock())
            owner->onDeviceStateChanged(connectedId, newState);
    }
    void defaultEndpointChanged(AudioFlow flow, AudioRole role, const QString& connectedId) override
    {
        if (vyr::ref_ptr<WASAPIEnumerator> owner = m_owner.lock())
            owner->onDefaultDeviceChanged(flow, role, connectedId);
    }

private:
    vyr::weak_ref<WASAPIEnumerator> m_owner;
};

WASAPIEnumerator::WASAPIEnumerator() : WASAPIEnumerator(createSystemAudioEndpointLister()) {}

WASAPIEnumerator::WASAPIEnumerator(AudioEndpointListerPtr lister) : m_lister(std::move(lister))
{
    // Without a lister there is nothing to list or watch, and the device list stays empty.
    if (!m_lister)
        return;
    enumerate();
    m_notifications.reset(new Notifications(this));
    m_lister->registerNotifications(m_notifications.get());
}

WASAPIEnumerator::~WASAPIEnumerator()
{
    // The lister was given a plain pointer, so it must let go of it before m_notifications is
    // destroyed.
    if (m_lister && m_notifications)
        m_lister->unregisterNotifications(m_notifications.get());
}

QString WASAPIEnumerator::getDefaultDeviceId(AudioFlow flow) const
{
    return m_lister ? connectedIdOf(m_lister->defaultEndpoint(flow, AudioRole::Multimedia)) : QString();
}

void WASAPIEnumerator::enumerate()
{
    if (!m_lister)
        return;
    std::lock_guard<std::mutex> refresh(m_refreshLock);

    std::vector<AudioEndpointPtr> items;
    const int result = m_lister->listActiveEndpoints(items);
    if (result < 0) {
        qWarning() << "WASAPIEnum ( Line:" << __LINE__ << "):" << "listing the audio endpoints failed:"
                   << audioResultText(result) << "- the list stays as it was";
        return;
    }

    std::vector<vyrDevicePtr> current = getDevices();
    // Starts as a full copy and loses each device found in the listing, so what remains is what
    // has gone. With A and B known and B and C listed, A remains here, C becomes fresh, and the
    // new list is B, C.
    std::vector<vyrDevicePtr> previous = current;
    const QString defaultId[2] = {getDefaultDeviceId(AudioFlow::Render), getDefaultDeviceId(AudioFlow::Capture)};

    // First sort the listing into endpoints already known (matched by
    // connected id) and new ones; the objects of known endpoints stay.
    std::vector<AudioEndpointPtr> fresh;
    QStringList freshIds;
    for (const AudioEndpointPtr& item : items) {
        if (!item)
            continue;
        const AudioFlow flow = item->flow();
        if (flow != AudioFlow::Render && flow != AudioFlow::Capture)
            continue;
        const QString id = connectedIdOf(item);
        auto seen = std::find_if(previous.begin(), previous.end(),
                                 [&](const vyrDevicePtr& d) { return connectedIdOf(d) == id; });
        if (seen != previous.end())
            previous.erase(seen);
        // current is searched as well as previous, because a known id has already been erased from
        // previous when it turns up a second time.
        const bool listed = std::any_of(current.begin(), current.end(),
                                        [&](const vyrDevicePtr& d) { return connectedIdOf(d) == id; })
                            || freshIds.contains(id);
        if (listed)
            continue; // a second endpoint with a known id: the first one stays
        fresh.push_back(item);
        freshIds << id;
    }

    // Endpoints no longer active leave the list; whoever still holds one
    // (a combined device) keeps its object alive.
    std::vector<vyrDevicePtr> next;
    for (const vyrDevicePtr& d : current)
        if (std::find(previous.begin(), previous.end(), d) == previous.end())
            next.push_back(d);

    for (size_t i = 0; i < fresh.size(); ++i) {
        AudioEndpointPtr endpoint = fresh[i];
        const AudioFlow flow = endpoint->flow();
        const int type = typeOf(flow);
        // Two cards of one make share their friendly name; the user must be
        // able to tell them apart and the host selects by name.
        const QString name = endpoint->friendlyName();
        // Names are compared within one direction only, so an output and an input may share one.
        // next already holds the kept devices and the new ones added so far.
        auto taken = [&](const QString& n) {
            return std::any_of(next.begin(), next.end(), [&](const vyrDevicePtr& d) {
                return d->getType() == type && d->getName() == n;
            });
        };
        if (taken(name)) {
            QString unique;
            // The first of three "Speakers" keeps its name, the others become "Speakers 1" and
            // "Speakers 2". The endpoint is wrapped before the device is built, because the device
            // reads its name once, in its constructor.
            for (int k = 1; unique.isEmpty() || taken(unique); ++k)
                unique = name + QLatin1Char(' ') + QString::number(k);
            endpoint = std::make_shared<ListedAudioEndpoint>(endpoint, unique, freshIds[int(i)]);
        }

        vyrDevicePtr device;
        if (flow == AudioFlow::Render)
            device = vyrDevicePtr(new WASAPIOutDevice(endpoint));
        else
            device = vyrDevicePtr(new WASAPIInDevice(endpoint));
        auto* audio = dynamic_cast<vyrAudioDevice*>(device.get());
        const QString& wanted = defaultId[flow == AudioFlow::Render ? 0 : 1];
        // Only new devices get their flag here; known ones keep theirs until
        // onDefaultDeviceChanged().
        audio->setDefault(!wanted.isEmpty() && connectedIdOf(device) == wanted);
        next.push_back(device);
    }

    // Devices are built before this lock is taken, so readers wait only for the swap. The old list
    // leaves in next, which outlives guard, so no device is destroyed under m_listLock.
    std::lock_guard<std::mutex> guard(m_listLock);
    m_endpoints.swap(next);
}

std::vector<vyrDevicePtr> WASAPIEnumerator::getDevices() const
{
    std::lock_guard<std::mutex> guard(m_listLock);
    // Callers get a copy whose references keep the devices alive, so they can walk it without the
    // lock while a refresh replaces the list.
    return m_endpoints;
}

vyrAudioDevicePtr WASAPIEnumerator::getDefaultDevice(int type) const
{
    for (const vyrDevicePtr& d : getDevices()) {
        auto* audio = dynamic_cast<vyrAudioDevice*>(d.get());
        if (audio && audio->isDefault() && audio->getType() == type)
            return vyrAudioDevicePtr(audio);
    }
    return vyrAudioDevicePtr();
}

// The id is ignored, since a refresh reads the whole listing anyway. It comes before the
// notification so that observers asking for the devices see the new list.
void WASAPIEnumerator::onDeviceStateChanged(const QString&, int newState)
{
    switch (newState) {
    case AudioEndpointActive:
        enumerate();
        notifyObservers(DeviceListEndpointActive);
        break;
    case AudioEndpointDisabled:
    case AudioEndpointNotPresent:
    case AudioEndpointUnplugged:
        enumerate();
        notifyObservers(DeviceListEndpointGone);
        break;
    default:
        break;
    }
}

void WASAPIEnumerator::onDefaultDeviceChanged(AudioFlow flow, AudioRole role, const QString&)
{
    // getDefaultDeviceId() asks for the Multimedia role, so changes of other roles have no effect
    // on the flags.
    if (role != AudioRole::Multimedia || !m_lister)
        return;
    const int target = typeOf(flow);
    bool anyDefault = false;
    {
        // Keeps enumerate() from replacing the list while the flags are being moved.
        std::lock_guard<std::mutex> refresh(m_refreshLock);
        // The id passed in is not trusted: ask the lister, as a refresh does.
        const QString wanted = getDefaultDeviceId(flow);
        for (const vyrDevicePtr& d : getDevices()) {
            auto* audio = dynamic_cast<vyrAudioDevice*>(d.get());
            // Only the changed direction moves: the other one's default is
            // still what it was.
            if (!audio || audio->getType() != target)
                continue;
            const bool isDefault = !wanted.isEmpty() && connectedIdOf(d) == wanted;
            audio->setDefault(isDefault);
            anyDefault = anyDefault || isDefault;
        }
    }
    // If no listed device matches, the direction is left without a default and observers are not
    // called.
    if (anyDefault)
        notifyObservers(flow == AudioFlow::Render ? DeviceListDefaultOutputChanged : DeviceListDefaultInputChanged);
}
