// The master node's leaves, what survives a restart, the guards every
// reaction shares, the start-up pass and the settings that are one engine call.

#include "MasterControlRig.h"

#include "state/StateDeSerializer.h"
#include "state/StateSerializer.h"
#include "translators/StringTranslator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>

using namespace mastertest;

namespace {

// What one leaf must look like right after build(). The flags are independent letters, so their
// order within the string is irrelevant.
struct LeafRow
{
    const char* name;
    // The numeric StateType, compared with the property's type and, in the restart test, with the
    // named StateType values.
    int32_t type;
    const char* text;   // the display text
    const char* flags;  // O observed, L listed, F forced at every start
};

// The rows stand in the order in which the node creates its leaves, since the tests pair row i
// with leaf i. A new leaf needs its row at the same place, or every row after it fails. The order
// of the L rows is also the expected order of the child list.
const LeafRow Table[] = {
    {"Crossfader", 0, "50.00 %", "OLF"},
    {"CrossfaderTransformLeft", 2, "Off", "OF"},
    {"CrossfaderTransformRight", 2, "Off", "OF"},
    {"CrossfaderInverted", 3, "Idle", "OLF"},
    {"CrossFaderPFL", 1, "Off", "OLF"},
    {"CrossfaderCurve", 0, "50 %", "OL"},
    {"CrossfaderStyleSelect", 4, "Standard", "OF"},
    {"CrossfaderStyleFreq", 1, "Off", "OLF"},
    {"CrossfaderStyleDuck", 1, "Off", "OLF"},
    {"CrossfaderStyleCut", 1, "Off", "OLF"},
    {"CrossfaderStyleMorph", 1, "Off", "OLF"},
    {"CrossfaderMorphType", 4, "Strong", "OL"},
    {"CrossfaderDuckType", 4, "Band-Duck", "OL"},
    {"CrossfaderCutType", 4, "1/8 - 1/8", "OL"},
    {"CrossfaderFilterType", 4, "Low-High", "OL"},
    {"CrossfaderStyleInverted", 1, "Off", "OL"},
    {"CrossfaderMasterValue", 0, "0.50 %", "F"},
    {"Deck1CrossfaderLeft", 1, "Active", "OL"},
    {"Deck1CrossfaderRight", 1, "Inactive", "OL"},
    {"Deck2CrossfaderLeft", 1, "Inactive", "OL"},
    {"Deck2CrossfaderRight", 1, "Active", "OL"},
    {"Deck3CrossfaderLeft", 1, "Inactive", "OL"},
    {"Deck3CrossfaderRight", 1, "Active", "OL"},
    {"Deck4CrossfaderLeft", 1, "Inactive", "OL"},
    {"Deck4CrossfaderRight", 1, "Active", "OL"},
    {"PhaseAlignmentDeck12", 0, "0.50 %", "F"},
    {"PhaseAlignmentDeck34", 0, "0.50 %", "F"},
    {"PhaseAlignmentDeckSwitch", 0, "0.50 %", "F"},
    {"CombinedPFL", 0, "0.00 %", "OF"},
    {"HeadPhoneMasterMode", 1, "Off", "OF"},
    {"MasterDeck", 4, "Deck A", "OLF"},
    {"MasterDeckSet", 4, "Deck A", "OLF"},
    {"AutoMasterDeck", 1, "On", "OLF"},
    {"MasterPhase", 4, "Off", "F"},
    {"SendMidiDownBeat", 3, "Idle", "OF"},
    {"SendMidiStop", 3, "Idle", "OF"},
    {"WaitingForDownbeat", 1, "Off", "OF"},
    {"AnchorEditMode", 1, "Off", "OF"},
    {"DrawPhaseGrid", 1, "On", "OL"},
    {"WaveformZoom", 0, "10.0 s", "OL"},
    {"MasterTempo", 0, "120.00", "OL"},
    {"TapMasterTempo", 3, "Idle", "OF"},
    {"IncrementMasterTempo", 2, "Idle", "OF"},
    {"DecrementMasterTempo", 2, "Idle", "OF"},
    {"ZorletRunning", 0, "1.00 %", "OF"},
    {"BlankNumber", 0, "-99999.00", "F"},
    {"BlankText", 7, "", "F"},
    {"BlankTime", 11, "", "F"},
    {"NoOperation", 1, "-", "F"},
    {"Quality", 1, "NORMAL", "OL"},
    {"TimeStretchMode", 4, "Elastique Transient", "OL"},
    {"PowerCutDecreaseTime", 0, "0.10 %", "OL"},
    {"PowerCutIncreaseTime", 0, "0.01 %", "OL"},
    {"PowerCutSpeedThreshold", 0, "0.05 %", "OL"},
    {"InstantDoublingAvailable", 1, "Disabled", "F"},
    {"HighEqFrequency", 0, "5000.0 Hz", "OL"},
    {"HighKillAttenuation", 0, "54.00 %", "OL"},
    {"LowKillAttenuation", 0, "54.00 %", "OL"},
    {"MediumKillAttenuation", 0, "54.00 %", "OL"},
    {"LowEqFrequency", 0, "250.0 Hz", "OL"},
    {"PhaserDepth", 0, "50.00 %", "OL"},
    {"PhaserResonance", 0, "0.00 %", "OL"},
    {"PhaserStereoDepth", 0, "40.00 %", "OL"},
    {"PhaserSweep", 0, "100.00 %", "OL"},
    {"ReverbRoomSize", 0, "50.00 %", "OL"},
    {"ReverbWidth", 0, "50.00 %", "OL"},
    {"DistortionBassEmphasis", 1, "Off", "OL"},
    {"FlangerLowFeedbackLimit", 0, "20.00 %", "OL"},
    {"FlangerHighFeedbackLimit", 0, "90.00 %", "OL"},
    {"DualFilterBandWidthRatio", 0, "20.00 %", "OL"},
    {"DualFilterResonanceRatio", 0, "40.00 %", "OL"},
    {"CueSplit", 1, "Off", "OLF"},
    {"CueMix", 0, "0 %", "OLF"},
    {"CueVolume", 0, "-2.50 dB", "OLF"},
    {"MasterVolume", 0, "-1.50 dB", "OLF"},
    {"CueMeter", 12, "", "F"},
    {"MasterMeter", 12, "", "F"},
    {"MeterMode", 1, "Deck Volume", "OL"},
    {"CueLimiter", 1, "", "F"},
    {"MasterLimiter", 1, "", "F"},
    {"Record", 1, "Off", "OF"},
    {"RecordFile", 7, "SAVE...", "OLF"},
    {"RecordName", 7, "SAVE...", "LF"},
    {"RecordTime", 7, "00:00:00", "F"},
    {"TripletMode", 1, "Off", "OL"},
    {"Metronome", 1, "Off", "OLF"},
    {"ZorletMode", 1, "Two Decks", "LF"},
    {"ChangedMetaDataFile", 7, "", "F"},
};

bool has(const char* flags, char flag)
{
    return std::strchr(flags, flag) != nullptr;
}

// Reads the names back from the stored child list instead of asking the node. They carry no path,
// so they compare directly with the names in Table.
std::vector<QByteArray> listedNames(StateMap* map)
{
    std::vector<ChildList::Entry> entries;
    ChildList::parse(map->property("/Engine/Master/children")->state(), entries);
    std::vector<QByteArray> names;
    for (const ChildList::Entry& e : entries)
        names.push_back(e.name);
    return names;
}

// What a leaf holds, as far as a restart can change it.
std::string fingerprint(const vyr::ref_ptr<Property>& p)
{
    vyr::ref_ptr<Translator> t = p->translator();
    // A leaf without a translator gets a fixed mark, so it can still be compared without
    // dereferencing null.
    if (!t)
        return "<none>";
    ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get());
    // The text and the position are joined, as in "54.00 %|0.320000". The position catches a
    // change that the text rounds away or does not show; without a controller interface that half
    // stays empty.
    return t->string().toStdString() + "|" + (c ? std::to_string(c->value()) : std::string());
}

