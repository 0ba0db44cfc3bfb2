#pragma once
// The effect leaves of "/Engine/Master" as the master control node makes
// them (percent controls 0..100, the bass-emphasis switch), a state map for
// "/Constants/..." texts, a recording listener on that map, and helpers that
// run an effect over generated signals block by block.

#include "EffectRig.h"
#include "effects/Effect.h"
#include "effects/EffectFactory.h"
#include "state/ZorletStateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/TextPropertyFile.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

class MasterLeaves
{
public:
    MasterLeaves() : m_factory(new TranslatorFactory), m_map(new ZorletStateMap(m_factory.get(), nullptr))
    {
        const struct
        {
            const char* name;
            float position;
        } percents[] = {{"PhaserDepth", 0.5f},           {"PhaserResonance", 0.0f},
                        {"PhaserStereoDepth", 0.4f},     {"PhaserSweep", 1.0f},
                        {"FlangerLowFeedbackLimit", 0.2f}, {"FlangerHighFeedbackLimit", 0.9f},
                        {"DualFilterBandWidthRatio", 0.2f}, {"DualFilterResonanceRatio", 0.4f}};
        for (const auto& p : percents) {
            vyr::ref_ptr<Property> property;
            m_map->createProperty(property, QByteArray("/Engine/Master/") + p.name,
                                  makeNormalizedFloatState(p.position, p.position, 0.0f, 100.0f, 0.0f, "%.2f %%",
                                                           NormalizedFloatCurve::Linear),
                                  true);
        }
        vyr::ref_ptr<Property> property;
        m_map->createProperty(property, "/Engine/Master/DistortionBassEmphasis", makeTwoStateState(0, 0, "Off", "On"),
                              true);
        listener->map = m_map.get();
    }

    StateMap* map() const { return m_map.get(); }
    // A master knob moved to a position (0..1).
    void setPosition(const char* leaf, float position)
    {
        vyr::ref_ptr<Translator> t = m_map->property(QByteArray("/Engine/Master/") + leaf)->translator();
        ExternalControllerTranslator::of(t.get())->setValue(position, 0, 0);
    }
    void setBassEmphasis(bool on)
    {
        m_map->property("/Engine/Master/DistortionBassEmphasis")->translator<TwoStateTranslator>()->setOn(on);
    }
    void setConstant(const char* path, const char* text) { setPropertyFromText(m_map.get(), path, text); }

    EffectContext context(double rate = 44100.0, int slot = 1) const
    {
        EffectContext c;
        c.deck = 0;
        c.slot = slot;
        c.sampleRate = rate;
        c.listener = listener.get();
        return c;
    }

    vyr::ref_ptr<RecordingEffectListener> listener{new RecordingEffectListener};

private:
    vyr::ref_ptr<TranslatorFactory> m_factory;
    vyr::ref_ptr<StateMap> m_map;
};

struct Stereo
{
    std::vector<double> left, right;
    explicit Stereo(size_t n = 0) : left(n, 0.0), right(n, 0.0) {}
    size_t size() const { return left.size(); }
};

inline Stereo sine(double hz, double rate, size_t n, double amplitude = 0.5)
{
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate);
    return s;
}

inline Stereo noise(size_t n, unsigned seed = 7)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) {
        s.left[i] = d(gen);
        s.right[i] = d(gen);
    }
    return s;
}

// Music as an effect meets it, the same on every run: a kick on every beat
// at 120 BPM (a sine falling from 105 to 45 Hz), two low sines, noise bursts
// on the eighths over a quieter steady hiss, and a chord; peaking near 0.9.
// Sample n of a channel (0 left, 1 right; the noise differs between them).
inline double musicAt(double rate, long n, int channel)
{
    const double t = double(n) / rate;
    const double inBeat = std::fmod(t, 0.5);
    // The kick's phase, its falling frequency integrated.
    const double kickPhase = 2.0 * M_PI * (45.0 * inBeat + 1.2 * (1.0 - std::exp(-inBeat / 0.02)));
    const double kick = 0.45 * std::exp(-inBeat / 0.09) * std::sin(kickPhase);
    const double low = 0.2 * std::sin(2.0 * M_PI * 41.2 * t) + 0.08 * std::sin(2.0 * M_PI * 73.4 * t + 1.0);
    const double burst = 0.15 * std::exp(-std::fmod(t, 0.25) / 0.015);
    const double chord =
        0.04 * (std::sin(2.0 * M_PI * 261.6 * t) + std::sin(2.0 * M_PI * 329.6 * t) + std::sin(2.0 * M_PI * 392.0 * t));
    // Uniform noise in -1..1 from a hash of the sample and the channel.
    uint64_t h = uint64_t(n) * 2 + uint64_t(channel) + 0x9e3779b97f4a7c15ull;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    h ^= h >> 31;
    const double noise = double(h >> 11) / double(1ull << 52) - 1.0;
    return kick + low + (burst + 0.03) * noise + chord;
}

inline Stereo music(double rate, size_t n)
{
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) {
        s.left[i] = musicAt(rate, long(i), 0);
        s.right[i] = musicAt(rate, long(i), 1);
    }
    return s;
}

// The largest magnitude on either channel over frames from..to-1.
inline double peakOf(const Stereo& s, size_t from = 0, size_t to = size_t(-1))
{
    double p = 0.0;
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        p = std::max({p, std::fabs(s.left[i]), std::fabs(s.right[i])});
    return p;
}

// Runs the signal through the effect in place, block frames at a time.
inline void run(Effect& fx, Stereo& s, int block = 256)
{
    for (size_t start = 0; start < s.size(); start += size_t(block)) {
        const int n = int(std::min<size_t>(size_t(block), s.size() - start));
        fx.process(s.left.data() + start, s.right.data() + start, n, false);
    }
}

// Switched on, fully wet, insert mode: one long silent block completes the
// mix ramp.
inline void switchOnWet(Effect& fx)
{
    fx.setMix(1.0);
    fx.setEnabled(true);
    Stereo silence(2048);
    fx.process(silence.left.data(), silence.right.data(), 2048, false);
}

inline double rms(const std::vector<double>& v, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += v[i] * v[i];
    return std::sqrt(sum / double(v.size() - from));
}

// The effect's gain for a sine, measured over the second half of a second.
inline double sineGain(Effect& fx, double hz)
{
    const double rate = fx.sampleRate();
    Stereo s = sine(hz, rate, size_t(rate));
    const double in = rms(s.left, s.size() / 2);
    run(fx, s);
    return rms(s.left, s.size() / 2) / in;
}
