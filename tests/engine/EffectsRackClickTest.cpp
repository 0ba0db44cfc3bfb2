// Every effect switched on and off, its button pressed and released and the
// slot given another effect, in a deck's rack over a music-like excerpt, as
// an insert and as a send, and switched on and off again and again, and
// bypassed and released with the rest of the rack, over a held tone at the
// knob's and the mix's ends: no event may leave a step in the output larger
// than the jumps the signal itself has, before and after the event.

#include "tests/support/SignalSteps.h"
#include "tests/support/AudioGuardedTest.h"
#include "effects/EffectDeckSource.h"
#include "engine/EffectsRack.h"
#include "engine/EngineListener.h"
#include "state/StateMap.h"
#include "translators/TextPropertyFile.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double Rate = 44100.0;
constexpr double Bpm = 120.0;
constexpr int Block = 512;
constexpr double Pi = 3.14159265358979323846;

// A chord of sines with a kick on every beat and a short high tick between
// beats; every onset rises over a millisecond, so the excerpt has no step of
// its own.
double excerpt(long n, int channel)
{
    const double t = double(n) / Rate;
    double v = 0.22 * std::sin(2 * Pi * 110.0 * t) + 0.14 * std::sin(2 * Pi * 164.8 * t + channel) +
               0.09 * std::sin(2 * Pi * 440.0 * t) + 0.05 * std::sin(2 * Pi * 659.3 * t + 0.5 * channel) +
               0.03 * std::sin(2 * Pi * 1318.5 * t);
    const double beat = 60.0 / Bpm;
    const double sinceBeat = std::fmod(t, beat);
    const double attack = std::min(1.0, sinceBeat / 0.001);
    v += 0.3 * attack * std::exp(-sinceBeat / 0.09) * std::sin(2 * Pi * 55.0 * sinceBeat);
    const double sinceTick = std::fmod(t + beat / 2, beat);
    const double tickAttack = std::min(1.0, sinceTick / 0.001);
    v += 0.06 * tickAttack * std::exp(-sinceTick / 0.012) * std::sin(2 * Pi * 5000.0 * sinceTick);
    return v;
}

// A plain tone: its own largest step is small and even, so any step an
// effect adds stands out.
double tone(long n, int)
{
    return 0.5 * std::sin(2 * Pi * 440.0 * double(n) / Rate);
}

class StillDeck : public EffectDeckSource
{
public:
    void syncReaderSpeed() override {}
    void resetReaderSpeed() override {}
};

const char* const EffectNames[] = {"Reverb",  "Flanger",  "Delay",  "Dual-Filter", "Distortion",
                                   "Phaser",  "Strobe",   "Brake",  "Reverse",     "Beat-Reverse",
                                   "Repeat",  "Re-Order", "Resonator", "Compressor", "Feedback"};

// The effects' constants as the program ships them.
const char* const Constants[][2] = {
    {"/Constants/AdditionalGainDelay", "1.0"},   {"/Constants/AdditionalGainFlanger", "1.2"},
    {"/Constants/AdditionalGainPhaser", "1.6"},  {"/Constants/AdditionalGainRepeat", "1.0"},
    {"/Constants/AdditionalGainReverb", "1.3"},  {"/Constants/AdditionalGainReverse", "1.0"},
    {"/Constants/AdditionalGainStrobe", "1.0"},  {"/Constants/BrakeMaxDuration", "10.0"},
    {"/Constants/DelayQuantizeValue", "16.0"},   {"/Constants/DualFilterHighFrequencyLimit", "20000"},
    {"/Constants/RepeatLoopStartSync", "16"},    {"/Constants/RepeatMaxLoopSize", "2"},
    {"/Constants/RepeatMinLoopSize", "256"},
};

struct Event
{
    const char* what;
    double second;
    std::function<void(EffectsRack&)> act;
};

struct Rendered
{
    std::vector<double> dry[2], out[2];
};

