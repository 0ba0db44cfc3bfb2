#pragma once
// The tempo histogram of one track's beat analysis: one strength per whole
// BPM from the lower to the upper limit (both included). The beat detector
// votes into it, the estimate is read from it with sub-BPM precision, and the
// beat-analysis file saves and restores it.
//
//   BPMMap map(60, 250);
//   map.addCandidate(120.3, 4.0);
//   double bpm = map.estimateBpm();
//
// Owned by one BeatAnalysisData; used by one thread at a time.

#include <memory>
#include <vector>

class BPMMap
{
public:
    BPMMap(int minimum, int maximum);
    virtual ~BPMMap() = default;
    BPMMap(const BPMMap&) = delete;
    BPMMap& operator=(const BPMMap&) = delete;

    int getMinBpm() const noexcept { return m_minBpm; }
    int getMaxBpm() const noexcept { return m_maxBpm; }

    // False, changing nothing, when the limits are the current ones, when the
    // current minimum is not below the current maximum, or when the new pair
    // is not a usable range (minimum below maximum, both within 0 … kMaxLimit);
    // otherwise stores them and clears the table.
    bool setRange(int minimum, int maximum);
    std::unique_ptr<BPMMap> clone() const;
    void reset();

    void setBpmTableValue(int index, double value);
    double getBpmTableValue(int index) const;
    int tableSize() const noexcept { return int(m_table.size()); }

    // Spreads the weight over the two whole BPMs around bpm; ignored unless
    // minimum <= bpm < maximum.
    void addStrength(double bpm, double weight) noexcept;
    bool getStrength(int bpm, double& value) const noexcept;
    // Strengthens bpm, its double and quadruple; weakens two thirds of each.
    void addCandidate(double bpm, double weight) noexcept;
    double estimateBpm() const;

    // The largest upper limit a range may have: keeps the table small
    // whatever a file or a caller asks for.
    static constexpr int kMaxLimit = 1000;

private:
    int m_minBpm;
    int m_maxBpm;
    std::vector<double> m_table;
};