// Moves a leaf away from its initial value, whatever its kind.
void changeLeaf(const vyr::ref_ptr<Property>& p)
{
    // The kind decides which translator is used. The new value is always computed from the current
    // one or is a fixed text that differs from the initial ones, so that the restart test can tell
    // kept from reset.
    switch (p->type()) {
    case StateType::NormalizedFloat: {
        // The target lies on the other side of the middle, so the value surely moves: 0.32 goes to
        // 0.875, and 0.9 would go to 0.125. Both targets are exact in binary, which keeps rounding
        // out of the later comparison.
        const bool nearOne = MasterRig::position(p) > 0.5f;
        MasterRig::setPosition(p, nearOne ? 0.125f : 0.875f);
        break;
    }
    // These three kinds share the two-state translator, so one toggle serves them all.
    case StateType::TwoState:
    case StateType::HoldAction:
    case StateType::TriggerAction:
        MasterRig::setOn(p, !MasterRig::isOn(p));
        break;
    case StateType::StringList:
        // Relies on each list having at least two entries, since index 0 moves to 1.
        MasterRig::setIndex(p, MasterRig::index(p) == 0 ? 1 : 0);
        break;
    case StateType::String:
        p->translator<StringTranslator>()->setString(QStringLiteral("changed"));
        break;
    // Meters and times are left untouched; the restart test exempts them from its check that the
    // value changed.
    default:
        break;
    }
}

} // namespace

