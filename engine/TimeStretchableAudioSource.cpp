#include "engine/TimeStretchableAudioSource.h"

#include "core/ZorletTimer.h"
#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "engine/FrameCast.h"
#include "engine/SignalPath.h"
#include "media/BeatAnalysisData.h"
#include "state/StateMap.h"
#include "translators/ConstantsReader.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <iterator>
#include <thread>

namespace {

constexpr int DefaultBpmLow = 60;
constexpr int DefaultBpmHigh = 250;

// The BPM limits are controls: their translator holds a position from 0 to
// 1, and the limit in BPM is the value in the control's own unit.
int readPreference(StateMap* map, const char* path, int fallback)
{
    if (!map || !map->hasProperty(path))
        return fallback;
    vyr::ref_ptr<Translator> t = map->property(path)->translator();
    if (!t)
        return fallback;
    if (ExternalControllerTranslator* control = ExternalControllerTranslator::of(t.get())) {
        const float bpm = control->unnormalized();
        // Whole BPM: a position that stands for 145 may come back as 144.99998.
        return std::isfinite(bpm) && std::fabs(bpm) < float(INT_MAX / 2) ? int(bpm + 0.001f) : fallback;
    }
    return t->toInt();
}

// The count every deck's edits of its marks are stamped from: a later edit
// on any deck has the larger stamp.
std::atomic<uint64_t> editCount{0};

// The place an action runs at (userEdit's place), for position() on the
// thread that runs it: the source it runs on, null where none does.
struct PressPlace
{
    const TimeStretchableAudioSource* source;
    int frame;
};
thread_local PressPlace t_pressPlace{nullptr, 0};

} // namespace

uint64_t TimeStretchableAudioSource::newEditStamp()
{
    return ++editCount;
}

TimeStretchableAudioSource::TimeStretchableAudioSource(double outputSampleRate, int deckIndex, bool alternativeStretch,
                                                       EngineListener* listener, Device* device)
    : m_listener(listener), m_device(device), m_outputRate(outputSampleRate), m_deckIndex(deckIndex)
{
    for (auto& q : m_quickCues)
        q.store(-1);
    if (device)
        m_timer = device->timer();
    StateMap* map = listener ? listener->stateMap() : nullptr;
    if (!map)
        return;
    m_positiveNudgeProperty = map->property("/Constants/PositiveNudgeRatio");
    m_negativeNudgeProperty = map->property("/Constants/NegativeNudgeRatio");
    m_positiveNudgeProperty->addObserver(this);
    m_negativeNudgeProperty->addObserver(this);
    m_loader = new DirectAccessSource(this, listener, device);
    m_deck.reset(new ScratchDeck(m_loader.get(), outputSampleRate, alternativeStretch, deckIndex, listener, device));
}

TimeStretchableAudioSource::~TimeStretchableAudioSource()
{
    // Nothing renders this source any more: the renderer is changed directly.
    if (m_loader) {
        try {
            m_deck->pause();
            // A load held by a file that stopped answering (a share that
            // dropped out) holds nobody here: its loader is left to end when
            // the file answers, and touches nothing of this deck then. The
            // deck's edits of a track it had loaded are written all the same.
            stopLoading();
            if (!m_loaderLeft.load())
                m_loader->unload(m_saveOnUnload.load());
            else if (m_saveOnUnload.load())
                m_loader->saveBeforeUnload();
            m_deck->setPosition(0, false);
            m_loopIn.store(0);
            m_loopOut.store(0);
            m_cuePoint.store(0);
            m_deck->setLoopActive(false);
            m_lastReportedTempo.store(-1.0);
            for (auto& q : m_quickCues)
                q.store(-1);
        } catch (...) {
        }
    }
    m_deck.reset();
    m_loader = nullptr;
    stopObserving();
}

void TimeStretchableAudioSource::stateChanged(Property* property)
{
    vyr::ref_ptr<Translator> t = property ? property->translator() : nullptr;
    if (!t)
        return;
    const double value = t->toFloat();
    if (!std::isfinite(value) || !(value > 0.0))
        return;
    if (property == m_positiveNudgeProperty.get())
        m_positiveNudge.store(value);
    else if (property == m_negativeNudgeProperty.get())
        m_negativeNudge.store(value);
}

// ---------------------------------------------------------------- plumbing

void TimeStretchableAudioSource::markDeck()
{
    if (m_deckIndex < 0 || m_deckIndex > 3)
        return;
    if (vyr::ref_ptr<Device> device = m_device.lock()) {
        device->deckStateChanged(m_deckIndex);
        device->markDeckChanged(m_deckIndex);
    }
}

void TimeStretchableAudioSource::setPositionDirty()
{
    if (m_deckIndex != -1)
        m_positionDirty.store(true);
}

void TimeStretchableAudioSource::setMarker(int frame, int marker)
{
    if (m_loader)
        m_loader->setMarker(frame, marker);
}

// ---------------------------------------------------------------- loading

void TimeStretchableAudioSource::stopLoading()
{
    // An ended load places no marks: what waited for them is let go.
    dropHeldEdits();
    if (!m_loader || m_loaderLeft.load() || m_loader->stopSoon())
        return;
    qWarning("Deck loader: the track did not answer within %d ms; its load is left to end by itself",
             int(DirectAccessSource::StopWaitMs));
    m_loaderLeft.store(true);
    DirectAccessSource::leave(m_loader);
}

void TimeStretchableAudioSource::leaveDeck(bool save)
{
    detachFromDeck();
    stopLoading();
    // Written when the source dies, after a later buffer, the files would
    // come after what the next load of the track has read already. A load
    // left once its track had loaded (its share stopped answering as it
    // wrote the track's analysis) leaves the deck's edits to be written all
    // the same, on the track's own thread after its own write.
    if (save && m_loader)
        m_loader->saveBeforeUnload();
    m_saveOnUnload.store(false);
}

