// How long a fader move takes from the MIDI port to the property it drives:
// the driver's delivery thread (a loopback pair playing the controller), the
// device's input buffer, its worker and the assignment. Reported per move as
// median and 99th percentile (counters median_us, p99_us); the target is a
// median under 1 ms.
//   build/bench/vesklin-bench --benchmark_filter=MIDIDevice

#include "controllers/MIDIDevice.h"
#include "controllers/MIDIInputAssignment.h"
#include "controllers/MIDIPortFeed.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "devices/midiInDevice.h"
#include "platform/MidiLoopback.h"
#include "state/ZorletStateMap.h"
#include "translators/NormalizedFloatTranslator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the property changed and wakes the waiting benchmark.
class Arrival : public Property::Observer
{
public:
    void stateChanged(Property*) override
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_time = now;
        ++m_count;
        m_cv.notify_one();
    }
    // The time of the change after `count` changes.
    Clock::time_point waitBeyond(int64_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_count > count; });
        return m_time;
    }
    int64_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int64_t m_count = 0;
    Clock::time_point m_time;
};

struct Rig
{
    Rig()
    {
        map->createProperty(volume, "/Engine/Deck1/Mixer/Volume",
                            makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.2f", 0), true);
        MIDIInputAssignment* a = device.createInputAssignment(2, nullptr, QString());
        a->setMessage(MIDIMessageKind::ControlChange, 7, -1, 0);
        a->setControllerType(MIDIControllerType::Fader);
        a->setSoftTakeOver(false);
        a->setDestinationPath("/Engine/Deck1/Mixer/Volume");
        device.rebuildAssignmentTables();
        volume->addObserver(&arrival);
        in->start(&feed);
    }
    ~Rig()
    {
        in->stop();
        arrival.stopObserving();
    }

    vyr::ref_ptr<TranslatorFactory> factory{new ZorletTranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};
    vyr::ref_ptr<Property> volume;
    std::shared_ptr<vyr::platform::MidiLoopback> pair{
        vyr::platform::MidiLoopback::create("bench-controller", vyr::platform::MidiLoopback::Echo::Off)};
    ZorletTimer::Receiver<MIDIDevice> device{1, QStringLiteral("Bench Controller"), map, nullptr, nullptr, nullptr, nullptr};
    MIDIPortFeed feed{&device};
    Arrival arrival;
    vyr::ref_ptr<midiInDevice> in{
        new midiInDevice(vyr::platform::MidiPortId::loopbackPair("bench-controller"), QStringLiteral("Midi::In::Bench"))};
};

// Median and 99th percentile of the moves, each timed from send to arrival.
void measure(benchmark::State& state, Rig& rig, const std::function<void(int value)>& send)
{
    std::vector<double> microseconds;
    int value = 0;
    for (auto _ : state) {
        value = value == 127 ? 0 : 127; // every move changes the property
        const int64_t before = rig.arrival.count();
        const Clock::time_point sent = Clock::now();
        send(value);
        const Clock::time_point arrived = rig.arrival.waitBeyond(before);
        const double seconds = std::chrono::duration<double>(arrived - sent).count();
        state.SetIterationTime(seconds);
        microseconds.push_back(seconds * 1e6);
    }
    if (microseconds.empty())
        return;
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
}

// From the port's delivery thread to the property.
void BM_MIDIDevicePortToProperty(benchmark::State& state)
{
    Rig rig;
    measure(state, rig, [&](int value) { rig.pair->injectShort(0xB0u | 7u << 8 | uint32_t(value) << 16); });
}
BENCHMARK(BM_MIDIDevicePortToProperty)->UseManualTime()->Iterations(2000);

// From the device's receive (the caller stands for the port's thread) to the property.
void BM_MIDIDeviceReceiveToProperty(benchmark::State& state)
{
    Rig rig;
    measure(state, rig, [&](int value) { rig.device.receive(nullptr, vyrMidiMessage(0xB0, 7, value, 0.0)); });
}
BENCHMARK(BM_MIDIDeviceReceiveToProperty)->UseManualTime()->Iterations(2000);

} // namespace
