/*
 * Checks how the meter turns recorded operations into table rows, averages and a history for each
 * interval. Time stands still until a test moves the manual clock, so the 1000 ms sampling
 * interval ends exactly where the test wants it. A record is counted first; if the interval has
 * then passed, every row is sampled and its counters start again. Calling reset() starts the
 * clock, and without it the first record samples at once. The fixture counts both signals to show
 * when rows are added and samples taken.
 */
#include "StateTestSupport.h"

#include "state/PropertyPipeMeter.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace statetest;

namespace {

// Tests move time by adding to now; ticks and frequency stay 0, so the meter has to work from
// milliseconds alone.
class ManualClock : public HighPerformanceTimer::Clock
{
public:
    int64_t frequency() const noexcept override { return 0; }
    int64_t ticks() const noexcept override { return 0; }
    int64_t milliseconds() const noexcept override { return now.load(); }
    std::atomic<int64_t> now{100000};
};

class PropertyPipeMeterTest : public ::testing::Test
{
protected:
    PropertyPipeMeterTest()
    {
        // A lambda connected without a context object runs directly inside the emit, so the
        // counters are up to date when record() returns.
        QObject::connect(&meter, &PropertyPipeMeter::numEntriesChanged, [this] { ++entriesSignals; });
        QObject::connect(&meter, &PropertyPipeMeter::dataUpdated, [this] { ++dataSignals; });
    }

    void records(const char* path, int n, int32_t kind = PropertyPipeMeter::SetKind, int32_t size = 4)
    {
        for (int i = 0; i < n; ++i)
            meter.record(path, State::allocate(StateType::ByteArray, size), kind);
    }

    // Must stay above the meter, which is constructed with it and has to be destroyed first.
    ManualClock clock;
    PropertyPipeMeter meter{clock};
    int entriesSignals = 0;
    int dataSignals = 0;
};

} // namespace

TEST_F(PropertyPipeMeterTest, FirstRecordOfAPathAddsARowOnce)
{
    meter.reset();
    // A reset may announce itself through the same signal, so counting begins after it.
    entriesSignals = 0;
    records("/A", 3);
    EXPECT_EQ(entriesSignals, 1);
    records("/B", 1);
    EXPECT_EQ(entriesSignals, 2);
    EXPECT_EQ(meter.rowCount(), 2);
    EXPECT_EQ(meter.data(0, 0).toString(), QString("/A"));
    EXPECT_EQ(meter.data(1, 0).toString(), QString("/B"));
}

TEST_F(PropertyPipeMeterTest, DataOutsideTheTableIsEmptyOrInvalid)
{
    records("/A", 1);
    // A bad row gives an empty string, a bad column an invalid QVariant. The valid columns are 0
    // for the path, 1 for average bytes and 2 for average operations.
    EXPECT_EQ(meter.data(5, 0), QVariant(QString()));
    EXPECT_EQ(meter.data(-1, 1), QVariant(QString()));
    EXPECT_FALSE(meter.data(0, 3).isValid());
    EXPECT_TRUE(meter.history(9, PropertyPipeMeter::TotalCount).isEmpty());
}

TEST_F(PropertyPipeMeterTest, AClockNeverStartedSamplesAtTheFirstRecord)
{
    records("/A", 1, PropertyPipeMeter::ChangedKind, 12);
    EXPECT_EQ(dataSignals, 1);
    const QVector<int32_t> total = meter.history(0, PropertyPipeMeter::TotalBytes);
    ASSERT_EQ(total.size(), PropertyPipeMeter::HistoryLength);
    EXPECT_EQ(total.last(), 12);
    EXPECT_EQ(meter.history(0, PropertyPipeMeter::ChangedCount).last(), 1);
    EXPECT_EQ(meter.history(0, PropertyPipeMeter::SetCount).last(), 0);
}

