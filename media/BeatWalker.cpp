/*
 * Builds a regular beat grid from detected low-band beats and a tempo, then edits that grid on
 * request. A walk collects runs of beats, keeps the largest group that lies on one grid, fills and
 * extends it, smooths it, writes it to the back map and swaps the maps. Windows and phases are
 * measured in the beat length of the tempo held by the shared data, so halving or doubling the
 * grid changes that tempo too. A beat's type is a set of flags in the raw map, but a series number
 * and later a running index in the grid.
 */
#include "media/BeatWalker.h"

#include <QDebug>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <vector>

namespace {
// C++ remainders keep the sign of the dividend, so adding 4 brings negatives into 0 to 3: -1 gives
// (-1 + 4) % 4 = 3.
int mod4(long long v)
{
    return int(((v % 4) + 4) % 4);
}
} // namespace

// The variance is a percentage of a beat; a non-finite one becomes 0 so that no window bound turns
// into NaN.
BeatWalker::BeatWalker(vyr::ref_ptr<BeatAnalysisData> data, double sampleRate, int lengthFrames, double variance)
    : m_sampleRate(sampleRate)
    , m_lengthFrames(lengthFrames)
    , m_variance(std::isfinite(variance) ? variance : 0.0)
    , m_data(std::move(data))
{
    // The parameter has been moved from by now, so the member is read. Without data both maps stay
    // null.
    if (m_data) {
        m_rawMap = m_data->getRawMap();
        m_correctedMap = m_data->getCorrectedMap();
    }
}

double BeatWalker::beatLength() const noexcept
{
    const double bpm = m_data ? m_data->getBpm() : 0.0;
    // The negated comparisons catch NaN as well as zero and negative values.
    if (!(bpm > 0.0) || !(m_sampleRate > 0.0))
        return 0.0;
    // At 44100 Hz and 120 BPM this is 44100 * 60 / 120 = 22050 frames. A tiny tempo can overflow
    // to infinity, which is answered as 0 like a missing one.
    const double length = m_sampleRate * 60.0 / bpm;
    return std::isfinite(length) ? length : 0.0;
}

// Takes the first beat in the window without weighing which is closest to the expected spot. With
// a length of 22050 and a variance of 5, the window after position 0 runs from 20947 to 23152,
// both ends included.
Beat BeatWalker::lowBandBeatInWindow(double position, double beatLength) const
{
    const double low = std::trunc(position + beatLength * (1.0 - m_variance / 100.0));
    const double high = std::trunc(position + beatLength * (1.0 + m_variance / 100.0));
    // Casting a double beyond the int range is undefined, so such positions stop here.
    if (position >= INT_MAX)
        return {};
    for (Beat b = m_rawMap->findNextLowBand(int(position)); b.valid() && b.position <= high;
         b = m_rawMap->findNextLowBand(b.position)) {
        if (b.position >= low)
            return b;
    }
    return {};
}

// Asks whether `depth` further beats follow, each about one beat length after the last. Unlike
// lowBandBeatInWindow() it tries each candidate in the window, so a stray beat at the front does
// not end the search.
bool BeatWalker::seriesTest(double position, int depth, double beatLength) const
{
    const double low = std::trunc(position + beatLength * (1.0 - m_variance / 100.0));
    const double high = std::trunc(position + beatLength * (1.0 + m_variance / 100.0));
    if (position >= INT_MAX)
        return false;
    for (Beat b = m_rawMap->findNextLowBand(int(position)); b.valid() && b.position <= high;
         b = m_rawMap->findNextLowBand(b.position)) {
        if (b.position < low)
            continue;
        if (depth < 2 || seriesTest(b.position, depth - 1, beatLength))
            return true;
    }
    return false;
}

