/*
 * Collects weighted tempo votes in a table whose entry 0 is the minimum BPM, then reads the
 * strongest tempo back with a fraction. Each vote is shared between two neighbouring entries,
 * which lets the estimate fit a parabola around the peak. Changing the limits discards the votes,
 * so the range has to be set before voting.
 */
#include "media/BPMMap.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {
int tableSizeFor(int minimum, int maximum)
{
    return maximum >= minimum ? maximum - minimum + 1 : 0;
}
} // namespace

BPMMap::BPMMap(int minimum, int maximum)
    : m_minBpm(minimum)
    , m_maxBpm(maximum)
{
    // A pair outside the usable range would size the table from garbage;
    // it keeps an empty table, which estimates the minimum.
    if (minimum >= 0 && maximum <= kMaxLimit)
        m_table.assign(size_t(tableSizeFor(minimum, maximum)), 0.0);
}

bool BPMMap::setRange(int minimum, int maximum)
{
    if (minimum == m_minBpm && maximum == m_maxBpm)
        return false;
    if (m_minBpm >= m_maxBpm)
        return false;
    if (minimum < 0 || maximum > kMaxLimit || minimum >= maximum)
        return false;
    m_minBpm = minimum;
    m_maxBpm = maximum;
    // Must follow the two assignments, because reset() sizes the table from the stored limits.
    reset();
    return true;
}

void BPMMap::reset()
{
    m_table.clear();
    if (m_minBpm >= 0 && m_maxBpm <= kMaxLimit)
        m_table.assign(size_t(tableSizeFor(m_minBpm, m_maxBpm)), 0.0);
}

void BPMMap::setBpmTableValue(int index, double value)
{
    if (index < 0 || index >= int(m_table.size())) {
        qWarning().noquote() << "void BPMMap::setBpmTableValue(int, double)"
                             << "XXXX INDEX OUT OF BOUNDS!!!" << index << "VECTOR SIZE:" << m_table.size();
        return;
    }
    m_table[size_t(index)] = value;
}

double BPMMap::getBpmTableValue(int index) const
{
    if (index < 0 || index >= int(m_table.size())) {
        qWarning().noquote() << "double BPMMap::getBpmTableValue(int) const"
                             << "XXXX INDEX OUT OF BOUNDS!!!" << index << "VECTOR SIZE:" << m_table.size();
        return 0.0;
    }
    return m_table[size_t(index)];
}

void BPMMap::addStrength(double bpm, double weight) noexcept
{
    // The negated form also rejects a NaN tempo, before it could reach the cast to int.
    if (!(bpm >= m_minBpm && bpm < m_maxBpm))
        return;
    // With a minimum of 60, a weight of 4 at 120.3 gives k = 120, f = 0.3 and i = 60, so entry 60
    // gains 2.8 and entry 61 gains 1.2.
    const int k = int(bpm);
    const double f = bpm - k;
    const int i = k - m_minBpm;
    // The upper neighbour of maxBpm − 0.5 is the maximum's own entry.
    if (i >= 0 && i < int(m_table.size()))
        m_table[size_t(i)] += (1.0 - f) * weight;
    if (i + 1 >= 0 && i + 1 < int(m_table.size()))
        m_table[size_t(i + 1)] += f * weight;
}

bool BPMMap::getStrength(int bpm, double& value) const noexcept
{
    // The maximum is refused although the table has an entry for it. On false, value keeps what
    // the caller put there.
    if (bpm < m_minBpm || bpm >= m_maxBpm)
        return false;
    const int i = bpm - m_minBpm;
    if (i < 0 || i >= int(m_table.size()))
        return false;
    value = m_table[size_t(i)];
    return true;
}

void BPMMap::addCandidate(double bpm, double weight) noexcept
{
    addStrength(4.0 * bpm, weight);
    addStrength(2.0 * bpm, weight);
    addStrength(bpm, weight);
    addStrength(8.0 / 3.0 * bpm, -weight);
    addStrength(4.0 / 3.0 * bpm, -weight);
    addStrength(2.0 / 3.0 * bpm, -weight);
}

double BPMMap::estimateBpm() const
{
    int best = m_minBpm;
    double bestStrength = 0.0;
    for (int bpm = m_minBpm; bpm <= m_maxBpm; ++bpm) {
        const int i = bpm - m_minBpm;
        if (i >= int(m_table.size()))
            break;
        // Strictly greater, so the lower BPM wins a tie and a table without a positive strength
        // yields the minimum.
        if (m_table[size_t(i)] > bestStrength) {
            bestStrength = m_table[size_t(i)];
            best = bpm;
        }
    }
    if (best == m_maxBpm)
        return best;

    const int b = best - m_minBpm;
    // The minimum has no neighbour below it: that side counts as 0.
    const double left = b > 0 ? getBpmTableValue(b - 1) : 0.0;
    const double centre = getBpmTableValue(b);
    const double right = getBpmTableValue(b + 1);
    // Strengths 2, 4 and 3 give a curvature of -3 and place the vertex 0.17 BPM above best.
    double vertex = best;
    const double curvature = left - 2.0 * centre + right;
    if (curvature != 0.0)
        vertex = best + 0.5 * (left - right) / curvature;
    if (vertex < m_minBpm)
        return m_minBpm;

    // Prefers the double tempo when it has more than half the peak's strength: with best 70 and
    // centre 4, anything above 2 at 140, 141 or 139 doubles the result.
    for (int k : {2 * best, 2 * best + 1, 2 * best - 1}) {
        if (k > m_maxBpm)
            continue;
        const int i = k - m_minBpm;
        if (i < 0 || i >= int(m_table.size()))
            continue;
        if (centre < 2.0 * m_table[size_t(i)])
            return 2.0 * vertex;
    }
    return vertex;
}

std::unique_ptr<BPMMap> BPMMap::clone() const
{
    std::unique_ptr<BPMMap> copy(new BPMMap(m_minBpm, m_maxBpm));
    copy->m_minBpm = m_minBpm;
    copy->m_maxBpm = m_maxBpm;
    copy->m_table = m_table;
    return copy;
}
