// The preferences node over a recording engine facade: its leaves and their
// defaults, what reaches the engine, the musical style and the BPM limits,
// the sample counter reset, and what a restart keeps.

#include "SpeedControlRig.h"

#include "state/ChildList.h"
#include "state/StateDeSerializer.h"
#include "state/StateSerializer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <functional>

using speedtest::PreferenceEngine;
using speedtest::SpeedRig;

namespace {

// Builds the preferences node over a recording engine and brings it up as a start does. The
// members are declared in the order they depend on each other: the map needs the factory, the root
// needs the map, and the engine writes into the log. On destruction prefs is therefore released
// first and the factory last.
class PrefsRig
{
public:
    // before: runs after the map exists and before the node is built (a
    // state file to restore from).
    explicit PrefsRig(const std::function<void(StateMap*)>& before = {})
    {
        listener->setEngineWrapper(engine.get());
        if (before)
            before(map.get());
        prefs = new PreferencesControl(root.get(), listener.get(), map.get());
        root->addChild(prefs.get());
        // Detached once the node has its leaves, so that a state file set up by before can affect
        // their creation and nothing later.
        map->setDeSerializer(nullptr);
        // Set ahead of the notification, because a change reaches the engine only while it is
        // alive; the pass below then hands over the starting values.
        engine->alive = true;
        map->notifyAllObservers();
    }
    ~PrefsRig() { root->removeChild(prefs.get()); }

