#pragma once
// The pitch and tempo surface of one deck: the speed fader (Speed, a percent
// within SpeedRange) and the speed the engine really plays (SpeedState), the
// neutral lamp, the deck's BPM (CurrentBPM), tap tempo, a typed track tempo
// (SetOriginalTempo), tempo multipliers, ResetTempo, FlattenTempo, and the
// platter motor speed for controllers with motorised platters. DeckControl
// builds it with no name of its own, so its leaves sit beside the deck
// node's ("/Engine/Deck1/Deck/Speed").
//
// The fader's percent p reaches the engine as the ratio 1 + p / 100. When
// the engine reports a speed outside the selected range (a new master deck,
// external control), the range widens to hold it; while the fader shows the
// engine's speed, it narrows back to the DJ's range once that holds it again.
//
// Threads: a reaction runs on the thread that changed the property (main
// thread, a controller's thread); engine events arrive on the main thread
// (engine idle) or the deck's loader thread (newFile, fileLoaded); the end of
// a tap series arrives on the main thread from the engine timer. The state
// those threads share is atomic. The destructor stops the tap series and
// leaves the listener first.

#include "controls/TempoTap.h"
#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class DeckWrapper;
class EngineListener;
class StateMap;
class ZorletTimer;

class SpeedControl : public ZorletNode, public EngineObserver, public TempoTap::TempoTapListener
{
public:
    SpeedControl(vyr::INode* parent, EngineListener* listener, StateMap* map, int32_t deck, ZorletTimer* timer);
    ~SpeedControl() override;
    SpeedControl(const SpeedControl&) = delete;
    SpeedControl& operator=(const SpeedControl&) = delete;

    void stateChanged(Property* property) override;

    // TempoTap::TempoTapListener: a running tap estimate (final false) is
    // shown; a final tempo (a series ended, a typed tempo) goes to the engine
    // so the deck plays at bpm with the fader where it is. A tempo outside
    // 20 to 400 BPM resets the tempo instead.
    void tempoTapped(double bpm, int anchor, bool final) override;

    // EngineObserver
    void externalSpeedChanged(int deck, int flag, double speed, double playbackFactor) override;
    void speedChanged(int deck, double speed, bool keepRange, double playbackFactor) override;
    void tempoChanged(int deck, double bpm, bool fromSignalPath, double gridBpm) override;
    void lineModeChanged(int deck, bool line) override;
    void newFile(int deck, const char* path, bool looping) override;
    void fileLoaded(int deck) override;
    void fileLoadingAborted(int deck) override;

    // The fader range of a SpeedRange entry as a ratio (0.08 for any unknown index).
    static double rangeOf(int index);
    // The tempo factor of a TempoMultiplier entry (1 for any unknown index),
    // and the entry of a factor (*1 for any other).
    static double multiplierOf(int index);
    static int indexOfMultiplier(double multiplier);
    // The SpeedRange entry that holds a speed ratio, starting from index and
    // widening only (at most to the last entry).
    static int widenedRange(int index, double ratio);

    // Set around an instant doubling's copy of its source's settings, which
    // no press of the user's makes.
    void setCopyingFromSource(bool on) { m_copyingFromSource = on; }
    // The instant doubling onto this deck was cut, its held presses dropped
    // (DeckControl::cutDoubling): nothing of it stays lit, neither a
    // multiplier pressed for it nor the source's that its copy brought,
    // also where that copy is still running on the loader's thread.
    void doublingCut();

    TempoTap* tempoTap() const { return m_tap.get(); }
    // The path of the file newFile announced last.
    QString filePath() const;

private:
    vyr::ref_ptr<Property> own(const char* name, const State& initial, int flags);
    vyr::ref_ptr<Property> observed(const QByteArray& path, bool observe = true);
    DeckWrapper* deckFacade() const;

    // Where the deck's track stands for a tempo press: none; asked for, its
    // newFile still to come; announced, loading or in its first analysis;
    // loaded. Under m_multiplierLock.
    enum class Track { None, Asked, Announced, Loaded };
    Track trackState(DeckWrapper& deck) const;
    // The TempoMultiplier reaction to a press of entry index (under the lock).
    void pressMultiplier(DeckWrapper& deck, int index);
    // The copy of an instant doubling: the source's multiplier, which the
    // tempo the deck took from the source was made with (under the lock).
    void adoptMultiplier(int index);
    // Shows entry index as the deck's multiplier, unless a press of another
    // entry waits for its reaction: that press then acts from index
    // (under the lock).
    void showMultiplier(int index);
    // Sets the entry shown, which its reaction takes as no press.
    void writeMultiplier(int index);
    // A multiplier pressed while the track's tempo was not known is shown
    // as the grid took it: a step refused past the highest tempo is undone
    // on the display too (under the lock).
    void confirmMultiplier(DeckWrapper& deck);
    // The fader ratio a typed or tapped tempo is divided by: the one the
    // track on its way will play with.
    double ratioForTempoPress(DeckWrapper* deck) const;
    // A final tempo: the deck plays bpm with the fader at ratio.
    void setTrackTempo(double bpm, int anchor, double ratio);

