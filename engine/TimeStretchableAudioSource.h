#pragma once
// The playable source of one deck: its loader (DirectAccessSource), its
// renderer (ScratchDeck, with the motion engine, the time-stretch reader and
// the beat grid), the speed model (key-tempo lock, varispeed, stretch, key,
// nudges) and the deck's marks: loop, cue point, five quick cues, placed on
// the bar grid, and the grid's phase. Changes are reported to the
// EngineListener and marked in the Device.
//
//   vyr::ref_ptr<TimeStretchableAudioSource> source(
//       new TimeStretchableAudioSource(rate, deck, false, listener, device));   // main thread
//   source->load(path, false, -1.0, true, 0);     // control thread
//   source->play(); source->setLoopLength(4.0, false, true);
//   source->render(left, right, n);               // audio thread, every buffer
//   source->idle(); source->postPositionEvents(-1, -1);   // main thread, engine idle
//
// Threads. Control operations run on the thread that changed a property
// (main thread or a controller worker) and the loader-facing ones on the
// loader's thread. Whatever changes the renderer's motion is posted to the
// audio thread through the Device's engine timer and applies, in the order
// posted, at the start of the next buffer (without a Device or timer it
// applies at once: the caller then must not render meanwhile). Queries read
// the renderer's published status, except that position() answers, off the
// audio thread, where the moves posted so far put the deck until the audio
// thread has taken them (a mark pressed just after a seek lies where the
// seek put the deck); the marks are atomics; the grid is read through its
// published snapshots. render and barPosition belong to the
// audio thread. A posted operation holds the source, so the last reference
// may drop on the main thread when the spent job is freed; the destructor
// joins the loader and writes files, so never drop the last reference on
// the audio thread.

#include "core/ZorletTimer.h"
#include "engine/AudioThreadMark.h"
#include "engine/DirectAccessSource.h"
#include "engine/EngineListener.h"
#include "engine/IDeckLoaderOwner.h"
#include "engine/ScratchDeck.h"
#include "state/Property.h"
#include "effects/EffectDeckSource.h"
#include "state/refcounted.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class Device;

class TimeStretchableAudioSource : public Property::Observer, public IDeckLoaderOwner, public EffectDeckSource
{
public:
    static constexpr int QuickCueCount = 5;

    TimeStretchableAudioSource(double outputSampleRate, int deckIndex, bool alternativeStretch,
                               EngineListener* listener, Device* device);
    ~TimeStretchableAudioSource() override;
    TimeStretchableAudioSource(const TimeStretchableAudioSource&) = delete;
    TimeStretchableAudioSource& operator=(const TimeStretchableAudioSource&) = delete;

    // ---- Loading
    void load(const juce::String& path, bool oneBarSample, double bpm, bool threaded, int startFrame);
    void setSaveOnUnload(bool save) noexcept { m_saveOnUnload.store(save); }
    // Off: the analysis and grid are never written beside the file (a
    // sample the program ships, such as the metronome's click).
    void setAnalysisSaved(bool save) noexcept { m_analysisSaved.store(save); }
    // The deck replaced this source: it raises no deck events from now on.
    void detachFromDeck() noexcept { m_deckIndex.store(-1); }
    // The deck replaced this source (main thread): detached, its load ended
    // (stopLoading), and with save the track's marks, grid and peaks are
    // taken now and written on the track's own thread, so a load of the
    // track that begins after this reads them; its end writes them no more.
    void leaveDeck(bool save);
    // Ends a running load (not from the audio thread): a report it was still
    // making is over when this returns. A load that waits on its file (a
    // share that stopped answering) is waited for a short while only, then
    // left to end by itself: it touches this source no more.
    void stopLoading();

