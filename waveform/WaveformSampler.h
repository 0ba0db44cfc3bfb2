#pragma once
// Everything a waveform view knows of the track on one deck: length and
// sample rate, the peaks (one float per 256 sample frames), a pyramid of
// coarser peak levels so that drawing a column is one look-up at any zoom,
// the cue, loop and quick-cue markers and the beat grid.
//
//   WaveformSampler* s = viewControl->getSampler(0);   // the control owns it
//   float column = s->peakValue(x0 / width, x1 / width);
//
// The engine's waveform feed fills it through queued slot calls while the
// loader analyses the track; painters and items read it. It lives on the
// main thread and every member runs there: no lock anywhere. QML may hold
// and pass a sampler ("Sampler"), never create one.

#include "state/refcounted.h"
#include "waveform/WaveformMarkers.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class WaveformViewControl;
class ZorletScriptRoot;

class WaveformSampler : public QObject, public vyr::refcounted
{
    Q_OBJECT
    Q_PROPERTY(int trackLength READ trackLength)
    Q_PROPERTY(int regularBeatLength READ regularBeatLength NOTIFY regularBeatLengthChanged)

public:
    static constexpr int FramesPerPeak = 256;
    static constexpr int QuickCueCount = 5;
    // Below this a rate is no audio rate: it would make beats of no length
    // or millions of placeholder beats.
    static constexpr double MinimumSampleRate = 1000.0;

    explicit WaveformSampler(int deck, ZorletScriptRoot* root = nullptr);
    ~WaveformSampler() override;
    WaveformSampler(const WaveformSampler&) = delete;
    WaveformSampler& operator=(const WaveformSampler&) = delete;

    // ---- track and peaks
    int deck() const noexcept { return m_deck; }
    int trackLength() const noexcept { return m_trackLength; }
    double sampleRate() const noexcept { return m_sampleRate; }
    float maxPeak() const noexcept { return m_maxPeak; }
    // The peak of one drawing column, start and end as fractions of the track.
    float peakValue(double start, double end);
    // How often peakValue ran: views that cache their columns are checked by it.
    long long peakLookups() const noexcept { return m_peakLookups; }
    // The part of the track covered by processed peaks, 0..1; 1 without a length.
    double loadedRatio() const;
    bool hasData() const;
    const QByteArray& peaks() const noexcept { return m_peaks; }
    int peakCount() const noexcept { return int(m_peaks.size() / int(sizeof(float))); }
    int expectedPeakCount() const noexcept { return m_expectedPeakCount; }
    int processedPeaks() const noexcept { return m_processedPeaks; }

    // ---- mip-map levels (entry d holds the maxima of runs of d + 1 peaks)
    int levelCount() const noexcept { return m_levelCount; }
    int eagerLevels() const noexcept { return m_eagerLevels; }
    int firstHighLevel() const noexcept { return m_firstHighLevel; }
    int levelsHeld() const noexcept { return int(m_levels.size()); }
    // Null while level d is not built.
    const QVector<float>* level(int d) const;
    const QList<int>& onDemandLevels() const noexcept { return m_onDemandLevels; }
    void setInitialZoom(float seconds);

    // ---- what the deck view drew last
    int mostLeftSample() const noexcept { return m_mostLeftSample; }
    int mostRightSample() const noexcept { return m_mostRightSample; }
    void setMostLeftSample(int sample);
    void setMostRightSample(int sample);
    void setViewControl(const vyr::weak_ref<WaveformViewControl>& control);

    // ---- markers and the beat grid
    int regularBeatLength() const noexcept { return m_regularBeatLength; }
    bool loopActive() const noexcept { return m_loopActive; }
    int firstAnchorPosition() const noexcept { return m_firstAnchorPosition; }
    int expectedGridCount() const noexcept { return m_expectedGridCount; }
    const QList<BeatMarkerPtr>& gridMarkers() const noexcept { return m_grid; }
    const QList<BeatMarkerPtr>& visibleMarkers() const noexcept { return m_visibleMarkers; }
    const QList<BeatMarkerPtr>& anchors() const noexcept { return m_anchors; }
    MarkerPtr loopIn() const { return m_loopIn; }
    MarkerPtr loopOut() const { return m_loopOut; }
    CueMarkerPtr cue() const { return m_cue; }
    const QList<CueMarkerPtr>& quickCues() const noexcept { return m_quickCues; }
    const QList<TrackPart>& parts() const noexcept { return m_parts; }

