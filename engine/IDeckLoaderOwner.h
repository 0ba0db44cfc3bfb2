#pragma once
// What a deck's loader (DirectAccessSource) asks of the deck source that owns
// it: reports of the opened track, the analysis samples, the per-track marks
// kept in the analysis file, and the tempo settings of a one-bar sample.
//
//   class TimeStretchableAudioSource : public IDeckLoaderOwner, ... {
//       void notifyFileName(const juce::String& path) override;   // raises newFile
//   };
//
// Threads: the loader calls every operation on its own thread, or on the
// thread that asked for a synchronous load; saveState and gridFile also run
// on the thread that asks the loader to save. The owner outlives its loader,
// or the loader was left (DirectAccessSource::leave) and calls it no more.

#include <juce_core/juce_core.h>

#include <QByteArray>

#include <cstdint>

class IDeckLoaderOwner
{
public:
    virtual ~IDeckLoaderOwner() = default;

    // 0..3, or -1 for a source that raises no deck notifications.
    virtual int deckIndex() const = 0;

    // The loader-facing notifications.
    virtual void notifyAnalysisSampling(int framesPerPeak) = 0;   // analysisStarted
    virtual void notifyTrackFormat(int lengthFrames, double sampleRate) = 0;   // trackLengthChanged
    virtual void notifyFileName(const juce::String& path) = 0;   // newFile
    virtual void notifyLoadFailed() = 0;   // fileLoadingAborted
    // One float per peak; the stream belongs to the loader.
    virtual void sendWaveformPeaks(const juce::MemoryOutputStream& peaks) = 0;   // waveformDataAdded
    // A slice of decoded samples for the beat grid; right is null for a mono
    // track; last marks the slice that reaches the end of the track.
    virtual void analyse(const float* left, const float* right, int count, bool last) = 0;

    // Opening a track.
    virtual void setStartPosition(int frame) = 0;
    virtual void setTrackSampleRate(double rate) = 0;
    virtual void resetLoop() = 0;

    // The per-track marks in the analysis block: the grid's BPM (double),
    // loop in, loop out, cue point and five quick cues (int32 each). false
    // when there is nothing to save or the stream is not usable.
    // gridFile: the beat grid's own file as the loader read it beside the
    // track (BeatAnalysisData::readFile; null when there is none).
    virtual bool saveState(juce::OutputStream& out) = 0;
    virtual bool restoreState(juce::InputStream& in, const QByteArray& gridFile) = 0;
    // The beat grid's own file beside the track as it would be written now
    // (BeatAnalysisData::writeFile), taken with saveState; empty when the
    // owner keeps no grid file. The loader reads and writes both files
    // itself, never the owner: a folder that stops answering then holds the
    // loader in a file call, where it may be left.
    virtual QByteArray gridFile(const juce::String& trackPath) { return {}; }
    // When the user last changed each kind of mark the analysis block keeps
    // (the grid with its BPM, the loop, the cue point, the quick cues), as
    // stamps of one count that every owner shares, so that they order the
    // edits of several decks; 0 where nothing changed since the marks were
    // loaded. Taken with saveState.
    struct MarkEdits
    {
        uint64_t grid = 0, loop = 0, cuePoint = 0, quickCues = 0;
    };
    virtual MarkEdits markEdits() const { return {}; }
    // The load has placed the track's marks: restored them from the files,
    // or reset them for a track it analyses or a CD track, which then plays
    // as it is read. Not after a stopped load.
    virtual void marksPlaced() {}

    // The beat grid, for up to maxValues beats.
    virtual void sendBeatList(int maxValues) = 0;
    // The grid's BPM at the play position, and its current BPM; -1 without grid.
    virtual double tempo() = 0;
    virtual double gridTempo() = 0;
    virtual void setBpmKeepGrid(double bpm) = 0;
    virtual void touchTempo(double bpm) = 0;
    virtual void setDownbeat(int frame) = 0;
};
