// The HyperFX pad over the effect-slot nodes of four decks: what the pad
// and its knobs do for each kind of effect, what they leave alone, and
// which slot a release restores when the selection moves while the pad is
// held; plus controller threads driving slots and the pad while the main
// thread clears racks and the effects' labels arrive.

#include "FxSlotRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace fxtest;

namespace {

// The rig with the pad node switched on, and short names for what a user does with the pad. The
// setters go through the properties' translators, so each value takes the same way as one from the
// user interface or a controller.
class PadRig : public FxRig
{
public:
    PadRig() : FxRig(true) {}
    void select(const QString& entry)
    {
        // The entry is found by its text. A text that isn't in the list gives index -1, so names
        // must match the list exactly, as in "Deck 2 FX 3".
        hyperFX->fx()->translator<StringListTranslator>()->setIndex(
            hyperFX->fx()->translator<StringListTranslator>()->entries().indexOf(entry));
    }
    void pad(bool down) { press(hyperFX->touch(), down); }
    void param(float v) { set(hyperFX->param(), v); }
    void mix(float v) { set(hyperFX->mix(), v); }
    // Loads an effect as a later choice, so the slot takes its row.
    void load(FxControl& s, const QString& effect)
    {
        // The first choice has to differ from the wanted effect, or the second would be no change.
        // Reverb is therefore preceded by Phaser, and the others by Reverb.
        choose(s, effect == "Reverb" ? "Phaser" : "Reverb");
        choose(s, effect);
    }
};

} // namespace

TEST(HyperFXControlTest, PadPropertiesAndSlotList)
{
    PadRig rig;
    const QStringList entries = rig.hyperFX->fx()->translator<StringListTranslator>()->entries();
    // One "No" entry and 4 decks of 4 slots make 17. Deck d, slot s (both from zero) is entry 1 +
    // 4 * d + s, so "Deck 2 FX 3" is 1 + 4 + 2 = 7.
    ASSERT_EQ(entries.size(), 17);
    EXPECT_EQ(entries.front(), "No");
    EXPECT_EQ(entries[1], "Deck 1 FX 1");
    EXPECT_EQ(entries[7], "Deck 2 FX 3");
    EXPECT_EQ(entries.back(), "Deck 4 FX 4");
    EXPECT_STREQ(rig.hyperFX->touch()->path(), "/Engine/HyperFX/HyperFXControlTouch");
    rig.select("Deck 2 FX 3");
    // The slot number is the entry's index less one, as "No" takes the first place: entry 7 is
    // slot 6, and "No" becomes -1.
    EXPECT_EQ(rig.hyperFX->selectedSlot(), 6);
    rig.select("No");
    EXPECT_EQ(rig.hyperFX->selectedSlot(), -1);
}

TEST(HyperFXControlTest, NothingSelectedChangesNothing)
{
    PadRig rig;
    rig.load(rig.slot(0, 0), "Reverb");
    // Loading the effect has written calls to the log. They are taken out here, so that a later
    // call can only come from the pad.
    rig.log.take();
    rig.pad(true);
    rig.param(0.9f);
    rig.mix(0.9f);
    rig.pad(false);
    EXPECT_TRUE(rig.log.calls().empty());
}