// The deck's serial pass over a signal (the excerpt unless given), with the
// beat information the signal path hands on before each block and the events
// applied between blocks, as the control side does.
// send: the slot in send mode on an unchained rack, heard through the
// parallel pass after the serial one, as the signal path runs them.
Rendered render(const char* name, const std::vector<Event>& events, double seconds, bool send,
                double (*signal)(long, int) = excerpt, double knob = 0.5, double mix = 0.8)
{
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new StateMap(factory.get(), nullptr, false));
    for (const auto& c : Constants)
        setPropertyFromText(map.get(), QString::fromLatin1(c[0]), QString::fromLatin1(c[1]));
    vyr::ref_ptr<EngineListener> listener(new EngineListener(map.get()));
    vyr::ref_ptr<StillDeck> deck(new StillDeck);
    EffectsRack rack(0, listener.get(), nullptr, 0);
    rack.prepare(Block);
    rack.setSource(deck.get());
    rack.setSampleRate(Rate);
    rack.setEffect(0, name);
    rack.setParameterValue(0, knob);
    rack.setMix(0, mix);
    if (send) {
        rack.setChained(false);
        rack.setSendMode(0, true);
    }
    rack.idle();

    Rendered r;
    const long total = long(seconds * Rate);
    std::vector<double> l(Block), rr(Block);
    std::size_t next = 0;
    for (long at = 0; at < total; at += Block) {
        while (next < events.size() && long(events[next].second * Rate) <= at)
            events[next++].act(rack);
        rack.idle();
        for (int i = 0; i < Block; ++i) {
            l[std::size_t(i)] = signal(at + i, 0);
            rr[std::size_t(i)] = signal(at + i, 1);
            r.dry[0].push_back(l[std::size_t(i)]);
            r.dry[1].push_back(rr[std::size_t(i)]);
        }
        const double bars = double(at) * Bpm / (60.0 * Rate * 4.0);
        onAudioThread([&] {
            rack.setTempo(Bpm);
            rack.setBeatPosition(double(at), 4.0 * bars, 0.0, true);
            rack.setLoop(false, -1.0);
            rack.setBarPhase(bars);
            rack.processSerial(l.data(), rr.data(), Block);
            if (send)
                rack.processParallel(l.data(), rr.data(), Block);
        });
        r.out[0].insert(r.out[0].end(), l.begin(), l.end());
        r.out[1].insert(r.out[1].end(), rr.begin(), rr.end());
    }
    listener->setMuted(true);
    return r;
}

double jumpRms(const std::vector<double>& x, long from, long to)
{
    double sum = 0.0;
    long count = 0;
    for (long n = std::max(from, 1L); n < std::min(to, long(x.size())); ++n, ++count)
        sum += (x[std::size_t(n)] - x[std::size_t(n - 1)]) * (x[std::size_t(n)] - x[std::size_t(n - 1)]);
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

struct Click
{
    double overRms;  // the largest jump at the event over the dry signal's local jump RMS
    double overOwn;  // the same over the largest jump the signal has around the event
};

// The event's block and the three after it, against the output's own jumps
// from 0.3 s to 20 ms before and from 0.1 s to 0.4 s after (the events lie
// 0.5 s apart), and the dry
// signal's over the same stretches.
Click measure(const Rendered& r, double second)
{
    const long e = long(second * Rate) / Block * Block;
    const long near = e + 4 * Block;
    Click c{0.0, 0.0};
    for (int ch = 0; ch < 2; ++ch) {
        const double jump = testsupport::largestStep(r.out[ch], e, near);
        const double own = std::max({testsupport::largestStep(r.out[ch], e - long(0.3 * Rate), e - long(0.02 * Rate)),
                                     testsupport::largestStep(r.out[ch], e + long(0.1 * Rate), e + long(0.4 * Rate)),
                                     testsupport::largestStep(r.dry[ch], e - long(0.3 * Rate), e + long(0.4 * Rate))});
        const double rms = jumpRms(r.dry[ch], e - long(0.1 * Rate), e + long(0.1 * Rate));
        c.overRms = std::max(c.overRms, jump / rms);
        c.overOwn = std::max(c.overOwn, jump / own);
    }
    return c;
}

}  // namespace

