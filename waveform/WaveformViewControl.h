#pragma once
// The one meeting point of the QML waveform views and the engine's waveform
// feed (WaveFormControl, which finds the samplers through the
// WaveformSamplerLookup this implements). It owns each deck's
// WaveformSampler, so that the feed and every QML item of a deck share one
// set of peaks, markers and grid; and it carries the views' requests (phase
// offset, beat-grid anchors, scratching) to the engine as its signals, which
// the engine side connects with queued connections, so a request is handled
// later on the main thread and never inside the mouse handler that raised it.
//
//   vyr::ref_ptr<WaveformViewControl> waveforms(new WaveformViewControl(map));
//   WaveformSampler* deck1 = waveforms->getSampler(0);
//   waveforms->offsetPhase(0, 512);       // emits offsetPhaseChanged(0, 512)
//
// One per application, created on the main thread at start-up once the state
// map exists, held through vyr::ref_ptr by the application, the engine side
// and the QML side. The samplers of decks 0-3 are made by the constructor;
// getSampler may be called on any thread (the feed asks on the loader's),
// and every sampler lives on the control's thread.

#include "controls/global/WaveformSamplerLookup.h"
#include "state/StateMap.h"
#include "state/refcounted.h"
#include "waveform/WaveformSampler.h"

#include <QMap>
#include <QObject>

#include <mutex>

class ZorletScriptRoot;

class WaveformViewControl : public QObject, public vyr::refcounted, public WaveformSamplerLookup
{
    Q_OBJECT

public:
    static constexpr int DeckCount = 4;
    // The zoom's maximum when "/Engine/Master/WaveformZoom" has no translator yet.
    static constexpr float DefaultZoomSeconds = 40.0f;

    explicit WaveformViewControl(StateMap* map);
    ~WaveformViewControl() override;

    vyr::ref_ptr<StateMap> stateMap() const { return m_map; }
    void setScriptRoot(ZorletScriptRoot* root);
    ZorletScriptRoot* scriptRoot() const;

    // The deck's sampler, made on first use for an index beyond the four
    // decks. The control keeps the owning reference.
    WaveformSampler* getSampler(int deck) override;

public slots:
    void offsetPhase(int deckIndex, int offset) { emit offsetPhaseChanged(deckIndex, offset); }
    void setAnchor(int deckIndex, int beatPosition, bool isAnchor) { emit setAnchorChanged(deckIndex, beatPosition, isAnchor); }
    void setAnchorPosition(int deckIndex, int beatPosition, int newPosition)
    {
        emit setAnchorPositionChanged(deckIndex, beatPosition, newPosition);
    }
    void setTrackHasAnchors(int deckIndex, bool hasAnchors) { emit setTrackHasAnchorsChanged(deckIndex, hasAnchors); }
    void touchScratchWheel(int deckIndex, bool pressed) { emit touchScratchWheelChanged(deckIndex, pressed); }
    void moveScratchWheel(int deckIndex, float distance) { emit moveScratchWheelChanged(deckIndex, distance); }
    void phaseMoveScratchWheel(int deckIndex, float intensity) { emit phaseMoveScratchWheelChanged(deckIndex, intensity); }

signals:
    void offsetPhaseChanged(int deckIndex, int offset);
    void setAnchorChanged(int deckIndex, int beatPosition, bool isAnchor);
    void setAnchorPositionChanged(int deckIndex, int beatPosition, int newPosition);
    void setTrackHasAnchorsChanged(int deckIndex, bool hasAnchors);
    void touchScratchWheelChanged(int deckIndex, bool pressed);
    void moveScratchWheelChanged(int deckIndex, float distance);
    void phaseMoveScratchWheelChanged(int deckIndex, float intensity);

private:
    // Called with m_lock held.
    WaveformSampler* makeSampler(int deck);
    float initialZoom() const;

    vyr::ref_ptr<StateMap> m_map;
    mutable std::mutex m_lock; // guards the two fields below
    ZorletScriptRoot* m_scriptRoot = nullptr;
    QMap<int, vyr::ref_ptr<WaveformSampler>> m_samplers;
};
