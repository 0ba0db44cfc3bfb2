#pragma once
// A mixer built as the engine root builds it: a state map, the engine timer,
// the event fan-out, the facade and the Device, prepared for a rate. The
// test thread plays the audio thread (buffer) and the main thread (idle).

#include "core/ZorletTimer.h"
#include "engine/ChannelPair.h"
#include "engine/DeckWrapper.h"
#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "engine/EngineObserver.h"
#include "engine/EngineWrapper.h"
#include "engine/MasterSectionWrapper.h"
#include "engine/MixerChannelWrapper.h"
#include "engine/SignalPath.h"
#include "platform/guard/AudioThreadGuard.h"
#include "state/StateMap.h"
#include "translators/TextPropertyFile.h"
#include "translators/TranslatorFactory.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mixertest {

// Hears the output-stage events.
struct OutputEvents : EngineObserver
{
    void masterMeterChanged(double level) override { masterMeters.push_back(level); }
    void cueMeterChanged(double level) override { cueMeters.push_back(level); }
    void channelMeterChanged(int deck, double level) override { channelMeters[deck & 3].push_back(level); }
    void masterLimiterChanged(bool limiting) override { masterLimiter.push_back(limiting); }
    void cueLimiterChanged(bool limiting) override { cueLimiter.push_back(limiting); }

    std::vector<double> masterMeters;
    std::vector<double> cueMeters;
    std::array<std::vector<double>, 4> channelMeters;
    std::vector<bool> masterLimiter;
    std::vector<bool> cueLimiter;
};

// What one buffer wrote to the outputs (the outputs start silent).
struct Outputs
{
    std::vector<float> masterLeft, masterRight, cueLeft, cueRight;
    std::array<std::vector<float>, 4> externalLeft, externalRight;
    int32_t masterDeck = -1;
    double tempo = 0.0;
};

// A deck's input for one buffer: a constant per channel, or none (null pair).
struct DeckInput
{
    bool present = false;
    float left = 0.0f;
    float right = 0.0f;
};

inline DeckInput dc(float left, float right) { return DeckInput{true, left, right}; }
inline DeckInput dc(float both) { return DeckInput{true, both, both}; }

struct MixerRig
{
    // constants: "/Constants/..." texts set before the Device reads them.
    explicit MixerRig(double rate = 44100.0, std::vector<std::pair<std::string, std::string>> constants = {})
    {
        for (const auto& c : constants)
            setPropertyFromText(map.get(), QString::fromStdString(c.first), QString::fromStdString(c.second));
        listener->setEngineWrapper(wrapper.get());
        listener->addObserver(&events);
        device = new ZorletTimer::Receiver<Device>(listener.get(), 0, timer.get());
        wrapper->setDevice(device.get());
        wrapper->prepare(rate, 512);
        // The decks play their line inputs: the tests feed them constants
        // and follow them sample by sample through the mix.
        for (int d = 0; d < 4; ++d) {
            device->signalPath(d)->setLineInput(true);
            device->signalPath(d)->setEqualizerInChain(false);
        }
    }
    ~MixerRig() { listener->setMuted(true); }

    MasterSectionWrapper& master() { return *wrapper->masterSection(); }
    MixerChannelWrapper& channel(int deck) { return *wrapper->mixerChannel(deck); }
    DeckWrapper& deck(int index) { return *wrapper->deck(index); }

    // One buffer of frames frames; withExternal hands the Device an output
    // pair per deck as well.
    Outputs buffer(int32_t frames, std::array<DeckInput, 4> decks = {}, bool withExternal = false)
    {
        Outputs out;
        const std::size_t n = std::size_t(frames);
        out.masterLeft.assign(n, 0.0f);
        out.masterRight.assign(n, 0.0f);
        out.cueLeft.assign(n, 0.0f);
        out.cueRight.assign(n, 0.0f);
        std::array<std::vector<float>, 4> inLeft, inRight;
        ChannelPairs lineIn, external, control;
        for (int d = 0; d < 4; ++d) {
            if (decks[d].present) {
                inLeft[d].assign(n, decks[d].left);
                inRight[d].assign(n, decks[d].right);
                lineIn[d] = ChannelPair{inLeft[d].data(), inRight[d].data()};
            }
            if (withExternal) {
                out.externalLeft[d].assign(n, 0.0f);
                out.externalRight[d].assign(n, 0.0f);
                external[d] = ChannelPair{out.externalLeft[d].data(), out.externalRight[d].data()};
            }
        }
        double barPhase = 0.0, nextTempo = -1.0, nextDistance = -1.0;
        bool jogHeld = false;
        out.tempo = 120.0;
        {
            // The tests that render through the rig check the guard (AudioGuardedTest).
            vyr::platform::AudioThreadGuard::Scope audio;
            device->process(ChannelPair{out.masterLeft.data(), out.masterRight.data()}, external,
                            ChannelPair{out.cueLeft.data(), out.cueRight.data()}, lineIn, control, frames,
                            out.masterDeck, out.tempo, barPhase, nextTempo, nextDistance, jogHeld);
        }
        return out;
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new StateMap(factory.get(), nullptr, false)};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get())};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    vyr::ref_ptr<EngineWrapper> wrapper{new EngineWrapper};
    vyr::ref_ptr<Device> device;
    OutputEvents events;
};

} // namespace mixertest
