/*
 * Builds the list of active audio endpoints and tells registered clients when it changes. The ALSA
 * lister walks the cards on demand, wraps what it finds under ids of its own and puts the cached
 * defaults in front. The first registration starts a thread that compares the card list with its
 * previous reading and, on a difference, sends the added and removed ids through a hub. The
 * snapshot lister answers from what its caller has set and fires through the same kind of hub, so
 * both give clients the same guarantee on unregistering.
 */
#include "platform/AudioEndpointLister.h"

#include "platform/AlsaPcmEndpoint.h"
#include "platform/DeviceSnapshot.h"
#include "platform/NullAudioEndpoint.h"

#include <alsa/asoundlib.h>

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vyr::platform {

namespace {

// The registered clients and the lock their calls run under. A client is
// called only while registered; unregistering waits for calls in progress
// on other threads, so a client may be destroyed right after.
class NotificationHub
{
public:
    // A client added twice is kept once and still gets AudioOk, so a single remove is enough. A
    // client added while a dispatch runs is not in that dispatch's copy and is first called by a
    // later one.
    int add(AudioEndpointNotifications* client)
    {
        if (!client)
            return -EINVAL;
        std::lock_guard<std::mutex> g(m_listLock);
        if (std::find(m_clients.begin(), m_clients.end(), client) == m_clients.end())
            m_clients.push_back(client);
        return AudioOk;
    }

    // Takes the client off the list first and then waits for m_dispatch, so no later dispatch can
    // pick it up while a running one finishes. m_listLock is released before the wait: dispatch
    // takes m_dispatch and then m_listLock, and holding both here in the opposite order could
    // deadlock.
    int remove(AudioEndpointNotifications* client)
    {
        {
            std::lock_guard<std::mutex> g(m_listLock);
            auto it = std::find(m_clients.begin(), m_clients.end(), client);
            if (it == m_clients.end())
                return -ENOENT;
            m_clients.erase(it);
        }
        // Recursive: a client that unregisters from inside its own call
        // passes straight through.
        std::lock_guard<std::recursive_mutex> wait(m_dispatch);
        return AudioOk;
    }

    int count() const
    {
        std::lock_guard<std::mutex> g(m_listLock);
        return int(m_clients.size());
    }

    // Calls fn for the registered clients, one thread's dispatch at a time. It walks a copy, and
    // without m_listLock during fn, because a client may add or remove clients from inside its
    // call.
    template <class Fn>
    void dispatch(Fn fn)
    {
        std::lock_guard<std::recursive_mutex> d(m_dispatch);
        std::vector<AudioEndpointNotifications*> clients;
        {
            std::lock_guard<std::mutex> g(m_listLock);
            clients = m_clients;
        }
        for (AudioEndpointNotifications* c : clients) {
            {
                // Looked up again just before the call: with A and B in the copy, A's call may
                // have removed B, and B may be destroyed by now. The lookup compares pointers and
                // does not touch the object.
                std::lock_guard<std::mutex> g(m_listLock);
                if (std::find(m_clients.begin(), m_clients.end(), c) == m_clients.end())
                    continue;
            }
            fn(c);
        }
    }

private:
    // Guards m_clients for short list work and is never held during a client call.
    mutable std::mutex m_listLock;
    // Held through a whole dispatch, client calls included. Where both locks are needed, this one
    // is taken first.
    std::recursive_mutex m_dispatch;
    std::vector<AudioEndpointNotifications*> m_clients;
};

snd_pcm_stream_t streamOf(AudioFlow flow)
{
    return flow == AudioFlow::Render ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

// "<card>:<name>" of every card, in ALSA's order; false when the list cannot
// be read.
bool cardSignature(QStringList& cards)
{
    // Cleared even when the reading fails, so callers must go by the return value: an empty list
    // with true means there are no cards.
    cards.clear();
    const std::optional<std::vector<int>> numbers = soundCardNumbers();
    if (!numbers)
        return false;
    for (const int c : *numbers) {
        char* name = nullptr;
        QString text = QString::number(c);
        // The name is part of the signature so that another card under a reused number counts as a
        // change. A card whose name cannot be read stays in the list by number alone, as "1"
        // instead of "1:Name".
        if (snd_card_get_name(c, &name) >= 0 && name) {
            text += QLatin1Char(':') + QString::fromUtf8(name);
            // snd_card_get_name allocates the string with malloc and leaves it to the caller.
            free(name);
        }
        cards << text;
    }
    return true;
}

// The PCM endpoints of every card, both directions, each with an id of its own.
int listCardEndpoints(std::vector<AudioEndpointPtr>& out)
{
    AlsaPcmEndpoint::installErrorHandler();
    // Filled locally and swapped into out at the very end, so an error from snd_card_next leaves
    // out as it was.
    std::vector<AudioEndpointPtr> endpoints;
    // -1 asks snd_card_next for the first card, and it gives -1 back after the last one.
    int c = -1;
    while (true) {
        const int err = snd_card_next(&c);
        if (err < 0)
            return err;
        if (c < 0)
            break;
        snd_ctl_t* ctl = nullptr;
        const QByteArray hw = QByteArray("hw:") + QByteArray::number(c);
        if (snd_ctl_open(&ctl, hw.constData(), SND_CTL_NONBLOCK) < 0)
            continue; // a card going away while we look: not listed
        QString cardId;
        snd_ctl_card_info_t* ci = nullptr;
        snd_ctl_card_info_malloc(&ci);
        if (snd_ctl_card_info(ctl, ci) >= 0)
            cardId = QString::fromUtf8(snd_ctl_card_info_get_id(ci));
        snd_ctl_card_info_free(ci);
        // Collected first and turned into endpoints after the control handle is closed, so the
        // handle is not held while forCardDevice runs.
        std::vector<std::pair<int, AudioFlow>> pcms;
        snd_pcm_info_t* pi = nullptr;
        snd_pcm_info_malloc(&pi);
        // The same -1 convention as for cards. A device may offer one direction or both, so both
        // are asked for: device 0 with both and device 3 with playback alone give (0, Render), (0,
        // Capture), (3, Render).
        for (int d = -1; snd_ctl_pcm_next_device(ctl, &d) >= 0 && d >= 0;) {
            for (AudioFlow flow : {AudioFlow::Render, AudioFlow::Capture}) {
                // Device, subdevice and stream are the query that snd_ctl_pcm_info answers into
                // the same structure, so all three are set anew before the call.
                snd_pcm_info_set_device(pi, unsigned(d));
                snd_pcm_info_set_subdevice(pi, 0);
                snd_pcm_info_set_stream(pi, streamOf(flow));
                if (snd_ctl_pcm_info(ctl, pi) >= 0)
                    pcms.emplace_back(d, flow);
            }
        }
        snd_pcm_info_free(pi);
        snd_ctl_close(ctl);

        for (const auto& [device, flow] : pcms) {
            std::shared_ptr<AlsaPcmEndpoint> ep = AlsaPcmEndpoint::forCardDevice(c, device, flow);
            if (!ep)
                continue;
            QString hardware;
            // An empty id makes endpointConnectedId fall back on the card's id.
            if (ep->connectedDeviceId(hardware) < 0)
                hardware.clear();
            endpoints.push_back(std::make_shared<ListedAudioEndpoint>(
                ep, ep->friendlyName(), endpointConnectedId(hardware, cardId, device, flow)));
        }
    }
    out.swap(endpoints);
    return AudioOk;
}

// The endpoint named "Audio::Default" of a direction: ALSA's default PCM
// when it opens; for output the null device otherwise; none for input.
AudioEndpointPtr makeDefaultEndpoint(AudioFlow flow)
{
    AudioEndpointPtr ep = openDefaultAudioEndpoint(flow);
    if (!ep)
        return nullptr;
    // The fallback to the null device shows only in the endpoint's type, as
    // openDefaultAudioEndpoint returns it like any other.
    const bool isNull = std::dynamic_pointer_cast<NullAudioEndpoint>(ep) != nullptr;
    if (isNull && flow == AudioFlow::Capture)
        return nullptr;
    // ALSA's default gets no hardware id here, so its output id becomes
    // "{2}.\\?\alsa#default#0#render"; the null device's is "{2}.\\?\null#default#0#render".
    const QString hardware = isNull ? QStringLiteral("{2}.\\\\?\\null#default") : QString();
    return std::make_shared<ListedAudioEndpoint>(ep, QString::fromLatin1(DefaultAudioEndpointName),
                                                 endpointConnectedId(hardware, QStringLiteral("default"), 0, flow));
}

// What the system lister shares with its poll thread, which may outlive it
// by a moment (when the last user lets go of the lister from inside a
// notification, the thread is detached rather than joined).
struct PollShared
{
    NotificationHub hub;
    // Guards stop and pairs with wake.
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    // Set before the thread starts and only read afterwards.
    int pollMs = 1000;
};

// Keeps two pictures between rounds: cards, the short signature read every time, and ids, the
// endpoint ids last compared. The full listing, which opens the cards, runs only when the
// signature differs. shared is taken by value so that the state lives as long as the thread.
void pollCards(std::shared_ptr<PollShared> shared)
{
    QStringList cards;
    // If this first reading fails, cards stays empty and a later one that finds cards counts as a
    // change; the comparison of ids then decides what is reported.
    cardSignature(cards);
    std::vector<AudioEndpointPtr> endpoints;
    listCardEndpoints(endpoints);
    QStringList ids;
    for (const AudioEndpointPtr& ep : endpoints) {
        QString id;
        ep->connectedDeviceId(id);
        ids << id;
    }

    std::unique_lock<std::mutex> lock(shared->lock);
    while (!shared->stop) {
        // Sleeps for the interval or until the destructor wakes it. A spurious wake-up merely
        // brings the next poll forward.
        shared->wake.wait_for(lock, std::chrono::milliseconds(shared->pollMs));
        if (shared->stop)
            break;
        // Released for the whole round: a client's call may drop the last reference to the lister,
        // and the destructor then takes this non-recursive lock on this same thread.
        lock.unlock();
        QStringList now;
        // A failed reading is skipped and cards keeps the last good one, so a brief failure does
        // not look like every card leaving.
        if (cardSignature(now) && now != cards) {
            cards = now;
            if (listCardEndpoints(endpoints) == AudioOk) {
                QStringList fresh;
                for (const AudioEndpointPtr& ep : endpoints) {
                    QString id;
                    ep->connectedDeviceId(id);
                    fresh << id;
                }
                // The difference is taken both ways, arrivals first. With ids {a, b} and fresh {b,
                // c}, clients hear that c is active, then that a is not present, and nothing about
                // b.
                for (const QString& id : fresh)
                    if (!ids.contains(id))
                        shared->hub.dispatch([&](AudioEndpointNotifications* c) {
                            c->endpointStateChanged(id, AudioEndpointActive);
                        });
                for (const QString& id : ids)
                    if (!fresh.contains(id))
                        shared->hub.dispatch([&](AudioEndpointNotifications* c) {
                            c->endpointStateChanged(id, AudioEndpointNotPresent);
                        });
                ids = fresh;
            }
        }
        lock.lock();
    }
}

class AlsaAudioEndpointLister final : public AudioEndpointLister
{
public:
    explicit AlsaAudioEndpointLister(int pollMs) : m_shared(std::make_shared<PollShared>())
    {
        // At least 10 ms, so that a zero or negative interval does not make the thread spin.
        m_shared->pollMs = std::max(10, pollMs);
    }

    ~AlsaAudioEndpointLister() override
    {
        {
            // Set under the lock, so the thread either sees stop before it waits or is already
            // waiting when notify_all comes. Without it the wake-up could be missed and join would
            // last up to another interval.
            std::lock_guard<std::mutex> g(m_shared->lock);
            m_shared->stop = true;
        }
        m_shared->wake.notify_all();
        if (m_thread.joinable()) {
            // A thread cannot join itself. Once detached, it returns from the notification, finds
            // stop set at its next check and ends, using its own reference to PollShared.
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
    }

    int listActiveEndpoints(std::vector<AudioEndpointPtr>& endpoints) override
    {
        // The cards come first because they can fail, and an error must return before endpoints is
        // touched.
        std::vector<AudioEndpointPtr> cards;
        const int err = listCardEndpoints(cards);
        if (err < 0)
            return err;
        std::vector<AudioEndpointPtr> all;
        // A direction without a default is left out: an output default, no input default and two
        // card PCMs give three entries.
        for (AudioFlow flow : {AudioFlow::Render, AudioFlow::Capture})
            if (AudioEndpointPtr d = defaultEndpoint(flow, AudioRole::Multimedia))
                all.push_back(d);
        all.insert(all.end(), cards.begin(), cards.end());
        endpoints.swap(all);
        return AudioOk;
    }

    // The role is ignored; all roles share one endpoint per direction.
    AudioEndpointPtr defaultEndpoint(AudioFlow flow, AudioRole) override
    {
        // Made once: its identity must stay the same from listing to listing.
        std::lock_guard<std::mutex> g(m_defaultLock);
        const int i = flow == AudioFlow::Render ? 0 : 1;
        if (!m_defaultMade[i]) {
            m_default[i] = makeDefaultEndpoint(flow);
            m_defaultMade[i] = true;
        }
        return m_default[i];
    }

    int registerNotifications(AudioEndpointNotifications* client) override
    {
        const int r = m_shared->hub.add(client);
        // Keeps two registrations at the same time from both starting a thread. Once started, it
        // runs until the lister is destroyed, even after the last client has gone.
        std::lock_guard<std::mutex> g(m_threadLock);
        if (r == AudioOk && !m_thread.joinable())
            m_thread = std::thread(pollCards, m_shared);
        return r;
    }

    int unregisterNotifications(AudioEndpointNotifications* client) override
    {
        return m_shared->hub.remove(client);
    }

private:
    std::shared_ptr<PollShared> m_shared;
    std::mutex m_threadLock;
    std::thread m_thread;
    std::mutex m_defaultLock;
    AudioEndpointPtr m_default[2];
    // Tells a direction found to have no default from one not asked for yet, so a null result is
    // kept too.
    bool m_defaultMade[2] = {false, false};
};

} // namespace

// inner must not be null: flow and activate call straight through it.
ListedAudioEndpoint::ListedAudioEndpoint(AudioEndpointPtr inner, QString friendlyName, QString connectedId)
    : m_inner(std::move(inner)), m_name(std::move(friendlyName)), m_id(std::move(connectedId))
{
}

// id is overwritten on failure too, with the empty string.
int ListedAudioEndpoint::connectedDeviceId(QString& id) const
{
    id = m_id;
    return m_id.isEmpty() ? -ENOENT : AudioOk;
}

// Device and direction keep the PCMs of one card apart: no hardware id, card "PCH", device 3 and
// Render give "{2}.\\?\alsa#PCH#3#render".
QString endpointConnectedId(const QString& hardwareId, const QString& cardId, int device, AudioFlow flow)
{
    const QString base = !hardwareId.isEmpty() ? hardwareId : QStringLiteral("{2}.\\\\?\\alsa#") + cardId;
    return base + QLatin1Char('#') + QString::number(device) + QLatin1Char('#')
           + (flow == AudioFlow::Render ? QStringLiteral("render") : QStringLiteral("capture"));
}

AudioEndpointListerPtr createSystemAudioEndpointLister(int pollMs)
{
    return std::make_shared<AlsaAudioEndpointLister>(pollMs);
}

// ---- SnapshotAudioEndpointLister

struct SnapshotAudioEndpointLister::State
{
    NotificationHub hub;
    // Guards the fields below; the hub has locks of its own. The fire calls do not take it, so a
    // client may list endpoints or change the snapshot from inside a notification.
    mutable std::mutex lock;
    std::vector<AudioEndpointPtr> endpoints;
    AudioEndpointPtr defaults[2];
    int listingResult = AudioOk;
    int listings = 0;
};

SnapshotAudioEndpointLister::SnapshotAudioEndpointLister() : m_state(new State) {}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
SnapshotAudioEndpointLister::~SnapshotAudioEndpointLister() = default;

int SnapshotAudioEndpointLister::listActiveEndpoints(std::vector<AudioEndpointPtr>& endpoints)
{
    std::lock_guard<std::mutex> g(m_state->lock);
    // Counted before the result is checked, so failed listings count as well.
    ++m_state->listings;
    if (m_state->listingResult < 0)
        return m_state->listingResult;
    endpoints = m_state->endpoints;
    return AudioOk;
}

AudioEndpointPtr SnapshotAudioEndpointLister::defaultEndpoint(AudioFlow flow, AudioRole role)
{
    if (role != AudioRole::Multimedia)
        return nullptr;
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->defaults[flow == AudioFlow::Render ? 0 : 1];
}

int SnapshotAudioEndpointLister::registerNotifications(AudioEndpointNotifications* client)
{
    return m_state->hub.add(client);
}

int SnapshotAudioEndpointLister::unregisterNotifications(AudioEndpointNotifications* client)
{
    return m_state->hub.remove(client);
}

// Changes later listings without telling clients; they hear of it only through a fire call.
void SnapshotAudioEndpointLister::setEndpoints(std::vector<AudioEndpointPtr> endpoints)
{
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->endpoints = std::move(endpoints);
}

void SnapshotAudioEndpointLister::setDefault(AudioFlow flow, AudioEndpointPtr endpoint)
{
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->defaults[flow == AudioFlow::Render ? 0 : 1] = std::move(endpoint);
}

void SnapshotAudioEndpointLister::setListingResult(int code)
{
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->listingResult = code;
}

int SnapshotAudioEndpointLister::registeredClients() const
{
    return m_state->hub.count();
}

int SnapshotAudioEndpointLister::listings() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->listings;
}

// Passes the id and state on without checking them against the endpoints set, and returns after
// the clients have been called.
void SnapshotAudioEndpointLister::fireEndpointStateChanged(const QString& connectedId, int newState)
{
    m_state->hub.dispatch([&](AudioEndpointNotifications* c) { c->endpointStateChanged(connectedId, newState); });
}

void SnapshotAudioEndpointLister::fireDefaultEndpointChanged(AudioFlow flow, AudioRole role, const QString& connectedId)
{
    m_state->hub.dispatch([&](AudioEndpointNotifications* c) { c->defaultEndpointChanged(flow, role, connectedId); });
}

} // namespace vyr::platform
