/*
 * Keeps beats in three parallel arrays cut into one-second buckets; within a bucket the used slots
 * come first, in ascending position, and the rest hold -1. Single edits go through insert and
 * erase, while setAnchor, shift and moveBeat take the list from beats(), change it and give it to
 * assign, which fills the table afresh. Edits that move beats end in rebuildIndex, which copies
 * the positions to the atomic array if the map is complete. Searches read the slots themselves and
 * rely on their order, so they must not overlap an edit.
 */
#include "media/BeatMap.h"

#include <QDebug>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// The count is floor(length) + 1: 239.5 s gives 240 buckets and 240.0 s gives 241, so a beat
// exactly at the end still has one. A negative or non-finite length counts as zero and gives one
// bucket.
int bucketCountFor(double lengthSeconds, int sampleRate)
{
    if (!std::isfinite(lengthSeconds) || lengthSeconds < 0.0)
        lengthSeconds = 0.0;
    // Positions are 32-bit frames: buckets past INT_MAX frames could never
    // be addressed, so they are never allocated.
    long long limit = INT_MAX / BeatMap::kSlotsPerBucket;
    // At 44100 Hz this is 48695 + 1 = 48696 buckets, the last of which contains frame INT_MAX.
    if (sampleRate > 0)
        limit = std::min<long long>(limit, INT_MAX / sampleRate + 1);
    const double wanted = std::floor(lengthSeconds) + 1.0;
    // The smaller value is chosen as a double before the cast, so a huge length cannot overflow
    // the int.
    return int(std::min<double>(wanted, double(limit)));
}
} // namespace

int BeatMap::capacityFor(double lengthSeconds, int sampleRate) noexcept
{
    return bucketCountFor(lengthSeconds, sampleRate) * kSlotsPerBucket;
}

BeatMap::BeatMap(double lengthSeconds, int sampleRate, bool complete)
    : m_lengthSeconds(std::isfinite(lengthSeconds) && lengthSeconds > 0.0 ? lengthSeconds : 0.0)
    , m_sampleRate(sampleRate)
    , m_bucketCount(bucketCountFor(lengthSeconds, sampleRate))
    , m_complete(complete)
{
    const size_t slotCount = size_t(m_bucketCount) * kSlotsPerBucket;
    m_positions.assign(slotCount, -1);
    m_values.assign(slotCount, 0.0);
    m_types.assign(slotCount, 0);
    m_positionIndex.reset(new std::atomic<int>[slotCount]);
    for (size_t i = 0; i < slotCount; ++i)
        m_positionIndex[i].store(-1, std::memory_order_relaxed);
    if (m_complete)
        rebuildIndex();
}