    // ---- Transport and queries
    void play();
    void pause();
    bool isPlaying() const;
    // Within an action that userEdit runs at a place: that place. Elsewhere
    // off the audio thread, while the audio thread has not taken every move
    // posted (seeks, jumps, loop landings, a load's start): where they put
    // the deck. Otherwise where the last buffer left it.
    int position() const;
    int enginePosition() const;
    int length() const;
    bool hasTrack() const;
    // A load asked for has not placed its track's marks yet: the user's
    // presses wait for them (userEdit).
    bool holdsPresses();
    juce::String fileName() const;
    double trackSampleRate() const;
    void seek(int frame, bool wrapInLoop);
    // Moves the play position by frames from where the deck plays when the
    // move reaches the audio thread (wrapInLoop as seek). Counted from the
    // position a control thread sees, the one the last buffer published, a
    // playing deck would land behind by what it played in between, and a
    // second move that came before the audio thread took the first would
    // undo it.
    void seekBy(int frames, bool wrapInLoop);
    void jumpTo(int frame);
    bool isLooping() const;
    void setSampleRate(double rate);
    double beatLength() const;
    double beatLengthAt(int frame) const;
    double tempoAt(int frame) const;
    double detectedTempo() const;
    int beatIndexAt(int frame) const;
    bool hasBeatGrid() const;
    int anchorCount() const;
    void resetTempo();
    void addAnchor(int position, int flag);
    void moveAnchor(int from, int to);
    void setPlaybackFactor(double factor);
    double playbackFactor() const { return m_playbackFactor.load(); }
    void enterExternalControl();
    void leaveExternalControl();
    void startSeekForward();
    void startSeekBackward();
    void stopSeekForward();
    void stopSeekBackward();
    void resetSpeeds();
    void moveWheel(double delta);
    void setPlatterSpeed(bool on, double speed);
    void setMouseScratch(bool on);
    void touchWheel(int touchMode);
    void releaseWheel();
    void setScratchSpeedTracking(bool on, double a, double b);
    void setControlMode(int mode);
    void setAwayFromCue(bool on);
    void setScrubQuantize(double phase, double bpm, bool on);
    bool isManuallyMoved() const;
    bool isRunningFreely() const;
    void syncReaderSpeed() override;
    void resetReaderSpeed() override;
    // Writes the marks the user changed since they were loaded
    // (DirectAccessSource::saveEdits), for a load of the track to read.
    void saveAnalysis();
    void restoreAnalysis();
    // Instant doubling: the marks and grid of other, which holds the same
    // track, become this deck's (through userEdit, so after a load's own
    // marks), with the times of other's edits of them: no edit of the
    // track. What this deck's user had changed is written first.
    void takeMarksOf(TimeStretchableAudioSource& other);
    // The serial of the load this source makes (SignalPath::trackAsked),
    // noted with the deck as it announces its track.
    void setLoadSerial(uint64_t serial) noexcept { m_loadSerial.store(serial); }
    bool isSeeking() const;
    bool isJogHeldWhilePlaying() const;
    bool deviceCallbackFlag() const { return false; }

    // ---- Speed and key
    void setSpeed(double speed, int flag, bool force, bool applyNow);
    double speed() const;
    void setKeyRatio(double ratio);
    void setKeyTempoLock(bool on);
    bool keyTempoLock() const { return m_keyTempoLock.load(); }
    void scaleKeyRatio(double ratio);
    double varispeed() const { return m_varispeed.load(); }
    double stretchRatio() const { return m_stretchRatio.load(); }
    double keyRatio() const { return m_keyRatio.load(); }

    // ---- Nudges
    void startNudge(bool forward, bool phaseOnly);
    void stopNudge();

    // ---- Loops
    void setLoop(int in, int out, bool quiet);
    void resetLoop() override;
    void setLoopIn();
    void setLoopInQuantised();
    void setLoopOutQuarterBeats();
    void setLoopOutPowerOfTwo();
    void setLoopActive(bool on);
    void setLoopActiveChecked(bool on, bool check, bool noMargin);
    void setLoopLength(double beats, bool fromLoopIn, bool quantise);
    void setLoopLengthIfGrid(double beats, bool fromLoopIn);
    void resizeLoop(double beats, bool quantise);
    int loopLength() const { return m_loopOut.load() - m_loopIn.load(); }
    int loopIn() const { return m_loopIn.load(); }
    int loopOut() const { return m_loopOut.load(); }
    bool loopActive() const { return m_loopActive.load(); }
    double loopLengthBeats() const { return m_loopBeats.load(); }

