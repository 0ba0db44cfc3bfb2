/*
 * Runs input assignments while other threads change what they depend on. In the first test one
 * worker feeds MIDI messages, one edits the nodes and one turns the control switches, while the
 * main thread advances the timer and finally deletes the assignments. Messages and deletion share
 * a mutex; the edits and switches take no lock. In the second test two threads rewrite the same
 * condition name, and the condition list must match the value that was stored last.
 */
#include "InputAssignmentTestSupport.h"
#include "ThreadTestSupport.h"

#include "tests/support/LogCapture.h"

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

using namespace assignmenttest;

namespace {

class AssignmentThreadTest : public InputAssignmentFixture
{
};

} // namespace

TEST_F(AssignmentThreadTest, MatchingWhileConditionsDestinationAndDeckSwitchChangeAndTheAssignmentIsDeleted)
{
    LogCapture quiet; // messages to a deleted assignment's empty node are dropped with a line each
    for (int round = 0; round < 12; ++round) {
        // The device's dispatch lock: matching and deletion never overlap.
        std::mutex dispatch;
        std::unique_ptr<MIDIInputAssignment> fader = assignment(nullptr, 2);
        // Matches note 60 and repeats by itself, so the timer has work for it as well as the
        // matcher.
        std::unique_ptr<MIDIInputAssignment> repeat = assignment(nullptr, 4);
        fader->setMessage(MIDIMessageKind::ControlChange, 7, -1, 0);
        fader->setControllerType(MIDIControllerType::Fader);
        fader->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
        fader->setResetOnDeckSwitch(true);
        fader->setDestinationPath("/Engine/Deck1/Mixer/Volume");
        repeat->setMessage(MIDIMessageKind::Note, 60, -1, 0);
        // Odd rounds step the value and even rounds hold it, so both kinds of repeat meet the
        // deletion.
        repeat->setButtonInteraction(round % 2 ? ButtonInteractionType::IncValue : ButtonInteractionType::HoldAction);
        repeat->setAutoRepeat(true);
        repeat->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
        repeat->setDestinationPath("/Engine/Deck2/Mixer/Volume");
        // These references keep the nodes alive past the assignments, for the editor to go on
        // writing and for the observer counts at the end.
        vyr::ref_ptr<Property> faderNode(fader->nodeProperty());
        vyr::ref_ptr<Property> repeatNode(repeat->nodeProperty());

        std::atomic<bool> stop{false};
        {
            Worker matcher(stop, [&](std::mt19937& rng) {
                std::lock_guard<std::mutex> lock(dispatch);
                const double now = double(rng() % 1000) / 1000.0;
                // The pointers are tested under the lock because the main thread empties them
                // under the same lock while this worker keeps running.
                if (fader) {
                    fader->controlChange(0, 7, int(rng() % 128), now);
                    // A note with the fader's number 7: same number, other kind of message.
                    fader->noteOn(0, 7, 127, now);
                }
                if (repeat) {
                    if (rng() % 2)
                        repeat->noteOn(0, 60, 127, now);
                    else
                        repeat->noteOff(0, 60, 0, now);
                }
            });
            Worker editor(stop, [&](std::mt19937& rng) {
                for (Property* node : {faderNode.get(), repeatNode.get()}) {
                    vyr::ref_ptr<MIDIInputAssignmentTranslator> t = node->translator<MIDIInputAssignmentTranslator>();
                    // After the deletion the node may have no such translator any more.
                    if (!t)
                        continue;
                    const int slot = int(rng() % 4);
                    // About one write in three clears the name, so conditions disappear as well as
                    // change.
                    t->setCondName(slot, rng() % 3 ? QStringLiteral("Shift") : QString());
                    t->setCondState(slot, rng() % 2 ? QStringLiteral("Pressed") : QStringLiteral("Released"));
                    t->setOrCondition(rng() % 2);
                    t->setPath(QStringLiteral("/Engine/Deck%1/Mixer/Volume").arg(1 + rng() % 4));
                    t->setAutoRepeat(rng() % 4 != 0);
                    t->setRangeMax(0.5f + float(rng() % 50) / 100.0f);
                }
            });
            Worker switcher(stop, [&](std::mt19937& rng) {
                // Turns the deck switch that both assignments follow, which moves their
                // destination while messages arrive.
                select(left, int(rng() % 4));
                select(shift, int(rng() % 2));
                select(alt, int(rng() % 2));
            });

            for (int i = 0; i < 30; ++i) {
                timer->advanceAudioTime(0.04);
                timer->idlePass();
                // Without this wait the 30 steps (1.2 seconds of audio time) could pass before the
                // matcher had run at all.
                matcher.waitRounds(2);
            }
            editor.waitRounds(3);
            switcher.waitRounds(3);
            {
                std::lock_guard<std::mutex> lock(dispatch);
                // Holding the lock keeps a message from being inside either assignment while it is
                // destroyed.
                fader.reset();
                repeat.reset();
            }
            // The changes go on after the deletion, and the timer ticks on.
            timer->advanceAudioTime(0.04);
            timer->idlePass();
            // Three more rounds each make sure that edits and switches really happen after the
            // deletion.
            editor.waitRounds(3);
            switcher.waitRounds(3);
            // Has to come before the end of the scope, where the workers are destroyed.
            stop = true;
        }
        // (An edit racing the deletion may store its value after the
        // emptied one: the later store wins. Nobody listens to it.)
        EXPECT_EQ(faderNode->observerCount(), 0);
        EXPECT_EQ(repeatNode->observerCount(), 0);
        // All four volumes are checked, since the path edits and the deck switch may have left an
        // observer on any of them.
        for (int d = 0; d < 4; ++d)
            EXPECT_EQ(volume[d]->observerCount(), 0) << d;
        EXPECT_EQ(shift->observerCount(), 0);
        EXPECT_EQ(left->observerCount(), 0);
    }
}

TEST_F(AssignmentThreadTest, RebuildsOnTwoThreadsLeaveTheListOfTheLastValue)
{
    auto a = assignment();
    vyr::ref_ptr<AssignmentTranslator> t = a->assignmentTranslator();
    std::atomic<bool> go{false};
    auto writer = [&](const QString& name) {
        // Both threads spin here until released, so that their writes overlap from the start.
        while (!go.load())
            std::this_thread::yield();
        // The last write of each thread has i = 199, and 199 % 7 is 3, so the name ends as "One3"
        // or "Two3".
        for (int i = 0; i < 200; ++i)
            t->setCondName(0, name + QString::number(i % 7));
    };
    std::thread one(writer, QStringLiteral("One"));
    std::thread two(writer, QStringLiteral("Two"));
    go = true;
    one.join();
    two.join();
    // Whichever write came last, the list shows it.
    ASSERT_EQ(a->conditions()->size(), 1u);
    EXPECT_EQ(a->conditions()->at(0)->name(), t->condName(0));
    // Setting a value by the final name must reach that same entry, so the list is usable and not
    // just equal in text.
    a->setConditionValue(t->condName(0), "Pressed");
    EXPECT_EQ(a->conditions()->at(0)->value(), "Pressed");
}
