#pragma once
// One deck's channel of the mixer: the deck's source, gain, equaliser,
// effects rack, cue feed, fader and meter, and the transport, tempo and sync
// operations through which the facades and the Device drive the deck. The
// Device builds one per deck and calls process once per buffer.
//
// The deck source is built on the main thread and replaced whole by a load;
// the audio thread reads it through a published pointer without counting,
// so a replaced source goes to the Device's release queue and dies at the
// idle after the next buffer began. Its load ends (waited for) before the
// new track's begins, so nothing of the old track reaches the deck after
// anything of the new one; a load waiting on a file that stopped answering
// is waited for half a second only, and left to end by itself, reaching
// nothing of the deck. The old track's files (its analysis written beside
// it, its own file closing) are seen to on the track's own thread
// (TrackFolderWork), so a silent folder never holds the main thread; its
// analysis is taken as the source is replaced, so any later load of the
// track, which reads after the work its track has waiting, finds it. The
// effects rack joins the chain later: until then the serial pass is the
// identity and no effect runs.
//
//   vyr::ref_ptr<SignalPath> path(new SignalPath(0, listener, device, option, timer));
//   path->setPfl(true);                             // any thread
//   path->process(left, right, nullptr, nullptr, n);  // audio thread, from the Device
//
// Threads: process and the per-buffer flags belong to the audio thread;
// prepare, load, reload, idle and the effect changes to the main thread;
// the setters may be called on any thread and store atomics that the next
// buffer reads; the queries may be called from any thread.

#include "core/ZorletTimer.h"
#include "state/Property.h"
#include "state/refcounted.h"
#include "engine/DeckEqualizer.h"
#include "engine/DeckEqualizerKills.h"
#include "engine/EffectsRack.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Device;
class EngineListener;
class TimeStretchableAudioSource;
class ZorletTimer;
class BeatDetector;
class SkipProtectionTimer;