    // ---- Cue and quick cues
    void setCuePoint();
    void setCuePointQuantised();
    int cuePoint() const { return m_cuePoint.load(); }
    int setQuickCue(int index, bool quantise);
    // Within a press older than the last that set this quick cue here (one
    // made on another deck, shared once it ran), nothing changes: the newer
    // press keeps its frame.
    void setQuickCueAt(int index, int frame);
    int quickCue(int index) const;
    void jumpToQuickCue(int index);
    void clearQuickCues(bool keepCueAndLoop);
    void refreshMarkers();

    // ---- The user's edits of the marks (any thread but audio)
    // What a user's action may change of the marks the analysis file keeps.
    struct MarkValues
    {
        vyr::ref_ptr<BeatDetector> grid;
        double tempo = -1.0;
        int loopIn = 0, loopOut = 0, cuePoint = 0;
        int quickCues[QuickCueCount] = {};
    };
    MarkValues markValues() const;
    // After a user's action: each kind of mark that is not as before, or
    // that the action set (notePress), counts as changed now, so that the
    // deck's saves write it, and never write what the user did not change
    // over another deck's edit. stamp: when it was pressed (0: now).
    void noteEdits(const MarkValues& before, uint64_t stamp = 0);
    // What a press set of the marks, even to the value its deck had: another
    // deck that holds the track may have set it elsewhere since, and the
    // last press wins. Not for a press refused or made without a track.
    enum PressedMark : uint32_t { GridPressed = 1, LoopPressed = 2, CuePressed = 4, QuickCuesPressed = 8 };
    void notePress(uint32_t marks);
    // Runs a user's action on this source, then notes what it changed. While
    // a load has not placed the track's marks yet (IDeckLoaderOwner::
    // marksPlaced), the action waits and runs, in the order pressed, once
    // they are placed and the deck stands where the load started it, on the
    // loader's thread, stamped as of its press: the marks the load places
    // would otherwise undo it, and the load's start (where instant doubling
    // starts the copy) is where the user sees the deck. A failed or ended
    // load lets its waiting actions go. The action must own what it
    // captures. stamp: when it was pressed, for a press made on another
    // deck and shared here (0: now). place: where the deck stood at the
    // press, which position() answers while the action runs (-1: where it
    // stands as the action runs), for a press that waited for a doubling
    // (SignalPath::beginDoubling).
    using MarkAction = std::function<void(TimeStretchableAudioSource&)>;
    void userEdit(const MarkAction& action, uint64_t stamp = 0, int place = -1);
    // A stamp for a press made now that reaches userEdit later.
    static uint64_t newEditStamp();
    // Within an action userEdit runs: the stamp of its press; 0 elsewhere.
    uint64_t editStamp() const noexcept { return m_editStamp.load(); }

    // ---- Tempo, grid and phase
    int nearestBeatPosition() const;
    int barStart() const;
    int nextBarPosition() const;
    // Audio thread (the effects' beat information).
    double barPosition(bool followLoop, bool* tooShort);
    void offsetPhase(int frames);
    // Moves the grid's phase by whole beats of the grid it moves.
    void offsetPhaseByBeats(int beats);
    void resetPhase();
    void tapTempo(bool on);
    void setTempo(double bpm, int anchor, bool keepPhase);
    // The tempo at the play position scaled so that the grid holds the
    // tempo multiplier given, counted from the one the deck's tempo controls
    // laid on it before (BeatDetector::controlsMultiplier), the first bar
    // kept; none where either that or the track's tempo would pass
    // highestTempo.
    void multiplyTempoTo(double multiplier, double highestTempo);
    // The multiplier the grid holds (-1 without a grid).
    double controlsTempoMultiplier() const;
    void setDefinedTempo(double bpm);
    void setTempoMultiplier(double multiplier);

