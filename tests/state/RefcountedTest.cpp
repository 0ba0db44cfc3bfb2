/*
 * Checks an intrusive reference count and its weak handle, first on one thread and then with
 * several threads competing. Each Tracked object adds one to a counter outside itself when it is
 * destroyed, so a test can still tell afterwards whether it was freed, and how often.
 */
#include "state/refcounted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Tracked : vyr::refcounted
{
    explicit Tracked(std::atomic<int>* deaths) : deaths(deaths) {}
    ~Tracked() override { deaths->fetch_add(1); }
    std::atomic<int>* deaths;
    int value = 17;
};

} // namespace

TEST(RefcountedTest, CountStartsAtZeroAndFirstHolderMakesOne)
{
    std::atomic<int> deaths{0};
    auto* raw = new Tracked(&deaths);
    // Nothing owns the object yet; it is freed only because a ref_ptr takes it below and later
    // lets go.
    EXPECT_EQ(raw->refCount(), 0);
    {
        vyr::ref_ptr<Tracked> p(raw);
        EXPECT_EQ(raw->refCount(), 1);
        vyr::ref_ptr<Tracked> q = p;
        EXPECT_EQ(raw->refCount(), 2);
        vyr::ref_ptr<Tracked>& same = q;
        q = same; // self-assignment keeps the object
        EXPECT_EQ(raw->refCount(), 2);
    }
    EXPECT_EQ(deaths.load(), 1);
}

TEST(RefcountedTest, WeakHandleAnswersEmptyAfterLastRelease)
{
    std::atomic<int> deaths{0};
    vyr::weak_ref<Tracked> weak;
    {
        vyr::ref_ptr<Tracked> p(new Tracked(&deaths));
        weak = p;
        EXPECT_TRUE(weak);
        EXPECT_EQ(weak.get(), p.get());
        EXPECT_EQ(weak.lock()->value, 17);
    }
    EXPECT_EQ(deaths.load(), 1);
    EXPECT_FALSE(weak);
    EXPECT_EQ(weak.get(), nullptr);
    EXPECT_FALSE(weak.lock());
}

TEST(RefcountedTest, EightThreadsRetainingAndReleasingFreeOnce)
{
    std::atomic<int> deaths{0};
    {
        vyr::ref_ptr<Tracked> shared(new Tracked(&deaths));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // Capturing by value gives each thread a reference of its own, which goes away with
            // the thread. After the joins the count must therefore be back at 1, for shared alone.
            threads.emplace_back([shared]() {
                for (int i = 0; i < 20000; ++i) {
                    vyr::ref_ptr<Tracked> copy = shared;
                    vyr::ref_ptr<Tracked> other;
                    // Takes the assignment path as well as the copy constructor, so each round
                    // retains twice: 320000 retains over the 8 threads.
                    other = copy;
                }
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(shared->refCount(), 1);
        EXPECT_EQ(deaths.load(), 0);
    }
    EXPECT_EQ(deaths.load(), 1);
}

// A weak upgrade racing the last release must either get a live object (and
// keep it alive) or nothing, never an object that is being destroyed.
TEST(RefcountedTest, UpgradeRacingLastReleaseOnAnotherThreadNeverYieldsDeadObject)
{
    for (int round = 0; round < 500; ++round) {
        std::atomic<int> deaths{0};
        vyr::ref_ptr<Tracked> strong(new Tracked(&deaths));
        vyr::weak_ref<Tracked> weak(strong);
        // Holds all four threads back until they are released together, which makes the upgrades
        // and the release overlap.
        std::atomic<bool> go{false};
        std::atomic<int> seenAlive{0};

        std::vector<std::thread> upgraders;
        for (int t = 0; t < 3; ++t) {
            upgraders.emplace_back([&]() {
                while (!go.load()) {}
                for (int i = 0; i < 50; ++i) {
                    if (vyr::ref_ptr<Tracked> p = weak.lock()) {
                        // While p holds its reference the object cannot die, even if the releaser
                        // has already let go.
                        EXPECT_EQ(deaths.load(), 0);
                        EXPECT_EQ(p->value, 17);
                        seenAlive.fetch_add(1);
                    }
                }
            });
        }
        std::thread releaser([&]() {
            while (!go.load()) {}
            strong.reset();
        });
        go = true;
        releaser.join();
        for (auto& t : upgraders)
            t.join();
        // The last holder may be the releaser or an upgrader, so the count is checked only after
        // both have been joined.
        EXPECT_EQ(deaths.load(), 1);
        EXPECT_FALSE(weak.lock());
    }
}
