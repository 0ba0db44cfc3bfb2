#include "engine/TimeStretchReader.h"

#include "engine/CrossfadeTable.h"
#include "engine/FrameCast.h"
#include "engine/EngineListener.h"
#include "translators/ConstantsReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

TimeStretchReader::TimeStretchReader(DirectAccessSource* source, EngineListener* listener)
    : m_source(source), m_beatMap(new BeatMap(1.0, 44100, false))
{
    if (listener)
        if (StateMap* map = listener->stateMap()) {
            ConstantsReader constants(map, "/Constants/");
            m_speedUpFade = constants.readFloat("TimeStretchSpeedUpFadeDuration", 0.025f);
            m_speedDownFade = constants.readFloat("TimeStretchSpeedDownFadeDuration", 0.035f);
            m_jumpsPerSecond = constants.readInt("TimeStretchJumpsPerSecond", 3);
        }
    // Fewer than one jump a second would divide the tolerance by zero or turn
    // it negative; a fade that is not positive would never end.
    if (m_jumpsPerSecond < 1)
        m_jumpsPerSecond = 1;
    if (!(m_speedUpFade > 0.0) || !std::isfinite(m_speedUpFade))
        m_speedUpFade = 0.025f;
    if (!(m_speedDownFade > 0.0) || !std::isfinite(m_speedDownFade))
        m_speedDownFade = 0.035f;

    const double trackRate = source ? source->trackSampleRate() : 0.0;
    m_fadeLength.store(std::max(1, truncToInt(0.03 * trackRate)));
    m_spliceTolerance.store(std::max(0, truncToInt(0.01 * trackRate)));
    m_fadeRate = m_sampleRate.load();
    computeOffsets(44100.0, m_offsets);
    CrossfadeTable::entry(0);   // builds the shared table off the audio thread
}

TimeStretchReader::~TimeStretchReader() = default;

// ---------------------------------------------------------------- parameters

void TimeStretchReader::computeOffsets(double rate, int* out) noexcept
{
    const double span = std::exp(4.0) - 1.0;
    for (int i = 0; i < OffsetCount; ++i)
        out[i] = truncToInt((std::exp(4.0 * i / OffsetCount) - 1.0) * 0.02 * rate / span);
}

void TimeStretchReader::updateFadeParameters() noexcept
{
    const double rate = m_sampleRate.load(std::memory_order_relaxed);
    const double drift = std::clamp(std::fabs(m_speed - 1.0) / m_jumpsPerSecond, 0.002, 0.01);
    m_spliceTolerance.store(truncToInt(rate * drift), std::memory_order_relaxed);
    const int fade = m_speed > 1.0 ? truncToInt(rate * m_speedUpFade / m_speed) : truncToInt(rate * m_speedDownFade);
    m_fadeLength.store(std::max(1, fade), std::memory_order_relaxed);
    m_fadeRate = rate;
}

void TimeStretchReader::setSampleRate(double rate)
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        return;
    // The fade parameters depend on the speed, which belongs to the audio
    // thread: it re-derives them for the new rate at its next frame or speed.
    m_sampleRate.store(rate, std::memory_order_relaxed);

    int fresh[OffsetCount];
    computeOffsets(rate, fresh);
    int expected = 0;
    while (!m_tableBusy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        expected = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::copy(fresh, fresh + OffsetCount, m_offsets);
    m_tableBusy.store(0, std::memory_order_release);
}

int TimeStretchReader::stretchedLength() const
{
    // Asked of the track as it is now: a later load changes the length.
    const int length = m_source ? m_source->length() : 0;
    return truncToInt(length / m_speed);
}

void TimeStretchReader::setSpeed(double speed, int shift)
{
    shiftHeads(shift);
    // A speed that is not positive has no stretched length and no fade.
    if (!(speed > 0.0) || !std::isfinite(speed))
        return;
    m_speed = speed;
    updateFadeParameters();
}

