#pragma once
// One deck's channel of the mixer: the deck's source, gain, equaliser,
// effects rack, cue feed, fader and meter, and the transport, tempo and sync
// operations through which the facades and the Device drive the deck. The
// Device builds one per deck and calls process once per buffer.
//
// This is the signal path without a deck source: the buffers keep the input
// the Device copied into them (the deck's line input, or silence), the cue
// bus gets that input while the cue switch is on, and every deck operation
// does nothing, as it does on a deck without a source. The channel settings
// are stored and can be read back; the queries answer their neutral values
// (tempo -1, speed 1, bar phase 0, not playing, no track). The full signal
// path, with its source, replaces this file.
//
//   vyr::ref_ptr<SignalPath> path(new SignalPath(0, listener, device, option, timer));
//   path->setPfl(true);                             // any thread
//   path->process(left, right, nullptr, nullptr, n);  // audio thread, from the Device
//
// Threads: process and the per-buffer flags belong to the audio thread;
// prepare, load, reload, idle and the effect changes to the main thread;
// the setters may be called on any thread and store atomics that the next
// buffer reads; the queries may be called from any thread.

#include "state/refcounted.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class Device;
class EngineListener;
class ZorletTimer;

class SignalPath : public vyr::refcounted
{
public:
    // option goes unchanged to the deck's effects rack.
    SignalPath(int deckIndex, EngineListener* listener, Device* device, int option, ZorletTimer* timer);
    ~SignalPath() override;
    SignalPath(const SignalPath&) = delete;
    SignalPath& operator=(const SignalPath&) = delete;

    int deckIndex() const noexcept { return m_deck; }

    // ---- Engine side
    // Sizes the scratch buffers for blocks up to maxBlockSize; main thread,
    // before the Device publishes the larger size to the audio thread.
    void prepare(int32_t maxBlockSize);
    void setSampleRate(double rate);
    // left and right hold the deck's input on entry and its post-fader
    // signal on return; the control pair is only tested for presence.
    void process(double* left, double* right, const float* controlLeft, const float* controlRight,
                 int32_t count) noexcept;
    void idle();
    // An empty path unloads. Main thread (other threads post it).
    void load(const juce::String& path, bool saveFirst);
    void reload(const juce::String& path);
    // The control input feeding the deck, with that input's calibration values.
    void setTimecodeChannel(int input, int controlType, int powerThreshold, int leadIn);
    void setExternalControl(bool on, bool force, bool autoRelative);
    void setExternalControlEventsEnabled(bool on);
    void setAutoRelativeSpeed(bool on);
    // Clears the skip-detected and jump flags and stores the switch.
    void setSkipProtection(bool on);
    void resetSpeeds() {}

    // ---- Mixer channel
    void setGain(double decibels);
    void setGainKill(bool on) { m_gainKill.store(on, std::memory_order_relaxed); }
    void setVolume(double volume) { m_volume.store(volume, std::memory_order_relaxed); }
    void setEqLow(double decibels) { m_eqLow.store(decibels, std::memory_order_relaxed); }
    void setEqMid(double decibels) { m_eqMid.store(decibels, std::memory_order_relaxed); }
    void setEqHigh(double decibels) { m_eqHigh.store(decibels, std::memory_order_relaxed); }
    void setEqLowKill(bool on) { m_eqLowKill.store(on, std::memory_order_relaxed); }
    void setEqMidKill(bool on) { m_eqMidKill.store(on, std::memory_order_relaxed); }
    void setEqHighKill(bool on) { m_eqHighKill.store(on, std::memory_order_relaxed); }
    void setPfl(bool on);
    void setLineInput(bool on);
    void setEffectsRackMix(double mix) { m_rackMix.store(mix, std::memory_order_relaxed); }
    void setEffectsChained(bool on) { m_effectsChained.store(on, std::memory_order_relaxed); }
    void setEffectsBypass(bool on) { m_effectsBypass.store(on, std::memory_order_relaxed); }
    void setTripletMode(bool on) { m_tripletMode.store(on, std::memory_order_relaxed); }
    void setEffectParameter(int slot, int index, double value) {}
    void setEffectExtraParameter(int slot, double value) {}
    void setEffectMix(int slot, double value) {}
    void setEffectButton(int slot, int index, int state) {}
    void setEffect(int slot, const juce::String& name) {}
    void setEffectEnabled(int slot, bool on) {}
    void setEffectSendMode(int slot, bool send) {}

