// The handler under threads: MIDI floods the inputs while rescans run on a
// thread of their own (as the engine's device-list refresh does) and the
// main thread switches device properties and runs the idle pass. Run under
// ThreadSanitizer by the test script.
#include "HandlerTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace handlertest;

namespace {

class ControllerDeviceHandlerThreadTest : public HandlerFixture
{
};

TEST_F(ControllerDeviceHandlerThreadTest, MidiFloodsWhileRescansAndDeviceSwitchesRun)
{
    addController("a", "Pad A", "Pad A", Answer::Never);
    addController("b", "Pad B", "Pad B", Answer::Never);
    makeHandler();
    handler->analyseDevices(true);
    ASSERT_EQ(handler->openMIDIDevices().size(), 2u);
    for (int input = 0; input < 2; ++input) {
        MIDIDevice* device = deviceOf(input);
        MIDIInputAssignment* a = device->createInputAssignment(2, nullptr, QString());
        a->setMessage(MIDIMessageKind::ControlChange, 7, -1, 0);
        a->setControllerType(MIDIControllerType::Fader);
        a->setDestinationPath(QStringLiteral("/Engine/Deck%1/Mixer/Volume").arg(input + 1));
        device->rebuildAssignmentTables();
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> floods;
    for (FakeController& c : controllers) {
        auto loop = c.loop;
        floods.emplace_back([loop, &stop] {
            for (int i = 0; !stop.load(); ++i)
                loop->injectShort(packed(0xB0, 7, i % 128));
        });
    }
    std::thread rescans([this] {
        for (int i = 0; i < 4; ++i)
            handler->rescanDevices();
    });
    const QStringList names = {"Midi::In::Pad A", "Midi::In::Pad B"};
    for (int i = 0; i < 200; ++i) {
        const vyr::ref_ptr<Property> p = deviceProperty(names[i % 2]);
        p->translator<TwoStateTranslator>()->setValue((i / 2) % 2 ? 1.0f : 0.0f, ChangeSource::Internal,
                                                      ChangeKind::Plain);
        timer->idlePass();
    }
    rescans.join();
    stop.store(true);
    for (std::thread& t : floods)
        t.join();
    for (FakeController& c : controllers)
        c.loop->flush();
    timer->idlePass();
    // After the last rescan both inputs are open again and take input.
    EXPECT_EQ(handler->openMIDIDevices().size(), 2u);
    EXPECT_GT(handler->calls().midiMessages, 0);
}

} // namespace
