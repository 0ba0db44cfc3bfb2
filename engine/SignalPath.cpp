#include "engine/SignalPath.h"

#include "core/ZorletTimer.h"
#include "effects/StereoBlock.h"
#include "engine/AudioThreadMark.h"
#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "engine/FrameCast.h"
#include "engine/SkipProtectionTimer.h"
#include "engine/TimeStretchableAudioSource.h"
#include "media/AudioHelpers.h"
#include "media/BeatDetector.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace {

constexpr double DenormalOffset = 1e-30;
constexpr double DefaultLowCrossover = 250.0;
constexpr double DefaultHighCrossover = 5000.0;
// How far (ms of the record) a reading may lie from where the last one said
// the record would be before it counts as a skip.
constexpr double SkipDistance = 155.03;
constexpr double StopHoldSeconds = 0.4;

double hiResMilliseconds() { return juce::Time::getMillisecondCounterHiRes(); }

// The decks whose doubling's own calls this thread makes (one bit a deck).
thread_local uint32_t t_doublingCopies = 0;

// The press this thread runs at a doubling's place: one the doubling held,
// or one made before the audio thread took the moves of those it released.
struct DoublingPressRun
{
    const SignalPath* deck;
    int sourceAt;
    bool sourcePlays;
    uint64_t stamp;
    // When it was pressed (SignalPath::now), and how many frames a
    // millisecond the doubled deck played then.
    double atMs;
    double framesPerMs;
};
thread_local const DoublingPressRun* t_doublingPress = nullptr;

// The press this thread runs at deck's doubling's place, if it runs one.
const DoublingPressRun* pressRunOn(const SignalPath* deck) noexcept
{
    return t_doublingPress && t_doublingPress->deck == deck ? t_doublingPress : nullptr;
}

// Runs a press at its doubling's place on this thread while it lives.
struct DoublingPressScope
{
    explicit DoublingPressScope(const DoublingPressRun* run) : outer(t_doublingPress) { t_doublingPress = run; }
    ~DoublingPressScope() { t_doublingPress = outer; }
    DoublingPressScope(const DoublingPressScope&) = delete;
    DoublingPressScope& operator=(const DoublingPressScope&) = delete;
    const DoublingPressRun* const outer;
};

} // namespace

struct SignalPath::Scratch : vyr::refcounted
{
    explicit Scratch(int32_t n)
        : left(std::size_t(n), 0.0), right(std::size_t(n), 0.0), sendLeft(std::size_t(n), 0.0),
          sendRight(std::size_t(n), 0.0)
    {
    }
    std::vector<double> left, right;
    std::vector<double> sendLeft, sendRight;  // the copy the serial effects work on
};

// The source and, off the audio thread, the count that keeps it and its grid
// alive for the operation.
struct SignalPath::Held
{
    vyr::ref_ptr<TimeStretchableAudioSource> hold;
    TimeStretchableAudioSource* source = nullptr;
    vyr::ref_ptr<BeatDetector> gridHold;
    const BeatDetector* grid = nullptr;
};

void SignalPath::markAudioThread() noexcept { vyr::engine::markAudioThread(); }

template <class Fn>
void SignalPath::onMainThread(Fn fn)
{
    if (m_timer && !m_timer->onMainThread()) {
        vyr::ref_ptr<SignalPath> self(this);
        m_timer->postToIdle([self, fn] { fn(); });
        return;
    }
    fn();
}

SignalPath::SignalPath(int deckIndex, EngineListener* listener, Device* device, int, ZorletTimer* timer)
    : m_deck(deckIndex), m_listener(listener), m_device(device), m_timer(timer)
{
    StateMap* map = listener ? listener->stateMap() : nullptr;
    m_kills = std::make_unique<DeckEqualizerKills>(&m_equalizer, map);
    m_rack = std::make_unique<EffectsRack>(deckIndex, listener, device, 0);
    // The master section's default crossovers until its properties report.
    m_equalizer.setLowFrequency(DefaultLowCrossover);
    m_equalizer.setHighFrequency(DefaultHighCrossover);
    replaceSource(true);
    m_lossTimer = std::make_unique<ZorletTimer::Receiver<SkipProtectionTimer>>(timer, this, m_skipProtectionTime.load());
    m_stopTimer = std::make_unique<ZorletTimer::Receiver<SkipProtectionTimer>>(timer, this, StopHoldSeconds);
    m_holdTimer =
        std::make_unique<ZorletTimer::Receiver<SkipProtectionTimer>>(timer, this, m_freeWheelTimeout.load() / 1000.0);
    if (map) {
        // The kill depths are read by the kills when a kill goes on.
        m_highFrequencyProperty = map->property("/Engine/Master/HighEqFrequency");
        m_highKillProperty = map->property("/Engine/Master/HighKillAttenuation");
        m_midKillProperty = map->property("/Engine/Master/MediumKillAttenuation");
        m_lowFrequencyProperty = map->property("/Engine/Master/LowEqFrequency");
        m_lowKillProperty = map->property("/Engine/Master/LowKillAttenuation");
        m_rmsProperty = map->property("/Constants/UseRMSMeters");
        m_decayProperty = map->property("/Constants/MeterDecay");
        m_skipTimeProperty = map->property("/Constants/SkipProtectionTime");
        m_sharpnessProperty = map->property("/Constants/VinylCutoffSharpness");
        m_smoothingProperty = map->property("/Constants/ExternalControlSpeedSmoothing");
        m_freeWheelProperty = map->property("/Constants/FreeWheelTimeout");
        for (Property* p : {m_highFrequencyProperty.get(), m_highKillProperty.get(), m_midKillProperty.get(),
                            m_lowFrequencyProperty.get(), m_lowKillProperty.get(), m_rmsProperty.get(),
                            m_decayProperty.get(), m_skipTimeProperty.get(), m_sharpnessProperty.get(),
                            m_smoothingProperty.get(), m_freeWheelProperty.get()})
            p->addObserver(this);
    }
}

SignalPath::~SignalPath()
{
    stopObserving();
    // Each takes itself off the engine timer, waiting for a tick under way.
    m_lossTimer.reset();
    m_stopTimer.reset();
    m_holdTimer.reset();
    vyr::ref_ptr<TimeStretchableAudioSource> old;
    {
        std::lock_guard<std::mutex> lock(m_sourceLock);
        old = std::move(m_sourceHold);
        m_source.store(nullptr);
    }
    if (old)
        old->pause();
}

void SignalPath::stateChanged(Property* property)
{
    vyr::ref_ptr<Translator> t = property ? property->translator() : nullptr;
    if (!t)
        return;
    // Only the first crossover values count: moving a crossover under a
    // playing deck would be heard as a sweep.
    // The master's crossovers are controls whose text carries the unit ("5000.0 Hz").
    if (property == m_highFrequencyProperty.get()) {
        const double hz = ExternalControllerTranslator::unitValueOf(t.get());
        if (!m_highFrequencySet && hz > 0.0) {
            m_highFrequencySet = true;
            m_equalizer.setHighFrequency(hz);
        }
    } else if (property == m_lowFrequencyProperty.get()) {
        const double hz = ExternalControllerTranslator::unitValueOf(t.get());
        if (!m_lowFrequencySet && hz > 0.0) {
            m_lowFrequencySet = true;
            m_equalizer.setLowFrequency(hz);
        }
    } else if (property == m_rmsProperty.get()) {
        m_useRms.store(t->toBool());
    } else if (property == m_decayProperty.get()) {
        m_meterDecay.store(double(t->toFloat()));
    } else if (property == m_smoothingProperty.get()) {
        m_smoothing.store(double(t->toFloat()));
    } else if (property == m_skipTimeProperty.get()) {
        const double seconds = double(t->toFloat());
        if (seconds > 0.0 && std::isfinite(seconds)) {
            m_skipProtectionTime.store(seconds);
            m_lossTimer->setDuration(seconds);
        }
    } else if (property == m_sharpnessProperty.get()) {
        m_vinylCutoffSharpness.store(double(t->toFloat()));
    } else if (property == m_freeWheelProperty.get()) {
        const int ms = t->toInt();
        if (ms > 0) {
            m_freeWheelTimeout.store(ms);
            m_holdTimer->setDuration(ms / 1000.0);
        }
    }
}

template <class Notify>
void SignalPath::notify(Notify n) const
{
    if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
        n(*listener);
}

// ---- Source

SignalPath::Held SignalPath::held() const
{
    Held h;
    h.hold = source();
    h.source = h.hold.get();
    if (h.source && h.source->deck() && vyr::engine::onAudioThread()) {
        h.grid = h.source->deck()->grid().audio();
    } else if (h.source && h.source->deck()) {
        h.gridHold = h.source->deck()->grid().current();
        h.grid = h.gridHold.get();
    }
    return h;
}

template <class Fn>
void SignalPath::withSource(Fn fn) const
{
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (s)
        fn(*s);
}

void SignalPath::editMarks(const std::function<void(TimeStretchableAudioSource&)>& action, uint64_t stamp)
{
    int place = -1;
    if (const DoublingPressRun* run = pressRunOn(this)) {
        place = doublingPlace();
        if (stamp == 0)
            stamp = run->stamp;
    }
    if (holdForAskedLoad(action, stamp, place))
        return;
    if (vyr::ref_ptr<TimeStretchableAudioSource> s = source())
        s->userEdit(action, stamp, place);
}

