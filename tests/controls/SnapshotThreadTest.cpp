#include "SnapshotRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using mastertest::MasterRig;
using snapshottest::SnapshotRig;

// Controllers press Active on several snapshots while the user interface
// moves the knobs the snapshots cover; every apply and release runs at the
// main thread's idle, and once all buttons are up every stack is back to its
// bottom.
TEST(SnapshotThreadTest, ControllerPressesApplyOnTheMainThreadWhileTheUserMovesKnobs)
{
    SnapshotRig r;
    r.timer->idlePass(); // the test's thread is the main thread from here on
    std::vector<Snapshot*> snaps;
    for (const char* name : {"A", "B", "C"})
        snaps.push_back(r.snapshot(name, {"EqKnobs", "Volume", "EqKills"}));

    std::atomic<int> running{int(snaps.size())};
    std::vector<std::thread> controllers;
    for (Snapshot* s : snaps) {
        const vyr::ref_ptr<Property> active = r.leafOf(s, "Active");
        controllers.emplace_back([active, &running] {
            vyr::ref_ptr<Translator> t = active->translator();
            ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get());
            for (int i = 0; i < 200; ++i)
                c->setValue(i % 2 == 0 ? 1.0f : 0.0f, ChangeSource::Direct, ChangeKind::Plain);
            running.fetch_sub(1);
        });
    }
    int step = 0;
    while (running.load() > 0) {
        MasterRig::setPosition(r.deck(1 + step % 4, "Mixer/EqHigh"), float(step % 10) / 10.0f);
        MasterRig::setOn(r.deck(1 + step % 4, "Mixer/EqLowKill"), step % 3 == 0);
        r.timer->idlePass();
        ++step;
    }
    for (std::thread& t : controllers)
        t.join();
    r.timer->idlePass();
    for (Snapshot* s : snaps)
        EXPECT_FALSE(MasterRig::isOn(r.leafOf(s, "ActiveState")));
    for (int section : {Snapshot::EqKnobs, Snapshot::Volume, Snapshot::EqKills})
        for (int d = 0; d < 4; ++d)
            EXPECT_EQ(r.control->stack(section, d).size(), 1u);
}
