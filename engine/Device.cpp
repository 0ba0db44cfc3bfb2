/*
 * Mixes the decks into the master and headphone outputs buffer by buffer, and picks the master
 * deck that synced decks follow. Control calls mostly store atomics or leave a request, which
 * process takes up at the start of the next buffer. Within a buffer the order matters: requests,
 * inputs, play times, master choice, beat references, re-sync, the decks, then the mix.
 * updateMasterClock stores the master tempo and phase that the next re-sync reads. idle shows the
 * meters and frees replaced objects once the audio thread is past them, and tick marks the
 * followers for re-sync at intervals.
 */
#include "engine/Device.h"

#include "effects/StereoBlock.h"
#include "engine/EngineListener.h"
#include "engine/Limiter.h"
#include "engine/MetronomePlayer.h"
#include "engine/MixBuses.h"
#include "engine/RecorderFeed.h"
#include "engine/AudioThreadMark.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "state/StateMap.h"
#include "translators/Translator.h"

#include <algorithm>
#include <cmath>

namespace {

// Guards the arrays indexed by deck. The value -1, used here for "no deck", fails the test, so a
// caller need not check for it separately.
bool isDeck(int32_t deck) noexcept
{
    return deck >= 0 && deck < Device::DeckCount;
}

// Multiplies both channels by a gain that moves linearly from `from` (first
// sample) towards `to` over the buffer; a constant gain when they are equal.
void applyRamp(double* left, double* right, int32_t count, double from, double to) noexcept
{
    if (from == to) {
        for (int32_t i = 0; i < count; ++i) {
            left[i] *= from;
            right[i] *= from;
        }
        return;
    }
    // The target itself is not reached within the buffer: from 0 to 1 over 4 samples gives 0,
    // 0.25, 0.5 and 0.75. The next buffer starts at the target, so the steps stay even across the
    // border. With a count of 0 the step is meaningless, but the loop never uses it.
    const double step = (to - from) / double(count);
    for (int32_t i = 0; i < count; ++i) {
        const double g = from + double(i) * step;
        left[i] *= g;
        right[i] *= g;
    }
}

void addInto(double* to, const double* from, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        to[i] += from[i];
}

// Adds to what the output already holds instead of overwriting it, so the caller decides what lies
// there before. This is where the mix narrows from double to float.
void addToOutput(float* to, const double* from, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        to[i] += float(from[i]);
}

// Raises the held peak by a buffer's level; the idle pass asks for a restart.
void holdPeak(std::atomic<double>& peak, std::atomic<bool>& reset, double level) noexcept
{
    // A pending restart makes the held level start from 0: with 0.8 held and a buffer at 0.3, the
    // peak stays 0.8 without a restart and becomes 0.3 with one. Passing the restart as a flag
    // keeps idle from writing the peak itself and wiping out a level stored a moment earlier.
    double held = reset.exchange(false, std::memory_order_acq_rel) ? 0.0 : peak.load(std::memory_order_relaxed);
    peak.store(std::max(held, level), std::memory_order_release);
}

} // namespace

// ---- Construction

Device::Device(Key key, EngineListener* listener, int32_t option, ZorletTimer* timer)
    : TimeReceiver(key, timer), m_listener(listener), m_timerRef(timer)
{
    // The starting layout: each deck listens to the control input of its own number, deck 0 sits
    // on the left side, deck 1 on the right, and further decks bypass the crossfader. A pending
    // copy of -1 means none; 0 would be read as a copy from deck 0.
    for (int d = 0; d < DeckCount; ++d) {
        m_timecodeInput[d].store(d, std::memory_order_relaxed);
        m_speedHold[d].store(true, std::memory_order_relaxed);
        m_timecodeControlType[d].store(1, std::memory_order_relaxed);
        m_crossfaderLeft[d].store(d == 0, std::memory_order_relaxed);
        m_crossfaderRight[d].store(d == 1, std::memory_order_relaxed);
        m_pendingCopyFrom[d].store(-1, std::memory_order_relaxed);
    }

    m_ownedBuffers = new SampleBuffers(BufferCount, InitialBlockSize);
    // The atomic carries a bare pointer for the audio thread, while m_ownedBuffers holds the
    // reference that keeps the block alive. The two have to change together, as in
    // reserveBlockSize.
    m_buffers.store(m_ownedBuffers.get(), std::memory_order_release);
    m_capacity.store(InitialBlockSize, std::memory_order_release);

    m_recorderFeed = std::make_unique<RecorderFeed>(listener);
    m_mixBuses = std::make_unique<MixBuses>(InitialBlockSize);
    m_metronome = std::make_unique<MetronomePlayer>(listener, this);
    m_masterLimiter = std::make_unique<Limiter>(true, listener);
    m_headphoneLimiter = std::make_unique<Limiter>(false, listener);
    for (int d = 0; d < DeckCount; ++d) {
        m_signalPaths[d] = new SignalPath(d, listener, this, option, timer);
        m_signalPaths[d]->prepare(InitialBlockSize);
    }

    if (timer)
        timer->addReceiver(this);

    // Observed last: registering reports a value at once, and a new
    // time-stretch mode reloads the signal paths.
    StateMap* map = listener ? listener->stateMap() : nullptr;
    // Without a listener or a state map nothing is observed, and the settings stay at their member
    // defaults.
    if (map) {
        // The property members are filled before any observer is added, because stateChanged tells
        // the properties apart by comparing pointers with these members. A value reported while
        // one was still null would match no branch and be lost.
        m_limiterActiveProperty = map->property("/Constants/LimiterActive");
        m_synchroRefreshTimeProperty = map->property("/Constants/SynchroRefreshTime");
        m_useRmsMetersProperty = map->property("/Constants/UseRMSMeters");
        m_timeStretchModeProperty = map->property("/Engine/Master/TimeStretchMode");
        m_meterDecayProperty = map->property("/Constants/MeterDecay");
        // Read once: later changes of the re-sync interval are not followed.
        if (vyr::ref_ptr<Translator> t = m_synchroRefreshTimeProperty->translator())
            m_tickInterval = double(t->toFloat()) * 0.001;
        for (Property* p : {m_limiterActiveProperty.get(), m_synchroRefreshTimeProperty.get(),
                            m_useRmsMetersProperty.get(), m_timeStretchModeProperty.get(),
                            m_meterDecayProperty.get()})
            p->addObserver(this);
    }
}

Device::~Device()
{
    // Observation ends first, so that no property change reaches the device while its members are
    // going. The timer is held weakly and may already be gone, in which case there is nothing to
    // leave.
    stopObserving();
    if (vyr::ref_ptr<ZorletTimer> timer = m_timer.lock())
        timer->removeReceiver(this);
}

// ---- Buffers and rate

void Device::reserveBlockSize(int32_t frames)
{
    // The reserve only grows. A request at or below the present capacity returns here, so buffers
    // the audio thread is using are not replaced needlessly.
    if (frames <= m_capacity.load(std::memory_order_relaxed))
        return;
    vyr::ref_ptr<SampleBuffers> fresh(new SampleBuffers(BufferCount, frames));
    // The new block is published before the old one is retired. A buffer already running may still
    // be mixing in the old block, which the release queue keeps until a later buffer has begun.
    // Retired first, the old block could come due while the audio thread can still pick it up.
    m_buffers.store(fresh.get(), std::memory_order_seq_cst);
    m_releaseQueue.retire(std::move(m_ownedBuffers));
    m_ownedBuffers = std::move(fresh);
    // MixBuses hands back the storage it replaced, which goes through the same queue, since the
    // audio thread may still be reading it.
    m_releaseQueue.retire(m_mixBuses->setBlockSize(frames));
    m_recorderFeed->setBlockSize(frames);
    m_metronome->setBlockSize(frames);
    for (const vyr::ref_ptr<SignalPath>& path : m_signalPaths)
        path->prepare(frames);
    // Published last: whoever reads the new capacity finds buffers that large.
    m_capacity.store(frames, std::memory_order_release);
}