TEST(HyperFXControlTest, ReverbSlotOffIsSwitchedOnWhileHeldAndRestored)
{
    PadRig rig;
    FxControl& s = rig.slot(0, 1);
    rig.load(s, "Reverb");
    FxRig::press(s.enable(), false);
    // The starting values differ from those the pad writes later (0.2 against 0.6, 0.1 against
    // 0.7), so a value that wasn't restored can't pass for one that was.
    FxRig::set(s.mix(), 0.2f);
    FxRig::set(s.paramKnob(), 0.1f);
    rig.select("Deck 1 FX 2");
    rig.param(0.8f);
    EXPECT_FLOAT_EQ(FxRig::value(s.paramKnob()), 0.1f) << "knobs with the pad up do nothing";
    rig.pad(true);
    EXPECT_TRUE(FxRig::on(s.enable()));
    rig.param(0.7f);
    rig.mix(0.6f);
    EXPECT_FLOAT_EQ(FxRig::value(s.paramKnob()), 0.7f);
    EXPECT_FLOAT_EQ(FxRig::value(s.mix()), 0.6f);
    rig.pad(false);
    // The release brings back three things: mix, knob and the switched-off state. The 0.8 sent
    // before the press must not turn up either.
    EXPECT_FLOAT_EQ(FxRig::value(s.mix()), 0.2f);
    EXPECT_FLOAT_EQ(FxRig::value(s.paramKnob()), 0.1f);
    EXPECT_FALSE(FxRig::on(s.enable()));
}

