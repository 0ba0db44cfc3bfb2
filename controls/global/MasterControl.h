#pragma once
// The node "Master" below "/Engine": the master section of the mixer as
// properties under "/Engine/Master" (crossfader with its styles, headphone
// cue and output levels, meters and limiter lamps, deck phase alignment),
// the master clock's and the recorder's controls, and the global engine
// settings that other parts read from the state tree. It turns changes of
// its properties (and of a few deck and preference properties it observes)
// into calls on the master-section facade, and engine events into property
// values.
//
//   vyr::ref_ptr<MasterControl> master(new MasterControl(engineRoot, listener, map, timer));
//   engineRoot->addChild(master.get());
//   map->property("/Engine/Master/Crossfader")->translator()...   // everyone else uses the properties
//
// The engine root builds it once, on the main thread, before the mixer
// device exists: values reach the engine from the start-up notification
// pass on, every change after that at once. Threads: a reaction runs on the
// thread that changed the property (the main thread, a controller's MIDI
// thread); engine events arrive on the main thread (the meters and limiter
// lamps from the engine idle; what the audio thread raises waits in the
// listener's queue for that idle), so no property is written on the audio
// thread. The reaction state those threads share is atomic, except the mark
// that keeps the node from reacting to its own write of CrossfaderStyleSelect:
// that belongs to the writing thread, so another thread's change is never
// dropped. The destructor leaves the listener and its properties, waiting
// for reactions running on other threads.

#include "controls/TempoTap.h"
#include "core/ZorletNode.h"
#include "core/ZorletTimer.h"
#include "engine/EngineObserver.h"
#include "engine/RecordTakes.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

class EngineListener;
class EngineWrapper;
class StateMap;

// The position (0..1) of the display value x on a control whose display runs
// from minimum (position 0) to maximum (position 1), either way round; x is
// first bounded to the range. 0 when the range is empty.
float normalizeToRange(float x, float minimum, float maximum);

// The alignment shown (0..1, 0.5 aligned) for a difference of two decks'
// phases on their 0..4 bar scale: a quarter of it, wrapped once into
// -0.5..0.5, shaped by |a|^0.8 x 4 and saturating from |a| of about 0.074.
float phaseAlignmentValue(float difference);

// "hh:mm:ss" of a recorded length in frames at an integer rate (> 0), the
// frames read as unsigned and whole days dropped.
QString recordedTimeText(int frames, int rate);

class MasterControl : public ZorletNode, public EngineObserver, public TempoTap::TempoTapListener
{
public:
    static constexpr int DeckCount = 4;

    // The leaves of "/Engine/Master", in creation order (Deck%1CrossfaderLeft
    // and Deck%1CrossfaderRight, created between CrossfaderMasterValue and
    // PhaseAlignmentDeck12, are the per-deck leaves below).
    enum Leaf : int {
        Crossfader, CrossfaderTransformLeft, CrossfaderTransformRight, CrossfaderInverted, CrossFaderPFL,
        CrossfaderCurve, CrossfaderStyleSelect, CrossfaderStyleFreq, CrossfaderStyleDuck, CrossfaderStyleCut,
        CrossfaderStyleMorph, CrossfaderMorphType, CrossfaderDuckType, CrossfaderCutType, CrossfaderFilterType,
        CrossfaderStyleInverted, CrossfaderMasterValue,
        PhaseAlignmentDeck12, PhaseAlignmentDeck34, PhaseAlignmentDeckSwitch,
        CombinedPFL, HeadPhoneMasterMode,
        MasterDeck, MasterDeckSet, AutoMasterDeck, MasterPhase, SendMidiDownBeat, SendMidiStop, WaitingForDownbeat,
        AnchorEditMode, DrawPhaseGrid, WaveformZoom, MasterTempo, TapMasterTempo, IncrementMasterTempo,
        DecrementMasterTempo, ZorletRunning, BlankNumber, BlankText, BlankTime, NoOperation, Quality,
        TimeStretchMode, PowerCutDecreaseTime, PowerCutIncreaseTime, PowerCutSpeedThreshold,
        InstantDoublingAvailable, HighEqFrequency, HighKillAttenuation, LowKillAttenuation, MediumKillAttenuation,
        LowEqFrequency, PhaserDepth, PhaserResonance, PhaserStereoDepth, PhaserSweep, ReverbRoomSize, ReverbWidth,
        DistortionBassEmphasis, FlangerLowFeedbackLimit, FlangerHighFeedbackLimit, DualFilterBandWidthRatio,
        DualFilterResonanceRatio, CueSplit, CueMix, CueVolume, MasterVolume, CueMeter, MasterMeter, MeterMode,
        CueLimiter, MasterLimiter, Record, RecordFile, RecordName, RecordTime, TripletMode, Metronome, ZorletMode,
        ChangedMetaDataFile,
        LeafCount
    };
    // The leaf's name below "/Engine/Master".
    static const char* leafName(Leaf leaf);