class SignalPath : public Property::Observer, public virtual vyr::refcounted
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
    // An empty path unloads. Main thread (other threads post it). The
    // outgoing track's marks are written before the new load reads any when
    // saveFirst is set or the path is the deck's own track, and those of
    // other decks that hold the path in any case: of each deck what its user
    // changed (TimeStretchableAudioSource::saveAnalysis). startFrame: where
    // the deck stands once the track opens.
    void load(const juce::String& path, bool saveFirst, int startFrame = 0);
    void reload(const juce::String& path);
    // Each load asked for gets a serial; a source announcing its track
    // (newFile) notes its own first. The two tell the deck's controls
    // whether a newFile is still to come for the track last asked for
    // (any thread).
    uint64_t trackAsked() const noexcept { return m_tracksAsked.load(); }
    uint64_t trackAnnounced() const noexcept { return m_trackAnnounced.load(); }
    void noteAnnounced(uint64_t serial) noexcept { m_trackAnnounced.store(serial); }
    // Instant doubling: this deck takes the marks and grid of deck from,
    // when both hold the same track, with the times of from's edits of them
    // (TimeStretchableAudioSource::takeMarksOf): the files keep each mark's
    // last edit, whichever deck made it. Not the audio thread.
    void copyMarksFrom(int from);
    // Instant doubling of deck from onto this deck begins (any thread).
    // From here every press of the user's that reaches this deck through
    // its facade (userPress: transport, seeks, beat jumps, nudges, marks,
    // loops, clears, tempo and grid edits), and every press the controls
    // hand to holdPressForDoubling, waits in one queue in the order pressed;
    // the doubling's own calls (made within a DoublingCopy on their thread)
    // pass. endDoubling (any thread), with keep: the copy was asked for; once
    // the audio thread has taken it, the held presses run in their order,
    // each where the deck stood at it: where from stood or played at the
    // press, moved by the deck's own moves held before it (a seek, a beat
    // jump, a quick cue's jump, a pause, a play), which is where the copy's
    // audio is. Without keep (the doubling was cut: another load, an eject,
    // a failed load, another doubling), or where the deck no longer holds
    // the track it doubled, the held presses go and act nowhere.
    void beginDoubling(int from);
    // placed: called once, on the thread that runs the last held press (the
    // main thread where the engine has an idle), when the held presses have
    // all acted; never for a doubling cut.
    void endDoubling(bool keep, std::function<void()> placed = {});
    // While a doubling onto this deck holds its presses (from beginDoubling
    // until the copy is in place and the presses held before have run),
    // keeps press to run in the order pressed, after the copy, on the thread
    // that releases the held presses, and answers true; otherwise answers
    // false and the caller acts now. A doubling cut drops it.
    // ofTheCopy: the doubling's own press, held all the same (not a
    // reaction that reads the deck).
    bool holdPressForDoubling(std::function<void()> press, bool ofTheCopy = false);
    // Whether a doubling onto this deck holds the user's presses now (any thread).
    bool doublingHoldsPresses();
    // A press of the user's through the facade: held as above, else run
    // now; until the audio thread has taken the moves of the presses a
    // doubling released, at the place they left the deck.
    void userPress(const std::function<void()>& press);
    // While one lives, the calls this thread makes on deck's facade, and
    // the reactions they set off, are its doubling's own: they pass.
    // Nests; the thread's previous state comes back at its end.
    static uint32_t enterDoublingCopy(int deck) noexcept;
    static void leaveDoublingCopy(uint32_t previous) noexcept;
    static bool inDoublingCopy(int deck) noexcept;
    // The control input feeding the deck, with that input's calibration values.
    void setTimecodeChannel(int input, int controlType, int powerThreshold, int leadIn);
    void setExternalControl(bool on, bool force, bool autoRelative);
    void setExternalControlEventsEnabled(bool on);
    // Arms automatic relative-speed tracking, or resets it (the deck then
    // leaves relative-speed mode: relativeSpeedModeReset).
    void setAutoRelativeSpeed(bool on);
    bool autoRelativeSpeed() const noexcept { return m_autoRelative.load(std::memory_order_relaxed); }
    // Clears the skip-detected flag and stores the switch.
    void setSkipProtection(bool on);
    void resetSpeeds();

    // ---- Mixer channel
    void setGain(double decibels);
    void setGainKill(bool on);
    void setVolume(double volume) { m_volume.store(volume, std::memory_order_relaxed); }
    void setEqLow(double decibels);
    void setEqMid(double decibels);
    void setEqHigh(double decibels);
    void setEqLowKill(bool on);
    void setEqMidKill(bool on);
    void setEqHighKill(bool on);
    void setPfl(bool on);
    void setLineInput(bool on);
    void setEffectsRackMix(double mix) { m_rackMix.store(mix, std::memory_order_relaxed); }
    void setEffectsChained(bool on);
    void setEffectsBypass(bool on);
    void setTripletMode(bool on);
    // The effect slots: knob, extra parameter, mix and button on the calling
    // thread; the three that build or re-route effects run on the main thread
    // (posted from others).
    void setEffectParameter(int slot, int index, double value);
    void setEffectExtraParameter(int slot, double value);
    void setEffectMix(int slot, double value);
    void setEffectButton(int slot, int index, int state);
    void setEffect(int slot, const juce::String& name);
    void setEffectEnabled(int slot, bool on);
    void setEffectSendMode(int slot, bool send);
    EffectsRack& effectsRack() noexcept { return *m_rack; }

    // The stored channel settings: the gain a released kill returns to
    // (linear), the fader target, the band gains in dB.
    double gain() const noexcept { return m_gain.load(std::memory_order_relaxed); }
    bool gainKill() const noexcept { return m_gainKill.load(std::memory_order_relaxed); }
    double volume() const noexcept { return m_volume.load(std::memory_order_relaxed); }
    double eqLow() const { return m_kills->bandValue(DeckEqualizerKills::Low); }
    double eqMid() const { return m_kills->bandValue(DeckEqualizerKills::Mid); }
    double eqHigh() const { return m_kills->bandValue(DeckEqualizerKills::High); }
    bool eqLowKill() const { return m_kills->isKilled(DeckEqualizerKills::Low); }
    bool eqMidKill() const { return m_kills->isKilled(DeckEqualizerKills::Mid); }
    bool eqHighKill() const { return m_kills->isKilled(DeckEqualizerKills::High); }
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
    void play();
    void pause();
    void seekForward(bool on);
    void seekBackward(bool on);
    void offsetForward(bool phaseOnly);
    void offsetBackward(bool phaseOnly);
    void setSongPosition(int frame);
    void setPosition(int frame);
    int getPosition() const;
    void copyDeckFrom(int deck);
    void setCuePoint(bool quantise);
    void setLoopActive(bool on);
    void setLoopIn(bool quantise);
    void setLoopOut(bool powerOfTwo);
    void setLoopLength(double beats, bool fromLoopIn, bool onGrid);
    void resizeLoop(double beats, bool quantise);
    void clearQuickCues(bool keepCueAndLoop);
    void setQuickCue(int index, bool quantise);
    void jumpToQuickCue(int index);
    // A quick cue another deck that holds the track set, or its clear of
    // the quick cues, as of its press (stamp, 0: now).
    void setQuickCueAt(int index, int frame, uint64_t stamp = 0);
    void clearQuickCuesShared(uint64_t stamp = 0);
    bool setAwayFromCue(bool away);

    // ---- Scratching, nudging, key
    void moveScratchWheel(double delta);
    void setWheelSpeed(int mode, double speed);
    void setMouseScratch(bool on);
    void setWheelTouched(bool touched);
    void releaseScratchWheel();
    void setScratchSpeed(int on, double a, double b);
    void startNudge(bool forward, bool phaseOnly);
    void stopNudge();
    void setKeyTempoLock(bool on);
    void setKey(double ratio);
    void setControlMode(int mode);
    int controlMode() const noexcept { return m_controlMode.load(std::memory_order_relaxed); }
    void setRelativeModeBehaviour(int) {}

    // ---- Beat grid and tempo
    void tapTempo(bool tap);
    void setTempo(double bpm, int anchor, bool keepPhase);
    void resetTempo();
    void touchTempo(double bpm);
    void setTempoMultiplier(double multiplier);
    // The tempo at the play position scaled to the multiplier given, on
    // whatever grid the track has or its analysis finds, and the multiplier
    // that grid holds (TimeStretchableAudioSource).
    void multiplyTempoTo(double multiplier, double highestTempo);
    double controlsTempoMultiplier() const;
    void offsetPhase(int frames);
    void flattenTempo();
    void setAnchorPosition(int from, int to);
    void addAnchor(int position, int to);
    void setAnchor(int position, int flag);
    void setGridData(const int* values, int count);
    int getNearestBeatPosition() const;
    // A loop of the track's own is set: not none, not the whole track.
    bool hasLoop() const;
    // The marks of every deck that holds this deck's track are written, for
    // the doubling deck to read.
    void prepareInstantDouble();
    bool restorePeakData();

    // ---- Speed and sync
    void setSpeed(double speed, bool synced, bool b);
    void setSourceSpeed(double speed, int flag, int force);
    void setSpeedScale(double scale, double factor);
    double speedScale() const noexcept { return m_speedScale.load(std::memory_order_relaxed); }
    // type 0 aligns bars, 1 beats, 2 only the tempo.
    void syncTo(double tempo, double barPhase, int type, bool keepPosition, bool force);
    void setSyncTarget(double tempo, bool armed);
    void setMasterDeck(bool on);
    void setSyncActive(bool on) { m_following.store(on, std::memory_order_relaxed); }
    void setSyncAll(bool on);
    void setRelativeMode(bool relative);
    void setAbsoluteMode(bool absolute) { setRelativeMode(!absolute); }
    // The Device's beat reference (bar phase 0..1, BPM, playing), each
    // buffer on the audio thread; kept for readers on any thread.
    void setMasterBeatInfo(double barPhase, double tempo, bool playing) noexcept;
    struct MasterBeatInfo
    {
        double barPhase;
        double tempo;
        bool playing;
    };
    MasterBeatInfo masterBeatInfo() const noexcept;
    void setTrackSampleRate(double rate);

    // ---- Queries (neutral without a source). Any thread; on the audio
    // thread (marked by the Device) they neither lock nor count.
    double tempo() const;
    double externalControlTempo() const;
    double gridTempo() const;
    double detectedTempo() const;
    double speed() const;
    // followLoop: the phase follows an active loop; outOfRange (may be null)
    // is set when the loop is too short to follow.
    double barPhase(bool followLoop = false, bool* outOfRange = nullptr) const;
    bool isPlaying() const;
    bool hasTrack() const;
    // A load asked for has not placed its track's marks yet.
    bool loadPending() const;
    juce::String trackPath() const;
    int shortLoopLength(bool withinBeat, bool margin) const;
    // Writes both only when the deck knows its next quarter-beat point.
    void nextSixteenth(double* tempo, double* samples) const;
    bool isManuallyMoved() const;
    bool isLineMode() const noexcept { return m_lineMode.load(std::memory_order_relaxed); }
    bool isFollowing() const noexcept { return m_following.load(std::memory_order_relaxed); }
    bool isMaster() const noexcept { return m_master.load(std::memory_order_relaxed); }
    bool isSyncArmed() const noexcept { return m_syncArmed.load(std::memory_order_relaxed); }
    bool isSeeking() const;
    bool isJogHeldWhilePlaying() const;
    // ---- Control readings and skip protection
    // One reading of the deck's control signal, from whoever decodes it (any
    // thread but the audio thread): speed 1.0 is the record's own speed,
    // negative backwards; position is the place on the record in ms, and
    // elapsedMs the time since the previous reading. Under external control
    // with the skip protection on, the readings drive two detectors:
    //  - a skip (the speed leaps by more than 0.75, or the record is more
    //    than 155.03 ms from where the last reading said it would be) holds
    //    the deck in relative mode for "/Constants/SkipProtectionTime"
    //    seconds; at its end a real jump of the needle keeps it relative,
    //    a glitch gives the old mode back, and the hold is over either way;
    //  - a sudden stop (a zero reading that was not preceded by slowing
    //    down) holds the deck for 0.4 s, in relative mode free-wheeling at
    //    the last speed for at most "/Constants/FreeWheelTimeout" ms, until
    //    the signal returns (skipProtectionEnded true) or the hold runs out
    //    (false); a record that then stays at rest starts no further hold
    //    until it moves again.
    // Meanwhile the free-wheeling deck plays on: speed, tempo and isPlaying
    // follow the held speed, and sync leaves the deck alone.
    void controlReading(double speed, double position, double elapsedMs);
    // The skip protection holds the deck: a detected skip or a stop hold.
    // The Device then keeps the deck out of the master clock.
    bool skipProtectionHolds() const noexcept
    {
        return m_skipDetected.load(std::memory_order_relaxed) || m_stopHeld.load(std::memory_order_relaxed);
    }
    bool skipDetected() const noexcept { return m_skipDetected.load(std::memory_order_relaxed); }
    bool stopHeld() const noexcept { return m_stopHeld.load(std::memory_order_relaxed); }
    bool relativeMode() const noexcept { return m_relativeMode.load(std::memory_order_relaxed); }
    // The relative hold (free wheel) and the speed it keeps.
    bool relativeHold() const noexcept { return m_relativeHold.load(std::memory_order_relaxed); }
    double heldSpeed() const noexcept { return m_heldSpeed.load(std::memory_order_relaxed); }
    double controlSpeed() const noexcept { return m_controlSpeed.load(std::memory_order_relaxed); }
    double controlPosition() const noexcept { return m_controlPosition.load(std::memory_order_relaxed); }
    double skipProtectionTime() const noexcept { return m_skipProtectionTime.load(std::memory_order_relaxed); }
    int freeWheelTimeout() const noexcept { return m_freeWheelTimeout.load(std::memory_order_relaxed); }
    double vinylCutoffSharpness() const noexcept { return m_vinylCutoffSharpness.load(std::memory_order_relaxed); }
    // A hold's timer ran out (main thread, from the engine timer's pass).
    void skipProtectionExpired(int action);
    // Per-buffer flags: the deck jumped, or its line input was switched on,
    // during this buffer. The Device clears them after every buffer.
    bool movedByOffset() const noexcept { return m_movedByOffset.load(std::memory_order_relaxed); }
    bool lineInputSwitchedOn() const noexcept { return m_lineSwitchedOn.load(std::memory_order_relaxed); }
    void clearBufferFlags() noexcept;

    // ---- Engine hooks, tests and tools
    // The thread that runs Device::process: queries there read the source
    // without counting or locking.
    static void markAudioThread() noexcept;
    // The current source (counted); null only while none was built.
    vyr::ref_ptr<TimeStretchableAudioSource> source() const;
    // Loads wait for the file (tools, tests) instead of using the loader's thread.
    void setThreadedLoads(bool threaded) { m_threadedLoads.store(threaded); }
    // Runs on every new source before it loads (main thread).
    void setSourceHook(std::function<void(TimeStretchableAudioSource&)> hook);
    // The millisecond clock of line mode.
    using Clock = double (*)();
    void setClock(Clock clock) { m_clock.store(clock); }
    // Leaves the equaliser out of the chain: tests that measure the mix
    // stages sample by sample (the crossover sum shifts phase even when flat).
    void setEqualizerInChain(bool on) { m_equalizerInChain.store(on); }
    const DeckEqualizer& equalizer() const noexcept { return m_equalizer; }
    double meterLevel() const noexcept { return m_meterLevel.load(std::memory_order_relaxed); }
    double displayedMeter() const noexcept { return m_displayedMeter; }
    void setControlSpeedForTesting(double speed, double smoothed);

