#include "engine/DirectAccessSource.h"

#include "media/AudioReaderFactory.h"
#include "engine/CompressedAudioSource.h"
#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "engine/KeepUntilExit.h"
#include "engine/RawAudioSource.h"
#include "engine/TrackFolderWork.h"
#include "media/BeatAnalysisData.h"
#include "media/AudioCDManager.h"
#include "media/AudioHelpers.h"
#include "media/DecoderAudioFormatReader.h"
#include "media/NativeFile.h"
#include "media/PeakFileStore.h"
#include "media/TrackMetaDataCache.h"
#include "state/ByteIO.h"
#include "state/StateMap.h"
#include "state/UserMessages.h"
#include "translators/StringTranslator.h"
#include "translators/Translator.h"
#include "translators/TwoStateTranslator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QString>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

namespace {

// The analysis slice is (65510 / divisor) x frames per peak frames; the
// divisor keeps a slice within what one analysis step should take.
constexpr int MaxSliceDivisor = 65510;
// However the constants are set, a slice buffer stays below 32 MB.
constexpr juce::int64 MaxSliceFrames = juce::int64(1) << 22;

int sliceFrames(juce::int64 frames)
{
    return int(std::max<juce::int64>(1, std::min(frames, MaxSliceFrames)));
}

// The number of beats a track of this length can hold, as the grid is asked for it.
int beatListSize(int length, double rate)
{
    return int(double(length) / rate * 10.0 * 3.0);
}

QString qText(const juce::String& text)
{
    return QString::fromUtf8(text.toRawUTF8());
}

using MarkEdits = IDeckLoaderOwner::MarkEdits;

// What the files beside each track hold of the users' edits, as far as
// this process wrote them: per kind of mark, the stamp of the edit written
// last (0: the marks as a load found or analysed them). Only the tracks' own
// threads use it, each track's writes in the order they were posted, so the
// saves of several decks that hold one track keep its latest edit of each
// kind whatever order the decks are saved in. Never destroyed: a write
// given up at the quit may still end after the statics go.
class WrittenEdits
{
public:
    static MarkEdits of(const juce::String& track)
    {
        WrittenEdits& w = instance();
        std::lock_guard<std::mutex> hold(w.m_lock);
        const auto found = w.m_tracks.find(track);
        return found == w.m_tracks.end() ? MarkEdits{} : found->second;
    }
    static void set(const juce::String& track, const MarkEdits& edits)
    {
        WrittenEdits& w = instance();
        std::lock_guard<std::mutex> hold(w.m_lock);
        if (edits.grid == 0 && edits.loop == 0 && edits.cuePoint == 0 && edits.quickCues == 0)
            w.m_tracks.erase(track);
        else
            w.m_tracks[track] = edits;
    }

private:
    static WrittenEdits& instance()
    {
        static WrittenEdits* const w = new WrittenEdits;
        return *w;
    }
    std::mutex m_lock;
    std::map<juce::String, MarkEdits> m_tracks;
};

// Where each kind of mark lies in the analysis block (IDeckLoaderOwner::saveState).
struct MarkField
{
    uint64_t MarkEdits::*edit;
    int offset, bytes;
};
constexpr MarkField MarkFields[] = {{&MarkEdits::grid, 0, 8},
                                    {&MarkEdits::loop, 8, 8},
                                    {&MarkEdits::cuePoint, 16, 4},
                                    {&MarkEdits::quickCues, 20, 20}};
constexpr int MarkFieldsEnd = 40;

// The track's thread, for a deck's save of its edits (saveEdits): each
// kind of mark its user changed goes over the block in the files, unless
// the files hold a later change of that kind; the rest of the files' block
// stays, and so does their grid unless the deck's goes in. Where the files
// hold no analysis, the deck's is written whole. False when nothing is to
// be written; written: what the files then hold of the edits.
bool mergeEdits(PeakFileStore& store, const juce::String& track, const MarkEdits& edits, juce::MemoryBlock& block,
                QByteArray& grid, double& tempo, MarkEdits& written)
{
    const MarkEdits before = WrittenEdits::of(track);
    int version = PeakFileStore::currentVersion;
    juce::MemoryBlock files = store.readAnalysis(track, version);
    if (files.getSize() < size_t(PeakFileStore::analysisHeaderBytes) || block.getSize() < size_t(MarkFieldsEnd)) {
        written = edits;
        return true;
    }
    written = before;
    bool any = false;
    for (const MarkField& f : MarkFields) {
        const uint64_t stamp = edits.*f.edit;
        if (stamp == 0 || stamp < before.*f.edit)
            continue;
        files.copyFrom(static_cast<const char*>(block.getData()) + f.offset, f.offset, size_t(f.bytes));
        written.*f.edit = stamp;
        any = true;
    }
    if (!any)
        return false;
    // The files keep their grid unless this deck's is the one to write.
    if (edits.grid == 0 || edits.grid < before.grid)
        grid = QByteArray();
    vyr::readLE(static_cast<const char*>(files.getData()), juce::int64(files.getSize()), 0, tempo);
    block = std::move(files);
    return true;
}

// The track's thread, for the analysis a load writes whole (save): the
// deck's block and grid go in, with the stamps of its edits, but a kind of
// mark whose later edit the files hold keeps the files' (an edit made as
// the analysis ended, which a load of the track on another deck wrote
// before this write came); written: what the files then hold of the edits.
void keepLaterEdits(PeakFileStore& store, const juce::String& track, const MarkEdits& edits, juce::MemoryBlock& block,
                    QByteArray& grid, double& tempo, MarkEdits& written)
{
    const MarkEdits before = WrittenEdits::of(track);
    written = edits;
    const auto later = [&](const MarkField& f) { return before.*f.edit > edits.*f.edit; };
    if (std::none_of(std::begin(MarkFields), std::end(MarkFields), later))
        return;
    int version = PeakFileStore::currentVersion;
    const juce::MemoryBlock files = store.readAnalysis(track, version);
    if (files.getSize() < size_t(PeakFileStore::analysisHeaderBytes) || block.getSize() < size_t(MarkFieldsEnd))
        return;
    for (const MarkField& f : MarkFields)
        if (later(f)) {
            block.copyFrom(static_cast<const char*>(files.getData()) + f.offset, f.offset, size_t(f.bytes));
            written.*f.edit = before.*f.edit;
        }
    if (before.grid > edits.grid)
        grid = QByteArray();
    vyr::readLE(static_cast<const char*>(block.getData()), juce::int64(block.getSize()), 0, tempo);
}

// Why a file did not load as a track, in the user's words.
QString loadFailureReason(const juce::File& file)
{
    const char* reason = nullptr;
    if (!nativeFileExists(file))
        reason = QT_TRANSLATE_NOOP("ZorletGUI",
                                   "the file is not there (moved, renamed or on a drive that is not connected)");
    else if (nativeIsFolder(file))
        reason = QT_TRANSLATE_NOOP("ZorletGUI", "it is a folder, not a music file");
    else if (!nativeIsFile(file))
        reason = QT_TRANSLATE_NOOP("ZorletGUI", "it is a pipe or a device, not a music file");
    else if (nativeFileSize(file) == 0)
        reason = QT_TRANSLATE_NOOP("ZorletGUI", "the file is empty");
    else if (!nativeHasReadAccess(file))
        reason = QT_TRANSLATE_NOOP("ZorletGUI", "the file may not be read");
    else if (!isSupportedAudioFile(file))
        reason = QT_TRANSLATE_NOOP("ZorletGUI", "files of this type cannot be played");
    else
        reason = QT_TRANSLATE_NOOP("ZorletGUI", "the file is damaged or holds no audio that can be played");
    return QCoreApplication::translate("ZorletGUI", reason);
}

} // namespace

