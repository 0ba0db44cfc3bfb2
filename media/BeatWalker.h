#pragma once
// Turns the raw beats of a track into its corrected beat grid (the walk,
// after every tempo estimate) and carries out the grid edits a deck asks
// for: doubling and halving, moving and anchoring beats, shifting the grid.
//
//   vyr::ref_ptr<BeatWalker> walker(new BeatWalker(data, 44100, lengthFrames, 5.0));
//   walker->walk(data->estimateBpm(), false);
//   BeatWalker::Found f = walker->findBeat(position);
//
// Works on the maps and values of one BeatAnalysisData, on the thread of
// the detector's owner.

#include "media/BeatAnalysisData.h"
#include "media/BeatMap.h"
#include "state/refcounted.h"

class BeatWalker : public vyr::refcounted
{
public:
    struct Found
    {
        int position = 0;
        int number = 0;
        double phase = 0.0;
    };

    BeatWalker(vyr::ref_ptr<BeatAnalysisData> data, double sampleRate, int lengthFrames, double variance);
    BeatWalker(const BeatWalker&) = delete;
    BeatWalker& operator=(const BeatWalker&) = delete;

    // Rebuilds the corrected grid from the raw beats; `early` while less
    // than half of the track has been analysed.
    void walk(double estimate, bool early);

    // The grid beat nearest to the position and how far the position lies
    // past it, in beats (0 to below 1).
    Found findBeat(int position) const;
    void halveTempo();
    void doubleTempo(int halfBeatLength);
    void moveBeat(int from, int to);

    void setAnchor(int position, bool on) { m_correctedMap->setAnchor(position, on); }
    void shift(double frames) { m_correctedMap->shift(frames); }
    void getBeats(BeatRecord* records, int capacity, int& count) const { m_correctedMap->getBeats(records, capacity, count); }
    int countAnchors(bool recount = false) { return m_correctedMap->countAnchors(recount); }
    int indexedPosition(int index) const noexcept { return m_correctedMap->indexedPosition(index); }
    Beat findPrevious(int position) const { return m_correctedMap->findPrevious(position); }
    Beat findNext(int position) const { return m_correctedMap->findNext(position); }
    // A constant grid at the tempo from the anchor (-1: the first beat); the
    // tempo becomes the data's.
    void fillGrid(double bpm, int anchor);
    void renumberFrom(int offset) { m_correctedMap->renumberFrom(offset); }

    // Beat length at the data's tempo, in frames; 0 without a tempo.
    double beatLength() const noexcept;
    // Whether a low-band raw beat lies strictly within the tolerance of the
    // position, and that beat (the nearest) or the position itself.
    bool hasLowBandBeatNear(double position) const;
    int snapToLowBand(double position) const;
    // The first low-band raw beat one beat length (within the allowed drift)
    // before the position, answered as the midpoint with the expected
    // position; -1 when there is none.
    int previousInSeries(double position) const;

    vyr::ref_ptr<BeatMap> correctedMap() const { return m_correctedMap; }

private:
    Beat lowBandBeatInWindow(double position, double beatLength) const;
    bool seriesTest(double position, int depth, double beatLength) const;
    double tolerance(double beatLength) const noexcept { return beatLength * m_variance * 0.01; }
    bool lowBandNear(double position, double beatLength, int& at) const;
    int snap(double position, double beatLength) const;

    double m_sampleRate;
    int m_lengthFrames;
    double m_variance;
    vyr::ref_ptr<BeatMap> m_rawMap;
    vyr::ref_ptr<BeatMap> m_correctedMap;
    vyr::ref_ptr<BeatAnalysisData> m_data;
};
