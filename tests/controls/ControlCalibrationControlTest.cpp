// The four timecode calibration nodes on a recording master section: the
// fresh-start choices reaching the engine, a changed choice, and the
// decoder's figures shown on their own input's node only.

#include "MasterControlRig.h"
#include "controls/global/ControlCalibrationControl.h"
#include "translators/StringTranslator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using mastertest::MasterRig;

namespace {

// Checks the calibration nodes of the four timecode inputs in both directions, with an engine that
// writes its calls into a log. Choices made on a node's leaves travel through the listener to the
// engine and are read back from the log as text. Decoder figures go the other way: the test
// reports them to the listener and reads the texts of the leaves. A test calls start() before it
// looks at engine calls, and empties the log when the start-up calls are not its subject.
class CalibrationRig
{
public:
    CalibrationRig()
    {
        listener->setEngineWrapper(engine.get());
        preferences = new RefcountedStateNode(root.get(), "Preferences", map.get());
        root->addChild(preferences.get());
        for (int i = 0; i < 4; ++i) {
            vyr::ref_ptr<ControlCalibrationControl> c(
                new ControlCalibrationControl(preferences.get(), i, listener.get(), map.get()));
            preferences->addChild(c.get());
            inputs.push_back(c);
        }
    }
    ~CalibrationRig()
    {
        // The children go before their parent: first the four inputs leave the preferences node,
        // then that node leaves the root.
        for (auto& c : inputs)
            preferences->removeChild(c.get());
        root->removeChild(preferences.get());
    }
    // The engine exists and the start-up pass notifies every property once.
    void start()
    {
        // Set before the pass below, so that the notified nodes find an engine to send their
        // choices to.
        engine->alive = true;
        map->notifyAllObservers();
    }
    // The input counts from 0 and the node's name from 1: text(1, "Velocity") reads
    // "/Engine/Preferences/CalibrationControl2/Velocity".
    QString text(int input, const char* leaf) const
    {
        return map->property("/Engine/Preferences/CalibrationControl" + QByteArray::number(input + 1) + "/" + leaf)
            ->translator()
            ->string();
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    // Declared before the engine, which is given its address, so it is constructed first and
    // destroyed later.
    mastertest::CallLog log;
    vyr::ref_ptr<mastertest::RecordingEngine> engine{new mastertest::RecordingEngine(&log)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    vyr::ref_ptr<RefcountedStateNode> preferences;
    // The position in the vector is the input's index, as the constructor's loop fills it from 0
    // to 3.
    std::vector<vyr::ref_ptr<ControlCalibrationControl>> inputs;
};

} // namespace

TEST(ControlCalibrationControlTest, FreshStartSendsTheDefaultsOfAllFourInputs)
{
    CalibrationRig rig;
    // These texts are there before start(), so the defaults come from creating the nodes and not
    // from the start-up pass.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.text(i, "ControlType"), "Zorlet Vinyl");
        EXPECT_EQ(rig.text(i, "LeadIn"), "0");
        EXPECT_EQ(rig.text(i, "PowerThreashold(dB)"), "-15");
        EXPECT_EQ(rig.text(i, "Velocity"), "");
    }
    rig.start();
    const std::vector<std::string> calls = rig.log.take();
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        for (const std::string& call :
             {"setTimecodeLeadIn(" + n + ",0)", "setTimecodeControlType(" + n + ",4)",
              "setTimecodePowerThreshold(" + n + ",-15)"})
            EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 1) << call;
    }
    // Three calls for each of four inputs make 12. With each expected call found exactly once,
    // this total rules out any further call; their order is left open.
    EXPECT_EQ(calls.size(), 12u);
}

TEST(ControlCalibrationControlTest, ChoicesReachTheMasterSectionWithTheInputIndex)
{
    CalibrationRig rig;
    rig.start();
    // Drops the 12 start-up calls, so the comparison below sees only the changed choices.
    rig.log.take();
    const auto leaf = [&](int input, const char* name) {
        return rig.map->property("/Engine/Preferences/CalibrationControl" + QByteArray::number(input + 1) + "/"
                                 + name);
    };
    // The control type is sent as the list index plus one: index 4 arrives as 5, and index 0 as 1.
    // The default sent at start is 4, so "Zorlet Vinyl" has index 3.
    MasterRig::setIndex(leaf(2, "ControlType"), 4);
    MasterRig::setIndex(leaf(0, "ControlType"), 0, mastertest::Writer::Controller);
    // The threshold is sent as its dB figure and not as an index: index 0 arrives as -40 and index
    // 7 as 0. The lead-in below is sent as it is, 5 for index 5.
    MasterRig::setIndex(leaf(1, "PowerThreashold(dB)"), 0);
    MasterRig::setIndex(leaf(1, "PowerThreashold(dB)"), 7);
    MasterRig::setIndex(leaf(3, "LeadIn"), 5);
    EXPECT_EQ(rig.log.take(),
              (std::vector<std::string>{"setTimecodeControlType(2,5)", "setTimecodeControlType(0,1)",
                                        "setTimecodePowerThreshold(1,-40)", "setTimecodePowerThreshold(1,0)",
                                        "setTimecodeLeadIn(3,5)"}));
}

TEST(ControlCalibrationControlTest, DecoderFiguresAreShownOnTheirInputOnly)
{
    struct Case
    {
        double error;
        const char* shown;
    };
    // The number of decimals shrinks as the error grows: four below 0.001, three from 0.001 and
    // two from 0.01. So 0.0054321 shows "0.005" and 0.256 shows "0.26", while zero falls into the
    // finest step.
    const std::vector<Case> cases = {{0.0005, "0.0005"}, {0.001, "0.001"}, {0.0054321, "0.005"},
                                     {0.01, "0.01"},     {0.256, "0.26"},  {0.0, "0.0000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(ControlCalibrationControl::errorText(c.error), c.shown);
    }
    CalibrationRig rig;
    rig.start();
    // The arguments are input, velocity, position and error. 1.01234 is shown with three decimals
    // as "1.012", and 12345.6 is rounded to "12346".
    rig.listener->timecodeCalibrationData(1, 1.01234, 12345.6, 0.0005);
    EXPECT_EQ(rig.text(1, "ErrorIndex"), "0.0005");
    EXPECT_EQ(rig.text(1, "Velocity"), "1.012");
    EXPECT_EQ(rig.text(1, "Position"), "12346");
    for (int i : {0, 2, 3}) {
        EXPECT_EQ(rig.text(i, "ErrorIndex"), "");
        EXPECT_EQ(rig.text(i, "Velocity"), "");
        EXPECT_EQ(rig.text(i, "Position"), "");
    }
    // A report for another input shows that the figures follow the index and are not tied to one
    // node.
    rig.listener->timecodeCalibrationData(3, 0.5, 1.0, 0.01);
    EXPECT_EQ(rig.text(3, "ErrorIndex"), "0.01");
}
