#pragma once
// The root of the device layer and the "Host" node of the state tree. It owns
// the device manager and the device identifier, publishes the device choices
// under "/Host/" (audio device list, buffer sizes, sample rates, open MIDI
// inputs), restarts the audio device when the user or the machine changes
// them, remembers the choice in "DeviceConfiguration.xml" in the user data
// folder, and passes every audio period and MIDI message to its client.
//
//   vyrHost host(paths, map);               // restores "/Host/", nothing runs yet
//   ZorletClient client(&host, ...);        // registers itself
//   host.initDeviceIdentifier();            // opens MIDI inputs, starts audio
//   host.idle();                            // every 30 ms: deferred restarts
//
// Threads: construction, destruction, idle, initDeviceIdentifier and the
// list rebuilds run on the main thread (the thread that built the host).
// Device-list events from the platform's notification thread only set atomic
// flags, which the next idle acts on; a MIDI rescan reported on the main
// thread is handled at once. The audio callback (audio thread) and the MIDI
// callback (a port's delivery thread) are vyrHostCallback's. The property
// reactions run on whichever thread changed the property.

#include "devices/vyrCombinedDevice.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrHostCallback.h"
#include "devices/vyrObserver.h"
#include "state/Property.h"
#include "state/StateNode.h"
#include "state/refcounted.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

class StateMap;
class TranslatorFactory;
class vyrDeviceIdentifier;

// Whether a host that must make its own state map makes the metered kind.
// The application's switch; it answers false unless set.
bool useMeteredStateMap();
void setUseMeteredStateMap(bool metered);

class vyrHost : public StateNode, public vyrHostCallback, public vyrDeviceListObserver
{
public:
    using Paths = std::map<std::string, std::string>;
    // Makes the device manager for the host's callback. Headless runs and
    // tests hand in one over their own endpoints and ports.
    using DeviceManagerFactory = std::function<vyrDeviceManager*(vyrDeviceCallback*)>;

    // The entry of AudioDevices that follows the platform's default output.
    static const char* const DefaultDeviceEntry; // "Default Device"
    static const char* const ConfigurationFileName; // "DeviceConfiguration.xml"
    static const char* const ConfigurationRevision; // "1.0.0.0ca6d5c"

    // map null: the host makes a translator factory and an idle state map of its own.
    vyrHost(const Paths& paths, StateMap* map);
    vyrHost(const Paths& paths, StateMap* map, const DeviceManagerFactory& makeManager);
    ~vyrHost() override;

    vyrHost(const vyrHost&) = delete;
    vyrHost& operator=(const vyrHost&) = delete;

    // The value stored under key in the folder map; empty when absent.
    QString getPath(const QString& key) const;
    vyr::ref_ptr<StateMap> getStateMap() const;
    vyrDeviceManager* deviceManager() const { return _deviceManager.get(); }
    vyrDeviceIdentifier* deviceIdentifier() const { return _deviceIdentifier.get(); }

    // Reads the known-devices list (so the "vfs:" handler must be installed),
    // then opens the MIDI inputs and publishes the audio device list, which
    // selects and starts the audio device. Once, after the client registered.
    void initDeviceIdentifier();
    // The host's step of the application idle: acts on the device-list flags
    // and writes what the audio thread counted.
    void idle();

    // Logs what the audio device counted since the last report (underruns,
    // failed calls); the idle pass does it every few passes.
    void reportDeviceCounters();

    // The device manager's current combined device, or none.
    virtual vyrCombinedDevicePtr currentDevice() const;
    // Rebuilds AudioDevices from the identified devices; keeps the selected
    // device, else falls back to "Default Device", else the first entry.
    virtual void refreshAudioDevices();
    // Starts every MIDI input of the manager and lists those that run.
    virtual void refreshMidiInputs();

    // Device-list events (vyrDeviceListObserver).
    void notifyObserver(vyrDeviceListObserverEventType event,
                        vyrObservable<vyrDeviceListObserverEventType>* source) override;
    // Reactions to the host's own properties (Property::Observer).
    void stateChanged(Property* property) override;

    // The AudioDevices index of the last (re)start; -1 after a list rebuild.
    int lastAudioDeviceIndex() const noexcept { return _lastAudioDeviceIndex.load(std::memory_order_acquire); }

private:
    void construct(StateMap* map, const DeviceManagerFactory& makeManager);
    void restartAudioDevice(bool force);
    void updateFormatLists();
    void stopMidiInputs();
    void handleMidiRescan();
    QString configurationFile() const;

    vyrDeviceManagerPtr _deviceManager;
    Paths _paths;
    vyr::ref_ptr<StateMap> _stateMap;
    vyr::ref_ptr<TranslatorFactory> _translatorFactory;
    vyr::ref_ptr<Property> _audioDevices;
    vyr::ref_ptr<Property> _audioInputChannel;
    vyr::ref_ptr<Property> _midiInDevices;
    vyr::ref_ptr<Property> _audioDeviceBufferSizes;
    vyr::ref_ptr<Property> _audioDeviceSampleRates;
    vyr::ref_ptr<Property> _audioInputWarning;
    vyr::ref_ptr<Property> _refreshControllerDevices;
    std::atomic<int32_t> _lastAudioDeviceIndex{-1};
    std::unique_ptr<vyrDeviceIdentifier> _deviceIdentifier;

    // Set by device-list events on any thread, cleared by idle.
    std::atomic<bool> _defaultOutputChanged{false};
    std::atomic<bool> _listChanged{false};
    std::atomic<bool> _midiRescanPending{false};
    // Idle passes until the audio device's counters are read again: they are
    // logged as they change, and a third of a second late is soon enough.
    int _passesToCounters = 0;
    static constexpr int PassesPerCounterReport = 10;
    const std::thread::id _mainThread;
};