// The engine is deliberately not started, so this sees the leaves as the node creates them, before
// any notification pass.
TEST(MasterControlTest, LeavesAreCreatedInOrderWithTheirKindsValuesAndFlags)
{
    MasterRig rig;
    rig.build();
    const std::vector<vyr::ref_ptr<Property>> leaves = rig.master->properties();
    // An assertion rather than an expectation, because the loop below uses the same index for
    // Table and would run past its end if there were more leaves than rows.
    ASSERT_EQ(leaves.size(), sizeof(Table) / sizeof(Table[0]));
    std::vector<QByteArray> expectedListed;
    for (size_t i = 0; i < leaves.size(); ++i) {
        const LeafRow& row = Table[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(leaves[i]->name(), QByteArray("/Engine/Master/") + row.name);
        EXPECT_EQ(leaves[i]->type(), row.type);
        ASSERT_TRUE(leaves[i]->translator());
        EXPECT_EQ(MasterRig::text(leaves[i]), QString::fromUtf8(row.text));
        // Compared for equality with the flag, so a leaf the node observes without an O in its row
        // fails just as a missing observer does.
        EXPECT_EQ(leaves[i]->hasObserver(rig.master.get()), has(row.flags, 'O'));
        if (has(row.flags, 'L'))
            expectedListed.push_back(row.name);
    }
    // Both the names and their order have to agree, since the expected list was collected in row
    // order.
    EXPECT_EQ(listedNames(rig.map.get()), expectedListed);
    // Checks by name that the enumeration, leafName() and leaf() agree; a value inserted into only
    // one of them would make the accessor return a neighbour.
    for (int i = 0; i < MasterControl::LeafCount; ++i)
        EXPECT_EQ(rig.leaf(MasterControl::Leaf(i))->name(),
                  QByteArray("/Engine/Master/") + MasterControl::leafName(MasterControl::Leaf(i)));

    // The kill depths run from 70 at position 0 down to 20 at position 1.
    const vyr::ref_ptr<Property> kill = rig.leaf(MasterControl::HighKillAttenuation);
    // With the reversed range the position is (54 - 70) / (20 - 70) = 16/50 = 0.32.
    EXPECT_FLOAT_EQ(MasterRig::position(kill), 0.32f);
    EXPECT_FLOAT_EQ(MasterRig::unit(kill), 54.0f);
    EXPECT_FLOAT_EQ(kill->translator<NormalizedFloatTranslator>()->minimum(), 70.0f);
    EXPECT_FLOAT_EQ(kill->translator<NormalizedFloatTranslator>()->maximum(), 20.0f);
    // Compared with a tolerance, because the decibel value is computed back from the stored
    // position.
    EXPECT_NEAR(MasterRig::unit(rig.leaf(MasterControl::MasterVolume)), -1.5f, 1e-5);
    EXPECT_FLOAT_EQ(MasterRig::position(rig.leaf(MasterControl::MasterTempo)), 5.0f / 19.0f);
    // 250 Hz on a range from 20 to 500 is 230/480, which is 23/48 or about 0.479.
    EXPECT_FLOAT_EQ(MasterRig::position(rig.leaf(MasterControl::LowEqFrequency)), 23.0f / 48.0f);
    // The curve's soft takeover starts caught.
    EXPECT_EQ(rig.leaf(MasterControl::CrossfaderCurve)->translator<NormalizedFloatTranslator>()->showSoft(), false);
    // The deck leaves the node watches exist (empty until their owners fill them).
    for (const char* path : {"/Engine/Deck4/Deck/StealExternalControl", "/Engine/ControllerDevicesControl/MCInDevices",
                             "/Engine/Preferences/CueExclusive"})
        EXPECT_TRUE(rig.map->hasProperty(path)) << path;
}

// Plays two runs of the program: the first rig changes every leaf it can and saves, the second is
// built from the file. Each leaf must then show its changed or its initial value, as its flags
// demand.
TEST(MasterControlTest, RestartKeepsListedLeavesWithoutForceAndResetsTheRest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stateFile = dir.filePath("ZorletEngineState.xml");
    std::vector<std::string> initial;
    std::vector<std::string> changed;
    {
        // The first rig lives only in this block, so nothing but the file and the collected
        // fingerprints reaches the second run.
        MasterRig first;
        first.build();
        for (const vyr::ref_ptr<Property>& p : first.master->properties())
            initial.push_back(fingerprint(p));
        // A second loop, so that all initial values are recorded before the first change and no
        // reaction to one leaf can colour the record of another.
        for (const vyr::ref_ptr<Property>& p : first.master->properties()) {
            changeLeaf(p);
            changed.push_back(fingerprint(p));
        }
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(first.map.get()));
        ASSERT_TRUE(writer->write(stateFile, {"/Engine/"}, "1.0.0", nullptr));
    }
    MasterRig second;
    // The reader has to be in place before build(), because the leaves pick up their stored values
    // while they are being created. It is given the same version text as the writer.
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(stateFile, second.map.get(), "1.0.0", QString(), false));
    second.build();
    // Taken off the map again once the node is built, so properties created later would not look
    // for stored values.
    second.map->setDeSerializer(nullptr);
    const std::vector<vyr::ref_ptr<Property>> leaves = second.master->properties();
    // The loop reads the initial and changed fingerprints by the same index, so a different number
    // of leaves has to stop the test here.
    ASSERT_EQ(leaves.size(), initial.size());
    int kept = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
        const LeafRow& row = Table[i];
        SCOPED_TRACE(row.name);
        // Being listed is not enough: CrossfaderCurve ("OL") comes back at 0.875, while Crossfader
        // ("OLF") was changed to the same position and starts again at 0.5.
        const bool keeps = has(row.flags, 'L') && !has(row.flags, 'F');
        if (row.type != StateType::Meter && row.type != StateType::Time) {
            // Without a real change, a kept leaf and a reset one would look the same and the
            // comparison below would prove nothing.
            ASSERT_NE(changed[i], initial[i]) << "the first run changed it";
        }
        EXPECT_EQ(fingerprint(leaves[i]), keeps ? changed[i] : initial[i]);
        kept += keeps;
    }
    // The number of rows with L and without F. It is written out so that a flag edited in Table
    // cannot quietly change what a restart keeps; adjust it along with the flags.
    EXPECT_EQ(kept, 40);
}

