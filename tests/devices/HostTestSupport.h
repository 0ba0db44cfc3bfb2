#pragma once
// A host over the null device: endpoints with chosen names whose stream
// starts can be counted, a snapshot lister the test changes and fires, MIDI
// ports over a loopback pair, a hot-plug detector on a manual clock, and
// helpers that read and select the host's string-list properties. Shared
// with the client tests.

#include "DeviceListTestSupport.h"

#include "devices/vyrClient.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrHost.h"
#include "platform/AudioEndpointLister.h"
#include "platform/NullAudioEndpoint.h"
#include "state/StateMap.h"
#include "state/ZorletStateMap.h"
#include "translators/StringListTranslator.h"
#include "translators/TranslatorFactory.h"
#include "tests/support/QtPrinters.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace hosttest {

// A null endpoint listed under a name and id; inner gives its statistics.
struct Endpoint
{
    std::shared_ptr<vyr::platform::NullAudioEndpoint> inner;
    vyr::platform::AudioEndpointPtr listed;

    uint64_t streamsStarted() const { return inner->stats().streamsStarted.load(); }
};

struct EndpointSetup
{
    int channels = 2;
    // Periods the lockstep clock issues in all; 0: the real-time clock.
    uint64_t periods = 2;
    QString wavPath;
    vyr::platform::AudioFlow flow = vyr::platform::AudioFlow::Render;
};

inline Endpoint makeEndpoint(const QString& name, const QString& id, const EndpointSetup& setup = EndpointSetup())
{
    vyr::platform::NullAudioConfig cfg;
    cfg.flow = setup.flow;
    cfg.name = name;
    cfg.channels = setup.channels;
    cfg.wavPath = setup.wavPath;
    if (setup.periods)
        cfg.clock = std::make_shared<vyr::platform::LockstepNullAudioClock>(setup.periods);
    Endpoint e;
    e.inner = std::make_shared<vyr::platform::NullAudioEndpoint>(cfg);
    e.listed = std::make_shared<vyr::platform::ListedAudioEndpoint>(e.inner, name, id);
    return e;
}

// Counts what the host hands its client.
class CountingClient : public vyrClient
{
public:
    explicit CountingClient(vyrHostCallback* host) : vyrClient(host) {}

    void audioDeviceIOCallback(vyrAudioDevice*, int, const float* const*, int, float* const*, int) override
    {
        audioCalls.fetch_add(1, std::memory_order_relaxed);
    }
    void deviceMessage(vyrDevice* device, int count, const vyrMidiMessage* messages) override
    {
        std::lock_guard<std::mutex> g(lock);
        midiDevice = device;
        midiCount = count;
        if (messages && count > 0)
            lastMessage = messages[0].bytes;
        midiCalls.fetch_add(1, std::memory_order_release);
    }
    void devicesChanged(const vyrIdentifiedDeviceList& devices) override
    {
        ++listCalls;
        lastListSize = int(devices.size());
    }

    std::atomic<int> audioCalls{0};
    std::atomic<int> midiCalls{0};
    std::mutex lock;
    vyrDevice* midiDevice = nullptr;
    int midiCount = 0;
    std::vector<uint8_t> lastMessage;
    int listCalls = 0;
    int lastListSize = -1;
};

// Everything a host needs, over the null device and loopback MIDI.
struct Rig
{
    explicit Rig(const std::string& midiName = "host") : midi(midiName) {}

    vyrHost::Paths paths() const
    {
        return {{"UserDataDir", dir.path().toStdString()},
                {"KnownDeviceList", (dir.path() + "/KnownDevices.xml").toStdString()},
                {"ZORLETContent", (dir.path() + "/Content").toStdString()}};
    }

    vyrHost::DeviceManagerFactory managerFactory()
    {
        return [this](vyrDeviceCallback* callback) {
            vyrDeviceManager::Options options;
            options.endpoints = lister;
            options.hotPlugger = hot.plugger;
            options.midiPorts = midi.lister();
            return new vyrDeviceManager(callback, options);
        };
    }

    std::unique_ptr<vyrHost> makeHost(StateMap* stateMap = nullptr, vyrHost::Paths hostPaths = {})
    {
        return std::make_unique<vyrHost>(hostPaths.empty() ? paths() : hostPaths, stateMap ? stateMap : map.get(),
                                         managerFactory());
    }

    QTemporaryDir dir;
    vyr::ref_ptr<TranslatorFactory> translators{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(translators.get(), nullptr)};
    std::shared_ptr<vyr::platform::SnapshotAudioEndpointLister> lister =
        std::make_shared<vyr::platform::SnapshotAudioEndpointLister>();
    devlist::HotPlug hot;
    devlist::MidiPorts midi;
};

inline vyr::ref_ptr<StringListTranslator> listAt(StateMap* map, const char* path)
{
    return map->property(path)->translator<StringListTranslator>();
}

inline QStringList entriesAt(StateMap* map, const char* path)
{
    const auto t = listAt(map, path);
    return t ? t->entries() : QStringList();
}

inline QString textAt(StateMap* map, const char* path)
{
    const auto t = map->property(path)->translator();
    return t ? t->string() : QString();
}

// Selects the entry of that text; false when the list has none.
inline bool selectAt(StateMap* map, const char* path, const QString& text)
{
    const auto t = listAt(map, path);
    if (!t)
        return false;
    const int at = t->entries().indexOf(text);
    if (at < 0)
        return false;
    t->setIndex(at);
    return true;
}

} // namespace hosttest
