// The assignment editor while a controller learns on its MIDI thread: the
// learner's and the device's refreshes arrive from that thread (and from a
// second one) while the main thread edits, selects devices and runs the
// engine idle that carries the posted rebuilds.
#include "HandlerTestSupport.h"

#include "controllers/AssignmentLearner.h"
#include "controllers/AssignmentOperator.h"
#include "state/ChildList.h"
#include "translators/StringTranslator.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace handlertest;

namespace {

// The learner reads this from DefaultAssignments.xml: a learned control change becomes a fader
// without soft takeover, for whatever path is being learned.
const QByteArray Defaults = R"(<Defaults>
  <DefaultPath>
    <CCAssignment><ContinuousValue ControllerType="Fader" SoftTakeOver="Off"/></CCAssignment>
  </DefaultPath>
</Defaults>
)";

// Holds the learner for the tests that use one. The handler gets it as a plain pointer, so this
// reference has to outlast the handler; a test without a learner leaves it null.
class AssignmentOperatorThreadTest : public HandlerFixture
{
protected:
    vyr::ref_ptr<AssignmentLearner> learner;

    void TearDown() override
    {
        // The base goes first, while the learner that was handed to the handler still exists.
        HandlerFixture::TearDown();
        learner.reset();
    }
    vyr::ref_ptr<Property> ep(const QByteArray& leaf) { return map->property("/Engine/AssignmentOperator/" + leaf); }
    // Writes 0 before 1 so that the command sees a rise even if the property still stands at 1
    // from the previous call.
    void fire(const QByteArray& leaf)
    {
        auto t = ep(leaf)->translator<TwoStateTranslator>();
        t->setValue(0.0f, ChangeSource::Internal, ChangeKind::Plain);
        t->setValue(1.0f, ChangeSource::Internal, ChangeKind::Plain);
    }
    void select(int index) { ep("ControllerDevices")->translator<StringListTranslator>()->setIndex(index); }
    // Counts the child entries whose name contains "AssignmentInfo". A state that does not parse
    // counts as 0, the same as an empty list.
    int listedRecords()
    {
        std::vector<ChildList::Entry> entries;
        int n = 0;
        if (ChildList::parse(ep("Assignments")->state(), entries))
            for (const ChildList::Entry& e : entries)
                n += e.name.contains("AssignmentInfo") ? 1 : 0;
        return n;
    }
};

TEST_F(AssignmentOperatorThreadTest, LearnRefreshesFromTheMIDIThreadWhileTheMainThreadEditsAndSelects)
{
    learner = new AssignmentLearner(engine.get(), map.get());
    learner->setDefaultAssignmentsPath(folder.path());
    {
        // The inner scope closes the file, so its contents are on disk before the learner needs
        // them.
        QFile f(folder.filePath("DefaultAssignments.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Defaults);
    }
    addController("p", "Pad", "Pad", Answer::Never);
    makeHandler(learner.get());
    handler->analyseDevices(true);
    MIDIDevice* device = deviceOf(0);
    ASSERT_TRUE(device);
    AssignmentOperator* editor = handler->editor();

    std::atomic<bool> stop{false};
    // Refreshes without a pause, to overlap as many edits and idle passes as possible.
    std::thread refresher([&] {
        while (!stop.load())
            editor->refresh();
    });
    vyr::ref_ptr<Property> learnPath = map->property("/Engine/AssignmentLearner/LearnPath");
    // Counts changes over the whole test, not per round, which is why the wait below grows with r.
    PropertyWatch done(learnPath.get());
    const int rounds = 12;
    for (int r = 0; r < rounds; ++r) {
        learnPath->translator<StringTranslator>()->setString(
            QStringLiteral("/Engine/Deck%1/Mixer/Volume").arg(r % 4 + 1));
        // Each round sends its own controller number, 20 to 31, so no round repeats the message of
        // an earlier one.
        controllers[0].loop->injectShort(packed(0xB0, 20 + r, 64));
        controllers[0].loop->flush();
        // Meanwhile the editor's own commands and selections.
        for (int k = 0; k < 3; ++k) {
            select(1);
            fire("NewInputAssignment");
            fire("NewOutputAssignment");
            // Hands the path of the newest assignment to the delete command; it follows both
            // creations, so there is one to name.
            ep("DeleteAssignment")->setValue(makeStringState(stringFromState(ep("LatestAssignment")->state()).toUtf8()),
                                             true);
            select(0);
            timer->idlePass();
        }
        // Two changes are due per round, the path written above and one that follows the message:
        // 2 after round 0, 24 after round 11.
        ASSERT_TRUE(done.waitFor(2 * (r + 1))) << "round " << r;
    }
    stop.store(true);
    // The lists are compared only after the second thread has ended.
    refresher.join();
    select(1);
    for (int i = 0; i < 3; ++i)
        timer->idlePass();

    // Assignments that tell an expression are left out of the count, as the editor is expected to
    // list no record for them.
    int shown = 0;
    for (MIDIInputAssignment* a : device->inputAssignments())
        shown += a->tellsExpression() ? 0 : 1;
    for (Assignment* a : device->outputAssignmentList())
        shown += a->tellsExpression() ? 0 : 1;
    // 12 learned plus 12 * 3 created by command gives 48 inputs at least; the deletions must not
    // have cost one.
    EXPECT_GE(device->inputAssignments().size(), rounds + 3 * rounds);
    EXPECT_EQ(listedRecords(), shown);
}

TEST_F(AssignmentOperatorThreadTest, ACommandWrittenOnAnotherThreadRunsAtTheNextIdlePass)
{
    addController("p", "Pad", "Pad", Answer::Never);
    makeHandler();
    handler->analyseDevices(true);
    MIDIDevice* device = deviceOf(0);
    ASSERT_TRUE(device);
    select(1);
    std::thread controller([&] { fire("NewInputAssignment"); });
    // Joining first makes the empty check below meaningful: the command is fully written by then
    // and has still created nothing.
    controller.join();
    EXPECT_TRUE(device->inputAssignments().isEmpty());
    timer->idlePass();
    ASSERT_EQ(device->inputAssignments().size(), 1);
    EXPECT_EQ(device->inputAssignments()[0]->assignmentNumber(), AssignmentOperator::FirstNumber);
    EXPECT_EQ(listedRecords(), 1);
}

} // namespace