// Looks at both sides of the start-up pass: nothing may reach the engine before it, and the pass
// must then deliver the values as they stand at that moment, including those changed in between.
TEST(MasterControlTest, ValuesReachTheEngineOnlyFromTheStartUpPassOnEachOnce)
{
    MasterRig rig;
    rig.build();
    // Changed while the engine's mixer does not exist: stored, not applied.
    MasterRig::setPosition(rig.leaf(MasterControl::MasterVolume), 0.5f);
    // CueSplit is forced off at creation, but this change comes after build(), so the pass has to
    // deliver it as on.
    MasterRig::setOn(rig.leaf(MasterControl::CueSplit), true);
    MasterRig::setOn(rig.deckLeft(1), false);
    EXPECT_TRUE(rig.log.calls().empty());

    rig.startEngine();
    // A snapshot for the total further down; the log itself stays filled for the counts by prefix.
    const std::vector<std::string> calls = rig.log.calls();
    for (const char* once : {"setMasterVolume(0.5)", "setHeadphoneVolume(0.75)", "setCueMix(0)", "setSplitCue(1)",
                             "setCrossfaderPfl(0)", "setCrossfaderCurve(0.5)", "setCrossfaderStyleOption(0)",
                             "setMetronomeActive(0)", "setNormalQuality(1)", "setTripletMode(0)", "setSyncAll(0)",
                             "setDeckCrossfaderLeft(0,0)", "setDeckCrossfaderRight(0,0)", "setDeckCrossfaderLeft(1,0)",
                             "setDeckCrossfaderRight(1,1)", "setDeckCrossfaderLeft(2,0)", "setDeckCrossfaderRight(2,1)",
                             "setDeckCrossfaderLeft(3,0)", "setDeckCrossfaderRight(3,1)",
                             // the restored master deck (Deck A), automatic choice and tempo
                             "setMasterDeck(0)", "setMidiClockSourceDeck(0)", "setAutoMasterDeck(1)",
                             "setMidiClockTempo(120)"})
        EXPECT_EQ(rig.log.count(once), 1) << once;
    // Each transform button resets the transforms once; the crossfader and its
    // curve both place the fader, and each sub-type list applies the style.
    EXPECT_EQ(rig.log.count("resetCrossfaderTransform()"), 2);
    // Comparing the two counts shows that each position sent was 0.5, without fixing how many
    // there were. The total below does that.
    EXPECT_EQ(rig.log.count("setCrossfaderPosition("), rig.log.count("setCrossfaderPosition(0.5)"));
    EXPECT_EQ(rig.log.count("setCrossfaderStyle("), rig.log.count("setCrossfaderStyle(0)"));
    // One call for each of the four lists of morph, duck, cut and filter types. The bracket keeps
    // setCrossfaderStyleOption out of the count.
    EXPECT_EQ(rig.log.count("setCrossfaderStyle("), 4);
    EXPECT_EQ(rig.log.count("setCrossfaderTransform("), 0);
    // The sum is 31: 19 settings, 4 calls for master deck and tempo, 2 transform resets, 2 fader
    // positions and 4 styles. A new call in the pass has to be added both here and to the checks
    // above.
    EXPECT_EQ(int(calls.size()), 19 + 4 + 2 + 2 + 4) << "nothing else";
    // The combined cue knob and the style list were dropped at the pass.
    EXPECT_EQ(rig.pflDecks(), std::vector<int>{});
    EXPECT_EQ(MasterRig::index(rig.leaf(MasterControl::CrossfaderStyleSelect)), 0);
    // The crossfader in the middle: the headphones cannot take it now.
    EXPECT_FALSE(MasterRig::editable(rig.leaf(MasterControl::CrossFaderPFL)));

    // Afterwards every change is applied at once.
    rig.log.take();
    // The combined knob acts through the cue mix. Comparing the whole list shows that exactly one
    // call results, not one from the knob and another from CueMix.
    MasterRig::setPosition(rig.leaf(MasterControl::CombinedPFL), 0.25f);
    EXPECT_EQ(rig.log.take(), std::vector<std::string>{"setCueMix(0.25)"});
}