void TimeStretchReader::setBeatMap(BeatMap* map)
{
    m_beatMap = map;
}

void TimeStretchReader::setBeatDetector(BeatDetector* detector)
{
    m_beatDetector = detector;
}

void TimeStretchReader::shiftHeads(int delta)
{
    m_lastTarget += delta;
    for (Head& h : m_heads)
        h.start += delta;
}

void TimeStretchReader::placeAt(double target)
{
    const double d = target * m_positionScale;
    if (!std::isfinite(d))
        return;
    clearFrom(0);
    m_mainPosition = truncToInt(d * m_speed);
    m_lastTarget = d;
}

void TimeStretchReader::setPositionScale(double scale)
{
    if (std::isfinite(scale))
        m_positionScale = scale;
}

uint32_t TimeStretchReader::nextRandom() noexcept
{
    // xorshift32: a per-reader sequence that a seed makes repeatable.
    uint32_t x = m_random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    m_random = x;
    return x;
}

// ---------------------------------------------------------------- per frame

void TimeStretchReader::readFrame(double position, double* left, double* right)
{
    if (m_fadeRate != m_sampleRate.load(std::memory_order_relaxed))
        updateFadeParameters();
    const double rate = m_fadeRate;
    const double d = position * m_positionScale;

    if (std::fabs(d - m_lastTarget) > JumpDistance && !m_heads[MaxHeads - 1].active) {
        addHead(d, m_mainPosition, truncToInt(d * m_speed), truncToInt(rate * 0.0033333), true);
        m_lastTarget = d;
    }

    const double h = d + m_mainPosition - m_lastTarget;
    if (m_source)
        m_source->readInterpolated(h, m_backward, left, right);
    else
        *left = *right = 0.0;
    m_mainPosition = h;

    double m = h;
    for (int i = 0; i < MaxHeads; ++i) {
        if (m_heads[i].active) {
            bool removed = false;
            m = readHead(i, d, m, left, right, removed);
            if (removed)
                i = -1;   // the slots after it moved to the front
            continue;
        }
        if (m_activeHeads >= MaxHeads - 1)
            continue;
        if (m_decisionCounter++ > 31) {
            m_decisionCounter = 0;
            if (!m_backward) {
                scheduleSplice(d, m);
                break;
            }
            scheduleSplice(d, m_mainPosition);
        }
    }
    m_lastTarget = d;
}

double TimeStretchReader::readHead(int i, double d, double m, double* left, double* right, bool& removed)
{
    Head& head = m_heads[i];
    const double s = head.start;
    const int n = head.length;
    const double g = d + head.position - m_lastTarget;
    if (s <= d && d < s + n) {
        const double t = d - s;
        double hl = 0.0, hr = 0.0;
        if (m_source)
            m_source->readInterpolated(g, m_backward, &hl, &hr);
        double w0 = CrossfadeTable::value(n - 1 - t, n);
        double w1 = CrossfadeTable::value(t, n);
        if (head.equalPower) {
            w0 = std::sqrt(w0);
            w1 = std::sqrt(w1);
        }
        *left = w1 * hl + w0 * *left;
        *right = w1 * hr + w0 * *right;
        head.position = g;
        return g;
    }
    if (d >= s + n) {
        if (m_source)
            m_source->readInterpolated(g, m_backward, left, right);
        else
            *left = *right = 0.0;
        head.position = g;
        if (d > s + n + 5) {
            removeHead(i);
            removed = true;
        }
        return g;
    }
    if (d < s - 5) {
        head.position = m;
        clearFrom(i);
        return m;
    }
    return m;
}

void TimeStretchReader::countActive() noexcept
{
    int n = 0;
    while (n < MaxHeads && m_heads[n].active)
        ++n;
    m_activeHeads = n;
}

void TimeStretchReader::clearFrom(int i)
{
    for (int j = i; j < MaxHeads; ++j)
        m_heads[j] = Head{};
    countActive();
}