    void clearVisibleMarkers();
    void addVisibleMarker(const BeatMarkerPtr& marker);
    // The grid marker at position; without an exact one the last before it,
    // or with nearest the closer of its two neighbours. Null for an empty grid.
    BeatMarkerPtr findGridMarker(int position, bool nearest) const;
    BeatMarkerPtr previousGridMarker(const BeatMarkerPtr& marker) const;
    BeatMarkerPtr nextGridMarker(const BeatMarkerPtr& marker) const;
    bool isGridMarker(const BeatMarkerPtr& marker) const;
    bool isBetweenAnchors(const BeatMarkerPtr& marker) const;
    bool hasAnchors() const noexcept { return m_anchorCount > 0; }
    int anchorCount() const noexcept { return m_anchorCount; }
    void decrementAnchorCount();
    void removeAnchor(const BeatMarkerPtr& marker);
    bool isPositionInColumn(double start, double end, int position) const;
    bool isColumnInLoop(double start, double end, int in, int out) const;

public slots:
    void setTrackLength(int lengthInSamples);
    void setSampleRate(double sampleRate);
    void addWaveformData(const QByteArray& data);
    void findPeak();
    void createMipMap();
    void appendToMipMapLevels(int level, QVector<float>* currentSamples);
    int calculateMipMapIndex(double timeSpan) const;
    void saveMipMapLevels() {}
    void newFile();
    void abortingFileLoading();
    void fileLoaded();
    void setScratchWheelMode(int mode) { emit scratchWheelModeChanged(mode); }

    void switchLoop();
    void setRegularBeatLength(int length);
    void setPhaseGridData(const QByteArray& data);
    void setLoopInMarker(int positionInSamples);
    void setLoopOutMarker(int positionInSamples);
    void setCueMarker(int markerPosition);
    void setQuickCueMarker(int quickCueIndex, int positionInSamples);
    void createFakedPhaseGridData(int beatLength, int count);
    int getIndexFromPath(const QString& path) const;

signals:
    void markerPositionChanged();
    void newSamplesProcessed();
    void phaseGridMarkersLoaded();
    void newTrack();
    void newTrackLoaded();
    void tempoAnchorsChanged();
    void waveformZoomChanged(float value);
    void scratchWheelModeChanged(int value);
    void regularBeatLengthChanged();
    void fileLoadAborted();
    void mostRightSampleChanged();
    void mostLeftSampleChanged();

private:
    void reset();
    void resetQuickCues();
    void replaceGrid(QList<BeatMarkerPtr>&& markers);
    void announceAnchors(bool hasAnchors);
    float peakAt(int index) const;

    int m_mostRightSample = 0;
    int m_mostLeftSample = 0;
    float m_maxPeak = 0.0f;
    const int m_deck;
    vyr::weak_ref<WaveformViewControl> m_viewControl;
    int m_trackLength = 0;
    double m_sampleRate = 0.0;
    std::vector<std::unique_ptr<QVector<float>>> m_levels;
    QList<int> m_onDemandLevels;
    int m_levelCount = 0;
    int m_eagerLevels = 0;
    int m_firstHighLevel = 0;
    QByteArray m_peaks;
    int m_expectedPeakCount = 0;
    int m_processedPeaks = 0;
    long long m_peakLookups = 0;

    int m_regularBeatLength = 0;
    bool m_loopActive = false;
    QList<BeatMarkerPtr> m_visibleMarkers;
    QList<BeatMarkerPtr> m_grid;
    QList<BeatMarkerPtr> m_anchors;
    int m_anchorCount = 0;
    int m_expectedGridCount = 0;
    int m_firstAnchorPosition = -1;
    MarkerPtr m_loopIn;
    MarkerPtr m_loopOut;
    CueMarkerPtr m_cue;
    QList<CueMarkerPtr> m_quickCues;
    QList<TrackPart> m_parts;
};
