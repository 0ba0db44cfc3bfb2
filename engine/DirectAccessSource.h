#pragma once
// A deck's loader and its access to the loaded track. load() checks the
// file, opens it with the first reader that takes it, reports its format to
// the owner (the deck source), builds its AudioSource and AudioStreamingBuffer,
// and then restores the deck's marks and waveform peaks from the track's
// analysis file or analyses the track: decoded slice by slice, each slice
// giving peaks, beat-detector samples and a progress report, with a pause
// after every step so the analysis never competes with playback; the result
// goes to the analysis file. Audio CD tracks (".cda" paths, see
// AudioCDManager) are decoded into a ".raw" cache file instead, which the
// deck plays as it grows.
//
//   vyr::ref_ptr<DirectAccessSource> loader(new DirectAccessSource(&deckSource, listener, device));
//   loader->load(path, false, -1.0, true, 0);              // control thread; runs on the loader's thread
//   loader->setMarker(cuePoint, 3);                         // control thread
//   loader->readInterpolated(position, false, &l, &r);      // audio thread
//
// Threads. load, unload, stop, saveAnalysis and setMarker run on control
// threads (load stops a running load first); the load itself runs on the
// loader's thread, or on the caller's for a synchronous load, and makes the
// owner's and the listener's notifications there. readInterpolated and
// readWindow belong to the audio thread: they read the published buffer
// without a lock or a count. A replaced buffer goes to the Device's release
// queue, so it is never destroyed while the audio thread may read it; without
// a Device, loads must not race the audio thread. A synchronous load ends at
// its next step when another load starts, but only one should run at a time.
// A stopped load (by the next load, unload or stop) has not failed: it
// reports no failure and, from then on, nothing more of its track.

#include "engine/AudioStreamingBuffer.h"
#include "engine/IDeckLoaderOwner.h"
#include "state/Property.h"
#include "state/ZorletThread.h"
#include "state/refcounted.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class Device;
class EngineListener;

class DirectAccessSource : public ZorletThread, public Property::Observer, public virtual vyr::refcounted
{
public:
    static constexpr int DefaultFramesPerPeak = 256;
    static constexpr int DefaultSliceDivisor = 64;
    static constexpr int DefaultPeakFileVersion = 11;
    // The pauses after each analysis step, by the Device's quality setting.
    static constexpr int NormalQualityPauseMs = 50;
    static constexpr int EconomyPauseMs = 300;
    static constexpr int CdSlicePeaks = 2047;

    // The owner is not counted and must outlive the loader.
    DirectAccessSource(IDeckLoaderOwner* owner, EngineListener* listener, Device* device);
    ~DirectAccessSource() override;
    DirectAccessSource(const DirectAccessSource&) = delete;
    DirectAccessSource& operator=(const DirectAccessSource&) = delete;

    // ---- Control threads
    // oneBarSample: a one-bar loop; bpm its tempo (-1: four beats over its
    // length). threaded: on the loader's thread, else before returning.
    // startFrame: the play position once the track opens. An unsupported file
    // name is refused at once (the owner reports the failure) and leaves a
    // running load alone.
    void load(const juce::String& path, bool oneBarSample, double bpm, bool threaded, int startFrame);
    // Ends a load, saves the analysis file first when asked and possible,
    // and forgets the track.
    void unload(bool save);
    // What unload writes when asked: the edits (saveEdits) of a track that
    // is neither a one-bar sample nor a CD track.
    void saveBeforeUnload();
    // Writes the owner's marks, the peaks and the beat grid beside the track,
    // on the track's own thread (TrackFolderWork): the calling thread only
    // takes them, except the load's own thread, which waits for the files.
    void saveAnalysis();
    // What a deck that holds the track writes as saveAnalysis does, but of
    // its marks only what its user changed since they were loaded
    // (IDeckLoaderOwner::markEdits), each kind unless the files hold a later
    // change of it (by another deck that holds the track), over what the
    // files hold; the whole analysis where the files hold none.
    void saveEdits();
    // Restores marks and peaks from the track's analysis file; false when
    // there is none usable (the track is then analysed). duringLoad: a load
    // stopped while the file was read leaves the owner alone. Off the load,
    // the file is read on the track's own thread, waited for at most
    // AnalysisReadWaitMs (false after that).
    bool restoreAnalysis(bool duringLoad = false);
    static constexpr int32_t AnalysisReadWaitMs = 2000;
    // Ends a running load and waits for it.
    void stop();
    // Ends a running load, waiting at most StopWaitMs; false when the load
    // is still in a call that has not returned (a file that stopped
    // answering). Nobody joins that thread then: the caller hands the
    // loader to leave, and the thread lets itself go as it ends.
    bool stopSoon();
    static constexpr int32_t StopWaitMs = 500;
    // Keeps a loader whose load stopSoon could not end for the rest of the
    // process: its thread uses the object until its call returns, then sees
    // the stop and ends without touching its owner again.
    static void leave(vyr::ref_ptr<DirectAccessSource> loader);
    // Pins the blocks around frame for marker 0..8 (track start, loop in,
    // loop out, cue point, quick cues 1-5).
    void setMarker(int frame, int marker);

