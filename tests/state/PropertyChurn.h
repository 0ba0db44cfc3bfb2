#pragma once
// The churn the stress tests put a state map through: threads picking random
// operations on a dozen overlapping paths until told to stop — reads, creates,
// retyping (which replaces translators), observers and filters coming and
// going, removals and full notifications. The four operations that go through
// the layer under test (setting a value, sending a message, messaging the
// watched counter, reading back) are the test's own.

#include "tests/state/StateTestSupport.h"

#include "state/StateMap.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace statetest {

class PassFilter : public Property::Filter
{
public:
    bool filter(int32_t, const State&) override
    {
        asked.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::atomic<int> asked{0};
};

struct ChurnOps
{
    std::function<void(std::mt19937& rng, const QByteArray& path)> set;
    std::function<void(const QByteArray& path)> message;
    std::function<void()> messageCounter;
    std::function<void(const QByteArray& path)> read;
};

inline QByteArray churnPath(unsigned i)
{
    return "/Stress/Deck" + QByteArray::number(i % 3) + "/P" + QByteArray::number(i);
}

// Runs threadCount threads for runTime; thread t adds and removes
// observers[2t] and observers[2t + 1] (which must outlive the call). Every
// filter a thread added is detached before it ends. Answers the operations done.
inline long runPropertyChurn(StateMap& map, const std::vector<Property::Observer*>& observers, const ChurnOps& ops,
                             int threadCount, std::chrono::milliseconds runTime)
{
    constexpr unsigned PathCount = 12;
    std::atomic<bool> stop{false};
    std::atomic<long> operations{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(1234u + unsigned(t));
            std::vector<vyr::ref_ptr<PassFilter>> filters;
            Property::Observer* mine[2] = {observers[size_t(2 * t)], observers[size_t(2 * t + 1)]};
            long done = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const QByteArray path = churnPath(rng() % PathCount);
                const unsigned op = rng() % 100;
                if (op < 20) {
                    map.property(path)->state();
                } else if (op < 30) {
                    vyr::ref_ptr<Property> p;
                    map.createProperty(p, path, makeInt(int32_t(rng() % 100)), rng() % 4 == 0);
                } else if (op < 45) {
                    ops.set(rng, path);
                } else if (op < 58) {
                    ops.message(path);
                } else if (op < 63) {
                    // Retyping replaces the translator while others use it.
                    map.property(path)->setValue(makeText("text"), true);
                } else if (op < 73) {
                    Property::Observer* o = mine[rng() % 2];
                    vyr::ref_ptr<Property> p = map.property(path);
                    if (rng() % 2)
                        p->addObserver(o);
                    else
                        p->removeObserver(o);
                } else if (op < 78) {
                    if (filters.size() < 4 && rng() % 2) {
                        filters.emplace_back(new PassFilter);
                        map.property(path)->addFilter(filters.back());
                    } else if (!filters.empty()) {
                        filters.back()->detach();
                        filters.pop_back();
                    }
                } else if (op < 80) {
                    map.removeProperty(path.constData());
                } else if (op < 81) {
                    map.notifyAllObservers();
                } else if (op < 90) {
                    ops.messageCounter();
                } else {
                    ops.read(path);
                }
                ++done;
            }
            for (auto& f : filters)
                f->detach();
            operations.fetch_add(done);
        });
    }
    std::this_thread::sleep_for(runTime);
    stop = true;
    for (auto& th : threads)
        th.join();
    return operations.load();
}

} // namespace statetest
