#pragma once
// Plays a deck's track one stereo frame at a time so that tempo and pitch
// move apart: the read head moves through the track as fast as the target
// position the motion engine advances (that sets the pitch), while the true
// track position is the target times the speed (that sets the tempo). When
// head and true position drift apart the reader splices: a second head starts
// at a better place and the two are crossfaded, preferably just before a
// sixteenth-note boundary of the beat grid and where the waveforms match.
//
//   TimeStretchReader reader(loader, listener);   // main thread, with the deck
//   reader.setSampleRate(trackRate);              // any thread
//   reader.setSpeed(1.06, 0);                     // audio thread
//   reader.readFrame(target, &left, &right);      // audio thread, per output sample
//
// Threads. Everything but setSampleRate belongs to the audio thread and
// touches plain fields, allocates nothing and waits on nothing. setSampleRate
// runs elsewhere: the rate and the fade parameters it derives are atomics,
// and the table of comparison offsets is swapped under a compare-and-swap flag
// that the audio thread only tries once (busy: that splice goes unsearched).
// Counted references handed to setBeatDetector/setBeatMap are dropped on the
// audio thread when replaced, so their owner keeps its own reference and
// releases the old object elsewhere.

#include "engine/DirectAccessSource.h"
#include "engine/GenericTimeStretchReader.h"
#include "media/BeatDetector.h"
#include "media/BeatMap.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>

class EngineListener;

class TimeStretchReader : public GenericTimeStretchReader
{
public:
    static constexpr int MaxHeads = 3;
    static constexpr int OffsetCount = 50;
    // Samples the splice search can copy from the track's blocks when the
    // streaming buffer's comparison window does not cover the places it
    // compares: enough for the 20 ms range and the offsets up to 192 kHz.
    static constexpr int SearchCopyFrames = 8192;
    // A target move beyond this many samples is a jump, not playback.
    static constexpr double JumpDistance = 300.0;

    struct Head
    {
        bool active = false;
        bool equalPower = false;
        double start = 0.0;     // target where the fade begins
        int length = 0;         // fade length in samples
        double position = 0.0;  // source frame of the head
    };

    TimeStretchReader(DirectAccessSource* source, EngineListener* listener);
    ~TimeStretchReader() override;
    TimeStretchReader(const TimeStretchReader&) = delete;
    TimeStretchReader& operator=(const TimeStretchReader&) = delete;

    // ---- Any thread but the audio thread (it may wait 1 ms steps for the
    // offset table). The fade parameters follow at the next frame or speed.
    void setSampleRate(double rate) override;

    // ---- Audio thread
    int stretchedLength() const override;
    void setSpeed(double speed, int shift) override;
    void setBackward(bool backward) override { m_backward = backward; }
    void setWheelBend(bool) override {}
    void readFrame(double position, double* left, double* right) override;
    void setLoopActive(bool active) override { m_loopActive = active; }
    void setLoopRange(int in, int out) override
    {
        m_loopIn = in;
        m_loopOut = out;
    }
    void setBeatMap(BeatMap* map) override;
    void setBeatDetector(BeatDetector* detector) override;
    // Reads the grid through a deck's published cell instead (uncounted: the
    // deck keeps each grid until a buffer after it was replaced has begun).
    // Set before the audio thread reads; the cell outlives the reader.
    void setBeatDetectorCell(const std::atomic<BeatDetector*>* cell) noexcept { m_gridCell = cell; }
    void shiftHeads(int delta) override;
    void setPositionScale(double scale) override;
    // Moves the main head to the true place of target at once and ends every
    // other head, without a fade: for a move the deck makes while its output
    // is silent, which a jump's or a splice's fade would only smear.
    void placeAt(double target);
    // The track frame that target reaches at speed (the speed the reader will
    // take there, which need not be its speed now).
    double trackFrame(double target, double speed) const noexcept { return target * m_positionScale * speed; }
    // Starts the splice searches' random lattice offsets afresh.
    void setSeed(uint32_t seed) noexcept { m_random = seed ? seed : 1u; }