// Two reasons for the node to stay silent: the notification carried no new value, or there is no
// mixer to apply it to.
TEST(MasterControlTest, ChangesOfADisplayFlagOnlyOrWithoutAMixerCallNothing)
{
    MasterRig rig;
    rig.start();
    // The flags are set through the same translators that carry the values, so the node has to
    // tell a change of flag from a change of value and must not send the old value again.
    for (MasterControl::Leaf leaf : {MasterControl::CrossFaderPFL, MasterControl::Crossfader,
                                     MasterControl::MasterVolume, MasterControl::CrossfaderStyleFreq})
        MasterRig::setEditable(rig.leaf(leaf), false);
    ExternalControllerTranslator::of(rig.leaf(MasterControl::Crossfader)->translator().get())->setFlashing(true);
    ExternalControllerTranslator::of(rig.leaf(MasterControl::CueVolume)->translator().get())->setShowSoft(true);
    EXPECT_TRUE(rig.log.calls().empty());

    // The mixer is gone: values are stored, nothing is applied.
    rig.engine->alive = false;
    MasterRig::setPosition(rig.leaf(MasterControl::MasterVolume), 0.25f);
    MasterRig::setOn(rig.leaf(MasterControl::CrossfaderStyleCut), true);
    EXPECT_TRUE(rig.log.calls().empty());
    // Reading the position back shows that the write was stored, so the silence comes from the
    // missing mixer and not from a lost change.
    EXPECT_FLOAT_EQ(MasterRig::position(rig.leaf(MasterControl::MasterVolume)), 0.25f);
}