DirectAccessSource::DirectAccessSource(IDeckLoaderOwner* owner, EngineListener* listener, Device* device)
    : ZorletThread(4, -1), m_owner(owner), m_device(device), m_listener(listener)
{
    if (listener)
        if (StateMap* map = listener->stateMap()) {
            m_framesPerPeakProperty = map->property("/Constants/WaveformDisplaySampling");
            m_peakFileVersionProperty = map->property("/Constants/PeakFileVersionNumber");
            m_sliceDivisorProperty = map->property("/Constants/SliceLoadingDivisor");
            m_changedMetaDataProperty = map->property("/Engine/Master/ChangedMetaDataFile");
            m_writeProperty = map->property("/Engine/WriteMetaData");
            m_readProperty = map->property("/Engine/ReadMetaData");
            m_framesPerPeakProperty->addObserver(this);
            m_peakFileVersionProperty->addObserver(this);
            m_sliceDivisorProperty->addObserver(this);
        }
    readSettings();
}

DirectAccessSource::~DirectAccessSource()
{
    stop();
    stopObserving();
    replaceBuffer(nullptr, nullptr, {});
}

// ---------------------------------------------------------------- settings

void DirectAccessSource::readSettings()
{
    auto readInt = [](const vyr::ref_ptr<Property>& property, int fallback, auto usable) {
        if (!property)
            return fallback;
        vyr::ref_ptr<Translator> t = property->translator();
        if (!t)
            return fallback;
        const int value = t->toInt();
        return usable(value) ? value : fallback;
    };
    // A divisor outside 1..65510 would divide by zero or make an empty slice
    // that never advances; fewer than one frame per peak likewise.
    m_framesPerPeak.store(readInt(m_framesPerPeakProperty, DefaultFramesPerPeak, [](int v) { return v >= 1; }));
    m_sliceDivisor.store(readInt(m_sliceDivisorProperty, DefaultSliceDivisor,
                                 [](int v) { return v >= 1 && v <= MaxSliceDivisor; }));
    m_peakFileVersion.store(readInt(m_peakFileVersionProperty, DefaultPeakFileVersion, [](int) { return true; }));
}