vyr::ref_ptr<BeatMap> BeatMap::clone() const
{
    // The same length and rate give the same slot count, which the index array, allocated only in
    // the constructor, needs to hold the copied entries.
    vyr::ref_ptr<BeatMap> copy(new BeatMap(m_lengthSeconds, m_sampleRate, false));
    copy->m_positions = m_positions;
    copy->m_values = m_values;
    copy->m_types = m_types;
    copy->m_highestSlot = m_highestSlot;
    copy->m_complete = m_complete;
    copy->m_anchorCount = m_anchorCount;
    // The published entries are copied as they stand instead of being derived from the slots, so a
    // copy of an incomplete map keeps whatever index the source had.
    const int last = m_lastIndexEntry.load(std::memory_order_acquire);
    for (int i = 0; i <= last; ++i)
        copy->m_positionIndex[i].store(m_positionIndex[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->m_lastIndexEntry.store(last, std::memory_order_release);
    return copy;
}

// Gives -1 for a position that no bucket covers, and for a rate of zero or less, which cannot
// serve as divisor. At 44100 Hz, frame 88200 falls in bucket 2.
int BeatMap::bucketOf(long long position) const noexcept
{
    if (m_sampleRate <= 0 || position < 0)
        return -1;
    const long long b = position / m_sampleRate;
    return b < m_bucketCount ? int(b) : -1;
}

// Walks the bucket to the first empty slot or the first later beat. A beat at an already used
// position goes behind the existing one, so duplicates are kept in order of insertion.
bool BeatMap::insert(int position, double value, int type)
{
    const int bucket = bucketOf(position);
    if (bucket < 0)
        return false;
    const int base = bucket * kSlotsPerBucket;
    for (int s = base; s < base + kSlotsPerBucket; ++s) {
        if (m_positions[s] < 0) {
            m_positions[s] = position;
            m_values[s] = value;
            m_types[s] = type;
            // This is an upper bound on the used slots: erase does not lower it and buckets have
            // gaps at their ends, so scans up to it must still skip -1.
            m_highestSlot = std::max(m_highestSlot, s);
            return true;
        }
        if (m_positions[s] > position) {
            // Make room: the bucket's last beat falls off the end.
            int lastUsed = s;
            // Runs from the end down so that no slot is overwritten before it is copied. Inserting
            // 200 into 100, 300 moves 300 from the second slot to the third, and lastUsed follows
            // it there.
            for (int t = base + kSlotsPerBucket - 1; t > s; --t) {
                m_positions[t] = m_positions[t - 1];
                m_values[t] = m_values[t - 1];
                m_types[t] = m_types[t - 1];
                if (m_positions[t] >= 0)
                    lastUsed = std::max(lastUsed, t);
            }
            m_positions[s] = position;
            m_values[s] = value;
            m_types[s] = type;
            m_highestSlot = std::max(m_highestSlot, lastUsed);
            return true;
        }
    }
    qDebug() << "detected beat not saved";
    return false;
}

// Removes the first beat at the position and closes the gap, because insert and this loop both
// take the first -1 as the end of the bucket's beats.
bool BeatMap::erase(int position)
{
    const int bucket = bucketOf(position);
    if (bucket < 0)
        return false;
    const int base = bucket * kSlotsPerBucket;
    const int end = base + kSlotsPerBucket;
    for (int s = base; s < end && m_positions[s] >= 0; ++s) {
        if (m_positions[s] != position)
            continue;
        for (int t = s; t < end - 1; ++t) {
            m_positions[t] = m_positions[t + 1];
            m_values[t] = m_values[t + 1];
            m_types[t] = m_types[t + 1];
        }
        m_positions[end - 1] = -1;
        m_values[end - 1] = 0.0;
        m_types[end - 1] = 0;
        return true;
    }
    return false;
}

void BeatMap::add(int position, double value, int type)
{
    // A refused insert leaves the table unchanged, so the index and the cached anchor count still
    // hold.
    if (insert(position, value, type)) {
        m_anchorCount = -1;
        rebuildIndex();
    }
}

void BeatMap::remove(int position)
{
    if (erase(position)) {
        m_anchorCount = -1;
        rebuildIndex();
    }
}

void BeatMap::clear()
{
    std::fill(m_positions.begin(), m_positions.end(), -1);
    std::fill(m_values.begin(), m_values.end(), 0.0);
    std::fill(m_types.begin(), m_types.end(), 0);
    m_highestSlot = -1;
    m_anchorCount = -1;
    std::lock_guard<std::mutex> lock(m_indexWriter);
    // The empty index is published even for an incomplete map, so readers get -1 until the next
    // rebuild.
    m_lastIndexEntry.store(-1, std::memory_order_release);
}

Beat BeatMap::findNext(int position) const
{
    const int bucket = position < 0 ? 0 : bucketOf(position);
    if (bucket < 0)
        return {};
    // The scan runs on through later buckets and their empty slots until a beat turns up or the
    // highest slot is passed.
    for (int s = bucket * kSlotsPerBucket; s <= m_highestSlot; ++s) {
        const int p = m_positions[s];
        if (p >= 0 && p > position)
            return {p, m_values[s], m_types[s]};
    }
    return {};
}

Beat BeatMap::findPrevious(int position) const
{
    if (position <= 0 || m_bucketCount <= 0)
        return {};
    int bucket = bucketOf(position);
    // A position past the table still has beats before it, so the search starts from the last
    // bucket.
    if (bucket < 0)
        bucket = m_bucketCount - 1;
    for (int s = bucket * kSlotsPerBucket + kSlotsPerBucket - 1; s >= 0; --s) {
        const int p = m_positions[s];
        if (p >= 0 && p < position)
            return {p, m_values[s], m_types[s]};
    }
    return {};
}

Beat BeatMap::findNearest(int position) const
{
    // The searches are strict, so each is moved by one frame to include a beat at the position
    // itself. The two limits are left unmoved because the step would overflow.
    const Beat before = position == INT_MAX ? findPrevious(position) : findPrevious(position + 1);
    const Beat after = position == INT_MIN ? findNext(position) : findNext(position - 1);
    if (!before.valid())
        return after;
    if (!after.valid())
        return before;
    // Taken as long long because a very negative position would overflow an int difference. For
    // beats at 100 and 200, position 150 is 50 from both and gives 200.
    const long long toBefore = (long long)position - before.position;
    const long long toAfter = (long long)after.position - position;
    return toAfter <= toBefore ? after : before;
}

Beat BeatMap::findPreviousLowBand(int position) const
{
    Beat b = findPrevious(position);
    // Restarting strictly before the rejected beat makes each step go back, so the walk ends.
    while (b.valid() && !(b.type & kLowBand))
        b = findPrevious(b.position);
    return b;
}

Beat BeatMap::findNextLowBand(int position) const
{
    Beat b = findNext(position);
    while (b.valid() && !(b.type & kLowBand))
        b = findNext(b.position);
    return b;
}

void BeatMap::getBeats(BeatRecord* records, int capacity, int& count) const
{
    // Set before the null check, so the caller gets a defined count even without a buffer.
    count = 0;
    if (!records)
        return;
    for (int s = 0; s <= m_highestSlot && count < capacity; ++s) {
        if (m_positions[s] < 0)
            continue;
        records[count].position = m_positions[s];
        records[count].number = m_types[s];
        records[count].anchor = m_values[s] == -1.0;
        ++count;
    }
}

int BeatMap::countAnchors(bool recount)
{
    // A count of -1 means unknown; add, remove and clear set it when the beats change.
    if (recount || m_anchorCount < 0) {
        int n = 0;
        for (int s = 0; s <= m_highestSlot; ++s)
            if (m_positions[s] >= 0 && m_values[s] == -1.0)
                ++n;
        m_anchorCount = n;
    }
    return m_anchorCount;
}

void BeatMap::rebuildIndex()
{
    if (!m_complete)
        return;
    // The lock keeps two rebuilds from mixing their entries. The old last index stays in force
    // while entries are overwritten.
    std::lock_guard<std::mutex> lock(m_indexWriter);
    int n = 0;
    for (int s = 0; s <= m_highestSlot; ++s)
        if (m_positions[s] >= 0)
            m_positionIndex[n++].store(m_positions[s], std::memory_order_relaxed);
    // The release store comes after the entries, so a reader that sees the new last index through
    // its acquire load also sees the entries written for it.
    m_lastIndexEntry.store(n - 1, std::memory_order_release);
}

int BeatMap::indexedPosition(int index) const noexcept
{
    if (index < 0 || index > m_lastIndexEntry.load(std::memory_order_acquire))
        return -1;
    return m_positionIndex[index].load(std::memory_order_relaxed);
}

std::vector<Beat> BeatMap::beats() const
{
    std::vector<Beat> out;
    for (int s = 0; s <= m_highestSlot; ++s)
        if (m_positions[s] >= 0)
            out.push_back({m_positions[s], m_values[s], m_types[s]});
    return out;
}

std::vector<int> BeatMap::allPositions() const
{
    std::vector<int> out;
    for (int s = 0; s <= m_highestSlot; ++s)
        if (m_positions[s] >= 0)
            out.push_back(m_positions[s]);
    return out;
}

void BeatMap::assign(const std::vector<Beat>& beats)
{
    const bool complete = m_complete;
    m_complete = false;
    // clear publishes an empty index, so a concurrent reader finds no beats until the rebuild
    // below.
    clear();
    std::vector<Beat> sorted(beats);
    // Ascending order means a crowded bucket keeps its ten earliest beats, as insert drops later
    // ones once it is full. The stable sort leaves beats at equal positions in the order given.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Beat& a, const Beat& b) { return a.position < b.position; });
    for (const Beat& b : sorted)
        insert(b.position, b.value, b.type);
    m_complete = complete;
    rebuildIndex();
}

int BeatMap::nextBeatAfter(int position) const
{
    // Negative positions also have no bucket, but for them findNext searches from the start, so
    // they are let through.
    if (position >= 0 && bucketOf(position) < 0)
        return position + m_sampleRate;
    const Beat b = findNext(position);
    return b.valid() ? b.position : position + 10000;
}

int BeatMap::previousBeatBefore(int position) const
{
    const Beat b = findPrevious(position);
    return b.valid() ? b.position : position - 10000;
}

bool BeatMap::hasBeatInRange(int from, int to) const
{
    const Beat b = from == INT_MIN ? findNext(from) : findNext(from - 1);
    return b.valid() && b.position < to;
}

// Pins or releases the beat at exactly this position; without one, or if it is already in that
// state, nothing happens. Pinning moves no beat, while releasing re-spaces its neighbours.
void BeatMap::setAnchor(int position, bool on)
{
    const Beat nearest = findNearest(position);
    if (!nearest.valid() || nearest.position != position || nearest.isAnchor() == on)
        return;

    std::vector<Beat> v = beats();
    size_t at = 0;
    while (at < v.size() && v[at].position != position)
        ++at;
    if (at == v.size())
        return;
    v[at].value = on ? -1.0 : 0.0;

    if (!on) {
        // Re-space the stretch between the anchors (or the map's ends) on
        // either side, so that the released beat no longer bends the grid.
        size_t first = 0;
        // If no anchor is found, first stays 0, so the map's first beat acts as the fixed end,
        // even when it is the released beat itself.
        for (size_t k = at; k-- > 0;) {
            if (v[k].isAnchor()) {
                first = k;
                break;
            }
        }
        size_t last = v.size() - 1;
        for (size_t k = at + 1; k < v.size(); ++k) {
            if (v[k].isAnchor()) {
                last = k;
                break;
            }
        }
        if (last > first + 1) {
            const size_t count = last - first - 1;
            const Beat a = v[first];
            const Beat b = v[last];
            std::vector<Beat> out(v.begin(), v.begin() + first + 1);
            const double span = double(b.position) - a.position;
            // Both ends stay put and the numbers count up from the first. Ends at 0 and 40000 with
            // three beats between give 40000 / 4 = 10000, so 10000, 20000 and 30000.
            for (size_t k = 1; k <= count; ++k)
                out.push_back({int(a.position + double(k) * span / double(count + 1)), 0.0, a.type + int(k)});
            out.insert(out.end(), v.begin() + last, v.end());
            v.swap(out);
        }
    }
    // Set before assign, which rebuilds the index only for a map marked complete.
    m_complete = true;
    assign(v);
    countAnchors(true);
}

void BeatMap::shift(double frames)
{
    if (!std::isfinite(frames))
        return;
    // The cast drops the fraction, so a shift of less than one frame moves nothing.
    const long long delta = (long long)frames;
    std::vector<Beat> v = beats();
    std::vector<Beat> out;
    out.reserve(v.size());
    for (Beat b : v) {
        const long long p = b.position + delta;
        // Checked before the cast back to int. Beats that pass here but lie beyond the table are
        // dropped by insert.
        if (p < 0 || p > INT_MAX)
            continue;
        b.position = int(p);
        out.push_back(b);
    }
    assign(out);
}

// Only the types change, and the index holds positions alone, so no rebuild is needed.
void BeatMap::renumber(bool keepFirst)
{
    int number = 0;
    bool first = true;
    for (int s = 0; s <= m_highestSlot; ++s) {
        if (m_positions[s] < 0)
            continue;
        if (first && keepFirst)
            number = m_types[s];
        first = false;
        m_types[s] = number++;
    }
}

void BeatMap::renumberFrom(int offset)
{
    const Beat first = findNext(-1);
    if (!first.valid())
        return;
    int number = first.type + offset;
    // Adding four keeps the number's remainder modulo 4: a first beat numbered 1 with offset -2
    // gives -1, then 3.
    if (number < 0)
        number += 4;
    for (int s = 0; s <= m_highestSlot; ++s)
        if (m_positions[s] >= 0)
            m_types[s] = number++;
}

// Replaces the beats by an even grid through the anchor, or through the map's first beat when
// anchor is -1. An unusable tempo, or a step shorter than minimumStep(), leaves the map as it was.
void BeatMap::fillGrid(double bpm, int anchor)
{
    if (!(bpm > 0.0) || m_sampleRate <= 0)
        return;
    const double c = double(m_sampleRate) * 60.0 / bpm;
    if (!std::isfinite(c) || c < minimumStep())
        return;
    const bool anchored = anchor != -1;
    if (!anchored) {
        // The first beat has to be read here, before clear removes it.
        const Beat first = findNext(-1);
        anchor = first.valid() ? first.position : 0;
    }
    // Splits the anchor into whole steps and a start within the first step. At 44100 Hz and 120
    // bpm c is 22050, so anchor 120000 gives d = 5 and e = 9750.
    const double d = std::floor(double(anchor) / c);
    const double e = std::trunc(double(anchor) - c * d);
    const int dMod4 = int(std::fmod(std::fmod(d, 4.0) + 4.0, 4.0));
    // Chosen so that the anchor's own beat gets a multiple of four: d = 5 leaves 1, numbering
    // starts at 3, and five steps later it is 8. Adding 4 inside the fmod keeps the remainder
    // positive for a negative d.
    int number = anchored ? 4 - dMod4 : 0;

    m_complete = false;
    clear();
    const double end = trackFrames();
    for (double p = e; p < end; p += c)
        insert(int(p), 0.0, number++);
    m_complete = true;
    // The grid's values are all 0.0, so the count is known without a scan; even the anchor's beat
    // is not pinned.
    m_anchorCount = 0;
    rebuildIndex();
}

// Moves the beat nearest to from, then repairs the grid backward and forward up to the next anchor
// or the map's end. Returns the net number of beats gained in front, modulo 4, so a caller can
// correct its numbering; a refused move also gives 0.
int BeatMap::moveBeat(int from, int to, double beatLength)
{
    if (to < 0 || (long long)to >= tableFrames())
        return 0;
    const Beat before = findPrevious(from);
    // The target must lie strictly between the neighbours of from, so a move cannot change the
    // order of beats.
    if (before.valid() && before.position >= to)
        return 0;
    const Beat after = findNext(from);
    if (after.valid() && after.position <= to)
        return 0;
    const Beat moved = findNearest(from);
    if (!moved.valid())
        return 0;

    const bool stepOk = std::isfinite(beatLength) && beatLength >= minimumStep();
    const double trackEnd = trackFrames();
    const long long distance = (long long)to - moved.position;
    int gained = 0;

    std::vector<Beat> v = beats();
    size_t at = 0;
    while (at < v.size() && v[at].position != moved.position)
        ++at;
    if (at == v.size())
        return 0;
    v[at].position = to;
    std::stable_sort(v.begin(), v.end(), [](const Beat& a, const Beat& b) { return a.position < b.position; });
    at = 0;
    // The index is looked up again after the sort, by all three fields, since position alone need
    // not be unique.
    while (at < v.size() && !(v[at].position == to && v[at].type == moved.type && v[at].value == moved.value))
        ++at;

    // Backward side.
    double spacing = 0.0; // the spacing the backward side found, for the forward fill
    bool renumberAll = false;
    {
        size_t anchorAt = at;
        for (size_t k = at; k-- > 0;) {
            if (v[k].isAnchor()) {
                anchorAt = k;
                break;
            }
        }
        // An earlier anchor stays fixed and the beats between are spread evenly. Anchor 0, target
        // 40000 and three beats between give a spacing of 10000. Nothing before the anchor
        // changes, so gained stays 0.
        if (anchorAt != at) {
            const Beat t = v[anchorAt];
            const size_t i = at - anchorAt - 1;
            std::vector<Beat> out(v.begin(), v.begin() + anchorAt + 1);
            for (size_t k = 1; k <= i; ++k)
                out.push_back({int(t.position + double(k) * (double(to) - t.position) / double(i + 1)), 0.0,
                               t.type + int(k)});
            spacing = (double(to) - t.position) / double(i + 1);
            const size_t newAt = out.size();
            out.insert(out.end(), v.begin() + at, v.end());
            v.swap(out);
            at = newAt;
        } else if (moved.isAnchor()) {
            // With no earlier anchor, a moved anchor takes the beats before it along by the same
            // distance.
            std::vector<Beat> earlier;
            for (size_t k = 0; k < at; ++k) {
                const long long p = v[k].position + distance;
                if (p < 1) {
                    // Three stands for minus one modulo 4, so a lost beat lowers the count without
                    // making it negative.
                    gained += 3;
                    continue;
                }
                earlier.push_back({int(p), v[k].value, v[k].type});
            }
            std::vector<Beat> fill;
            if (stepOk) {
                // Any room left in front is filled backward from the earliest surviving beat, or
                // from the target if none survived.
                const double start = earlier.empty() ? double(to) : double(earlier.front().position);
                for (double p = start - beatLength; p >= 0.0; p -= beatLength) {
                    fill.push_back({int(p), 1.0, 0});
                    gained += 1;
                }
            }
            std::reverse(fill.begin(), fill.end());
            std::vector<Beat> out(fill);
            out.insert(out.end(), earlier.begin(), earlier.end());
            const size_t newAt = out.size();
            out.insert(out.end(), v.begin() + at, v.end());
            v.swap(out);
            at = newAt;
            renumberAll = true;
        } else {
            // The beats before an unpinned beat are discarded here and built again from the
            // spacing that follows it.
            gained += 3 * int(at % 4); // three per removed beat, kept modulo 4
            // The spacing up to the next anchor, or to the last beat.
            double c = beatLength;
            size_t end = at;
            for (size_t k = at + 1; k < v.size(); ++k) {
                end = k;
                if (v[k].isAnchor())
                    break;
            }
            // With the target at 20000 and the fourth beat after it at 60000, c is 40000 / 4 =
            // 10000, and the fill adds beats at 10000 and 0.
            if (end > at)
                c = (double(v[end].position) - to) / double(end - at);
            std::vector<Beat> fill;
            if (std::isfinite(c) && c >= minimumStep()) {
                spacing = c;
                for (double p = double(to) - c; p >= 0.0; p -= c) {
                    fill.push_back({int(p), 1.0, 0});
                    gained += 1;
                }
            }
            // The fill was collected walking backward, so it is turned round to ascending order
            // before the rest is appended.
            std::reverse(fill.begin(), fill.end());
            std::vector<Beat> out(fill);
            const size_t newAt = out.size();
            out.insert(out.end(), v.begin() + at, v.end());
            v.swap(out);
            at = newAt;
            renumberAll = true;
        }
    }

    // Forward side.
    {
        size_t anchorAt = at;
        for (size_t k = at + 1; k < v.size(); ++k) {
            if (v[k].isAnchor()) {
                anchorAt = k;
                break;
            }
        }
        // A later anchor stays fixed, as do the beats beyond it; only those between it and the
        // target are re-spaced.
        if (anchorAt != at) {
            const size_t i = anchorAt - at - 1;
            if (i > 0) {
                const Beat w = v[anchorAt];
                std::vector<Beat> out(v.begin(), v.begin() + at + 1);
                for (size_t k = 1; k <= i; ++k)
                    out.push_back({int(to + double(k) * (double(w.position) - to) / double(i + 1)), 0.0,
                                   v[at].type + int(k)});
                out.insert(out.end(), v.begin() + anchorAt, v.end());
                v.swap(out);
            }
        } else {
            std::vector<Beat> out(v.begin(), v.begin() + at + 1);
            // Beats after a moved anchor keep their distance to it. After an unpinned beat they
            // are dropped here and replaced by the fill below.
            if (moved.isAnchor()) {
                for (size_t k = at + 1; k < v.size(); ++k) {
                    const long long p = v[k].position + distance;
                    if (p >= 0 && p < tableFrames())
                        out.push_back({int(p), v[k].value, v[k].type});
                }
            }
            // An unpinned beat continues the spacing found on the backward side so that the grid
            // runs evenly through it; a moved anchor extends the grid with the given beat length.
            const double step = (spacing > 0.0 && !moved.isAnchor()) ? spacing : beatLength;
            if (std::isfinite(step) && step >= minimumStep()) {
                for (double p = double(out.back().position) + step; p < trackEnd; p += step)
                    out.push_back({int(p), 1.0, 0});
            }
            v.swap(out);
            renumberAll = true;
        }
    }

    // Filled beats carry the placeholder type 0, so the whole map is numbered from 0 once either
    // side has been filled or rebuilt to its end.
    if (renumberAll)
        for (size_t k = 0; k < v.size(); ++k)
            v[k].type = int(k);

    m_complete = true;
    assign(v);
    countAnchors(true);
    // Two beats lost and one added make 3 + 3 + 1 = 7, which gives 3, the same as minus one modulo
    // 4.
    return ((gained % 4) + 4) % 4;
}