bool SignalPath::holdForAskedLoad(const std::function<void(TimeStretchableAudioSource&)>& action, uint64_t stamp,
                                  int place)
{
    std::lock_guard<std::mutex> hold(m_askedLoadLock);
    if (m_loadsWaiting == 0)
        return false;
    m_askedLoadEdits.push_back(
        {action, stamp != 0 ? stamp : TimeStretchableAudioSource::newEditStamp(), place, m_tracksAsked.load()});
    return true;
}

vyr::ref_ptr<TimeStretchableAudioSource> SignalPath::source() const
{
    // The audio thread counts without locking: a replaced source waits in
    // the release queue, so this count is never the last.
    if (vyr::engine::onAudioThread())
        return vyr::ref_ptr<TimeStretchableAudioSource>(m_source.load(std::memory_order_acquire));
    std::lock_guard<std::mutex> lock(m_sourceLock);
    return m_sourceHold;
}

void SignalPath::setSourceHook(std::function<void(TimeStretchableAudioSource&)> hook)
{
    m_sourceHook = std::move(hook);
}

void SignalPath::replaceSource(bool saveOld)
{
    vyr::ref_ptr<Device> device = m_device.lock();
    vyr::ref_ptr<EngineListener> listener = m_listener.lock();
    const bool alternative = device && device->timeStretchMode() > 0;
    vyr::ref_ptr<TimeStretchableAudioSource> fresh(
        new TimeStretchableAudioSource(m_sampleRate.load() > 0.0 ? m_sampleRate.load() : 44100.0, m_deck,
                                       alternative, listener.get(), device.get()));
    if (m_sourceHook)
        m_sourceHook(*fresh);
    vyr::ref_ptr<TimeStretchableAudioSource> old;
    {
        std::lock_guard<std::mutex> lock(m_sourceLock);
        old = std::move(m_sourceHold);
        m_sourceHold = fresh;
        m_source.store(fresh.get(), std::memory_order_release);
    }
    if (old) {
        // The outgoing track may still be rendering this buffer: it keeps
        // quiet from now on and dies once a later buffer has begun. Its load
        // ends before the new track's begins: a report of its track that an
        // observer was still busy with (reading the tags for the title, say)
        // reaches the deck now, not over the new track's. A load waiting on
        // a file that stopped answering is left behind instead, and reaches
        // nothing of the deck once the file answers. Its marks are written
        // now, ahead of the new load's reading of the same track.
        old->leaveDeck(saveOld);
        if (device)
            device->retire(vyr::ref_ptr<vyr::refcounted>(old.get()));
    }
    // The deck's state carries over to the new source.
    if (externalControl())
        fresh->enterExternalControl();
    fresh->setControlMode(m_controlMode.load());
    m_speedScale.store(1.0);
    m_rack->setSource(fresh.get());
}

void SignalPath::load(const juce::String& path, bool saveFirst, int startFrame)
{
    if (m_timer && !m_timer->onMainThread()) {
        vyr::ref_ptr<SignalPath> self(this);
        const juce::String copy = path;
        uint64_t serial = 0;
        {
            // Asked and counted as waiting at once: what the user presses
            // for this track from now on is kept for it, not done to the
            // track the deck holds until the load begins.
            std::lock_guard<std::mutex> hold(m_askedLoadLock);
            serial = ++m_tracksAsked;
            ++m_loadsWaiting;
        }
        m_timer->postToIdle(
            [self, copy, saveFirst, startFrame, serial] { self->loadNow(copy, saveFirst, startFrame, serial, true); });
        return;
    }
    loadNow(path, saveFirst, startFrame, ++m_tracksAsked);
}

void SignalPath::loadNow(const juce::String& path, bool saveFirst, int startFrame, uint64_t serial, bool posted)
{
    // A new load of a track reads what the decks that hold it made of it:
    // another deck's marks are written first, as instant doubling has them,
    // and this deck's own when it loads its track again, whatever saveFirst
    // says.
    const bool again = path.isNotEmpty() && path == trackPath();
    if (path.isNotEmpty())
        saveOnOtherDecks(path);
    replaceSource(saveFirst || again);
    {
        ProtectionEvents events;
        {
            std::lock_guard<std::mutex> lock(m_protectionLock);
            endRelativeHold(events);
        }
        raise(events);
    }
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (s) {
        s->setLoadSerial(serial);
        s->load(path, false, -1.0, m_threadedLoads.load(), startFrame);
    }
    // A load asked from another thread has begun: the edits made for it
    // since go to its source, which holds them until its marks are placed;
    // those made for a later load wait for it.
    std::vector<AskedLoadEdit> due;
    {
        std::lock_guard<std::mutex> hold(m_askedLoadLock);
        if (posted)
            --m_loadsWaiting;
        for (auto e = m_askedLoadEdits.begin(); e != m_askedLoadEdits.end();) {
            if (e->serial <= serial) {
                due.push_back(std::move(*e));
                e = m_askedLoadEdits.erase(e);
            } else {
                ++e;
            }
        }
    }
    for (const AskedLoadEdit& e : due)
        if (s && e.serial == serial)
            s->userEdit(e.action, e.stamp, e.place);
}

void SignalPath::beginDoubling(int from)
{
    vyr::ref_ptr<Device> device = m_device.lock();
    SignalPath* source = device && from != m_deck ? device->signalPath(from) : nullptr;
    if (!source)
        return;
    const juce::String track = source->trackPath();
    std::deque<DoublingPress> dropped;
    std::function<void()> droppedCall;
    std::lock_guard<std::mutex> hold(m_doublingLock);
    droppedCall.swap(m_doublingPlacedCall);
    m_doublingFrom = from;
    m_doublingEnding = false;
    m_doublingReleasing = false;
    m_doublingPlaced = false;
    ++m_doublingSerial;
    m_doublingTrack = track;
    dropped.swap(m_doublingPresses);
    m_doublingPlace = DoublingPlaceModel();
}

void SignalPath::endDoubling(bool keep, std::function<void()> placed)
{
    {
        std::deque<DoublingPress> dropped;
        std::function<void()> droppedCall;
        std::lock_guard<std::mutex> hold(m_doublingLock);
        if (m_doublingFrom < 0)
            return;
        if (keep) {
            m_doublingEnding = true;
            m_doublingPlacedCall = std::move(placed);
        } else {
            droppedCall.swap(m_doublingPlacedCall);
            // A release under way on another thread sees the serial change and stops.
            m_doublingFrom = -1;
            m_doublingEnding = false;
            m_doublingReleasing = false;
            m_doublingPlaced = false;
            ++m_doublingSerial;
            dropped.swap(m_doublingPresses);
        }
    }
    if (!keep)
        return;
    // The held presses act once the audio thread has taken the copy's moves
    // and an idle has told the deck's controls where they left it: a press
    // whose reaction reads the deck then reads the copy. With none held, the
    // doubling is over now.
    bool held = false;
    {
        std::lock_guard<std::mutex> hold(m_doublingLock);
        held = !m_doublingPresses.empty();
    }
    if (held && m_timer)
        askDoublingMark();
    else
        releaseDoublingPresses();
}

uint64_t SignalPath::askDoublingMark()
{
    const uint64_t mark = ++m_doublingMarkAsked;
    if (!m_timer || vyr::engine::onAudioThread()) {
        m_doublingMarkTaken.store(mark);
    } else {
        vyr::ref_ptr<SignalPath> self(this);
        m_timer->postToAudio([self, mark] { self->m_doublingMarkTaken.store(mark, std::memory_order_release); });
    }
    return mark;
}

bool SignalPath::doublingReleaseDue()
{
    {
        std::lock_guard<std::mutex> hold(m_doublingLock);
        if (m_doublingFrom < 0 || !m_doublingEnding || m_doublingPlaced || m_doublingReleasing)
            return false;
    }
    if (m_doublingMarkTaken.load(std::memory_order_acquire) < m_doublingMarkAsked.load())
        return false;
    // The copy of a playing source moves the deck at the audio thread's next
    // buffer, after the jobs posted with it: a press posted before it had
    // taken it would be undone by it.
    if (vyr::ref_ptr<Device> device = m_device.lock())
        if (device->deckCopyPending(m_deck))
            return false;
    return true;
}

uint32_t SignalPath::enterDoublingCopy(int deck) noexcept
{
    const uint32_t previous = t_doublingCopies;
    if (deck >= 0 && deck < 32)
        t_doublingCopies |= 1u << deck;
    return previous;
}

void SignalPath::leaveDoublingCopy(uint32_t previous) noexcept
{
    t_doublingCopies = previous;
}

bool SignalPath::inDoublingCopy(int deck) noexcept
{
    return deck >= 0 && deck < 32 && (t_doublingCopies & (1u << deck)) != 0;
}

bool SignalPath::doublingHolds() const
{
    return m_doublingFrom >= 0 && !m_doublingPlaced;
}

SignalPath::DoublingPressAt SignalPath::doublingPressNow() const
{
    vyr::ref_ptr<Device> device = m_device.lock();
    const SignalPath* from = device ? device->signalPath(m_doublingFrom) : nullptr;
    const vyr::ref_ptr<TimeStretchableAudioSource> playing = from ? from->source() : nullptr;
    const double rate = playing ? playing->trackSampleRate() : 0.0;
    return {from ? std::max(0, from->getPosition()) : 0, from && from->isPlaying(),
            TimeStretchableAudioSource::newEditStamp(), now(),
            from && rate > 0.0 ? std::fabs(from->speed()) * rate / 1000.0 : 0.0};
}

