// The effect base and its templates: the dry/wet ramp, the send and insert
// laws, tails and kills, fresh kernels on switch-on and after a rate change
// without allocating on the audio thread, and labels sent only from idle.

#include "tests/support/AudioGuardedTest.h"
#include "EffectRig.h"
#include "effects/DualMonoEffect.h"
#include "effects/EffectFactory.h"
#include "effects/EffectNameTable.h"
#include "effects/StereoEffect.h"
#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

using vyr::platform::AudioThreadGuard;

namespace {

// Shared by the tests in this process and not reset, so a reading means something only against an
// earlier one.
std::atomic<int> g_kernelsBuilt{0};

// Wet = input x factor; remembers its rate and whether it saw a block.
class ScaleKernel : public vyr::refcounted
{
public:
    ScaleKernel(double rate, EffectListener*, bool) : rate(rate) { ++g_kernelsBuilt; }
    void process(const double* in, double* out, int n)
    {
        for (int i = 0; i < n; ++i)
            out[i] = in[i] * factor;
        // Counts calls, not frames. ScaleEffect sends both channels through its one kernel, so one
        // effect block adds 2 there; SplitEffect adds 1 to each of its two kernels.
        ++blocks;
    }
    // Fixed for the kernel's life, so a different rate seen through currentKernel() proves that
    // the object itself was exchanged.
    const double rate;
    // The same value that ScaleEffect computes with its knob at 0. SplitEffect leaves it alone, so
    // its wet signal stays at twice the input.
    double factor = 2.0;
    int blocks = 0;
};

class ScaleEffect : public StereoEffect<ScaleKernel>
{
public:
    ScaleEffect(int deck, int slot, double rate, EffectListener* listener, double wetGain = 1.0)
        : StereoEffect(deck, slot, rate, listener)
    {
        // These calls belong in this constructor: while the base constructor runs, virtual calls
        // do not reach the overrides below. updateParameters() dereferences kernel(), so the base
        // must have built one by then.
        setGain(wetGain);
        updateParameters();
        updateLabels();
    }
    ScaleKernel* currentKernel() const { return kernel(); }
    void setTailFlag(bool on) { setTail(on); }
    int parameterUpdates = 0;

protected:
    void updateParameters() override
    {
        // Knob 0 gives 2, 0.5 gives 3 and 1 gives 4. The audio checks on this effect leave the
        // knob at 0 and rely on wet = 2 x input.
        kernel()->factor = 2.0 * (1.0 + knobValue());
        ++parameterUpdates;
    }
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int n) override
    {
        onAudioThread([&] { kernel()->process(inL, outL, n); });
        onAudioThread([&] { kernel()->process(inR, outR, n); });
    }
    // int() cuts off the fraction instead of rounding, so a product just below a whole percent
    // shows the lower number.
    void updateLabels() override { sendKnobValueText(QString::number(int(knobValue() * 100)) + "%"); }
};

// One kernel per channel, both exposed so that a test can compare their identities across
// switch-ons. The parameter and label hooks are empty because only the exchange of kernels matters
// here.
class SplitEffect : public DualMonoEffect<ScaleKernel>
{
public:
    using DualMonoEffect::DualMonoEffect;
    ScaleKernel* left() const { return leftKernel(); }
    ScaleKernel* right() const { return rightKernel(); }

protected:
    void updateParameters() override {}
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int n) override
    {
        onAudioThread([&] { leftKernel()->process(inL, outL, n); });
        onAudioThread([&] { rightKernel()->process(inR, outR, n); });
    }
    void updateLabels() override {}
};

// A constant signal with the right channel the negative of the left, so a mixed-up channel shows
// as a wrong sign. process() works in place: afterwards the block holds the output, and running
// the same block again feeds that output back in.
struct Block
{
    explicit Block(int n, double value = 1.0) : left(n, value), right(n, -value) {}
    std::vector<double> left, right;
    int size() const { return int(left.size()); }
};

}  // namespace

// The three fixtures add nothing to AudioGuardedTest; they give the factory, the name table and
// the effect base suite names of their own.
class EffectFactoryTest : public AudioGuardedTest
{
};
class EffectNameTableTest : public AudioGuardedTest
{
};
class EffectTest : public AudioGuardedTest
{
};

