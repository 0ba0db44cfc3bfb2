#pragma once
// Finds the tempo and the beat grid of one track from its decoded samples,
// and afterwards answers the deck's beat and tempo questions and carries out
// its grid edits.
//
//   vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(seconds, 44100, lowLimit, highLimit));
//   vyr::ref_ptr<BeatDetector> detector(new BeatDetector(44100, frames, variance, data));
//   detector->addSamples(left, right, n, isLastBlock);   // block by block, in playing order
//   double bpm = detector->getCurrentBpm();
//   detector->save(trackPath);
//
// The BPM limits and the allowed drift ("/Engine/Preferences/BPMLowLimit",
// "/Engine/Preferences/BPMHighLimit", "/Constants/BpmDetectionVariance") are
// plain values here; the owner looks them up.
//
// Threads: addSamples and every other operation run on the owner's thread
// (the analysis or loader thread while feeding, then the deck's control
// side). stopRequested is the one field another thread may write: set it
// to abandon feeding; the owner clears it before feeding.

#include "media/BeatAnalysisData.h"
#include "media/BeatDetectorLine.h"
#include "media/BeatMap.h"
#include "media/BeatWalker.h"
#include "state/refcounted.h"

#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class BeatDetector : public vyr::refcounted
{
public:
    // A beat found by the searches: where it lies, its place in the bar
    // (0 is the first beat of a bar) and how far the asked position lies
    // past the beat before it, in beats.
    struct BeatInfo
    {
        int position = 0;
        int placeInBar = 0;
        double phase = 0.0;
    };

    static constexpr int kLines = 3;

    BeatDetector(double sampleRate, int lengthFrames, double variance, vyr::ref_ptr<BeatAnalysisData> data);
    BeatDetector(const BeatDetector&) = delete;
    BeatDetector& operator=(const BeatDetector&) = delete;
    ~BeatDetector() override;

    // A copy that answers and edits on its own: analysis data, maps and grid
    // copied, the feeding state carried over. The band lines are shared, so
    // only the newest copy of a chain may go on feeding (a deck clones its
    // newest grid for each slice and edit, then publishes the copy).
    vyr::ref_ptr<BeatDetector> clone() const;

    // Analyses a block window by window; right may be null. Returns at once
    // when stopRequested is set (no tempo update for that call).
    void addSamples(const float* left, const float* right, int frames, bool lastBlock);
    std::atomic<bool> stopRequested{false};

    double getCurrentBpm() const;
    double getDetectedBpm() const;
    double getInitialTempo() const;
    void setDefinedTempo(double tempo);
    double framesPerBeat() const;

    bool save(const QString& trackPath) const;
    bool load(const QString& trackPath, bool keepInitial);
    // The file save writes, for a writer elsewhere (BeatAnalysisData::writeFile),
    // and load of a file read elsewhere (BeatAnalysisData::readFile).
    QByteArray fileContent(const QString& trackPath) const;
    bool loadContent(const QByteArray& content, const QString& trackPath, bool keepInitial);

    // Tempo and beat-grid queries and edits.
    BeatInfo findNearestBeat(int position) const;
    BeatInfo findBeatBefore(int position) const;
    // The first grid beat after the position (the beat at or before it plus
    // whole beats), with its place in the bar; the phase is the position's.
    BeatInfo findBeatAfter(int position) const;
    int beatNumberAt(int position) const;
    double localBpm(int position, bool* valid = nullptr) const;
    double framesPerBeatAt(int position, bool* valid = nullptr) const;
    void getBeats(BeatRecord* records, int capacity, int& count) const;
    int countAnchors() const;
    int gridPositionForTime(double seconds) const;
    void setBpm(double tempo, int anchor);
    // A constant grid at the tempo from the grid's first beat, keeping the
    // bar settings (first bar, phase offsets).
    void setBpmKeepGrid(double tempo);
    // The bar holding the position: its beat number divided by four, rounded down.
    int barIndexAt(int position) const;
    // Moves every grid beat, anchors included, by frames.
    void shiftAnchors(int frames);
    // Recounts the anchors and rebuilds the grid's position index, so that
    // later queries only read (what a copy needs before other threads ask it).
    void refreshGrid();
    void setInitialBpm(double tempo);
    void resetToInitialTempo();
    void setFirstBarPosition(int position);
    int getFirstBarPosition() const;
    int setBeatPhaseOffset(int offset);
    int getBeatPhaseOffset() const;
    int restoreBeatPhaseOffset();
    void setTempoMultiplier(double multiplier);
    double tempoMultiplier() const noexcept { return m_tempoMultiplier; }
    // The multiplier a deck's tempo controls have laid on this grid since
    // its tempo was last set otherwise (1 then): what a later multiplier
    // pressed on the deck scales from, and what it shows once a step past
    // the highest tempo was refused. Travels with the grid's copies, never
    // into its files.
    double controlsMultiplier() const noexcept { return m_controlsMultiplier; }
    void setControlsMultiplier(double multiplier) noexcept { m_controlsMultiplier = multiplier; }
    void moveBeat(int from, int to);
    void setAnchor(int position, bool on);
    void renumberFrom(int offset);
    bool setBpmRange(int minimum, int maximum);
    // The deck hands over the tempo of the track's analysis file; the beat
    // analysis keeps its own.
    void setStoredBpm(double tempo);

    int firstBeatPosition() const;
    double detectedFramesPerBeat() const;
    int indexedPosition(int index) const;

    // A line's band energy for one window of samples, without the beat test.
    double lineEnergy(int line, const float* left, const float* right);
    static bool inRange(double value, double low, double high) noexcept { return value >= low && value < high; }
    // Makes the low- and high-pass filters of the lines again for another rate.
    void recreateLineFilters(double sampleRate);

    vyr::ref_ptr<BeatAnalysisData> data() const { return m_data; }
    vyr::ref_ptr<BeatWalker> walker() const { return m_walker; }
    int windowSize() const noexcept { return m_windowSize; }
    int framesProcessed() const noexcept { return m_framesProcessed; }

private:
    // The walker and tempo of the data just loaded.
    bool takeLoadedData();
    struct Copy
    {
    };
    BeatDetector(Copy, const BeatDetector& other);

    struct LineBeat
    {
        bool found = false;
        int position = -1;
        double energy = 0.0;
    };

    void analyseWindow();
    void addDetectedBeat(int position, double strength, int bands);
    void updateTempo(bool lastBlock);
    void recomputeTempoFromGrid();
    void doubleTempo();
    void halveTempo();
    double framesPerBeatFor(double tempo) const noexcept;
    int phaseShift(double framesPerBeat) const noexcept;
    int placeInBar(int number) const noexcept;
    int firstBar() const noexcept;
    BeatWalker::Found gridBeat(int position, double framesPerBeat) const;

    vyr::ref_ptr<BeatAnalysisData> m_data;
    vyr::ref_ptr<BeatWalker> m_walker;
    int m_windowSize;
    int m_framesProcessed = 0;
    double m_sampleRate;
    int m_lengthFrames;
    double m_decay;
    std::array<std::shared_ptr<BeatDetectorLine>, kLines> m_lines;
    double m_variance;
    std::array<std::array<LineBeat, 2>, kLines> m_lineBeats{};
    int m_slot = 0;
    int m_updateInterval;
    int m_nextUpdateAt;
    int m_pendingBeat = -1;
    double m_pendingStrength = 0.0;
    int m_pendingBands = 0;
    std::vector<float> m_windowLeft;
    std::vector<float> m_windowRight;
    int m_windowFill = 0;
    double m_tempoMultiplier = 1.0;
    double m_controlsMultiplier = 1.0;
};
