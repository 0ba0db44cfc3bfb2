/*
 * Runs a DirectAccessSource against a recording owner instead of a real deck. What the loader
 * reports goes to RecordingOwner, which stores it or passes it to the engine listener, and
 * LoaderEvents, observing that listener, logs the event names in order. LoaderRig builds and
 * connects these parts over a MixerRig and takes them down again, loader first. Streamed audio
 * arrives only when a test services the buffer, as read() does.
 */
#pragma once
// A deck loader as the deck source drives it, over the mixer rig: its events
// recorded, a stand-in owner keeping the per-track marks, synchronous loads
// and a streaming buffer the test services by hand.

#include "MixerRig.h"
#include "StreamingFixtures.h"

#include "engine/DirectAccessSource.h"
#include "media/PeakFileStore.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace loadertest {

// The listener's loader events, by name, in the order raised.
struct LoaderEvents : EngineObserver
{
    void analysisStarted(int framesPerPeak) override { add("analysisStarted"); }
    void newFile(int deck, const char* path, bool) override
    {
        // add() takes the lock itself and std::mutex is not recursive, so it has to return before
        // hold is taken here. The same order is kept in the other events that store a value.
        add("newFile");
        std::lock_guard<std::mutex> hold(lock);
        paths.push_back(juce::String::fromUTF8(path));
    }
    void trackLengthChanged(int, int length, double) override { add("trackLengthChanged"); }
    void quickCuesCleared(int) override { add("quickCuesCleared"); }
    void waveformDataAdded(int, const float* data, int count) override
    {
        add("waveformDataAdded");
        std::lock_guard<std::mutex> hold(lock);
        // Copied, since the pointer belongs to the caller. Successive calls append, so peaks grows
        // until take().
        peaks.insert(peaks.end(), data, data + count);
    }
    void loadingProgress(double fraction) override
    {
        add("loadingProgress");
        std::lock_guard<std::mutex> hold(lock);
        progress.push_back(fraction);
    }
    void fileLoaded(int) override { add("fileLoaded"); }
    void fileLoadingAborted(int) override { add("fileLoadingAborted"); }

    void add(const char* name)
    {
        std::lock_guard<std::mutex> hold(lock);
        names.push_back(name);
    }
    // Hands over the names since the last call and starts afresh. It also clears peaks, progress
    // and paths, so a test that needs those must read them first.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> out;
        out.swap(names);
        peaks.clear();
        progress.clear();
        paths.clear();
        return out;
    }
    // Counts only events raised since the last take().
    int count(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(lock);
        return int(std::count(names.begin(), names.end(), name));
    }

    std::mutex lock;
    std::vector<std::string> names;
    std::vector<float> peaks;
    std::vector<double> progress;
    std::vector<juce::String> paths;
};

// Stands for the deck source: passes the notifications on as it would and
// keeps the per-track marks it is given.
struct RecordingOwner : IDeckLoaderOwner
{
    int deckIndex() const override { return deck; }
    void notifyAnalysisSampling(int framesPerPeak) override { listener->analysisStarted(framesPerPeak); }
    void notifyTrackFormat(int length, double rate) override { listener->trackLengthChanged(deck, length, rate); }
    void notifyFileName(const juce::String& path) override { listener->newFile(deck, path.toRawUTF8(), false); }
    void notifyLoadFailed() override { listener->fileLoadingAborted(deck); }
    void sendWaveformPeaks(const juce::MemoryOutputStream& peaks) override
    {
        // The stream holds raw floats of 4 bytes, so 4096 bytes are passed on as 1024 peaks.
        listener->waveformDataAdded(deck, static_cast<const float*>(peaks.getData()), int(peaks.getDataSize() / 4));
    }
    void analyse(const float*, const float*, int count, bool last) override
    {
        // Counted before the hook runs, so onAnalyse sees 1 for the first slice. The hook runs
        // inside the loader's call, which lets a test act in the middle of a load.
        ++slices;
        lastFlags.push_back(last);
        if (onAnalyse)
            onAnalyse(slices);
    }
    void setStartPosition(int frame) override { startFrame = frame; }
    void setTrackSampleRate(double rate) override { trackRate = rate; }
    void resetLoop() override
    {
        loopIn = 0;
        // The loop spans the whole track, with the length the loader reports at this moment.
        // Without a loader it is empty, 0 to 0.
        loopOut = loader ? loader->length() : 0;
    }
    // Writes 40 bytes: a double of 8, then three ints for loop and cue and five for the quick
    // cues, 4 bytes each. restoreState() reads them in the same order, so the two must change
    // together.
    bool saveState(juce::OutputStream& out) override
    {
        out.writeDouble(bpm);
        for (int v : {loopIn, loopOut, cue})
            out.writeInt(v);
        for (int q : quickCues)
            out.writeInt(q);
        return true;
    }
    bool restoreState(juce::InputStream& in, const QByteArray&) override
    {
        // A stream too short for the full 40 bytes is refused before anything is read, so the
        // marks stay as they were and restores does not count it.
        if (in.getNumBytesRemaining() < 40)
            return false;
        bpm = in.readDouble();
        loopIn = in.readInt();
        loopOut = in.readInt();
        cue = in.readInt();
        for (int& q : quickCues)
            q = in.readInt();
        ++restores;
        return true;
    }
    void sendBeatList(int maxValues) override { beatList = maxValues; }
    double tempo() override { return bpm; }
    double gridTempo() override { return bpm; }
    // This and touchTempo() only note the value. bpm stays unchanged, so tempo() and gridTempo()
    // keep their answer and a test can tell which of the two was called.
    void setBpmKeepGrid(double value) override { keptGrid = value; }
    void touchTempo(double value) override { touched = value; }
    void setDownbeat(int frame) override { downbeat = frame; }
    MarkEdits markEdits() const override { return edits; }