void Device::prepare(double sampleRate, int32_t maxBlockSize)
{
    m_prepareCount.fetch_add(1, std::memory_order_acq_rel);
    // Cut to the reserved capacity, so reserveBlockSize has to come first for a larger block. The
    // crossfaders are then prepared with the size that was kept, not with the argument.
    setBlockSize(maxBlockSize);
    setSampleRate(sampleRate);
    const int32_t block = m_maxBlockSize.load(std::memory_order_relaxed);
    m_masterCrossfader.prepare(sampleRate, block);
    m_cueCrossfader.prepare(sampleRate, block);
}

void Device::setBlockSize(int32_t frames)
{
    // The kept maximum never shrinks and never passes the capacity. With a capacity of 512, a
    // request for 1024 stores 512, and a later one for 256 leaves it at 512.
    const int32_t n = std::min(frames, m_capacity.load(std::memory_order_acquire));
    if (n > m_maxBlockSize.load(std::memory_order_relaxed))
        m_maxBlockSize.store(n, std::memory_order_release);
}

void Device::setSampleRate(double rate)
{
    m_masterLimiter->setSampleRate(rate);
    m_headphoneLimiter->setSampleRate(rate);
    for (const vyr::ref_ptr<SignalPath>& path : m_signalPaths)
        path->setSampleRate(rate);
    m_recorderFeed->setSampleRate(rate);
    m_metronome->setSampleRate(rate);
    m_sampleRate.store(rate, std::memory_order_release);
}

// ---- The buffer