// With a length of 22050 and a variance of 5 the tolerance is 1102.5 frames. When no beat is near,
// `at` still receives the position, clamped and truncated, so callers can use it either way.
bool BeatWalker::lowBandNear(double position, double beatLength, int& at) const
{
    const double tol = tolerance(beatLength);
    // The upper bound keeps p + 1 within int.
    const int p = int(std::clamp(position, 0.0, double(INT_MAX - 1)));
    const Beat before = m_rawMap->findPreviousLowBand(p + 1);
    const Beat after = m_rawMap->findNextLowBand(p);
    const double toBefore = before.valid() ? position - before.position : INFINITY;
    const double toAfter = after.valid() ? after.position - position : INFINITY;
    // At equal distance the later beat wins.
    if (toAfter <= toBefore && toAfter < tol) {
        at = after.position;
        return true;
    }
    if (toBefore < tol) {
        at = before.position;
        return true;
    }
    at = p;
    return false;
}

int BeatWalker::snap(double position, double beatLength) const
{
    int at = 0;
    lowBandNear(position, beatLength, at);
    return at;
}

bool BeatWalker::hasLowBandBeatNear(double position) const
{
    const double length = beatLength();
    int at = 0;
    return m_rawMap && length > 0.0 && lowBandNear(position, length, at);
}

int BeatWalker::snapToLowBand(double position) const
{
    const double length = beatLength();
    if (!m_rawMap || !(length > 0.0))
        return int(std::clamp(position, 0.0, double(INT_MAX - 1)));
    return snap(position, length);
}

// The loop returns on its first pass, so the latest beat before the window's end decides. From
// 44100 with a length of 22050, a beat at 22250 is averaged with the expected 22050 to give 22150.
int BeatWalker::previousInSeries(double position) const
{
    const double length = beatLength();
    if (!m_rawMap || !(length > 0.0))
        return -1;
    const double low = std::trunc(position - length * (1.0 + m_variance / 100.0));
    const double high = std::trunc(position - length * (1.0 - m_variance / 100.0));
    if (high <= 0.0)
        return -1;
    for (Beat b = m_rawMap->findPreviousLowBand(int(std::min(high + 1.0, double(INT_MAX)))); b.valid() && b.position >= low;
         b = m_rawMap->findPreviousLowBand(b.position)) {
        return int((b.position + (position - length)) / 2.0);
    }
    return -1;
}