class EffectsRackClickTest : public AudioGuardedTest
{
};

TEST_F(EffectsRackClickTest, EverySwitchButtonAndChangeOfEveryEffectLeavesNoStep)
{
    // Allowed over the signal's own largest jump: the effects' own modulation
    // moves the local figure a little, a click multiplies it.
    constexpr double Tolerance = 1.5;
    const int count = int(sizeof EffectNames / sizeof EffectNames[0]);
    for (bool send : {false, true}) {
        std::printf("%s\n", send ? "send mode:" : "insert mode:");
        for (int k = 0; k < count; ++k) {
            const char* name = EffectNames[k];
            const char* other = EffectNames[(k + 1) % count];
            const std::vector<Event> events = {
                {"on", 1.0, [](EffectsRack& rack) { rack.setEnabled(0, true); }},
                {"press", 2.0, [](EffectsRack& rack) { rack.setParameterButton(0, true); }},
                {"release", 3.0, [](EffectsRack& rack) { rack.setParameterButton(0, false); }},
                {"off", 4.0, [](EffectsRack& rack) { rack.setEnabled(0, false); }},
                {"on again", 5.0, [](EffectsRack& rack) { rack.setEnabled(0, true); }},
                {"press again", 5.5, [](EffectsRack& rack) { rack.setParameterButton(0, true); }},
                {"off pressed", 6.0, [](EffectsRack& rack) { rack.setEnabled(0, false); }},
                {"on pressed", 6.5, [](EffectsRack& rack) {
                     ASSERT_TRUE(rack.record(0).button) << "the button is held through the switch";
                     rack.setEnabled(0, true);
                 }},
                {"change", 7.0, [other](EffectsRack& rack) {
                     rack.setEffect(0, other);
                     rack.setParameterValue(0, 0.5);
                     rack.setMix(0, 0.8);
                 }},
            };
            const Rendered r = render(name, events, 7.7, send);
            std::string line = std::string(name) + ":";
            for (const Event& event : events) {
                const Click c = measure(r, event.second);
                char text[96];
                std::snprintf(text, sizeof text, " %s %.1fx (%.2f of own)", event.what, c.overRms, c.overOwn);
                line += text;
                EXPECT_LE(c.overOwn, Tolerance)
                    << (send ? "send " : "insert ") << name << ", " << event.what << ": the largest jump is "
                    << c.overRms << " times the dry signal's local jump RMS";
            }
            // How far the effect moves the signal while on and while pressed.
            auto change = [&](double from, double to) {
                double sum = 0.0;
                for (long n = long(from * Rate); n < long(to * Rate); ++n)
                    sum += std::pow(r.out[0][std::size_t(n)] - r.dry[0][std::size_t(n)], 2);
                return std::sqrt(sum / ((to - from) * Rate));
            };
            char text[96];
            std::snprintf(text, sizeof text, "; wet-dry RMS on %.3f, pressed %.3f", change(1.2, 1.9), change(2.2, 2.9));
            line += text;
            std::printf("%s\n", line.c_str());
        }
    }
}