void TimeStretchReader::removeHead(int i)
{
    // The finished head becomes the main one. Since it finished, its frames
    // have replaced those of the main head and of every slot before it, so
    // those slots go with it: one started earlier with a longer fade (a
    // splice under a jump's short fade) would otherwise come back into the
    // mix, part-way through its fade, at a place no longer heard.
    m_mainPosition = m_heads[i].position;
    const int kept = MaxHeads - 1 - i;
    for (int j = 0; j < kept; ++j)
        m_heads[j] = m_heads[i + 1 + j];
    for (int j = kept; j < MaxHeads; ++j)
        m_heads[j] = Head{};
    countActive();
    clearFrom(m_activeHeads);
}

bool TimeStretchReader::hasFreeSlot() const noexcept
{
    for (const Head& h : m_heads)
        if (!h.active)
            return true;
    return false;
}

void TimeStretchReader::addHead(double a, double h, double n, int length, bool equalPower)
{
    length = std::max(1, length);
    if (!m_backward || m_heads[MaxHeads - 1].active) {
        int slot = 0;
        while (slot < MaxHeads && m_heads[slot].active)
            ++slot;
        if (slot == MaxHeads)
            return;
        m_heads[slot] = Head{true, equalPower, a, length, n};
        updateFadeParameters();
        m_activeHeads = slot + 1;
    } else {
        // Backwards the new place plays as the main head and the old one
        // fades out in front of the others.
        for (int j = MaxHeads - 1; j > 0; --j)
            m_heads[j] = m_heads[j - 1];
        m_heads[0] = Head{true, equalPower, a - length, length, h};
        m_mainPosition = n;
        updateFadeParameters();
        m_activeHeads = std::min(MaxHeads, m_activeHeads + 1);
    }
    ++m_headsStarted;
}

// ---------------------------------------------------------------- splices

void TimeStretchReader::findBoundaries(double h)
{
    const double rate = m_fadeRate;
    double fraction = 0.125;
    double beat = rate;
    const BeatDetector* detector = m_gridCell ? m_gridCell->load() : m_beatDetector.get();
    if (detector) {
        const double b = detector->framesPerBeat();
        if (b > 0.0 && std::isfinite(b)) {
            const BeatDetector::BeatInfo info = detector->findBeatBefore(truncToInt(h));
            const double phase = info.phase - std::floor(info.phase);
            if (std::isfinite(phase)) {
                fraction = phase;
                beat = b;
            }
        }
    }
    const double f = 4.0 * fraction;
    const int g = int(f);
    const double i = f - g;
    m_nextBoundary = truncToInt(h + (1.0 - i) * beat / 4.0);
    m_previousBoundary = truncToInt(h - i * beat / 4.0);
    m_boundaryIsEven = m_speed <= 1.0 ? (g % 2) != 0 : (int(i) % 2) != 0;
}

void TimeStretchReader::scheduleSplice(double a, double h)
{
    const double rate = m_fadeRate;
    const int fade = m_fadeLength.load(std::memory_order_relaxed);
    const int tolerance = m_spliceTolerance.load(std::memory_order_relaxed);
    const int f = truncToInt(a * m_speed);
    const double l = f - h;
    if (std::fabs(l) > 0.1 * rate) {
        addHead(a, h, double(f) + truncToInt((m_speed - 1.0) * fade), fade, true);
        return;
    }
    if (m_backward) {
        if (f - h > tolerance || h - f > tolerance)
            spliceTo(a, f, h, 0.9);
        return;
    }
    if (h <= m_previousBoundary || h >= m_nextBoundary)
        findBoundaries(h);
    const int next = m_nextBoundary;
    const int e = truncToInt(double(truncToInt(next / m_speed)) - a);
    const int dd = truncToInt(next - h);
    const int boundaryTolerance = m_speed <= 1.0 ? tolerance : truncToInt(0.002 * rate);
    if (next <= h + fade && std::abs(double(dd) - double(e)) > boundaryTolerance) {
        spliceTo(a, next - e, h, m_boundaryIsEven ? 0.0 : 0.3);
        return;
    }
    const bool behind = m_speed <= 1.0 ? f < h - tolerance : f > h + tolerance;
    if (f > m_previousBoundary + 0.04 * rate && behind)
        spliceTo(a, f + truncToInt((m_speed - 1.0) * fade), h, 0.8);
}

