#pragma once
// The jog wheel, mouse scratching and an external motor-driven platter of
// one deck: the deck's control mode ("Vinyl", "CDJ", "Hybrid") and the
// touch switch that goes with it, scratch and nudge moves, the ramp that
// brings a record let go below speed back to speed, and the platter's hand
// over between following the deck speed and scratching it directly. Its
// leaves sit beside the deck node's ("/Engine/Deck1/Deck/ControlMode"):
// DeckControl builds it with no name of its own.
//
//   vyr::ref_ptr<ScratchWheelControl> wheel(
//       new ZorletTimer::Receiver<ScratchWheelControl>(deckNode, listener, map, 0, timer));
//
// Touches, moves and ramps end on the engine clock: the timer's idle pass
// ticks the node (touch released after WheelStoppedMovingTime without a
// move, ramps after their length, mouse moves after 0.1 s, the platter
// after 0.1 s without a reading).
//
// Threads: property reactions run on the thread of the change (main thread,
// a controller's thread), the tick on the main thread, newFile and
// trackLengthChanged on the deck's loader thread. All of them take one
// recursive lock, so the wheel's state is seen whole; the audio thread never
// reaches this node. Built as ZorletTimer::Receiver<ScratchWheelControl>.

#include "controls/SimpleFilter.h"
#include "core/ZorletNode.h"
#include "core/ZorletTimer.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <cstdint>
#include <mutex>

class DeckWrapper;
class EngineListener;
class StateMap;

class ScratchWheelControl : public ZorletNode, public EngineObserver, public ZorletTimer::TimeReceiver
{
public:
    enum Mode { Vinyl = 0, Cdj = 1, Hybrid = 2 };

    ScratchWheelControl(Key key, vyr::INode* parent, EngineListener* listener, StateMap* map, int32_t deck,
                        ZorletTimer* timer);
    ~ScratchWheelControl() override;
    ScratchWheelControl(const ScratchWheelControl&) = delete;
    ScratchWheelControl& operator=(const ScratchWheelControl&) = delete;

    void stateChanged(Property* property) override;
    void translatorChanged(Property* property, Translator* translator) override;
    void tick(double now, double delta, ZorletTimer* timer) override;

    // EngineObserver
    void trackLengthChanged(int deck, int length, double sampleRate) override;
    void newFile(int deck, const char* path, bool looping) override;
    void playStateChanged(int deck, bool playing) override;

    // The platter's reading (0.5 standstill, 0.25 and 0.75 normal speed
    // backwards and forwards) as a signed speed, 1 = normal.
    static double platterSpeedOf(double reading);

protected:
    void stopCallbacks() override;

private:
    vyr::ref_ptr<Property> own(const char* name, const State& initial, int flags);
    vyr::ref_ptr<Property> observed(const QByteArray& path);
    DeckWrapper* deckFacade() const;
    double now() const;

    // The steps of the wheel, each with the deck's facade; called under m_lock.
    void engage(DeckWrapper& deck);
    void releaseWheel(DeckWrapper& deck);
    void startRamp(DeckWrapper& deck);
    void wheelTouch(DeckWrapper& deck);
    void wheelRelease(DeckWrapper& deck);
    void wheelMove(DeckWrapper& deck, double x);
    void phaseMove(DeckWrapper& deck, double x);
    void mouseTouch(DeckWrapper& deck, bool on);
    void endMouseTouch(DeckWrapper& deck);
    void mouseMove(DeckWrapper& deck, double x);
    void mousePhaseMove(DeckWrapper& deck, double x);
    void platterSpeed(DeckWrapper& deck, double x);
    void platterTakeover(DeckWrapper& deck);
    void platterHandBack(DeckWrapper& deck);
    void controlModeChanged(DeckWrapper& deck, int mode);
    void touchEnableChanged(DeckWrapper& deck, bool enabled);
    void platterControlChanged(DeckWrapper& deck, bool controlled);

    const int32_t m_deck;
    vyr::ref_ptr<SimpleFilter> m_modeFilter;
    vyr::ref_ptr<Property> m_wheelMove, m_wheelPhaseMove, m_wheelTouch, m_mouseScratch, m_mousePhaseMove,
        m_mouseTouch, m_platterSpeed, m_platterPhaseMove, m_reverse, m_platterControl, m_platterRunning,
        m_touchEnable, m_controlMode;
    vyr::ref_ptr<Property> m_stoppedMovingTime, m_platterTolerancePref, m_speed, m_sync, m_externalControl,
        m_keyTempoLock, m_scratchSensitivityPref, m_nudgeSensitivityPref, m_waveformZoom;

    // Everything below is guarded by m_lock.
    mutable std::recursive_mutex m_lock;
    bool m_externalTouchOn = false;
    bool m_platterControlled = false;
    bool m_touchEnabled = true;
    int m_selectedMode = Vinyl;
    int m_savedMode = Cdj;
    float m_scratchSensitivity = 5.0f;
    float m_nudgeSensitivity = 5.0f;
    bool m_deckPlaying = false;
    bool m_externalControlOn = false;
    bool m_scratchSettled = false;
    bool m_autoTouched = false;
    bool m_userTouched = false;
    bool m_rampPending = false;
    bool m_retouchPending = false;
    bool m_mouseTouched = false;
    double m_lastMove = 0.0;
    float m_rampTimer = -1.0f;
    float m_rampDuration = 0.0f;
    double m_stopTimer = -1.0;
    double m_mouseTimer = -1.0;
    float m_stoppedMovingSeconds = 0.05f;
    float m_mouseTimeout = 0.1f;
    float m_rampUpTime = 0.06f;
    int32_t m_zoomSamples = 220000;
    double m_sampleRate = 44100.0;
    float m_speedFactor = 1.0f;
    float m_platterTolerance = 0.01f;
    bool m_platterActive = false;
    bool m_platterReturning = false;
    double m_platterReturnTime = -1.0;
    double m_lastPlatterTime = -1.0;
    double m_platterDeadline = -1.0;
    double m_platterGraceUntil = -1.0;
    float m_lastPlatterValue = 1.0f;
    double m_lastPlatterSpeed = -1.0;
    bool m_startedByPlay = false;
};
