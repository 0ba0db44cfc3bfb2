#pragma once
// The node "WaveForm" below "/Engine", the bridge between the engine and the
// scrolling waveforms. Engine events about a deck's track, markers and beat
// grid go to that deck's waveform sampler as queued calls; the user's
// gestures on a waveform (scratching, phase moves, beat-grid anchors), which
// the view emits as signals, come back as deck property writes or deck
// facade calls. The node has no properties of its own.
//
//   vyr::ref_ptr<WaveFormControl> feed(new WaveFormControl(engineRoot, listener, map, view, view));
//   engineRoot->addChild(static_cast<ZorletNode*>(feed.get()));
//
// The view is any QObject with the seven gesture signals (offsetPhaseChanged
// (int, int), setAnchorChanged (int, int, bool), setAnchorPositionChanged
// (int, int, int), setTrackHasAnchorsChanged (int, bool),
// touchScratchWheelChanged (int, bool), moveScratchWheelChanged (int, float),
// phaseMoveScratchWheelChanged (int, float)); a missing signal is logged by
// Qt and that gesture is not connected.
//
// Threads: built and destroyed on the main thread, where the gesture slots
// run (queued). Engine events arrive on the loader or main thread: they only
// store the track length and rate (atomics), copy their data into the
// queued call and, for a grid request, ask the deck facade at once. The
// ControlMode reaction runs on the thread that changed the mode.

#include "controls/global/WaveformSamplerLookup.h"
#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QObject>

#include <atomic>
#include <cstdint>

class DeckWrapper;
class EngineListener;
class StateMap;

class WaveFormControl : public QObject, public ZorletNode, public EngineObserver
{
    Q_OBJECT
public:
    static constexpr int DeckCount = 4;

    // view: the source of the gesture signals; samplers: where the decks'
    // samplers are found (held by a counted reference). Either may be null.
    WaveFormControl(vyr::INode* parent, EngineListener* listener, StateMap* map, QObject* view,
                    WaveformSamplerLookup* samplers);
    ~WaveFormControl() override;
    WaveFormControl(const WaveFormControl&) = delete;
    WaveFormControl& operator=(const WaveFormControl&) = delete;

    WaveformSamplerLookup* samplers() const noexcept { return m_samplers.get(); }

    // How many beat-grid entries a track of this many frames at this rate
    // asks for (45 per second of track); 0 when there is nothing to ask.
    static int32_t gridEntriesFor(int32_t lengthFrames, double sampleRate);

    // EngineObserver.
    void trackLengthChanged(int deck, int length, double sampleRate) override;
    void waveformDataAdded(int deck, const float* peaks, int count) override;
    void phaseGridChanged(int deck, const char* data, int size) override;
    void newFile(int deck, const char* path, bool looping) override;
    void fileLoaded(int deck) override;
    void fileLoadingAborted(int deck) override;
    void loopInChanged(int deck, int position) override;
    void loopOutChanged(int deck, int position) override;
    void quickCueChanged(int deck, int index, int position, bool exists) override;
    void cuePointChanged(int deck, int position, bool userAction) override;
    void deckPhaseChanged(int deck) override;

    // Property::Observer: the decks' ControlMode.
    void stateChanged(Property* property) override;

public slots:
    void offsetPhase(int deck, int amount);
    void setAnchor(int deck, int a, bool b);
    void setAnchorPosition(int deck, int a, int b);
    void setTrackHasAnchors(int deck, bool on);
    void touchScratchWheel(int deck, bool touched);
    void moveScratchWheel(int deck, float x);
    void phaseMoveScratchWheel(int deck, float x);

private:
    struct DeckProperties
    {
        vyr::ref_ptr<Property> trackHasAnchors;
        vyr::ref_ptr<Property> controlMode;
        vyr::ref_ptr<Property> mouseScratchTouch;
        vyr::ref_ptr<Property> mouseScratchOrNudge;
        vyr::ref_ptr<Property> mousePhaseMove;
    };

    QObject* samplerOf(int deck) const;
    DeckWrapper* deckFacade(int deck, vyr::ref_ptr<IEngineWrapper>& hold) const;
    void connectGestures(QObject* view);

    vyr::ref_ptr<WaveformSamplerLookup> m_samplers;
    DeckProperties m_decks[DeckCount];
    // The last length and rate the engine reported per deck; written by the
    // loader threads, read by grid requests on any thread.
    std::atomic<int32_t> m_trackLength[DeckCount];
    std::atomic<double> m_sampleRate[DeckCount];
};