void DirectAccessSource::stateChanged(Property* property)
{
    if (property == m_framesPerPeakProperty.get() || property == m_sliceDivisorProperty.get()
        || property == m_peakFileVersionProperty.get())
        readSettings();
}

bool DirectAccessSource::settingOn(const vyr::ref_ptr<Property>& property) const
{
    // The engine root makes both switches on by default; a map without them
    // behaves the same.
    if (!property)
        return true;
    if (vyr::ref_ptr<TwoStateTranslator> t = property->translator<TwoStateTranslator>())
        return t->isOn();
    if (vyr::ref_ptr<Translator> t = property->translator())
        return t->toBool();
    return true;
}

void DirectAccessSource::setSlicePause(std::function<void(int ms)> pause)
{
    m_pause = std::move(pause);
}

void DirectAccessSource::setSourceWrapper(std::function<vyr::ref_ptr<AudioSource>(vyr::ref_ptr<AudioSource>)> wrap)
{
    m_wrapSource = std::move(wrap);
}

// ---------------------------------------------------------------- track access

juce::String DirectAccessSource::path() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_path;
}

juce::String DirectAccessSource::cachePath() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_cachePath;
}

vyr::ref_ptr<AudioStreamingBuffer> DirectAccessSource::buffer() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_buffer;
}

juce::MemoryBlock DirectAccessSource::peaks() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return juce::MemoryBlock(m_peaks.getData(), m_peaks.getDataSize());
}

void DirectAccessSource::setMarker(int frame, int marker)
{
    if (vyr::ref_ptr<AudioStreamingBuffer> b = buffer())
        b->setMarker(marker, frame);
}

void DirectAccessSource::readBetweenFrames(AudioStreamingBuffer* b, double frame, bool backward, double* left,
                                           double* right)
{
    if (!b) {
        *left = *right = 0.0;
        return;
    }
    const Device* device = m_device.get();
    b->readInterpolated(frame, backward, device && device->normalQuality(), left, right);
}

const float* DirectAccessSource::readWindow(int channel, int frame, int count)
{
    AudioStreamingBuffer* b = m_published.load(std::memory_order_acquire);
    return b ? b->readWindow(channel, frame, count) : nullptr;
}

void DirectAccessSource::keepAhead(int frame)
{
    if (AudioStreamingBuffer* b = m_published.load(std::memory_order_acquire))
        b->keepAhead(frame);
}

bool DirectAccessSource::isPending(int frame) const noexcept
{
    const AudioStreamingBuffer* b = m_published.load(std::memory_order_acquire);
    return b && b->isPending(frame);
}

void DirectAccessSource::retire(vyr::ref_ptr<vyr::refcounted> object)
{
    if (!object)
        return;
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->retire(std::move(object));
}

void DirectAccessSource::replaceBuffer(vyr::ref_ptr<AudioStreamingBuffer> fresh, vyr::ref_ptr<AudioSource> source,
                                       const juce::String& cachePath)
{
    vyr::ref_ptr<AudioStreamingBuffer> old;
    juce::String oldCache;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        old = std::move(m_buffer);
        m_buffer = fresh;
        m_source = std::move(source);
        m_published.store(fresh.get(), std::memory_order_release);
        oldCache = m_cachePath;
        m_cachePath = cachePath;
    }
    retire(std::move(old));
    // The cache file of a CD track goes with the buffer that played it.
    if (oldCache != cachePath)
        deleteCacheFile(oldCache);
}

void DirectAccessSource::deleteCacheFile(const juce::String& cachePath)
{
    // A buffer still reading the file keeps its open handle; it is gone for
    // everyone else.
    if (cachePath.isNotEmpty())
        juce::File(cachePath).deleteFile();
}

// ---------------------------------------------------------------- loading

class DirectAccessSource::FileCall
{
public:
    explicit FileCall(DirectAccessSource& loader)
        : m_keeper(loader.m_bodyThread.load() == std::this_thread::get_id() ? &loader.m_keeper : nullptr)
    {
        int32_t owned = Owned;
        if (m_keeper)
            m_keeper->compare_exchange_strong(owned, InFile);
    }
    ~FileCall()
    {
        int32_t inFile = InFile;
        if (m_keeper)
            m_keeper->compare_exchange_strong(inFile, Owned);
    }
    FileCall(const FileCall&) = delete;
    FileCall& operator=(const FileCall&) = delete;

private:
    std::atomic<int32_t>* const m_keeper;
};