void TimeStretchableAudioSource::load(const juce::String& path, bool oneBarSample, double bpm, bool threaded,
                                      int startFrame)
{
    // A source whose load was left behind is on its way out: it loads nothing more.
    if (!m_loader || m_loaderLeft.load())
        return;
    moveDeck([this](double from) { return placeOfSetPosition(from, 0, false, {}); },
             [](ScratchDeck& d) { d.setPosition(0, false); });
    if (path.isEmpty()) {
        dropHeldEdits();
        notify([&](EngineListener& l) { l.fileLoadingAborted(m_deckIndex); });
        return;
    }
    m_oneBarSample.store(oneBarSample);
    m_threadedLoad.store(threaded);
    m_startFrame.store(0);
    {
        // The user's presses from now on wait for the marks this load places.
        std::lock_guard<std::mutex> hold(m_heldLock);
        m_holdEdits = true;
        ++m_holdSerial;
        m_heldEdits.clear();
    }
    m_loader->load(path, oneBarSample, bpm, threaded, startFrame);
}

void TimeStretchableAudioSource::notifyAnalysisSampling(int framesPerPeak)
{
    if (m_deckIndex == -1)
        return;
    if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
        listener->analysisStarted(framesPerPeak);
}

void TimeStretchableAudioSource::notifyTrackFormat(int lengthFrames, double sampleRate)
{
    notify([&](EngineListener& l) { l.trackLengthChanged(m_deckIndex, lengthFrames, sampleRate); });
}

void TimeStretchableAudioSource::notifyFileName(const juce::String& path)
{
    // Noted before the controls hear of it: the newFile they handle is this load's.
    if (vyr::ref_ptr<Device> device = m_device.lock())
        if (SignalPath* deck = device->signalPath(m_deckIndex.load()))
            deck->noteAnnounced(m_loadSerial.load());
    const bool looping = m_loopActive.load();
    notify([&](EngineListener& l) { l.newFile(m_deckIndex, path.toRawUTF8(), looping); });
}

void TimeStretchableAudioSource::notifyLoadFailed()
{
    dropHeldEdits();
    notify([&](EngineListener& l) { l.fileLoadingAborted(m_deckIndex); });
}

void TimeStretchableAudioSource::sendWaveformPeaks(const juce::MemoryOutputStream& peaks)
{
    notify([&](EngineListener& l) {
        l.waveformDataAdded(m_deckIndex, static_cast<const float*>(peaks.getData()), int(peaks.getDataSize() / 4));
    });
}

void TimeStretchableAudioSource::analyse(const float* left, const float* right, int count, bool last)
{
    if (!m_deck)
        return;
    m_deck->grid().feed(
        [&](BeatDetector& d) {
            d.stopRequested.store(false);
            d.addSamples(left, right, count, last);
        },
        last);
    const double bpm = gridTempo();
    toDeck([bpm](ScratchDeck& d) { d.setEngineTempo(bpm); });
    if (m_deckIndex != -1) {
        setPositionDirty();
        if (vyr::ref_ptr<Device> device = m_device.lock())
            if (m_deckIndex <= 3)
                device->deckStateChanged(m_deckIndex);
    }
}

void TimeStretchableAudioSource::setStartPosition(int frame)
{
    const int f = std::max(frame, 0);
    m_startFrame.store(f);
    moveDeck([this, f](double from) { return placeOfSetPosition(from, f, false, {}); },
             [f](ScratchDeck& d) { d.setPosition(f, false); });
}

void TimeStretchableAudioSource::setTrackSampleRate(double rate)
{
    if (!m_deck || !(rate > 0.0) || !std::isfinite(rate))
        return;
    m_deck->prepareReader(rate);
    const int frames = length();
    int low = DefaultBpmLow, high = DefaultBpmHigh;
    double variance = 5.0;
    if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
        if (StateMap* map = listener->stateMap()) {
            low = readPreference(map, "/Engine/Preferences/BPMLowLimit", -1);
            high = readPreference(map, "/Engine/Preferences/BPMHighLimit", -1);
            variance = ConstantsReader(map, "/Constants/").readFloat("BpmDetectionVariance", 5.0f);
        }
    if (low <= 0 || high <= low || high > BPMMap::kMaxLimit) {
        if (low == -1 && high == -1)
            qWarning("Deck %d: no BPM range is set, analysing with %d-%d", m_deckIndex.load(), DefaultBpmLow, DefaultBpmHigh);
        else
            qWarning("Deck %d: BPM range %d-%d is not usable, analysing with %d-%d", m_deckIndex.load(), low, high,
                     DefaultBpmLow, DefaultBpmHigh);
        low = DefaultBpmLow;
        high = DefaultBpmHigh;
    }
    vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(frames / rate, int(rate), low, high));
    vyr::ref_ptr<BeatDetector> detector(new BeatDetector(rate, frames, variance, data));
    // Until the track's files give it a grid, the analysis builds it.
    m_deck->grid().startAnalysis(detector);
    // The deck holds the start only once it knows how far the track reaches.
    const int start = m_startFrame.load();
    moveDeck([this, start](double from) { return start > 0 ? placeOfSetPosition(from, start, false, {}) : from; },
             [rate, start](ScratchDeck& d) {
                 d.prepareTrack(rate);
                 if (start > 0)
                     d.setPosition(start, false);
             });
}