    int length() const noexcept { return m_length.load(std::memory_order_acquire); }
    double trackSampleRate() const noexcept { return m_trackSampleRate.load(std::memory_order_acquire); }
    bool hasAnalysis() const noexcept { return m_analysisReady.load(std::memory_order_acquire); }
    juce::String path() const;
    bool isCdTrack() const noexcept { return m_cdTrack.load(std::memory_order_acquire); }
    // The ".raw" cache file of a CD track, else empty.
    juce::String cachePath() const;
    int peakFileVersion() const noexcept { return m_peakFileVersion.load(std::memory_order_relaxed); }
    int framesPerPeak() const noexcept { return m_framesPerPeak.load(std::memory_order_relaxed); }
    int sliceDivisor() const noexcept { return m_sliceDivisor.load(std::memory_order_relaxed); }
    // The current buffer (counted), or none.
    vyr::ref_ptr<AudioStreamingBuffer> buffer() const;
    // The waveform peaks so far, one float each.
    juce::MemoryBlock peaks() const;

    // ---- Audio thread
    // Frame (fractional) of the track, interpolated through four frames when
    // the Device plays in normal quality; silence without a track.
    void readInterpolated(double frame, bool backward, double* left, double* right)
    {
        // A whole frame is read here: the reader asks one or two a sample.
        // The published buffer outlives the audio thread's current buffer:
        // a replaced one waits in the Device's release queue.
        AudioStreamingBuffer* b = m_published.load(std::memory_order_acquire);
        if (!b || !b->readWholeFrame(frame, backward, left, right))
            readBetweenFrames(b, frame, backward, left, right);
    }
    const float* readWindow(int channel, int frame, int count);
    // The streaming buffer's keepAhead and isPending (false without a buffer).
    void keepAhead(int frame);
    bool isPending(int frame) const noexcept;

    // ---- The loading steps (the loader's thread)
    // One peak per run of frames per peak (the root mean square of the left
    // channel, or the mean of both channels' when right is given), appended
    // to destination; the new peaks also go to the owner.
    void computePeaks(const float* left, const float* right, int count, juce::MemoryOutputStream& destination);
    // The peaks as the analysis block stores them: byte count, then floats.
    void writePeaks(juce::OutputStream& out) const;
    // Replaces the peaks with those of the stream and hands them to the
    // owner; false, peaks unchanged, when the stream is short or claims more
    // bytes than it holds.
    bool readPeaks(juce::InputStream& in);
    // A reader of the track with the track's first frame and length in it
    // (a CD track: the drive's shared reader); none when it cannot be opened.
    std::shared_ptr<juce::AudioFormatReader> openReader(juce::int64& start, juce::int64& length);

