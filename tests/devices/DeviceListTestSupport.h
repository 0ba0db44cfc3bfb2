#pragma once
// Fixtures for the enumerator, manager and identification tests: endpoints
// with chosen names and ids over the null device, a hot-plug detector on a
// manual clock that the test makes report, MIDI port lists of the test's
// choosing, and an observer that records device-list events in order.

#include "devices/vyrDeviceHotPlugger.h"
#include "devices/vyrObserver.h"
#include "platform/AudioEndpointLister.h"
#include "platform/MidiDriver.h"
#include "platform/MidiLoopback.h"
#include "platform/NullAudioEndpoint.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devlist {

// A null endpoint listed under name with connected id id.
inline vyr::platform::AudioEndpointPtr endpoint(const QString& name, vyr::platform::AudioFlow flow,
                                                const QString& id, int channels = 2)
{
    vyr::platform::NullAudioConfig cfg;
    cfg.flow = flow;
    cfg.name = name;
    cfg.channels = channels;
    return std::make_shared<vyr::platform::ListedAudioEndpoint>(
        std::make_shared<vyr::platform::NullAudioEndpoint>(cfg), name, id);
}

inline vyr::platform::AudioEndpointPtr output(const QString& name, const QString& id)
{
    return endpoint(name, vyr::platform::AudioFlow::Render, id);
}

inline vyr::platform::AudioEndpointPtr input(const QString& name, const QString& id)
{
    return endpoint(name, vyr::platform::AudioFlow::Capture, id);
}

// A device-change source whose count the test sets.
struct HotPlugSource : vyr::platform::DeviceChangeSource
{
    struct Shared
    {
        Handler handler;
        int count = 1;
    };
    explicit HotPlugSource(std::shared_ptr<Shared> s) : s(std::move(s)) {}
    bool start(Handler handler) override
    {
        s->handler = std::move(handler);
        return true;
    }
    std::optional<int> countMultimediaDevices() override { return s->count; }
    std::string kind() const override { return "test"; }
    std::shared_ptr<Shared> s;
};

// A hot-plug detector on a manual clock; plugIn() makes it report.
struct HotPlug
{
    HotPlug()
        : plugger(new vyrDeviceHotPlugger(std::make_unique<HotPlugSource>(source), timers))
    {
    }
    void plugIn()
    {
        source->count += 1;
        source->handler(vyr::platform::DeviceChange::Arrival);
        timers->advance(vyrDeviceHotPlugger::ArrivalCheckMs + vyrDeviceHotPlugger::SettleMs);
    }

    std::shared_ptr<HotPlugSource::Shared> source = std::make_shared<HotPlugSource::Shared>();
    std::shared_ptr<vyr::platform::ManualOneShotTimers> timers =
        std::make_shared<vyr::platform::ManualOneShotTimers>();
    vyrDeviceHotPluggerPtr plugger;
};

// MIDI ports as the test lists them. Every port opens the loopback pair
// "<prefix>-pair", so output ports open for real and need no sequencer.
struct MidiPorts
{
    explicit MidiPorts(const std::string& prefix) : pairName(prefix + "-pair")
    {
        pair = vyr::platform::MidiLoopback::create(pairName);
    }
    std::function<std::vector<vyr::platform::MidiPortInfo>(vyr::platform::MidiDirection)> lister()
    {
        return [this](vyr::platform::MidiDirection d) {
            std::lock_guard<std::mutex> g(lock);
            std::vector<vyr::platform::MidiPortInfo> out;
            for (const std::string& name : d == vyr::platform::MidiDirection::Input ? inputs : outputs)
                out.push_back({vyr::platform::MidiPortId::loopbackPair(pairName), name, pairName});
            ++listings;
            return out;
        };
    }
    void set(std::vector<std::string> in, std::vector<std::string> out)
    {
        std::lock_guard<std::mutex> g(lock);
        inputs = std::move(in);
        outputs = std::move(out);
    }

    std::string pairName;
    std::shared_ptr<vyr::platform::MidiLoopback> pair;
    std::mutex lock;
    std::vector<std::string> inputs, outputs;
    int listings = 0;
};

// Records device-list events; observers sharing a sequence show the order
// in which they were told.
struct ListObserver : vyrDeviceListObserver
{
    struct Entry
    {
        int observer;
        int event;
        const void* source;
    };
    struct Sequence
    {
        std::mutex lock;
        std::vector<Entry> entries;
    };

    ListObserver(int id, std::shared_ptr<Sequence> seq) : id(id), seq(std::move(seq)) {}
    explicit ListObserver(int id = 0) : ListObserver(id, std::make_shared<Sequence>()) {}

    void notifyObserver(vyrDeviceListObserverEventType event,
                        vyrObservable<vyrDeviceListObserverEventType>* source) override
    {
        std::lock_guard<std::mutex> g(seq->lock);
        seq->entries.push_back({id, int(event), source});
    }
    std::vector<int> events() const
    {
        std::lock_guard<std::mutex> g(seq->lock);
        std::vector<int> out;
        for (const Entry& e : seq->entries)
            if (e.observer == id)
                out.push_back(e.event);
        return out;
    }

    int id;
    std::shared_ptr<Sequence> seq;
};

} // namespace devlist