TEST_F(PropertyPipeMeterTest, SamplesEveryEntryOnceAnIntervalHasPassed)
{
    meter.reset(); // starts the clock
    records("/A", 2, PropertyPipeMeter::MessageKind, 8);
    records("/B", 1, PropertyPipeMeter::SetKind, 4);
    // One millisecond short of the interval: the next record is counted but takes no sample.
    clock.now += 999;
    records("/B", 1, PropertyPipeMeter::ChangedKind, 4);
    EXPECT_EQ(dataSignals, 0);
    clock.now += 1;
    // The record that ends the interval belongs to it: "/A" reaches 3 operations and 2 * 8 + 2 =
    // 18 bytes.
    records("/A", 1, PropertyPipeMeter::SetKind, 2);
    EXPECT_EQ(dataSignals, 1);

    struct Case { int row; PropertyPipeMeter::Series series; int32_t expected; };
    const Case cases[] = {
        {0, PropertyPipeMeter::TotalCount, 3},   {0, PropertyPipeMeter::MessageCount, 2},
        {0, PropertyPipeMeter::SetCount, 1},     {0, PropertyPipeMeter::ChangedCount, 0},
        {0, PropertyPipeMeter::TotalBytes, 18},  {0, PropertyPipeMeter::MessageBytes, 16},
        {0, PropertyPipeMeter::SetBytes, 2},     {1, PropertyPipeMeter::TotalCount, 2},
        {1, PropertyPipeMeter::ChangedCount, 1}, {1, PropertyPipeMeter::SetCount, 1},
        {1, PropertyPipeMeter::ChangedBytes, 4}, {1, PropertyPipeMeter::MessageBytes, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(meter.history(c.row, c.series).last(), c.expected) << c.row << " " << c.series;
    // The interval's counters start again from zero.
    clock.now += 1000;
    // "/A" was idle in this interval and still gets a sample, a 0, which keeps the histories of
    // all rows aligned in time.
    records("/B", 1);
    EXPECT_EQ(meter.history(0, PropertyPipeMeter::TotalCount).last(), 0);
    EXPECT_EQ(meter.history(1, PropertyPipeMeter::TotalCount).last(), 1);
}

TEST_F(PropertyPipeMeterTest, AveragesFavourTheLastIntervalAndTruncate)
{
    meter.reset();
    records("/A", 7);
    clock.now += 1000;
    records("/A", 1); // 8 operations, 32 bytes in the interval
    // The average starts from 0, so the first sample gives 0 * 0.25 + 8 * 0.75 = 6 operations and
    // 32 * 0.75 = 24 bytes.
    EXPECT_EQ(meter.data(0, 2).toUInt(), 6u);
    EXPECT_EQ(meter.data(0, 1).toUInt(), 24u);
    records("/A", 7);
    clock.now += 1000;
    records("/A", 1);
    EXPECT_EQ(meter.data(0, 2).toUInt(), 7u);  // 6 * 0.25 + 8 * 0.75 = 7.5
    EXPECT_EQ(meter.data(0, 1).toUInt(), 30u); // 24 * 0.25 + 32 * 0.75
}

TEST_F(PropertyPipeMeterTest, HistoryKeepsTheLastSamples)
{
    meter.reset();
    // 88 samples more than the history holds. Sample i carries i bytes, so a value shows which
    // sample it is: 1 to 88 are pushed out and the oldest one left is 89.
    constexpr int Samples = PropertyPipeMeter::HistoryLength + 88;
    for (int i = 1; i <= Samples; ++i) {
        clock.now += 1000;
        records("/A", 1, PropertyPipeMeter::SetKind, i);
    }
    const QVector<int32_t> bytes = meter.history(0, PropertyPipeMeter::SetBytes);
    ASSERT_EQ(bytes.size(), PropertyPipeMeter::HistoryLength);
    EXPECT_EQ(bytes.first(), Samples - PropertyPipeMeter::HistoryLength + 1);
    EXPECT_EQ(bytes.last(), Samples);
}

TEST_F(PropertyPipeMeterTest, SwitchedOffIgnoresRecordsAndSwitchingOnResets)
{
    records("/A", 1);
    meter.setEnabled(false);
    EXPECT_FALSE(meter.isEnabled());
    // Ignored while off, yet the row recorded earlier stays readable.
    records("/B", 1);
    EXPECT_EQ(meter.rowCount(), 1);
    entriesSignals = 0;
    meter.setEnabled(true);
    EXPECT_EQ(meter.rowCount(), 0);
    EXPECT_EQ(entriesSignals, 1);
    meter.setEnabled(true); // no change: nothing happens
    EXPECT_EQ(entriesSignals, 1);
}

TEST_F(PropertyPipeMeterTest, ReceiverConnectedDirectlyMayReadTheMeter)
{
    int rowsSeen = -1;
    QVariant pathSeen;
    // Both receivers run inside record() and call back into the meter. If it emitted while holding
    // a non-recursive lock, this test would hang.
    QObject::connect(&meter, &PropertyPipeMeter::numEntriesChanged, [&] { rowsSeen = meter.rowCount(); });
    QObject::connect(&meter, &PropertyPipeMeter::dataUpdated, [&] { pathSeen = meter.data(0, 0); });
    records("/A", 1);
    EXPECT_EQ(rowsSeen, 1);
    EXPECT_EQ(pathSeen.toString(), QString("/A"));
}
