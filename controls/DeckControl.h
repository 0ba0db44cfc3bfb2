#pragma once
// The node "Deck" of one deck ("/Engine/Deck%1/Deck"): loading a track by
// TrackName, seeking, nudging and offsetting, the key and key lock, the
// platter angle and play position, artist and title of the loaded file. It
// builds the deck's play/cue node (whose leaves sit beside its own) and
// turns property changes into calls on the deck's facade, engine events
// into property values. The engine root creates one per deck below the
// deck node and keeps a counted reference.
//
//   vyr::ref_ptr<DeckControl> deck(new DeckControl(deckNode, 0, listener, map, timer));
//   map->property("/Engine/Deck1/Deck/TrackName")->translator<StringTranslator>()->setString(path);
//
// Threads: built on the main thread. A reaction runs on the thread that
// changed the property (main thread, a controller's thread); engine events
// arrive on the main thread (engine idle) or the deck's loader thread
// (newFile, trackLengthChanged, fileLoaded). Fields those threads share are
// atomics; the remembered track path sits under a small lock. The
// destructor leaves the listener first, waiting for running notifications.

#include "controls/SimpleFilter.h"
#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class DeckWrapper;
class EngineListener;
class LoopControl;
class PlayCueControl;
class QuickCueControl;
class ScratchWheelControl;
class SpeedControl;
class StateMap;
class ZorletTimer;

class DeckControl : public ZorletNode, public EngineObserver
{
public:
    DeckControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map, ZorletTimer* timer);
    ~DeckControl() override;
    DeckControl(const DeckControl&) = delete;
    DeckControl& operator=(const DeckControl&) = delete;

    int32_t deckIndex() const noexcept { return m_deck; }
    PlayCueControl* playCue() const { return m_playCue.get(); }
    ScratchWheelControl* scratchWheel() const { return m_scratchWheel.get(); }
    SpeedControl* speed() const { return m_speed.get(); }
    // The path loaded last (empty while nothing is loaded).
    QString trackPath() const;

    void stateChanged(Property* property) override;

    // EngineObserver
    void freeWheelModeChanged(int deck, bool on) override;
    void positionChanged(int deck, int position, double phase, double beatLength) override;
    void trackLengthChanged(int deck, int length, double sampleRate) override;
    void newFile(int deck, const char* path, bool looping) override;
    void fileLoaded(int deck) override;
    void fileLoadingAborted(int deck) override;
    void playStateChanged(int deck, bool playing) override;

    // The platter angle (0..1) at a play position: one turn each 1.8 s.
    static float clockAngle(double position, double sampleRate);
    // KeyReset: the fraction of a key shift (0 when within 0.005 of a whole
    // semitone), and KeyResetDecimal: its whole semitones (the shift kept
    // when within 0.005 of the next).
    static double keyFraction(double semitones);
    static double keyWhole(double semitones);

private:
    vyr::ref_ptr<Property> own(const char* name, const State& initial, int flags);
    vyr::ref_ptr<Property> observed(const QByteArray& path);
    DeckWrapper* deckFacade() const;
    void loadPath(DeckWrapper& deck);
    void updatePitchFlags();
    void setRelativeModeOn();

    const int32_t m_deck;
    vyr::weak_ref<ZorletTimer> m_timer;
    vyr::ref_ptr<SimpleFilter> m_keyFilter;
    vyr::ref_ptr<SpeedControl> m_speed;
    vyr::ref_ptr<ScratchWheelControl> m_scratchWheel;
    vyr::ref_ptr<PlayCueControl> m_playCue;
    vyr::ref_ptr<QuickCueControl> m_quickCue;
    vyr::ref_ptr<LoopControl> m_loopControl;

    vyr::ref_ptr<Property> m_loadFailed, m_loadedLength;
    vyr::ref_ptr<Property> m_buttonFlashState, m_trackName, m_artistName, m_songName, m_loadTrackToDeck, m_unload,
        m_externalControl, m_setExternalExclusive, m_deckOwnsTimecode, m_timecodeChannel, m_seekForward,
        m_seekBackward, m_seekTrackEnd, m_seekTrackStart, m_nudgeForward, m_nudgeBackward, m_nudgePhaseForward,
        m_nudgePhaseBackward, m_offsetForward, m_offsetBackward, m_offsetPhaseForward, m_offsetPhaseBackward,
        m_showClock, m_clockAngle, m_trackPosition, m_freeWheelMode, m_keyTempoLock, m_trackHasAnchors,
        m_addAnchor, m_key, m_incrementKey, m_decrementKey, m_keyIsPitchedUp, m_keyIsPitchedDown, m_keyReset,
        m_keyResetDecimal, m_doubleInstance, m_instantDoubling, m_doubleInstanceTarget;
    vyr::ref_ptr<Property> m_relativeMode, m_play, m_masterDeck, m_transportMode, m_doublingAvailable,
        m_zorletMode, m_autoGain;

    std::atomic<double> m_keyShift{0.0};
    std::atomic<bool> m_externalControlOn{false};
    std::atomic<double> m_sampleRate{44100.0};
    std::atomic<bool> m_reversed{false};
    std::atomic<int32_t> m_trackLength{0};
    std::atomic<bool> m_keyLock{false};
    std::atomic<bool> m_playing{false};
    std::atomic<int32_t> m_masterDeckIndex{-1};
    std::atomic<bool> m_relative{false};
    std::atomic<int32_t> m_lastPosition{-1};
    mutable std::mutex m_pathLock;
    QString m_path;
    std::atomic<bool> m_revert{false};

    // ---- Instant doubling: this deck (the target) becomes a copy of the
    // deck chosen in DoubleInstanceTarget (the source). DeckControlDoubling.cpp.