void DirectAccessSource::load(const juce::String& path, bool oneBarSample, double bpm, bool threaded, int startFrame)
{
    const juce::File file(path);
    int drive = -1, track = -1;
    bool cd = false;
    if (AudioCDManager* manager = AudioCDManager::instance())
        cd = manager->getDriveAndTrack(file, drive, track);
    if (!cd && !isSupportedAudioFile(file)) {
        reportLoadFailure(path);
        if (m_owner)
            m_owner->notifyLoadFailed();
        return;
    }

    stop();
    // The previous track's marks must never be saved under the new path.
    m_analysisReady.store(false);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_path = path;
    }
    m_cdTrack.store(cd);
    m_cdDrive = drive;
    m_cdTrackIndex = track;
    m_oneBarSample = oneBarSample;
    m_bpm = bpm;
    m_threaded = threaded;
    m_startFrame = startFrame;
    m_stopRequested.store(false);
    m_keeper.store(Owned);

    if (threaded)
        start(-2);
    else
        run();
}

void DirectAccessSource::run()
{
    m_bodyThread.store(std::this_thread::get_id());
    bool ok = false;
    try {
        ok = body();
    } catch (const boost::thread_interrupted&) {
        // Stopped in a pause: a stopped load reports nothing.
        ok = true;
    } catch (const std::exception& e) {
        qWarning("Deck loader: loading %s failed: %s", path().toRawUTF8(), e.what());
    } catch (...) {
        qWarning("Deck loader: loading %s failed", path().toRawUTF8());
    }
    // A load that another load or an unload stopped did not fail: reported,
    // it would mark the track that replaces it as failed.
    if (!ok && !loadStopped() && reportLoadFailure(path()) && m_owner)
        m_owner->notifyLoadFailed();
    m_bodyThread.store(std::thread::id());
    // Abandoned by stopSoon: nobody will join this thread, so the system
    // lets it go as it ends. The deck went on without this loader, which is
    // kept to the end of the process: the track's buffer goes now, through
    // the Device's release queue as ever, and not with the loader.
    if (m_threaded && m_keeper.exchange(Ended) == Abandoned) {
        // The stop's interruption is still pending on this thread: the
        // buffer's end joins its streaming thread, which it must not cut.
        const boost::this_thread::disable_interruption uninterrupted;
        replaceBuffer(nullptr, nullptr, {});
        pthread_detach(pthread_self());
    }
}

bool DirectAccessSource::reportLoadFailure(const juce::String& trackPath)
{
    // The file player (no deck) previews quietly; a deck tells the user.
    const int deck = m_owner ? m_owner->deckIndex() : -1;
    QString reason;
    {
        // Why is asked of the file, whose folder may have stopped answering.
        const FileCall call(*this);
        reason = loadFailureReason(juce::File(trackPath));
    }
    // Stopped meanwhile: the deck went on to another track, or away.
    if (m_bodyThread.load() == std::this_thread::get_id() && loadStopped())
        return false;
    if (deck >= 0 && deck <= 3)
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI", "Deck %1 cannot load %2: %3.")
                                 .arg(QChar(QLatin1Char(char('A' + deck))), qText(trackPath), reason));
    return true;
}

void DirectAccessSource::stop()
{
    m_stopRequested.store(true);
    // From inside the load (an owner callback) the load just ends at its
    // next step; it cannot wait for itself.
    if (m_bodyThread.load() == std::this_thread::get_id())
        return;
    ZorletThread::stop(-1);
}

bool DirectAccessSource::loadStopped() noexcept
{
    if (!m_stopRequested.load(std::memory_order_acquire))
        return false;
    if (m_bodyThread.load() == std::this_thread::get_id()) {
        int32_t at = m_keeper.load();
        while ((at == Owned || at == InFile) && !m_keeper.compare_exchange_weak(at, Leaving)) {
        }
    }
    return true;
}

bool DirectAccessSource::stopSoon()
{
    m_stopRequested.store(true);
    if (m_bodyThread.load() == std::this_thread::get_id())
        return true;
    int32_t wait = StopWaitMs;
    for (;;) {
        if (ZorletThread::stop(wait))
            return true;
        // Only a load waiting on its file, or one that saw the stop, is
        // left: one in its owner's code ends soon, and is waited for.
        int32_t at = m_keeper.load();
        while ((at == InFile || at == Leaving) && !m_keeper.compare_exchange_weak(at, Abandoned)) {
        }
        if (at == InFile || at == Leaving)
            return false;
        wait = 50;
    }
}

void DirectAccessSource::leave(vyr::ref_ptr<DirectAccessSource> loader)
{
    keepUntilExit(std::move(loader));
}

bool DirectAccessSource::pauseAndCheck(bool normalQuality)
{
    const int ms = normalQuality ? NormalQualityPauseMs : EconomyPauseMs;
    if (m_pause)
        m_pause(ms);
    else
        ZorletThread::sleep(ms);
    return loadStopped();
}