void TimeStretchReader::spliceTo(double a, int n, double h, double threshold)
{
    if (!hasFreeSlot())
        return;
    const int fade = m_fadeLength.load(std::memory_order_relaxed);
    if (!m_backward && n < h - fade)
        n = truncToInt(h - fade);
    const int half = fade / 2;
    const int g = searchSplice(n + half, truncToInt(h) + half, threshold) - half;
    addHead(a, h, g, fade, g == n);
}

int TimeStretchReader::searchSplice(int c, int r, double threshold)
{
    if (m_backward || m_speed > 2.0)
        return c;
    int expected = 0;
    if (!m_tableBusy.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return c;
    const int e = truncToInt(0.02 * m_fadeRate);
    const int span = m_offsets[OffsetCount - 1] + 1;
    const bool behind = m_speed <= 1.0;
    const int windowStart = behind ? c - e : c;
    const float* reference = m_source && r >= 0 ? m_source->readWindow(0, r, span) : nullptr;
    const float* window = reference && windowStart >= 0 ? m_source->readWindow(0, windowStart, span + e) : nullptr;
    // The window holds two seconds and is only moved on when a search falls
    // outside it, so in steady play one splice in every two seconds finds it
    // empty (or still loading). Unsearched, that splice lands at any phase of
    // the waveform and is heard as a dip and a jump of the pitch. The places
    // compared lie within a few hundredths of a second of the playing head,
    // whose blocks are in memory: copy them from there instead.
    if (!reference && m_source && copyFromBlocks(r, span, m_copiedReference))
        reference = m_copiedReference;
    if (reference && !window && m_source && copyFromBlocks(windowStart, span + e, m_copiedCandidates))
        window = m_copiedCandidates;
    int best = c;
    if (window && e > 0) {
        ++m_searches;
        double bestValue = difference(reference, window + (c - windowStart));
        // Every tenth place behind the candidate (slowed down) or ahead of it
        // (sped up), from a random start; a place e away counts double.
        const int k = int(nextRandom() % 10u);
        const int first = behind ? c - e + k : c + k + 1;
        const int end = behind ? c : c + e;
        for (int candidate = first; candidate < end; candidate += 10) {
            const int weight = 1 + std::abs(c - candidate) / e;
            const double value = difference(reference, window + (candidate - windowStart)) * weight;
            if (value < bestValue) {
                bestValue = value;
                best = candidate;
            }
        }
        if (!(threshold > bestValue))
            best = c;
    }
    m_tableBusy.store(0, std::memory_order_release);
    return best;
}

bool TimeStretchReader::copyFromBlocks(int frame, int count, float* out)
{
    if (frame < 0 || count < 0 || count > SearchCopyFrames)
        return false;
    for (int i = 0; i < count; ++i) {
        double l = 0.0, r = 0.0;
        m_source->readInterpolated(double(frame) + i, false, &l, &r);
        out[i] = float(l);
    }
    return true;
}

double TimeStretchReader::difference(const float* p, const float* q) const noexcept
{
    double sum = 0.0, norm = 0.0;
    for (int k = 0; k < OffsetCount; ++k) {
        const double a = p[m_offsets[k]];
        const double b = q[m_offsets[k]];
        sum += std::fabs(a - b);
        norm += std::max(std::fabs(a), std::fabs(b));
    }
    return norm > 0.0 ? sum / norm : sum;
}