    // ---- Per buffer and idle
    void render(double* left, double* right, int count);
    int idle();
    void postPositionEvents(double x, double y);

    // ---- IDeckLoaderOwner
    int deckIndex() const override { return m_deckIndex; }
    void notifyAnalysisSampling(int framesPerPeak) override;
    void notifyTrackFormat(int lengthFrames, double sampleRate) override;
    void notifyFileName(const juce::String& path) override;
    void notifyLoadFailed() override;
    void sendWaveformPeaks(const juce::MemoryOutputStream& peaks) override;
    void analyse(const float* left, const float* right, int count, bool last) override;
    void setStartPosition(int frame) override;
    void setTrackSampleRate(double rate) override;
    bool saveState(juce::OutputStream& out) override;
    QByteArray gridFile(const juce::String& trackPath) override;
    MarkEdits markEdits() const override;
    void marksPlaced() override;
    bool restoreState(juce::InputStream& in, const QByteArray& gridFile) override;
    void sendBeatList(int maxValues) override;
    double tempo() override;
    double gridTempo() override;
    void setBpmKeepGrid(double bpm) override;
    void touchTempo(double bpm) override;
    void setDownbeat(int frame) override;

    // ---- Tests and tools
    DirectAccessSource* loader() const noexcept { return m_loader.get(); }
    ScratchDeck* deck() const noexcept { return m_deck.get(); }
    int pendingPhaseOffset() const { return m_pendingPhaseOffset.load(); }

protected:
    void stateChanged(Property* property) override;

private:
    // Runs a change of the renderer on the audio thread, in posting order.
    template <class Change>
    void toDeck(Change change);
    // Whether toDeck posts the change rather than making it at once.
    bool postsToDeck() const;
    // toDeck for a change that moves the deck. to(from) answers where the
    // change leaves a deck that plays or stands at from when the audio
    // thread takes it (source frames, not cut to a whole frame); position()
    // counts with it until then.
    template <class To, class Change>
    void moveDeck(To to, Change change);
    // With m_moveLock held: where the moves the audio thread has not taken
    // leave the deck, counted from where it last published the deck; false
    // where it has taken every move.
    bool placeAfterMoves(double& place) const;
    // Audio thread: where the deck plays now, with the moves taken so far.
    void publishPlace(uint64_t taken) noexcept;
    // The loop as asked so far: the one the deck holds when it takes a
    // change posted now.
    struct AskedLoop
    {
        bool active = false;
        double in = 0.0, out = 0.0;
    };
    AskedLoop askedLoop() const;
    // Where the renderer's setPosition(frame, wrapInLoop) leaves a deck that
    // stands at from in loop: the arithmetic of ScratchDeck and DeckEngine,
    // with the reader speed the last buffer published.
    double placeOfSetPosition(double from, int frame, bool wrapInLoop, const AskedLoop& loop) const;
    // Where landAt(frame, wrapInLoop) leaves a deck that stands at from in loop.
    double placeOfLanding(double from, double frame, bool wrapInLoop, const AskedLoop& loop) const;
    void markDeck();
    void setPositionDirty();
    template <class Notify>
    void notify(Notify n) const;
    void setMarker(int frame, int marker);
    // A user's move of the grid's phase (a change of the user's, DeckGrid::userEdit).
    void movePhase(const DeckGrid::Change& change);
    // userEdit's run of an action (stamp as noteEdits, place as userEdit).
    void runEdit(const MarkAction& action, uint64_t stamp, int place);
    // The stamp a mark set now is noted with: the running press's, else a new one.
    uint64_t pressStampOrNew() const;
    // Waits (the loader's thread) until the renderer has taken every change
    // asked of it so far, so that position() tells where they put the deck;
    // false when the load held by holdSerial was replaced or ended meanwhile.
    bool waitForTheDeck(uint64_t holdSerial);
    static constexpr int DeckWaitMs = 1000;
    // After an edit of the grid's tempo: the deck reports it at the next idle.
    void tempoEdited();
    // Actions held for a load no longer run: the load failed or was ended.
    void dropHeldEdits();