public:
    // The source deck a DoubleInstanceTarget entry stands for, and the
    // entry a deck starts on.
    static int32_t doublingSourceOf(int32_t target, int32_t entry);
    static int32_t defaultDoublingEntry(int32_t target);

private:
    // Whether a property reaction belonged to doubling (and was handled).
    bool doublingChanged(Property* p, DeckWrapper& deck);
    void startDoubling(DeckWrapper& deck);
    void copyFromSource(DeckWrapper& deck);
    void updateDoublingEditable();
    // Ends a doubling that waits for its alignment (target stopped, or a
    // new doubling asked for): with keepPresses the presses it holds act,
    // without they go. Any thread.
    void dropPendingAlignment(bool keepPresses);
    // A source that stopped before the report the alignment waits for
    // sends none: the copy plays on from where it was put, and the doubling
    // ends there (the target's own report asks).
    void endAlignmentOfAStoppedSource();
    void finishDoubling(bool keepPresses);
    // InstantDoubling goes off and doubling is available again.
    void doublingOver();
    // A target that loads the track takes the source's settings at the start
    // (StartSettings, sync) and shows its transport; the copy later leaves
    // what the user changed of them since (changedSinceStart).
    void takeStartSettings(int32_t source);
    bool changedSinceStart(const char* leaf) const;
    // A change of a setting the copy takes (m_settingLeaves), made by the
    // user while a doubling holds the deck's presses.
    void noteSettingPress(Property* p, DeckWrapper& deck);
    // The sync state the copy takes: the source's, or on for the master deck.
    QString syncShown(int32_t source) const;
    // Another load or an eject on the target, or its failed load, cuts a
    // doubling that has not ended: what it holds goes, and the doubling's
    // state is as before it. Any thread.
    void cutDoubling(DeckWrapper& deck);
    int32_t doublingSource() const;
    QByteArray sourceLeaf(int32_t source, const char* leaf) const;
    QByteArray ownLeaf(const char* leaf) const;

    std::atomic<bool> m_doublingInProgress{false};
    // Where the source stood as the doubling began: the frame the target's
    // load starts at (-1: no doubling's load is being asked for).
    std::atomic<int32_t> m_doublingStart{-1};
    std::atomic<int32_t> m_pendingCopySource{-1};
    std::atomic<bool> m_doublingAvailableOn{true};
    std::atomic<bool> m_trackLoaded[4] = {{false}, {false}, {false}, {false}};
    std::atomic<int32_t> m_savedAutoGain{0};
    // The doubling whose copy was asked for and whose held presses have not
    // all acted yet (0: none), numbered among the doublings that got so far.
    std::atomic<uint64_t> m_finishPending{0};
    // The deck's leaves of the settings the copy takes, observed.
    std::vector<vyr::ref_ptr<Property>> m_settingLeaves;
    // The settings as the start left them on this deck (empty: none taken).
    mutable std::mutex m_startLock;
    std::vector<QString> m_startShown;
    std::atomic<uint64_t> m_doublingFinishes{0};
};
