/*
 * Carries crossfader settings from the control threads to the audio thread and runs the selected
 * algorithm on each buffer. A setter stores its values between beginRequest and endRequest, which
 * raises a bit in m_pending. process starts with applyRequests, which takes the bits, copies a
 * consistent set of values through readRequested and hands them to the algorithm. The m_applied
 * fields remember what was handed over, so that prepare can restore it.
 */
#include "engine/CrossfaderHolder.h"

#include "engine/Crossfader_Algorithm_BeatCut.h"
#include "engine/Crossfader_Algorithm_Duck.h"
#include "engine/Crossfader_Algorithm_FastBass.h"
#include "engine/Crossfader_Algorithm_Halo.h"
#include "engine/Crossfader_Algorithm_HighLow.h"
#include "engine/Crossfader_Algorithm_Mid.h"
#include "engine/Crossfader_Algorithm_MultiDuck.h"
#include "engine/Crossfader_Algorithm_Standard.h"
#include "engine/Crossfader_Algorithm_Vocoder.h"

static_assert(std::atomic<double>::is_always_lock_free, "the audio thread reads the requests without locking");

// The position in this list is the style index, so reordering it changes what a style number
// selects: setStyle(5) gets the beat cut with variant 0. Entry 0 must stay the Standard algorithm,
// because standard() casts it without a check.
CrossfaderHolder::CrossfaderHolder()
    : m_algorithms{std::make_unique<Crossfader_Algorithm_Standard>(),
                   std::make_unique<Crossfader_Algorithm_HighLow>(),
                   std::make_unique<Crossfader_Algorithm_Mid>(),
                   std::make_unique<Crossfader_Algorithm_Vocoder>(2),
                   std::make_unique<Crossfader_Algorithm_Vocoder>(1),
                   std::make_unique<Crossfader_Algorithm_BeatCut>(0),
                   std::make_unique<Crossfader_Algorithm_BeatCut>(1),
                   std::make_unique<Crossfader_Algorithm_BeatCut>(2),
                   std::make_unique<Crossfader_Algorithm_Duck>(),
                   std::make_unique<Crossfader_Algorithm_MultiDuck>(),
                   std::make_unique<Crossfader_Algorithm_Halo>(),
                   std::make_unique<Crossfader_Algorithm_FastBass>()}
{
    m_algorithms[0]->setOption(0);
    m_algorithms[0]->setPosition(m_appliedGainA, m_appliedGainB, true);
}

CrossfaderHolder::~CrossfaderHolder() = default;

Crossfader_Algorithm_Standard* CrossfaderHolder::standard() const noexcept
{
    return static_cast<Crossfader_Algorithm_Standard*>(m_algorithms[0].get());
}

void CrossfaderHolder::prepare(double sampleRate, int32_t maxBlockSize)
{
    // Written as a negation so that a NaN rate is rejected too.
    if (!(sampleRate > 0.0) || maxBlockSize <= 0)
        return;
    for (auto& algorithm : m_algorithms)
        algorithm->prepare(sampleRate, maxBlockSize);
    // Preparing leaves most algorithms with both sides open and the option
    // cleared; the chosen one must go on sounding as the fader stands.
    Crossfader::Algorithm& current = *m_algorithms[size_t(m_current)];
    // The option goes first, since algorithms such as the ducker read it inside setPosition. A
    // request still pending is not used here; it arrives with the next process.
    current.setOption(m_appliedOption);
    current.setPosition(m_appliedGainA, m_appliedGainB, true);
}