TEST_F(EffectsRackClickTest, BeatReverseStartsItsReversedPlaybackWithoutAStep)
{
    // The reversed sound comes in once the ring holds a beat, one and a half
    // beats or more after the switch (the align knob at half a beat); from
    // the switch through the first runs nothing may jump further than the
    // signal does: dry, passed through while the kernel arms (a send then
    // adds its level to the dry signal's) and with the runs under way.
    constexpr double Tolerance = 1.5;
    constexpr double Seconds = 4.5, Steady = 3.5;
    const struct
    {
        const char* what;
        double (*signal)(long, int);
    } inputs[] = {{"440 Hz tone", tone}, {"excerpt", excerpt}};
    for (const auto& input : inputs) {
        for (bool send : {false, true}) {
            // Two switches that arm at other points of the tone's cycle.
            for (const auto& [at, align] : {std::make_pair(1.0, 0.5), std::make_pair(1.13, 0.3)}) {
                const std::vector<Event> events = {{"on", at, [align = align](EffectsRack& rack) {
                                                        rack.setParameterValue(0, align);
                                                        rack.setEnabled(0, true);
                                                    }}};
                const Rendered r = render("Beat-Reverse", events, Seconds, send, input.signal);
                const long on = long(at * Rate) / Block * Block;
                const long steady = long(Steady * Rate);
                double worst = 0.0;
                for (int ch = 0; ch < 2; ++ch) {
                    const double own = std::max({testsupport::largestStep(r.dry[ch], 0),
                                                 testsupport::largestStep(r.out[ch], on + long(0.2 * Rate),
                                                                          on + long(0.7 * Rate)),
                                                 testsupport::largestStep(r.out[ch], steady)});
                    worst = std::max(worst, testsupport::largestStep(r.out[ch], on, steady) / own);
                }
                std::printf("%s, %s, on at %.2f s, align %.1f: largest step %.2f of the signal's own\n",
                            input.what, send ? "send" : "insert", at, align, worst);
                EXPECT_LE(worst, Tolerance) << input.what << (send ? ", send" : ", insert") << ", on at " << at;
            }
        }
    }
}

TEST_F(EffectsRackClickTest, OverAToneEveryEffectComesBackFromASwitchOrTheBypassAsSmoothlyAsTheFirstTime)
{
    // A held tone steps evenly and little, so whatever an effect's start adds
    // stands out; a second or third switch-on must start as the first does,
    // and the rack's bypass must go and come as a switch-off and -on do.
    constexpr double Tolerance = 1.5;
    const struct
    {
        double knob, mix;
    } scenes[] = {{0.0, 0.0}, {0.0, 1.0}, {1.0, 0.0}, {1.0, 1.0}, {0.5, 0.5}};
    // Half a second apart, as the measure wants; the blocks they fall in
    // meet the tone at other points of its cycle.
    const std::vector<Event> events = {
        {"on", 1.0, [](EffectsRack& rack) { rack.setEnabled(0, true); }},
        {"off", 1.5, [](EffectsRack& rack) { rack.setEnabled(0, false); }},
        {"on again", 2.0, [](EffectsRack& rack) { rack.setEnabled(0, true); }},
        {"off again", 2.5, [](EffectsRack& rack) { rack.setEnabled(0, false); }},
        {"on a third time", 3.0, [](EffectsRack& rack) { rack.setEnabled(0, true); }},
        {"bypassed", 3.5, [](EffectsRack& rack) { rack.setBypass(true); }},
        {"bypass released", 4.0, [](EffectsRack& rack) { rack.setBypass(false); }},
        {"bypassed again", 4.5, [](EffectsRack& rack) { rack.setBypass(true); }},
        {"bypass released again", 5.0, [](EffectsRack& rack) { rack.setBypass(false); }},
    };
    for (bool send : {false, true}) {
        for (const char* name : EffectNames) {
            std::string line = std::string(send ? "send " : "insert ") + name + ":";
            for (const auto& scene : scenes) {
                const Rendered r = render(name, events, 5.5, send, tone, scene.knob, scene.mix);
                char text[48];
                std::snprintf(text, sizeof text, " [%.1f/%.1f]", scene.knob, scene.mix);
                line += text;
                for (const Event& event : events) {
                    const double over = measure(r, event.second).overOwn;
                    std::snprintf(text, sizeof text, " %.2f", over);
                    line += text;
                    EXPECT_LE(over, Tolerance) << (send ? "send " : "insert ") << name << ", knob " << scene.knob
                                               << ", mix " << scene.mix << ", " << event.what;
                }
            }
            std::printf("%s\n", line.c_str());
        }
    }
}