    MasterControl(vyr::INode* parent, EngineListener* listener, StateMap* map, ZorletTimer* timer);
    ~MasterControl() override;
    MasterControl(const MasterControl&) = delete;
    MasterControl& operator=(const MasterControl&) = delete;

    // Keeps a counted reference to the controller-device handler (a node
    // below "/Engine"); no reaction uses it. Main thread, once, during start-up.
    void setControllerDeviceHandler(ZorletNode* handler);
    ZorletNode* controllerDeviceHandler() const { return m_controllerDeviceHandler.get(); }

    // The leaf's property (held for the node's life).
    vyr::ref_ptr<Property> leaf(Leaf which) const { return m_leaves[which]; }
    // Deck%1CrossfaderLeft / Deck%1CrossfaderRight of deck 0 to 3.
    vyr::ref_ptr<Property> deckCrossfaderLeft(int deck) const { return m_deckLeft[deck]; }
    vyr::ref_ptr<Property> deckCrossfaderRight(int deck) const { return m_deckRight[deck]; }

    // The property handler: the reactions, under the engine and change-kind guards.
    void stateChanged(Property* property) override;

    // Applies the current crossfader style and sub-type to the engine and
    // mirrors the style into CrossfaderStyleSelect and CrossfaderCurve's
    // editable flag.
    void applyCrossfaderStyle();
    // Applies the combined cue knob: the PFL of the deck-switch pair's left
    // (knob at or below the middle) or right deck, and the cue mix.
    void applyCombinedCue();
    // Moves the phase alignment leaves after deck's phase (0 to 3) changed.
    void updatePhaseAlignment(int deck);

    // The master clock: MasterTempo, IncrementMasterTempo and
    // DecrementMasterTempo are editable exactly while no deck is master,
    // from the first MasterTempo change on.
    void updateMasterTempoEditable();
    // MasterTempo := its rounded whole BPM plus the whole step.
    void stepMasterTempo(float step);
    // The auto-repeat of a held tempo button: a step once the repeat time
    // (engine seconds) is reached, then every 0.05 s. Main thread, from the timer.
    void tick(double now, double elapsed, ZorletTimer* timer);
    // TempoTap::TempoTapListener: a finished tap series sets MasterTempo.
    void tempoTapped(double tempo, int reserved, bool final) override;

    // EngineObserver
    void masterBeatChanged(int deck, int beat, double bpm, double phase) override;
    void waitingForDownbeatChanged(bool waiting) override;
    void masterDeckChanged(int deck) override;
    void masterMeterChanged(double level) override;
    void cueMeterChanged(double level) override;
    void masterLimiterChanged(bool limiting) override;
    void cueLimiterChanged(bool limiting) override;
    void masterTempoChanged(double bpm) override;
    // The recorded length in frames: RecordTime, written when its text changes.
    void recordingTimeChanged(int frames) override;
    // The recorder stopped by itself: Record goes off.
    void recordingStopped() override;
    // The recorder made the take's file: RecordName shows it.
    void recordingFileOpened(const std::string& utf8Path) override;