vyr::ref_ptr<EngineListener> DirectAccessSource::eventListener() const
{
    // An owner without a deck (the file player) raises no deck events.
    if (m_owner && m_owner->deckIndex() == -1)
        return nullptr;
    return m_listener.lock();
}

bool DirectAccessSource::body()
{
    if (!m_owner)
        return false;
    m_owner->notifyAnalysisSampling(framesPerPeak());
    return isCdTrack() ? loadCdTrack() : loadFile();
}

std::shared_ptr<juce::AudioFormatReader> DirectAccessSource::openReader(juce::int64& start, juce::int64& length)
{
    if (isCdTrack()) {
        AudioCDManager* manager = AudioCDManager::instance();
        AudioCDReaderPtr cd = manager ? manager->getReader(m_cdDrive) : nullptr;
        if (!cd || m_cdTrackIndex < 0 || m_cdTrackIndex >= cd->getNumTracks())
            return nullptr;
        start = cd->getPositionOfTrackStart(m_cdTrackIndex);
        length = cd->getPositionOfTrackStart(m_cdTrackIndex + 1) - start;
        return cd;
    }
    std::shared_ptr<juce::AudioFormatReader> reader;
    {
        const FileCall call(*this);
        // Its close, wherever the load lets it go, waits on a share that
        // stopped answering: it goes on the track's own thread, so that a
        // load which has done its work never waits for it.
        const juce::String track = path();
        reader = std::shared_ptr<juce::AudioFormatReader>(createAudioReader(track), [track](juce::AudioFormatReader* r) {
            if (r)
                TrackFolderWork::post(track, "closing it", [r] { delete r; });
        });
    }
    if (!reader)
        return nullptr;
    start = 0;
    length = reader->lengthInSamples;
    return reader;
}

bool DirectAccessSource::loadFile()
{
    vyr::ref_ptr<Device> device = m_device.lock();
    const bool normalQuality = device && device->normalQuality();
    device = nullptr;

    juce::int64 start = 0, total = 0;
    std::shared_ptr<juce::AudioFormatReader> reader = openReader(start, total);
    if (!reader)
        return false;
    // Stopped while the file opened: from here on a stopped load tells the
    // deck nothing more of its track, which the next one replaces.
    if (loadStopped())
        return true;
    const double rate = reader->sampleRate;
    const int channels = int(reader->numChannels);
    const juce::String trackPath = path();
    if (!(rate > 0.0) || channels < 1 || total < 0) {
        qWarning("Deck loader: %s has no usable audio format", trackPath.toRawUTF8());
        return false;
    }
    const int length = int(std::min<juce::int64>(total, INT_MAX));
    const int deck = m_owner ? m_owner->deckIndex() : -1;
    if (deck >= 0 && deck <= 3) {
        // A deck shows the track's tags as soon as it has its name. They are
        // read here, as a file call of the load's own, so that the deck finds
        // them kept: a share that stops answering while they are read then
        // leaves this load behind like any other of its calls. (The file
        // player shows no tags.)
        const FileCall call(*this);
        if (const std::shared_ptr<TrackMetaDataCache> tags = TrackMetaDataCache::hold())
            tags->fill(juce::File(trackPath));
    }
    if (loadStopped())
        return true;
    m_trackSampleRate.store(rate);
    m_length.store(length);
    m_owner->setStartPosition(m_startFrame);
    m_owner->notifyFileName(trackPath);
    m_owner->notifyTrackFormat(length, rate);
    m_owner->setTrackSampleRate(rate);
    m_owner->resetLoop();

    try {
        vyr::ref_ptr<AudioSource> source;
        {
            const FileCall call(*this);
            source = new CompressedAudioSource(qText(trackPath));
            if (m_wrapSource)
                source = m_wrapSource(std::move(source));
        }
        vyr::ref_ptr<AudioStreamingBuffer> fresh(new AudioStreamingBuffer(source, m_device, m_streamingWorker.load()));
        fresh->setLength(length);
        replaceBuffer(std::move(fresh), std::move(source), {});
    } catch (const std::bad_alloc&) {
        qWarning("Deck loader: no memory for the streaming buffer of %s", trackPath.toRawUTF8());
        replaceBuffer(nullptr, nullptr, {});
        return false;
    }

    // Every file call below may have waited on a stalled file: a load
    // stopped meanwhile touches its owner no more, which may be gone.
    if (loadStopped())
        return true;
    const bool restored = restoreAnalysis(true);
    if (loadStopped())
        return true;
    if (!restored) {
        if (vyr::ref_ptr<EngineListener> listener = eventListener())
            listener->quickCuesCleared(m_owner->deckIndex());   // a track being analysed has no quick cues
        // The analysis finds the grid only: the user's marks are the user's
        // from here, while the track plays as it is analysed.
        m_owner->marksPlaced();
        const int fpp = framesPerPeak();
        const int slice = sliceFrames(juce::int64(MaxSliceDivisor / sliceDivisor()) * fpp);
        juce::AudioBuffer<float> samples(2, slice);
        samples.clear();
        juce::int64 analysisStart = 0, analysisLength = 0;
        std::shared_ptr<juce::AudioFormatReader> analysisReader = openReader(analysisStart, analysisLength);
        if (!analysisReader)
            return false;
        if (auto* decoder = dynamic_cast<DecoderAudioFormatReader*>(analysisReader.get()))
            decoder->prepareToRead(slice);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_peaks.reset();
        }
        if (loadStopped())
            return true;

        float* left = samples.getWritePointer(0);
        float* right = samples.getWritePointer(1);
        for (juce::int64 pos = 0; pos < length; pos += slice) {
            const int n = int(std::min<juce::int64>(length - pos, slice));
            {
                const FileCall call(*this);
                readFloatFrames(*analysisReader, analysisStart + pos, n, left, right);
            }
            if (pauseAndCheck(normalQuality))
                return true;
            juce::MemoryOutputStream slicePeaks;
            computePeaks(left, channels >= 2 ? right : nullptr, n, slicePeaks);
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_peaks.write(slicePeaks.getData(), slicePeaks.getDataSize());
            }
            if (pauseAndCheck(normalQuality))
                return true;
            m_owner->analyse(left, channels >= 2 ? right : nullptr, n, pos + n == length);
            if (pauseAndCheck(normalQuality))
                return true;
            if (vyr::ref_ptr<EngineListener> listener = eventListener())
                listener->loadingProgress(double(pos) / double(length));
        }
        if (loadStopped())
            return true;
        m_owner->sendBeatList(beatListSize(length, rate));
        m_analysisReady.store(true);
        saveAnalysis();
        if (loadStopped())
            return true;
        notifyFileLoaded();
    } else {
        m_owner->marksPlaced();
        m_analysisReady.store(true);
        m_owner->sendBeatList(beatListSize(length, rate));
        notifyFileLoaded();
    }
    if (loadStopped())
        return true;

    setChangedMetaData();

    if (m_oneBarSample && !restored) {
        double tempo = 0.0;
        if (m_bpm == -1.0 && length > 0)
            tempo = 60.0 / (double(length) * 0.25 / rate);   // the sample is four beats long
        else if (m_bpm != -1.0 && m_bpm > 0.0)
            tempo = m_bpm;
        if (tempo > 0.0) {
            m_owner->setBpmKeepGrid(tempo);
            m_owner->touchTempo(tempo);
            m_owner->setDownbeat(0);
            m_owner->resetLoop();
            saveAnalysis();
        }
    }
    return true;
}