    // Grid helpers (any thread but audio): beat length at a frame and whether
    // the grid's tempo is valid there; 0 without a grid.
    double beatLengthAtFrame(int frame, bool* valid = nullptr) const;
    BeatDetector::BeatInfo beatBefore(int frame) const;
    // The grid's quarter-beat line nearest p, a tie going to the later one:
    // exact quarters of the beat length at p from the grid's beat at or
    // before p. False where a quarter is shorter than a frame.
    bool quarterLineNear(int p, double& line, double& quarter) const;
    // The same among the lines whose nearest frame lies within the track;
    // false where none does.
    bool quarterLineInTrack(int p, double& line, double& quarter) const;
    // The nearest frame of that line within the track; 0 where there is none.
    int roundToQuarterBeat(int p) const;
    int barStartAt(int p) const;
    void seekClamped(int p);
    // Audio thread: where the deck plays, in source frames, not cut to a
    // whole frame.
    static double playedFrame(ScratchDeck& d);
    // Audio thread: the deck to the whole frame nearest frame, held to the
    // track as seek holds a frame.
    static void landAt(ScratchDeck& d, double frame, bool wrapInLoop);
    // Audio thread, before a change moves the deck: a deck that told the end
    // as it played on past it has its Play going off (the controls stop it
    // when they hear the end), so it stops now, without a sound, and where
    // it goes waits for Play instead of sounding until Play goes off.
    void standIfStopping(ScratchDeck& d);
    // Where a change of the loop leaves the deck. The press saw the position
    // the last buffer published and the change applies a buffer or so
    // later: so it is decided on the audio thread, from where the deck plays
    // then, against the loop the deck holds by then.
    struct LoopLanding
    {
        bool switchOn = false;      // the deck's loop goes on first
        // The loop was there before the press and lies within the track: a
        // deck that played to the end meanwhile goes back into it, where a
        // loop made for the press is refused there.
        bool storedLoop = false;
        // Past the loop's end, the deck goes back by whole loop lengths.
        bool backByLoops = false;
        // Past backFrom, the deck goes back by whole pieces (none when 0).
        double backFrom = 0.0, piece = 0.0;
        // Unless it went back: more than margin before loop in, or past loop
        // out, the deck starts at loop in (-1: it stays where it plays).
        int margin = -1;
        // More than margin before loop in, the deck goes forward by whole
        // loop lengths instead, into the loop on its beat.
        bool aheadByLoops = false;
    };
    void landInLoop(const LoopLanding& landing);
    // Where landing moves a deck that plays at now (source frames, not cut
    // nor held to the track) in the loop in..out of a track of length
    // frames; false where it stays.
    static bool landingTarget(const LoopLanding& landing, double now, double in, double out, int length,
                              double& target);
    // The loop goes on, its bar phase offset 0, and the deck lands.
    void startLoop(LoopLanding landing);
    // Loop out: the deck goes back into the loop or jumps as the jump rule says.
    void startLoopEndedAtPress();
    // A quarter of the beat length at the play position; 0 where the
    // grid's tempo is not valid.
    int jumpMargin() const;
    // setLoopLength with the (already rounded) position a the loop starts
    // from; onGrid: a was rounded to the quarter beat.
    void setLoopLengthAt(double beats, bool fromLoopIn, int a, bool onGrid);
    // The last quarter-beat line of the grid at or before the track's end
    // (the end itself without a beat length there).
    double lastQuarterInTrack() const;
    // How early a line counted back on the grid, among lines unit apart,
    // may lie and still be the grid's first quarter line in the track (that
    // line less half a unit).
    double earliestCountedLine(double unit) const;
    // A loop action ends without a loop: the controls, which lit the loop
    // as they asked for it, hear that the deck's loop is as it was.
    void refuseLoop();
    // A loop action that comes once the deck has played the track's last
    // frame, where its Play goes off, is refused: a loop made now would
    // light over silence. Returns whether it was.
    bool refusedAtTheEnd();
    // setLoop with an end that need not be a whole frame: the deck loops the
    // exact length, the loop out kept and told is the whole frame at or after it.
    // outMade: a loop action placed the end (false: the points came through
    // setLoop, from a reset, loop in or the track's stored state, where an
    // end at the track's end means that no loop out was set).
    void setLoopTo(int in, double out, bool quiet, bool outMade = true);
    double barPositionWith(const BeatDetector* grid, bool followLoop, bool* tooShort);