protected:
    void stateChanged(Property* property) override;

private:
    // Line-mode scratch, sized by prepare and retired whole.
    struct Scratch;
    // The source for one operation: counted off the audio thread.
    struct Held;
    Held held() const;
    // The grid the caller may read now (audio: this buffer's snapshot).
    template <class Fn>
    void withSource(Fn fn) const;
    // withSource for a user's action that may change the deck's marks: the
    // source notes what it changed, or holds the action for the marks its
    // load places (TimeStretchableAudioSource::userEdit; stamp as there).
    // Within a press a doubling held: at its place, stamped as pressed.
    void editMarks(const std::function<void(TimeStretchableAudioSource&)>& action, uint64_t stamp = 0);
    // While a load asked from another thread has not begun (it begins at
    // the next idle), keeps a user's edit for the track it loads, whose
    // source holds it until its marks are placed, and answers true: the
    // source the deck has until then is the old track's.
    bool holdForAskedLoad(const std::function<void(TimeStretchableAudioSource&)>& action, uint64_t stamp, int place);
    // Runs the presses a doubling held once it ended (idle, when
    // doublingReleaseDue said so before the idle's reports): in their order,
    // up to the next control reaction that is not the first to act, which
    // waits for a later idle.
    void releaseDoublingPresses();
    // The copy and the presses released so far have had their moves taken
    // by the audio thread: an idle that tells the controls of them now may
    // release the next presses.
    bool doublingReleaseDue();
    // Asks the audio thread to note, once it has taken what was posted
    // before, that the deck stands where that put it.
    uint64_t askDoublingMark();
    // Within a press a doubling held, or one made before the audio thread
    // took the moves of those it released: where the deck stands for it
    // (-1 elsewhere), and what its moves do to that place. A move to a
    // frame answers how far to move on from there: the distance the doubled
    // deck has played since the press, which the deck would have played
    // too. A pause answers where the deck stood (-1: where it stands).
    int doublingPlace();
    int doublingMovedTo(int frame);
    void doublingMovedBy(int frames);
    int doublingPaused();
    int doublingPlayed();
    // Under m_doublingLock: how far the deck has moved on since a press
    // made when the doubled deck stood at sourceAt (playing or not) at atMs.
    int doublingOnward(int sourceAt, bool sourcePlays, double atMs, double framesPerMs) const;
    void replaceSource(bool saveOld);
    // Runs fn now on the main thread, else posts it there (keeping this path alive).
    template <class Fn>
    void onMainThread(Fn fn);
    // posted: asked from another thread, counted in m_loadsWaiting.
    void loadNow(const juce::String& path, bool saveFirst, int startFrame, uint64_t serial, bool posted = false);
    // Has every other deck of the Device that holds the track write its
    // marks (what its user changed of them).
    void saveOnOtherDecks(const juce::String& path);
    void positionChanged();
    void offsetBy(int direction, bool phaseOnly);
    // Sets the moved-by-offset flag for the buffer in which a jump posted
    // before it applies.
    void markMovedWhereTheJumpApplies();
    void jumped();
    void scaleReset(bool evenUnderExternalControl);
    void reapplyExternalControl();
    void applyGainKill(bool on);
    double now() const;
    double lineBarPhase() const;
    // What a reading or an expiry decided, raised once the protection lock is let go.
    struct ProtectionEvents
    {
        bool relativeEntered = false;
        int skipEnded = -1;   // -1 none, else whether the signal returned
        int relativeMode = -1;   // -1 unchanged, else the mode to switch to
        bool freeWheelEnded = false;
    };
    void detectSkips(double speed, double previousSpeed, double position, double previousPosition, double elapsedMs,
                     ProtectionEvents& events);
    void endRelativeHold(ProtectionEvents& events);
    // Under external control: the record turns, or the deck free-wheels.
    bool externalPlaying(int position, int length) const noexcept;
    void raise(const ProtectionEvents& events);
    template <class Notify>
    void notify(Notify n) const;

    const int m_deck;
    vyr::weak_ref<EngineListener> m_listener;
    vyr::weak_ref<Device> m_device;
    vyr::ref_ptr<ZorletTimer> m_timer;
    std::atomic<int32_t> m_preparedBlockSize{0};
    std::atomic<double> m_sampleRate{0.0};

    mutable std::mutex m_sourceLock;
    vyr::ref_ptr<TimeStretchableAudioSource> m_sourceHold;
    std::atomic<TimeStretchableAudioSource*> m_source{nullptr};
    std::function<void(TimeStretchableAudioSource&)> m_sourceHook;
    std::atomic<bool> m_threadedLoads{true};
    std::atomic<uint64_t> m_tracksAsked{0}, m_trackAnnounced{0};
    // Loads asked from another thread that have not begun, and the edits
    // made for them meanwhile (holdForAskedLoad), each with the serial of
    // the load it was made for.
    struct AskedLoadEdit
    {
        std::function<void(TimeStretchableAudioSource&)> action;
        uint64_t stamp;
        int place;
        uint64_t serial;
    };
    mutable std::mutex m_askedLoadLock;
    int m_loadsWaiting = 0;
    std::vector<AskedLoadEdit> m_askedLoadEdits;
    // The presses a doubling onto this deck holds (beginDoubling), each
    // with where the doubled deck stood and whether it played at the press,
    // under m_doublingLock, and where they leave the deck as they run: its
    // own transport since the doubling began (-1 none: it goes as the
    // doubled deck goes; 0 paused; 1 playing), where it stands while paused,
    // and how far from the doubled deck's place otherwise. The audio thread
    // takes m_doublingMarkAsked into m_doublingMarkTaken once it has taken
    // the moves the released presses asked for before it.
    struct DoublingPressAt
    {
        int sourceAt;
        bool sourcePlays;
        uint64_t stamp;
        // When it was pressed (now()), and the frames a millisecond the
        // doubled deck played then.
        double atMs;
        double framesPerMs;
    };
    struct DoublingPress
    {
        std::function<void()> press;
        DoublingPressAt at;
        // A control's reaction, which reads the deck as its controls were told of it.
        bool readsDeck;
    };
