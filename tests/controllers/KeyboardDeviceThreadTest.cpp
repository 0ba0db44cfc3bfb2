/*
 * Checks which thread the keyboard device does its work on. Key events and setters called on
 * another thread change nothing until the timer's idle pass runs on the main thread, and such a
 * call is dropped if the device has gone by then. Calls that must answer at once get an empty
 * result off the main thread.
 */
#include "KeyboardTestSupport.h"

#include <thread>

using namespace assignmenttest;

namespace {

constexpr int32_t KeyA = 0x41;
constexpr int32_t KeyB = 0x42;

class KeyboardDeviceThreadTest : public KeyboardFixture
{
};

TEST_F(KeyboardDeviceThreadTest, KeyFromAnotherThreadActsAtTheNextIdleOnTheMainThread)
{
    add(KeyA, path(1, "Deck/Play"), ButtonInteractionType::TriggerAction);
    std::thread other([&] {
        press(KeyA);
        keys->setButtonLearnTarget(path(2, "Deck/Play"), 30);
    });
    other.join();
    EXPECT_EQ(value(play[0].get()), 0.0f);
    EXPECT_FALSE(keys->buttonLearnActive());
    timer->idlePass();
    EXPECT_EQ(value(play[0].get()), 1.0f);
    EXPECT_TRUE(keys->buttonLearnActive());
}

TEST_F(KeyboardDeviceThreadTest, CallPostedBeforeTheDeviceWentDoesNothing)
{
    add(KeyA, path(1, "Deck/Play"), ButtonInteractionType::TriggerAction);
    std::thread other([&] { press(KeyA); });
    other.join();
    // The press is still waiting here, so the idle pass below runs with no device left to receive
    // it.
    keys.reset();
    timer->idlePass();
    EXPECT_EQ(value(play[0].get()), 0.0f);
}

TEST_F(KeyboardDeviceThreadTest, ResultCallsAreRefusedOffTheMainThread)
{
    add(KeyA, path(1, "Deck/Play"));
    // A non-null start value, like the 99 below, shows that the refused call really returned null
    // and zero.
    KeyInputAssignment* created = reinterpret_cast<KeyInputAssignment*>(1);
    size_t listed = 99;
    std::thread other([&] {
        created = keys->createAssignment(50);
        listed = keys->assignments().size();
    });
    other.join();
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(listed, 0u);
    EXPECT_EQ(keys->assignments().size(), 1u);
}

// The editor changes a key on its thread while keys arrive on the main thread.
TEST_F(KeyboardDeviceThreadTest, ConcurrentKeyChangesAndKeyEventsMeetOnTheMainThread)
{
    KeyInputAssignment* a = add(KeyA, path(1, "Mixer/Volume"), ButtonInteractionType::IncValue);
    a->setIncDecResolution(0.001f);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 0; i < 200; ++i) {
            a->setKey(i % 2 ? KeyA : KeyB);
            a->setKeyValue1(float(i) / 200.0f);
        }
        a->setKey(KeyA);
        done = true;
    });
    while (!done) {
        stroke(KeyA);
        timer->idlePass();
    }
    editor.join();
    // The editor may post its last changes after the loop's final idle pass, so one more pass
    // applies them and KeyA is the key again. One step of 0.001 from 0.5 then gives 0.501.
    timer->idlePass();
    set(volume[0].get(), 0.5f);
    stroke(KeyA);
    EXPECT_NEAR(value(volume[0].get()), 0.501f, 1e-4);
}

} // namespace