    void updateSpeedEditability();
    void updateFlattenEditability();
    void updateBpmDisplay(bool force);
    void resetTempo();
    // The fader's ratio: 1 + percent / 100.
    double faderRatio() const;

    const int32_t m_deck;
    std::unique_ptr<TempoTap> m_tap;

    vyr::ref_ptr<Property> m_speed, m_speedState, m_speedNeutral, m_platterMotorSpeed, m_platterControlled,
        m_speedRange, m_currentBpm, m_tapTempo, m_songLoaded, m_tempoMultiplier, m_resetTempo, m_setOriginalTempo,
        m_flattenTempo;
    vyr::ref_ptr<Property> m_externalControl, m_relativeSpeedMode, m_anchorEditMode, m_trackHasAnchors, m_sync,
        m_masterDeck, m_instantDoubling, m_resetSpeedOnFileLoad, m_addAnchorAtNowLine;

    std::atomic<double> m_speedRatio{1.0};
    std::atomic<float> m_shownBpm{0.0f};
    std::atomic<float> m_lastBpmWritten{-1.0f};
    std::atomic<float> m_displayRatio{1.0f};
    std::atomic<int32_t> m_masterDeckIndex{-1};
    std::atomic<bool> m_anchorEditOn{false}, m_hasAnchors{false}, m_external{false}, m_relativeSpeed{false},
        m_lineMode{false}, m_syncOn{false}, m_platterOn{false}, m_doubling{false};
    std::atomic<bool> m_resetSpeedOnLoad{true};
    std::atomic<float> m_tempoAtPosition{120.0f}, m_gridTempo{120.0f};
    // The multiplier state below changes under this lock, so that a press,
    // the track's announcement and the deck's reports, which come on
    // different threads, each see the others whole. Recursive: showing an
    // entry runs the property's reaction on the same thread.
    mutable std::recursive_mutex m_multiplierLock;
    std::atomic<double> m_multiplierBase{1.0}, m_multiplier{1.0};
    std::atomic<bool> m_newFilePending{false};
    // The multiplier pressed for a track asked for but not yet announced
    // (0: none), which newFile shows as the track's.
    std::atomic<double> m_multiplierIntoLoad{0.0};
    std::atomic<bool> m_copyingFromSource{false};
    // The deck has reported the tempo of the track newFile announced, and
    // the one a typed or tapped tempo set since.
    std::atomic<bool> m_trackTempoKnown{false};
    // The entry whose press the multiplier state stands for: a different
    // entry in the property is a press whose reaction is still to come.
    int32_t m_shownIndex = indexOfMultiplier(1.0);
    // Set while this node writes the entry itself (writeMultiplier).
    bool m_showing = false;
    // The multiplier of this deck that the grid's own multiplier 1 stands
    // for (BeatDetector::controlsMultiplier): 1 for a track as it loads or
    // once its tempo was set, the source's after a doubling's copy.
    double m_gridBase = 1.0;
    // The load whose newFile was handled last (DeckWrapper::trackAnnounced).
    uint64_t m_announced = 0;
    // A multiplier was pressed while the track's tempo was not known: the
    // grid may have refused it (confirmMultiplier).
    bool m_unconfirmed = false;
    // From a doubling's cut until the next doubling begins: a copy of the
    // cut one adopts nothing.
    bool m_doublingCut = false;
    // The multiplier and entry shown before the running doubling's copy
    // adopted its source's (m_copyAdopted), which its cut brings back.
    bool m_copyAdopted = false;
    double m_multiplierBeforeCopy = 1.0;
    int32_t m_shownBeforeCopy = indexOfMultiplier(1.0);
    std::atomic<bool> m_useGridTempo{false};
    std::atomic<bool> m_flatten{true};
    std::atomic<double> m_playbackFactor{1.0};
    std::atomic<bool> m_tapping{false};
    std::atomic<bool> m_speedStopped{false};
    std::atomic<bool> m_speedEditable{true};
    std::atomic<bool> m_speedCopyGuard{false};
    // Set while the range changes for a speed the engine reports: the fader
    // then shows that speed instead of sending its old one back.
    std::atomic<bool> m_rangeFollowsEngine{false};
    // The range the DJ chose (or the saved one), which a range widened for
    // the engine's speed returns to; SpeedRange changes made here while
    // m_rangeSetBySpeed is set leave it alone.
    std::atomic<int32_t> m_djRange{0};
    std::atomic<bool> m_rangeSetBySpeed{false};
    std::atomic<int32_t> m_loadState{0};
    mutable std::mutex m_fileLock;
    QString m_filePath;
};
