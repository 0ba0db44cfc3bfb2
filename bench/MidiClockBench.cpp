// Jitter of the MIDI beat clock as it leaves the program: the beat clock at
// 120 BPM moved by a stand-in audio thread (256-frame blocks at 44.1 kHz),
// its sender thread ticking into a MIDI device whose output is a loopback
// pair; each tick is stamped as the pair records it. Counters: ticks, the
// mean interval (ms) and the median and 99th percentile of
// |interval - 20.833 ms| (ms); the target is a p99 under 1 ms. Arguments:
// seconds, and the sender's thread level ("/Constants/MidiOutputThreadPriority"):
// 10, time critical, asks for real-time priority (granted as root or with
// an rtprio limit; the counter realtime says whether it was), 6 is normal.
//   build/bench/vesklin-bench --benchmark_filter=MidiClock

#include "controllers/MIDIDevice.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "devices/midiOutDevice.h"
#include "engine/EngineListener.h"
#include "engine/Sequencer.h"
#include "platform/MidiLoopback.h"
#include "platform/ProAudioThread.h"
#include "state/ZorletStateMap.h"
#include "translators/TextPropertyFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void BM_MidiClockJitterThroughLoopback(benchmark::State& state)
{
    const double seconds = double(state.range(0));
    std::shared_ptr<vyr::platform::MidiLoopback> pair =
        vyr::platform::MidiLoopback::create("bench-clock", vyr::platform::MidiLoopback::Echo::Off);
    std::mutex lock;
    std::vector<Clock::time_point> ticks;
    pair->setSentHandler([&](const vyr::platform::MidiLoopback::Sent& sent) {
        if (!sent.isLong && !sent.bytes.empty() && sent.bytes[0] == 0xF8) {
            const Clock::time_point now = Clock::now();
            std::lock_guard<std::mutex> guard(lock);
            ticks.push_back(now);
        }
    });
    vyr::ref_ptr<TranslatorFactory> factory(new ZorletTranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    ZorletTimer::Receiver<MIDIDevice> device(1, QStringLiteral("Bench Clock"), map, nullptr, nullptr, nullptr, nullptr);
    MIDIDeviceInfo info;
    info.outputPort = vyrMidiOutDevicePtr(
        new midiOutDevice(vyr::platform::MidiPortId::loopbackPair("bench-clock"), QStringLiteral("Midi::Out::Bench")));
    device.setDeviceInfo(info);
    setPropertyFromText(map.get(), QStringLiteral("/Constants/MidiOutputThreadPriority"),
                        QString::number(state.range(1)));
    vyr::ref_ptr<EngineListener> listener(new EngineListener(map.get()));
    vyr::ref_ptr<Sequencer> clock(new Sequencer(listener.get(), nullptr));
    clock->setTempo(120.0);

    for (auto _ : state) {
        clock->setClockSender(&device);
        std::atomic<bool> done{false};
        std::thread audio([&] {
            const auto block = std::chrono::microseconds(5805);
            Clock::time_point next = Clock::now();
            while (!done.load()) {
                clock->advance();
                next += block;
                std::this_thread::sleep_until(next);
            }
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        done = true;
        audio.join();
        clock->setClockSender(nullptr);
    }
    pair->setSentHandler({});

    std::vector<double> deviation;
    double total = 0.0;
    for (size_t i = 1; i < ticks.size(); ++i) {
        const double ms = std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count();
        total += ms;
        deviation.push_back(std::fabs(ms - 60000.0 / 120.0 / 24.0));
    }
    if (deviation.empty())
        return;
    std::sort(deviation.begin(), deviation.end());
    state.counters["ticks"] = double(ticks.size());
    state.counters["mean_ms"] = total / double(deviation.size());
    state.counters["median_dev_ms"] = deviation[deviation.size() / 2];
    state.counters["p99_dev_ms"] = deviation[std::min(deviation.size() - 1, deviation.size() * 99 / 100)];
    bool realtime = false;
    for (const vyr::platform::ProAudioAnswer& answer : vyr::platform::takeProAudioAnswers())
        if (answer.name == "vesklin-mclock")
            realtime = answer.granted;
    state.counters["realtime"] = realtime ? 1.0 : 0.0;
}
BENCHMARK(BM_MidiClockJitterThroughLoopback)
    ->Args({5, 10})
    ->Args({5, 6})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