// The steps work on local lists and the back map, so the current grid stays as it is until the
// swap at the end. An early return keeps that grid, though the tempo may already have changed.
void BeatWalker::walk(double estimate, bool early)
{
    if (!m_data)
        return;
    // 1. Tempo.
    if (early) {
        // Later estimates replace the tempo only when they differ by more than one percent: 120
        // leaves a stored 119.5 alone, so a tempo measured from the grid in step 4 or 6 survives
        // small changes.
        m_data->setBpm(estimate);
    } else if (std::fabs(estimate - m_data->getBpm()) > 0.01 * std::fabs(estimate)) {
        m_data->setBpm(estimate);
    }
    const vyr::ref_ptr<BeatMap> back = m_data->getBackMap();
    if (!back) {
        qDebug() << "corrected map is 0";
        return;
    }
    if (!(m_data->getBpm() > 0.0)) {
        qDebug() << "currentBpm is 0";
        return;
    }
    if (!m_rawMap) {
        qDebug() << "originalMap_  is 0";
        return;
    }
    double L = beatLength();
    // A beat shorter than the grid can hold would make the fills below run
    // (nearly) forever; such a tempo gives no grid.
    if (!(L >= back->minimumStep()))
        return;

    // 2. Series: runs of low-band beats one beat length apart, each
    //    continued through the midpoint of the found beat and the expected
    //    one. A series resumes the search after its end, so that no raw beat
    //    feeds two series.
    std::vector<Beat> series;
    int seriesCount = 0;
    int longestSteps = 0;
    int longestStart = -1;
    // Starting at -1 lets a beat at frame 0 open a series.
    double resumeAfter = -1.0;
    for (Beat s = m_rawMap->findNext(-1); s.valid(); s = m_rawMap->findNext(s.position)) {
        if (!(s.type & BeatMap::kLowBand) || s.position <= resumeAfter)
            continue;
        // A depth of 2 asks for three beats in a row, the start included.
        if (!seriesTest(s.position, 2, L))
            continue;
        const int number = seriesCount++;
        double q = s.position;
        int steps = 0;
        for (;;) {
            series.push_back({int(q), 1.0, number});
            ++steps;
            // The midpoint follows drift but damps jitter: from 0 with a length of 22050, a beat
            // at 22250 puts the next point at 22150. If this window is empty but the following one
            // is not, the expected point is used, which bridges one missing beat; two empty
            // windows end the series.
            const Beat r = lowBandBeatInWindow(q, L);
            if (r.valid())
                q = (r.position + q + L) / 2.0;
            else if (lowBandBeatInWindow(q + L, L).valid())
                q = q + L;
            else
                break;
            // Tested before the next push, so no point past the track is stored and q still fits
            // an int.
            if (q >= double(m_lengthFrames) || q >= INT_MAX)
                break;
        }
        // The strict comparison keeps the earliest of equally long series.
        if (steps > longestSteps) {
            longestSteps = steps;
            longestStart = s.position;
        }
        resumeAfter = q + tolerance(L);
    }
    // The back map must hold the series before step 3 asks it for the beat nearest to the longest
    // one's start.
    back->assign(series);
    std::vector<Beat> v = back->beats();

    // 3. Majority: fold the series that lie on one grid into one number,
    //    starting from the longest series, and keep the biggest grid.
    if (!v.empty()) {
        // Gives the number of beat `a` to unclaimed beats that share it already or lie close to a
        // whole count of beat lengths from the last beat joined; a value of 0 marks a beat as
        // claimed. Measuring from the last joined beat keeps slow drift from adding up. Going
        // forward, 45000 frames at a length of 22050 are 2.04 beats, and the fraction 0.04 is
        // below 0.05, so that beat joins.
        auto merge = [&v, L](size_t a) {
            const int number = v[a].type;
            v[a].value = 0.0;
            double last = v[a].position;
            for (size_t k = a; k-- > 0;) {
                if (!(v[k].value > 0.0))
                    continue;
                const double beats = (last - v[k].position) / L;
                const double fraction = beats - std::floor(beats);
                if (v[k].type == number || fraction < 0.08 || fraction > 0.92) {
                    v[k].value = 0.0;
                    v[k].type = number;
                    last = v[k].position;
                }
            }
            last = v[a].position;
            for (size_t k = a + 1; k < v.size(); ++k) {
                if (!(v[k].value > 0.0))
                    continue;
                const double beats = (v[k].position - last) / L;
                const double fraction = beats - std::floor(beats);
                if (v[k].type == number || fraction < 0.05 || fraction > 0.95) {
                    v[k].value = 0.0;
                    v[k].type = number;
                    last = v[k].position;
                }
            }
        };
        size_t start = 0;
        const Beat nearest = back->findNearest(std::max(longestStart, 0));
        while (start + 1 < v.size() && v[start].position != nearest.position)
            ++start;
        merge(start);
        // Going outwards from the start, a beat still unclaimed founds a group of its own.
        for (size_t k = start; k-- > 0;)
            if (v[k].value != 0.0)
                merge(k);
        for (size_t k = start + 1; k < v.size(); ++k)
            if (v[k].value != 0.0)
                merge(k);

        // Types now hold group numbers, so these counts are group sizes. The map is ordered and
        // the comparison strict, so a tie keeps the lowest number.
        std::map<int, int> counts;
        for (const Beat& b : v)
            ++counts[b.type];
        int keep = v.front().type;
        int most = 0;
        for (const auto& c : counts) {
            if (c.second > most) {
                most = c.second;
                keep = c.first;
            }
        }
        v.erase(std::remove_if(v.begin(), v.end(), [keep](const Beat& b) { return b.type != keep; }), v.end());
    }

    // 4. Gaps: fill missing beats between kept neighbours, on a detected
    //    beat where one is close.
    if (v.size() > 1) {
        std::vector<Beat> filled;
        filled.reserve(v.size());
        for (size_t k = 0; k + 1 < v.size(); ++k) {
            filled.push_back(v[k]);
            const double p = v[k].position;
            const double m = v[k + 1].position;
            // The number of beats missing in the gap. With a length of 100, p at 0 and m at 310 it
            // is round(3.1 - 1) = 2, and the fills aim at 105 and 210. A count of 0 or less skips
            // the loop and with it the division.
            const long long w = std::llround((m - p) / L - 1.0);
            for (long long j = 1; j <= w; ++j)
                filled.push_back({snap(p + double(j) * (m - p - L) / double(w), L), 1.0, 0});
        }
        filled.push_back(v.back());
        v.swap(filled);
        // The tempo is taken from the average spacing: 17 beats across 352800 frames are 22050
        // apart, 120 BPM at 44100 Hz. L has to be read again because step 5 strides by it.
        if (v.size() > 16 && v.back().position > v.front().position) {
            m_data->setBpm(60.0 * m_sampleRate
                           / (double(v.back().position - v.front().position) / double(v.size() - 1)));
            L = beatLength();
        }
    }

    // 5. Extend to both ends of the track.
    {
        std::vector<Beat> before;
        if (!v.empty()) {
            double p = v.front().position - L;
            int previous = v.front().position;
            while (p >= 0.0) {
                int at = 0;
                const bool snapped = lowBandNear(p, L, at);
                // Keeps positions strictly falling and ends the loop when snapping lands on the
                // same beat again.
                if (at >= previous)
                    break;
                before.push_back({at, 1.0, 0});
                previous = at;
                // A real beat restarts the stride; otherwise p keeps its fraction, so truncation
                // does not add up.
                p = (snapped ? double(at) : p) - L;
            }
            std::reverse(before.begin(), before.end());
        }
        // With no beats kept, the forward loop builds the entire grid from frame 0, and -1 lets
        // frame 0 itself pass the test below.
        double p = v.empty() ? 0.0 : v.back().position + L;
        int previous = v.empty() ? -1 : v.back().position;
        std::vector<Beat> after;
        while (p < double(m_lengthFrames)) {
            int at = 0;
            const bool snapped = lowBandNear(p, L, at);
            if (at <= previous)
                break;
            after.push_back({at, 1.0, 0});
            previous = at;
            p = (snapped ? double(at) : p) + L;
        }
        before.insert(before.end(), v.begin(), v.end());
        before.insert(before.end(), after.begin(), after.end());
        v.swap(before);
    }

    // 6. Numbers, first beat, tempo over the whole grid, bar phase.
    int confirmed = -1;
    // From here on type is the index in the grid. The first index with a raw beat close by sets
    // the bar phase: index 6 gives 6 mod 4 = 2. Without one the stored offset stays.
    for (size_t k = 0; k < v.size(); ++k) {
        v[k].type = int(k);
        int at = 0;
        if (confirmed < 0 && lowBandNear(v[k].position, L, at))
            confirmed = int(k);
    }
    if (!v.empty())
        m_data->setOriginalPhase(v.front().position);
    if (v.size() > 200 && v.back().position > v.front().position) {
        m_data->setBpm(60.0 * m_sampleRate / (double(v.back().position - v.front().position) / double(v.size() - 1)));
        L = beatLength();
    }
    if (confirmed >= 0) {
        m_data->setBeatPhaseOffset(mod4(confirmed));
        m_data->rememberBeatPhaseOffset();
    }

    // 7. Smooth the spacing: each inner beat moves towards the middle of
    //    its neighbours.
    for (int pass = 0; pass < 10; ++pass) {
        // The first and last beats stay put, and v[k - 1] already has its value from this pass.
        // Positions 0, 120 and 200 move the middle one to 60 + 50 = 110, halfway towards the even
        // 100.
        for (size_t k = 1; k + 1 < v.size(); ++k) {
            const long long pos = v[k].position;
            v[k].position = int(pos / 2 + ((long long)v[k - 1].position + v[k + 1].position) / 4);
        }
    }

    // 8. The new grid becomes current.
    back->setComplete(true);
    back->assign(v);
    m_data->swapCorrectedMaps();
    // The swap changes which map is current, so the cached pointer is fetched again; otherwise
    // lookups and edits would go on using the former grid.
    m_correctedMap = m_data->getCorrectedMap();
}