    int deck = 1;
    EngineListener* listener = nullptr;
    // Not owned. It is null until LoaderRig has constructed the loader, which itself needs the
    // owner's address first.
    DirectAccessSource* loader = nullptr;
    double bpm = 128.0;
    int loopIn = 0, loopOut = 0, cue = 0;
    int quickCues[5] = {-1, -1, -1, -1, -1};
    MarkEdits edits;   // what the user changed, as the deck source stamps it
    // Atomic so that a test can poll it from another thread during a load; lastFlags has no such
    // protection.
    std::atomic<int> slices{0};
    std::vector<bool> lastFlags;
    // The starting values mark calls that have not come yet: -1 for startFrame and beatList, -2
    // for downbeat.
    int restores = 0, startFrame = -1, beatList = -1, downbeat = -2;
    double trackRate = 0.0, keptGrid = -1.0, touched = -1.0;
    std::function<void(int slice)> onAnalyse;
};

// The mixer is declared first and so destroyed last, because the owner and the loader hold
// pointers into it.
struct LoaderRig
{
    // constants: "/Constants/..." texts set before the loader reads them.
    explicit LoaderRig(std::vector<std::pair<std::string, std::string>> constants = {})
        : mixer(44100.0, constants)
    {
        // The store is a single shared instance. The rig makes one only if none exists and
        // remembers that in ownStore, so the destructor leaves a store made elsewhere alone.
        if (!PeakFileStore::instance())
            ownStore = &PeakFileStore::makeInstance();
        StateMap* map = mixer.map.get();
        map->createProperty(changedMetaData, "/Engine/Master/ChangedMetaDataFile", makeStringState(""), true);
        map->createProperty(writeMetaData, "/Engine/WriteMetaData", makeTwoStateState(1, 1, "No", "Yes"), true);
        map->createProperty(readMetaData, "/Engine/ReadMetaData", makeTwoStateState(1, 1, "No", "Yes"), true);
        mixer.listener->addObserver(&events);
        owner.listener = mixer.listener.get();
        loader = new DirectAccessSource(&owner, mixer.listener.get(), mixer.device.get());
        owner.loader = loader.get();
        // Notes the requested pause in pauses and returns without sleeping. The lambda uses the
        // rig's members, so the loader must be gone before they are.
        loader->setSlicePause([this](int ms) {
            std::lock_guard<std::mutex> hold(pauseLock);
            pauses.push_back(ms);
        });
        // With the manual worker, blocks are read when serviceRequests() is called.
        loader->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
    }
    ~LoaderRig()
    {
        // Stopped while owner and events still exist, as the loader may report to them. Its
        // reference is dropped next, and the release queue is run before the peak store is
        // deleted, so whatever the queue frees goes while the store is still there.
        loader->stop();
        loader = nullptr;
        mixer.device->releaseQueue().bufferBegins();
        mixer.device->releaseQueue().releaseDue();
        if (ownStore)
            PeakFileStore::deleteInstance();
    }

    void setSwitch(vyr::ref_ptr<Property>& p, bool on) { p->translator<TwoStateTranslator>()->setOn(on); }
    juce::String changedMetaDataText() const
    {
        // Goes through UTF-8 so that paths with non-ASCII characters survive. fromUTF8 copies the
        // bytes before the temporary array is gone.
        return juce::String::fromUTF8(changedMetaData->translator<StringTranslator>()->string().toUtf8().constData());
    }
    struct Frame
    {
        bool ok = false;
        float left = 0.0f, right = 0.0f;
    };

    // A frame of the loaded track once its block was read.
    Frame read(int frame)
    {
        // The local reference keeps the buffer alive through both reads. With no track loaded, the
        // frame comes back with ok false and silence.
        vyr::ref_ptr<AudioStreamingBuffer> b = loader->buffer();
        Frame f;
        if (!b)
            return f;
        // This first read only asks for the block, so its result is ignored. serviceRequests()
        // then fetches it, and the second read decides ok and the samples.
        b->readFrame(frame, false, &f.left, &f.right);
        b->serviceRequests();
        f.ok = b->readFrame(frame, false, &f.left, &f.right);
        return f;
    }

    mixertest::MixerRig mixer;
    PeakFileStore* ownStore = nullptr;
    vyr::ref_ptr<Property> changedMetaData, writeMetaData, readMetaData;
    LoaderEvents events;
    RecordingOwner owner;
    vyr::ref_ptr<DirectAccessSource> loader;
    std::mutex pauseLock;
    std::vector<int> pauses;
};

} // namespace loadertest