bool TimeStretchableAudioSource::saveState(juce::OutputStream& out)
{
    if (!m_loader || !m_loader->hasAnalysis() || !m_analysisSaved.load())
        return false;
    out.writeDouble(gridTempo());
    out.writeInt(m_loopIn.load());
    out.writeInt(m_loopOut.load());
    out.writeInt(m_cuePoint.load());
    for (const auto& q : m_quickCues)
        out.writeInt(q.load());
    if (!m_deck->grid().current()) {
        qWarning("No beatDetector!");
        return false;
    }
    return true;
}

QByteArray TimeStretchableAudioSource::gridFile(const juce::String& trackPath)
{
    vyr::ref_ptr<BeatDetector> grid = m_deck->grid().current();
    return grid ? grid->fileContent(QString::fromUtf8(trackPath.toRawUTF8())) : QByteArray();
}

bool TimeStretchableAudioSource::restoreState(juce::InputStream& in, const QByteArray& gridFile)
{
    if (!m_deck || in.getNumBytesRemaining() < 8 + 4 * 8)
        return false;
    const double tempo = in.readDouble();
    touchTempo(tempo);
    const int loopIn = in.readInt();
    const int loopOut = in.readInt();
    if (!m_oneBarSample.load())
        setLoop(loopIn, loopOut, false);
    m_cuePoint.store(in.readInt());
    for (auto& q : m_quickCues)
        q.store(in.readInt());
    const QString path = QString::fromUtf8(fileName().toRawUTF8());
    bool loaded = false;
    m_deck->grid().edit([&](BeatDetector& d) { loaded = d.loadContent(gridFile, path, false); });
    // An analysis that found no beat stored no tempo and a beat file without
    // a grid, which does not load: the deck keeps the empty grid it has,
    // rather than analysing the track again at every load.
    if (!loaded && tempo > 0.0)
        return false;
    m_deck->grid().endAnalysis();
    setPositionDirty();
    markDeck();
    for (int i = 0; i < QuickCueCount; ++i) {
        const int frame = m_quickCues[i].load();
        notify([&](EngineListener& l) { l.quickCueChanged(m_deckIndex, i, frame, false); });
    }
    const int cue = m_cuePoint.load();
    notify([&](EngineListener& l) { l.cuePointChanged(m_deckIndex, cue, false); });
    refreshMarkers();
    // The marks are the files' now: nothing of them is the user's to write.
    for (auto* edited : {&m_gridEdited, &m_loopEdited, &m_cueEdited, &m_quickCuesEdited})
        edited->store(0);
    for (auto& stamp : m_quickCueStamps)
        stamp.store(0);
    return true;
}

void TimeStretchableAudioSource::takeMarksOf(TimeStretchableAudioSource& other)
{
    if (&other == this || !m_deck || !hasTrack() || !other.hasTrack() || other.fileName() != fileName())
        return;
    // The other deck's marks and grid as its save would write them, placed
    // here as a load places the files', each kind with the time of the edit
    // that made it there: a doubling edits nothing, so the files go on
    // keeping each mark's last edit, whichever deck made it.
    juce::MemoryOutputStream block;
    if (!other.saveState(block))
        return;
    const juce::MemoryBlock content = block.getMemoryBlock();
    const QByteArray grid = other.gridFile(other.fileName());
    const MarkEdits edits = other.markEdits();
    std::array<uint64_t, QuickCueCount> cueStamps{};
    for (int i = 0; i < QuickCueCount; ++i)
        cueStamps[size_t(i)] = other.m_quickCueStamps[i].load();
    // What this deck's user changed goes to the files first, as at any load
    // onto it: the copy covers it here, not there.
    const MarkEdits mine = markEdits();
    if (mine.grid != 0 || mine.loop != 0 || mine.cuePoint != 0 || mine.quickCues != 0)
        saveAnalysis();
    userEdit([content, grid, edits, cueStamps](TimeStretchableAudioSource& s) {
        juce::MemoryInputStream in(content, false);
        if (!s.restoreState(in, grid))
            qWarning("Deck %d: the doubled deck's marks could not be taken over", s.m_deckIndex.load() + 1);
        s.m_gridEdited.store(edits.grid);
        s.m_loopEdited.store(edits.loop);
        s.m_cueEdited.store(edits.cuePoint);
        s.m_quickCuesEdited.store(edits.quickCues);
        for (int i = 0; i < QuickCueCount; ++i)
            s.m_quickCueStamps[i].store(cueStamps[size_t(i)]);
        s.m_marksTaken.store(true);
    });
}

TimeStretchableAudioSource::MarkEdits TimeStretchableAudioSource::markEdits() const
{
    MarkEdits e;
    e.grid = m_gridEdited.load();
    e.loop = m_loopEdited.load();
    e.cuePoint = m_cueEdited.load();
    e.quickCues = m_quickCuesEdited.load();
    return e;
}

TimeStretchableAudioSource::MarkValues TimeStretchableAudioSource::markValues() const
{
    MarkValues v;
    if (m_deck)
        v.grid = m_deck->grid().current();
    v.tempo = v.grid ? v.grid->getCurrentBpm() : -1.0;
    v.loopIn = m_loopIn.load();
    v.loopOut = m_loopOut.load();
    v.cuePoint = m_cuePoint.load();
    for (int i = 0; i < QuickCueCount; ++i)
        v.quickCues[i] = m_quickCues[i].load();
    return v;
}

