#pragma once
// One frequency band of the beat detector: measures each 5 ms window's band
// energy and reports a beat when the energy of a group of four windows rises
// clearly above both its decaying envelope and the group before it.
//
//   BeatDetectorLine low(new TSEFilterRMS(BiquadKind::LowPass, 2, rate, 200), 1.2, 1.5, 220, decay, 0.01, rate);
//   int position; double energy;
//   if (low.processWindow(left, right, position, energy)) ...
//
// Owned by its BeatDetector and used on the detector's feeding thread only.

#include "media/TSEBandPassRMS.h"
#include "media/TSEFilterRMS.h"
#include "state/refcounted.h"

#include <array>

class BeatDetectorLine
{
public:
    static constexpr int kGroupSize = 4;
    static constexpr int kHistory = 3 * kGroupSize;

    BeatDetectorLine(vyr::ref_ptr<TSEFilterRMS> filter, double envelopeFactor, double riseFactor, int windowSize,
                     double decay, double minimumEnergy, double sampleRate);
    BeatDetectorLine(vyr::ref_ptr<TSEBandPassRMS> filter, double envelopeFactor, double riseFactor, int windowSize,
                     double decay, double minimumEnergy, double sampleRate);
    virtual ~BeatDetectorLine() = default;
    BeatDetectorLine(const BeatDetectorLine&) = delete;
    BeatDetectorLine& operator=(const BeatDetectorLine&) = delete;

    // Runs the beat test on the next window (windowSize samples of each
    // channel). True when a beat was found, with its frame position and the
    // energy of its window.
    bool processWindow(const float* left, const float* right, int& beatPosition, double& beatEnergy);
    // The window's band energy without the beat test (the filter still runs).
    double bandEnergy(const float* left, const float* right);
    // Makes the low- or high-pass filter again for another sample rate, with
    // the same cutoff, kind and stages. False for a band-pass line.
    bool recreateFilter(double sampleRate);

    int position() const noexcept { return m_position; }
    double envelope() const noexcept { return m_envelope; }

private:
    double m_envelopeFactor;
    double m_riseFactor;
    int m_windowSize;
    int m_groupSize = kGroupSize;
    double m_decay;
    double m_minimumEnergy;
    double m_envelope = 0.0;
    std::array<double, kHistory> m_history{};
    int m_historyIndex = 0;
    int m_position = 0;
    double m_sampleRate;
    vyr::ref_ptr<TSEFilterRMS> m_filter;
    vyr::ref_ptr<TSEBandPassRMS> m_bandPass;
};
