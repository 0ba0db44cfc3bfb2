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

    // An empty path unloads.
    void loadTrack(const std::string& utf8Path, int32_t flags);
    void play();
    void pause();
    void seekForward(bool start);
    void seekBackward(bool start);
    // false: the position moves by one beat; true: the beat grid's phase does.
    void offsetForward(bool phase);
    void offsetBackward(bool phase);
    void moveScratchWheel(double delta);
    void setWheelSpeed(int32_t mode, double speed);
    void setMouseScratch(bool on);
    void setWheelTouched(bool touched);
    void releaseScratchWheel();
    void setScratchSpeed(bool on, double a, double b);
    void startNudge(bool forward, bool phaseOnly);
    void stopNudge();
    void setSongPosition(int32_t frame);
    // Instant doubling: this deck takes the position and phase of fromDeck.
    void copyDeckFrom(int32_t fromDeck);
    // On: the key follows the tempo; off: tempo changes keep the key.
    void setKeyTempoLock(bool on);
    void setAbsoluteMode(bool absolute);
    void setKey(double semitones);
    void setSpeed(double ratio, bool a, bool b);
    void resetTempo();
    void setTempo(double bpm, int32_t anchor, bool keepPhase);
    void setAnchorPosition(int32_t a, int32_t b);
    void addAnchor(int32_t position, int32_t b);
    void setAnchor(int32_t a, int32_t b);
    void tapTempo(bool tap);
    void setGridData(const int32_t* values, int32_t count);
    void offsetPhase(int32_t frames);
    void flattenTempo();
    // 0 "Vinyl", 1 "CDJ", 2 "Hybrid"; an unchanged mode is skipped.
    void setControlMode(int32_t mode);
    void setCuePoint(bool quantise);
    void clearQuickCues(bool keepCueAndLoop);
    void jumpToQuickCue(int32_t index);
    void setQuickCue(int32_t index, bool quantise);
    void setLoopActive(bool on);
    void setLoopIn(bool quantise);
    void setLoopOut(bool powerOfTwo);
    void setLoopLength(double beats, bool fromLoopIn, bool onGrid);
    void resizeLoop(double beats, bool a, bool b);
    void prepareInstantDouble();
    bool restorePeakData();
    void beginManualMove();
    void endManualMove();
    void setAwayFromCue(bool away);
    void setTimecodeChannel(int32_t input);
    void setExternalControl(bool on, bool resetSpeeds);
    void setRelativeSpeedMode(bool on);
    void setAutoRelativeSpeed(bool on);
    void setSpeedHold(bool on);
    // The frame of the beat nearest the play position (0 without a track).
    int32_t getNearestBeatPosition();

private:
    vyr::weak_ref<Device> m_device;
    const int32_t m_deck;
};