void TimeStretchableAudioSource::noteEdits(const MarkValues& before, uint64_t stamp)
{
    const uint32_t pressed = m_pressed.exchange(0);
    // Marks taken over from another deck keep the times of their edits.
    if (m_marksTaken.exchange(false))
        return;
    const MarkValues now = markValues();
    // A press made on another deck and shared here may run after a later
    // one of this deck: the kind keeps its latest.
    const auto changed = [&stamp](std::atomic<uint64_t>& edited) {
        if (stamp == 0)
            stamp = ++editCount;
        uint64_t was = edited.load();
        while (was < stamp && !edited.compare_exchange_weak(was, stamp)) {
        }
    };
    // A grid edit publishes a new grid (DeckGrid::edit).
    if (now.grid != before.grid || now.tempo != before.tempo || (pressed & GridPressed))
        changed(m_gridEdited);
    if (now.loopIn != before.loopIn || now.loopOut != before.loopOut || (pressed & LoopPressed))
        changed(m_loopEdited);
    if (now.cuePoint != before.cuePoint || (pressed & CuePressed))
        changed(m_cueEdited);
    if (!std::equal(std::begin(now.quickCues), std::end(now.quickCues), std::begin(before.quickCues))
        || (pressed & QuickCuesPressed))
        changed(m_quickCuesEdited);
}

void TimeStretchableAudioSource::notePress(uint32_t marks)
{
    if (length() > 0)
        m_pressed.fetch_or(marks);
}

void TimeStretchableAudioSource::userEdit(const MarkAction& action, uint64_t stamp, int place)
{
    {
        std::lock_guard<std::mutex> hold(m_heldLock);
        if (m_holdEdits) {
            m_heldEdits.push_back({action, stamp != 0 ? stamp : ++editCount, place});
            return;
        }
    }
    runEdit(action, stamp, place);
}

void TimeStretchableAudioSource::runEdit(const MarkAction& action, uint64_t stamp, int place)
{
    struct Note
    {
        TimeStretchableAudioSource& source;
        const MarkValues before;
        const uint64_t stamp;
        const uint64_t outer;
        ~Note()
        {
            source.noteEdits(before, stamp);
            source.m_editStamp.store(outer);
        }
    };
    // What some other call set before is not this action's press.
    m_pressed.store(0);
    // Stamped as it begins: what it shares with the other decks that hold
    // the track counts as of this press there too.
    if (stamp == 0)
        stamp = ++editCount;
    const Note note{*this, markValues(), stamp, m_editStamp.exchange(stamp)};
    struct Place
    {
        const PressPlace outer;
        ~Place() { t_pressPlace = outer; }
    };
    const Place restore{t_pressPlace};
    if (place >= 0)
        t_pressPlace = {this, place};
    action(*this);
}

bool TimeStretchableAudioSource::holdsPresses()
{
    std::lock_guard<std::mutex> hold(m_heldLock);
    return m_holdEdits;
}

uint64_t TimeStretchableAudioSource::pressStampOrNew() const
{
    const uint64_t stamp = m_editStamp.load();
    return stamp != 0 ? stamp : ++editCount;
}

void TimeStretchableAudioSource::marksPlaced()
{
    uint64_t serial = 0;
    bool held = false;
    {
        std::lock_guard<std::mutex> hold(m_heldLock);
        serial = m_holdSerial;
        held = !m_heldEdits.empty();
    }
    // A press acts where the deck stands once the load has put it there:
    // the load's start, which reaches the renderer at its next buffer. A
    // start other than the track's (instant doubling starts the copy where
    // its source stands) holds the presses until then even where none
    // waits yet, on the loader's thread: a load the caller waits for takes
    // no press of its own meanwhile, and its thread may be the one that
    // runs the buffers (an offline render).
    const bool startsElsewhere = m_startFrame.load() > 0 && m_threadedLoad.load();
    if ((held || startsElsewhere) && !waitForTheDeck(serial))
        return;
    // A press that comes while the held ones run waits its turn after them.
    std::unique_lock<std::mutex> hold(m_heldLock);
    while (m_holdSerial == serial && !m_heldEdits.empty()) {
        std::vector<HeldEdit> due;
        due.swap(m_heldEdits);
        hold.unlock();
        for (const HeldEdit& edit : due)
            runEdit(edit.action, edit.stamp, edit.place);
        hold.lock();
    }
    // A later load holds its own presses.
    if (m_holdSerial == serial)
        m_holdEdits = false;
}

