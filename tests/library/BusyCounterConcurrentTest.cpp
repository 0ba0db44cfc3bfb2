// The library's busy counter stepped from several threads at once, through
// guards (the translator's messages) and through the state channel: no
// step is lost.
#include "library/BusyCounterGuard.h"
#include "state/ZorletStateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

// Four threads step one integer property 5000 times each, first up and then down, half of them by
// holding guards and half by sending delta messages through the map. The arrived count and the
// release flag part the two phases, so the main thread reads the total while nobody is stepping. A
// step lost on the way up or down shows as a total other than 20000 or 0.
TEST(BusyCounterConcurrentTest, GuardsAndChannelStepsFromManyThreadsAllCount)
{
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    vyr::ref_ptr<Property> busy;
    map->createProperty(busy, "/Engine/Browser/Busy",
                        makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
                        true);
    ASSERT_TRUE(busy->translator<IntegerTranslator>());
    auto count = [&] { return busy->translator<IntegerTranslator>()->value(); };

    constexpr int Threads = 4;
    constexpr int Steps = 5000;
    std::atomic<int> arrived{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // Half the threads hold guards, half step through the channel, as
            // a peer's messages arrive.
            std::vector<std::unique_ptr<BusyCounterGuard>> held;
            for (int i = 0; i < Steps; ++i) {
                if (t % 2 == 0)
                    held.emplace_back(new BusyCounterGuard(busy));
                else
                    map->modify("/Engine/Browser/Busy", makeIntegerDeltaMessage(1));
            }
            arrived.fetch_add(1);
            // Keeps early finishers from counting down before the main thread has read the full
            // total.
            while (!release.load())
                std::this_thread::yield();
            for (int i = 0; i < Steps; ++i) {
                if (t % 2 == 0)
                    held.pop_back();
                else
                    map->modify("/Engine/Browser/Busy", makeIntegerDeltaMessage(-1));
            }
        });
    }
    while (arrived.load() < Threads)
        std::this_thread::yield();
    // This check has to stay non-fatal: an early return would skip the release and the joins, and
    // destroying a joinable std::thread terminates the process.
    EXPECT_EQ(count(), Threads * Steps);
    release.store(true);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(count(), 0);
}