public:
    // Where the presses a doubling held leave the deck (SignalPath.cpp).
    struct DoublingPlaceModel
    {
        int own = -1;
        int stand = 0;
        double sinceMs = 0.0;
        int offset = 0;
    };

private:
    // The doubling's own calls, and a held press as it runs, act now.
    bool doublingPasses() const noexcept;
    // Under m_doublingLock: a doubling holds presses; the press made now.
    bool doublingHolds() const;
    DoublingPressAt doublingPressNow() const;
    std::mutex m_doublingLock;
    int m_doublingFrom = -1;
    bool m_doublingEnding = false;
    bool m_doublingReleasing = false;
    // The held presses have run: presses act now, at the doubling's place
    // until the audio thread has taken their moves.
    bool m_doublingPlaced = false;
    uint64_t m_doublingSerial = 0;
    juce::String m_doublingTrack;
    std::deque<DoublingPress> m_doublingPresses;
    std::function<void()> m_doublingPlacedCall;
    // The deck's transport is told at the idle after a doubling's presses
    // have acted, even where unchanged since last told.
    std::atomic<bool> m_playReportDue{false};
    // Presses on the deck that released reactions made (userPress).
    std::atomic<uint64_t> m_doublingActs{0};
    DoublingPlaceModel m_doublingPlace;
    std::atomic<uint64_t> m_doublingMarkAsked{0}, m_doublingMarkTaken{0};
    std::atomic<Scratch*> m_scratch{nullptr};
    vyr::ref_ptr<vyr::refcounted> m_scratchHold;

    DeckEqualizer m_equalizer;
    std::unique_ptr<EffectsRack> m_rack;
    std::unique_ptr<DeckEqualizerKills> m_kills;
    vyr::ref_ptr<Property> m_highFrequencyProperty, m_lowFrequencyProperty, m_rmsProperty, m_decayProperty,
        m_smoothingProperty, m_highKillProperty, m_midKillProperty, m_lowKillProperty, m_skipTimeProperty,
        m_sharpnessProperty, m_freeWheelProperty;
    bool m_highFrequencySet = false, m_lowFrequencySet = false;
    std::atomic<bool> m_useRms{false};
    std::atomic<bool> m_equalizerInChain{true};
    std::atomic<double> m_meterDecay{0.025};
    std::atomic<double> m_smoothing{double(0.03f)};

    // Audio thread: ramps' current values and the missing-control latch.
    double m_gainCurrent = 1.0;
    double m_faderCurrent = 1.0;
    bool m_silencedForMissingControl = false;
    std::atomic<bool> m_speedResetPending{false};
    std::atomic<double> m_meterLevel{0.0};
    // Main thread (idle).
    double m_displayedMeter = 0.0;
    // What the observers last heard (-1: nothing yet); only changes are told.
    double m_reportedMeter = -1.0;
    int m_reportedClipped = -1;
    bool m_reportedPlaying = false;
    double m_reportedControlSpeed = -1.0;
    double m_displayedControlSpeed = 1.0;

    std::atomic<double> m_speedScale{1.0};
    std::atomic<double> m_controlSpeed{0.0};
    std::atomic<double> m_smoothedControlSpeed{1.0};
    std::atomic<double> m_masterBarPhase{0.0};
    std::atomic<double> m_masterTempo{-1.0};
    std::atomic<bool> m_masterPlaying{false};
    std::atomic<bool> m_lineMode{false};
    std::atomic<bool> m_movedByOffset{false};
    std::atomic<bool> m_lineSwitchedOn{false};
    std::atomic<bool> m_relativeMode{false};
    std::atomic<bool> m_externalEvents{false};
    std::atomic<Clock> m_clock{nullptr};

    std::atomic<double> m_gain{1.0};
    std::atomic<double> m_gainTarget{1.0};
    std::atomic<double> m_gainCurrentShared{1.0};
    std::atomic<bool> m_gainKill{false};
    std::atomic<double> m_volume{1.0};
    std::atomic<bool> m_pfl{false};
    std::atomic<double> m_rackMix{1.0};
    std::atomic<bool> m_effectsChained{true};
    std::atomic<bool> m_effectsBypass{false};
    std::atomic<bool> m_tripletMode{false};
    std::atomic<bool> m_skipProtection{false};
    std::atomic<int> m_timecodeChannel{0};
    std::atomic<bool> m_externalControl{false};
    std::atomic<bool> m_autoRelative{false};

    // Skip protection. The detector's own state is guarded by the
    // protection lock (readings, expiries, switches; never the audio
    // thread); the flags the Device reads each buffer are atomics.
    std::mutex m_protectionLock;
    std::unique_ptr<ZorletTimer::Receiver<SkipProtectionTimer>> m_lossTimer, m_stopTimer, m_holdTimer;
    std::atomic<double> m_skipProtectionTime{0.8};
    std::atomic<int> m_freeWheelTimeout{2000};
    std::atomic<double> m_vinylCutoffSharpness{0.0};
    std::atomic<double> m_controlPosition{-1.0};
    std::atomic<double> m_previousControlPosition{-1.0};
    std::atomic<bool> m_skipDetected{false};
    std::atomic<bool> m_stopHeld{false};
    std::atomic<bool> m_relativeHold{false};
    std::atomic<double> m_heldSpeed{1.0};
    int m_stopWeight = 0;
    // The stop hold ran out with the record at rest; cleared when it moves.
    bool m_stopHoldSpent = false;
    bool m_relativeEnteredPending = false;
    bool m_holdSwitchedRelative = false;
    bool m_rememberedRelative = false;
    double m_holdStartPosition = -1.0;
    double m_holdTravel = 0.0;
    std::atomic<int> m_controlMode{0};
    std::atomic<bool> m_master{false};
    std::atomic<bool> m_following{false};
    std::atomic<bool> m_syncArmed{false};
    // Line-mode tempo (BPM) and bar origin (ms); -1 until line mode is first used.
    std::atomic<double> m_lineTempo{-1.0};
    std::atomic<double> m_lineClockOrigin{-1.0};
};