    vyr::ref_ptr<Property> pref(const char* name) const
    {
        return map->property(QByteArray("/Engine/Preferences/") + name);
    }
    QString text(const char* name) const { return SpeedRig::text(pref(name)); }
    float units(const char* name) const { return SpeedRig::units(pref(name)); }
    void setUnits(const char* name, float u) { SpeedRig::setUnits(pref(name), u); }
    void setIndex(const char* name, int i) { SpeedRig::setIndex(pref(name), i); }
    // Reads the limits from the leaves. The node keeps its own copy in prefs->limits(), which the
    // tests check separately.
    std::pair<float, float> limits() const { return {units("BPMLowLimit"), units("BPMHighLimit")}; }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    mastertest::CallLog log;
    vyr::ref_ptr<PreferenceEngine> engine{new PreferenceEngine(&log)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    vyr::ref_ptr<PreferencesControl> prefs;
};

struct Row
{
    const char* name;
    const char* text; // as a fresh installation starts
    const char* flags; // O observed, L listed (saved and restored)
};

// The order is part of the expectation, since leaf i is compared with row i and the listed names
// are collected in this order. The spelling must match the leaf names letter by letter. An empty
// flags text means neither observed nor saved, so WheelStoppedMovingTime starts afresh after a
// restart.
const Row Table[] = {
    {"SkipProtection", "No", "OL"},
    {"RelativeModeBehviour", "Normal", "OL"},
    {"AutoRelativeSpeed", "Automatic", "OL"},
    {"AutoSetupKnownDevices", "On", "L"},
    {"CueExclusive", "Yes", "OL"},
    {"ResetSpeedOnFileLoad", "Yes", "OL"},
    {"AutoGain", "-6", "OL"},
    {"Tooltips", "Full", "OL"},
    {"TransportMode", "Normal", "OL"},
    {"SyncMode", "Bar", "OL"},
    {"QuantizeTo16th", "Yes", "OL"},
    {"LoopOutMode", "Smart", "OL"},
    {"QuickloopSize", "Bar", "OL"},
    {"QuickloopMode", "Cut And Grow", "OL"},
    {"EffectsMode", "Default", "OL"},
    {"SearchITunes", "Yes", "OL"},
    {"SearchIPod", "Yes", "OL"},
    {"WarnDeckPlaying", "Ask", "OL"},
    {"MusicalStyle", "All Styles", "OL"},
    {"BPMLowLimit", "60.0", "OL"},
    {"BPMHighLimit", "250.0", "OL"},
    {"ResetSampleCounter", "Idle", "O"},
    {"SampleCounter", "0", "OL"},
    {"ScratchSensivity", "5", "OL"},
    {"NudgeSensivity", "5", "OL"},
    {"MCOutputPhaseOffset", "0.000", "OL"},
    {"MCInputPhaseOffset", "0.000", "OL"},
    {"MIDIStopBehaviour", "Stop", "OL"},
    {"SendMIDIBeatFlash", "On", "L"},
    {"PlatterSpeedTolerance", "Low", "L"},
    {"WheelStoppedMovingTime", "50.00 %", ""},
};

bool has(const char* flags, char f) { return std::strchr(flags, f) != nullptr; }

// Gets the names by parsing the state of the node's children leaf and keeps their order, so the
// caller can check which leaves are saved and in what sequence.
std::vector<QByteArray> listedNames(StateMap* map)
{
    std::vector<ChildList::Entry> entries;
    ChildList::parse(map->property("/Engine/Preferences/children")->state(), entries);
    std::vector<QByteArray> names;
    for (const ChildList::Entry& e : entries)
        names.push_back(e.name);
    return names;
}

} // namespace

TEST(PreferencesControlTest, FreshInstallationStartsWithTheTablesLeavesInOrder)
{
    PrefsRig rig;
    const std::vector<vyr::ref_ptr<Property>> leaves = rig.prefs->properties();
    // Stops the test on a mismatch, because the loop indexes Table by the leaf number and would
    // read past its end if there were more leaves than rows.
    ASSERT_EQ(leaves.size(), sizeof(Table) / sizeof(Table[0]));
    std::vector<QByteArray> listed;
    for (size_t i = 0; i < leaves.size(); ++i) {
        const Row& row = Table[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(leaves[i]->name(), QByteArray("/Engine/Preferences/") + row.name);
        EXPECT_EQ(rig.text(row.name), QString::fromUtf8(row.text));
        // Compares both ways: a leaf without O must not have the node as an observer.
        EXPECT_EQ(leaves[i]->hasObserver(rig.prefs.get()), has(row.flags, 'O'));
        if (has(row.flags, 'L'))
            listed.push_back(row.name);
    }
    EXPECT_EQ(listedNames(rig.map.get()), listed);
    EXPECT_EQ(rig.pref("MusicalStyle")->translator<StringListTranslator>()->entries().size(), 24);
}

TEST(PreferencesControlTest, EngineSettingsAreOneCallEachAndOtherPreferencesNone)
{
    PrefsRig rig;
    std::vector<std::string> startUp = rig.log.take(); // the map's order, not the node's
    std::sort(startUp.begin(), startUp.end());
    EXPECT_EQ(startUp,
              (std::vector<std::string>{"setMidiClockInputPhaseOffset(0)", "setMidiClockOutputOffset(0)",
                                        "setMidiStopBehaviour(0)", "setRelativeModeBehaviour(0)",
                                        "setSkipProtection(0)", "setSyncMode(0)"}))
        << "the start-up pass hands each to the engine once";
    struct Case
    {
        std::function<void(PrefsRig&)> change;
        std::vector<std::string> sent;
    };
    // All cases share one rig and run in order. Each moves a leaf away from its start value, so an
    // empty list means that the engine was not called, not that nothing changed: CueExclusive goes
    // from Yes to off, and AutoGain from -6 to entry 2.
    const Case cases[] = {
        {[](PrefsRig& r) { SpeedRig::setOn(r.pref("SkipProtection"), true); }, {"setSkipProtection(1)"}},
        {[](PrefsRig& r) { SpeedRig::setOn(r.pref("RelativeModeBehviour"), true); }, {"setRelativeModeBehaviour(1)"}},
        {[](PrefsRig& r) { r.setIndex("SyncMode", 2); }, {"setSyncMode(2)"}},
        {[](PrefsRig& r) { r.setUnits("MCInputPhaseOffset", 0.25f); }, {"setMidiClockInputPhaseOffset(0.25)"}},
        {[](PrefsRig& r) { r.setUnits("MCOutputPhaseOffset", -0.5f); }, {"setMidiClockOutputOffset(-0.5)"}},
        {[](PrefsRig& r) { SpeedRig::setOn(r.pref("MIDIStopBehaviour"), true); }, {"setMidiStopBehaviour(1)"}},
        {[](PrefsRig& r) { SpeedRig::setOn(r.pref("CueExclusive"), false); }, {}},
        {[](PrefsRig& r) { r.setIndex("AutoGain", 2); }, {}},
        {[](PrefsRig& r) { r.setIndex("ScratchSensivity", 8); }, {}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i);
        cases[i].change(rig);
        EXPECT_EQ(rig.log.take(), cases[i].sent);
    }
    // Without a mixer nothing reaches the engine.
    rig.engine->alive = false;
    // SkipProtection was switched on by the first case, so this is a real change that would be
    // logged with the mixer up.
    SpeedRig::setOn(rig.pref("SkipProtection"), false);
    EXPECT_TRUE(rig.log.take().empty());
}

TEST(PreferencesControlTest, StyleSetsBothLimitsAndAHandEditedLimitSwitchesToCustom)
{
    PrefsRig rig;
    rig.setIndex("MusicalStyle", 8);
    EXPECT_EQ(rig.text("MusicalStyle"), "Trance");
    EXPECT_EQ(rig.limits(), std::make_pair(125.0f, 150.0f));

    // A hand-edited limit leaves the other one at the style's value and moves the style to Custom,
    // as 100 to 150 is no longer the range of Trance.
    rig.setUnits("BPMLowLimit", 100.0f);
    EXPECT_EQ(rig.text("MusicalStyle"), "Custom");
    EXPECT_EQ(rig.limits(), std::make_pair(100.0f, 150.0f));

    rig.setIndex("MusicalStyle", 23); // "Custom" itself leaves the limits
    EXPECT_EQ(rig.limits(), std::make_pair(100.0f, 150.0f));

    rig.setIndex("MusicalStyle", 12);
    EXPECT_EQ(rig.text("MusicalStyle"), "Drum & Bass / Jungle");
    EXPECT_EQ(rig.limits(), std::make_pair(150.0f, 220.0f));
    rig.setUnits("BPMHighLimit", 125.7f); // keeps to its step of 1
    EXPECT_EQ(rig.text("MusicalStyle"), "Custom");
    EXPECT_FLOAT_EQ(rig.units("BPMHighLimit"), 126.0f);
    EXPECT_EQ(rig.prefs->limits().high, 126);

    // Every style's pair, each read back exactly.
    for (int i = 0; i < PreferencesControl::StyleCount - 1; ++i) {
        rig.setIndex("MusicalStyle", i);
        const PreferencesControl::BpmRange r = PreferencesControl::styleRange(i);
        EXPECT_EQ(rig.limits(), std::make_pair(float(r.low), float(r.high))) << i;
        // Applying a style writes both limit leaves. Those writes must not count as hand edits, or
        // the style would have flipped to Custom here.
        EXPECT_EQ(rig.pref("MusicalStyle")->translator<StringListTranslator>()->index(), i);
    }
}

// The edited limit keeps its value and pushes the other one until they are 1 apart; at the ends of
// the range from 60 to 250 it has to give way itself. A low of 200 pushes the high from 150 to
// 201, while a low of 250 leaves no room above it and ends as 249 with 250. A low of 149 is
// already 1 below 150, so nothing is pushed.
TEST(PreferencesControlTest, HandEditedLimitsNeverMeet)
{
    struct Case
    {
        const char* edited;
        float value;
        float low, high;
    };
    // From "Trance", 125 to 150.
    const Case cases[] = {
        {"BPMLowLimit", 150.0f, 150.0f, 151.0f}, {"BPMLowLimit", 200.0f, 200.0f, 201.0f},
        {"BPMLowLimit", 250.0f, 249.0f, 250.0f}, {"BPMHighLimit", 125.0f, 124.0f, 125.0f},
        {"BPMHighLimit", 90.0f, 89.0f, 90.0f},   {"BPMHighLimit", 60.0f, 60.0f, 61.0f},
        {"BPMLowLimit", 149.0f, 149.0f, 150.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.edited << " " << c.value);
        // Each case gets a new rig, because a pushed limit would change the starting pair of the
        // next one.
        PrefsRig rig;
        rig.setIndex("MusicalStyle", 8);
        rig.setUnits(c.edited, c.value);
        EXPECT_EQ(rig.limits(), std::make_pair(c.low, c.high));
        EXPECT_EQ(rig.prefs->limits().low, int(c.low));
        EXPECT_EQ(rig.prefs->limits().high, int(c.high));
        EXPECT_EQ(rig.text("MusicalStyle"), "Custom");
    }
}

TEST(PreferencesControlTest, ResetSampleCounterZeroesTheCounterAndStaysSet)
{
    PrefsRig rig;
    // The counter starts at 0, so it needs another value for the reset to show.
    rig.pref("SampleCounter")->translator<IntegerTranslator>()->setValue(1234);
    SpeedRig::setOn(rig.pref("ResetSampleCounter"), true);
    EXPECT_EQ(rig.text("SampleCounter"), "0");
    EXPECT_EQ(rig.text("ResetSampleCounter"), "Reset");
}

TEST(PreferencesControlTest, RestartKeepsTheSavedPreferencesAndStartsTheRestAfresh)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("ZorletEngineState.xml");
    {
        // This rig is gone before the second one is built, so what second shows came from the file
        // or from the defaults.
        PrefsRig first;
        first.setIndex("MusicalStyle", 8);
        first.setUnits("BPMLowLimit", 128.0f);
        first.setIndex("SyncMode", 1);
        first.setIndex("AutoGain", 3);
        first.setUnits("MCInputPhaseOffset", 0.5f);
        SpeedRig::setOn(first.pref("SendMIDIBeatFlash"), false);
        first.setIndex("PlatterSpeedTolerance", 2);
        // Has no L in the table, so it is not saved and returns to 50.00 %. ResetSampleCounter
        // below is not saved either and returns to Idle.
        first.setUnits("WheelStoppedMovingTime", 200.0f);
        SpeedRig::setOn(first.pref("ResetSampleCounter"), true);
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(first.map.get()));
        ASSERT_TRUE(writer->write(file, {"/Engine/"}, "1.0.0", nullptr));
    }
    vyr::ref_ptr<StateDeSerializer> reader;
    // The lambda runs ahead of the node's construction, so the reader is in place when the leaves
    // are created. Its reference is declared outside the lambda and ahead of second, and so holds
    // the deserializer through the whole construction.
    PrefsRig second([&](StateMap* map) { reader = new StateDeSerializer(file, map, "1.0.0", QString(), false); });
    EXPECT_EQ(second.text("MusicalStyle"), "Custom");
    EXPECT_EQ(second.limits(), std::make_pair(128.0f, 150.0f));
    EXPECT_EQ(second.prefs->limits().low, 128);
    EXPECT_EQ(second.text("SyncMode"), "Beat");
    EXPECT_EQ(second.text("AutoGain"), "-3");
    EXPECT_EQ(second.text("SendMIDIBeatFlash"), "Off");
    EXPECT_EQ(second.text("PlatterSpeedTolerance"), "High");
    EXPECT_EQ(second.text("WheelStoppedMovingTime"), "50.00 %");
    EXPECT_EQ(second.text("ResetSampleCounter"), "Idle");
    // The log has not been emptied since construction, so a count of 1 covers the whole start: the
    // restored value is sent once and not repeated.
    EXPECT_EQ(second.log.count("setSyncMode(1)"), 1);
    EXPECT_EQ(second.log.count("setMidiClockInputPhaseOffset(0.5)"), 1);
}