TEST_F(EffectTest, MixWithinAThousandthSnapsAndLargerStepsRampByBlockLength)
{
    struct Case
    {
        double from, to;
        int frames;
        double afterFirst;   // mix after the first block
        double firstSample;  // the mix the first sample was blended with
    };
    // At 512 frames the mix moves by 512 x 0.001 = 0.512 of the way and is still under way when
    // the block ends; at 2048 frames the step is 1/2048 and the block ends on the target.
    const Case cases[] = {
        {0.0, 0.0005, 512, 0.0005, 0.0005},    // snaps before the block
        {0.0, 1.0, 512, 0.512, 0.001},         // 0.001 of the difference per sample
        {0.0, 1.0, 2048, 1.0, 1.0 / 2048},     // d / count above 1000 frames
        {1.0, 0.5, 1000, 0.0, 1.0 - 0.0005},   // 1000 is still a short block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " over " << c.frames);
        vyr::ref_ptr<ScaleEffect> fx(new ScaleEffect(0, -1, 44100.0, nullptr));
        fx->setEnabled(true);
        fx->setMix(c.from);
        // Longer than 1000 frames, so the ramp is spread over the block and this single block ends
        // exactly on the starting mix. The expected values below count from there, hence the
        // ASSERT before the second setMix.
        Block settle(4096);
        onAudioThread([&] { fx->process(settle.left.data(), settle.right.data(), settle.size(), false); });
        ASSERT_DOUBLE_EQ(fx->mix(), c.from);
        fx->setMix(c.to);
        Block b(c.frames);
        onAudioThread([&] { fx->process(b.left.data(), b.right.data(), b.size(), false); });
        // Insert law with wet = 2 x input: out = 2 m + (1 - m) = 1 + m.
        EXPECT_NEAR(b.left[0], 1.0 + c.firstSample, 1e-12);
        // 1 - 0.5 x 1000 x 0.001 = 0.5: at a thousandth of the difference per sample, the last of
        // 1000 samples lands on the target.
        if (c.frames == 1000)
            EXPECT_NEAR(fx->mix(), 1.0 - 0.5 * 1000 * 0.001, 1e-9);
        else
            EXPECT_NEAR(fx->mix(), c.afterFirst, 1e-9);
        // mix() after a block is the mix its last sample was blended with, so the 512-frame ramp
        // ends on an output of 1.512.
        EXPECT_NEAR(b.left.back(), 1.0 + fx->mix(), 1e-12);
    }
}