void Device::process(const ChannelPair& master, const ChannelPairs& external, const ChannelPair& cue,
                     const ChannelPairs& lineIn, const ChannelPairs& controlIn, int32_t numFrames,
                     int32_t& masterDeckOut, double& tempo, double& barPhase, double& nextPointTempo,
                     double& nextPointDistance, bool& masterJogHeld)
{
    // Begun before the buffers are read: whatever is retired from now on
    // waits for the next buffer to begin.
    m_releaseQueue.bufferBegins();
    // The mark is what lets DeckGrid::current skip its lock on this thread, so it must be set
    // before any deck is asked about its grid.
    vyr::engine::markAudioThread();
    // Read once, after the queue was told that a buffer begins, and used for the whole call. A
    // block published meanwhile is taken up by the next buffer, so one mix never spans two blocks.
    SampleBuffers& buffers = *m_buffers.load(std::memory_order_seq_cst);
    // Bounds the work to what the buffers hold: 1024 frames asked of buffers of 512 mixes the
    // first 512 and leaves the rest of the outputs as they were. A negative count becomes 0, and
    // the fills and loops below do nothing.
    const int32_t count = std::clamp<int32_t>(numFrames, 0, buffers.frames());
    double* deckLeft[DeckCount];
    double* deckRight[DeckCount];
    for (int d = 0; d < DeckCount; ++d) {
        // A deck's two channels lie side by side: deck 0 uses DeckBuffers and the channel after
        // it, deck 1 the two after those.
        deckLeft[d] = buffers.channel(DeckBuffers + 2 * d);
        deckRight[d] = buffers.channel(DeckBuffers + 2 * d + 1);
    }
    double* const masterBus[2] = {buffers.channel(MasterLeft), buffers.channel(MasterRight)};
    double* const headphoneBus[2] = {buffers.channel(HeadphoneLeft), buffers.channel(HeadphoneRight)};
    double* const sideA[2] = {buffers.channel(SideALeft), buffers.channel(SideARight)};
    double* const sideB[2] = {buffers.channel(SideBLeft), buffers.channel(SideBRight)};
    const std::size_t n = std::size_t(count);

    // 1. A master-deck request from the controls.
    const int32_t request = m_pendingMasterDeck.exchange(-2, std::memory_order_acq_rel);
    // The slot holds one request, and -2 means that there is none, because -1 is itself a request,
    // for no master at all. Of two requests made within one buffer the later one wins.
    if (request != -2)
        applyMasterDeckRequest(request);
    // 1b. Instant doublings asked for by the controls.
    applyDeckCopies();

    // 2-4. Cue buses, the decks' inputs, the crossfader sides.
    m_mixBuses->clear(count);
    // A deck's buffer works both ways: it enters the signal path holding the line input, or
    // silence, and is read afterwards as the deck's output. Without the zero fill, the previous
    // buffer's output would enter as if it were line input.
    for (int d = 0; d < DeckCount; ++d) {
        if (!lineIn[d].isNull()) {
            for (int32_t i = 0; i < count; ++i) {
                deckLeft[d][i] = double(lineIn[d].left[i]);
                deckRight[d][i] = double(lineIn[d].right[i]);
            }
        } else {
            std::fill_n(deckLeft[d], n, 0.0);
            std::fill_n(deckRight[d], n, 0.0);
        }
    }
    for (int c = 0; c < 2; ++c) {
        std::fill_n(sideA[c], n, 0.0);
        std::fill_n(sideB[c], n, 0.0);
    }

    // 5. Play time. 6. The master deck and the reference decks. 7. Beat
    // references, metronome, speed hold and re-synchronisation.
    accountPlayTimes(count);
    // Needs the play times just counted, since they are its scores. It must also precede
    // updateBeatReferences, which reads the reference decks chosen here, and resyncFollowers,
    // which acts on the marks a change of master sets.
    chooseMasterDeck();
    updateBeatReferences();
    resyncFollowers();

    // 8. The decks, in order; each may feed the cue bus.
    for (int d = 0; d < DeckCount; ++d) {
        // The index is clamped on the audio thread as well, because it reads controlIn directly.
        // Several decks may read the same input.
        const int32_t input = std::clamp<int32_t>(m_timecodeInput[d].load(std::memory_order_relaxed), 0,
                                                  DeckCount - 1);
        m_signalPaths[d]->process(deckLeft[d], deckRight[d], controlIn[input].left, controlIn[input].right, count);
    }

    // 9.
    std::fill_n(headphoneBus[0], n, 0.0);
    std::fill_n(headphoneBus[1], n, 0.0);

    // With the internal mixer off, the crossfaders, volumes, meters, limiters and recorder feed
    // below are all skipped, and the volume ramps keep their last value for when the mixer comes
    // back.
    if (!m_internalMixer.load(std::memory_order_relaxed)) {
        // 10. Each deck to its own output pair; the master section rests.
        for (int d = 0; d < DeckCount; ++d) {
            if (external[d].isNull())
                continue;
            addToOutput(external[d].left, deckLeft[d], count);
            addToOutput(external[d].right, deckRight[d], count);
        }
    } else {
        // 11. The crossfader sides.
        bool assigned[DeckCount];
        for (int d = 0; d < DeckCount; ++d) {
            const bool left = m_crossfaderLeft[d].load(std::memory_order_relaxed);
            const bool right = m_crossfaderRight[d].load(std::memory_order_relaxed);
            // A deck may be on both sides and is then added to both. Remembering the assignment
            // here matters because the flags can change during the buffer: read a second time at
            // step 14, they could drop a deck from the mix or add it twice.
            assigned[d] = left || right;
            if (left) {
                addInto(sideA[0], deckLeft[d], count);
                addInto(sideA[1], deckRight[d], count);
            }
            if (right) {
                addInto(sideB[0], deckLeft[d], count);
                addInto(sideB[1], deckRight[d], count);
            }
        }

        // 12-13. The crossfaders, each with the phase within the current beat
        // of its reference deck.
        const double rate = m_sampleRate.load(std::memory_order_relaxed);
        const bool triplet = m_tripletMode.load(std::memory_order_relaxed);
        // Multiplied by a tempo in beats per minute, this gives beats per sample: 120 at a rate of
        // 48000 is 120 / 2880000, one beat in 24000 samples. Without a rate it is 0, which avoids
        // a division by zero.
        const double perMinute = rate > 0.0 ? 1.0 / (rate * 60.0) : 0.0;
        // The reference phase runs over a bar of four beats. Times 4 and without the whole part it
        // is the phase within the beat: 0.3125 of a bar is 1.25 beats, so 0.25 of the current
        // beat.
        m_masterCrossfader.process(sideA, sideB, masterBus, count, std::fmod(m_crossfaderReferencePhase * 4.0, 1.0),
                                   m_crossfaderReferenceTempo * perMinute, triplet);
        if (m_crossfaderToCue.load(std::memory_order_relaxed))
            m_cueCrossfader.process(sideA, sideB, headphoneBus, count, std::fmod(m_beatReferencePhase * 4.0, 1.0),
                                    m_beatReferenceTempo * perMinute, triplet);

        // 14. Decks on neither side bypass the crossfader.
        for (int d = 0; d < DeckCount; ++d) {
            if (assigned[d])
                continue;
            addInto(masterBus[0], deckLeft[d], count);
            addInto(masterBus[1], deckRight[d], count);
        }

        // 15. Master volume, ramped over the buffer to its target.
        const double masterTarget = m_masterVolumeTarget.load(std::memory_order_relaxed);
        // Skipped only when the gain has settled at exactly 1, where multiplying would change
        // nothing. A settled gain of 0.5 still has to be applied to every buffer.
        if (m_masterVolume != masterTarget || masterTarget != 1.0)
            applyRamp(masterBus[0], masterBus[1], count, m_masterVolume, masterTarget);
        // An empty buffer leaves the ramp for the next one.
        if (count > 0)
            m_masterVolume = masterTarget;

        // 16-19. Meter, limiter, recorder, output.
        const bool rms = m_useRmsMeters.load(std::memory_order_relaxed);
        // Measured after the master volume but before the limiter, so the meter shows the level
        // that goes into the limiter, not the level it lets through.
        holdPeak(m_masterPeak, m_masterPeakReset, stereoLevel(masterBus[0], masterBus[1], n, rms));
        const bool limit = m_limiterActive.load(std::memory_order_relaxed)
                           && m_normalQuality.load(std::memory_order_relaxed);
        if (limit)
            m_masterLimiter->process(masterBus[0], masterBus[1], count);
        // The recorder and the master output must take the bus here, after the limiter and before
        // step 20 writes the headphone mix over the same two channels.
        m_recorderFeed->process(masterBus[0], masterBus[1], count);
        if (!master.isNull()) {
            addToOutput(master.left, masterBus[0], count);
            addToOutput(master.right, masterBus[1], count);
        }

        // 20. The headphone mix replaces the master bus.
        const double cueMix = m_cueMix.load(std::memory_order_relaxed);
        // Reads back the output just written, not the bus, so it also holds whatever the output
        // contained before the mix was added. It has to stay after the additions above.
        if (m_splitCue.load(std::memory_order_relaxed) && !master.isNull())
            m_mixBuses->copyMasterOutput(master.left, master.right, count);
        m_mixBuses->mixHeadphones(masterBus[0], masterBus[1], cueMix, count);
        if (m_metronomeActive.load(std::memory_order_relaxed))
            m_metronome->process(masterBus[0], masterBus[1], count, cueMix);

        // 21. Headphone volume over the mix plus the cue crossfader's output;
        // the gain is applied even at 1.
        const double headphoneTarget = m_headphoneVolumeTarget.load(std::memory_order_relaxed);
        // The headphone bus already holds the cue crossfader's output when the crossfader is
        // routed to the cue, and silence otherwise. Adding keeps both parts under the one
        // headphone volume.
        addInto(headphoneBus[0], masterBus[0], count);
        addInto(headphoneBus[1], masterBus[1], count);
        applyRamp(headphoneBus[0], headphoneBus[1], count, m_headphoneVolume, headphoneTarget);
        if (count > 0)
            m_headphoneVolume = headphoneTarget;

        // 22.
        holdPeak(m_headphonePeak, m_headphonePeakReset, stereoLevel(headphoneBus[0], headphoneBus[1], n, rms));
        if (limit)
            m_headphoneLimiter->process(headphoneBus[0], headphoneBus[1], count);
        if (!cue.isNull()) {
            addToOutput(cue.left, headphoneBus[0], count);
            addToOutput(cue.right, headphoneBus[1], count);
        }
    }

    // 23. What the beat clock follows.
    const int32_t masterDeck = m_masterDeck.load(std::memory_order_relaxed);
    masterDeckOut = masterDeck;
    masterJogHeld = false;
    if (isDeck(masterDeck)) {
        const SignalPath& path = *m_signalPaths[masterDeck];
        masterJogHeld = path.isJogHeldWhilePlaying();
        const bool manual = path.isManuallyMoved();
        const bool line = path.isLineMode();
        const bool holds = path.skipProtectionHolds();
        // The tempo handed out also says how much the clock may use. A positive tempo comes with
        // the phase and the next sixteenth; -2 means that only the phase is valid, as for a
        // playing deck just moved by an offset; -1 means that nothing was written, as for a deck
        // moved by hand. Callers must test the tempo before reading the other values.
        if (!manual && (line || (!path.movedByOffset() && !holds))) {
            tempo = path.tempo();
            barPhase = path.barPhase(true, &m_masterPhaseOutOfRange);
            path.nextSixteenth(&nextPointTempo, &nextPointDistance);
        } else if ((!manual && path.isPlaying() && (line || !holds)) || path.lineInputSwitchedOn()) {
            barPhase = path.barPhase(true, &m_masterPhaseOutOfRange);
            tempo = -2.0;
        } else {
            tempo = -1.0;
        }
    } else {
        tempo = -1.0;
    }

    // 24.
    for (const vyr::ref_ptr<SignalPath>& path : m_signalPaths)
        path->clearBufferFlags();
}

void Device::feedCue(int32_t deck, bool pfl, const double* left, const double* right, int32_t count,
                     int32_t samplesToBar, double tempo, bool) noexcept
{
    // A crossfader routed to the cue takes over the headphones from the decks' switches.
    if (!pfl || m_crossfaderToCue.load(std::memory_order_relaxed))
        return;
    // With split cue on, the signal goes to the split bus as well as to the ordinary cue bus, not
    // instead of it.
    if (m_splitCue.load(std::memory_order_relaxed))
        m_mixBuses->addSplitCue(left, right, count);
    m_mixBuses->addCue(deck, left, right, count, samplesToBar, tempo);
}