    // The stored channel settings: the gain a released kill returns to
    // (linear), the fader target, the band gains in dB.
    double gain() const noexcept { return m_gain.load(std::memory_order_relaxed); }
    bool gainKill() const noexcept { return m_gainKill.load(std::memory_order_relaxed); }
    double volume() const noexcept { return m_volume.load(std::memory_order_relaxed); }
    double eqLow() const noexcept { return m_eqLow.load(std::memory_order_relaxed); }
    double eqMid() const noexcept { return m_eqMid.load(std::memory_order_relaxed); }
    double eqHigh() const noexcept { return m_eqHigh.load(std::memory_order_relaxed); }
    bool eqLowKill() const noexcept { return m_eqLowKill.load(std::memory_order_relaxed); }
    bool eqMidKill() const noexcept { return m_eqMidKill.load(std::memory_order_relaxed); }
    bool eqHighKill() const noexcept { return m_eqHighKill.load(std::memory_order_relaxed); }
    bool pfl() const noexcept { return m_pfl.load(std::memory_order_relaxed); }
    double effectsRackMix() const noexcept { return m_rackMix.load(std::memory_order_relaxed); }
    bool effectsChained() const noexcept { return m_effectsChained.load(std::memory_order_relaxed); }
    bool effectsBypass() const noexcept { return m_effectsBypass.load(std::memory_order_relaxed); }
    bool tripletMode() const noexcept { return m_tripletMode.load(std::memory_order_relaxed); }
    bool skipProtection() const noexcept { return m_skipProtection.load(std::memory_order_relaxed); }
    int timecodeChannel() const noexcept { return m_timecodeChannel.load(std::memory_order_relaxed); }
    bool externalControl() const noexcept { return m_externalControl.load(std::memory_order_relaxed); }
    double lineTempo() const noexcept { return m_lineTempo.load(std::memory_order_relaxed); }

    // ---- Transport, cues and loops
    void play() {}
    void pause() {}
    void seekForward(bool on) {}
    void seekBackward(bool on) {}
    void offsetForward(bool phaseOnly) {}
    void offsetBackward(bool phaseOnly) {}
    void setSongPosition(int frame) {}
    void setPosition(int frame) {}
    int getPosition() const { return -1; }
    void copyDeckFrom(int deck);
    void setCuePoint(bool quantise) {}
    void setLoopActive(bool on) {}
    void setLoopIn(bool quantise) {}
    void setLoopOut(bool powerOfTwo) {}
    void setLoopLength(double beats, bool fromLoopIn, bool onGrid) {}
    void resizeLoop(double beats, bool a, bool b) {}
    void clearQuickCues(bool keepCueAndLoop) {}
    void setQuickCue(int index, bool quantise) {}
    void jumpToQuickCue(int index) {}
    void setQuickCueAt(int index, int frame) {}
    void clearQuickCuesShared() {}
    bool setAwayFromCue(bool away) { return false; }

    // ---- Scratching, nudging, key
    void moveScratchWheel(double delta) {}
    void setWheelSpeed(int mode, double speed) {}
    void setMouseScratch(bool on) {}
    void setWheelTouched(bool touched) {}
    void releaseScratchWheel() {}
    void setScratchSpeed(int on, double a, double b) {}
    void startNudge(bool forward, bool phaseOnly) {}
    void stopNudge() {}
    void setKeyTempoLock(bool on) {}
    void setKey(double ratio) {}
    void setControlMode(int mode) { m_controlMode.store(mode, std::memory_order_relaxed); }
    int controlMode() const noexcept { return m_controlMode.load(std::memory_order_relaxed); }
    void setRelativeModeBehaviour(int behaviour) {}

    // ---- Beat grid and tempo
    void tapTempo(bool tap) {}
    void setTempo(double bpm, int anchor, bool keepPhase) {}
    void resetTempo() {}
    void touchTempo(double bpm) {}
    void setTempoMultiplier(double multiplier) {}
    void offsetPhase(int frames) {}
    void flattenTempo() {}
    void setAnchorPosition(int a, int b) {}
    void addAnchor(int position, int b) {}
    void setAnchor(int a, int b) {}
    void setGridData(const int* values, int count) {}
    int getNearestBeatPosition() const { return 0; }
    void prepareInstantDouble() {}
    bool restorePeakData() { return false; }