TEST(MasterControlTest, EngineSettingsAreOneCallEach)
{
    struct Case
    {
        MasterControl::Leaf leaf;
        bool on;
        // Null means that the change must cause no engine call at all.
        const char* call;
    };
    // The cases run one after another on the same rig, so each must really change its leaf.
    // Quality starts on, hence off comes first and on second.
    const Case cases[] = {
        {MasterControl::AnchorEditMode, true, "setSyncAll(1)"},
        {MasterControl::Quality, false, "setNormalQuality(0)"},
        {MasterControl::Quality, true, "setNormalQuality(1)"},
        {MasterControl::TripletMode, true, "setTripletMode(1)"},
        {MasterControl::Metronome, true, "setMetronomeActive(1)"},
        {MasterControl::CueSplit, true, "setSplitCue(1)"},
        // Settings other parts read: nothing here.
        {MasterControl::DistortionBassEmphasis, true, nullptr},
        {MasterControl::MeterMode, true, nullptr},
        {MasterControl::DrawPhaseGrid, false, nullptr},
    };
    for (Writer w : {Writer::UserInterface, Writer::Controller}) {
        // A fresh rig for each writer: after the first round the leaves already hold the target
        // values, and writing them again would change nothing.
        MasterRig rig;
        rig.start();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(MasterControl::leafName(c.leaf)) + " from the " + writerName(w));
            MasterRig::setOn(rig.leaf(c.leaf), c.on, w);
            // take() empties the log for the next case, and comparing the complete list also
            // catches any additional call.
            EXPECT_EQ(rig.log.take(), c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
        }
        struct Level
        {
            MasterControl::Leaf leaf;
            float v;
            const char* call;
        };
        // The levels differ from what the leaves hold after the start, for example 0.75 for
        // CueVolume. The last two leaves are read elsewhere, so moving them must leave the log
        // empty.
        for (const Level& l : {Level{MasterControl::CueMix, 0.25f, "setCueMix(0.25)"},
                               Level{MasterControl::CueVolume, 0.5f, "setHeadphoneVolume(0.5)"},
                               Level{MasterControl::MasterVolume, 1.0f, "setMasterVolume(1)"},
                               Level{MasterControl::WaveformZoom, 0.5f, nullptr},
                               Level{MasterControl::HighKillAttenuation, 1.0f, nullptr}}) {
            SCOPED_TRACE(std::string(MasterControl::leafName(l.leaf)) + " from the " + writerName(w));
            MasterRig::setPosition(rig.leaf(l.leaf), l.v, w);
            EXPECT_EQ(rig.log.take(), l.call ? std::vector<std::string>{l.call} : std::vector<std::string>{});
        }
    }
}

// A range may run upwards or downwards; x is turned into its share of the way from minimum to
// maximum and then held within 0 and 1.
TEST(MasterControlTest, PositionsFromDisplayUnitsAreBoundedToEitherRange)
{
    struct Case
    {
        float x, minimum, maximum, v;
    };
    // Inside the range, 10 on 1 to 40 is 9/39, or 3/13. Outside a reversed one, 100 on 70 to 20
    // works out at -0.6 and is held at 0, while 0 works out at 1.4 and is held at 1. A range
    // without width gives 0 instead of a division by zero.
    const Case cases[] = {
        {54.0f, 70.0f, 20.0f, 0.32f},  {10.0f, 1.0f, 40.0f, 3.0f / 13.0f}, {250.0f, 20.0f, 500.0f, 23.0f / 48.0f},
        {100.0f, 70.0f, 20.0f, 0.0f},  {0.0f, 70.0f, 20.0f, 1.0f},         {-5.0f, 0.0f, 10.0f, 0.0f},
        {11.0f, 0.0f, 10.0f, 1.0f},    {5.0f, 1.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(normalizeToRange(c.x, c.minimum, c.maximum), c.v, 1e-6)
            << c.x << " on " << c.minimum << ".." << c.maximum;
}

TEST(MasterControlTest, NodeLeavesTheListenerAndItsPropertiesWhenDestroyed)
{
    MasterRig rig;
    rig.start();
    // These references keep the two properties alive on their own, so they can still be used after
    // the node is gone.
    vyr::ref_ptr<Property> meter = rig.leaf(MasterControl::MasterMeter);
    vyr::ref_ptr<Property> pfl = rig.deck(1, "Mixer/PFL");
    // The tree and the rig each hold a reference, and both must be dropped before the node is
    // destroyed. With the rig's pointer null, its destructor skips the removal.
    rig.root->removeChild(rig.master.get());
    rig.master.reset();
    // Neither an engine event nor a watched property reaches it any more.
    rig.listener->masterMeterChanged(0.5);
    MasterRig::setOn(pfl, true);
    // In this rig the node is the one observer of the deck's PFL, so the count has to fall to
    // zero. A node that stayed registered would be called after its destruction.
    EXPECT_EQ(pfl->observerCount(), 0);
    // start() emptied the log, so any line in it would come from the destruction itself or from
    // the two events after it.
    EXPECT_TRUE(rig.log.calls().empty());
}
