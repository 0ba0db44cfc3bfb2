// The master node under several threads at once: a controller's MIDI thread
// and the main thread change its leaves while engine events arrive.

#include "MasterControlRig.h"

#include <gtest/gtest.h>

#include <random>

using namespace mastertest;
using M = MasterControl;

namespace {

// Counts the lit style buttons by adding up four states, so the result runs from 0 to 4. Both
// tests use it to check that the buttons exclude one another.
int buttonsOn(const MasterRig& rig)
{
    int on = 0;
    for (M::Leaf b : {M::CrossfaderStyleFreq, M::CrossfaderStyleDuck, M::CrossfaderStyleCut, M::CrossfaderStyleMorph})
        on += MasterRig::isOn(rig.leaf(b));
    return on;
}

// Writes a leaf the way a controller does, through its translator with a direct, plain change. The
// local reference keeps the translator alive until setValue returns.
void controllerSet(const vyr::ref_ptr<Property>& p, float v)
{
    vyr::ref_ptr<Translator> t = p->translator();
    ExternalControllerTranslator::of(t.get())->setValue(v, ChangeSource::Direct, ChangeKind::Plain);
}

} // namespace

TEST(MasterControlThreadTest, ControllerSweepsCrossfaderAndStylesWhileTheMainThreadTogglesPflAndMetersArrive)
{
    MasterRig rig;
    rig.start();
    const M::Leaf buttons[] = {M::CrossfaderStyleFreq, M::CrossfaderStyleDuck, M::CrossfaderStyleCut,
                               M::CrossfaderStyleMorph};
    std::atomic<bool> done{false};
    std::thread midi([&] {
        for (int i = 0; i < 600; ++i) {
            controllerSet(rig.leaf(M::Crossfader), float(i % 101) / 100.0f);
            // Every seventh step picks the next button, and every third pick switches its button
            // off: at i = 14 the pick number is 2, so the Cut button gets 0.
            if (i % 7 == 0)
                controllerSet(rig.leaf(buttons[(i / 7) % 4]), (i / 7) % 3 == 2 ? 0.0f : 1.0f);
            if (i % 23 == 0)
                controllerSet(rig.leaf(M::CrossfaderStyleSelect), float((i / 23) % 5) / 4.0f);
        }
        done = true;
    });
    std::mt19937 random(55u);
    int rounds = 0;
    // The midi thread may finish early, so at least 50 rounds run in any case.
    while (!done || rounds < 50) {
        MasterRig::setOn(rig.leaf(M::CrossFaderPFL), rounds % 2 == 0);
        rig.listener->masterMeterChanged(double(random() % 1000) / 500.0);
        rig.listener->cueMeterChanged(double(random() % 1000) / 500.0);
        rig.listener->masterLimiterChanged(rounds % 3 == 0);
        ++rounds;
    }
    // The thread uses rig and done by reference, and the checks below need settled leaves, so it
    // has to end first.
    midi.join();

    // Only the controller touched the styles: one button at most, mirrored in the list.
    const int on = buttonsOn(rig);
    EXPECT_LE(on, 1);
    const int entry = MasterRig::index(rig.leaf(M::CrossfaderStyleSelect));
    EXPECT_EQ(entry != 0, on == 1) << entry;

    // The node still answers every change.
    MasterRig::setOn(rig.leaf(M::CrossFaderPFL), false);
    rig.log.take();
    MasterRig::setPosition(rig.leaf(M::Crossfader), 0.5f);
    MasterRig::setOn(rig.leaf(M::CrossfaderStyleFreq), true);
    const std::vector<std::string> calls = rig.log.take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "setCrossfaderPosition(0.5)");
    // The log was emptied by take, so a call counted here would have come late, after the changes
    // above had returned.
    EXPECT_EQ(rig.log.count("setCrossfaderStyle("), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setCrossfaderStyle(1)"), 1);
    EXPECT_EQ(MasterRig::index(rig.leaf(M::CrossfaderStyleSelect)), 1);
    EXPECT_EQ(buttonsOn(rig), 1);
}

TEST(MasterControlThreadTest, StyleListChangedOnAnotherThreadDuringTheNodesOwnWriteIsHeard)
{
    MasterRig rig;
    rig.start();
    // Heard after the node: while the node writes the list on the main
    // thread, a controller thread chooses "Duck" in it.
    struct Interloper : Property::Observer
    {
        vyr::ref_ptr<Property> list;
        std::atomic<bool> armed{false};
        void stateChanged(Property*) override
        {
            // The thread's own write notifies this observer again; clearing the flag first lets
            // that nested call return instead of starting another thread.
            if (!armed.exchange(false))
                return;
            std::thread midi([this] { MasterRig::setIndex(list, 2, Writer::UserInterface); });
            // Waiting here puts the other write wholly inside the node's write. It would hang if
            // the main thread held a lock that the other one needs.
            midi.join();
        }
    } interloper;
    interloper.list = rig.leaf(M::CrossfaderStyleSelect);
    interloper.list->addObserver(&interloper);
    interloper.armed = true;

    MasterRig::setOn(rig.leaf(M::CrossfaderStyleFreq), true);
    interloper.stopObserving();
    EXPECT_FALSE(interloper.armed.load()) << "the node wrote the list";
    EXPECT_EQ(rig.log.count("setCrossfaderStyle(1)"), 1);
    // Entry 2 of the list is style 8 for the engine, while entry 1 is style 1.
    EXPECT_EQ(rig.log.count("setCrossfaderStyle(8)"), 1) << "the other thread's choice was applied";
    const int on = buttonsOn(rig);
    EXPECT_LE(on, 1);
    EXPECT_EQ(MasterRig::index(rig.leaf(M::CrossfaderStyleSelect)) != 0, on == 1);
}