    // ---- Set before loading (tests, offline runs)
    // Replaces the pause after each analysis step (null: the thread's own
    // interruptible sleep).
    void setSlicePause(std::function<void(int ms)> pause);
    // Manual: the buffers of later loads have no worker thread; whoever
    // reads them calls AudioStreamingBuffer::serviceRequests.
    void setStreamingWorker(AudioStreamingBuffer::Worker worker) noexcept { m_streamingWorker.store(worker); }
    // Later loads stream their track through what wrap makes of its source
    // (null: the source itself), as a file on a failing share would answer.
    void setSourceWrapper(std::function<vyr::ref_ptr<AudioSource>(vyr::ref_ptr<AudioSource>)> wrap);

protected:
    void run() override;
    void stateChanged(Property* property) override;

private:
    // readInterpolated of a frame between two, in the Device's quality.
    void readBetweenFrames(AudioStreamingBuffer* b, double frame, bool backward, double* left, double* right);
    // Tells the user (message box and log) that a deck could not load the
    // file, and why; false, telling nothing, when the load was stopped while
    // the file was asked why.
    bool reportLoadFailure(const juce::String& trackPath);
    // The load; false when it failed (the caller reports it).
    bool body();
    bool loadFile();
    bool loadCdTrack();
    // True when the load must end. From then on the load touches its owner
    // no more, so stopSoon may leave it to end by itself.
    bool loadStopped() noexcept;
    // Marks, on the load's thread, a call that may wait on a stalled file.
    class FileCall;
    // The pause after an analysis step; true when the load must end.
    bool pauseAndCheck(bool normalQuality);
    // Publishes the track's buffer (or none) with its cache file (or none),
    // retires the buffer it replaces and deletes that one's cache file.
    void replaceBuffer(vyr::ref_ptr<AudioStreamingBuffer> buffer, vyr::ref_ptr<AudioSource> source,
                       const juce::String& cachePath);
    void retire(vyr::ref_ptr<vyr::refcounted> object);
    void deleteCacheFile(const juce::String& cachePath);
    void readSettings();
    // saveAnalysis, or saveEdits with editsOnly.
    void save(bool editsOnly);
    bool settingOn(const vyr::ref_ptr<Property>& property) const;
    void notifyFileLoaded();
    // The listener, or none for an owner whose deck index is -1.
    vyr::ref_ptr<EngineListener> eventListener() const;
    void setChangedMetaData();

    IDeckLoaderOwner* const m_owner;
    const vyr::weak_ref<Device> m_device;
    const vyr::weak_ref<EngineListener> m_listener;
    vyr::ref_ptr<Property> m_framesPerPeakProperty;
    vyr::ref_ptr<Property> m_peakFileVersionProperty;
    vyr::ref_ptr<Property> m_sliceDivisorProperty;
    vyr::ref_ptr<Property> m_changedMetaDataProperty;
    vyr::ref_ptr<Property> m_writeProperty;
    vyr::ref_ptr<Property> m_readProperty;

    std::atomic<int> m_sliceDivisor{DefaultSliceDivisor};
    std::atomic<int> m_framesPerPeak{DefaultFramesPerPeak};
    std::atomic<int> m_peakFileVersion{DefaultPeakFileVersion};

    // The track: written by load/unload and the load body, read anywhere.
    mutable std::mutex m_lock;   // path, cache path, buffer, source, peaks
    juce::String m_path;
    juce::String m_cachePath;
    vyr::ref_ptr<AudioStreamingBuffer> m_buffer;
    vyr::ref_ptr<AudioSource> m_source;
    juce::MemoryOutputStream m_peaks{256};
    std::atomic<AudioStreamingBuffer*> m_published{nullptr};
    std::atomic<int> m_length{0};
    std::atomic<double> m_trackSampleRate{0.0};
    std::atomic<bool> m_analysisReady{false};
    std::atomic<bool> m_cdTrack{false};

    // The load request, set by load before the body starts.
    int m_cdDrive = -1;
    int m_cdTrackIndex = -1;
    int m_startFrame = 0;
    bool m_oneBarSample = false;
    double m_bpm = -1.0;
    bool m_threaded = false;

    std::atomic<bool> m_stopRequested{false};
    std::atomic<std::thread::id> m_bodyThread{};
    // Where the load's thread is, for stopSoon: in the owner's code (Owned),
    // in a file call, past the stop it saw (Leaving); left by the owner, or
    // at its end.
    enum Keeper : int32_t { Owned, InFile, Leaving, Abandoned, Ended };
    std::atomic<int32_t> m_keeper{Owned};
    std::function<void(int)> m_pause;
    std::function<vyr::ref_ptr<AudioSource>(vyr::ref_ptr<AudioSource>)> m_wrapSource;
    std::atomic<AudioStreamingBuffer::Worker> m_streamingWorker{AudioStreamingBuffer::Worker::Threaded};
};