// The nearest beat may lie after the position, which makes the phase negative until one beat is
// added: 50 frames before a beat, at a length of 22050, gives 0.998, while the number is that of
// the later beat. Without a grid beat the stored first-beat position stands in.
BeatWalker::Found BeatWalker::findBeat(int position) const
{
    Found f;
    const double length = beatLength();
    const Beat b = m_correctedMap ? m_correctedMap->findNearest(position) : Beat{};
    if (b.valid()) {
        f.position = b.position;
        f.number = b.type;
    } else {
        f.position = m_data ? m_data->getOriginalPhase() : 0;
        f.number = 0;
    }
    if (length > 0.0) {
        f.phase = (double(position) - f.position) / length;
        if (f.phase < 0.0)
            f.phase += 1.0;
    }
    return f;
}

// Keeps beats whose number plus bar offset is even, so an offset of 1 keeps 1, 3, 5. The survivors
// are renumbered from 0, and the tempo is halved to match their spacing.
void BeatWalker::halveTempo()
{
    if (!m_data || !m_correctedMap)
        return;
    const int offset = m_data->getBeatPhaseOffset();
    std::vector<Beat> kept;
    for (const Beat& b : m_correctedMap->beats())
        if ((((long long)b.type + offset) % 2 + 2) % 2 == 0)
            kept.push_back(b);
    for (size_t k = 0; k < kept.size(); ++k)
        kept[k].type = int(k);
    m_correctedMap->setComplete(true);
    m_correctedMap->assign(kept);
    m_data->setBpm(m_data->getBpm() / 2.0);
}

