#pragma once
// An offline deck for the rhythm effects: a generated signal played at a
// tempo, cut into blocks, with the rack's per-block pushes (tempo, the beat
// information with the transport's play state, then the position in bars)
// before each block. The deck can stop (the same position is pushed again),
// its transport can stand, and the effect's audio-thread calls can be
// counted.

#include "effects/Effect.h"
#include "platform/guard/AudioThreadGuard.h"

#include <cmath>
#include <functional>
#include <vector>

namespace decktest {

// One click of 1.0 at the start of every beat plus offset samples, else 0.
inline std::function<double(long)> clicks(double rate, double bpm, long offset = 0)
{
    const long beat = long(std::lround(rate * 60.0 / bpm));
    return [beat, offset](long t) { return (t % beat) == offset ? 1.0 : 0.0; };
}

// A rising ramp whose value gives back the sample it was taken at.
constexpr double RampStep = 1e-6;
inline double ramp(long t) { return 0.001 + t * RampStep; }
inline long rampSource(double v) { return std::lround((v - 0.001) / RampStep); }

struct DeckRender
{
    DeckRender(double rate, double bpm) : rate(rate), bpm(bpm) {}

    double bars() const { return position * bpm / (60.0 * rate * 4.0); }

    // Renders count samples in blocks of block; before each block runs
    // beforeBlock(first sample of the block). Output left, input on both
    // channels (right negated).
    void render(Effect& fx, long count, int block, const std::function<void(long)>& beforeBlock = {})
    {
        std::vector<double> l(block), r(block);
        for (long done = 0; done < count;) {
            const int n = int(std::min<long>(block, count - done));
            if (beforeBlock)
                beforeBlock(time);
            for (int i = 0; i < n; ++i) {
                l[i] = signal(time + i);
                r[i] = -l[i];
                in.push_back(l[i]);
            }
            {
                vyr::platform::AudioThreadGuard::Scope audio;
                fx.setTempo(bpm);
                fx.setBeatInfo(position, 4.0 * bars(), 0.0, playing);
                fx.setPosition(bars());
                fx.process(l.data(), r.data(), n, false);
            }
            out.insert(out.end(), l.begin(), l.begin() + n);
            right.insert(right.end(), r.begin(), r.begin() + n);
            time += n;
            if (moving)
                position += n;
            done += n;
        }
    }

    double rate, bpm;
    std::function<double(long)> signal = [](long t) { return ramp(t); };
    bool moving = true;
    bool playing = true;  // the transport's play state, as the rack pushes it
    long time = 0;          // samples rendered
    double position = 0.0;  // deck position in samples
    std::vector<double> in, out, right;
};

}  // namespace decktest