void Device::updateMasterClock(double& tempo, double& barPhase)
{
    vyr::engine::markAudioThread();
    // Cleared once per pass, after which the barPhase calls may set it. resyncFollowers reads it
    // in the next buffer and then leaves the followers' phase alone, so clearing it later in this
    // method would lose that warning.
    m_masterPhaseOutOfRange = false;
    const int32_t master = m_masterDeck.load(std::memory_order_relaxed);
    const bool established = m_masterEstablished.load(std::memory_order_relaxed);
    // Until a master has been chosen, requested or touched, the path stays null, and the tempo and
    // phase passed in go through unchanged.
    SignalPath* path = established && isDeck(master) ? m_signalPaths[master].get() : nullptr;

    // The phase the beat lines are looked for in: the playing master's own.
    const bool plays = path && path->isPlaying();
    const double deckPhase = plays ? path->barPhase(true, &m_masterPhaseOutOfRange) : barPhase;
    // A playing master is followed by its own phase. While it is moved by hand, the phase passed
    // in is used to look for beat lines, so pushing the record does not set off beats.
    const double a = plays && !path->isManuallyMoved() ? deckPhase : barPhase;
    // Must come before m_masterBarPhase is stored below: the stored value is still the previous
    // phase, and a crossing is found between the two.
    const int beat = beatCrossed(m_masterBarPhase.load(std::memory_order_relaxed), a);

    double masterTempo = tempo;
    double masterPhase = barPhase;
    vyr::ref_ptr<TimeStretchableAudioSource> source = path ? path->source() : nullptr;
    if (source && source->isRunningFreely()) {
        // In the first pass after a manual move the deck's own tempo counts alone; otherwise the
        // higher of it and the external control's tempo. m_wasManuallyMoved still describes the
        // previous pass here, since it is updated further down.
        const double t = m_wasManuallyMoved[master] ? path->tempo()
                                                    : std::max(path->externalControlTempo(), path->tempo());
        masterPhase = deckPhase;
        // A master without a track leaves the tempo as it was.
        masterTempo = t == -1.0 ? m_masterTempo.load(std::memory_order_relaxed) : t;
    }
    m_masterTempo.store(masterTempo, std::memory_order_release);
    m_masterBarPhase.store(masterPhase, std::memory_order_release);
    for (int d = 0; d < DeckCount; ++d)
        m_wasManuallyMoved[d] = m_signalPaths[d]->isManuallyMoved();

    tempo = masterTempo;
    if (beat >= 0)
        if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
            listener->masterBeatChanged(master, beat, masterTempo, masterPhase);
}

// Takes the previous and the new bar phase and answers the beat line passed, or -1. From 0.24 to
// 0.26 is beat 1, and from 0.2 to 0.6 passes two lines and answers the later, 2. A jump between
// the first and last quarter of the bar counts as passing the bar line, beat 0. Backward motion
// counts too: 0.6 to 0.4 answers 2.
int Device::beatCrossed(double p, double a) noexcept
{
    if ((a > 0.75 && p < 0.25) || (p > 0.75 && a < 0.25))
        return 0;
    int beat = -1;
    const double lines[3] = {0.25, 0.5, 0.75};
    for (int i = 0; i < 3; ++i)
        if ((p < lines[i] && lines[i] < a) || (a < lines[i] && lines[i] < p))
            beat = i + 1;
    return beat;
}

// ---- Master deck, references and sync (audio thread)

float Device::audibleTime(int32_t deck) const noexcept
{
    return isDeck(deck) ? m_audibleTime[deck].load(std::memory_order_relaxed) : 0.0f;
}

namespace {

// Scores as the master-deck choice weighs them: time heard, a bonus for
// decks that play freely and a large one past half a minute.
double referenceScore(float audible, bool sync) noexcept
{
    // Ten seconds heard give 110 for a free deck and 10 for a synced one. Past thirty seconds the
    // large bonus outweighs the rest: a synced deck at 40 seconds has 10040 and beats a free one
    // at 20 seconds with 120.
    double score = double(audible);
    if (audible > 0.0f && !sync)
        score += 100.0;
    if (audible > 30.0f)
        score += 10000.0;
    return score;
}

// A deck needs a score above 0 to be chosen, so the answer is -1 when none is heard. The best
// score is kept without its fraction: 110.7 on deck 0 stands as 110, and deck 1 with 110.2 then
// takes the lead.
template <class Penalty>
int32_t bestScore(const float* audible, const bool* sync, Penalty penalty) noexcept
{
    int32_t best = -1;
    long long bestScore = 0;
    for (int d = 0; d < Device::DeckCount; ++d) {
        const double score = referenceScore(audible[d], sync[d]) - penalty(d);
        if (score > double(bestScore)) {
            best = d;
            bestScore = (long long)score;
        }
    }
    return best;
}

} // namespace

int32_t Device::pickReferenceDeck(int32_t current, const float* audible, const bool* sync) noexcept
{
    const int32_t best = bestScore(audible, sync, [](int) { return 0.0; });
    // With no deck heard the answer is -1, even if there was a reference deck before.
    // chooseMasterDeck then gives up the master, while the beat reference falls back to deck 0.
    if (!isDeck(current) || !isDeck(best))
        return best;
    const float t = audible[current];
    // Keeps the current deck against small leads, so that the choice does not flicker. At 8
    // seconds it stays against a rival at 12 but yields to one at 14, and past 30 seconds it stays
    // whatever the rival has. It yields in any case when heard for under a second, or when it is
    // synced and the rival is free.
    if (t >= 1.0f && !(sync[current] && !sync[best]) && (t >= 30.0f || std::fabs(t - audible[best]) <= 5.0f))
        return current;
    return best;
}

int32_t Device::pickCrossfaderReferenceDeck(const float* audible, const bool* sync, const bool* onSide) noexcept
{
    // The penalty puts decks on neither side below 0, where bestScore passes them over. One would
    // have to be heard for some 89900 seconds to overcome it, so in practice the answer is a deck
    // on a side, or -1.
    return bestScore(audible, sync, [onSide](int d) { return onSide[d] ? 0.0 : 100000.0; });
}

// Short silences are forgiven. A deck heard for 40 seconds and faded out for 3 goes on from 40
// when it returns, but after more than 5 seconds unheard it starts again from 0. Stopping the deck
// clears its time at once.
void Device::accountPlayTime(float& audible, float& silent, bool playing, bool heard, float dt) noexcept
{
    if (heard) {
        audible += dt;
        silent = 0.0f;
    } else if (playing) {
        silent += dt;
    } else {
        audible = 0.0f;
    }
    if (!heard && silent > 5.0f)
        audible = 0.0f;
}

void Device::accountPlayTimes(int32_t count)
{
    const double rate = m_sampleRate.load(std::memory_order_relaxed);
    // Written as a negated comparison so that a NaN rate is refused along with 0 and negative
    // ones. Without a valid rate the buffer has no length in seconds, and the play times stay as
    // they are.
    if (!(rate > 0.0))
        return;
    const float dt = float(count) / float(rate);
    const bool internal = m_internalMixer.load(std::memory_order_relaxed);
    for (int d = 0; d < DeckCount; ++d) {
        const SignalPath& path = *m_signalPaths[d];
        float audible = m_audibleTime[d].load(std::memory_order_relaxed);
        if (internal) {
            const bool playing = path.isPlaying() && !path.isLineMode() && path.hasTrack();
            bool heard = playing && path.volume() > 0.05;
            // The gain of the deck's crossfader side decides whether it is really heard. A deck on
            // both sides is judged by side A; one on neither side needs only its own volume.
            if (heard && m_crossfaderLeft[d].load(std::memory_order_relaxed))
                heard = m_masterCrossfader.sideAGain() > 0.05;
            else if (heard && m_crossfaderRight[d].load(std::memory_order_relaxed))
                heard = m_masterCrossfader.sideBGain() > 0.05;
            accountPlayTime(audible, m_silentTime[d], playing, heard, dt);
        } else {
            // Without the internal mixer there are no volumes or side gains to judge by, so
            // playing counts as heard, and a stop clears the time without any grace.
            audible = path.isPlaying() && !path.isLineMode() ? audible + dt : 0.0f;
        }
        m_audibleTime[d].store(audible, std::memory_order_relaxed);
    }
}

