// Replacing the device a MIDI listener forwards to while a delivery is still
// inside the old one.
#include "InputAssignmentTestSupport.h"

#include "controllers/MIDIListener.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <time.h>

using namespace assignmenttest;

namespace {

// A device whose receive stays inside until the test lets it go.
class HoldingDevice : public MIDIDevice
{
public:
    HoldingDevice(Key key, StateMap* map)
        : MIDIDevice(key, 1, QStringLiteral("Holding Controller"), map, nullptr, nullptr, nullptr, nullptr)
    {
    }

    // Waiting gives up the mutex, which is what lets waitInside and release get in while the
    // delivery stays here. The condition is tested before sleeping, so a release that came first
    // is not missed.
    void receive(vyrMidiInDevice*, const vyrMidiMessage&) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        inside = false;
    }

    void waitInside()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    // Guards both flags. The two kinds of waiter share one condition variable, so changes are
    // announced with notify_all and each waiter checks its own flag.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
};

// Measures processor time of the calling thread, not elapsed time, so sleeping adds almost
// nothing. Both readings must be taken on the thread being measured.
double threadCpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

class MIDIListenerThreadTest : public InputAssignmentFixture
{
};

} // namespace

TEST_F(MIDIListenerThreadTest, SetDeviceSleepsUntilTheLastDeliveryLeavesTheOldDevice)
{
    std::unique_ptr<HoldingDevice> device(new ZorletTimer::Receiver<HoldingDevice>(map.get()));
    MIDIListener listener(nullptr, 0);
    listener.setDevice(device.get());
    listener.setMode(MIDIListener::Forward);

    std::thread delivery([&] { listener.handleMessage(nullptr, vyrMidiMessage::controlChange(0, 7, 1)); });
    // Without this wait the device could be replaced before the delivery had entered it, and there
    // would be nothing to wait for.
    device->waitInside();

    std::atomic<bool> returned{false};
    std::atomic<double> cpu{0.0};
    std::thread replacing([&] {
        const double start = threadCpuMilliseconds();
        listener.setDevice(nullptr);
        cpu.store(threadCpuMilliseconds() - start);
        returned.store(true);
    });
    // However long the delivery stays, setDevice neither returns early nor
    // burns the processor while it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned.load());
    // The new device is already visible while setDevice still waits for the old one to empty.
    EXPECT_EQ(listener.device(), nullptr);
    // The release must come before the joins, since both threads are blocked until the delivery
    // leaves.
    device->release();
    replacing.join();
    delivery.join();
    EXPECT_TRUE(returned.load());
    // A wait that spun for the 300 milliseconds could use about that much processor time, far
    // above the limit of 30.
    EXPECT_LT(cpu.load(), 30.0) << "processor milliseconds spent waiting for the delivery";

    // Nothing inside: it returns at once, and the old device may go.
    listener.setDevice(device.get());
    listener.setDevice(nullptr);
    device.reset();
}

// There is no expectation here: a lost wake-up would show as a setDevice that never returns.
TEST_F(MIDIListenerThreadTest, ConcurrentDeliveriesAndDeviceSwitchesNeverLoseAWakeUp)
{
    std::unique_ptr<RecordingMIDIDevice> a(new ZorletTimer::Receiver<RecordingMIDIDevice>(map.get()));
    std::unique_ptr<RecordingMIDIDevice> b(new ZorletTimer::Receiver<RecordingMIDIDevice>(map.get()));
    MIDIListener listener(nullptr, 0);
    listener.setMode(MIDIListener::Forward);
    std::atomic<bool> done{false};
    std::vector<std::thread> deliveries;
    for (int t = 0; t < 2; ++t)
        deliveries.emplace_back([&] {
            while (!done.load())
                listener.handleMessage(nullptr, vyrMidiMessage::controlChange(0, 7, 1));
        });
    // The device cycles through none, a and b, so switches between two devices occur as well as
    // switches from and to none.
    for (int i = 0; i < 20000; ++i)
        listener.setDevice(i % 3 == 0 ? nullptr : i % 3 == 1 ? a.get() : b.get());
    // Once this returns no delivery is left inside a or b. The threads keep calling the listener
    // until done is set, so they are joined before it is destroyed.
    listener.setDevice(nullptr);
    done.store(true);
    for (std::thread& t : deliveries)
        t.join();
}