void CrossfaderHolder::beginRequest() noexcept
{
    // A separate load and store suffice because m_requestLock admits one writer at a time. The
    // count turns odd, say 6 to 7, and the fence keeps the value stores from being seen without
    // it.
    m_sequence.store(m_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void CrossfaderHolder::endRequest(uint32_t what) noexcept
{
    // The count closes before the bit is raised, so a reader that sees the bit also sees these
    // values or newer ones.
    m_sequence.store(m_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    m_pending.fetch_or(what, std::memory_order_release);
}

void CrossfaderHolder::setStyle(int32_t index)
{
    if (index < 0 || index >= kStyleCount)
        return;
    std::lock_guard<std::mutex> lock(m_requestLock);
    // Compares with the last request, which the audio thread may not have applied yet.
    if (index == m_style.load(std::memory_order_relaxed))
        return;
    beginRequest();
    m_style.store(index, std::memory_order_relaxed);
    endRequest(StyleChanged);
}

void CrossfaderHolder::setSideGains(double gainA, double gainB)
{
    std::lock_guard<std::mutex> lock(m_requestLock);
    beginRequest();
    m_gainA.store(gainA, std::memory_order_relaxed);
    m_gainB.store(gainB, std::memory_order_relaxed);
    endRequest(GainsChanged);
}

void CrossfaderHolder::setOption(int8_t option)
{
    std::lock_guard<std::mutex> lock(m_requestLock);
    beginRequest();
    m_option.store(option, std::memory_order_relaxed);
    endRequest(OptionChanged);
}

void CrossfaderHolder::setCurve(double curve)
{
    std::lock_guard<std::mutex> lock(m_requestLock);
    beginRequest();
    m_curve.store(curve, std::memory_order_relaxed);
    endRequest(CurveChanged);
}

bool CrossfaderHolder::readRequested(Requested& out) const noexcept
{
    const uint32_t before = m_sequence.load(std::memory_order_acquire);
    if (before & 1u)
        return false;
    out.style = m_style.load(std::memory_order_relaxed);
    out.gainA = m_gainA.load(std::memory_order_relaxed);
    out.gainB = m_gainB.load(std::memory_order_relaxed);
    out.option = int8_t(m_option.load(std::memory_order_relaxed));
    out.curve = m_curve.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // A reader that began at 6 and finds 8 here may have mixed two requests, so out must be
    // discarded.
    return m_sequence.load(std::memory_order_relaxed) == before;
}

void CrossfaderHolder::applyRequests() noexcept
{
    // The bits are taken before the values are read, so a request arriving in between raises its
    // bit again and is applied at a later buffer, not lost.
    const uint32_t what = m_pending.exchange(0, std::memory_order_acquire);
    if (what == 0)
        return;
    Requested r;
    if (!readRequested(r)) {
        // A writer is inside: leave the request for the next buffer.
        m_pending.fetch_or(what, std::memory_order_relaxed);
        return;
    }
    if (what & CurveChanged)
        standard()->setCurve(r.curve);

    Crossfader::Algorithm& algorithm = *m_algorithms[size_t(r.style)];
    // Several requests between two buffers act as their sum: a new style or
    // option takes the latest gains at once, gains alone glide.
    if ((what & (StyleChanged | OptionChanged)) || r.style != m_current) {
        // A new style can be read before its bit is seen, which is why the condition also compares
        // with m_current.
        algorithm.setOption(r.option);
        algorithm.setPosition(r.gainA, r.gainB, true);
    } else if (what & GainsChanged) {
        algorithm.setPosition(r.gainA, r.gainB, false);
    }
    m_current = r.style;
    m_appliedGainA = r.gainA;
    m_appliedGainB = r.gainB;
    m_appliedOption = r.option;
}

void CrossfaderHolder::process(const double* const sideA[2], const double* const sideB[2], double* const out[2],
                               int32_t count, double phase, double beatsPerSample, bool triplet)
{
    // Runs for an empty buffer too, whose phase is then ignored.
    applyRequests();
    if (count <= 0)
        return;
    if (phase >= 0.0) {
        // Phase 0 at 1/24000 beat per sample leaves about 0.0213 after 512 samples; a following
        // buffer with a negative phase starts there.
        m_beatPhase = phase;
        m_beatsPerSample = beatsPerSample;
    }
    m_algorithms[size_t(m_current)]->process(sideA, sideB, out, count, m_beatPhase, beatsPerSample, triplet);
    // Without a phase from the mixer the holder counts on at the last tempo
    // that came with one.
    m_beatPhase += count * m_beatsPerSample;
}
