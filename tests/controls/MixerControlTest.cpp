#include "DeckControlRig.h"

#include "translators/MeterTranslator.h"

#include <cmath>

#include <gtest/gtest.h>

using decktest::DeckRig;

namespace {

// A deck's mixer node beside the deck rig, with the preferences and the
// master leaf it observes created as their owners do.
struct MixerRig : DeckRig
{
    MixerRig()
    {
        create("/Engine/Preferences/EffectsMode", makeTwoStateState(0, 0, "Default", "Chain"));
        create("/Engine/Master/MeterMode", makeTwoStateState(0, 0, "Deck Volume", "Master Volume"));
        QStringList gains = {"Off"};
        for (int i = 1; i <= 8; ++i)
            gains << QStringLiteral("-%1").arg(i);
        create("/Engine/Preferences/AutoGain", makeStringListState(0, 0, gains));
        mixer = new MixerControl(deckNode.get(), 0, listener.get(), map.get());
        deckNode->addChild(mixer.get());
        map->notifyAllObservers();
        log.take();
    }
    ~MixerRig() { deckNode->removeChild(mixer.get()); }
    vyr::ref_ptr<Property> mix(const char* name) const
    {
        return map->property(QByteArray("/Engine/Deck1/Mixer/") + name);
    }
    float level(const char* name) const { return ExternalControllerTranslator::of(mix(name)->translator().get())->value(); }
    void create(const QByteArray& path, const State& initial)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
    }
    vyr::ref_ptr<MixerControl> mixer;
};

// A meter keeps its level in 1/255 steps.
constexpr float Meter = 1.0f / 255.0f;

} // namespace

TEST(MixerControlTest, AutoGainBringsThePeakToHalfScaleWithinTheKnob)
{
    EXPECT_NEAR((0.5 / 0.25) * std::pow(10.0, -1.0 / 20.0), 1.78, 0.01);
    EXPECT_FLOAT_EQ(MixerControl::autoGainValue(0.25f, -1.0), 1.0f);
    EXPECT_NEAR(MixerControl::autoGainValue(0.8f, -2.0), 0.625 * std::pow(10.0, -0.1), 1e-5);
    EXPECT_FLOAT_EQ(MixerControl::autoGainValue(0.0f, -1.0), 1.0f);

    MixerRig r;
    const float block[] = {0.1f, -0.8f, 0.3f};
    r.listener->trackLengthChanged(0, 44100, 44100.0);
    r.listener->waveformDataAdded(0, block, 3);
    EXPECT_FLOAT_EQ(r.level("EqGain"), 0.5f);   // auto gain off: untouched
    r.at("/Engine/Preferences/AutoGain")->translator<StringListTranslator>()->setIndex(2);
    r.listener->waveformDataAdded(0, block, 3);
    EXPECT_NEAR(r.level("EqGain"), MixerControl::autoGainValue(0.8f, -2.0), 0.005);  // the knob steps 0.1 dB
}

// The preference is told before the audio device is up at every start:
// the gain still follows the loading track.
TEST(MixerControlTest, AutoGainChosenWhileTheMixerIsDownStillAppliesToTheNextTrack)
{
    MixerRig r;
    r.engine->alive = false;
    r.at("/Engine/Preferences/AutoGain")->translator<StringListTranslator>()->setIndex(6);
    r.engine->alive = true;
    const float block[] = {0.1f, -0.8f, 0.3f};
    r.listener->trackLengthChanged(0, 44100, 44100.0);
    r.listener->waveformDataAdded(0, block, 3);
    EXPECT_NEAR(r.level("EqGain"), MixerControl::autoGainValue(0.8f, -6.0), 0.005);
}

TEST(MixerControlTest, MasterMeterModeShowsTheRoundedMasterLevel)
{
    MixerRig r;
    r.listener->channelMeterChanged(0, 0.4);
    EXPECT_NEAR(r.level("VolumeMeterCombined"), 0.4f, Meter);
    DeckRig::setOn(r.at("/Engine/Master/MeterMode"), true);
    r.listener->masterMeterChanged(0.6666);
    EXPECT_NEAR(r.level("VolumeMeterCombined"), 0.67f, Meter);
    r.listener->masterMeterChanged(1.7);
    EXPECT_NEAR(r.level("VolumeMeterCombined"), 1.0f, Meter);
    r.listener->channelMeterChanged(0, 0.3);
    EXPECT_NEAR(r.level("VolumeMeter"), 0.3f, Meter);
    EXPECT_NEAR(r.level("VolumeMeterCombined"), 1.0f, Meter);
}

// The engine tells a meter only when it moves: a switch of the meter mode
// shows the level last heard from the other source at once.
TEST(MixerControlTest, ASwitchOfTheMeterModeShowsTheOtherSourcesLevelAtOnce)
{
    MixerRig r;
    r.listener->channelMeterChanged(0, 0.4);
    r.listener->masterMeterChanged(0.6666); // heard while the deck is shown
    EXPECT_NEAR(r.level("VolumeMeterCombined"), 0.4f, Meter);
    DeckRig::setOn(r.at("/Engine/Master/MeterMode"), true);
    EXPECT_NEAR(r.level("VolumeMeterCombined"), 0.67f, Meter);
    r.listener->channelMeterChanged(0, 0.2);
    EXPECT_NEAR(r.level("VolumeMeterCombined"), 0.67f, Meter);
    DeckRig::setOn(r.at("/Engine/Master/MeterMode"), false);
    EXPECT_NEAR(r.level("VolumeMeterCombined"), 0.2f, Meter);
    EXPECT_NEAR(r.level("VolumeMeter"), 0.2f, Meter);
}

TEST(MixerControlTest, ChannelPropertiesReachTheChannel)
{
    MixerRig r;
    DeckRig::setOn(r.at("/Engine/Preferences/EffectsMode"), true);
    DeckRig::setOn(r.mix("PFL"), true);
    DeckRig::setOn(r.mix("EqLowKill"), true);
    ExternalControllerTranslator::of(r.mix("Volume")->translator().get())->setValue(0.25f, 0, 0);
    DeckRig::setOn(r.mix("VolumeClipped"), true);
    EXPECT_EQ(r.log.take(), (std::vector<std::string>{"setEffectsChained(0)", "setPfl(1)", "setEqLowKill(1)",
                                                       "setVolume(0.25)"}));
}