bool SignalPath::doublingPasses() const noexcept
{
    return pressRunOn(this) || inDoublingCopy(m_deck);
}

bool SignalPath::doublingHoldsPresses()
{
    std::lock_guard<std::mutex> hold(m_doublingLock);
    return doublingHolds();
}

bool SignalPath::holdPressForDoubling(std::function<void()> press, bool ofTheCopy)
{
    if (!ofTheCopy && doublingPasses())
        return false;
    std::lock_guard<std::mutex> hold(m_doublingLock);
    if (!doublingHolds())
        return false;
    m_doublingPresses.push_back({std::move(press), doublingPressNow(), !ofTheCopy});
    return true;
}

void SignalPath::userPress(const std::function<void()>& press)
{
    if (doublingPasses()) {
        // A released reaction's own press: what it moves, the controls hear of later.
        if (pressRunOn(this))
            m_doublingActs.fetch_add(1, std::memory_order_relaxed);
        press();
        return;
    }
    DoublingPressRun run{this, 0, false, 0, 0.0, 0.0};
    bool atPlace = false;
    {
        std::lock_guard<std::mutex> hold(m_doublingLock);
        if (doublingHolds()) {
            m_doublingPresses.push_back({press, doublingPressNow(), false});
            return;
        }
        if (m_doublingFrom >= 0) {
            // Until the audio thread has taken the moves the held presses
            // asked for, where the deck last told it stood is not where it
            // stands.
            if (m_doublingMarkTaken.load(std::memory_order_acquire) >= m_doublingMarkAsked.load()) {
                m_doublingFrom = -1;
            } else {
                const DoublingPressAt at = doublingPressNow();
                run = {this, at.sourceAt, at.sourcePlays, 0, at.atMs, at.framesPerMs};
                atPlace = true;
            }
        }
    }
    const DoublingPressScope scope(atPlace ? &run : t_doublingPress);
    press();
}

// The deck's own transport since the doubling began: following the doubled
// deck (-1), where it stands at its place offset from the doubled deck's;
// standing (0) at stand; playing (1) on its own, offset from the doubled
// deck while that plays, else from stand at sinceMs. Each press brings the
// two ways of telling a playing deck's place up to date.
namespace {
int placeOf(const SignalPath::DoublingPlaceModel& m, const DoublingPressRun& run)
{
    if (m.own == 0)
        return m.stand;
    if (m.own == 1 && !run.sourcePlays)
        return m.stand + int(std::lround((run.atMs - m.sinceMs) * run.framesPerMs));
    return run.sourceAt + m.offset;
}

void rebase(SignalPath::DoublingPlaceModel& m, const DoublingPressRun& run, int place)
{
    m.stand = place;
    m.sinceMs = run.atMs;
    m.offset = place - run.sourceAt;
}
} // namespace

int SignalPath::doublingOnward(int sourceAt, bool sourcePlays, double atMs, double framesPerMs) const
{
    // With the doubled deck that played then, or on its own by the time.
    const bool plays = m_doublingPlace.own == 1 || (m_doublingPlace.own == -1 && sourcePlays);
    if (!plays)
        return 0;
    if (sourcePlays)
        return doublingPressNow().sourceAt - sourceAt;
    return int(std::lround((now() - atMs) * framesPerMs));
}

int SignalPath::doublingPlace()
{
    const DoublingPressRun* run = pressRunOn(this);
    if (!run)
        return -1;
    std::lock_guard<std::mutex> hold(m_doublingLock);
    return std::max(0, placeOf(m_doublingPlace, *run));
}

int SignalPath::doublingMovedTo(int frame)
{
    const DoublingPressRun* run = pressRunOn(this);
    if (!run)
        return 0;
    std::lock_guard<std::mutex> hold(m_doublingLock);
    rebase(m_doublingPlace, *run, frame);
    return doublingOnward(run->sourceAt, run->sourcePlays, run->atMs, run->framesPerMs);
}

void SignalPath::doublingMovedBy(int frames)
{
    const DoublingPressRun* run = pressRunOn(this);
    if (!run)
        return;
    std::lock_guard<std::mutex> hold(m_doublingLock);
    rebase(m_doublingPlace, *run, placeOf(m_doublingPlace, *run) + frames);
}

int SignalPath::doublingPaused()
{
    const DoublingPressRun* run = pressRunOn(this);
    if (!run)
        return -1;
    std::lock_guard<std::mutex> hold(m_doublingLock);
    if (m_doublingPlace.own == 0)
        return -1;
    // A deck that went on with the doubled deck, or played of its own, has
    // played past where the press stopped it.
    const bool moved = m_doublingPlace.own == 1 || run->sourcePlays;
    rebase(m_doublingPlace, *run, std::max(0, placeOf(m_doublingPlace, *run)));
    m_doublingPlace.own = 0;
    return moved ? m_doublingPlace.stand : -1;
}

int SignalPath::doublingPlayed()
{
    const DoublingPressRun* run = pressRunOn(this);
    if (!run)
        return 0;
    std::lock_guard<std::mutex> hold(m_doublingLock);
    const bool stood = m_doublingPlace.own == 0 || (m_doublingPlace.own == -1 && !run->sourcePlays);
    rebase(m_doublingPlace, *run, placeOf(m_doublingPlace, *run));
    m_doublingPlace.own = 1;
    if (!stood)
        return 0;
    // From where it stood it goes on as it would have since the press.
    return doublingOnward(run->sourceAt, run->sourcePlays, run->atMs, run->framesPerMs);
}

void SignalPath::releaseDoublingPresses()
{
    std::unique_lock<std::mutex> hold(m_doublingLock);
    if (m_doublingFrom < 0 || !m_doublingEnding || m_doublingPlaced || m_doublingReleasing)
        return;
    const uint64_t serial = m_doublingSerial;
    const juce::String track = m_doublingTrack;
    m_doublingReleasing = true;
    // A press made while the held ones run waits its turn after them. A
    // reaction that reads the deck acts once the controls have been told
    // where the presses before it left the deck: after one that pressed on
    // the deck it waits for a later idle. Without an idle to wait for, all
    // act now.
    const uint64_t actsBefore = m_doublingActs.load(std::memory_order_relaxed);
    bool acted = false;
    while (m_doublingSerial == serial && !m_doublingPresses.empty()) {
        if (m_doublingPresses.front().readsDeck && m_timer
            && (acted || m_doublingActs.load(std::memory_order_relaxed) != actsBefore))
            break;
        const DoublingPress press = std::move(m_doublingPresses.front());
        m_doublingPresses.pop_front();
        hold.unlock();
        // A deck that no longer holds the track it doubled takes none of them.
        vyr::ref_ptr<TimeStretchableAudioSource> s = source();
        if (s && s->fileName() == track) {
            const DoublingPressRun run{this,          press.at.sourceAt, press.at.sourcePlays, press.at.stamp,
                                       press.at.atMs, press.at.framesPerMs};
            const DoublingPressScope scope(&run);
            press.press();
            acted = acted || !press.readsDeck;
        }
        hold.lock();
    }
    if (m_doublingSerial != serial)
        return;
    m_doublingReleasing = false;
    std::function<void()> placed;
    if (m_doublingPresses.empty()) {
        m_doublingPlaced = true;
        placed.swap(m_doublingPlacedCall);
        // The controls showed the copy's transport meanwhile: they hear the
        // deck's once the audio thread has taken the presses' moves.
        m_playReportDue.store(true);
    }
    hold.unlock();
    // Asked after the moves the presses made: taken, the deck stands where
    // they put it, and the rest may follow.
    askDoublingMark();
    if (placed)
        placed();
}

void SignalPath::saveOnOtherDecks(const juce::String& path)
{
    vyr::ref_ptr<Device> device = m_device.lock();
    if (!device)
        return;
    for (int32_t d = 0; d < Device::DeckCount; ++d) {
        SignalPath* other = device->signalPath(d);
        if (other && other != this && other->trackPath() == path)
            other->withSource([](TimeStretchableAudioSource& s) { s.saveAnalysis(); });
    }
}

void SignalPath::reload(const juce::String& path)
{
    loadNow(path, true, 0, ++m_tracksAsked);
}

// ---- Engine side

void SignalPath::prepare(int32_t maxBlockSize)
{
    if (maxBlockSize <= 0 || maxBlockSize == m_preparedBlockSize.load())
        return;
    vyr::ref_ptr<Scratch> fresh(new Scratch(maxBlockSize));
    vyr::ref_ptr<vyr::refcounted> old = std::move(m_scratchHold);
    m_scratchHold = vyr::ref_ptr<vyr::refcounted>(fresh.get());
    m_scratch.store(fresh.get(), std::memory_order_seq_cst);
    m_preparedBlockSize.store(maxBlockSize);
    m_rack->prepare(maxBlockSize);
    if (old)
        if (vyr::ref_ptr<Device> device = m_device.lock())
            device->retire(old);
}

void SignalPath::setSampleRate(double rate)
{
    if (!(rate > 0.0) || rate == m_sampleRate.load())
        return;
    TimeStretchableAudioSource* s = m_source.load(std::memory_order_acquire);
    if (!s)
        return;
    m_sampleRate.store(rate);
    s->setSampleRate(rate);
    m_equalizer.setSampleRate(rate);
    m_rack->setSampleRate(rate);
}