    // The path RecordFile accepted last (empty before), and the take being
    // recorded (empty while not recording).
    QString recordPath() const;
    QString currentTake() const;

    // The master tempo the engine announced last (0 before the first) and
    // how many announcements arrived.
    double masterTempo() const noexcept { return m_masterTempo.load(std::memory_order_acquire); }
    int masterTempoChanges() const noexcept { return m_masterTempoChanges.load(std::memory_order_acquire); }

private:
    using Reaction = void (MasterControl::*)(EngineWrapper& engine, int argument);
    struct Bound
    {
        Reaction reaction;
        int argument;
    };
    class StyleWrite;

    void createLeaves(int first, int end);
    void react(const vyr::ref_ptr<Property>& property, Reaction reaction, int argument = 0);
    // The deck property at "/Engine/Deck%1/<leaf>", observed when asked.
    vyr::ref_ptr<Property> deckProperty(int deck, const char* leaf, bool observe);
    vyr::ref_ptr<Property> observedProperty(const char* path);

    // Reactions (argument: a deck index 0 to 3, a style code or a type list).
    void crossfaderChanged(EngineWrapper& engine, int);
    void crossfaderCurveChanged(EngineWrapper& engine, int);
    void styleButtonChanged(EngineWrapper& engine, int style);
    void styleSelectChanged(EngineWrapper& engine, int);
    void typeListChanged(EngineWrapper& engine, int list);
    void styleInvertedChanged(EngineWrapper& engine, int);
    void crossfaderInvertedChanged(EngineWrapper& engine, int);
    void transformChanged(EngineWrapper& engine, int left);
    void deckLeftChanged(EngineWrapper& engine, int deck);
    void deckRightChanged(EngineWrapper& engine, int deck);
    void crossfaderPflChanged(EngineWrapper& engine, int);
    void outputChanged(EngineWrapper& engine, int leaf);
    void deckPflChanged(EngineWrapper& engine, int deck);
    void cueExclusiveChanged(EngineWrapper& engine, int);
    void combinedPflChanged(EngineWrapper& engine, int);
    void headphoneMasterChanged(EngineWrapper& engine, int);
    void deckSwitchChanged(EngineWrapper& engine, int left);
    void deckPhaseSettingChanged(EngineWrapper& engine, int deck);
    void timecodeOwnershipChanged(EngineWrapper& engine, int deck);
    void engineSettingChanged(EngineWrapper& engine, int leaf);
    // Master deck, master tempo and the clock actions.
    void masterDeckLeafChanged(EngineWrapper& engine, int);
    void masterDeckSetChanged(EngineWrapper& engine, int);
    void autoMasterDeckChanged(EngineWrapper& engine, int);
    void mcInDevicesChanged(EngineWrapper& engine, int);
    void mixerModeChanged(EngineWrapper& engine, int);
    void masterTempoLeafChanged(EngineWrapper& engine, int);
    void tempoButtonChanged(EngineWrapper& engine, int step);
    void tapMasterTempoChanged(EngineWrapper& engine, int);
    void sendMidiDownBeatChanged(EngineWrapper& engine, int);
    void sendMidiStopChanged(EngineWrapper& engine, int);
    // MasterTempo := bpm when 20 < bpm < 400.
    void setTappedTempo(double bpm);
    void recordFileChanged(EngineWrapper& engine, int);
    void recordChanged(EngineWrapper& engine, int);
    // Record off again after a take could not start; the node's own write
    // finds the cache already off and calls nothing.
    void refuseRecording();
    // The engine facade while its mixer and master section live, else null.
    EngineWrapper* liveEngine(vyr::ref_ptr<IEngineWrapper>& handle) const;

    void showMeter(Leaf meter, std::atomic<double>& last, double level);
    void smoothAlignment(std::atomic<float>& smoothed, float difference, Leaf shown);
    Property* styleButton(int style) const;

