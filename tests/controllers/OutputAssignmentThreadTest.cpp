// MIDI output assignments whose sources change on several threads while the
// timer ticks and the outputs are deleted (ThreadSanitizer runs this).
#include "MIDIDeviceTestSupport.h"
#include "ThreadTestSupport.h"

#include "controllers/MIDIOutputAssignment.h"
#include "tests/support/LogCapture.h"

#include <atomic>
#include <random>
#include <thread>

using namespace assignmenttest;

namespace {

// Lets three worker threads rewrite the properties behind three MIDI output assignments while the
// test's own thread drives the timer and deletes the assignments one after another. Each Worker
// repeats its body until the shared stop flag is set, and waitRounds makes the test's thread wait
// for their progress, so ticks and deletions fall among running changes. After the workers are
// joined, the device must list no assignment and the nodes must have no observer left.
class OutputAssignmentThreadTest : public MIDIDeviceFixture
{
};

} // namespace

TEST_F(OutputAssignmentThreadTest, SourcesChangingOnTwoThreadsWhileTicksRunAndOutputsAreDeleted)
{
    LogCapture quiet; // edits that reach a deleted output's emptied node are dropped with a line each
    timer->setDeckPlaying(0, true);
    for (int round = 0; round < 8; ++round) {
        MIDIOutputAssignment* shown = device->createOutputAssignment(3, nullptr);
        shown->setOutput(MIDIOutputKind::ControlChange, 7, 0);
        shown->setSourcePath("/Engine/Deck1/Mixer/Volume");
        MIDIOutputAssignment* following = device->createOutputAssignment(5, nullptr);
        following->setOutput(MIDIOutputKind::NoteOnOff, 36, 0);
        following->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
        following->setSourcePath("/Engine/Deck3/Deck/Play");
        MIDIOutputAssignment* pulsing = device->createOutputAssignment(7, nullptr);
        pulsing->setOutput(MIDIOutputKind::NoteOnOff, 40, 1);
        // Over the eight rounds each of the two flash modes gets four: even rounds flash on
        // increment, odd ones on action.
        pulsing->setMode(round % 2 ? MIDIOutputMode::FlashOnAction : MIDIOutputMode::FlashOnIncrement);
        pulsing->setSourcePath("/Engine/Deck2/Mixer/Volume");
        pulsing->addCondition("Shift");
        // This reference keeps the node alive after its assignment is removed, for the editor
        // thread and for the last observer check.
        vyr::ref_ptr<Property> followingNode(following->nodeProperty());

        // Declared outside the block because the worker threads read it by reference until they
        // are joined at the block's end.
        std::atomic<bool> stop{false};
        {
            Worker values(stop, [&](std::mt19937& rng) {
                set(volume[0], float(rng() % 101) / 100.0f);
                if (rng() % 2)
                    controller(volume[1])->incValue(0.1f, 1.0f, 0.0f, true);
                else
                    set(volume[1], 1.0f);
                controller(play[0])->setFlashing(rng() % 2);
            });
            // Both writer threads meet on volume[0] and play[0]: one sets the value while the
            // other flips the flashing of the same property.
            Worker decks(stop, [&](std::mt19937& rng) {
                set(play[int(rng() % 4)], float(rng() % 2));
                controller(volume[0])->setFlashing(rng() % 2);
                select(left, int(rng() % 4));
                select(shift, int(rng() % 2));
            });
            Worker editor(stop, [&](std::mt19937& rng) {
                // Fetched anew each round, since the deletion may empty the node between two
                // rounds. A round that finds no translator still counts, so waitRounds returns
                // after the deletion too.
                vyr::ref_ptr<MIDIOutputAssignmentTranslator> t =
                    followingNode->translator<MIDIOutputAssignmentTranslator>();
                if (!t)
                    return;
                t->setPath(QStringLiteral("/Engine/Deck%1/Deck/Play").arg(1 + rng() % 4));
                t->setAutoDeckSwitch(int(rng() % 3));
                t->setMsgIndex(int(rng() % 128));
            });

            for (int i = 0; i < 20; ++i) {
                timer->setDeckPhase(0, i % 2 ? 0.0 : 0.2);
                timer->advanceAudioTime(0.04);
                timer->idlePass();
                // At least two rounds must end before the next tick; the first of them may have
                // begun before this call.
                values.waitRounds(2);
                pair->takeSent();
            }
            decks.waitRounds(3);
            editor.waitRounds(3);
            device->removeOutputAssignment(shown);
            device->removeOutputAssignment(following);
            // The changes go on after the deletion, and the timer ticks on.
            timer->advanceAudioTime(0.04);
            timer->idlePass();
            values.waitRounds(3);
            decks.waitRounds(3);
            device->removeOutputAssignment(pulsing);
            timer->advanceAudioTime(0.04);
            timer->idlePass();
            editor.waitRounds(3);
            // Must be set before the block ends: the Worker destructors join their threads, which
            // would otherwise loop forever.
            stop = true;
        }
        pair->takeSent();
        EXPECT_TRUE(device->outputAssignmentList().isEmpty());
        for (int d = 0; d < 4; ++d) {
            EXPECT_EQ(volume[d]->observerCount(), 0) << d;
            EXPECT_EQ(play[d]->observerCount(), 0) << d;
        }
        EXPECT_EQ(followingNode->observerCount(), 0);
    }
}
