/*
 * Checks State as a shared buffer with a type code: copies refer to the same bytes, deepCopy makes
 * separate ones, and the buffer is counted across threads. Values are built with State::allocate
 * and written and read at byte offsets through writeLE and readLE, where a read outside the buffer
 * answers false.
 */
#include "state/ByteIO.h"
#include "state/State.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

State makeInt(int32_t type, int32_t value)
{
    State s = State::allocate(type, 4);
    vyr::writeLE(s, 0, value);
    return s;
}

} // namespace

TEST(StateTest, DefaultIsUnsetAndEqualToAnotherDefault)
{
    State a, b;
    EXPECT_EQ(a.type(), -1);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_TRUE(a == b);
}

TEST(StateTest, EqualityComparesCodeSizeAndBytes)
{
    struct Case { State a, b; bool equal; const char* what; };
    // Equality goes by content and not by buffer: two separate allocations with the same code,
    // size and bytes are equal, and a difference in any one of the three makes them unequal.
    const Case cases[] = {
        {makeInt(1, 7), makeInt(1, 7), true, "same code and bytes, other buffers"},
        {makeInt(1, 7), makeInt(1, 8), false, "other bytes"},
        {makeInt(1, 7), makeInt(2, 7), false, "same bytes, other code"},
        {State::allocate(3, 0), State::allocate(3, 0), true, "size 0, any buffer"},
        {State::allocate(3, 4), State::allocate(3, 8), false, "other size"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
}

TEST(StateTest, CopiesShareBytesDeepCopiesDoNot)
{
    State b = makeInt(1, 5);
    State a;
    a = b;
    State d = b.deepCopy();
    // Written through b after both copies were made: a shares the buffer and reads 99, while d
    // keeps 5.
    vyr::writeLE(b, 0, int32_t(99));
    int32_t v = 0;
    ASSERT_TRUE(vyr::readLE(a, 0, v));
    EXPECT_EQ(v, 99);
    ASSERT_TRUE(vyr::readLE(d, 0, v));
    EXPECT_EQ(v, 5);
    EXPECT_NE(d.data(), b.data());
}

TEST(StateTest, SelfAssignmentKeepsBuffer)
{
    State a = makeInt(1, 42);
    const State& alias = a;
    // Releasing the old buffer before taking the new one would free the sole reference here. A
    // share count of 1 afterwards shows that taking and releasing balance out.
    a = alias;
    int32_t v = 0;
    ASSERT_TRUE(vyr::readLE(a, 0, v));
    EXPECT_EQ(v, 42);
    EXPECT_EQ(a.shareCount(), 1);
}

TEST(StateTest, DeepCopyOfEmptyValue)
{
    State e = State::allocate(7, 0);
    State d = e.deepCopy();
    EXPECT_EQ(d.type(), 7);
    EXPECT_EQ(d.size(), 0);
    EXPECT_TRUE(d == e);
}

TEST(StateTest, ReadsAreBoundsChecked)
{
    State s = State::allocate(1, 6);
    int32_t i = 0;
    int64_t l = 0;
    // The buffer has 6 bytes: four bytes from offset 2 end exactly at 6 and fit, from offset 3
    // they would end at 7.
    EXPECT_TRUE(vyr::readLE(s, 2, i));
    EXPECT_FALSE(vyr::readLE(s, 3, i));
    EXPECT_FALSE(vyr::readLE(s, 0, l));
    EXPECT_FALSE(vyr::readLE(s, -1, i));
    EXPECT_FALSE(vyr::readLE(State(), 0, i));
}

TEST(StateTest, LastCopyDroppedOnAnyThreadFreesOnce)
{
    for (int round = 0; round < 50; ++round) {
        State s = State::allocate(1, 16);
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([copy = s, &go]() mutable {
                // Spinning on the flag holds the threads back until all eight exist, so their
                // copying and releasing overlaps.
                while (!go.load()) {}
                for (int i = 0; i < 100; ++i) {
                    State again = copy;
                    (void)again;
                }
                // Each thread drops its captured copy itself, so after the joins s must be the
                // single holder left.
                copy.releaseData();
            });
        }
        go = true;
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(s.shareCount(), 1);
    }
}
