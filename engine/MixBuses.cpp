/*
 * Sums the decks' cue signals into buses and blends them with the master for the headphones. One
 * buffer set holds all six channels: clear picks up the published set and zeroes it, the add and
 * copy methods fill it, and mixHeadphones reads it last. A resize publishes a new set that takes
 * effect at the next clear.
 */
#include "engine/MixBuses.h"

#include "media/AudioHelpers.h"

#include <algorithm>
#include <cmath>

// At least one frame is allocated, even for zero or a negative size. Binding m_active here gives
// the audio methods a valid set before the first clear.
MixBuses::MixBuses(int32_t frames) : m_owned(new SampleBuffers(ChannelCount, std::max<int32_t>(frames, 1)))
{
    m_published.store(m_owned.get(), std::memory_order_release);
    m_active = m_owned.get();
}

vyr::ref_ptr<SampleBuffers> MixBuses::setBlockSize(int32_t frames)
{
    if (frames <= m_owned->frames())
        return nullptr;
    vyr::ref_ptr<SampleBuffers> fresh(new SampleBuffers(ChannelCount, frames));
    // The old set is still referenced at this point and goes to the caller, who must keep it until
    // the audio thread has passed its next clear.
    m_published.store(fresh.get(), std::memory_order_seq_cst);
    vyr::ref_ptr<SampleBuffers> old = std::move(m_owned);
    m_owned = std::move(fresh);
    return old;
}

int32_t MixBuses::blockSize() const noexcept
{
    return m_published.load(std::memory_order_acquire)->frames();
}

void MixBuses::clear(int32_t count) noexcept
{
    m_active = m_published.load(std::memory_order_seq_cst);
    // Only the first count frames are zeroed, at most the set's size. Later calls in the same
    // buffer must not use a larger count, or they would meet old samples.
    const std::size_t n = std::size_t(std::clamp<int32_t>(count, 0, m_active->frames()));
    for (int c = 0; c < ChannelCount; ++c)
        std::fill_n(m_active->channel(c), n, 0.0);
}

void MixBuses::addCue(int32_t, const double* left, const double* right, int32_t count, int32_t, double) noexcept
{
    addInto(CueLeft, left, count);
    addInto(CueRight, right, count);
}

void MixBuses::addSplitCue(const double* left, const double* right, int32_t count) noexcept
{
    addInto(SplitCueLeft, left, count);
    addInto(SplitCueRight, right, count);
}

// Adds to what is there, so the order of the decks does not matter. count is not checked against
// the set's size; the caller keeps it within blockSize.
void MixBuses::addInto(int channel, const double* samples, int32_t count) noexcept
{
    double* to = m_active->channel(channel);
    for (int32_t i = 0; i < count; ++i)
        to[i] += samples[i];
}

// Overwrites rather than adds, and must run before mixHeadphones in split mode, which takes the
// master from here and not from its arguments.
void MixBuses::copyMasterOutput(const float* left, const float* right, int32_t count) noexcept
{
    double* l = m_active->channel(SplitMasterLeft);
    double* r = m_active->channel(SplitMasterRight);
    for (int32_t i = 0; i < count; ++i) {
        l[i] = double(left[i]);
        r[i] = double(right[i]);
    }
}

void MixBuses::mixHeadphones(double* left, double* right, double cueMix, int32_t count) noexcept
{
    const double x = std::clamp(cueMix, 0.0, 1.0);
    const double cueFall = std::sqrt(1.0 - x);
    if (m_splitCue.load(std::memory_order_relaxed)) {
        // Cue in the left ear, master in the right, each in mono.
        const double* cl = m_active->channel(SplitCueLeft);
        const double* cr = m_active->channel(SplitCueRight);
        const double* ml = m_active->channel(SplitMasterLeft);
        const double* mr = m_active->channel(SplitMasterRight);
        // At a cue mix of 0.75 both gains are 0.5; at 0 the right ear is silent, at 1 the left.
        const double masterRise = 1.0 - cueFall;
        for (int32_t i = 0; i < count; ++i) {
            left[i] = (cl[i] + cr[i]) * 0.5 * cueFall;
            right[i] = (ml[i] + mr[i]) * 0.5 * masterRise;
        }
        return;
    }
    // Two or more decks on cue add up: they come down by 3 dB.
    const double cueLevel = cueSourceCount() == 1 ? 1.0 : decibelsToGain(-3.0);
    // The master reaches full gain at the middle of the knob while the cue keeps falling to the
    // end. At 0.375, a is 0.75 and the master gain 0.5; at 0.5 the master gain is 1 and cueFall
    // about 0.71.
    const double a = x < 0.5 ? 2.0 * x : 1.0;
    const double cueGain = cueLevel * cueFall;
    const double masterGain = 1.0 - std::sqrt(1.0 - a);
    const double* cl = m_active->channel(CueLeft);
    const double* cr = m_active->channel(CueRight);
    for (int32_t i = 0; i < count; ++i) {
        left[i] = cl[i] * cueGain + left[i] * masterGain;
        right[i] = cr[i] * cueGain + right[i] * masterGain;
    }
}

void MixBuses::setPfl(int32_t deck) noexcept
{
    if (deck >= 0 && deck < DeckCount)
        m_pfl[deck].store(true, std::memory_order_relaxed);
}

void MixBuses::clearPfl(int32_t deck) noexcept
{
    if (deck >= 0 && deck < DeckCount)
        m_pfl[deck].store(false, std::memory_order_relaxed);
}

bool MixBuses::pfl(int32_t deck) const noexcept
{
    return deck >= 0 && deck < DeckCount && m_pfl[deck].load(std::memory_order_relaxed);
}

int32_t MixBuses::cueSourceCount() const noexcept
{
    // Counted from the switches at every read, so two controls switching at
    // once can never leave a stale count.
    int32_t n = 0;
    for (const std::atomic<bool>& on : m_pfl)
        n += on.load(std::memory_order_relaxed) ? 1 : 0;
    return n;
}