    vyr::weak_ref<ZorletTimer> m_timer;
    vyr::ref_ptr<ZorletNode> m_controllerDeviceHandler;

    vyr::ref_ptr<Property> m_leaves[LeafCount];
    vyr::ref_ptr<Property> m_deckLeft[DeckCount];
    vyr::ref_ptr<Property> m_deckRight[DeckCount];
    vyr::ref_ptr<Property> m_timecodeChannel[DeckCount];
    vyr::ref_ptr<Property> m_deckOwnsTimecodeChannel[DeckCount];
    vyr::ref_ptr<Property> m_stealExternalControl[DeckCount];
    vyr::ref_ptr<Property> m_deckPhase[DeckCount];
    vyr::ref_ptr<Property> m_deckPfl[DeckCount];
    vyr::ref_ptr<Property> m_deckSwitchLeft;
    vyr::ref_ptr<Property> m_deckSwitchRight;
    vyr::ref_ptr<Property> m_cueExclusive;
    vyr::ref_ptr<Property> m_mcInDevices;
    vyr::ref_ptr<Property> m_mixerMode;

    // Filled while the node is built, read-only afterwards.
    std::unordered_map<const Property*, Bound> m_reactions;

    // Reaction state (see the header comment on threads).
    std::atomic<int> m_style{0};               // 0 standard, 1 cut, 2 filter, 3 duck, 4 morph
    std::atomic<int> m_cutType{0};
    std::atomic<int> m_morphType{0};
    std::atomic<int> m_filterType{0};
    std::atomic<int> m_duckType{0};
    std::atomic<bool> m_skipStyleSelect{true};
    std::atomic<bool> m_lastCrossfaderPfl{false};
    std::atomic<bool> m_cueExclusiveOn{false};
    std::atomic<bool> m_skipCombinedPfl{true};
    std::atomic<bool> m_skipHeadphoneMaster{true};
    std::atomic<bool> m_headphoneMaster{false};
    std::atomic<float> m_combinedCue{0.5f};
    std::atomic<double> m_lastMasterLevel{0.0};
    std::atomic<double> m_lastCueLevel{0.0};
    // The deck-switch pair (0-based decks); the controller handler's defaults
    // until its lists report.
    std::atomic<int> m_switchLeft{1};
    std::atomic<int> m_switchRight{2};
    std::atomic<float> m_phase[DeckCount] = {};
    std::atomic<bool> m_pair12{false};
    std::atomic<bool> m_pair34{false};
    std::atomic<bool> m_pairSwitch{false};
    std::atomic<float> m_alignment12{0.5f};
    std::atomic<float> m_alignment34{0.5f};
    std::atomic<float> m_alignmentSwitch{0.5f};

    // Recording: the Record state last applied, and the paths below.
    std::atomic<bool> m_recording{false};
    mutable std::mutex m_recordLock;
    QString m_recordPath;   // guarded by m_recordLock
    QString m_take;         // guarded by m_recordLock

    std::atomic<double> m_masterTempo{0.0};
    std::atomic<int> m_masterTempoChanges{0};

    // Master deck and tempo (see the reactions).
    std::atomic<int> m_masterDeckIndex{4};
    std::atomic<double> m_lastClockTempo{-1.0};
    std::atomic<bool> m_skipMasterDeckSet{true};
    std::atomic<bool> m_autoMaster{false};
    std::atomic<bool> m_tempoSeen{false};
    std::atomic<double> m_decrementRepeat{-1.0};
    std::atomic<double> m_incrementRepeat{-1.0};
    std::atomic<int> m_lastBeatShown{0};

    class TempoRepeat;
    // Destroyed first: no tap series end or repeat tick reaches the node once
    // its destructor runs.
    std::unique_ptr<ZorletTimer::Receiver<TempoTap>> m_tempoTap;
    std::unique_ptr<ZorletTimer::Receiver<TempoRepeat>> m_tempoRepeat;
};
