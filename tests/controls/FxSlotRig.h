#pragma once
// The effect-slot nodes of four decks (FXRack with slots FX1-FX4 each), and
// optionally the HyperFX pad over them, on a recording mixer-channel facade:
// every effect call is written down as text with its deck first
// ("setEffect(0,1,Reverb)": deck 0, slot 1). The engine clock runs on a
// clock of the test's: setTime moves the engine time.
//
// The rig starts the nodes as the engine start-up does: built before the
// mixer exists, then one notification of every property (the slots are
// restored empty, so that pass installs no effect), then the log is cleared.

#include "MasterControlRig.h"
#include "controls/FxRackControl.h"
#include "controls/global/FxControl.h"
#include "controls/global/HyperFXControl.h"
#include "engine/MixerChannelWrapper.h"
#include "translators/ActionHoldTranslator.h"
#include "translators/StringTranslator.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <vector>

namespace fxtest {

using mastertest::CallLog;
using mastertest::MasterRig;

class RecordingFxChannel : public MixerChannelWrapper
{
public:
    RecordingFxChannel(CallLog* log, int deck) : MixerChannelWrapper(nullptr, deck), m_log(log), m_deck(deck) {}
    void setEffect(int32_t slot, const std::string& name) override { m_log->add("setEffect", m_deck, int(slot), name); }
    void setEffectParameter(int32_t slot, int32_t parameter, double value) override
    {
        m_log->add("setEffectParameter", m_deck, int(slot), int(parameter), value);
    }
    void setEffectButton(int32_t slot, int32_t button, int32_t state) override
    {
        m_log->add("setEffectButton", m_deck, int(slot), int(button), int(state));
    }
    void setEffectExtraParameter(int32_t slot, double value) override
    {
        m_log->add("setEffectExtraParameter", m_deck, int(slot), value);
    }
    void setEffectMix(int32_t slot, double mix) override { m_log->add("setEffectMix", m_deck, int(slot), mix); }
    void setEffectEnabled(int32_t slot, bool on) override { m_log->add("setEffectEnabled", m_deck, int(slot), on); }
    void setEffectSendMode(int32_t slot, bool send) override
    {
        m_log->add("setEffectSendMode", m_deck, int(slot), send);
    }
    void setEffectsBypass(bool on) override { m_log->add("setEffectsBypass", m_deck, on); }

private:
    CallLog* const m_log;
    const int m_deck;
};

class FxEngine : public mastertest::RecordingEngine
{
public:
    explicit FxEngine(CallLog* log) : RecordingEngine(log), m_channels{{log, 0}, {log, 1}, {log, 2}, {log, 3}} {}
    MixerChannelWrapper* mixerChannel(int index) override
    {
        return index >= 0 && index < 4 ? &m_channels[index] : nullptr;
    }

private:
    RecordingFxChannel m_channels[4];
};

// Seconds the test sets; the engine clock reads through to the audio time.
class TestClock : public HighPerformanceTimer::Clock
{
public:
    int64_t frequency() const noexcept override { return 1000; }
    int64_t ticks() const noexcept override { return ms.load(); }
    int64_t milliseconds() const noexcept override { return ms.load(); }
    std::atomic<int64_t> ms{0};
};

class FxRig
{
public:
    static constexpr int Slots = 4;

    explicit FxRig(bool withHyperFX = false)
    {
        listener->setEngineWrapper(engine.get());
        for (int d = 0; d < 4; ++d) {
            vyr::ref_ptr<RefcountedStateNode> deck(
                new RefcountedStateNode(root.get(), "Deck" + QByteArray::number(d + 1), map.get()));
            vyr::ref_ptr<RefcountedStateNode> mixer(new RefcountedStateNode(deck.get(), "Mixer", map.get()));
            vyr::ref_ptr<FxRackControl> rack(new FxRackControl(mixer.get(), d, listener.get(), map.get()));
            mixer->addChild(rack.get());
            for (int s = 0; s < Slots; ++s) {
                vyr::ref_ptr<FxControl> slot(new FxControl(rack.get(), d, s, listener.get(), map.get(), timer.get()));
                rack->addChild(slot.get());
                slotNodes.push_back(slot);
            }
            deck->addChild(mixer.get());
            root->addChild(deck.get());
            decks.push_back(deck);
            mixers.push_back(mixer);
            racks.push_back(rack);
        }
        if (withHyperFX) {
            hyperFX = new HyperFXControl(root.get(), listener.get(), map.get());
            root->addChild(hyperFX.get());
        }
        engine->alive = true;
        map->notifyAllObservers();
        log.take();
    }
    ~FxRig()
    {
        if (hyperFX)
            root->removeChild(hyperFX.get());
        for (int d = 0; d < 4; ++d) {
            for (int s = 0; s < Slots; ++s)
                racks[d]->removeChild(slotNodes[d * Slots + s].get());
            mixers[d]->removeChild(racks[d].get());
            decks[d]->removeChild(mixers[d].get());
            root->removeChild(decks[d].get());
        }
    }
    FxRig(const FxRig&) = delete;
    FxRig& operator=(const FxRig&) = delete;

    FxControl& slot(int deck, int s) const { return *slotNodes[deck * Slots + s]; }
    // Chooses an effect by name as the user interface does ("" for none).
    static void choose(FxControl& slot, const QString& name, int kind = -1)
    {
        const int index = FxControl::effectList().indexOf(name);
        if (kind < 0) {
            slot.effect()->translator<StringListTranslator>()->setIndex(index);
        } else {
            const float position = float(index) / float(FxControl::effectList().size() - 1);
            ExternalControllerTranslator::of(slot.effect()->translator().get())
                ->setValue(position, ChangeSource::Internal, kind);
        }
    }
    static void press(const vyr::ref_ptr<Property>& p, bool on) { p->translator<TwoStateTranslator>()->setOn(on); }
    static void set(const vyr::ref_ptr<Property>& p, float v)
    {
        ExternalControllerTranslator::of(p->translator().get())->setValue(v, ChangeSource::Internal, ChangeKind::Plain);
    }
    static bool on(const vyr::ref_ptr<Property>& p) { return MasterRig::isOn(p); }
    static float value(const vyr::ref_ptr<Property>& p) { return MasterRig::position(p); }
    static bool editable(const vyr::ref_ptr<Property>& p) { return MasterRig::editable(p); }
    static QString text(const vyr::ref_ptr<Property>& p) { return MasterRig::text(p); }

    // Moves the engine time to t seconds.
    // Buffers of 10 ms, so the engine clock never takes over on its own.
    void setTime(double t)
    {
        while (m_time < t - 1e-9) {
            const double step = std::min(0.01, t - m_time);
            timer->advanceAudioTime(step);
            m_time += step;
        }
        clock.ms += 1000000; // the clock reads past the buffer: the time is the audio time
    }
    // The engine idle: posted jobs, then the clock receivers.
    void idle() { timer->idlePass(); }

    TestClock clock;
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    CallLog log;
    vyr::ref_ptr<FxEngine> engine{new FxEngine(&log)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get(), clock)};
    std::vector<vyr::ref_ptr<RefcountedStateNode>> decks, mixers;
    std::vector<vyr::ref_ptr<FxRackControl>> racks;
    std::vector<vyr::ref_ptr<FxControl>> slotNodes;
    vyr::ref_ptr<HyperFXControl> hyperFX;

private:
    double m_time = 0.0;
};

} // namespace fxtest
