#pragma once
// The node "Preferences" below "/Engine": the user's preferences for the
// engine and the user interface ("/Engine/Preferences/SyncMode", ...), with
// the four calibration nodes below it. Almost all are saved in the engine
// state file. The node hands a few to the engine (skip protection, the
// relative-mode behaviour, the sync mode, the MIDI clock's phase offsets and
// stop behaviour) and keeps the musical style and the BPM limits of track
// analysis consistent: a style sets both limits, a limit edited by hand
// switches the style to "Custom". Every other preference is read by the
// nodes that use it, by path. The engine root creates it and keeps a
// counted reference.
//
//   vyr::ref_ptr<PreferencesControl> prefs(new PreferencesControl(engineRoot, listener, map));
//   map->property("/Engine/Preferences/MusicalStyle")->translator<StringListTranslator>()->setIndex(8);
//
// Threads: built on the main thread; a reaction runs on the thread that
// changed the property (main thread, a controller's thread). The limits it
// keeps are atomics.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>

class EngineListener;
class StateMap;

class PreferencesControl : public ZorletNode, public EngineObserver
{
public:
    struct BpmRange
    {
        int32_t low;
        int32_t high;
    };
    static constexpr int StyleCount = 24;
    static constexpr int CustomStyle = 23;
    static constexpr int32_t LowestBpm = 60;
    static constexpr int32_t HighestBpm = 250;

    PreferencesControl(vyr::INode* parent, EngineListener* listener, StateMap* map);
    ~PreferencesControl() override;
    PreferencesControl(const PreferencesControl&) = delete;
    PreferencesControl& operator=(const PreferencesControl&) = delete;

    void stateChanged(Property* property) override;

    // The BPM range a MusicalStyle entry selects ("Custom": the full range).
    static BpmRange styleRange(int index);
    // The limits after one of them was set to value by hand: the other moves
    // 1 BPM away when they would meet or cross, all within 60 to 250.
    static BpmRange editedLimits(BpmRange current, bool lowEdited, int32_t value);

    BpmRange limits() const { return {m_low.load(), m_high.load()}; }

private:
    vyr::ref_ptr<Property> own(const char* name, const State& initial, int flags);
    void applyLimits(BpmRange limits);

    vyr::ref_ptr<Property> m_skipProtection, m_relativeModeBehaviour, m_autoRelativeSpeed, m_autoSetupKnownDevices,
        m_cueExclusive, m_resetSpeedOnFileLoad, m_autoGain, m_tooltips, m_transportMode, m_syncMode,
        m_quantizeTo16th, m_loopOutMode, m_quickloopSize, m_quickloopMode, m_effectsMode, m_searchITunes,
        m_searchIPod, m_warnDeckPlaying, m_musicalStyle, m_bpmLowLimit, m_bpmHighLimit, m_resetSampleCounter,
        m_sampleCounter, m_scratchSensivity, m_nudgeSensivity, m_mcOutputPhaseOffset, m_mcInputPhaseOffset,
        m_midiStopBehaviour, m_sendMidiBeatFlash, m_platterSpeedTolerance, m_wheelStoppedMovingTime;

    std::atomic<int32_t> m_low{LowestBpm};
    std::atomic<int32_t> m_high{HighestBpm};
};
