#pragma once
// The facade of one deck, handed out by EngineWrapper::deck: transport,
// cues and loops, scratching, key and tempo, the beat grid, and the deck's
// sync and external-control settings. Each operation resolves the weak
// handle to the mixer device at the moment of the call and forwards to the
// deck's signal path (or writes the device's per-deck field); once the
// device is gone it does nothing.
//
//   if (DeckWrapper* deck = wrapper->deck(0))
//       deck->play();
//
// Threads: any thread (the signal path posts loads to the main thread).

#include "state/refcounted.h"

#include <cstdint>
#include <functional>
#include <string>

class Device;
class SignalPath;

class DeckWrapper
{
public:
    DeckWrapper(Device* device, int32_t deck);
    virtual ~DeckWrapper();
    DeckWrapper(const DeckWrapper&) = delete;
    DeckWrapper& operator=(const DeckWrapper&) = delete;

    int32_t deckIndex() const noexcept { return m_deck; }

    // An empty path unloads. saveFirst: the outgoing track's analysis is
    // written before it is replaced (a reload of the same path passes 0,
    // and the deck writes it all the same: the new load reads what the deck
    // made of the track).
    // Virtual so that control-node tests can record the calls.
    virtual void loadTrack(const std::string& utf8Path, int32_t saveFirst);
    // loadTrack with the deck standing at startFrame once the track opens
    // (instant doubling: where its source stands), so that what the user
    // presses while it loads acts there.
    virtual void loadTrackAt(const std::string& utf8Path, int32_t saveFirst, int32_t startFrame);
    virtual void play();
    virtual void pause();
    virtual void seekForward(bool start);
    virtual void seekBackward(bool start);
    // false: the position moves by one beat; true: the beat grid's phase does.
    virtual void offsetForward(bool phase);
    virtual void offsetBackward(bool phase);
    virtual void moveScratchWheel(double delta);
    virtual void setWheelSpeed(int32_t mode, double speed);
    virtual void setMouseScratch(bool on);
    virtual void setWheelTouched(bool touched);
    virtual void releaseScratchWheel();
    virtual void setScratchSpeed(bool on, double a, double b);
    virtual void startNudge(bool forward, bool phaseOnly);
    virtual void stopNudge();
    virtual void setSongPosition(int32_t frame);
    // Instant doubling: this deck takes the position and phase of fromDeck.
    virtual void copyDeckFrom(int32_t fromDeck);
    // Instant doubling: this deck takes the marks and grid of fromDeck,
    // which holds the same track, with the times of their edits (SignalPath::copyMarksFrom).
    virtual void copyMarksFrom(int32_t fromDeck);
    // Instant doubling of fromDeck onto this deck begins and ends (keep:
    // the copy was asked for; without: the doubling was cut). The presses
    // made on this deck meanwhile (the transport, seeks, beat jumps, nudges,
    // marks, loops, clears, tempo and grid operations below, and what
    // holdPressForDoubling keeps) wait in one queue and act in the order
    // made, each where the deck stood at it, once the copy has put the deck
    // where fromDeck is; a cut lets them go (SignalPath::beginDoubling).
    // The speed, key, key lock and sync are the copy's to set: not held.
    virtual void beginDoubling(int32_t fromDeck);
    // placed: with keepPresses, called once the held presses have all acted
    // (SignalPath::endDoubling).
    virtual void endDoubling(bool keepPresses, std::function<void()> placed = {});
    // While a doubling onto this deck holds its presses (from beginDoubling
    // until the copy is in place and the presses held before have run),
    // keeps press to run in the order pressed, after the copy, on the thread
    // that releases the held presses, and answers true; otherwise answers
    // false and the caller acts now. A doubling cut drops it.
    virtual bool holdPressForDoubling(std::function<void()> press);
    // Within the doubling's own calls (a DoublingCopy): keeps press among
    // the held presses, to act after those held so far (holdPressForDoubling).
    virtual void holdPressAfterCopy(std::function<void()> press);
    // Whether a doubling onto this deck holds the user's presses now.
    virtual bool doublingHoldsPresses();
    // While one lives, the calls the thread makes on deck's facade, and the
    // reactions they set off, are its doubling's own (the start's, the
    // copy's): they pass, not held, and holdPressForDoubling answers false.
    class DoublingCopy
    {
    public:
        explicit DoublingCopy(int32_t deck) noexcept;
        ~DoublingCopy();
        DoublingCopy(const DoublingCopy&) = delete;
        DoublingCopy& operator=(const DoublingCopy&) = delete;
        // Whether this thread makes deck's doubling's own calls now.
        static bool onThisThread(int32_t deck) noexcept;