void SignalPath::process(double* left, double* right, const float* controlLeft, const float* controlRight,
                         int32_t count) noexcept
{
    vyr::engine::markAudioThread();
    TimeStretchableAudioSource* s = m_source.load(std::memory_order_acquire);
    if (!s || count <= 0)
        return;
    const std::size_t n = std::size_t(count);
    const bool line = m_lineMode.load(std::memory_order_relaxed);
    const bool external = m_externalControl.load(std::memory_order_relaxed);
    const int p = s->position();
    int toBar = 0;
    if (const BeatDetector* grid = s->deck() ? s->deck()->grid().audio() : nullptr) {
        const double beat = grid->framesPerBeatAt(p);
        if (beat > 0.0) {
            const BeatDetector::BeatInfo b = grid->findBeatBefore(p);
            toBar = truncToInt(b.position - beat * b.placeInBar + 4.0 * beat) - p;
        }
    }
    const double deckTempo = tempo();

    // Beat information for the effects, handed on at their next pass. Read
    // from the source directly: the counted look-ups lock.
    if (!external || line) {
        m_rack->setTempo(deckTempo);
    } else {
        // Under timecode the effects follow only a near-normal control
        // speed; a wild reading (needle drop, hand on the record) keeps the
        // tempo they had.
        const double c = m_controlSpeed.load(std::memory_order_relaxed);
        const double smoothed = m_smoothedControlSpeed.load(std::memory_order_relaxed);
        if (c >= 0.9 && c <= 1.1)
            m_rack->setTempo(deckTempo);
        else if (c > 0.85 && c < 1.15 && smoothed > 0.9 && smoothed < 1.1)
            m_rack->setTempo(externalControlTempo());
    }
    {
        const double bars = s->barPosition(false, nullptr);
        const double b = 4.0 * bars;
        const BeatDetector* grid = s->deck() ? s->deck()->grid().audio() : nullptr;
        const double o = grid ? double(grid->beatNumberAt(p)) - std::floor(b) : 0.0;
        const bool playing = external ? externalPlaying(p, s->length()) : s->isPlaying();
        m_rack->setBeatPosition(p, b + o, o, playing);
        // The loop points and the beat length both in source frames: the
        // scratch deck's own loop counts in its stretched units.
        const double beat = grid ? grid->framesPerBeatAt(p) : 0.0;
        const int loopIn = s->loopIn(), loopOut = s->loopOut();
        const bool inLoop = s->isLooping() && loopIn <= p && p <= loopOut;
        m_rack->setLoop(inLoop, beat > 0.0 ? double(loopOut - loopIn) / (4.0 * beat) : -1.0);
        m_rack->setBarPhase(line ? lineBarPhase() : bars);
    }

    // Render. In line mode the deck keeps running where nobody hears it.
    Scratch* scratch = m_scratch.load(std::memory_order_seq_cst);
    if (line) {
        if (scratch && scratch->left.size() >= n)
            s->render(scratch->left.data(), scratch->right.data(), count);
    } else if (!external) {
        m_silencedForMissingControl = false;
        s->render(left, right, count);
    } else if (controlLeft && controlRight) {
        m_silencedForMissingControl = false;
    } else {
        if (!m_silencedForMissingControl)
            m_speedResetPending.store(true, std::memory_order_relaxed);
        m_silencedForMissingControl = true;
        std::fill(left, left + n, 0.0);
        std::fill(right, right + n, 0.0);
    }

    // Gain over one buffer; the offset keeps the filters out of denormals.
    const double g0 = m_gainCurrent;
    const double g1 = m_gainTarget.load(std::memory_order_relaxed);
    const double gStep = (g1 - g0) / count;
    for (std::size_t i = 0; i < n; ++i) {
        const double g = g0 == g1 ? g0 : g0 + double(i) * gStep;
        left[i] = g * left[i] + DenormalOffset;
        right[i] = g * right[i] + DenormalOffset;
    }
    m_gainCurrent = g1;
    m_gainCurrentShared.store(g1, std::memory_order_relaxed);

    // Serial effects on a copy, mixed back by the rack mix; the equaliser
    // comes before them unless every slot is chained in series.
    const bool chained = m_rack->isChained();
    const bool equalizer = m_equalizerInChain.load(std::memory_order_relaxed);
    if (equalizer && !chained)
        m_equalizer.process(left, right, count);
    if (scratch && scratch->sendLeft.size() >= n) {
        double* sl = scratch->sendLeft.data();
        double* sr = scratch->sendRight.data();
        std::copy(left, left + n, sl);
        std::copy(right, right + n, sr);
        m_rack->processSerial(sl, sr, count);
        const double m = m_rackMix.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = (1.0 - m) * left[i] + m * sl[i];
            right[i] = (1.0 - m) * right[i] + m * sr[i];
        }
    }
    if (equalizer && chained)
        m_equalizer.process(left, right, count);

    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->feedCue(m_deck, m_pfl.load(std::memory_order_relaxed), left, right, count, toBar, deckTempo, line);

    const double f0 = m_faderCurrent;
    const double f1 = m_volume.load(std::memory_order_relaxed);
    if (f0 != f1) {
        const double fStep = (f1 - f0) / count;
        for (std::size_t i = 0; i < n; ++i) {
            const double f = f0 + double(i) * fStep;
            left[i] *= f;
            right[i] *= f;
        }
        m_faderCurrent = f1;
    } else if (f0 != 1.0) {
        for (std::size_t i = 0; i < n; ++i) {
            left[i] *= f0;
            right[i] *= f0;
        }
    }

    // The meter reads the block as the master meter does.
    m_meterLevel.store(stereoLevel(left, right, n, m_useRms.load(std::memory_order_relaxed)),
                       std::memory_order_relaxed);

    if (!chained)
        m_rack->processParallel(left, right, count);
}

void SignalPath::idle()
{
    m_rack->idle();
    // Decided before this idle tells the controls where the deck is: the
    // held presses then act after that.
    struct Release
    {
        SignalPath& path;
        const bool due;
        ~Release()
        {
            if (due)
                path.releaseDoublingPresses();
        }
    } release{*this, doublingReleaseDue()};
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (!s)
        return;
    if (m_speedResetPending.exchange(false))
        setSourceSpeed(1.0, 0, 1);
    s->idle();
    if (isLineMode())
        s->postPositionEvents(m_lineTempo.load(), m_lineTempo.load());
    else
        s->postPositionEvents(s->gridTempo(), -1.0);
    const bool playing = isPlaying();
    const bool told = m_playReportDue.load() && m_doublingMarkTaken.load(std::memory_order_acquire) >= m_doublingMarkAsked.load()
                      && !doublingHoldsPresses();
    if (playing != m_reportedPlaying || told) {
        if (told)
            m_playReportDue.store(false);
        m_reportedPlaying = playing;
        notify([&](EngineListener& l) { l.playStateChanged(m_deck, playing); });
    }

    const float v = float(m_meterLevel.load(std::memory_order_relaxed));
    double m = 0.0;
    if (v >= 0.00001f) {
        const bool clipped = v > 1.0f;
        if (int(clipped) != m_reportedClipped) {
            m_reportedClipped = int(clipped);
            notify([&](EngineListener& l) { l.volumeClippedChanged(m_deck, clipped); });
        }
        m = std::floor(double(std::min(v, 1.0f)) * 100.0 + 0.5) * double(0.01f);
    }
    m_displayedMeter = std::max(0.0, m_displayedMeter - m_meterDecay.load());
    if (m_displayedMeter < m)
        m_displayedMeter = m;
    // Every observer keeps what it was told: a level that stays is not told again.
    if (m_displayedMeter != m_reportedMeter) {
        m_reportedMeter = m_displayedMeter;
        notify([&](EngineListener& l) { l.channelMeterChanged(m_deck, m_displayedMeter); });
    }

    if (externalControl()) {
        const double control = m_controlSpeed.load();
        const bool holding = m_relativeHold.load();
        if (m_externalEvents.load()) {
            const double position = m_controlPosition.load(), previous = m_previousControlPosition.load();
            notify([&](EngineListener& l) {
                l.timecodeCalibrationData(m_timecodeChannel.load(), control, position, previous);
            });
        }
        const double reported = holding ? m_heldSpeed.load() : control;
        if (reported != m_reportedControlSpeed) {
            m_reportedControlSpeed = reported;
            notify([&](EngineListener& l) { l.controlSpeedChanged(m_deck, std::fabs(reported)); });
        }
        if (control <= 0.1) {
            m_displayedControlSpeed = 1.0;
        } else {
            if (!s->isManuallyMoved())
                m_smoothedControlSpeed.store(0.8 * m_smoothedControlSpeed.load() + 0.2 * control);
            m_displayedControlSpeed -= (m_displayedControlSpeed - control) * m_smoothing.load();
        }
        const double shown = std::fabs(holding ? m_heldSpeed.load() : m_displayedControlSpeed);
        notify([&](EngineListener& l) { l.externalSpeedChanged(m_deck, 0, shown, s->playbackFactor()); });
    }
}

void SignalPath::setTimecodeChannel(int input, int, int, int)
{
    m_timecodeChannel.store(input, std::memory_order_relaxed);
}