bool DirectAccessSource::loadCdTrack()
{
    AudioCDManager* manager = AudioCDManager::instance();
    juce::int64 start = 0, total = 0;
    std::shared_ptr<juce::AudioFormatReader> reader = openReader(start, total);
    if (!reader || !manager || loadStopped())
        return false;

    const juce::String cache = juce::String::fromUTF8(makeUniqueTempFilePath(".raw").c_str());
    if (cache.isEmpty())
        return false;
    std::unique_ptr<juce::FileOutputStream> out(juce::File(cache).createOutputStream(32768));
    if (!out || out->failedToOpen()) {
        qWarning("Deck loader: cannot write the cache file %s", cache.toRawUTF8());
        deleteCacheFile(cache);
        return false;
    }

    const double rate = reader->sampleRate;
    const int channels = int(reader->numChannels);
    const int length = int(std::max<juce::int64>(0, std::min<juce::int64>(total, INT_MAX)));
    const juce::String trackPath = path();
    m_trackSampleRate.store(rate);
    m_length.store(length);
    m_owner->notifyFileName(trackPath);
    m_owner->notifyTrackFormat(length, rate);
    m_owner->setTrackSampleRate(rate);
    m_owner->resetLoop();
    // A CD track keeps no marks in files: they are the user's from here.
    m_owner->marksPlaced();

    vyr::ref_ptr<AudioStreamingBuffer> fresh;
    try {
        vyr::ref_ptr<AudioSource> source(new RawAudioSource(qText(cache)));
        fresh = new AudioStreamingBuffer(source, m_device, m_streamingWorker.load());
        replaceBuffer(fresh, std::move(source), cache);
    } catch (const std::exception& e) {
        qWarning("Deck loader: cannot play the cache file %s: %s", cache.toRawUTF8(), e.what());
        deleteCacheFile(cache);
        return false;
    }

    const int slice = sliceFrames(juce::int64(framesPerPeak()) * CdSlicePeaks);
    juce::AudioBuffer<float> samples(2, slice);
    samples.clear();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_peaks.reset();
    }
    if (auto* decoder = dynamic_cast<DecoderAudioFormatReader*>(reader.get()))
        decoder->prepareToRead(slice);

    float* left = samples.getWritePointer(0);
    float* right = samples.getWritePointer(1);
    juce::HeapBlock<char> frames(size_t(slice) * 8);
    for (juce::int64 pos = 0; pos < length; pos += slice) {
        if (loadStopped())
            return false;
        const int n = int(std::min<juce::int64>(length - pos, slice));
        {
            const juce::ScopedLock drive(manager->getLock());
            readFloatFrames(*reader, start + pos, n, left, right);
        }
        if (loadStopped())
            return false;
        juce::MemoryOutputStream slicePeaks;
        computePeaks(left, channels >= 2 ? right : nullptr, n, slicePeaks);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_peaks.write(slicePeaks.getData(), slicePeaks.getDataSize());
        }
        m_owner->analyse(left, channels >= 2 ? right : nullptr, n, pos + n == length);
        for (int i = 0; i < n; ++i) {
            vyr::writeLE(frames.get(), juce::int64(n) * 8, juce::int64(i) * 8, left[i]);
            vyr::writeLE(frames.get(), juce::int64(n) * 8, juce::int64(i) * 8 + 4, right[i]);
        }
        // A frame the file does not hold would play as silence forever:
        // a failed write ends the load.
        if (!out->write(frames.get(), size_t(n) * 8) || (out->flush(), !out->getStatus().wasOk())) {
            qWarning("Deck loader: writing the cache file %s failed", cache.toRawUTF8());
            return false;
        }
        fresh->setLength(int(pos + n));
    }
    if (loadStopped())
        return false;
    m_owner->sendBeatList(rate > 0.0 ? beatListSize(length, rate) : 0);
    m_analysisReady.store(true);
    notifyFileLoaded();
    return true;
}

