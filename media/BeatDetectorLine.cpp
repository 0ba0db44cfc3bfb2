/*
 * Measures one band's energy window by window and tests whether the middle four of the last twelve
 * windows stand out. bandEnergy runs whichever filter the constructor stored; processWindow puts
 * its result in a ring, compares the groups, then moves the position and the envelope on. Windows
 * must arrive in order and without gaps, because frame positions are counted from the calls to
 * processWindow.
 */
#include "media/BeatDetectorLine.h"

#include <algorithm>

BeatDetectorLine::BeatDetectorLine(vyr::ref_ptr<TSEFilterRMS> filter, double envelopeFactor, double riseFactor,
                                   int windowSize, double decay, double minimumEnergy, double sampleRate)
    : m_envelopeFactor(envelopeFactor)
    , m_riseFactor(riseFactor)
    , m_windowSize(windowSize)
    , m_decay(decay)
    , m_minimumEnergy(minimumEnergy)
    , m_sampleRate(sampleRate)
    , m_filter(std::move(filter))
{
}

BeatDetectorLine::BeatDetectorLine(vyr::ref_ptr<TSEBandPassRMS> filter, double envelopeFactor, double riseFactor,
                                   int windowSize, double decay, double minimumEnergy, double sampleRate)
    : m_envelopeFactor(envelopeFactor)
    , m_riseFactor(riseFactor)
    , m_windowSize(windowSize)
    , m_decay(decay)
    , m_minimumEnergy(minimumEnergy)
    , m_sampleRate(sampleRate)
    , m_bandPass(std::move(filter))
{
}

double BeatDetectorLine::bandEnergy(const float* left, const float* right)
{
    if (m_filter)
        return m_filter->process(left, right, m_windowSize);
    if (m_bandPass)
        return m_bandPass->process(left, right, m_windowSize);
    return 0.0;
}

bool BeatDetectorLine::processWindow(const float* left, const float* right, int& beatPosition, double& beatEnergy)
{
    m_history[size_t(m_historyIndex)] = bandEnergy(left, right);
    m_historyIndex = (m_historyIndex + 1) % kHistory;

    // From the new index on, the ring holds the oldest group (11 to 8 windows
    // back), the middle group (7 to 4 back) and the newest (3 to 0 back).
    auto at = [this](int k) { return m_history[size_t((m_historyIndex + k) % kHistory)]; };
    double old = 0.0, mid = 0.0;
    for (int k = 0; k < kGroupSize; ++k) {
        old += at(k);
        mid += at(kGroupSize + k);
    }

    // The newest four windows take no part, so a beat is reported late. The last term is a floor
    // for the group's sum: 220 samples and a minimum of 0.01 give 4 * 220 * 0.01 = 8.8.
    const bool found = mid > m_envelopeFactor * m_envelope && mid > m_riseFactor * old
                       && mid > double(m_groupSize) * m_windowSize * m_minimumEnergy;
    if (found) {
        // The beat starts in the first window of the middle group that is
        // louder than the mean of the eight.
        int j = 0;
        while (j < kGroupSize && !(at(kGroupSize + j) * m_groupSize > (old + mid) / 2.0))
            ++j;
        // m_position is still the start of the current window. With 220 samples, m_position 2200
        // and j = 1, the beat is at 2200 - 6 * 220 = 880.
        beatPosition = m_position - (7 - j) * m_windowSize;
        beatEnergy = at(kGroupSize + j);
    }

    m_position += m_windowSize;
    // Raised only after the test, which must compare the group with the envelope of earlier
    // windows.
    m_envelope = std::max(mid, m_decay * m_envelope);
    return found;
}

bool BeatDetectorLine::recreateFilter(double sampleRate)
{
    if (!m_filter)
        return false;
    m_sampleRate = sampleRate;
    m_filter = new TSEFilterRMS(m_filter->kind(), m_filter->stages(), sampleRate, m_filter->cutoff(), m_filter->q());
    return true;
}