void SignalPath::setExternalControl(bool on, bool force, bool autoRelative)
{
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    const bool was = m_externalControl.load();
    if (force || on != was) {
        if (on) {
            if (s)
                m_displayedControlSpeed = s->playbackFactor();
            m_externalControl.store(true);
            if (s)
                s->enterExternalControl();
        } else {
            double v = speed();
            const bool playing = isPlaying();
            if (playing && std::fabs(m_displayedControlSpeed - v) < 0.01)
                v = m_displayedControlSpeed;
            m_externalControl.store(false);
            if (s) {
                s->leaveExternalControl();
                if (playing && v > 0.2) {
                    s->setPlaybackFactor(v);
                    setSourceSpeed(m_speedScale.load() * v, 0, 1);
                }
            }
            ProtectionEvents events;
            {
                std::lock_guard<std::mutex> lock(m_protectionLock);
                endRelativeHold(events);
            }
            raise(events);
        }
    }
    const bool wasAutoRelative = m_autoRelative.exchange(autoRelative, std::memory_order_relaxed);
    if (wasAutoRelative && !autoRelative)
        notify([&](EngineListener& l) { l.relativeSpeedModeReset(m_deck); });
    if (s)
        s->setControlMode(m_controlMode.load());
}

void SignalPath::setExternalControlEventsEnabled(bool on) { m_externalEvents.store(on); }

void SignalPath::setAutoRelativeSpeed(bool on)
{
    const bool was = m_autoRelative.exchange(on, std::memory_order_relaxed);
    if (was && !on)
        notify([&](EngineListener& l) { l.relativeSpeedModeReset(m_deck); });
}

void SignalPath::setSkipProtection(bool on)
{
    std::lock_guard<std::mutex> lock(m_protectionLock);
    m_skipDetected.store(false);
    m_skipProtection.store(on, std::memory_order_relaxed);
}

void SignalPath::controlReading(double speed, double position, double elapsedMs)
{
    if (!std::isfinite(speed) || !std::isfinite(position) || !std::isfinite(elapsedMs))
        return;
    ProtectionEvents events;
    {
        std::lock_guard<std::mutex> lock(m_protectionLock);
        const double previousSpeed = m_controlSpeed.load();
        const double previousPosition = m_controlPosition.load();
        m_previousControlPosition.store(previousPosition);
        m_controlPosition.store(position);
        m_controlSpeed.store(speed);
        if (m_relativeEnteredPending) {
            m_relativeEnteredPending = false;
            events.relativeEntered = true;
        }
        if (externalControl() && skipProtection())
            detectSkips(speed, previousSpeed, position, previousPosition, elapsedMs, events);
    }
    raise(events);
}

void SignalPath::detectSkips(double speed, double previousSpeed, double position, double previousPosition,
                             double elapsedMs, ProtectionEvents& events)
{
    // Stop hold. Slowing down by hand weighs the low speeds up; a zero
    // reading without that is the signal lost for a moment, not a stop.
    const double a = std::fabs(speed);
    if (a >= 0.75)
        m_stopWeight = 0;
    else if (a > 0.5)
        m_stopWeight += 1;
    else if (a > 0.25)
        m_stopWeight += 2;
    else if (a > 0.05)
        m_stopWeight += 4;
    if (speed == 0.0) {
        if (m_stopWeight < 10 && !m_stopHeld.load() && !m_stopHoldSpent) {
            m_stopTimer->arm(SkipProtectionTimer::StopHold);
            m_stopHeld.store(true);
            // In relative mode the deck free-wheels at the last speed meanwhile.
            if (m_relativeMode.load() && previousSpeed != 0.0 && !m_relativeHold.load()) {
                m_heldSpeed.store(previousSpeed);
                m_relativeHold.store(true);
                m_holdTimer->arm(SkipProtectionTimer::RelativeHold);
            }
        }
    } else {
        m_stopHoldSpent = false;
        if (m_stopHeld.load()) {
            m_stopTimer->disarm();
            m_stopHeld.store(false);
            events.skipEnded = 1;
            endRelativeHold(events);
        }
    }

    // Signal-loss hold: the reading leaps from what the last one promised.
    if (m_lossTimer->isArmed()) {
        m_holdTravel += previousSpeed * elapsedMs;
        return;
    }
    if (previousPosition == -1.0)
        return;
    const double expected = previousPosition + previousSpeed * elapsedMs;
    const bool reversal = (speed < -0.1 && previousSpeed > 0.1) || (speed > 0.1 && previousSpeed < -0.1);
    bool skip;
    if (reversal) {
        // A record turned back by hand is no skip; only a moved deck source counts.
        skip = isManuallyMoved();
    } else {
        const bool exempt = speed == 0.0 || (m_smoothedControlSpeed.load() > 0.8 && previousSpeed < 0.2);
        skip = !exempt && (std::fabs(speed - previousSpeed) > 0.75 || std::fabs(position - expected) > SkipDistance);
    }
    if (!skip)
        return;
    m_lossTimer->arm(SkipProtectionTimer::SignalLoss);
    m_rememberedRelative = m_relativeMode.load();
    m_holdSwitchedRelative = !m_rememberedRelative;
    m_holdStartPosition = expected;
    m_holdTravel = 0.0;
    m_skipDetected.store(true);
    m_relativeEnteredPending = true;
    if (m_holdSwitchedRelative)
        events.relativeMode = 1;
}

void SignalPath::endRelativeHold(ProtectionEvents& events)
{
    if (!m_relativeHold.exchange(false))
        return;
    m_holdTimer->disarm();
    events.freeWheelEnded = true;
}

void SignalPath::skipProtectionExpired(int action)
{
    ProtectionEvents events;
    {
        std::lock_guard<std::mutex> lock(m_protectionLock);
        switch (action) {
        case SkipProtectionTimer::SignalLoss: {
            m_skipDetected.store(false);
            const double control = m_controlSpeed.load();
            const double position = m_controlPosition.load();
            // Where the record would be had nothing happened.
            const bool jumped = control != 0.0 && std::fabs(position - (m_holdStartPosition + m_holdTravel)) > SkipDistance;
            // A glitch gives back the mode the deck had; after a real jump of
            // the needle it stays relative, so the deck does not jump along.
            // Either way the hold is over: a relative deck plays on from its
            // own position, fit for the master clock and sync again.
            if (m_holdSwitchedRelative && !jumped)
                events.relativeMode = m_rememberedRelative ? 1 : 0;
            m_holdSwitchedRelative = false;
            break;
        }
        case SkipProtectionTimer::StopHold:
            if (m_stopHeld.exchange(false)) {
                events.skipEnded = 0;
                // The record has stopped for good: its zero readings start
                // no further hold until it moves again.
                m_stopHoldSpent = true;
            }
            break;
        case SkipProtectionTimer::RelativeHold:
            endRelativeHold(events);
            break;
        default:
            break;
        }
    }
    raise(events);
}

void SignalPath::raise(const ProtectionEvents& events)
{
    if (events.relativeMode != -1)
        setRelativeMode(events.relativeMode == 1);
    if (events.freeWheelEnded)
        notify([&](EngineListener& l) { l.freeWheelModeChanged(m_deck, false); });
    if (events.skipEnded != -1)
        notify([&](EngineListener& l) { l.skipProtectionEnded(m_deck, events.skipEnded == 1); });
    if (events.relativeEntered)
        notify([&](EngineListener& l) { l.relativeModeEntered(m_deck); });
}

void SignalPath::resetSpeeds()
{
    withSource([](TimeStretchableAudioSource& s) { s.resetSpeeds(); });
}

void SignalPath::setControlSpeedForTesting(double speed, double smoothed)
{
    m_controlSpeed.store(speed);
    m_smoothedControlSpeed.store(smoothed);
}

// ---- Mixer channel

void SignalPath::setGain(double decibels)
{
    const double g = decibelsToGain(decibels);
    m_gain.store(g, std::memory_order_relaxed);
    if (!m_gainKill.load(std::memory_order_relaxed))
        m_gainTarget.store(g, std::memory_order_relaxed);
}