    const vyr::weak_ref<EngineListener> m_listener;
    const vyr::weak_ref<Device> m_device;
    vyr::ref_ptr<ZorletTimer> m_timer;
    vyr::ref_ptr<Property> m_positiveNudgeProperty, m_negativeNudgeProperty;
    std::atomic<double> m_outputRate;
    std::atomic<double> m_varispeed{1.0}, m_stretchRatio{1.0}, m_keyRatio{1.0};
    std::atomic<bool> m_reverse{false}, m_keyTempoLock{false};
    std::atomic<double> m_positiveNudge{1.02}, m_negativeNudge{0.98};
    vyr::ref_ptr<DirectAccessSource> m_loader;
    std::unique_ptr<ScratchDeck> m_deck;
    // -1 once retired from its deck: no further deck events.
    std::atomic<int> m_deckIndex;
    // The load this source makes, noted with the deck as it announces its track (setLoadSerial).
    std::atomic<uint64_t> m_loadSerial{0};
    std::atomic<int> m_lastIdlePosition{-1};
    std::atomic<double> m_lastReportedTempo{-1.0};
    std::atomic<int> m_loopIn{0}, m_loopOut{0};
    // Loop out as the deck loops it, not cut to a whole frame.
    std::atomic<double> m_loopOutExact{0.0};
    // A loop action placed loop out: at the track's end it ends a loop the
    // deck made there, not a loop whose end was never set.
    std::atomic<bool> m_loopOutMade{false};
    std::atomic<bool> m_loopActive{false};
    std::atomic<int> m_previousBarPosition{-1};
    std::atomic<double> m_loopBeats{0.0};
    std::atomic<int> m_loopPhaseOffset{0};
    std::atomic<int> m_cuePoint{0};
    std::atomic<int> m_quickCues[QuickCueCount];
    // When the user last changed the grid, the loop, the cue point and the
    // quick cues (noteEdits); 0 since the marks were loaded.
    std::atomic<uint64_t> m_gridEdited{0}, m_loopEdited{0}, m_cueEdited{0}, m_quickCuesEdited{0};
    // The marks the running action set (notePress), read by its noteEdits.
    std::atomic<uint32_t> m_pressed{0};
    // The running action took another deck's marks with their edit times
    // (takeMarksOf): its noteEdits notes nothing.
    std::atomic<bool> m_marksTaken{false};
    // The stamp of the running action's press (editStamp).
    std::atomic<uint64_t> m_editStamp{0};
    // The stamp of the press that last set each quick cue; 0 since the marks
    // were loaded.
    std::atomic<uint64_t> m_quickCueStamps[QuickCueCount] = {};
    // The user's actions that wait for a load to place the marks (userEdit),
    // with their stamps; m_holdEdits from load() until marksPlaced.
    // m_holdSerial counts the loads and the drops, so that a wait for the
    // deck sees its load replaced or ended.
    struct HeldEdit
    {
        MarkAction action;
        uint64_t stamp;
        int place;
    };
    std::mutex m_heldLock;
    bool m_holdEdits = false;
    uint64_t m_holdSerial = 0;
    std::vector<HeldEdit> m_heldEdits;
    // waitForTheDeck's marks, asked of the renderer and taken by it.
    std::atomic<uint64_t> m_deckMarkAsked{0}, m_deckMarkTaken{0};
    // The moves posted to the renderer (moveDeck), counted as asked and as
    // taken (by the audio thread, once it published where they put the
    // deck), and what each one not taken yet does to the place. The control
    // threads keep the list under m_moveLock, which the audio thread never
    // takes.
    struct PendingMove
    {
        uint64_t serial;
        std::function<double(double)> to;
    };
    mutable std::mutex m_moveLock;
    std::vector<PendingMove> m_pendingMoves;
    std::atomic<uint64_t> m_movesAsked{0}, m_movesTaken{0};
    // Where the audio thread last published the deck (source frames, not
    // cut to a whole frame) and the moves it had taken by then, read as one:
    // written by the audio thread alone under a sequence count, odd while
    // it writes.
    std::atomic<uint32_t> m_placeSequence{0};
    std::atomic<double> m_placePlayed{0.0};
    std::atomic<uint64_t> m_placeTaken{0};
    // Where the load starts the deck (setStartPosition), and whether it runs
    // on the loader's thread.
    std::atomic<int> m_startFrame{0};
    std::atomic<bool> m_threadedLoad{false};
    std::atomic<int> m_phaseNudgeDirection{0};
    std::atomic<int> m_pendingPhaseOffset{0};
    std::atomic<int> m_tapPosition{0}, m_tapOffset{0};
    std::atomic<bool> m_positionDirty{false};
    std::atomic<double> m_playbackFactor{1.0};
    std::atomic<double> m_loopFrames{0.0};
    std::atomic<double> m_requestedLoopBeats{0.0};
    std::atomic<bool> m_externalControl{false};
    std::atomic<bool> m_saveOnUnload{true};
    // stopLoading left the loader to end by itself: nothing waits for it again.
    std::atomic<bool> m_loaderLeft{false};
    std::atomic<bool> m_analysisSaved{true};
    std::atomic<bool> m_oneBarSample{false};
    // The play position was at the end in the last buffer, which told the
    // end (written by the audio thread, read by its loop changes).
    std::atomic<bool> m_atEnd{false};
    // The deck told the end while it played, and no Play or pause has
    // reached it since (audio thread only).
    std::atomic<bool> m_stopAtEndPending{false};
};