void Device::chooseMasterDeck()
{
    float audible[DeckCount];
    bool sync[DeckCount];
    bool onSide[DeckCount];
    for (int d = 0; d < DeckCount; ++d) {
        audible[d] = m_audibleTime[d].load(std::memory_order_relaxed);
        sync[d] = m_syncEnabled[d].load(std::memory_order_relaxed);
        onSide[d] = m_crossfaderLeft[d].load(std::memory_order_relaxed)
                    || m_crossfaderRight[d].load(std::memory_order_relaxed);
    }

    if (m_autoMasterDeck.load(std::memory_order_relaxed)) {
        const int32_t current = m_masterDeck.load(std::memory_order_relaxed);
        const int32_t candidate = pickReferenceDeck(current, audible, sync);
        if (candidate != current) {
            m_masterEstablished.store(true, std::memory_order_release);
            // Read before setMasterDeck clears it.
            const bool wasFollowing = isDeck(candidate) && m_signalPaths[candidate]->isFollowing();
            // Stored before the decks and the listener are told and before updateSyncFollowers
            // runs, since that method reads m_masterDeck to decide which deck must not follow.
            m_masterDeck.store(candidate, std::memory_order_release);
            if (isDeck(current))
                m_signalPaths[current]->setMasterDeck(false);
            if (isDeck(candidate))
                m_signalPaths[candidate]->setMasterDeck(true);
            if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
                listener->masterDeckChanged(candidate);
            // A deck that followed the old master has been playing at the master's tempo. Now that
            // it leads, its own speed is set to give that same tempo, so the followers hear no
            // jump. A deck under external control takes its speed from there and is left alone.
            if (wasFollowing && isDeck(current) && !m_externalControl[candidate].load(std::memory_order_relaxed))
                repitchNewMaster(candidate);
            updateSyncFollowers(true);
        }
    }

    const int32_t beat = pickReferenceDeck(m_beatReferenceDeck.load(std::memory_order_relaxed), audible, sync);
    // No candidate becomes deck 0, because updateBeatReferences uses both reference decks as array
    // indices without a check. Storing -1 here would read outside the array.
    m_beatReferenceDeck.store(beat < 0 ? 0 : beat, std::memory_order_relaxed);
    const int32_t crossfader = pickCrossfaderReferenceDeck(audible, sync, onSide);
    m_crossfaderReferenceDeck.store(crossfader < 0 ? 0 : crossfader, std::memory_order_relaxed);
}

void Device::repitchNewMaster(int32_t deck)
{
    SignalPath& path = *m_signalPaths[deck];
    const double detected = path.detectedTempo();
    // A deck without a detected tempo cannot be pitched to anything, so its speed stays as it is.
    // The negated test also catches NaN and keeps the division below from running on 0.
    if (!(detected > 0.0))
        return;
    // With the master at 126 and a track detected at 120, the ratio is 1.05.
    const double ratio = m_masterTempo.load(std::memory_order_relaxed) / detected;
    path.setSpeed(ratio, false, false);
    if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
        listener->speedChanged(deck, path.speed(), false, ratio);
}

void Device::updateBeatReferences()
{
    // The phases are taken before any deck renders, so the signal paths and, later in the same
    // buffer, the crossfaders all work from the same moment.
    const SignalPath& beat = *m_signalPaths[m_beatReferenceDeck.load(std::memory_order_relaxed)];
    m_beatReferencePhase = beat.barPhase(false);
    m_beatReferenceTempo = beat.tempo();
    m_beatReferencePlaying = beat.isPlaying();
    const SignalPath& crossfader = *m_signalPaths[m_crossfaderReferenceDeck.load(std::memory_order_relaxed)];
    m_crossfaderReferencePhase = crossfader.barPhase(false);
    m_crossfaderReferenceTempo = crossfader.tempo();
    m_crossfaderReferencePlaying = crossfader.isPlaying();
    for (const vyr::ref_ptr<SignalPath>& path : m_signalPaths)
        path->setMasterBeatInfo(m_beatReferencePhase, m_beatReferenceTempo, m_beatReferencePlaying);

    const int32_t mode = m_syncMode.load(std::memory_order_relaxed);
    if (m_metronomeActive.load(std::memory_order_relaxed))
        m_metronome->update(m_masterTempo.load(std::memory_order_relaxed),
                            m_masterBarPhase.load(std::memory_order_relaxed), mode);
    // The exchange clears the flag, so each change is reported once, either here or in
    // deckStateChanged, whichever comes first. resyncFollowers runs after this method, so what it
    // finds is told in the next buffer.
    if (m_syncStateReported.exchange(false, std::memory_order_acq_rel))
        if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
            listener->referenceStateChanged(mode);
}

void Device::resyncFollowers()
{
    // While sync-all is off, each buffer renews the speed hold: a deck that neither follows, plays
    // its line input nor is moved by hand aims at its own grid tempo. For other decks the target
    // is withdrawn, with -1 for none.
    if (!m_syncAll.load(std::memory_order_relaxed)) {
        for (int d = 0; d < DeckCount; ++d) {
            SignalPath& path = *m_signalPaths[d];
            if (m_speedHold[d].load(std::memory_order_relaxed) && !path.isLineMode() && !path.isFollowing()
                && !m_manualMove[d].load(std::memory_order_relaxed))
                path.setSyncTarget(path.gridTempo(), true);
            else
                path.setSyncTarget(-1.0, false);
        }
    }

    const int32_t master = m_masterDeck.load(std::memory_order_relaxed);
    const int32_t mode = m_syncMode.load(std::memory_order_relaxed);
    const double tempo = m_masterTempo.load(std::memory_order_relaxed);
    const double phase = m_masterBarPhase.load(std::memory_order_relaxed);
    for (int d = 0; d < DeckCount; ++d) {
        SignalPath& path = *m_signalPaths[d];
        // A deck moved by hand or playing its line input keeps its mark for
        // the first buffer after.
        if (!path.isFollowing() || !m_deckResync[d].load(std::memory_order_relaxed)
            || m_manualMove[d].load(std::memory_order_relaxed) || path.isLineMode())
            continue;
        // The phase is moved only when there is a running beat to meet. With another deck as
        // master both must be playing; otherwise the deck itself must be. A seek on the deck that
        // sets the phase, or a master phase out of range, also leaves it, and then only the tempo
        // is matched.
        const bool otherMaster = isDeck(master) && master != d;
        bool keepPhase = m_masterPhaseOutOfRange;
        if (!keepPhase)
            keepPhase = otherMaster ? !(m_signalPaths[master]->isPlaying() && path.isPlaying()) : !path.isPlaying();
        if (!keepPhase)
            keepPhase = m_signalPaths[otherMaster ? master : d]->isSeeking();
        int type = mode;
        if (!keepPhase) {
            if (path.shortLoopLength(mode != 0, false) == -1) {
                m_syncStateReported.store(false, std::memory_order_relaxed);
            } else {
                // In a short loop the global sync mode is overridden. Mode 0 gives type 1 when the
                // second, narrower query finds no length; in the other cases the type is 2. The
                // flag then lets the listener be told about it.
                type = mode == 0 && path.shortLoopLength(true, true) == -1 ? 1 : 2;
                m_syncStateReported.store(true, std::memory_order_relaxed);
            }
        }
        // Cleared before the sync is made, so that a mark set by another thread during syncTo
        // survives for the next buffer instead of being wiped out.
        m_deckResync[d].store(false, std::memory_order_relaxed);
        path.syncTo(tempo, phase, type, keepPhase, false);
    }
}

