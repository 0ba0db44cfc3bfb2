#pragma once
// The play, cue and sync surface of one deck: Play, the cue button and its
// lamp, sync and the sync-master choice, the song position, elapsed and
// remaining time, the beat phase with its on-beat pulse, and relative or
// absolute handling of external (timecode) control. DeckControl builds it
// with no name of its own, so its leaves sit beside the deck node's
// ("/Engine/Deck1/Deck/Play").
//
// Threads: a reaction runs on the thread that changed the property; engine
// events arrive on the main thread (engine idle; trackEnded, raised by the
// audio thread, waits in the listener's queue for that idle, so Play is
// never written on the audio thread) or the deck's loader thread. The state
// those threads share is atomic. The destructor leaves the listener first.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>

#include <atomic>
#include <cstdint>

class DeckWrapper;
class EngineListener;
class EngineWrapper;
class StateMap;

class PlayCueControl : public ZorletNode, public EngineObserver
{
public:
    PlayCueControl(vyr::INode* parent, EngineListener* listener, StateMap* map, int32_t deck);
    ~PlayCueControl() override;
    PlayCueControl(const PlayCueControl&) = delete;
    PlayCueControl& operator=(const PlayCueControl&) = delete;

    void stateChanged(Property* property) override;

    // Shows the deck playing or paused without telling the deck: the copy's
    // transport while an instant doubling loads it or has yet to run the
    // presses it held, during which the deck's own reports are not shown.
    void showPlayState(bool playing);

    // EngineObserver
    void relativeModeChanged(int deck, bool relative) override;
    void relativeSpeedModeReset(int deck) override;
    void controlSpeedChanged(int deck, double speed) override;
    void skipProtectionEnded(int deck, bool returned) override;
    void relativeModeEntered(int deck) override;
    void trackEnded(int deck) override;
    void positionChanged(int deck, int position, double phase, double beatLength) override;
    void trackLengthChanged(int deck, int length, double sampleRate) override;
    void newFile(int deck, const char* path, bool looping) override;
    void fileLoaded(int deck) override;
    void fileLoadingAborted(int deck) override;
    void cuePointChanged(int deck, int position, bool userAction) override;
    void playStateChanged(int deck, bool playing) override;
    void midiClockStopped() override;

    // A time in seconds as hours, minutes, seconds and hundredths (each
    // truncated); negative times read as 0.
    struct Clock { int hours, minutes, seconds, hundredths; };
    static Clock splitTime(double seconds);

private:
    vyr::ref_ptr<Property> own(const char* name, const State& initial, int flags);
    vyr::ref_ptr<Property> observed(const QByteArray& path, bool observe = true);
    DeckWrapper* deckFacade(EngineWrapper** engine = nullptr) const;

    void updateCueLed(DeckWrapper* deck);
    void updateMasterIndicators();
    void masterRelativeRule();
    void updateEditability();
    void startCuePreview(DeckWrapper& deck);
    void stopCuePreview(DeckWrapper& deck);
    void pauseByPlay();
    void cueStep(DeckWrapper& deck, bool pressed);
    void updateTimes(double position);
    void invalidateTimes();
    void setTimesFlashing(bool on);
    void externalControlChanged(DeckWrapper& deck, bool on);
    void setCuePointHere(DeckWrapper& deck);
    bool near() const;

    const int32_t m_deck;
    vyr::ref_ptr<Property> m_play, m_cueAction, m_setCuePoint, m_cueLed, m_relativeMode, m_sync, m_syncLed,
        m_deckIsMaster, m_songPosition, m_setSongPosition, m_phase, m_onBeat, m_stealExternal,
        m_relativeSpeedMode, m_setDeckToSyncMaster, m_elapsedTime, m_remainingTime;
    vyr::ref_ptr<Property> m_quantizeTo16th, m_autoRelativeSpeed, m_masterDeck, m_masterDeckSet, m_unload,
        m_trackHasAnchors, m_speed, m_speedState, m_autoMasterDeck, m_externalControl, m_sendBeatFlash;

    std::atomic<bool> m_relative{false}, m_syncOn{false}, m_quantise{true}, m_cueHeld{false};
    std::atomic<bool> m_hasAnchors{false};
    std::atomic<double> m_cuePoint{-1.0}, m_playPosition{-1.0};
    std::atomic<bool> m_playing{false};
    std::atomic<double> m_trackRate{44100.0};
    std::atomic<int32_t> m_trackLength{0};
    std::atomic<int32_t> m_masterIndex{0};
    std::atomic<bool> m_autoMaster{false}, m_cueReleaseIgnored{false}, m_previewRunning{false},
        m_forcePlay{false}, m_awayFromCue{false};
    std::atomic<int32_t> m_ledMode{-1};
    std::atomic<bool> m_cueUsed{false}, m_trackLoaded{false}, m_newCuePoint{false};
    std::atomic<float> m_lastBeatFraction{0.0f};
    std::atomic<double> m_controlSpeed{0.0};
    std::atomic<float> m_speedFactor{1.0f};
    std::atomic<bool> m_external{false}, m_relativeSpeed{false}, m_relativeAuto{false}, m_autoRelativeSpeedOn{false},
        m_beatFlash{false}, m_relativeTouched{false};
};
