#pragma once
// A playing deck whose Reverse is held for a while and released, on chords
// without a step of their own, so that any step in what it plays is the
// deck's; and the measures the Reverse tests take of it.
#include "DeckRig.h"
#include "tests/support/SignalSteps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace reverse_play {

inline float chord(int i, int channel)
{
    constexpr double pi = 3.14159265358979323846;
    const double t = double(i) / decktest::Rate;
    return float(0.3 * std::sin(2 * pi * 110.0 * t + channel) + 0.2 * std::sin(2 * pi * 440.0 * t) +
                 0.1 * std::sin(2 * pi * 1318.5 * t + 0.5 * channel));
}

using testsupport::largestStep;

inline double rms(const std::vector<double>& x, std::size_t from, std::size_t count)
{
    double s = 0.0;
    for (std::size_t n = from; n < from + count && n < x.size(); ++n)
        s += x[n] * x[n];
    return std::sqrt(s / double(count));
}

struct Played
{
    std::vector<double> out;
    std::size_t press = 0, release = 0;  // the first frame rendered after each
};

struct Hold
{
    double speed = 1.0;
    bool keyLock = false;
    double hold = 0.0;           // seconds Reverse is held
    double trackSeconds = 10.0;  // the chords' length
    int startFrame = 0;          // where the deck starts playing
    double before = 1.0;         // seconds played before the press
};

// Plays, holds Reverse and plays on for half a second after the release, in
// buffers of 512 frames; the streaming worker runs after every buffer, as a
// quick disk would.
inline Played playWithReverse(const Hold& h)
{
    decktest::DeckRig d({{"/Engine/Master/PowerCutSpeedThreshold", "0"}}, 0, h.trackSeconds, 2, 32, chord);
    d.source->setKeyTempoLock(h.keyLock);
    d.source->setSpeed(h.speed, 0, true, true);
    if (h.startFrame > 0)
        d.seekTo(h.startFrame);
    d.source->play();
    Played p;
    auto render = [&](double seconds) {
        for (int k = 0; k < int(seconds * decktest::Rate / 512); ++k) {
            const std::vector<double> b = d.block(512);
            p.out.insert(p.out.end(), b.begin(), b.end());
        }
    };
    render(h.before);
    p.press = p.out.size();
    d.source->syncReaderSpeed();
    render(h.hold);
    p.release = p.out.size();
    d.source->resetReaderSpeed();
    render(0.5);
    return p;
}

}  // namespace reverse_play
