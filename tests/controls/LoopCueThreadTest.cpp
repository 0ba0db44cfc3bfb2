// The loop and quick-cue nodes hear a deck's loader thread (new file, a
// refused loop, the cues of the new track, their reset) while buttons are
// pressed on the main thread, some of them refused by the engine within the
// press.

#include "DeckControlRig.h"

#include <gtest/gtest.h>

#include <thread>

using decktest::DeckRig;

TEST(LoopCueThreadTest, LoaderEventsBesideButtonPressesThread)
{
    DeckRig r;
    vyr::ref_ptr<Property> p;
    r.map->createProperty(p, "/Engine/Preferences/QuickloopMode", makeTwoStateState(0, 0, "Cut And Grow", "Direct"),
                          true);
    r.map->createProperty(p, "/Engine/ControlStates/Control", makeStringListState(0, 0, {"Released", "Pressed"}),
                          true);
    constexpr int Rounds = 200;
    std::thread loader([&] {
        for (int i = 0; i < Rounds; ++i) {
            r.listener->quickCuesCleared(0);
            r.listener->newFile(0, "/music/a.wav", i % 2 == 0);
            r.listener->quickCueChanged(0, i % 5, 1000 + i, true);
            r.listener->loopTooLong(0);
            r.listener->loopNotMade(0, i % 3 == 0);
        }
    });
    for (int i = 0; i < Rounds; ++i) {
        const char* loop = i % 3 == 0 ? "SetLoop4Shift" : "SetLoop4";
        // Every fourth loop the engine makes none, and says so within the press.
        if (i % 4 == 0)
            r.engine->recordingDeck().refuseTo = r.listener.get();
        r.press(loop);
        r.press(loop, false);
        r.press("JumpToQuickCue2");
        r.press(i % 2 ? "CueButtonMode" : "LoopIn", true);
        r.press("CueButtonMode", false);
    }
    loader.join();

    // Both nodes are still whole: a new file starts the quick loop afresh
    // and the cue lamps follow the engine again.
    r.listener->newFile(0, "/music/b.wav", false);
    r.log.take();
    r.press("SetLoop4");
    EXPECT_EQ(r.log.count("setLoopLength(16,0,"), 1);
    r.listener->quickCuesCleared(0);
    r.listener->quickCueChanged(0, 1, 500, true);
    r.log.take();
    r.press("JumpToQuickCue2", false);
    r.press("JumpToQuickCue2");
    EXPECT_EQ(r.log.count("jumpToQuickCue(1)"), 1);
}