// Runs on the audio thread at the start of a buffer. With the automatic choice on,
// chooseMasterDeck follows in the same buffer with this deck as its current one, and may replace
// it at once if it has not been heard long enough.
void Device::applyMasterDeckRequest(int32_t request)
{
    const int32_t previous = m_masterDeck.load(std::memory_order_relaxed);
    m_masterEstablished.store(true, std::memory_order_release);
    if (request == -1) {
        if (isDeck(previous))
            m_signalPaths[previous]->setMasterDeck(false);
        m_masterDeck.store(-1, std::memory_order_release);
    } else if (isDeck(request)) {
        if (isDeck(previous) && previous != request)
            m_signalPaths[previous]->setMasterDeck(false);
        m_masterDeck.store(request, std::memory_order_release);
        m_signalPaths[request]->setMasterDeck(true);
        // A synced deck taking over is pitched to the running master tempo.
        if (m_syncEnabled[request].load(std::memory_order_relaxed)
            && !m_externalControl[request].load(std::memory_order_relaxed))
            repitchNewMaster(request);
    } else {
        return;
    }
    updateSyncFollowers(true);
}

// Brings each path in line with its sync switch and the master. A synced deck other than the
// master starts to follow and is marked for re-sync; one already following is marked again only
// with force, used when the master changes. The remaining decks, the master among them, stop
// following, and the listener is told so each time, even if nothing changed.
void Device::updateSyncFollowers(bool force)
{
    vyr::ref_ptr<EngineListener> listener = m_listener.lock();
    const int32_t master = m_masterDeck.load(std::memory_order_relaxed);
    for (int d = 0; d < DeckCount; ++d) {
        SignalPath& path = *m_signalPaths[d];
        if (m_syncEnabled[d].load(std::memory_order_relaxed) && d != master) {
            if (!path.isFollowing()) {
                path.setSyncActive(true);
                m_deckResync[d].store(true, std::memory_order_relaxed);
                if (listener)
                    listener->syncFollowChanged(d, true, false);
            } else if (force) {
                m_deckResync[d].store(true, std::memory_order_relaxed);
            }
        } else {
            path.setSyncActive(false);
            if (listener)
                listener->syncFollowChanged(d, false, d == master);
        }
    }
}

// ---- Main thread

void Device::idle()
{
    for (const vyr::ref_ptr<SignalPath>& path : m_signalPaths)
        path->idle();
    m_recorderFeed->idle();
    // Follows the output rate even while off; twice while it clicks.
    m_metronome->idle();
    if (m_metronomeActive.load(std::memory_order_relaxed))
        m_metronome->idle();

    // The displayed meters fall by the decay per pass and jump up to any
    // higher level held since the last one.
    const double decay = m_meterDecay.load(std::memory_order_relaxed);
    auto show = [decay](double held, double shown) {
        // A meter falls by one decay per pass but rises at once. Shown at 0.9 with a decay of 0.05
        // and 0.5 held, it goes to 0.85; with 0.95 held it jumps to 0.95. Levels under 0.00001
        // count as silence, so it can reach 0.
        const double v = held < 0.00001 ? 0.0 : held;
        return std::max(v, std::max(0.0, shown - decay));
    };
    vyr::ref_ptr<EngineListener> listener = m_listener.lock();
    // Only changes are told: every observer keeps the level it was told.
    m_masterMeter = show(m_masterPeak.load(std::memory_order_acquire), m_masterMeter);
    if (listener && m_masterMeter != m_reportedMasterMeter) {
        m_reportedMasterMeter = m_masterMeter;
        listener->masterMeterChanged(m_masterMeter);
    }
    // Asked for after the peak was read, so the next buffer starts a new hold. The peak itself
    // stays until the audio thread acts on the request, which it does only while the mixer section
    // runs.
    m_masterPeakReset.store(true, std::memory_order_release);
    m_headphoneMeter = show(m_headphonePeak.load(std::memory_order_acquire), m_headphoneMeter);
    if (listener && m_headphoneMeter != m_reportedHeadphoneMeter) {
        m_reportedHeadphoneMeter = m_headphoneMeter;
        listener->cueMeterChanged(m_headphoneMeter);
    }
    m_headphonePeakReset.store(true, std::memory_order_release);

    m_masterLimiter->idle();
    m_headphoneLimiter->idle();
    // Objects the audio thread has finished with are destroyed here, on the main thread, so that
    // freeing memory does not hold up a buffer.
    m_releaseQueue.releaseDue();
}

void Device::tick(double now, double, ZorletTimer*)
{
    // The interval is the property's value times 0.001, so 500 waits for 0.5 on the timer's clock.
    // Marking is all that happens here; the next buffer does the aligning and so corrects what the
    // followers have drifted.
    if (now - m_lastTickTime > m_tickInterval) {
        m_lastTickTime = now;
        markSyncedDecksChanged();
    }
}

void Device::retire(vyr::ref_ptr<vyr::refcounted> object)
{
    m_releaseQueue.retire(std::move(object));
}

void Device::stateChanged(Property* property)
{
    vyr::ref_ptr<Translator> t = property ? property->translator() : nullptr;
    if (!t)
        return;
    if (property == m_limiterActiveProperty.get()) {
        m_limiterActive.store(t->toBool(), std::memory_order_relaxed);
    } else if (property == m_useRmsMetersProperty.get()) {
        m_useRmsMeters.store(t->toBool(), std::memory_order_relaxed);
    } else if (property == m_meterDecayProperty.get()) {
        m_meterDecay.store(double(t->toFloat()), std::memory_order_relaxed);
    } else if (property == m_timeStretchModeProperty.get()) {
        // Stored before the reloads, since they are what puts the mode to use. Decks with no track
        // have an empty path and are skipped; they take the mode with their next load.
        m_timeStretchMode.store(t->toInt(), std::memory_order_relaxed);
        // The new mode takes effect through a fresh source for every loaded deck.
        for (const vyr::ref_ptr<SignalPath>& path : m_signalPaths) {
            const juce::String file = path->trackPath();
            if (file.isNotEmpty())
                path->reload(file);
        }
    }
}

// ---- The decks' notifications

bool Device::follows(int32_t deck) const
{
    return isDeck(deck) && m_signalPaths[deck]->isFollowing();
}

void Device::addCueSource(int32_t deck)
{
    m_mixBuses->setPfl(deck);
}

void Device::removeCueSource(int32_t deck)
{
    m_mixBuses->clearPfl(deck);
}

void Device::markDeckChanged(int32_t deck)
{
    // Decks that do not follow are not marked, so a mark cannot lie waiting and act by surprise
    // when the deck is synced later. updateSyncFollowers sets its own mark at that point.
    if (follows(deck))
        m_deckResync[deck].store(true, std::memory_order_relaxed);
}

void Device::markSyncedDecksChanged()
{
    for (int d = 0; d < DeckCount; ++d)
        markDeckChanged(d);
}

void Device::deckStateChanged(int32_t deck)
{
    // The pending report goes out before the deck number is checked, so it is delivered even for a
    // call without a valid deck.
    if (m_syncStateReported.exchange(false, std::memory_order_acq_rel))
        if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
            listener->referenceStateChanged(m_syncMode.load(std::memory_order_relaxed));
    if (!isDeck(deck))
        return;
    markDeckChanged(deck);
    if (deck == m_masterDeck.load(std::memory_order_relaxed))
        m_masterEstablished.store(true, std::memory_order_release);
}

void Device::copyDeck(int32_t from, int32_t to)
{
    if (!isDeck(from) || !isDeck(to))
        return;
    // Taken by the audio thread at its next buffer, from where the deck from
    // plays then. Made here, the copy would land behind by what that deck
    // played before the move reached the audio thread, and the bar alignment
    // would measure from where the deck to stood before the move, taking it
    // back there.
    m_pendingCopyFrom[to].store(from, std::memory_order_release);
}