    // ---- Speed and sync
    void setSpeed(double speed, bool a, bool b) {}
    void setSourceSpeed(double speed, int a, int b) {}
    void setSpeedScale(double scale, double factor) {}
    void syncTo(double tempo, double barPhase, int type, bool keepPosition, bool force) {}
    void setSyncTarget(double tempo, bool armed) { m_syncArmed.store(armed, std::memory_order_relaxed); }
    void setMasterDeck(bool on);
    void setSyncActive(bool on) { m_following.store(on, std::memory_order_relaxed); }
    void setSyncAll(bool on) {}
    void setRelativeMode(bool relative) {}
    void setAbsoluteMode(bool absolute) { setRelativeMode(!absolute); }
    void setMasterBeatInfo(double barPhase, double tempo, bool playing) {}
    void setTrackSampleRate(double rate) {}

    // ---- Queries (neutral without a source)
    double tempo() const { return -1.0; }
    double externalControlTempo() const { return -1.0; }
    double gridTempo() const { return -1.0; }
    double detectedTempo() const { return -1.0; }
    double speed() const { return 1.0; }
    // followLoop: the phase follows an active loop; outOfRange (may be null)
    // is set when the position lies outside the beat grid.
    double barPhase(bool followLoop = false, bool* outOfRange = nullptr) const;
    bool isPlaying() const { return false; }
    bool hasTrack() const { return false; }
    juce::String trackPath() const { return {}; }
    int shortLoopLength(bool withinBeat, bool margin) const { return -1; }
    // Writes both only when the deck knows its next quarter-beat point.
    void nextSixteenth(double* tempo, double* samples) const {}
    bool isManuallyMoved() const { return false; }
    bool isLineMode() const { return false; }
    bool isFollowing() const noexcept { return m_following.load(std::memory_order_relaxed); }
    bool isMaster() const noexcept { return m_master.load(std::memory_order_relaxed); }
    bool isSyncArmed() const noexcept { return m_syncArmed.load(std::memory_order_relaxed); }
    bool isSeeking() const { return false; }
    bool isJogHeldWhilePlaying() const { return false; }
    // The skip protection holds the deck (signal loss, stop hold or a
    // detected skip).
    bool skipProtectionHolds() const { return false; }
    // Per-buffer flags: the deck jumped, or its line input was switched on,
    // during this buffer. The Device clears them after every buffer.
    bool movedByOffset() const { return false; }
    bool lineInputSwitchedOn() const { return false; }
    void clearBufferFlags() noexcept {}

private:
    const int m_deck;
    vyr::weak_ref<EngineListener> m_listener;
    vyr::weak_ref<Device> m_device;
    std::atomic<int32_t> m_preparedBlockSize{0};
    std::atomic<double> m_sampleRate{0.0};

    std::atomic<double> m_gain{1.0};
    std::atomic<bool> m_gainKill{false};
    std::atomic<double> m_volume{1.0};
    std::atomic<double> m_eqLow{0.0};
    std::atomic<double> m_eqMid{0.0};
    std::atomic<double> m_eqHigh{0.0};
    std::atomic<bool> m_eqLowKill{false};
    std::atomic<bool> m_eqMidKill{false};
    std::atomic<bool> m_eqHighKill{false};
    std::atomic<bool> m_pfl{false};
    std::atomic<double> m_rackMix{1.0};
    std::atomic<bool> m_effectsChained{false};
    std::atomic<bool> m_effectsBypass{false};
    std::atomic<bool> m_tripletMode{false};
    std::atomic<bool> m_skipProtection{false};
    std::atomic<int> m_timecodeChannel{0};
    std::atomic<bool> m_externalControl{false};
    std::atomic<bool> m_autoRelative{false};
    std::atomic<int> m_controlMode{0};
    std::atomic<bool> m_master{false};
    std::atomic<bool> m_following{false};
    std::atomic<bool> m_syncArmed{false};
    // Line-mode tempo (BPM) and bar origin (ms); -1 until line mode is first used.
    std::atomic<double> m_lineTempo{-1.0};
    std::atomic<double> m_lineClockOrigin{-1.0};
};
