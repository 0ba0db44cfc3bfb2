#pragma once
// Drives the whole engine offline: builds the engine root headless (its
// own state map, timer and control layer, no sound card), runs its audio
// entry on an audio thread of its own, block after block, lock-stepped with
// the engine idle after every 40 ms of rendered time, feeds generated line
// inputs to the decks, applies a script of timed changes between blocks and
// writes the master and cue outputs to WAV files. It counts, through the
// audio-thread guard, every allocation and blocking lock of the audio thread.
//
//   RenderOptions options;
//   options.seconds = 5.0;
//   options.lineInputs[2] = "sine:440:0.5";
//   options.script = "1 @master.setMasterVolume 0.5";
//   options.masterPath = "master.wav";
//   OfflineRenderer renderer(options);
//   QString error;
//   if (!renderer.prepare(&error) || !renderer.run(&error)) ...
//
// A line input is KIND[:VALUE[:AMPLITUDE]]: "sine:FREQ", "square:FREQ",
// "click:BPM" (a short click on every beat), "noise" and "dc" (VALUE is then
// the amplitude, respectively the level). The script's format is
// RenderScript's.
//
// Script lines of the same time land before the same block, so decks told
// to play together start on one frame. The program ("vesklin
// --engine-script") applies each line as its audio thread takes the change,
// and decks told to play together there may start a buffer or two apart.
// Where the mix stays below the master limiter, the levels are the same
// either way; once the limiter works, its gain follows how the decks' peaks
// line up, and the two masters differ by as much as 1.5 dB for four tones
// started one buffer apart. To render what the program played, start each
// deck as late as it did there (the program prints where each deck stood at
// the end) with a block size that divides the delays.
//
// Threads: one object per render, used from the thread that owns the Qt
// application (it plays the engine's main thread); the audio thread is the
// renderer's own and lives only within run.

#include "platform/guard/AudioThreadGuard.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class EngineWrapper;
class StateMap;
class ZorletEngine;

struct RenderOptions
{
    uint32_t sampleRate = 44100;
    int32_t blockSize = 256;
    double seconds = 10.0;
    // Per deck (index 0 to 3): a generator, or empty for no line input.
    std::array<QString, 4> lineInputs;
    // Per deck: an audio file loaded (synchronously) into the deck, or empty.
    // A deck with a line input plays that input instead.
    std::array<QString, 4> deckFiles;
    // Leaves the channel equalisers out (measurements sample by sample: the
    // crossover sum shifts phase even when flat).
    bool equalizers = true;
    QString script;
    // MIDI beat clock played into the engine's clock input,
    // "BPM[:START[:STOP]]" (seconds): a start (0xFA) and the first tick at
    // START, ticks at BPM, a stop (0xFC) at STOP. Empty: none.
    QString clockIn;
    // WAV files (32-bit float stereo); empty writes none.
    QString masterPath;
    QString cuePath;
    // Keeps the rendered master and cue in memory as well.
    bool keepAudio = false;
    // Measures the audio thread's CPU time of every buffer (benchmarks).
    bool timeBuffers = false;
};

struct RenderReport
{
    uint64_t frames = 0;
    uint64_t buffers = 0;
    uint64_t idlePasses = 0;
    uint64_t scriptEvents = 0;
    // What the audio thread did that it must not (only when available).
    bool guardAvailable = false;
    vyr::platform::AudioThreadGuard::Counts guard;
    // With timeBuffers: the audio entry's CPU time of each buffer, in seconds,
    // the page faults the audio thread took during it (minor and major) and
    // the times another thread took its core from it.
    std::vector<double> bufferCpuSeconds;
    std::vector<uint32_t> bufferPageFaults;
    std::vector<uint32_t> bufferPreemptions;
};

class OfflineRenderer
{
public:
    static constexpr double IdleIntervalSeconds = 0.04;

    explicit OfflineRenderer(RenderOptions options);
    ~OfflineRenderer();
    OfflineRenderer(const OfflineRenderer&) = delete;
    OfflineRenderer& operator=(const OfflineRenderer&) = delete;

    // Checks the options, reads the generators and the script, opens the
    // output files and builds the engine. False, with the reason, on the
    // first thing that is wrong.
    bool prepare(QString* error);
    // Renders the whole length. False when a file could not be written or a
    // script event could not be carried out.
    bool run(QString* error);

    const RenderReport& report() const noexcept { return m_report; }
    // The rendered audio, when keepAudio is set.
    const std::vector<float>& masterLeft() const noexcept { return m_kept[0]; }
    const std::vector<float>& masterRight() const noexcept { return m_kept[1]; }
    const std::vector<float>& cueLeft() const noexcept { return m_kept[2]; }
    const std::vector<float>& cueRight() const noexcept { return m_kept[3]; }

    // Null before prepare.
    ZorletEngine* engine() const noexcept;
    EngineWrapper* engineWrapper() const noexcept;
    StateMap* stateMap() const noexcept;

    // Called on this thread after every engine idle pass, with the rendered time.
    std::function<void(double seconds)> afterIdle;

private:
    bool setUpDecks(ZorletEngine& engine, QString* error);
    // After a script line that loads a track: idle passes, without rendering,
    // until every deck holds the track its TrackName names.
    bool waitForLoads(QString* problem);
    struct Engine;
    struct AudioThread;
    class Generator;

    struct ClockIn
    {
        double bpm = 0.0;
        double start = 0.0;
        double stop = -1.0;
    };

    RenderOptions m_options;
    ClockIn m_clockIn;
    RenderReport m_report;
    std::unique_ptr<Engine> m_engine;
    std::array<std::unique_ptr<Generator>, 4> m_generators;
    std::array<std::vector<float>, 4> m_kept;
    bool m_prepared = false;
};
