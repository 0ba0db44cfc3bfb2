#pragma once
// The null audio device: an endpoint that needs no sound card. A thread of
// its own, paced by a NullAudioClock, plays (or records) one period at a
// time and signals the period event, exactly as a card would; what is
// rendered can be written to a WAV file. Used when no card is present and by
// the tests, which inject a fast clock. A real-time render stream that
// writes no file has no thread: a kernel timer at each period's due time is
// its event, so that an idle program wakes once per period, not twice, and
// less often still while it plays silence (silentPeriodsPerWake).
//
//   NullAudioConfig cfg;
//   cfg.wavPath = "/tmp/out.wav";
//   auto out = std::make_shared<NullAudioEndpoint>(cfg);
//
// The configuration is fixed at construction; the capture mode may be
// changed from any thread. Statistics are atomic and readable anywhere.

#include "platform/AudioEndpoint.h"
#include "platform/NullAudioClock.h"

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace vyr::platform {

enum class NullCaptureMode : int {
    Silence,   // a packet flagged silent every period
    Generated, // a packet filled by the generator every period
    Starved,   // the event fires every period, but no packet ever arrives
    Stalled,   // neither event nor packet
};

struct NullAudioConfig
{
    AudioFlow flow = AudioFlow::Render;
    QString name;                    // empty: "Null Output" or "Null Input"
    int channels = 2;
    uint32_t mixRate = 48000;
    // Rates taken as they are; others are refused in exclusive checks and
    // answered with the closest of these in shared ones.
    std::vector<uint32_t> rates{44100, 48000, 88200, 96000, 192000};
    // Rates answered as supported that a stream still cannot be opened with,
    // as a card whose clock another program holds.
    std::vector<uint32_t> refusedAtOpen;
    uint32_t periodFrames = 480;     // one period at mixRate
    // A real-time render stream that has been given only silence for half a
    // second wakes once for this many periods and plays them back to back,
    // still in real time on the whole; the first buffer with sound returns
    // it to one wake a period. 1: every period has its own wake-up.
    uint32_t silentPeriodsPerWake = 1;
    std::shared_ptr<NullAudioClock> clock; // empty: real time
    QString wavPath;                 // render: rendered audio goes there
    NullCaptureMode captureMode = NullCaptureMode::Silence;
    // Fills frames of interleaved input; runs on the audio thread, so it must
    // not allocate, lock or block.
    std::function<void(float* interleaved, uint32_t frames, int channels, uint64_t firstFrame)> generator;
};

// A stretch in which a real-time render stream's audio side left its
// periods unserved until some were late: from its last look at the period
// clock before to the look that found them late (ns of CLOCK_MONOTONIC,
// steady_clock's), and how many were late. What held the audio side then
// made them late.
struct NullLateWindow
{
    int64_t fromNs = 0;
    int64_t toNs = 0;
    uint64_t periods = 0;
};

struct NullAudioStats
{
    std::atomic<uint64_t> framesRendered{0};
    std::atomic<uint64_t> framesCaptured{0};
    std::atomic<uint64_t> underruns{0};  // a render period came with less than a period queued
    std::atomic<uint64_t> overruns{0};   // a capture period found no room
    std::atomic<uint64_t> wavFramesDropped{0};
    std::atomic<uint64_t> streamsStarted{0};

    // The late windows of a kernel-paced stream so far; the last
    // LateWindows of them are kept. Audio thread: add. Any thread: read
    // window index (counting from 0), false when it is no longer kept.
    static constexpr uint64_t LateWindows = 64;
    std::atomic<uint64_t> lateWindows{0};
    void addLateWindow(const NullLateWindow& window) noexcept;
    bool lateWindow(uint64_t index, NullLateWindow& out) const noexcept;

private:
    // A sequence lock each: odd while the audio thread writes the slot.
    struct LateSlot
    {
        std::atomic<uint64_t> sequence{0};
        std::atomic<int64_t> fromNs{0};
        std::atomic<int64_t> toNs{0};
        std::atomic<uint64_t> periods{0};
    };
    std::array<LateSlot, LateWindows> m_lateSlots;
};

class NullAudioEndpoint : public AudioEndpoint
{
public:
    explicit NullAudioEndpoint(NullAudioConfig config = NullAudioConfig());
    ~NullAudioEndpoint() override;

    AudioFlow flow() const override;
    QString friendlyName() const override;
    int connectedDeviceId(QString& id) const override;
    int activate(std::unique_ptr<AudioClient>& client) override;

    const NullAudioConfig& config() const noexcept;
    void setCaptureMode(NullCaptureMode mode) noexcept;
    NullCaptureMode captureMode() const noexcept;
    const NullAudioStats& stats() const noexcept;

    // Shared with the endpoint's clients, which may outlive it.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace vyr::platform