bool TimeStretchableAudioSource::waitForTheDeck(uint64_t holdSerial)
{
    const auto ended = [this, holdSerial] {
        std::lock_guard<std::mutex> hold(m_heldLock);
        return m_holdSerial != holdSerial;
    };
    // Without the audio thread's queue the changes applied as they were asked.
    if (!m_deck || !m_timer || refCount() == 0 || vyr::engine::onAudioThread())
        return !ended();
    const uint64_t mark = ++m_deckMarkAsked;
    toDeck([this, mark](ScratchDeck&) { m_deckMarkTaken.store(mark); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeckWaitMs);
    while (m_deckMarkTaken.load() < mark) {
        if (ended())
            return false;
        // An audio device that stops or reopens: the presses act where the
        // deck stands as last told.
        if (std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !ended();
}

void TimeStretchableAudioSource::dropHeldEdits()
{
    std::vector<HeldEdit> dropped;
    {
        std::lock_guard<std::mutex> hold(m_heldLock);
        m_holdEdits = false;
        ++m_holdSerial;
        dropped.swap(m_heldEdits);
    }
}

// ---------------------------------------------------------------- transport and queries

void TimeStretchableAudioSource::play()
{
    toDeck([this](ScratchDeck& d) {
        m_stopAtEndPending.store(false, std::memory_order_relaxed);
        d.play();
    });
}

void TimeStretchableAudioSource::pause()
{
    toDeck([this](ScratchDeck& d) {
        m_stopAtEndPending.store(false, std::memory_order_relaxed);
        d.pause();
    });
}

bool TimeStretchableAudioSource::isPlaying() const
{
    return m_deck && m_deck->status().playing.load();
}

int TimeStretchableAudioSource::position() const
{
    if (t_pressPlace.source == this)
        return t_pressPlace.frame;
    if (!m_deck)
        return 0;
    // The audio thread has taken every move by the time it reads.
    if (!vyr::engine::onAudioThread()) {
        const uint64_t asked = m_movesAsked.load(std::memory_order_acquire);
        if (m_movesTaken.load(std::memory_order_acquire) < asked) {
            std::lock_guard<std::mutex> order(m_moveLock);
            double place = 0.0;
            if (placeAfterMoves(place))
                return std::min(truncToInt(place), length());
        }
    }
    return m_deck->status().position.load();
}

bool TimeStretchableAudioSource::placeAfterMoves(double& place) const
{
    double played = 0.0;
    uint64_t taken = 0;
    for (;;) {
        const uint32_t sequence = m_placeSequence.load(std::memory_order_acquire);
        if ((sequence & 1u) == 0) {
            played = m_placePlayed.load(std::memory_order_relaxed);
            taken = m_placeTaken.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_placeSequence.load(std::memory_order_relaxed) == sequence)
                break;
        }
        std::this_thread::yield();
    }
    // Counted from where the deck plays as the audio thread will take them:
    // a jump, or a loop's landing, on a deck that played another buffer
    // before the audio thread took it lands from there.
    bool pending = false;
    place = played;
    for (const PendingMove& move : m_pendingMoves)
        if (move.serial > taken) {
            place = move.to(place);
            pending = true;
        }
    return pending;
}

void TimeStretchableAudioSource::publishPlace(uint64_t taken) noexcept
{
    const uint32_t sequence = m_placeSequence.load(std::memory_order_relaxed);
    m_placeSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_placePlayed.store(m_deck->status().exactPosition.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_placeTaken.store(taken, std::memory_order_relaxed);
    m_placeSequence.store(sequence + 2, std::memory_order_release);
}

TimeStretchableAudioSource::AskedLoop TimeStretchableAudioSource::askedLoop() const
{
    return {m_loopActive.load(), double(m_loopIn.load()), m_loopOutExact.load()};
}

double TimeStretchableAudioSource::placeOfSetPosition(double from, int frame, bool wrapInLoop,
                                                      const AskedLoop& loop) const
{
    const int len = length();
    if (frame >= len)
        frame = len > 0 ? len - 1 : 0;
    const double speed = m_deck->status().readerSpeed.load();
    double x = std::trunc(frame / speed);
    if (wrapInLoop && loop.active) {
        const double in = loop.in / speed, out = loop.out / speed, at = from / speed;
        if (out > in && at >= in && at <= out) {
            const double span = out - in;
            if (x >= out || x < in)
                x -= std::floor((x - in) / span) * span;
            if (x >= out)
                x -= span;
        }
    }
    return x * speed;
}

double TimeStretchableAudioSource::placeOfLanding(double from, double frame, bool wrapInLoop,
                                                  const AskedLoop& loop) const
{
    int p = truncToInt(std::floor(frame + 0.5));
    if (p < m_deck->status().lowestFrame.load())
        p = 0;
    const int len = length();
    if (p >= len)
        p = len;
    return placeOfSetPosition(from, p, wrapInLoop, loop);
}

int TimeStretchableAudioSource::enginePosition() const
{
    return m_deck ? m_deck->status().enginePosition.load() : 0;
}

int TimeStretchableAudioSource::length() const
{
    return m_loader ? m_loader->length() : 0;
}

bool TimeStretchableAudioSource::hasTrack() const
{
    return m_loader && m_loader->hasAnalysis();
}

juce::String TimeStretchableAudioSource::fileName() const
{
    return m_loader ? m_loader->path() : juce::String();
}

double TimeStretchableAudioSource::trackSampleRate() const
{
    return m_loader ? m_loader->trackSampleRate() : 0.0;
}

void TimeStretchableAudioSource::seekClamped(int p)
{
    if (!m_deck)
        return;
    if (p < m_deck->status().lowestFrame.load())
        p = 0;
    const int len = length();
    if (p >= len)
        p = len;
    moveDeck([this, p](double from) { return placeOfSetPosition(from, p, false, {}); },
             [this, p](ScratchDeck& d) {
                 standIfStopping(d);
                 d.setPosition(p, false);
             });
}

void TimeStretchableAudioSource::seek(int frame, bool wrapInLoop)
{
    if (!m_deck)
        return;
    int p = frame;
    if (p < m_deck->status().lowestFrame.load())
        p = 0;
    const int len = length();
    if (p >= len)
        p = len;
    moveDeck([this, p, wrapInLoop, loop = askedLoop()](double from) {
                 return placeOfSetPosition(from, p, wrapInLoop, loop);
             },
             [this, p, wrapInLoop](ScratchDeck& d) {
                 standIfStopping(d);
                 d.setPosition(p, wrapInLoop);
             });
}

void TimeStretchableAudioSource::seekBy(int frames, bool wrapInLoop)
{
    if (!m_deck)
        return;
    moveDeck(
        [this, frames, wrapInLoop, loop = askedLoop()](double from) {
            return placeOfLanding(from, std::min(from, double(length())) + frames, wrapInLoop, loop);
        },
        [this, frames, wrapInLoop](ScratchDeck& d) {
            standIfStopping(d);
            landAt(d, playedFrame(d) + frames, wrapInLoop);
            markDeck();
        });
}

void TimeStretchableAudioSource::standIfStopping(ScratchDeck& d)
{
    if (!m_stopAtEndPending.load(std::memory_order_relaxed))
        return;
    m_stopAtEndPending.store(false, std::memory_order_relaxed);
    // Past the end the deck plays silence: it stops without fading out what
    // it would stand on next.
    if (d.isPlaying() && playedFrame(d) >= d.length())
        d.pauseSilently();
}

double TimeStretchableAudioSource::playedFrame(ScratchDeck& d)
{
    return std::min(d.engine().reportedPosition() * d.readerSpeed(), double(d.length()));
}

void TimeStretchableAudioSource::landAt(ScratchDeck& d, double frame, bool wrapInLoop)
{
    int p = truncToInt(std::floor(frame + 0.5));
    if (p < d.status().lowestFrame.load(std::memory_order_relaxed))
        p = 0;
    const int len = d.length();
    if (p >= len)
        p = len;
    d.setPosition(p, wrapInLoop);
}

void TimeStretchableAudioSource::jumpTo(int frame)
{
    // The jump moves by whole units from where the deck plays, wrapping in
    // the loop: near enough setPosition's place for a read before it applies.
    moveDeck([this, frame, loop = askedLoop()](double from) { return placeOfSetPosition(from, frame, true, loop); },
             [this, frame](ScratchDeck& d) {
                 standIfStopping(d);
                 d.jumpTo(frame);
             });
}

bool TimeStretchableAudioSource::isLooping() const
{
    return m_deck && m_deck->status().loopActive.load();
}

void TimeStretchableAudioSource::setSampleRate(double rate)
{
    if (!(rate > 0.0) || rate == m_outputRate.load())
        return;
    m_outputRate.store(rate);
    toDeck([rate](ScratchDeck& d) { d.setSampleRate(rate); });
}

double TimeStretchableAudioSource::beatLengthAtFrame(int frame, bool* valid) const
{
    vyr::ref_ptr<BeatDetector> grid = m_deck ? m_deck->grid().current() : nullptr;
    if (!grid) {
        if (valid)
            *valid = false;
        return 0.0;
    }
    bool ok = true;
    const double length = grid->framesPerBeatAt(frame, &ok);
    if (valid)
        *valid = ok;
    return length;
}

BeatDetector::BeatInfo TimeStretchableAudioSource::beatBefore(int frame) const
{
    vyr::ref_ptr<BeatDetector> grid = m_deck ? m_deck->grid().current() : nullptr;
    return grid ? grid->findBeatBefore(frame) : BeatDetector::BeatInfo();
}

double TimeStretchableAudioSource::beatLength() const
{
    return beatLengthAtFrame(position());
}

double TimeStretchableAudioSource::beatLengthAt(int frame) const
{
    return beatLengthAtFrame(frame);
}

double TimeStretchableAudioSource::tempoAt(int frame) const
{
    vyr::ref_ptr<BeatDetector> grid = m_deck ? m_deck->grid().current() : nullptr;
    return grid ? grid->localBpm(frame) : -1.0;
}

double TimeStretchableAudioSource::tempo()
{
    return tempoAt(position());
}

double TimeStretchableAudioSource::gridTempo()
{
    vyr::ref_ptr<BeatDetector> grid = m_deck ? m_deck->grid().current() : nullptr;
    return grid ? grid->getCurrentBpm() : -1.0;
}

double TimeStretchableAudioSource::detectedTempo() const
{
    vyr::ref_ptr<BeatDetector> grid = m_deck ? m_deck->grid().current() : nullptr;
    return grid ? grid->getDetectedBpm() : -1.0;
}

int TimeStretchableAudioSource::beatIndexAt(int frame) const
{
    vyr::ref_ptr<BeatDetector> grid = m_deck ? m_deck->grid().current() : nullptr;
    return grid ? grid->beatNumberAt(frame) : 0;
}

bool TimeStretchableAudioSource::hasBeatGrid() const
{
    return m_deck && m_deck->grid().exists();
}

int TimeStretchableAudioSource::anchorCount() const
{
    vyr::ref_ptr<BeatDetector> grid = m_deck ? m_deck->grid().current() : nullptr;
    return grid ? grid->countAnchors() : 0;
}

void TimeStretchableAudioSource::resetTempo()
{
    if (m_deck)
        m_deck->grid().userEdit([](BeatDetector& d) { d.resetToInitialTempo(); });
    // The deck tells the reset tempo at once, past the idle's record of what
    // it told: a tempo set right after back to the one told before the reset
    // would otherwise be taken as told, and the controls keep the reset one.
    m_lastReportedTempo.store(-1.0);
}

void TimeStretchableAudioSource::setBpmKeepGrid(double bpm)
{
    if (m_deck)
        m_deck->grid().edit([bpm](BeatDetector& d) { d.setBpmKeepGrid(bpm); });
}

void TimeStretchableAudioSource::addAnchor(int position, int flag)
{
    (void)flag;
    if (m_deck)
        m_deck->grid().userEdit([position](BeatDetector& d) { d.setAnchor(position, true); });
}

void TimeStretchableAudioSource::moveAnchor(int from, int to)
{
    if (!m_deck || !m_deck->grid().userEdit([from, to](BeatDetector& d) { d.moveBeat(from, to); }))
        return;
    const double bpm = tempo();
    const double grid = gridTempo();
    notify([&](EngineListener& l) { l.tempoChanged(m_deckIndex, bpm, false, grid); });
}

void TimeStretchableAudioSource::setPlaybackFactor(double factor)
{
    m_playbackFactor.store(factor);
    toDeck([factor](ScratchDeck& d) { d.setPlaybackFactor(factor); });
}

void TimeStretchableAudioSource::enterExternalControl()
{
    m_externalControl.store(true);
    toDeck([](ScratchDeck& d) { d.enterExternalControl(); });
}

void TimeStretchableAudioSource::leaveExternalControl()
{
    m_externalControl.store(false);
    toDeck([](ScratchDeck& d) { d.leaveExternalControl(); });
}

void TimeStretchableAudioSource::startSeekForward()
{
    toDeck([](ScratchDeck& d) { d.startSeekForward(); });
}

void TimeStretchableAudioSource::startSeekBackward()
{
    toDeck([](ScratchDeck& d) { d.startSeekBackward(); });
}

void TimeStretchableAudioSource::stopSeekForward()
{
    toDeck([](ScratchDeck& d) { d.stopSeek(false); });
}

void TimeStretchableAudioSource::stopSeekBackward()
{
    toDeck([](ScratchDeck& d) { d.stopSeek(true); });
}

void TimeStretchableAudioSource::resetSpeeds()
{
    toDeck([](ScratchDeck& d) { d.resetRatios(); });
    m_varispeed.store(1.0);
    m_stretchRatio.store(1.0);
    m_keyRatio.store(1.0);
    m_playbackFactor.store(1.0);
}

void TimeStretchableAudioSource::moveWheel(double delta)
{
    toDeck([delta](ScratchDeck& d) { d.moveWheel(delta); });
}

void TimeStretchableAudioSource::setPlatterSpeed(bool on, double speed)
{
    toDeck([=](ScratchDeck& d) { d.setPlatterSpeed(on, speed); });
}

void TimeStretchableAudioSource::setMouseScratch(bool on)
{
    toDeck([on](ScratchDeck& d) { d.setMouseScratch(on); });
}

void TimeStretchableAudioSource::touchWheel(int touchMode)
{
    toDeck([touchMode](ScratchDeck& d) { d.touchWheel(touchMode); });
}

void TimeStretchableAudioSource::releaseWheel()
{
    toDeck([](ScratchDeck& d) { d.releaseWheel(); });
}

void TimeStretchableAudioSource::setScratchSpeedTracking(bool on, double a, double b)
{
    toDeck([=](ScratchDeck& d) { d.setScratchSpeedTracking(on, a, b); });
}

void TimeStretchableAudioSource::setControlMode(int mode)
{
    toDeck([mode](ScratchDeck& d) { d.setControlMode(mode); });
}

void TimeStretchableAudioSource::setAwayFromCue(bool on)
{
    toDeck([on](ScratchDeck& d) { d.setAwayFromCue(on); });
}

void TimeStretchableAudioSource::setScrubQuantize(double phase, double bpm, bool on)
{
    toDeck([=](ScratchDeck& d) { d.setScrubQuantize(phase, bpm, on); });
}

bool TimeStretchableAudioSource::isManuallyMoved() const
{
    return m_deck && m_deck->status().manuallyMoved.load();
}

bool TimeStretchableAudioSource::isRunningFreely() const
{
    return m_deck && m_deck->status().runningFreely.load();
}

void TimeStretchableAudioSource::syncReaderSpeed()
{
    double factor = m_playbackFactor.load();
    if (m_keyTempoLock.load() && m_varispeed.load() > 0.0)
        factor /= m_varispeed.load();
    toDeck([factor](ScratchDeck& d) { d.startEffectReverse(factor); });
}

void TimeStretchableAudioSource::resetReaderSpeed()
{
    toDeck([](ScratchDeck& d) { d.stopEffectReverse(); });
}

void TimeStretchableAudioSource::saveAnalysis()
{
    if (m_loader)
        m_loader->saveEdits();
}

void TimeStretchableAudioSource::restoreAnalysis()
{
    if (m_loader)
        m_loader->restoreAnalysis();
}

bool TimeStretchableAudioSource::isSeeking() const
{
    return m_deck && m_deck->status().seeking.load();
}

bool TimeStretchableAudioSource::isJogHeldWhilePlaying() const
{
    return m_deck && m_deck->status().jogHeldWhilePlaying.load();
}

// ---------------------------------------------------------------- speed and key

void TimeStretchableAudioSource::setSpeed(double speed, int flag, bool force, bool applyNow)
{
    if (!m_deck || !std::isfinite(speed))
        return;
    if (m_deck->status().effectReverse.load() && speed == 0.0)
        speed = 0.01;
    const bool external = m_externalControl.load();
    const double factor = m_playbackFactor.load();
    if (m_keyTempoLock.load()) {
        if (speed == m_varispeed.load() && !force)
            return;
        if (speed == 0.0)
            toDeck([](ScratchDeck& d) { d.setFrozen(true); });
        else if (m_varispeed.load() == 0.0 || m_stretchRatio.load() == 0.0)
            toDeck([](ScratchDeck& d) { d.setFrozen(false); });
        m_varispeed.store(speed);
        if (!external) {
            toDeck([speed](ScratchDeck& d) { d.setVarispeedRatio(speed, false); });
            notify([&](EngineListener& l) { l.speedChanged(m_deckIndex, speed, flag != 0, factor); });
        }
        return;
    }
    if (speed == m_stretchRatio.load() && !force)
        return;
    if (speed == 0.0)
        toDeck([](ScratchDeck& d) { d.setFrozen(true); });
    else if (m_stretchRatio.load() == 0.0 || m_varispeed.load() == 0.0)
        toDeck([](ScratchDeck& d) { d.setFrozen(false); });
    m_stretchRatio.store(speed);
    toDeck([speed, applyNow](ScratchDeck& d) { d.setStretchRatio(speed, applyNow); });
    if (!external)
        notify([&](EngineListener& l) { l.speedChanged(m_deckIndex, speed, flag != 0, factor); });
}

double TimeStretchableAudioSource::speed() const
{
    return m_keyTempoLock.load() ? m_varispeed.load() : m_stretchRatio.load();
}

void TimeStretchableAudioSource::setKeyRatio(double ratio)
{
    if (!std::isfinite(ratio))
        return;
    if (!m_keyTempoLock.load()) {
        m_keyRatio.store(ratio);
        toDeck([ratio](ScratchDeck& d) { d.setKeyRatio(ratio); });
        return;
    }
    m_varispeed.store(ratio);
    toDeck([ratio](ScratchDeck& d) { d.setVarispeedRatio(ratio, false); });
    const double factor = m_playbackFactor.load();
    notify([&](EngineListener& l) { l.speedChanged(m_deckIndex, ratio, true, factor); });
}

void TimeStretchableAudioSource::setKeyTempoLock(bool on)
{
    if (on == m_keyTempoLock.load())
        return;
    double key = 1.0;
    if (on) {
        m_varispeed.store(m_stretchRatio.load());
        const double varispeed = m_externalControl.load() ? 1.0 : m_varispeed.load();
        toDeck([varispeed](ScratchDeck& d) {
            d.setStretchRatio(1.0, false);
            d.setVarispeedRatio(varispeed, false);
        });
    } else {
        m_stretchRatio.store(m_varispeed.load());
        const double stretch = m_stretchRatio.load();
        toDeck([stretch](ScratchDeck& d) {
            d.setStretchRatio(stretch, true);
            d.setVarispeedRatio(1.0, false);
        });
        key = m_keyRatio.load();
    }
    toDeck([key, on](ScratchDeck& d) {
        d.setKeyRatio(key);
        d.setKeyTempoLock(on);
    });
    m_keyTempoLock.store(on);
}

void TimeStretchableAudioSource::scaleKeyRatio(double ratio)
{
    m_keyRatio.store(ratio);
    toDeck([ratio](ScratchDeck& d) { d.scaleKeyRatio(ratio); });
}

// ---------------------------------------------------------------- nudges

void TimeStretchableAudioSource::startNudge(bool forward, bool phaseOnly)
{
    if (phaseOnly) {
        m_phaseNudgeDirection.store(forward ? 1 : -1);
        return;
    }
    const double ratio = forward ? m_positiveNudge.load() : m_negativeNudge.load();
    if (m_keyTempoLock.load())
        toDeck([ratio](ScratchDeck& d) { d.startNudgeRamp(ratio); });
    else
        toDeck([ratio](ScratchDeck& d) { d.startNudge(ratio); });
}

void TimeStretchableAudioSource::stopNudge()
{
    m_phaseNudgeDirection.store(0);
    toDeck([](ScratchDeck& d) { d.stopNudge(); });
    markDeck();
}

// ---------------------------------------------------------------- per buffer and idle

void TimeStretchableAudioSource::render(double* left, double* right, int count)
{
    if (!m_deck) {
        std::fill(left, left + std::max(0, count), 0.0);
        std::fill(right, right + std::max(0, count), 0.0);
        return;
    }
    const int p = m_deck->status().position.load(std::memory_order_relaxed);
    m_deck->render(left, right, count);
    publishPlace(m_movesTaken.load(std::memory_order_relaxed));
    const int len = length();
    const bool atEnd = len > 0 && p >= len;
    if (atEnd && !m_atEnd.load(std::memory_order_relaxed)) {
        notify([&](EngineListener& l) { l.trackEnded(m_deckIndex); });
        m_stopAtEndPending.store(m_deck->isPlaying() && !m_deck->isExternalControl(), std::memory_order_relaxed);
    }
    if (!atEnd)
        m_stopAtEndPending.store(false, std::memory_order_relaxed);
    m_atEnd.store(atEnd, std::memory_order_relaxed);
    const int direction = m_phaseNudgeDirection.load(std::memory_order_relaxed);
    if (direction != 0) {
        m_pendingPhaseOffset.fetch_add(int(direction * 0.0003 * trackSampleRate()), std::memory_order_relaxed);
        notify([&](EngineListener& l) { l.deckPhaseChanged(m_deckIndex); });
    }
}

int TimeStretchableAudioSource::idle()
{
    if (!m_deck)
        return 0;
    if (m_deck->status().nudging.load())
        markDeck();
    const int pending = m_pendingPhaseOffset.exchange(0);
    if (pending != 0) {
        // A phase nudge the user held moves the grid.
        userEdit([pending](TimeStretchableAudioSource& s) { s.offsetPhase(pending); });
        setPositionDirty();
        markDeck();
    }
    const int p = position();
    if (p != m_lastIdlePosition.load()) {
        setPositionDirty();
        m_lastIdlePosition.store(p);
    }
    return p;
}

void TimeStretchableAudioSource::postPositionEvents(double x, double y)
{
    // The mark is taken before the grid is read: a change made from here on
    // (an analysis that ends on the loader's thread, a press) marks the
    // deck again, and the next idle tells it.
    if (!m_deck || m_deckIndex < 0 || m_deckIndex > 3 || !m_deck->grid().exists() || !m_positionDirty.exchange(false))
        return;
    const vyr::ref_ptr<BeatDetector> grid = m_deck->grid().current();
    if (!grid)
        return;
    const int p = position();
    bool valid = true;
    const double bl = grid->framesPerBeatAt(p, &valid);
    double phase = 0.0;
    if (bl > 0.0) {
        const BeatDetector::BeatInfo b = grid->findBeatBefore(p);
        phase = (p - (b.position - bl * b.placeInBar)) / (4.0 * bl);
    }
    notify([&](EngineListener& l) { l.positionChanged(m_deckIndex, p, phase, bl); });
    const double t = grid->localBpm(p);
    double reported = m_lastReportedTempo.load();
    if (t > 0.0 && t != reported) {
        if (y == -1.0)
            notify([&](EngineListener& l) { l.tempoChanged(m_deckIndex, t, false, x); });
        else
            notify([&](EngineListener& l) { l.tempoChanged(m_deckIndex, y, false, y); });
        // A report asked for meanwhile (-1: a multiplier step, also one
        // refused) is still to be made.
        m_lastReportedTempo.compare_exchange_strong(reported, t);
    }
}