void SignalPath::setGainKill(bool on)
{
    m_gainKill.store(on, std::memory_order_relaxed);
    if (on) {
        m_gain.store(m_gainCurrentShared.load(std::memory_order_relaxed), std::memory_order_relaxed);
        m_gainTarget.store(0.0, std::memory_order_relaxed);
    } else {
        m_gainTarget.store(m_gain.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

void SignalPath::setEqLow(double decibels) { m_kills->setBandValue(DeckEqualizerKills::Low, decibels); }

void SignalPath::setEqMid(double decibels) { m_kills->setBandValue(DeckEqualizerKills::Mid, decibels); }

void SignalPath::setEqHigh(double decibels) { m_kills->setBandValue(DeckEqualizerKills::High, decibels); }

void SignalPath::setEqLowKill(bool on) { m_kills->setKill(DeckEqualizerKills::Low, on); }

void SignalPath::setEqMidKill(bool on) { m_kills->setKill(DeckEqualizerKills::Mid, on); }

void SignalPath::setEqHighKill(bool on) { m_kills->setKill(DeckEqualizerKills::High, on); }

void SignalPath::setPfl(bool on)
{
    m_pfl.store(on, std::memory_order_relaxed);
    if (vyr::ref_ptr<Device> device = m_device.lock()) {
        if (on)
            device->addCueSource(m_deck);
        else
            device->removeCueSource(m_deck);
    }
}

double SignalPath::now() const
{
    const Clock clock = m_clock.load();
    return clock ? clock() : hiResMilliseconds();
}

void SignalPath::setLineInput(bool on)
{
    double unset = -1.0;
    m_lineTempo.compare_exchange_strong(unset, 120.0);
    unset = -1.0;
    m_lineClockOrigin.compare_exchange_strong(unset, now());
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (!s)
        return;
    if (on) {
        const double t = s->tempo();
        const double ratio = t != 0.0 ? s->gridTempo() / t : 1.0;
        m_speedScale.store(1.0);
        if (externalControl() && ratio != 0.0) {
            s->setPlaybackFactor(speed() / ratio);
            setSourceSpeed(speed() / ratio, 1, 0);
        } else {
            s->setPlaybackFactor(1.0);
            setSourceSpeed(1.0, 1, 0);
        }
        m_lineMode.store(true);
        m_lineSwitchedOn.store(true);
        const double lt = m_lineTempo.load();
        notify([&](EngineListener& l) { l.tempoChanged(m_deck, lt, true, lt); });
    } else {
        m_lineMode.store(false);
        const double t = s->tempo(), g = s->gridTempo();
        notify([&](EngineListener& l) { l.tempoChanged(m_deck, t, true, g); });
    }
    notify([&](EngineListener& l) { l.lineModeChanged(m_deck, on); });
}

void SignalPath::copyMarksFrom(int from)
{
    vyr::ref_ptr<Device> device = m_device.lock();
    SignalPath* other = device && from != m_deck ? device->signalPath(from) : nullptr;
    const vyr::ref_ptr<TimeStretchableAudioSource> theirs = other ? other->source() : nullptr;
    if (vyr::ref_ptr<TimeStretchableAudioSource> mine = theirs ? source() : nullptr)
        mine->takeMarksOf(*theirs);
}

void SignalPath::copyDeckFrom(int deck)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->copyDeck(deck, m_deck);
}

// ---- Transport, cues and loops

void SignalPath::positionChanged()
{
    if (vyr::ref_ptr<Device> device = m_device.lock()) {
        device->markDeckChanged(m_deck);
        device->deckStateChanged(m_deck);
    }
}

void SignalPath::jumped()
{
    // The grid edits above are in place already: whoever draws the grid
    // (the waveform feed) fetches it again now.
    notify([&](EngineListener& l) { l.deckPhaseChanged(m_deck); });
}

void SignalPath::play()
{
    const int onward = doublingPlayed();
    withSource([onward](TimeStretchableAudioSource& s) {
        s.play();
        if (onward != 0)
            s.seekBy(onward, true);
    });
    positionChanged();
}

void SignalPath::pause()
{
    const int stood = doublingPaused();
    withSource([stood](TimeStretchableAudioSource& s) {
        s.pause();
        if (stood >= 0)
            s.seek(stood, false);
    });
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->markDeckChanged(m_deck);
}

void SignalPath::seekForward(bool on)
{
    withSource([&](TimeStretchableAudioSource& s) { on ? s.startSeekForward() : s.stopSeekForward(); });
    if (!on)
        positionChanged();
}

void SignalPath::seekBackward(bool on)
{
    withSource([&](TimeStretchableAudioSource& s) { on ? s.startSeekBackward() : s.stopSeekBackward(); });
    if (!on)
        positionChanged();
}

void SignalPath::offsetBy(int direction, bool phaseOnly)
{
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (!s)
        return;
    const int step = direction * truncToInt(s->beatLength());
    vyr::ref_ptr<Device> device = m_device.lock();
    // A phase offset on a deck that follows in bar sync moves the audio too.
    // The jump counts from where the deck plays when the audio thread takes
    // it: the deck keeps its place on the beat however late that is.
    if (!phaseOnly || (device && device->syncMode() == 1 && isFollowing())) {
        doublingMovedBy(step);
        s->seekBy(step, true);
    }
    if (phaseOnly) {
        // The grid moves at once: the buffer under way may already see it.
        // By a beat of the grid it moves: one an analysis still builds may
        // have another beat length by the time it is done.
        editMarks([direction](TimeStretchableAudioSource& edited) { edited.offsetPhaseByBeats(direction); });
        m_movedByOffset.store(true);
    }
    positionChanged();
    markMovedWhereTheJumpApplies();
    jumped();
}

void SignalPath::markMovedWhereTheJumpApplies()
{
    // The flag lasts one buffer: set here, a press during a buffer would see
    // it cleared at that buffer's end, before the jump posted with it
    // applies, and the beat clock would catch up with the jump instead of
    // starting again. Posted after the jump, it holds for the buffer the
    // jump applies in.
    if (!m_timer || vyr::engine::onAudioThread()) {
        m_movedByOffset.store(true);
        return;
    }
    vyr::ref_ptr<SignalPath> self(this);
    m_timer->postToAudio([self] { self->m_movedByOffset.store(true, std::memory_order_relaxed); });
}

void SignalPath::offsetForward(bool phaseOnly) { offsetBy(1, phaseOnly); }

void SignalPath::offsetBackward(bool phaseOnly) { offsetBy(-1, phaseOnly); }

void SignalPath::setSongPosition(int frame) { setPosition(frame); }

void SignalPath::setPosition(int frame)
{
    // The audio thread's copies (Device::applyDeckCopies) run no press of
    // a doubling: they come through here without a lock.
    const int onward = doublingMovedTo(frame);
    withSource([&](TimeStretchableAudioSource& s) {
        s.seek(frame, false);
        if (onward != 0)
            s.seekBy(onward, true);
    });
    positionChanged();
}

int SignalPath::getPosition() const
{
    const Held h = held();
    return h.source ? h.source->position() : -1;
}

void SignalPath::setCuePoint(bool quantise)
{
    editMarks([=](TimeStretchableAudioSource& s) { quantise ? s.setCuePointQuantised() : s.setCuePoint(); });
}

void SignalPath::setLoopActive(bool on)
{
    editMarks([=](TimeStretchableAudioSource& s) { s.setLoopActive(on); });
}

void SignalPath::setLoopIn(bool quantise)
{
    editMarks([=](TimeStretchableAudioSource& s) { quantise ? s.setLoopInQuantised() : s.setLoopIn(); });
}

void SignalPath::setLoopOut(bool powerOfTwo)
{
    editMarks([=](TimeStretchableAudioSource& s) {
        powerOfTwo ? s.setLoopOutPowerOfTwo() : s.setLoopOutQuarterBeats();
    });
}

void SignalPath::setLoopLength(double beats, bool fromLoopIn, bool onGrid)
{
    editMarks([=](TimeStretchableAudioSource& s) {
        if (onGrid)
            s.setLoopLengthIfGrid(beats, fromLoopIn);
        else
            s.setLoopLength(beats, fromLoopIn, false);
    });
}

void SignalPath::resizeLoop(double beats, bool quantise)
{
    editMarks([=](TimeStretchableAudioSource& s) { s.resizeLoop(beats, quantise); });
}

void SignalPath::clearQuickCues(bool keepCueAndLoop)
{
    // The other decks that hold the track take the clear as of the press,
    // when it runs (after a load or a doubling it waited for): a press made
    // on them since stays.
    editMarks([keepCueAndLoop, device = m_device, deck = m_deck](TimeStretchableAudioSource& s) {
        s.clearQuickCues(keepCueAndLoop);
        if (vyr::ref_ptr<Device> d = device.lock())
            d->shareQuickCueClear(deck, s.editStamp());
    });
}

void SignalPath::setQuickCue(int index, bool quantise)
{
    // The other decks that hold the track get the frame the press set,
    // when it is set (after a load it waited for), as of the press.
    editMarks([index, quantise, device = m_device, deck = m_deck](TimeStretchableAudioSource& s) {
        const int frame = s.setQuickCue(index, quantise);
        if (vyr::ref_ptr<Device> d = device.lock())
            d->shareQuickCue(deck, index, frame, s.editStamp());
    });
}

void SignalPath::jumpToQuickCue(int index)
{
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (!s)
        return;
    const int cue = s->quickCue(index);
    const int onward = cue >= 0 ? doublingMovedTo(cue) : 0;
    // A jump out of a running loop moves the loop.
    editMarks([index](TimeStretchableAudioSource& edited) { edited.jumpToQuickCue(index); });
    if (onward != 0)
        s->seekBy(onward, true);
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->markSyncedDecksChanged();
    markMovedWhereTheJumpApplies();
}

void SignalPath::setQuickCueAt(int index, int frame, uint64_t stamp)
{
    editMarks([=](TimeStretchableAudioSource& s) { s.setQuickCueAt(index, frame); }, stamp);
}

void SignalPath::clearQuickCuesShared(uint64_t stamp)
{
    editMarks([](TimeStretchableAudioSource& s) { s.clearQuickCues(true); }, stamp);
}

bool SignalPath::setAwayFromCue(bool away)
{
    withSource([&](TimeStretchableAudioSource& s) { s.setAwayFromCue(away); });
    return away;
}

// ---- Scratching, nudging, key

void SignalPath::moveScratchWheel(double delta)
{
    withSource([&](TimeStretchableAudioSource& s) { s.moveWheel(delta); });
}

void SignalPath::setWheelSpeed(int mode, double speed)
{
    withSource([&](TimeStretchableAudioSource& s) { s.setPlatterSpeed(mode != 0, speed); });
}

void SignalPath::setMouseScratch(bool on)
{
    withSource([&](TimeStretchableAudioSource& s) { s.setMouseScratch(on); });
}

void SignalPath::setWheelTouched(bool touched)
{
    withSource([&](TimeStretchableAudioSource& s) { touched ? s.touchWheel(1) : s.releaseWheel(); });
}

void SignalPath::releaseScratchWheel()
{
    withSource([](TimeStretchableAudioSource& s) { s.releaseWheel(); });
    positionChanged();
}

void SignalPath::setScratchSpeed(int on, double a, double b)
{
    withSource([&](TimeStretchableAudioSource& s) { s.setScratchSpeedTracking(on != 0, a, b); });
}

void SignalPath::startNudge(bool forward, bool phaseOnly)
{
    withSource([&](TimeStretchableAudioSource& s) { s.startNudge(forward, phaseOnly); });
}

void SignalPath::stopNudge()
{
    withSource([](TimeStretchableAudioSource& s) { s.stopNudge(); });
}

void SignalPath::setKeyTempoLock(bool on)
{
    withSource([&](TimeStretchableAudioSource& s) { s.setKeyTempoLock(on); });
}

void SignalPath::setKey(double ratio)
{
    withSource([&](TimeStretchableAudioSource& s) { s.setKeyRatio(ratio); });
}

void SignalPath::setControlMode(int mode)
{
    m_controlMode.store(mode, std::memory_order_relaxed);
    withSource([&](TimeStretchableAudioSource& s) { s.setControlMode(mode); });
    ProtectionEvents events;
    {
        std::lock_guard<std::mutex> lock(m_protectionLock);
        endRelativeHold(events);
    }
    raise(events);
}

// ---- Beat grid and tempo

void SignalPath::tapTempo(bool tap)
{
    if (isLineMode()) {
        if (tap)
            m_lineClockOrigin.store(now());
        return;
    }
    editMarks([=](TimeStretchableAudioSource& s) { s.tapTempo(tap); });
}

void SignalPath::setTempo(double bpm, int anchor, bool keepPhase)
{
    if (isLineMode()) {
        if (!(bpm > 0.0) || !std::isfinite(bpm))
            return; // a line tempo at or below 0 would stop the bar clock
        m_lineTempo.store(bpm);
        notify([&](EngineListener& l) { l.tempoChanged(m_deck, bpm, true, bpm); });
        return;
    }
    editMarks([=](TimeStretchableAudioSource& s) { s.setTempo(bpm, anchor, keepPhase); });
    jumped();
}

void SignalPath::resetTempo()
{
    if (isLineMode()) {
        m_lineTempo.store(120.0);
        notify([&](EngineListener& l) { l.tempoChanged(m_deck, 120.0, true, 120.0); });
        return;
    }
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (!s)
        return;
    editMarks([](TimeStretchableAudioSource& edited) { edited.resetTempo(); });
    const double t = tempo(), g = gridTempo();
    notify([&](EngineListener& l) { l.tempoChanged(m_deck, t, true, g); });
}

void SignalPath::touchTempo(double bpm)
{
    if (isLineMode()) {
        if (bpm > 0.0 && std::isfinite(bpm))
            m_lineTempo.store(bpm);
        return;
    }
    editMarks([=](TimeStretchableAudioSource& s) {
        s.touchTempo(bpm);
        s.notePress(TimeStretchableAudioSource::GridPressed);
    });
    positionChanged();
}

void SignalPath::setTempoMultiplier(double multiplier)
{
    if (isLineMode())
        return;
    editMarks([=](TimeStretchableAudioSource& s) { s.setTempoMultiplier(multiplier); });
    positionChanged();
}

void SignalPath::multiplyTempoTo(double multiplier, double highestTempo)
{
    if (isLineMode())
        return;
    editMarks([=](TimeStretchableAudioSource& s) { s.multiplyTempoTo(multiplier, highestTempo); });
    jumped();
}

double SignalPath::controlsTempoMultiplier() const
{
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    return s ? s->controlsTempoMultiplier() : -1.0;
}

void SignalPath::offsetPhase(int frames)
{
    editMarks([=](TimeStretchableAudioSource& s) { s.offsetPhase(frames); });
    jumped();
}

void SignalPath::flattenTempo()
{
    editMarks([](TimeStretchableAudioSource& s) { s.resetPhase(); });
    jumped();
}

void SignalPath::setAnchorPosition(int from, int to)
{
    editMarks([=](TimeStretchableAudioSource& s) { s.moveAnchor(from, to); });
    jumped();
}

void SignalPath::addAnchor(int position, int to)
{
    editMarks([=](TimeStretchableAudioSource& s) {
        s.addAnchor(position, 1);
        s.moveAnchor(position, to);
    });
    jumped();
}

void SignalPath::setAnchor(int position, int flag)
{
    editMarks([=](TimeStretchableAudioSource& s) { s.addAnchor(position, flag); });
    jumped();
}

void SignalPath::setGridData(const int*, int count)
{
    withSource([&](TimeStretchableAudioSource& s) { s.sendBeatList(count); });
}

int SignalPath::getNearestBeatPosition() const
{
    const Held h = held();
    return h.source ? h.source->nearestBeatPosition() : 0;
}

bool SignalPath::hasLoop() const
{
    const Held h = held();
    if (!h.source)
        return false;
    const int in = h.source->loopIn();
    const int out = h.source->loopOut();
    // A track starts with its loop over the whole of it: nothing to loop yet.
    return out > in && !(in <= 0 && out >= h.source->length());
}

void SignalPath::prepareInstantDouble()
{
    // A target that holds the track already reads it from the files, where
    // the last edit on any deck that holds it must be.
    withSource([](TimeStretchableAudioSource& s) { s.saveAnalysis(); });
    const juce::String path = trackPath();
    if (path.isNotEmpty())
        saveOnOtherDecks(path);
}

bool SignalPath::restorePeakData()
{
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (!s)
        return false;
    s->restoreAnalysis();
    return s->hasTrack();
}

// ---- Speed and sync

void SignalPath::setSpeedScale(double scale, double factor)
{
    m_speedScale.store(scale);
    withSource([&](TimeStretchableAudioSource& s) { s.setPlaybackFactor(factor); });
}

void SignalPath::setSourceSpeed(double speed, int flag, int force)
{
    withSource([&](TimeStretchableAudioSource& s) {
        s.setSpeed(speed, flag, force != 0, false);
        if (isMaster())
            s.setPlaybackFactor(speed);
    });
}

void SignalPath::setSpeed(double speed, bool synced, bool b)
{
    if (externalControl() || !std::isfinite(speed))
        return;
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (!s)
        return;
    vyr::ref_ptr<Device> device = m_device.lock();
    if (synced && isSyncArmed() && !(device && device->isSyncAll())) {
        const double t = s->tempo();
        if (t != 0.0)
            speed *= s->gridTempo() / t;
    }
    s->setSpeed(speed, synced ? 1 : 0, false, false);
    if (isMaster())
        s->setPlaybackFactor(speed);
    if (device)
        device->markDeckChanged(m_deck);
    (void)b;
}

void SignalPath::syncTo(double tempoTarget, double phase, int type, bool keepPosition, bool force)
{
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (!s)
        return;
    const double r = s->beatLength();
    if (!(r > 0.0) || (!force && !s->hasTrack()))
        return;
    double target = 1.0;
    const double t = s->tempo();
    const double g = s->gridTempo();
    double scale = m_speedScale.load();
    double factor = 0.0;
    if (t > 0.0) {
        target = tempoTarget / t;
        factor = tempoTarget / g;
        scale = g / t;
    }
    setSpeedScale(scale, factor);
    if (target != speed())
        s->setSpeed(target, 0, true, shortLoopLength(type != 0, false) != -1);
    if (type == 2 || keepPosition || phase < 0.0)
        return;
    const int p = s->position();
    const double bar = 4.0 * r;
    long long u = (long long)s->barStart() + (long long)(std::fmod(phase, 1.0) * 4.0 * r);
    if (u > p)
        u += (long long)(-4.0 * r);
    const long long later = u + (long long)bar;
    long long point = (p - u < later - p) ? u : later;
    // Back whole bars into the track, at most as many as it holds.
    const int length = s->length();
    if (length > 0 && point > length) {
        const long long steps = (long long)std::ceil(double(point - length) / double((long long)bar));
        const long long limit = (long long)(double(length) / bar) + 1;
        point -= std::min(steps, limit) * (long long)bar;
    }
    if (type == 1) {
        const double d = double(point - p) / r;
        double f = d - std::trunc(d);
        if (f < -0.5)
            f += 1.0;
        else if (f >= 0.5)
            f -= 1.0;
        point = p + (long long)(f * r);
    }
    if (point != p)
        s->jumpTo(int(point));
}

void SignalPath::setSyncTarget(double tempoTarget, bool armed)
{
    m_syncArmed.store(armed, std::memory_order_relaxed);
    if (!armed || !(tempoTarget > 0.0))
        return;
    const Held h = held();
    TimeStretchableAudioSource* s = h.source;
    if (!s || !s->hasTrack() || s->isManuallyMoved() || relativeHold() || skipProtectionHolds() || !h.grid)
        return;
    const int p = s->position();
    const double t = h.grid->localBpm(p);
    if (!(h.grid->framesPerBeatAt(p) > 0.0) || !(t > 0.0))
        return;
    const double g = h.grid->getCurrentBpm();
    const double target = tempoTarget / t;
    if (target == std::fabs(speed()) && s->playbackFactor() == tempoTarget / g)
        return;
    setSpeedScale(g / t, tempoTarget / g);
    if (!externalControl())
        s->setSpeed(target, 1, true, true);
}

void SignalPath::scaleReset(bool evenUnderExternalControl)
{
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    if (!s)
        return;
    const double scale = m_speedScale.load();
    if (!(scale != 0.0))
        return;
    if (evenUnderExternalControl || !externalControl())
        s->setSpeed(speed() / scale, 0, false, false);
    setSpeedScale(1.0, speed() / scale);
}

void SignalPath::setMasterDeck(bool on)
{
    if (on) {
        scaleReset(false);
        m_following.store(false, std::memory_order_relaxed);
    }
    m_master.store(on, std::memory_order_relaxed);
}

void SignalPath::setSyncAll(bool on)
{
    if (!on)
        return;
    scaleReset(false);
    m_speedScale.store(1.0);
}

void SignalPath::setRelativeMode(bool relative)
{
    if (relative == m_relativeMode.load())
        return;
    if (!relative) {
        if (!source())
            return;
        vyr::ref_ptr<Device> device = m_device.lock();
        if (device && device->isSyncAll()) {
            scaleReset(true);
            m_speedScale.store(1.0);
        }
    }
    m_relativeMode.store(relative);
    notify([&](EngineListener& l) { l.relativeModeChanged(m_deck, relative); });
}

void SignalPath::setTrackSampleRate(double rate)
{
    withSource([&](TimeStretchableAudioSource& s) { s.setTrackSampleRate(rate); });
}

// ---- Queries

double SignalPath::lineBarPhase() const
{
    const double bar = 60000.0 / m_lineTempo.load() * 4.0;
    if (!(bar > 0.0) || !std::isfinite(bar))
        return 0.0;
    const double t = std::fmod(std::max(0.0, now() - m_lineClockOrigin.load()), bar);
    return t / bar;
}

double SignalPath::tempo() const
{
    if (isLineMode())
        return m_lineTempo.load();
    const Held h = held();
    if (!h.source)
        return -1.0;
    const double grid = h.grid ? h.grid->localBpm(h.source->position()) : -1.0;
    return grid * speed();
}

double SignalPath::externalControlTempo() const
{
    if (isLineMode())
        return m_lineTempo.load();
    if (!externalControl())
        return tempo();
    const Held h = held();
    if (!h.source)
        return -1.0;
    const double grid = h.grid ? h.grid->localBpm(h.source->position()) : -1.0;
    return grid * m_smoothedControlSpeed.load();
}

double SignalPath::gridTempo() const
{
    if (isLineMode())
        return m_lineTempo.load();
    const Held h = held();
    if (!h.source)
        return -1.0;
    const double g = h.grid ? h.grid->getCurrentBpm() : -1.0;
    const double scale = m_speedScale.load();
    return scale != 0.0 ? h.source->speed() * g / scale : g;
}

double SignalPath::detectedTempo() const
{
    const Held h = held();
    if (!h.source)
        return -1.0;
    return h.grid ? h.grid->getDetectedBpm() : -1.0;
}

bool SignalPath::externalPlaying(int position, int length) const noexcept
{
    return (m_controlSpeed.load(std::memory_order_relaxed) > 0.2 || m_relativeHold.load(std::memory_order_relaxed)) &&
           position < length;
}

double SignalPath::speed() const
{
    // A free-wheeling deck runs on at the speed it had when the signal went.
    if (externalControl())
        return relativeHold() ? heldSpeed() : m_controlSpeed.load();
    const Held h = held();
    return h.source ? h.source->speed() : 1.0;
}

double SignalPath::barPhase(bool followLoop, bool* outOfRange) const
{
    if (outOfRange)
        *outOfRange = false;
    if (isLineMode())
        return lineBarPhase();
    const Held h = held();
    if (!h.source)
        return 0.0;
    // The loop-following state belongs to the audio thread; other threads
    // read the plain bar position.
    if (vyr::engine::onAudioThread())
        return h.source->barPosition(followLoop, outOfRange);
    return h.source->barPosition(false, nullptr);
}

bool SignalPath::isPlaying() const
{
    const Held h = held();
    if (!h.source)
        return false;
    if (externalControl())
        return externalPlaying(h.source->position(), h.source->length());
    return h.source->isPlaying();
}

bool SignalPath::hasTrack() const
{
    const Held h = held();
    return h.source && h.source->hasTrack();
}

bool SignalPath::loadPending() const
{
    {
        std::lock_guard<std::mutex> hold(m_askedLoadLock);
        if (m_loadsWaiting > 0)
            return true;
    }
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    return s && s->holdsPresses();
}

juce::String SignalPath::trackPath() const
{
    vyr::ref_ptr<TimeStretchableAudioSource> s = source();
    return s ? s->fileName() : juce::String();
}

int SignalPath::shortLoopLength(bool withinBeat, bool margin) const
{
    const Held h = held();
    if (!h.source || !h.grid || !h.source->loopActive())
        return -1;
    const int p = h.source->position();
    const int in = h.source->loopIn(), out = h.source->loopOut();
    if (p < in || p > out)
        return -1;
    const double beat = h.grid->framesPerBeatAt(p);
    const double limit = withinBeat ? beat - (margin ? 10.0 : 0.0) : 4.0 * beat;
    const int length = out - in;
    return length < limit ? length : -1;
}

void SignalPath::nextSixteenth(double* tempoOut, double* samples) const
{
    if (isLineMode()) {
        if (tempoOut)
            *tempoOut = -1.0;
        if (samples)
            *samples = -1.0;
        return;
    }
    const Held h = held();
    if (!h.source || !h.grid)
        return;
    const int p = h.source->position();
    const double beat = h.grid->framesPerBeatAt(p);
    const long long q = (long long)truncToInt(std::min(beat, 2147483647.0)) / 4;
    long long point = 0;
    if (q >= 1) {
        const BeatDetector::BeatInfo b = h.grid->findBeatBefore(p);
        const long long start = (long long)truncToInt(b.position - beat * b.placeInBar);
        point = start + q * ((p - start) / q + 1);
    }
    if (samples)
        *samples = double(point - p);
    if (tempoOut)
        *tempoOut = h.grid->localBpm(int(point)) * speed();
}

bool SignalPath::isManuallyMoved() const
{
    const Held h = held();
    return h.source && h.source->isManuallyMoved();
}

bool SignalPath::isSeeking() const
{
    const Held h = held();
    return h.source && h.source->isSeeking();
}

bool SignalPath::isJogHeldWhilePlaying() const
{
    const Held h = held();
    return h.source && h.source->isJogHeldWhilePlaying();
}

void SignalPath::clearBufferFlags() noexcept
{
    m_movedByOffset.store(false, std::memory_order_relaxed);
    m_lineSwitchedOn.store(false, std::memory_order_relaxed);
}

// ---- Effects

void SignalPath::setEffectsChained(bool on)
{
    m_effectsChained.store(on, std::memory_order_relaxed);
    m_rack->setChained(on);
}

void SignalPath::setEffectsBypass(bool on)
{
    m_effectsBypass.store(on, std::memory_order_relaxed);
    m_rack->setBypass(on);
}

void SignalPath::setMasterBeatInfo(double barPhase, double tempo, bool playing) noexcept
{
    m_masterBarPhase.store(barPhase, std::memory_order_relaxed);
    m_masterTempo.store(tempo, std::memory_order_relaxed);
    m_masterPlaying.store(playing, std::memory_order_relaxed);
}

SignalPath::MasterBeatInfo SignalPath::masterBeatInfo() const noexcept
{
    return {m_masterBarPhase.load(std::memory_order_relaxed), m_masterTempo.load(std::memory_order_relaxed),
            m_masterPlaying.load(std::memory_order_relaxed)};
}

void SignalPath::setTripletMode(bool on)
{
    m_tripletMode.store(on, std::memory_order_relaxed);
    onMainThread([this, on] { m_rack->setTripletMode(on); });
}

void SignalPath::setEffectParameter(int slot, int index, double value)
{
    if (index == 0)
        m_rack->setParameterValue(slot, value);
}

void SignalPath::setEffectExtraParameter(int slot, double value)
{
    m_rack->setExtraParameter(slot, value);
}

void SignalPath::setEffectMix(int slot, double value)
{
    m_rack->setMix(slot, value);
}

void SignalPath::setEffectButton(int slot, int index, int state)
{
    if (index == 0)
        m_rack->setParameterButton(slot, state != 0);
}

void SignalPath::setEffect(int slot, const juce::String& name)
{
    const juce::String copy = name;
    onMainThread([this, slot, copy] { m_rack->setEffect(slot, copy); });
}

void SignalPath::setEffectEnabled(int slot, bool on)
{
    onMainThread([this, slot, on] { m_rack->setEnabled(slot, on); });
}

void SignalPath::setEffectSendMode(int slot, bool send)
{
    onMainThread([this, slot, send] { m_rack->setSendMode(slot, send); });
}