bool Device::deckCopyPending(int32_t to) const noexcept
{
    // Stays true until the audio thread takes the request at the start of a buffer, so a caller
    // can wait for the copy to be picked up.
    return isDeck(to) && m_pendingCopyFrom[to].load(std::memory_order_acquire) != -1;
}

void Device::applyDeckCopies()
{
    for (int to = 0; to < DeckCount; ++to) {
        // Taking the request also clears it, so a copy is made once. A second request for the same
        // target before the buffer replaces the first.
        const int32_t from = m_pendingCopyFrom[to].exchange(-1, std::memory_order_acq_rel);
        if (!isDeck(from))
            continue;
        SignalPath& source = *m_signalPaths[from];
        SignalPath& target = *m_signalPaths[to];
        const int position = source.getPosition();
        // A negative position means that the source deck has none to give; the target then keeps
        // its place and takes only the tempo and phase. The position is set first because syncTo
        // aligns the deck from where it stands.
        if (position >= 0)
            target.setPosition(position);
        target.syncTo(source.tempo(), source.barPhase(), 0, false, true);
    }
}

template <class F>
void Device::forDecksWithTheSameFile(int32_t deck, F&& f)
{
    if (!isDeck(deck))
        return;
    const juce::String file = m_signalPaths[deck]->trackPath();
    // Without this test all decks with nothing loaded would count as sharing a file, since their
    // paths are equally empty. The comparison is on the path text, so the same file reached by
    // another path does not match.
    if (file.isEmpty())
        return;
    for (int d = 0; d < DeckCount; ++d)
        if (d != deck && m_signalPaths[d]->trackPath() == file)
            f(*m_signalPaths[d]);
}

void Device::shareQuickCueClear(int32_t deck, uint64_t stamp)
{
    forDecksWithTheSameFile(deck, [stamp](SignalPath& path) { path.clearQuickCuesShared(stamp); });
}

void Device::shareQuickCue(int32_t deck, int32_t index, int32_t frame, uint64_t stamp)
{
    forDecksWithTheSameFile(deck, [&](SignalPath& path) { path.setQuickCueAt(index, frame, stamp); });
}

void Device::setManualMove(int32_t deck, bool moving)
{
    if (isDeck(deck))
        m_manualMove[deck].store(moving, std::memory_order_relaxed);
}

void Device::setSyncModeFromDeck(int32_t mode)
{
    // The mode is stored before the followers are marked, so that the buffer that takes up a mark
    // finds the new mode.
    m_syncMode.store(mode, std::memory_order_relaxed);
    markSyncedDecksChanged();
}

void Device::setRelativeModeNotify(int32_t deck, bool relative)
{
    if (!isDeck(deck))
        return;
    if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
        listener->relativeModeChanged(deck, relative);
    m_signalPaths[deck]->setRelativeMode(relative);
}

// ---- Settings

void Device::setInternalMixer(bool internal)
{
    m_internalMixer.store(internal, std::memory_order_relaxed);
    if (!internal) {
        // The meters fall back to silence instead of holding the last level.
        m_masterPeak.store(0.0, std::memory_order_relaxed);
        m_headphonePeak.store(0.0, std::memory_order_relaxed);
    }
}

void Device::setCrossfaderStyle(int32_t style)
{
    m_crossfaderStyle.store(style, std::memory_order_relaxed);
    // While the crossfader drives the cue, the master crossfader keeps the style it had. The new
    // one is only remembered, and setCrossfaderPfl applies it when the crossfader returns.
    if (!m_crossfaderToCue.load(std::memory_order_relaxed))
        m_masterCrossfader.setStyle(style);
    m_cueCrossfader.setStyle(style);
}

void Device::setCrossfaderStyleOption(int8_t option)
{
    m_crossfaderOption.store(option, std::memory_order_relaxed);
    if (!m_crossfaderToCue.load(std::memory_order_relaxed))
        m_masterCrossfader.setOption(option);
    m_cueCrossfader.setOption(option);
}

void Device::setCrossfaderPfl(bool toCue)
{
    // The exchange answers the previous routing, so the style is handed back only on a real change
    // from cue to master and not on a repeated call.
    const bool was = m_crossfaderToCue.exchange(toCue, std::memory_order_relaxed);
    if (was && !toCue) {
        // The master crossfader takes the style back; its side gains stay
        // until the crossfader moves.
        m_masterCrossfader.setStyle(m_crossfaderStyle.load(std::memory_order_relaxed));
        m_masterCrossfader.setOption(int8_t(m_crossfaderOption.load(std::memory_order_relaxed)));
    }
}

void Device::setCrossfaderPosition(double position)
{
    // Clamping would let NaN through, and it would then spread into both side gains, so values
    // that are not finite are refused before that.
    if (!std::isfinite(position))
        return;
    m_crossfaderPosition.store(std::clamp(position, 0.0, 1.0), std::memory_order_relaxed);
    applyCrossfaderPosition();
}

void Device::applyCrossfaderPosition()
{
    const double x = m_crossfaderPosition.load(std::memory_order_relaxed);
    // The gains run in opposite directions: at 0.25 side A has 0.75 and side B 0.25. A transform
    // holds its side at full gain wherever the fader stands, and the other side goes on following
    // the fader.
    const double gainA = m_transformLeft.load(std::memory_order_relaxed) ? 1.0 : 1.0 - x;
    const double gainB = m_transformRight.load(std::memory_order_relaxed) ? 1.0 : x;
    m_cueCrossfader.setSideGains(gainA, gainB);
    if (!m_crossfaderToCue.load(std::memory_order_relaxed)) {
        m_masterCrossfader.setSideGains(gainA, gainB);
        m_masterCrossfaderPosition.store(x, std::memory_order_relaxed);
    }
}

void Device::setCrossfaderCurve(double curve)
{
    m_crossfaderCurve.store(curve, std::memory_order_relaxed);
    m_masterCrossfader.setCurve(curve);
    m_cueCrossfader.setCurve(curve);
}

void Device::setCrossfaderTransform(bool left)
{
    // The two flags are set as a pair, so starting a transform on one side ends it on the other.
    m_transformLeft.store(left, std::memory_order_relaxed);
    m_transformRight.store(!left, std::memory_order_relaxed);
    applyCrossfaderPosition();
}

void Device::resetCrossfaderTransform()
{
    m_transformLeft.store(false, std::memory_order_relaxed);
    m_transformRight.store(false, std::memory_order_relaxed);
    applyCrossfaderPosition();
}

void Device::setMasterVolume(double volume)
{
    // Only the target changes here; process moves the gain to it over its next buffer, which
    // avoids a click. A value that is not finite would stay in the ramp's starting gain and spoil
    // the mix, so it is ignored.
    if (std::isfinite(volume))
        m_masterVolumeTarget.store(volume, std::memory_order_relaxed);
}

void Device::setHeadphoneVolume(double volume)
{
    if (std::isfinite(volume))
        m_headphoneVolumeTarget.store(volume, std::memory_order_relaxed);
}

void Device::setCueMix(double mix)
{
    // Outside 0..1 the mix law takes roots of negative numbers.
    if (std::isfinite(mix))
        m_cueMix.store(std::clamp(mix, 0.0, 1.0), std::memory_order_relaxed);
}

void Device::setSplitCue(bool split)
{
    m_splitCue.store(split, std::memory_order_relaxed);
    m_mixBuses->setSplitCue(split);
}

void Device::setMetronomeActive(bool active)
{
    m_metronomeActive.store(active, std::memory_order_relaxed);
    if (active)
        m_metronome->start();
    else
        m_metronome->stop();
}