void DirectAccessSource::notifyFileLoaded()
{
    const int deck = m_owner->deckIndex();
    if (m_oneBarSample || deck == -1)
        return;
    if (vyr::ref_ptr<EngineListener> listener = eventListener())
        listener->fileLoaded(deck);
}

void DirectAccessSource::setChangedMetaData()
{
    if (!m_changedMetaDataProperty)
        return;
    vyr::ref_ptr<StringTranslator> text = m_changedMetaDataProperty->translator<StringTranslator>();
    if (!text)
        return;
    text->setString(QString("%1/").arg(m_owner->tempo(), 0, 'g', -1, QLatin1Char(' ')) + qText(path()));
}

void DirectAccessSource::unload(bool save)
{
    stop();
    if (save)
        saveBeforeUnload();
    replaceBuffer(nullptr, nullptr, {});
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_path = {};
    }
    m_analysisReady.store(false);
}

void DirectAccessSource::saveBeforeUnload()
{
    if (hasAnalysis() && !m_oneBarSample && !isCdTrack())
        saveEdits();
}

// ---------------------------------------------------------------- analysis file

void DirectAccessSource::saveAnalysis()
{
    save(false);
}

void DirectAccessSource::saveEdits()
{
    save(true);
}

void DirectAccessSource::save(bool editsOnly)
{
    if (!settingOn(m_writeProperty) || !hasAnalysis() || isCdTrack() || !m_owner)
        return;
    std::shared_ptr<PeakFileStore> store = PeakFileStore::hold();
    if (!store)
        return;
    const juce::String track = path();
    juce::MemoryOutputStream block;
    QByteArray grid;
    MarkEdits edits;
    try {
        edits = m_owner->markEdits();
        if (!m_owner->saveState(block))
            return;
        writePeaks(block);
        grid = m_owner->gridFile(track);
    } catch (...) {
        qWarning("We have not been able to write the ZAD file!!!");
        return;
    }
    // The length the deck decoded: the tags a reading of the track takes
    // from here must not go back to what a cut file's header claims.
    const double rate = m_trackSampleRate.load();
    const int frames = m_length.load();
    const juce::int64 lengthMs = rate > 0.0 && frames > 0 ? std::llround(double(frames) * 1000.0 / rate) : -1;
    const double tempo = m_owner->gridTempo();
    // The files go beside the track, whose folder may stop answering (a
    // share that dropped out): written on the track's own thread, they hold
    // neither the deck nor whoever lets go of it.
    TrackFolderWork::post(track, "writing its analysis and beat grid",
                          [store = std::move(store), track, content = block.getMemoryBlock(), grid,
                           tempo = double(tempo), lengthMs, editsOnly, edits]() mutable {
                              // A load's own analysis is written whole, but for a
                              // later edit the files hold.
                              MarkEdits written;
                              if (!editsOnly)
                                  keepLaterEdits(*store, track, edits, content, grid, tempo, written);
                              else if (!mergeEdits(*store, track, edits, content, grid, tempo, written))
                                  return;
                              // No analysis block without the grid it goes with, as ever.
                              if (!grid.isEmpty() && !BeatAnalysisData::writeFile(qText(track), grid))
                                  return;
                              try {
                                  store->writeAnalysis(track, content, tempo, lengthMs);
                              } catch (...) {
                                  qWarning("We have not been able to write the ZAD file!!!");
                              }
                              WrittenEdits::set(track, written);
                          });
    // The load that saves reports its track loaded with the files there.
    if (m_bodyThread.load() == std::this_thread::get_id()) {
        const FileCall call(*this);
        TrackFolderWork::waitFor(track);
    }
}

