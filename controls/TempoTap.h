#pragma once
// Tap tempo: each tap is stamped with the engine time, and the mean tempo of
// the series so far goes back to the caller; 1.8 s after the last tap the
// series ends and its final tempo goes to the listener. The newest 256 taps
// count; with n taps the estimate averages the n/2 spans of n/2 beats each
// that end at the newest taps, so a stray tap is smoothed out by the rest.
//
//   class Speed : public TempoTap::TempoTapListener { ... };
//   std::unique_ptr<TempoTap> tap(new ZorletTimer::Receiver<TempoTap>(timer, &speed));
//   bool started = false;
//   double bpm = tap->tap(&started);   // -1 until two taps give a tempo
//
// Threads: tap and reset may be called from any thread but the audio thread
// (a controller's thread, the main thread); the tick, and with it the final
// tempoTapped, runs on the main thread at the engine idle. A tap and the tick
// share the series under a small lock; the listener is always called outside
// it. Built as a ZorletTimer::Receiver, so no tick runs once its destructors do.

#include "core/ZorletTimer.h"

#include <array>
#include <cstdint>
#include <mutex>

class TempoTap : public ZorletTimer::TimeReceiver
{
public:
    class TempoTapListener;

    static constexpr int RingSize = 256;
    // A series ends this long (seconds of engine time) after its last tap.
    static constexpr double SeriesTimeout = 1.8;

    // timer may be null (every tap then returns -1); listener may be null.
    TempoTap(Key key, ZorletTimer* timer, TempoTapListener* listener);
    ~TempoTap() override;

    // Records a tap at the timer's current time and returns the tempo of the
    // series in BPM, -1 while there is none (one tap, no timer). *started
    // (may be null) is set when this tap began a new series.
    double tap(bool* started = nullptr);
    // Ends the running series at once, without a final tempo.
    void reset();

    // The last estimate (120 before the first).
    double tempo() const;
    int tapCount() const;

    // The mean tempo of the newest taps in a ring of RingSize tap times:
    // count taps (at most RingSize), the newest at index newest. -1 when the
    // taps give no tempo (fewer than two, or a sum below 10 BPM). Spans
    // between equal (or, with a clock set back, decreasing) times are left
    // out and the rest scaled to stand for all of them; the estimate is -1
    // when no span is left.
    static double estimate(const double* ring, int count, int newest);

    // ZorletTimer::TimeReceiver: ends a series of two or more taps once
    // SeriesTimeout passed since its last tap.
    void tick(double now, double delta, ZorletTimer* timer) override;

private:
    TempoTapListener* const m_listener;

    mutable std::mutex m_lock;
    double m_lastTapTime = 0.0;
    double m_tempo = 120.0;
    std::array<double, RingSize> m_ring{};
    int32_t m_tapCount = 0;
    int32_t m_writeIndex = 0;
    // Whether the timer has (or is about to have) this receiver on its list.
    bool m_registered = false;
};

// What hears the end of a series (and, from the owner, running estimates).
class TempoTap::TempoTapListener
{
public:
    virtual ~TempoTapListener() = default;
    // bpm: the tempo; anchor: the grid anchor it refers to (0 for taps);
    // final: the series ended (or the tempo was typed in).
    virtual void tempoTapped(double bpm, int anchor, bool final) = 0;
};