void Device::setMetronomeSamplePath(const juce::String& path)
{
    m_metronome->setSamplePath(path);
}

void Device::setDeckCrossfaderLeft(int32_t deck, bool on)
{
    // Left and right are separate switches. Setting one does not clear the other, so moving a deck
    // across takes two calls, and clearing both makes it bypass the crossfader.
    if (isDeck(deck))
        m_crossfaderLeft[deck].store(on, std::memory_order_relaxed);
}

void Device::setDeckCrossfaderRight(int32_t deck, bool on)
{
    if (isDeck(deck))
        m_crossfaderRight[deck].store(on, std::memory_order_relaxed);
}

void Device::setDeckSync(int32_t deck, bool on)
{
    if (!isDeck(deck))
        return;
    // Stored first because updateSyncFollowers reads it. That call is made without force, so
    // switching one deck does not re-align the others; deckStateChanged then marks this deck if it
    // now follows.
    m_syncEnabled[deck].store(on, std::memory_order_relaxed);
    updateSyncFollowers(false);
    deckStateChanged(deck);
}

void Device::setMasterDeck(int32_t deck)
{
    // Only -1 and real decks may enter the slot. The value -2 is kept to mean "no request", and
    // the change itself is left to the audio thread.
    if (deck == -1 || isDeck(deck))
        m_pendingMasterDeck.store(deck, std::memory_order_release);
}

void Device::setAutoMasterDeck(bool on)
{
    m_autoMasterDeck.store(on, std::memory_order_relaxed);
}

void Device::setClockSourceDeck(int32_t deck)
{
    if (deck == -1 || isDeck(deck))
        m_clockSourceDeck.store(deck, std::memory_order_relaxed);
}

void Device::setRecordingFile(const juce::String& path, bool freeTake)
{
    m_recorderFeed->setFile(path, freeTake);
}

bool Device::setRecording(bool on)
{
    // Stopping always answers true, while starting answers what the recorder feed reports, so a
    // false means that recording did not begin.
    if (!on) {
        m_recorderFeed->stop();
        return true;
    }
    return m_recorderFeed->start();
}

void Device::applyTimecodeInput(int32_t deck)
{
    const int32_t input = std::clamp<int32_t>(m_timecodeInput[deck].load(std::memory_order_relaxed), 0,
                                              DeckCount - 1);
    // The deck chooses the input, but control type, power threshold and lead-in belong to the
    // input. Two decks on the same input therefore share one calibration.
    m_signalPaths[deck]->setTimecodeChannel(input, m_timecodeControlType[input].load(std::memory_order_relaxed),
                                            m_timecodePowerThreshold[input].load(std::memory_order_relaxed),
                                            m_timecodeLeadIn[input].load(std::memory_order_relaxed));
}

// Shared by the three calibration setters, each passing the array it owns. The value is stored
// before the decks are told, since applyTimecodeInput reads it back from there.
void Device::setInputCalibration(std::atomic<int32_t>* values, int32_t input, int32_t value)
{
    if (!isDeck(input))
        return;
    values[input].store(value, std::memory_order_relaxed);
    // Every deck reading that input hears it again with the new value.
    for (int d = 0; d < DeckCount; ++d)
        if (m_timecodeInput[d].load(std::memory_order_relaxed) == input)
            applyTimecodeInput(d);
}

void Device::setTimecodeControlType(int32_t input, int32_t value)
{
    setInputCalibration(m_timecodeControlType, input, value);
}

void Device::setTimecodePowerThreshold(int32_t input, int32_t value)
{
    setInputCalibration(m_timecodePowerThreshold, input, value);
}

void Device::setTimecodeLeadIn(int32_t input, int32_t value)
{
    setInputCalibration(m_timecodeLeadIn, input, value);
}

void Device::setTimecodeChannel(int32_t deck, int32_t input)
{
    if (!isDeck(deck) || !isDeck(input))
        return;
    m_timecodeInput[deck].store(input, std::memory_order_relaxed);
    applyTimecodeInput(deck);
}

void Device::setExternalControl(int32_t deck, bool on, bool resetSpeeds)
{
    if (!isDeck(deck))
        return;
    m_externalControl[deck].store(on, std::memory_order_relaxed);
    SignalPath& path = *m_signalPaths[deck];
    // The speeds are reset before external control is switched, so the path starts the new state
    // from the reset values. The remembered relative mode goes along, just as setRelativeSpeedMode
    // sends the remembered external control, and so neither setter undoes the other.
    if (resetSpeeds)
        path.resetSpeeds();
    path.setExternalControl(on, false, m_relativeSpeedMode[deck].load(std::memory_order_relaxed));
}

void Device::setRelativeSpeedMode(int32_t deck, bool on)
{
    if (!isDeck(deck))
        return;
    m_relativeSpeedMode[deck].store(on, std::memory_order_relaxed);
    m_signalPaths[deck]->setExternalControl(m_externalControl[deck].load(std::memory_order_relaxed), false, on);
}

void Device::setSpeedHold(int32_t deck, bool on)
{
    if (!isDeck(deck))
        return;
    m_speedHold[deck].store(on, std::memory_order_relaxed);
    SignalPath& path = *m_signalPaths[deck];
    // Takes effect at once instead of with the next buffer. With sync-all off, resyncFollowers
    // then sets the target again each buffer by its stricter conditions, so a following deck does
    // not keep this one.
    if (on)
        path.setSyncTarget(path.gridTempo(), true);
    else
        path.setSyncTarget(-1.0, false);
}

void Device::setTripletMode(bool on)
{
    m_tripletMode.store(on, std::memory_order_relaxed);
    for (const vyr::ref_ptr<SignalPath>& path : m_signalPaths)
        path->setTripletMode(on);
}

void Device::setSyncMode(int32_t mode)
{
    m_syncMode.store(mode, std::memory_order_relaxed);
    markSyncedDecksChanged();
}

void Device::setNormalQuality(bool normal)
{
    m_normalQuality.store(normal, std::memory_order_relaxed);
}

void Device::setSyncAll(bool on)
{
    m_syncAll.store(on, std::memory_order_relaxed);
    // Only switching on is passed to the paths. Once it is off, resyncFollowers takes up setting
    // each deck's target again, buffer by buffer.
    if (on)
        for (const vyr::ref_ptr<SignalPath>& path : m_signalPaths)
            path->setSyncAll(true);
}

// ---- Reading back

SignalPath* Device::signalPath(int32_t deck) const noexcept
{
    // A bare pointer, valid as long as the device lives, since the device holds the reference.
    // Callers must be ready for null when the number is not a deck.
    return isDeck(deck) ? m_signalPaths[deck].get() : nullptr;
}

bool Device::deckOnCrossfaderLeft(int32_t deck) const noexcept
{
    return isDeck(deck) && m_crossfaderLeft[deck].load(std::memory_order_relaxed);
}

bool Device::deckOnCrossfaderRight(int32_t deck) const noexcept
{
    return isDeck(deck) && m_crossfaderRight[deck].load(std::memory_order_relaxed);
}

bool Device::syncEnabled(int32_t deck) const noexcept
{
    return isDeck(deck) && m_syncEnabled[deck].load(std::memory_order_relaxed);
}

bool Device::deckResync(int32_t deck) const noexcept
{
    // True while a mark is still waiting, which can last for many buffers if the deck is moved by
    // hand or plays its line input.
    return isDeck(deck) && m_deckResync[deck].load(std::memory_order_relaxed);
}

int32_t Device::timecodeInput(int32_t deck) const noexcept
{
    return isDeck(deck) ? m_timecodeInput[deck].load(std::memory_order_relaxed) : -1;
}