inline bool TimeStretchableAudioSource::postsToDeck() const
{
    // A source still being built or already going has no count to hold.
    // On the audio thread, the renderer's own thread, a change applies at once.
    return m_timer && refCount() > 0 && !vyr::engine::onAudioThread();
}

template <class Change>
inline void TimeStretchableAudioSource::toDeck(Change change)
{
    if (!m_deck)
        return;
    if (postsToDeck()) {
        vyr::ref_ptr<TimeStretchableAudioSource> self(this);
        m_timer->postToAudio([self, change]() mutable {
            change(*self->m_deck);
            self->m_deck->publishStatus();
        });
        return;
    }
    change(*m_deck);
    m_deck->publishStatus();
}

template <class To, class Change>
inline void TimeStretchableAudioSource::moveDeck(To to, Change change)
{
    if (!m_deck)
        return;
    // Made at once, the move is in the status already.
    if (!postsToDeck()) {
        toDeck(change);
        return;
    }
    std::lock_guard<std::mutex> order(m_moveLock);
    const uint64_t taken = m_movesTaken.load(std::memory_order_acquire);
    while (!m_pendingMoves.empty() && m_pendingMoves.front().serial <= taken)
        m_pendingMoves.erase(m_pendingMoves.begin());
    const uint64_t move = m_movesAsked.load(std::memory_order_relaxed) + 1;
    m_pendingMoves.push_back({move, std::move(to)});
    m_movesAsked.store(move, std::memory_order_release);
    toDeck([this, move, change](ScratchDeck& d) mutable {
        change(d);
        // Taken once the status tells where the move put the deck. The audio
        // thread alone writes the count; a batch that another thread held
        // may bring an earlier move after a later one.
        d.publishStatus();
        const uint64_t was = m_movesTaken.load(std::memory_order_relaxed);
        if (move > was)
            m_movesTaken.store(move, std::memory_order_release);
        publishPlace(move > was ? move : was);
    });
}

template <class Notify>
inline void TimeStretchableAudioSource::notify(Notify n) const
{
    if (m_deckIndex < 0 || m_deckIndex > 3)
        return;
    if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
        n(*listener);
}
