// The work on the files beside tracks: each track's in the order posted, on
// a thread other than the poster's; a track whose folder holds its work
// holds no other track's; the end gives up, by name, what is still held.

#include "engine/TrackFolderWork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A folder that holds the work in it until the test lets it answer.
struct HeldFolder
{
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool answered = false;

    void hold()
    {
        std::unique_lock<std::mutex> guard(lock);
        holding = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return answered; });
    }
    bool waitUntilHolding()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return holding; });
    }
    void answer()
    {
        std::lock_guard<std::mutex> guard(lock);
        answered = true;
        changed.notify_all();
    }
};

} // namespace

TEST(TrackFolderWorkTest, EachTracksWorkRunsInOrderOffThePostersThreadAndAHeldTrackHoldsNoOther)
{
    const juce::String held = "/share/held.wav";
    const juce::String local = "/home/local.wav";
    HeldFolder folder;
    std::mutex lock;
    std::vector<std::string> done;
    const auto note = [&](const char* what) {
        std::lock_guard<std::mutex> guard(lock);
        done.push_back(what);
    };
    const std::thread::id poster = std::this_thread::get_id();
    std::thread::id ranOn = poster;

    TrackFolderWork::post(held, "writing its analysis", [&] {
        ranOn = std::this_thread::get_id();
        folder.hold();
        note("held 1");
    });
    TrackFolderWork::post(held, "closing it", [&] { note("held 2"); });
    ASSERT_TRUE(folder.waitUntilHolding());
    TrackFolderWork::post(local, "writing its analysis", [&] { note("local"); });
    EXPECT_TRUE(TrackFolderWork::waitFor(local, 30000)) << "the held track held another one";
    EXPECT_FALSE(TrackFolderWork::waitFor(held, 50));

    const std::vector<TrackFolderWork::Left> left = TrackFolderWork::finish(50);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].track, held);
    EXPECT_EQ(left[0].what.joinIntoString(", "), "writing its analysis, closing it");

    folder.answer();
    EXPECT_TRUE(TrackFolderWork::waitFor(held, 30000));
    EXPECT_TRUE(TrackFolderWork::busyTracks().isEmpty());
    EXPECT_NE(ranOn, poster);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(done, (std::vector<std::string>{"local", "held 1", "held 2"}));
}

// The surface's looks: a folder whose work overran one look's wait is not
// waited for again by any look until its work has ended; then looks wait
// again. Another folder's looks wait as ever, and a look that waited no
// time at all holds back no later look.
TEST(TrackFolderWorkTest, ALookThatRanOutHoldsBackEveryLaterLookAtTheFolderUntilItAnswers)
{
    using LookWait = TrackFolderWork::LookWait;
    const juce::String silent = "/share/silent";
    const juce::String other = "/share/other";
    HeldFolder folder;
    TrackFolderWork::post(silent, "looking at it", [&] { folder.hold(); });
    ASSERT_TRUE(folder.waitUntilHolding());

    EXPECT_EQ(TrackFolderWork::waitForLook(silent, 0), LookWait::RanOut) << "a look that waits no time";
    EXPECT_EQ(TrackFolderWork::waitForLook(silent, 20), LookWait::RanOut) << "the first look that waits";
    // Later looks, however long they would wait: none waits.
    TrackFolderWork::post(silent, "looking at it again", [] {});
    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(TrackFolderWork::waitForLook(silent, 60000), LookWait::NotWaited) << "look " << look;
    // Other folders' looks wait as before.
    TrackFolderWork::post(other, "looking at it", [] {});
    EXPECT_EQ(TrackFolderWork::waitForLook(other, 60000), LookWait::Done);
    // waitFor itself is no look: it still waits.
    EXPECT_FALSE(TrackFolderWork::waitFor(silent, 20));

    folder.answer();
    ASSERT_TRUE(TrackFolderWork::waitFor(silent, 30000));
    EXPECT_EQ(TrackFolderWork::waitForLook(silent, 0), LookWait::Done);
    // The folder answered: the next look that finds it silent waits again.
    HeldFolder again;
    TrackFolderWork::post(silent, "looking at it", [&] { again.hold(); });
    ASSERT_TRUE(again.waitUntilHolding());
    EXPECT_EQ(TrackFolderWork::waitForLook(silent, 20), LookWait::RanOut);
    again.answer();
    EXPECT_TRUE(TrackFolderWork::waitFor(silent, 30000));
}