TEST(HyperFXControlTest, EffectKindsDriveTheirOwnValues)
{
    struct Case
    {
        const char* effect;
        float mixWhileDown;  // Mix after the pad went down
        const char* mixKnobDrives; // what HyperFXControlMix moves: "Mix", "ExtraParameter", "ParamKnob" or ""
        const char* paramDrives;   // what HyperFXControlParam moves
        float extraAfter;    // ExtraParameter after the release
    };
    // Each row starts from mix 0.2, knob 0.1 and extra parameter 0.4. All but Delay go to full mix
    // while the pad is down. Distortion has the two pad knobs swapped. On release the mix and the
    // knob return to their start, but the extra parameter doesn't for each effect: Flanger leaves
    // it at 1, while Dual-Filter, Phaser and Distortion leave it at 0.
    const std::vector<Case> cases = {
        {"Delay", 0.2f, "Mix", "ParamKnob", 0.4f},
        {"Dual-Filter", 1.0f, "ExtraParameter", "ParamKnob", 0.0f},
        {"Phaser", 1.0f, "ExtraParameter", "ParamKnob", 0.0f},
        {"Flanger", 1.0f, "ExtraParameter", "ParamKnob", 1.0f},
        {"Distortion", 1.0f, "ParamKnob", "ExtraParameter", 0.0f},
        {"Compressor", 1.0f, "", "ParamKnob", 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        // A new rig for each effect, so that no held slot or saved value passes from one row to
        // the next.
        PadRig rig;
        FxControl& s = rig.slot(2, 3);
        rig.load(s, c.effect);
        FxRig::set(s.mix(), 0.2f);
        FxRig::set(s.paramKnob(), 0.1f);
        FxRig::set(s.extraParameter(), 0.4f);
        rig.select("Deck 3 FX 4");
        rig.pad(true);
        EXPECT_FLOAT_EQ(FxRig::value(s.mix()), c.mixWhileDown);
        // Reads a value of the tested slot by its leaf name, so the table can name the target as
        // text. Paths count from one: slot(2, 3) is Deck3 and FX4.
        const auto leafValue = [&](const std::string& leaf) {
            return FxRig::value(rig.map->property("/Engine/Deck3/Mixer/FXRack/FX4/" + QByteArray(leaf.c_str())));
        };
        rig.mix(0.9f);
        // An empty name means that no target is checked for the mix knob, as for Compressor.
        if (*c.mixKnobDrives) {
            EXPECT_FLOAT_EQ(leafValue(c.mixKnobDrives), 0.9f);
        }
        // 0.55 differs from the 0.9 sent by the mix knob, so a pad knob that moves the other one's
        // target is noticed.
        rig.param(0.55f);
        EXPECT_FLOAT_EQ(leafValue(c.paramDrives), 0.55f);
        rig.pad(false);
        EXPECT_FLOAT_EQ(FxRig::value(s.mix()), 0.2f);
        EXPECT_FLOAT_EQ(FxRig::value(s.paramKnob()), 0.1f);
        EXPECT_FLOAT_EQ(FxRig::value(s.extraParameter()), c.extraAfter);
    }
}

TEST(HyperFXControlTest, BrakeHoldsTheShiftAndLeavesTheRestAlone)
{
    PadRig rig;
    FxControl& s = rig.slot(3, 0);
    rig.load(s, "Brake");
    FxRig::press(s.enable(), false);
    rig.select("Deck 4 FX 1");
    // The knob and the mix are read after loading, so the test doesn't depend on which values the
    // effect brings.
    const float knob = FxRig::value(s.paramKnob());
    const float mix = FxRig::value(s.mix());
    rig.pad(true);
    EXPECT_TRUE(FxRig::on(s.paramButtonShift()));
    // Brake works through the shift button alone. The slot was switched off before the press and
    // has to stay so, unlike the Reverb slot, which the pad switches on.
    EXPECT_FALSE(FxRig::on(s.enable())) << "Enable is not touched";
    rig.param(0.9f);
    rig.mix(0.1f);
    EXPECT_FLOAT_EQ(FxRig::value(s.paramKnob()), knob);
    EXPECT_FLOAT_EQ(FxRig::value(s.mix()), mix);
    rig.pad(false);
    EXPECT_FALSE(FxRig::on(s.paramButtonShift()));
    EXPECT_FALSE(FxRig::on(s.enable()));
}

TEST(HyperFXControlTest, SecondPressWhileHeldDoesNothing)
{
    PadRig rig;
    FxControl& s = rig.slot(0, 0);
    rig.load(s, "Reverb");
    FxRig::press(s.enable(), false);
    FxRig::set(s.mix(), 0.3f);
    rig.select("Deck 1 FX 1");
    rig.pad(true);
    // This moves the live mix away from the saved 0.3. If the repeated press saved again, the
    // release would leave 0.8 and the slot switched on.
    rig.mix(0.8f);
    // A controller repeats "On": the saved values must stay the first ones.
    ExternalControllerTranslator::of(rig.hyperFX->touch()->translator().get())
        ->setValue(1.0f, ChangeSource::Direct, ChangeKind::Plain);
    rig.pad(false);
    EXPECT_FLOAT_EQ(FxRig::value(s.mix()), 0.3f);
    EXPECT_FALSE(FxRig::on(s.enable()));
}

TEST(HyperFXControlTest, ReleaseRestoresThePressedSlotWhenTheSelectionMoves)
{
    PadRig rig;
    FxControl& first = rig.slot(0, 0);
    FxControl& second = rig.slot(1, 1);
    rig.load(first, "Reverb");
    rig.load(second, "Delay");
    FxRig::press(first.enable(), false);
    FxRig::set(first.mix(), 0.25f);
    FxRig::set(second.mix(), 0.5f);
    rig.select("Deck 1 FX 1");
    rig.pad(true);
    rig.mix(0.9f);
    EXPECT_TRUE(FxRig::on(first.enable()));
    // Moving the selection acts as a release of the first slot: its mix returns from 0.9 to 0.25
    // and it is switched off again.
    rig.select("Deck 2 FX 2");
    EXPECT_FLOAT_EQ(FxRig::value(first.mix()), 0.25f) << "the held slot is released first";
    EXPECT_FALSE(FxRig::on(first.enable()));
    EXPECT_EQ(rig.hyperFX->heldSlot(), -1);
    // The pad is still down, but no slot is held. The knob must not reach the newly selected slot
    // until the pad is pressed again.
    rig.mix(0.1f);
    rig.pad(false);
    EXPECT_FLOAT_EQ(FxRig::value(second.mix()), 0.5f) << "the new slot was never pressed";
    EXPECT_TRUE(FxRig::on(second.enable()));
}

TEST(HyperFXControlTest, ReleaseRestoresThePressedSlotWhenItsEffectChanged)
{
    PadRig rig;
    FxControl& s = rig.slot(0, 2);
    rig.load(s, "Brake");
    rig.select("Deck 1 FX 3");
    rig.pad(true);
    EXPECT_TRUE(FxRig::on(s.paramButtonShift()));
    // The slot holds Reverb by the time of the release. Choosing the release by the current effect
    // would leave the Brake's shift button pressed.
    FxRig::choose(s, "Reverb");
    rig.pad(false);
    EXPECT_FALSE(FxRig::on(s.paramButtonShift())) << "released as the Brake it was pressed as";
}

TEST(HyperFXControlTest, ControllerThreadsDrivePadAndSlotsWhileTheMainThreadClearsRacksThread)
{
    PadRig rig;
    for (int d = 0; d < 4; ++d) {
        for (int s = 0; s < FxRig::Slots; ++s)
            rig.load(rig.slot(d, s), s % 2 ? "Flanger" : "Reverb");
    }
    // Must equal the number of controller threads started below, as the main loop runs until this
    // reaches zero.
    std::atomic<int> running{2};
    const auto controller = [&](int seed) {
        unsigned n = unsigned(seed);
        for (int i = 0; i < 3000; ++i) {
            // A simple generator with a seed for each thread, so every run sends the same
            // sequences and only their interleaving changes. Unsigned overflow wraps, so the
            // multiplication is well defined. Different bits choose the action (4 to 6), the slot
            // (8 to 11) and the value (from 12 up).
            n = n * 1103515245 + 12345;
            const int slot = int((n >> 8) & 15);
            switch ((n >> 4) & 7) {
            case 0:
                // With 17 entries, position k / 16 stands for entry k. Slot 0 to 15 gives entries
                // 1 to 16, so "No" is never chosen here.
                ExternalControllerTranslator::of(rig.hyperFX->fx()->translator().get())
                    ->setValue(float(slot + 1) / 16.0f, ChangeSource::Direct, ChangeKind::Plain);
                break;
            case 1:
            case 2:
                // The pad has two of the eight actions, so presses and releases often meet
                // selection moves and effect changes.
                ExternalControllerTranslator::of(rig.hyperFX->touch()->translator().get())
                    ->setValue((n >> 12) & 1 ? 1.0f : 0.0f, ChangeSource::Direct, ChangeKind::Plain);
                break;
            case 3:
                FxRig::set(rig.hyperFX->mix(), float((n >> 12) & 255) / 255.0f);
                break;
            case 4:
                FxRig::set(rig.hyperFX->param(), float((n >> 12) & 255) / 255.0f);
                break;
            case 5:
                FxRig::press(rig.slot(slot / 4, slot % 4).paramButton(), (n >> 12) & 1);
                break;
            case 6:
                FxRig::choose(rig.slot(slot / 4, slot % 4), (n >> 12) & 1 ? "Phaser" : "Delay", ChangeKind::Plain);
                break;
            default:
                FxRig::set(rig.slot(slot / 4, slot % 4).mix(), 0.5f);
                break;
            }
        }
        --running;
    };
    std::thread a(controller, 1), b(controller, 2);
    // Runs while a controller thread is active, and for at least 50 rounds even if both finish
    // early.
    for (int i = 0; running.load() > 0 || i < 50; ++i) {
        const int deck = i % 4;
        if (i % 10 == 0)
            FxRig::press(rig.map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Mixer/FXRack/ClearFxRack"),
                         true);
        rig.listener->effectKnobLabelChanged(deck, i % 4, "Label " + std::to_string(i));
        rig.listener->effectChainedChanged(deck, i % 4, i % 2);
        rig.idle();
        // Emptied in each round so that the log doesn't grow with the run.
        rig.log.take();
    }
    a.join();
    b.join();
    // Carries out the jobs that were posted after the last pass of the loop.
    rig.idle();
    // The threads may have left the pad up or down. After one more release no slot may be held,
    // whichever state came last.
    ExternalControllerTranslator::of(rig.hyperFX->touch()->translator().get())
        ->setValue(0.0f, ChangeSource::Direct, ChangeKind::Plain);
    EXPECT_EQ(rig.hyperFX->heldSlot(), -1);
}