TEST_F(EffectTest, EverySwitchOnAndBypassReleaseRampsTheMixInOverFreshKernelsUnlessATailKeptThemMoving)
{
    // Mix 1 asked for; what the first sample after the last switch-on or
    // bypass release is blended with (insert law with wet = 2 x input:
    // out = 1 + mix), and whether the kernel then in use is fresh (it saw
    // that block alone).
    struct Case
    {
        const char* what;
        bool tail;
        bool bypass;   // the rack's bypass goes and comes instead of the switch
        int offAndOn;  // switch-offs and -ons (or bypasses and releases) after the mix settled
        double firstSample;
        // Told from the kernel's call count: 2 when it saw only the last block. A tail through one
        // bypass keeps the same kernel for the settling block, the bypassed block and the last
        // one, which makes 6.
        bool freshKernel;
    };
    // A restarted mix steps from 0 to 0.001, so the first sample is 1.001; a mix that a tail kept
    // at 1 gives 2. With a tail, switching on still exchanges the kernels while releasing the
    // bypass keeps them, hence the different last column of the two tail rows.
    const Case cases[] = {
        {"first switch-on", false, false, 0, 0.001, true},
        {"on again", false, false, 1, 0.001, true},
        {"on a third time", false, false, 2, 0.001, true},
        {"on again, a tail processed throughout", true, false, 1, 1.0, true},
        {"bypass released", false, true, 1, 0.001, true},
        {"bypass released a second time", false, true, 2, 0.001, true},
        {"bypass released, a tail processed throughout", true, true, 1, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vyr::ref_ptr<ScaleEffect> fx(new ScaleEffect(0, -1, 44100.0, nullptr));
        fx->setTailFlag(c.tail);
        fx->setMix(1.0);
        // 2048 frames bring the mix all the way to 1 in one run. This block is reused and its
        // level grows from pass to pass, which does no harm because only b is checked.
        Block settle(2048), b(512);
        auto run = [&](Block& block) {
            onAudioThread([&] { fx->process(block.left.data(), block.right.data(), block.size(), false); });
        };
        // The argument means "go silent": true becomes setKill(true) or setEnabled(false). In the
        // bypass rows the effect stays enabled throughout.
        auto leave = [&](bool off) { c.bypass ? fx->setKill(off) : fx->setEnabled(!off); };
        fx->setEnabled(true);
        for (int k = 0; k < c.offAndOn; ++k) {
            run(settle);
            leave(true);
            run(settle);
            // Without this pass a second round would find no spare kernels, and the audio would
            // pass dry instead of ramping in.
            fx->idle();  // the spare set for the next start
            leave(false);
        }
        run(b);
        EXPECT_NEAR(b.left[0], 1.0 + c.firstSample, 1e-12);
        // One block, both channels.
        EXPECT_EQ(fx->currentKernel()->blocks == 2, c.freshKernel) << fx->currentKernel()->blocks;
    }
}

TEST_F(EffectTest, SendAndInsertLawsWithTailsAndKills)
{
    // Input 1 / -1, wet = 2 x input (x gain 3 while enabled), mix settled at 0.5.
    struct Case
    {
        const char* name;
        bool send, enabled, tail, kill, add;
        double expectLeft;
    };
    // The insert law weighs the dry part by 1 - mix, so the first row is 3 + 0.5 = 3.5. The send
    // law leaves the dry part out when it replaces (3) and keeps it at full level when it adds
    // (4).
    const Case cases[] = {
        {"insert enabled", false, true, false, false, false, 3 * 0.5 * 2 + 0.5},
        {"insert tail, disabled: gain 1", false, false, true, false, false, 1 * 0.5 * 2 + 0.5},
        {"insert tail, killed: untouched", false, true, true, true, false, 1.0},
        {"insert disabled: untouched", false, false, false, false, false, 1.0},
        {"send replaces", true, true, false, false, false, 0.5 * 2 * 3},
        {"send adds", true, true, false, false, true, 1.0 + 0.5 * 2 * 3},
        {"send tail, disabled: nothing written", true, false, true, false, true, 1.0},
        {"send tail, killed: nothing written", true, true, true, true, false, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vyr::ref_ptr<ScaleEffect> fx(new ScaleEffect(0, -1, 44100.0, nullptr, 3.0));
        fx->setSendMode(c.send);
        fx->setMix(0.5);
        Block settle(2048);
        // The mix has to settle while the effect is enabled and not killed. The row's own switches
        // come after that, with no block in between, so the checked block starts at a mix of 0.5
        // in every row.
        fx->setEnabled(true);
        onAudioThread([&] { fx->process(settle.left.data(), settle.right.data(), settle.size(), c.add); });
        fx->setEnabled(c.enabled);
        fx->setKill(c.kill);
        fx->setTailFlag(c.tail);
        // Read after the switches are set, so the comparison below covers the checked block alone.
        const int blocksBefore = fx->currentKernel()->blocks;
        Block b(256);
        onAudioThread([&] { fx->process(b.left.data(), b.right.data(), b.size(), c.add); });
        // With constant input and a settled mix, any sample would do. The laws are linear in the
        // input, so the right channel must be the exact negative.
        EXPECT_NEAR(b.left[100], c.expectLeft, 1e-12);
        EXPECT_NEAR(b.right[100], -c.expectLeft, 1e-12);
        // The kernel runs whenever the effect is active, heard or not.
        EXPECT_EQ(fx->currentKernel()->blocks > blocksBefore, (c.enabled && !c.kill) || c.tail);
    }
}

TEST_F(EffectTest, SwitchingOnTakesFreshKernelsBuiltOffTheAudioThread)
{
    vyr::ref_ptr<SplitEffect> fx(new SplitEffect(1, 2, 48000.0, nullptr));
    ScaleKernel* first = fx->left();
    // Cleared after construction, which may allocate; from here on only work inside the audio
    // scopes should count.
    AudioThreadGuard::reset();
    ScaleKernel* second;
    // Built outside the scopes because their vectors allocate.
    Block passed(64), wet(64);
    {
        AudioThreadGuard::Scope audio;
        fx->setEnabled(true);
        second = fx->left();
        fx->setEnabled(true);  // already on: nothing rebuilt
        EXPECT_EQ(fx->left(), second);
    }
    // The replaced set lives until the next idle(), so the new kernel cannot have been given the
    // old one's address.
    EXPECT_NE(second, first);
    EXPECT_NE(fx->left(), fx->right());
    fx->idle();  // destroys the old set, builds a spare
    {
        AudioThreadGuard::Scope audio;
        fx->setEnabled(false);
        fx->setEnabled(true);
        // Compared with second, not first: idle() has destroyed the first set, and the spare built
        // after it may occupy the same memory.
        EXPECT_NE(fx->left(), second);
        EXPECT_FALSE(fx->awaitsKernels());
        // Off and on again before an idle: no spare yet, so the audio passes.
        fx->setEnabled(false);
        fx->setEnabled(true);
        EXPECT_TRUE(fx->awaitsKernels());
        onAudioThread([&] { fx->process(passed.left.data(), passed.right.data(), passed.size(), false); });
        EXPECT_DOUBLE_EQ(passed.left[10], 1.0);
    }
    // Supplies the kernels that the last switch-on is still waiting for; the block below must then
    // run them.
    fx->idle();
    {
        AudioThreadGuard::Scope audio;
        fx->setMix(1.0);
        onAudioThread([&] { fx->process(wet.left.data(), wet.right.data(), wet.size(), false); });
        EXPECT_FALSE(fx->awaitsKernels());
        EXPECT_GT(fx->left()->blocks, 0);
    }
    // Where the guard is not available its counts prove nothing, so only the checks above apply.
    if (AudioThreadGuard::available()) {
        EXPECT_EQ(AudioThreadGuard::counts().allocations, 0u);
        EXPECT_EQ(AudioThreadGuard::counts().blockingWaits, 0u);
    }
}

TEST_F(EffectTest, NewRatePassesAudioUntilKernelsAtThatRateArrive)
{
    vyr::ref_ptr<ScaleEffect> fx(new ScaleEffect(0, -1, 44100.0, nullptr));
    fx->setEnabled(true);
    fx->setMix(1.0);
    Block settle(2048);
    onAudioThread([&] { fx->process(settle.left.data(), settle.right.data(), settle.size(), false); });
    fx->idle();
    // Read after idle(), so that a spare built there is not mistaken for one built by
    // setSampleRate().
    const int built = g_kernelsBuilt.load();
    fx->setSampleRate(44100.0);  // the same rate: nothing
    EXPECT_EQ(g_kernelsBuilt.load(), built);
    EXPECT_FALSE(fx->awaitsKernels());

    // Only marks the kernels as outdated. The old one stays in place at 44100 but is no longer
    // heard: the output is the plain input although the mix is 1.
    fx->setSampleRate(96000.0);
    EXPECT_TRUE(fx->awaitsKernels());
    EXPECT_DOUBLE_EQ(fx->currentKernel()->rate, 44100.0);
    Block passed(256);
    onAudioThread([&] { fx->process(passed.left.data(), passed.right.data(), passed.size(), false); });
    EXPECT_DOUBLE_EQ(passed.left[200], 1.0);

    fx->idle();
    Block wet(256);
    onAudioThread([&] { fx->process(wet.left.data(), wet.right.data(), wet.size(), false); });
    EXPECT_DOUBLE_EQ(fx->currentKernel()->rate, 96000.0);
    EXPECT_FALSE(fx->awaitsKernels());
    // Full wet level at once: a mix ramping in from 0 would have reached only 0.201 at this
    // sample, giving 1.201.
    EXPECT_NEAR(wet.left[200], 2.0, 1e-12);
}

TEST_F(EffectTest, LabelsAreSentFromIdleOnlyAndNeverForSlotMinusOne)
{
    // Declared before the effect and therefore destroyed after it, so the raw pointer handed over
    // stays valid for the effect's whole life.
    vyr::ref_ptr<RecordingEffectListener> listener(new RecordingEffectListener);
    vyr::ref_ptr<ScaleEffect> fx(new ScaleEffect(2, 3, 44100.0, listener.get()));
    // The constructor clears both labels, then the effect sends its own.
    ASSERT_GE(listener->texts.size(), 3u);
    EXPECT_EQ(listener->texts[0].kind, "knobLabel");
    EXPECT_EQ(listener->texts[0].text, "");
    EXPECT_EQ(listener->texts[1].kind, "buttonLabel");
    EXPECT_EQ(listener->texts[0].deck, 2);
    EXPECT_EQ(listener->texts[0].slot, 3);
    EXPECT_EQ(listener->last("knobValue"), "0%");

    const size_t before = listener->texts.size();
    fx->setParameterValue(0, 0.55);
    fx->setParameterButton(0, true);
    EXPECT_EQ(listener->texts.size(), before);  // nothing from the audio thread
    fx->idle();
    EXPECT_EQ(listener->last("knobValue"), "55%");
    // Both setters only leave a refresh due, and idle() carries it out once; the next idle() finds
    // nothing due and sends nothing.
    EXPECT_EQ(listener->texts.size(), before + 1);  // one refresh for both changes
    fx->idle();
    EXPECT_EQ(listener->texts.size(), before + 1);

    // This listener is there from construction, so the empty list also covers the label clearing
    // and the first knob text, not just the idle pass.
    vyr::ref_ptr<RecordingEffectListener> quiet(new RecordingEffectListener);
    vyr::ref_ptr<ScaleEffect> hidden(new ScaleEffect(0, -1, 44100.0, quiet.get()));
    hidden->setParameterValue(0, 0.3);
    hidden->idle();
    EXPECT_TRUE(quiet->texts.empty());
}

TEST_F(EffectTest, ScratchBuffersOnlyGrow)
{
    Effect::allocateScratchBuffers(Effect::InitialScratchCapacity);
    // The buffers are static and shared by all effects, so an earlier test may already have
    // enlarged them. The later checks are relative to this reading.
    const int before = Effect::scratchCapacity();
    EXPECT_GE(before, Effect::InitialScratchCapacity);
    Effect::allocateScratchBuffers(16);
    EXPECT_EQ(Effect::scratchCapacity(), before);
    Effect::allocateScratchBuffers(before + 1024);
    EXPECT_EQ(Effect::scratchCapacity(), before + 1024);
    vyr::ref_ptr<ScaleEffect> fx(new ScaleEffect(0, -1, 44100.0, nullptr));
    fx->setEnabled(true);
    fx->setMix(1.0);
    // As long as the grown capacity, so the run uses the full length. It is also above 1000
    // frames, so the mix reaches 1 on the last sample and the output is 1 + 1 = 2.
    Block b(before + 1024);
    onAudioThread([&] { fx->process(b.left.data(), b.right.data(), b.size(), false); });
    EXPECT_NEAR(b.left.back(), 2.0, 1e-12);
}

TEST_F(EffectNameTableTest, NamesAndTypesMatchExactly)
{
    struct Case
    {
        const char* name;
        int type;
    };
    // Type 0 stands for "no such name". Wrong case, an empty string and a blank all give it:
    // nothing is trimmed or folded before the comparison.
    for (const Case& c : {Case{"Reverb", 1}, Case{"Delay", 3}, Case{"Re-Order", 12}, Case{"Feedback", 15},
                          Case{"Shuffle", 0}, Case{"reverb", 0}, Case{"", 0}, Case{" ", 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effectTypeForName(QString::fromUtf8(c.name)), c.type);
    }
    EXPECT_EQ(effectNameForType(6), "Phaser");
    EXPECT_EQ(effectNameForType(13), "Resonator");
    // 0 and 16 lie directly beside the valid range of 1 to 15; the other two would read far
    // outside a table indexed without a range check.
    for (int outside : {0, 16, -1, 1 << 20})
        EXPECT_TRUE(effectNameForType(outside).isEmpty()) << outside;
    // Starts at 1 because type 0 has no name to look up again.
    for (int type = 1; type < EffectNameTable::TypeCount; ++type)
        EXPECT_EQ(effectTypeForName(effectNameForType(type)), type);
}

TEST_F(EffectNameTableTest, ConcurrentLookupsAgreeThread)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 200; ++i) {
                // Thread t runs t types ahead, so at i = 0 the four ask for 1, 2, 3 and 4; the
                // remainder wraps type 15 back to 1.
                const int type = 1 + (i + t) % 15;
                if (effectTypeForName(effectNameForType(type)) != type)
                    ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Checked after the joins, when no thread can still add to the count or hold its reference to
    // it.
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(EffectFactoryTest, TypesWithoutAClassAndOutsideTheTableGiveNothing)
{
    EffectContext c;
    // The default context is enough, as no effect is to be built from it.
    for (int type : {0, -1, 16, 255})
        EXPECT_FALSE(createEffect(type, c)) << type;
    EXPECT_EQ(effectTypeWord(3, true), 1);
    // The low byte gives way to the flag and the bits above it stay: 0x1203 without an effect
    // becomes 0x1200, and 0x1207 with one becomes 0x1201.
    EXPECT_EQ(effectTypeWord(0x1203, false), 0x1200);
    EXPECT_EQ(effectTypeWord(0x1207, true), 0x1201);
}
