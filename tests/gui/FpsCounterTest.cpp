/*
 * Feeds frame durations in milliseconds to the counter and checks the rate it reports, which is
 * events times 1000 over the total time of the records it still holds. Old records go once the
 * total passes the timeout, about a second unless changed. The durations are given directly, or
 * measured through a clock the test moves by hand, so no test waits for real time.
 */
#include "gui/FpsCounter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

struct HitCase
{
    const char* name;
    std::vector<int> hits;
    int records;
    float value;
};

TEST(FpsCounterTest, ValueIsEventsPerSecondOverTheNewestRecords)
{
    // At 16 ms, 62 records make 992 ms and a 63rd would make 1008, so 62 of the 200 stay. A single
    // hit longer than the timeout is kept: 1000 / 2500 is 0.4. A total of 0 ms gives a rate of 0,
    // not a division by zero.
    const HitCase cases[] = {
        {"sixty frames of 16 ms", std::vector<int>(60, 16), 60, 62.5f},
        {"a long run keeps about one second", std::vector<int>(200, 16), 62, 62.5f},
        {"one long hit stays alone", {2500}, 1, 0.4f},
        {"a first hit of 0 ms", {0}, 1, 0.0f},
        {"negative durations record nothing", {16, -5, 16}, 2, 62.5f},
    };
    for (const HitCase& c : cases) {
        Zorlet::FpsCounter counter;
        float last = 0.0f;
        for (int hit : c.hits)
            last = counter.hit(hit);
        EXPECT_EQ(counter.recordCount(), c.records) << c.name;
        EXPECT_FLOAT_EQ(counter.value(), c.value) << c.name;
        EXPECT_FLOAT_EQ(last, c.value) << c.name;
    }
}

TEST(FpsCounterTest, ShorterTimeoutKeepsTheNewestRecordsWithoutASignalWhenTheRateStays)
{
    Zorlet::FpsCounter counter;
    for (int i = 0; i < 80; ++i)
        counter.hit(20);
    ASSERT_EQ(counter.recordCount(), 50);
    ASSERT_FLOAT_EQ(counter.value(), 50.0f);
    QSignalSpy changed(&counter, &Zorlet::FpsCounter::valueChanged);
    counter.setProperty("timeout", 500);
    EXPECT_EQ(counter.timeout(), 500);
    // 25 records of 20 ms fill the 500 ms exactly, and 25 in 500 ms is the same 50 per second,
    // hence no signal.
    EXPECT_EQ(counter.recordCount(), 25);
    EXPECT_FLOAT_EQ(counter.property("value").toFloat(), 50.0f);
    EXPECT_EQ(changed.count(), 0);
}

TEST(FpsCounterTest, SignalsOnlyWhenTheRateChanges)
{
    Zorlet::FpsCounter counter;
    QSignalSpy changed(&counter, &Zorlet::FpsCounter::valueChanged);
    counter.hit(10);
    counter.hit(10);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FLOAT_EQ(changed.at(0).at(0).toFloat(), 100.0f);
    // Three events in 10 + 10 + 30 = 50 ms give 60 per second.
    counter.hit(30);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_FLOAT_EQ(changed.at(1).at(0).toFloat(), 60.0f);
    counter.reset();
    ASSERT_EQ(changed.count(), 3);
    EXPECT_FLOAT_EQ(changed.at(2).at(0).toFloat(), 0.0f);
    EXPECT_EQ(counter.recordCount(), 0);
    counter.reset();
    EXPECT_EQ(changed.count(), 3);
}

TEST(FpsCounterTest, MeasuringHitReadsTheInjectedClock)
{
    Zorlet::FpsCounter counter;
    int64_t now = 5000;
    counter.setClock([&now] { return now; });
    now += 25;
    // The first measured hit counts from setClock, so 25 ms here and 15 ms next total 40.
    counter.hit();
    now += 15;
    QMetaObject::invokeMethod(&counter, "hit");
    EXPECT_EQ(counter.totalTime(), 40);
    EXPECT_EQ(counter.totalEvents(), 2u);
    EXPECT_FLOAT_EQ(counter.value(), 50.0f);
    // A clock read after a pause longer than 32 bits of milliseconds still
    // gives one record, of the longest duration.
    now += int64_t(1) << 40;
    counter.hit();
    EXPECT_EQ(counter.recordCount(), 1);
    EXPECT_EQ(counter.totalTime(), std::numeric_limits<int32_t>::max());
}

} // namespace
