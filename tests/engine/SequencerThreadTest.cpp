// The beat clock with its real sender thread on the real millisecond
// counter: an audio thread moving and following it, a MIDI thread flooding
// its input and the main thread swapping and detaching outputs that are
// deleted as soon as they are swapped out. Run under ThreadSanitizer.

#include "SequencerRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

using namespace clocktest;

namespace {

// Fails loudly when used after it was swapped out and deleted.
struct CheckedOutput : RecordingOutput
{
    ~CheckedOutput() override { alive.store(false); }
    void sendClock() override { check(); RecordingOutput::sendClock(); }
    void sendStart() override { check(); RecordingOutput::sendStart(); }
    void sendStop() override { check(); RecordingOutput::sendStop(); }
    void check() const
    {
        if (!alive.load())
            ADD_FAILURE() << "an output was used after it was detached";
    }
    std::atomic<bool> alive{true};
};

} // namespace

TEST(SequencerThreadTest, ReceiverSwapsAndMidiFloodsWhileTheClockRuns)
{
    vyr::ref_ptr<EngineListener> listener(new EngineListener(nullptr));
    vyr::ref_ptr<PlayingFacade> facade(new PlayingFacade);
    vyr::ref_ptr<Sequencer> clock(new Sequencer(listener.get(), facade.get()));
    facade->playing[0] = true;
    std::atomic<bool> done{false};

    std::thread audio([&] {
        listener->markAudioThread();
        double phase = 0.0;
        for (int i = 0; !done.load(); ++i) {
            clock->advance();
            phase = std::fmod(phase + 0.003, 1.0);
            clock->syncToMaster(i % 1000 < 800 ? 0 : -1, i % 50 == 0 ? -2.0 : 124.0, phase, 0.001, 125.0, 3.0,
                                false);
            std::this_thread::yield();
        }
    });
    std::thread midi([&] {
        double t = 1.0;
        for (int i = 0; !done.load(); ++i) {
            if (i % 500 == 0)
                clock->transport(i % 1000 == 0 ? 0 : 1);
            clock->clockTick(t, 0.0);
            t += 0.02;
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });

    std::unique_ptr<CheckedOutput> current;
    for (int round = 0; round < 200; ++round) {
        std::unique_ptr<CheckedOutput> next(new CheckedOutput);
        if (round % 10 == 9) {
            clock->setClockSender(nullptr);
            next.reset();
        } else {
            clock->setClockSender(next.get());
        }
        current = std::move(next);   // the old output is deleted at once
        if (round % 20 == 0)
            clock->setStartRequest(1);
        if (round % 30 == 0)
            clock->sendStop();
        clock->setOutputPhaseOffset((round % 5) * 0.01);
        clock->setClockSourceDeck(round % 3 - 1, false);
        std::this_thread::yield();
    }
    done = true;
    audio.join();
    midi.join();
    clock->setClockSender(nullptr);
    listener->deliverDeferred();
    EXPECT_FALSE(clock->sender()->isRunning());
}
