/*
 * Checks a pool that hands out whole-number ids from 1 upwards, with 0 as the answer when none is
 * left. Returned ids are used again before new ones, the last returned first. An id can also be
 * claimed by number, which takes it out of what allocate() gives later. The ids in use can be
 * counted, and iterated in the order they were taken.
 */
#include "gui/IndexPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int32_t> idsInUse(const IndexPool& pool)
{
    return std::vector<int32_t>(pool.begin(), pool.end());
}

TEST(IndexPoolTest, HandsOutIdsInOrderAndTheLastReturnedFirst)
{
    IndexPool pool;
    EXPECT_EQ(pool.allocate(), 1);
    EXPECT_EQ(pool.allocate(), 2);
    EXPECT_EQ(pool.allocate(), 3);
    pool.release(2);
    pool.release(3);
    EXPECT_EQ(pool.allocate(), 3);
    EXPECT_EQ(pool.allocate(), 2);
    // Both returned ids are in use again, so counting goes on after the highest one, 3.
    EXPECT_EQ(pool.allocate(), 4);
}

TEST(IndexPoolTest, FullBoundedPoolGivesZeroUntilAnIdComesBack)
{
    IndexPool pool(2);
    EXPECT_EQ(pool.allocate(), 1);
    EXPECT_EQ(pool.allocate(), 2);
    EXPECT_EQ(pool.allocate(), 0);
    pool.release(1);
    EXPECT_EQ(pool.allocate(), 1);
    EXPECT_EQ(pool.allocate(), 0);

    // A maximum of 0 is a real limit: such a pool has no id to give.
    IndexPool none(0);
    EXPECT_EQ(none.allocate(), 0);
}

TEST(IndexPoolTest, GrowsPastItsFirstTableWithoutLosingIds)
{
    IndexPool pool;
    for (int32_t id = 1; id <= 3000; ++id)
        ASSERT_EQ(pool.allocate(), id);
    pool.release(1500);
    EXPECT_TRUE(pool.isFree(1500));
    EXPECT_EQ(pool.count(), 2999);
    EXPECT_EQ(pool.allocate(), 1500);
}

TEST(IndexPoolTest, OnlyIdsHandedOutAreInUse)
{
    IndexPool pool;
    pool.allocate();
    pool.allocate();
    pool.release(2);
    // isFree() takes any number. Zero, negatives and ids not yet reached count as free, like the
    // returned 2.
    const struct
    {
        int32_t id;
        bool free;
    } cases[] = {{0, true}, {-1, true}, {1, false}, {2, true}, {3, true}, {1 << 30, true}};
    for (const auto& c : cases)
        EXPECT_EQ(pool.isFree(c.id), c.free) << c.id;
    pool.release(2); // twice, or never handed out: nothing happens
    pool.release(77);
    pool.release(0);
    EXPECT_EQ(pool.count(), 1);
    EXPECT_EQ(pool.allocate(), 2);
}

TEST(IndexPoolTest, ClaimTakesThatIdOrRefusesIt)
{
    // A maximum of -1 means no limit, yet a claim is still refused above MaxUnboundedClaim. A
    // given maximum is itself allowed: 10 of 10 is taken, 11 is not.
    const struct
    {
        int32_t maximum;
        int32_t id;
        bool taken;
    } cases[] = {
        {-1, 5, true},
        {-1, 0, false},
        {-1, -3, false},
        {-1, IndexPool::MaxUnboundedClaim, true},
        {-1, IndexPool::MaxUnboundedClaim + 1, false},
        {-1, INT32_MAX, false},
        {10, 10, true},
        {10, 11, false},
    };
    for (const auto& c : cases) {
        IndexPool pool(c.maximum);
        EXPECT_EQ(pool.claim(c.id), c.taken) << c.maximum << " " << c.id;
        EXPECT_EQ(pool.count(), c.taken ? 1 : 0);
        EXPECT_EQ(pool.isFree(c.id), !c.taken);
    }
}

TEST(IndexPoolTest, ClaimedIdLeavesTheSkippedOnesFreeInOrder)
{
    IndexPool pool;
    // Claiming 4 in an empty pool skips 1 to 3, which stay free and are handed out in rising
    // order. The next allocation passes over 4 and gives 5.
    ASSERT_TRUE(pool.claim(4));
    EXPECT_FALSE(pool.claim(4));
    EXPECT_EQ(pool.allocate(), 1);
    EXPECT_EQ(pool.allocate(), 2);
    EXPECT_EQ(pool.allocate(), 3);
    EXPECT_EQ(pool.allocate(), 5);
    ASSERT_TRUE(pool.claim(7));
    EXPECT_EQ(pool.allocate(), 6);
}

TEST(IndexPoolTest, CountsAndIteratesInAllocationOrder)
{
    IndexPool pool;
    EXPECT_TRUE(pool.isEmpty());
    EXPECT_TRUE(idsInUse(pool).empty());
    pool.allocate();
    pool.allocate();
    pool.allocate();
    pool.release(2);
    EXPECT_EQ(idsInUse(pool), (std::vector<int32_t>{1, 3}));
    pool.allocate(); // 2 again, now the newest
    pool.claim(6);
    // Order follows the time of taking, not the number: 2 was returned and taken again, so it
    // stands behind 3.
    EXPECT_EQ(idsInUse(pool), (std::vector<int32_t>{1, 3, 2, 6}));
    EXPECT_EQ(pool.count(), 4);
    for (int32_t id : {1, 2, 3, 6})
        pool.release(id);
    EXPECT_TRUE(pool.isEmpty());
}

TEST(IndexPoolTest, CopiesChangeIndependently)
{
    IndexPool pool;
    pool.allocate();
    IndexPool copy = pool;
    // The copy takes 2 and returns 1 on its own; in the original, 1 stays in use and 2 stays free.
    EXPECT_EQ(copy.allocate(), 2);
    copy.release(1);
    EXPECT_FALSE(pool.isFree(1));
    EXPECT_TRUE(pool.isFree(2));
    EXPECT_EQ(pool.allocate(), 2);
    EXPECT_EQ(idsInUse(copy), (std::vector<int32_t>{2}));
}

} // namespace