    private:
        const uint32_t m_outer;
    };
    // On: the key follows the tempo; off: tempo changes keep the key.
    virtual void setKeyTempoLock(bool on);
    virtual void setAbsoluteMode(bool absolute);
    virtual void setKey(double semitones);
    virtual void setSpeed(double ratio, bool a, bool b);
    virtual void resetTempo();
    virtual void setTempo(double bpm, int32_t anchor, bool keepPhase);
    // The tempo where the deck plays scaled so that the track's grid holds
    // the tempo multiplier given, counted from the one the deck's tempo
    // controls laid on it before (1 once its tempo was set otherwise), kept
    // over what a first analysis finds; a step past highestTempo is refused.
    virtual void multiplyTempoTo(double multiplier, double highestTempo);
    // The multiplier the deck's grid holds (-1 without a grid).
    virtual double controlsTempoMultiplier();
    // The serial of the load asked for last, and of the load that last
    // announced its track (newFile): while they differ and a load is
    // pending, the newFile of the track asked for is still to come.
    virtual uint64_t trackAsked();
    virtual uint64_t trackAnnounced();
    virtual void setAnchorPosition(int32_t a, int32_t b);
    virtual void addAnchor(int32_t position, int32_t b);
    virtual void setAnchor(int32_t a, int32_t b);
    virtual void tapTempo(bool tap);
    virtual void setGridData(const int32_t* values, int32_t count);
    virtual void offsetPhase(int32_t frames);
    virtual void flattenTempo();
    // 0 "Vinyl", 1 "CDJ", 2 "Hybrid"; an unchanged mode is skipped.
    virtual void setControlMode(int32_t mode);
    virtual void setCuePoint(bool quantise);
    virtual void clearQuickCues(bool keepCueAndLoop);
    virtual void jumpToQuickCue(int32_t index);
    virtual void setQuickCue(int32_t index, bool quantise);
    virtual void setLoopActive(bool on);
    virtual void setLoopIn(bool quantise);
    virtual void setLoopOut(bool powerOfTwo);
    virtual void setLoopLength(double beats, bool fromLoopIn, bool onGrid);
    // changed: the loop controls' flag that a size was active, which the
    // resize, always made from where the deck plays, has no use for.
    virtual void resizeLoop(double beats, bool changed, bool quantise);
    // A load asked for has not placed its track's marks yet: what the user
    // presses now acts on that track once it has.
    virtual bool loadPending();
    // Whether the deck holds a loop of its own: not none, not the whole track.
    virtual bool hasLoop();
    virtual void prepareInstantDouble();
    virtual bool restorePeakData();
    virtual void beginManualMove();
    virtual void endManualMove();
    virtual void setAwayFromCue(bool away);
    virtual void setTimecodeChannel(int32_t input);
    virtual void setExternalControl(bool on, bool resetSpeeds);
    virtual void setRelativeSpeedMode(bool on);
    virtual void setAutoRelativeSpeed(bool on);
    virtual void setSpeedHold(bool on);
    // The frame of the beat nearest the play position (0 without a track).
    virtual int32_t getNearestBeatPosition();
    // Where the deck stands or plays now, as the engine has it (-1 without
    // a source); the position its controls show follows at the next idle.
    virtual int32_t position();

private:
    vyr::weak_ref<Device> m_device;
    const int32_t m_deck;
};
