#pragma once
// Our counterpart of the system's endpoint enumerator: which audio
// endpoints are active, which one is the default of each direction, and
// notifications when endpoints come and go or the default changes.
//
//   auto lister = createSystemAudioEndpointLister();
//   std::vector<AudioEndpointPtr> endpoints;
//   if (lister->listActiveEndpoints(endpoints) == AudioOk) ...
//
// Every endpoint a lister hands out has a connected-device id of its own
// (the hardware's id with the PCM device and direction added), so the id
// tells endpoints apart even when one card offers several.
//
// Two backends: the system one over ALSA (the cards' PCM devices, plus the
// default endpoint named "Audio::Default": ALSA's default PCM when it opens,
// the null device otherwise, so a program always has an output), and
// SnapshotAudioEndpointLister, whose endpoints and events the caller sets
// (tests, headless runs). ALSA has no default-change notification, so the
// system lister never sends one; it polls the card list on a thread of its
// own and reports endpoints that appeared or went from there.
//
// All members are safe to call from any thread. Notifications run on the
// lister's thread (the caller's, for the snapshot lister's fire calls).

#include "platform/AudioEndpoint.h"

#include <QString>

#include <memory>
#include <vector>

namespace vyr::platform {

enum AudioEndpointState : int {
    AudioEndpointActive = 1,
    AudioEndpointDisabled = 2,
    AudioEndpointNotPresent = 4,
    AudioEndpointUnplugged = 8,
};

enum class AudioRole : int { Console = 0, Multimedia = 1, Communications = 2 };

// The device name of the endpoint that always exists.
constexpr const char* DefaultAudioEndpointName = "Audio::Default";

class AudioEndpointNotifications
{
public:
    virtual ~AudioEndpointNotifications() = default;
    virtual void endpointStateChanged(const QString& connectedId, int newState) = 0;
    virtual void defaultEndpointChanged(AudioFlow flow, AudioRole role, const QString& connectedId) = 0;
};

class AudioEndpointLister
{
public:
    virtual ~AudioEndpointLister() = default;
    // The active endpoints of both directions, in the system's order.
    // A negative code leaves endpoints as it was.
    virtual int listActiveEndpoints(std::vector<AudioEndpointPtr>& endpoints) = 0;
    // The default endpoint of a direction for a role; null when there is none.
    virtual AudioEndpointPtr defaultEndpoint(AudioFlow flow, AudioRole role) = 0;
    // When unregisterNotifications returns, no call to client is running or
    // will follow (a call from inside one of the client's own calls
    // excepted, which returns at once).
    virtual int registerNotifications(AudioEndpointNotifications* client) = 0;
    virtual int unregisterNotifications(AudioEndpointNotifications* client) = 0;
};

using AudioEndpointListerPtr = std::shared_ptr<AudioEndpointLister>;

// An endpoint seen under another name and connected-device id; everything
// else goes to the endpoint it wraps.
class ListedAudioEndpoint : public AudioEndpoint
{
public:
    ListedAudioEndpoint(AudioEndpointPtr inner, QString friendlyName, QString connectedId);

    AudioFlow flow() const override { return m_inner->flow(); }
    QString friendlyName() const override { return m_name; }
    int connectedDeviceId(QString& id) const override;
    int activate(std::unique_ptr<AudioClient>& client) override { return m_inner->activate(client); }

    const AudioEndpointPtr& inner() const noexcept { return m_inner; }

private:
    const AudioEndpointPtr m_inner;
    const QString m_name;
    const QString m_id;
};

// The id a lister gives an endpoint: the hardware's id (or "{2}.\\?\alsa#"
// and the card's id when the hardware's is unknown), then "#", the PCM
// device number, "#" and "render" or "capture".
QString endpointConnectedId(const QString& hardwareId, const QString& cardId, int device, AudioFlow flow);

// The system's lister: ALSA's cards and default PCM, the null device when
// that does not open. pollMs is the interval of its card-list poll.
AudioEndpointListerPtr createSystemAudioEndpointLister(int pollMs = 1000);

// A lister whose answers the caller sets. Fire calls reach every registered
// client on the calling thread.
class SnapshotAudioEndpointLister : public AudioEndpointLister
{
public:
    SnapshotAudioEndpointLister();
    ~SnapshotAudioEndpointLister() override;

    int listActiveEndpoints(std::vector<AudioEndpointPtr>& endpoints) override;
    AudioEndpointPtr defaultEndpoint(AudioFlow flow, AudioRole role) override;
    int registerNotifications(AudioEndpointNotifications* client) override;
    int unregisterNotifications(AudioEndpointNotifications* client) override;

    void setEndpoints(std::vector<AudioEndpointPtr> endpoints);
    // The default for the multimedia role (the other roles have none).
    void setDefault(AudioFlow flow, AudioEndpointPtr endpoint);
    // A negative code makes listing fail until it is set back to AudioOk.
    void setListingResult(int code);
    int registeredClients() const;
    int listings() const;

    void fireEndpointStateChanged(const QString& connectedId, int newState);
    void fireDefaultEndpointChanged(AudioFlow flow, AudioRole role, const QString& connectedId);

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace vyr::platform