    // ---- Observation (tests, tools; audio thread or after it stopped)
    double speed() const noexcept { return m_speed; }
    double sampleRate() const noexcept { return m_sampleRate.load(std::memory_order_relaxed); }
    int fadeLength() const noexcept { return m_fadeLength.load(std::memory_order_relaxed); }
    int spliceTolerance() const noexcept { return m_spliceTolerance.load(std::memory_order_relaxed); }
    int jumpsPerSecond() const noexcept { return m_jumpsPerSecond; }
    double mainPosition() const noexcept { return m_mainPosition; }
    int activeHeads() const noexcept { return m_activeHeads; }
    const Head& head(int index) const noexcept { return m_heads[index]; }
    int offset(int index) const noexcept { return m_offsets[index]; }
    // Heads started so far, and waveform searches that compared windows.
    int64_t headsStarted() const noexcept { return m_headsStarted; }
    int64_t searches() const noexcept { return m_searches; }
    int nextBoundary() const noexcept { return m_nextBoundary; }
    int previousBoundary() const noexcept { return m_previousBoundary; }

private:
    // Recomputes spliceTolerance and fadeLength from the speed and the rate.
    void updateFadeParameters() noexcept;
    static void computeOffsets(double rate, int* out) noexcept;
    // Mixes head i into left/right; returns the head position the next slot
    // follows. removed: the slot finished and was taken out with the slots
    // before it (the later slots moved to the front).
    double readHead(int i, double target, double previous, double* left, double* right, bool& removed);
    void addHead(double target, double current, double position, int length, bool equalPower);
    void removeHead(int i);
    void clearFrom(int i);
    void countActive() noexcept;
    void scheduleSplice(double target, double head);
    void findBoundaries(double head);
    void spliceTo(double target, int position, double head, double threshold);
    int searchSplice(int candidate, int reference, double threshold);
    // Copies count frames of the left channel from frame on into out through
    // the track's blocks; false when they do not fit.
    bool copyFromBlocks(int frame, int count, float* out);
    double difference(const float* p, const float* q) const noexcept;
    bool hasFreeSlot() const noexcept;
    uint32_t nextRandom() noexcept;

    vyr::ref_ptr<DirectAccessSource> m_source;
    vyr::ref_ptr<BeatDetector> m_beatDetector;
    vyr::ref_ptr<BeatMap> m_beatMap;
    const std::atomic<BeatDetector*>* m_gridCell = nullptr;

    double m_lastTarget = 0.0;
    double m_mainPosition = 0.0;
    double m_speed = 1.0;
    double m_positionScale = 1.0;
    bool m_backward = false;
    bool m_loopActive = false;
    int m_loopIn = 0;
    int m_loopOut = 0;

    // The rate is written by setSampleRate on any thread; the fade
    // parameters only by the audio thread, which re-derives them whenever the
    // rate it derived them from is no longer the current one (atomics so
    // that observers on other threads may read them).
    std::atomic<double> m_sampleRate{44100.0};
    std::atomic<int> m_fadeLength{1};
    std::atomic<int> m_spliceTolerance{441};
    double m_fadeRate = 0.0;   // audio side: the rate of the current fade parameters

    double m_speedUpFade = 0.025;
    double m_speedDownFade = 0.035;
    int m_jumpsPerSecond = 3;

    int m_nextBoundary = 0;
    int m_previousBoundary = 0;
    bool m_boundaryIsEven = false;
    int m_decisionCounter = 0;

    Head m_heads[MaxHeads];
    int m_activeHeads = 0;

    // Guarded by m_tableBusy: 1 while someone reads or replaces them.
    int m_offsets[OffsetCount] = {};
    std::atomic<int> m_tableBusy{0};

    // Audio thread only: the splice search's samples when the window misses.
    float m_copiedReference[SearchCopyFrames] = {};
    float m_copiedCandidates[SearchCopyFrames] = {};

    uint32_t m_random = 0x9e3779b9u;
    int64_t m_headsStarted = 0;
    int64_t m_searches = 0;
};