// Adds a beat midway between neighbours, and one before the first if it stays above frame 0. Beats
// at 100 and 200 with a half length of 50 become 50, 100, 150 and 200, renumbered from 0.
void BeatWalker::doubleTempo(int halfBeatLength)
{
    if (!m_data || !m_correctedMap)
        return;
    const std::vector<Beat> v = m_correctedMap->beats();
    std::vector<Beat> out;
    out.reserve(v.size() * 2 + 1);
    if (!v.empty() && halfBeatLength < v.front().position)
        out.push_back({v.front().position - halfBeatLength, v.front().value, 0});
    for (size_t k = 0; k < v.size(); ++k) {
        if (k > 0)
            out.push_back({int(((long long)v[k - 1].position + v[k].position) / 2), v[k].value, 0});
        out.push_back(v[k]);
    }
    for (size_t k = 0; k < out.size(); ++k)
        out[k].type = int(k);
    m_correctedMap->setComplete(true);
    m_correctedMap->assign(out);
    m_data->setBpm(m_data->getBpm() * 2.0);
}

void BeatWalker::moveBeat(int from, int to)
{
    if (!m_data || !m_correctedMap)
        return;
    // The map's answer shifts the bar phase and may be negative: offset 0 and -1 give 3.
    const int gained = m_correctedMap->moveBeat(from, to, beatLength());
    m_data->setBeatPhaseOffset(mod4((long long)m_data->getBeatPhaseOffset() + gained));
}

void BeatWalker::fillGrid(double bpm, int anchor)
{
    if (!m_correctedMap)
        return;
    m_correctedMap->fillGrid(bpm, anchor);
    // The data takes only a finite, positive tempo, because beatLength() divides by it.
    if (m_data && bpm > 0.0 && std::isfinite(bpm))
        m_data->setBpm(bpm);
}