bool DirectAccessSource::restoreAnalysis(bool duringLoad)
{
    if (!settingOn(m_readProperty) || !m_owner)
        return false;
    const std::shared_ptr<PeakFileStore> store = PeakFileStore::hold();
    if (!store)
        return false;
    const juce::String track = path();
    const double rate = m_trackSampleRate.load();
    const qint64 largestGrid =
        BeatAnalysisData::largestFile(rate > 0.0 ? double(m_length.load()) / rate : 0.0, int(std::lround(rate)));
    // Both files beside the track: the analysis block and the beat grid's own.
    struct Files
    {
        std::mutex lock;
        juce::MemoryBlock block;
        QByteArray grid;
        int version = DefaultPeakFileVersion;
    };
    const auto files = std::make_shared<Files>();
    const auto read = [store, track, largestGrid, files] {
        int version = DefaultPeakFileVersion;
        juce::MemoryBlock block = store->readAnalysis(track, version);
        QByteArray grid = block.isEmpty() ? QByteArray() : BeatAnalysisData::readFile(qText(track), largestGrid);
        std::lock_guard<std::mutex> hold(files->lock);
        files->block = std::move(block);
        files->grid = std::move(grid);
        files->version = version;
    };
    if (m_bodyThread.load() == std::this_thread::get_id()) {
        const FileCall call(*this);
        // What the track's last deck saved is read, not what it replaces.
        TrackFolderWork::waitFor(track);
        read();
    } else {
        // Another thread (the surface's, doubling a deck) reads on the
        // track's own, after what was saved, and waits a while only: a folder
        // that stopped answering leaves the deck's marks as they are.
        TrackFolderWork::post(track, "reading its analysis", read);
        if (!TrackFolderWork::waitFor(track, AnalysisReadWaitMs)) {
            qWarning("Deck loader: the analysis file of %s did not answer within %d ms; the deck keeps its marks",
                     track.toRawUTF8(), int(AnalysisReadWaitMs));
            return false;
        }
    }
    juce::MemoryBlock block;
    QByteArray grid;
    {
        std::lock_guard<std::mutex> hold(files->lock);
        block = std::move(files->block);
        grid = std::move(files->grid);
        m_peakFileVersion.store(files->version);
    }
    if (block.isEmpty() || (duringLoad && loadStopped()))
        return false;
    juce::MemoryInputStream in(block, false);
    return !in.isExhausted() && m_owner->restoreState(in, grid) && readPeaks(in);
}

// ---------------------------------------------------------------- peaks

void DirectAccessSource::computePeaks(const float* left, const float* right, int count,
                                      juce::MemoryOutputStream& destination)
{
    const int fpp = framesPerPeak();
    juce::MemoryOutputStream fresh(size_t(std::max(0, count / fpp + 1)) * 4);
    for (int offset = 0; offset < count; offset += fpp) {
        const int n = std::min(fpp, count - offset);
        fresh.writeFloat(overviewPeak(left + offset, right ? right + offset : nullptr, n));
    }
    destination.write(fresh.getData(), fresh.getDataSize());
    if (m_owner)
        m_owner->sendWaveformPeaks(fresh);
}

void DirectAccessSource::writePeaks(juce::OutputStream& out) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    out.writeInt(int(m_peaks.getDataSize()));
    out.write(m_peaks.getData(), m_peaks.getDataSize());
}

bool DirectAccessSource::readPeaks(juce::InputStream& in)
{
    const juce::int64 remaining = in.getNumBytesRemaining();
    if (remaining < 4)
        return false;
    const int bytes = in.readInt();
    // The count comes from a file: nothing is allocated for bytes the
    // stream does not hold.
    if (bytes < 0 || juce::int64(bytes) > remaining - 4) {
        qWarning("Deck loader: analysis block of %s claims %d peak bytes, holds %lld", path().toRawUTF8(), bytes,
                 static_cast<long long>(remaining - 4));
        return false;
    }
    const int count = bytes / 4;
    juce::MemoryOutputStream fresh(size_t(count) * 4 + 1);
    for (int i = 0; i < count; ++i)
        fresh.writeFloat(in.readFloat());
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_peaks.reset();
        m_peaks.write(fresh.getData(), fresh.getDataSize());
    }
    if (m_owner)
        m_owner->sendWaveformPeaks(fresh);
    return true;
}
