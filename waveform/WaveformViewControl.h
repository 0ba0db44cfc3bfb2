#pragma once
// The one meeting point of the QML waveform views and the engine's waveform
// feed: the views' requests (phase offset, beat-grid anchors, scratching)
// travel to the engine as its signals, which the engine side connects with
// queued connections, so a request is handled later on the main thread and
// never inside the mouse handler that raised it.
//
//   vyr::ref_ptr<WaveformViewControl> waveforms(new WaveformViewControl(map));
//   waveforms->offsetPhase(0, 512);       // emits offsetPhaseChanged(0, 512)
//
// One per application, created at start-up once the state map exists and
// held through vyr::ref_ptr by the application, the engine side and the QML
// side. Lives on the main thread. It makes the four decks' waveform samplers
// when it is built, so every sampler lives on the main thread; getSampler
// may be asked from any thread (the engine's feed asks from the loaders).

#include "controls/global/WaveformSamplerLookup.h"
#include "state/StateMap.h"
#include "state/refcounted.h"

#include <QObject>

class WaveformSampler;
class ZorletScriptRoot;

class WaveformViewControl : public QObject, public vyr::refcounted, public WaveformSamplerLookup
{
    Q_OBJECT

public:
    explicit WaveformViewControl(StateMap* map);
    ~WaveformViewControl() override;

    vyr::ref_ptr<StateMap> stateMap() const { return m_map; }
    void setScriptRoot(ZorletScriptRoot* root) { m_scriptRoot = root; }
    ZorletScriptRoot* scriptRoot() const { return m_scriptRoot; }

    static constexpr int DeckCount = 4;
    // The deck's sampler (deck 0 to 3), else null.
    QObject* getSampler(int deck) override;
    WaveformSampler* sampler(int deck) const;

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
    vyr::ref_ptr<StateMap> m_map;
    ZorletScriptRoot* m_scriptRoot = nullptr;
    WaveformSampler* m_samplers[DeckCount] = {};
};
