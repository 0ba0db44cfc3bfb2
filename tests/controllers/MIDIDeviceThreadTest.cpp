// The MIDI device under concurrent use, for the ThreadSanitizer stage; and
// its input road fed at random, as outside input can be.
#include "MIDIDeviceTestSupport.h"

#include <atomic>
#include <random>
#include <thread>

using namespace assignmenttest;

namespace {

class MIDIDeviceThreadTest : public MIDIDeviceFixture
{
};

const char* const Destinations[] = {"/Engine/Deck1/Mixer/Volume", "/Engine/Deck2/Mixer/Volume",
                                    "/Engine/Deck1/Deck/Play", "/Engine/Deck2/Deck/Play"};

} // namespace

TEST_F(MIDIDeviceThreadTest, PortFloodWhileAssignmentsComeAndGoInputTogglesAndTheDeviceIsDeleted)
{
    std::atomic<bool> done{false};
    // The controller: faders, encoders, buttons, pitch and clock, as fast as it can.
    std::thread flood([&] {
        std::mt19937 random(1);
        while (!done.load()) {
            const int channel = int(random() % 3);
            switch (random() % 5) {
            case 0: inject(0xB0 | channel, 7, int(random() % 128)); break;
            case 1: inject(0xB0 | channel, 16, 1 + int(random() % 3)); break;
            case 2: inject(0x90 | channel, 36, int(random() % 2) * 127); break;
            case 3: inject(0xE0 | channel, int(random() % 128), int(random() % 128)); break;
            default: pair->injectShort(0xF8); break;
            }
        }
    });
    // Input switched off and on, as the handler does around loading.
    std::thread toggle([&] {
        while (!done.load()) {
            device->setInputEnabled(false);
            std::this_thread::yield();
            device->setInputEnabled(true);
        }
    });
    // Feedback sent from another thread.
    std::thread feedback([&] {
        int i = 0;
        while (!done.load())
            device->sendControlChange(0, 40, i++ & 0x7F);
    });

    std::mt19937 random(2);
    std::vector<MIDIInputAssignment*> live;
    for (int round = 0; round < 300; ++round) {
        const int kind = int(random() % 4);
        MIDIInputAssignment* a = device->createInputAssignment(nextNumber, nullptr, QString());
        nextNumber += 2;
        a->setMessage(kind == 3 ? MIDIMessageKind::PitchWheel
                                : kind == 2 ? MIDIMessageKind::Note : MIDIMessageKind::ControlChange,
                      kind == 1 ? 16 : kind == 2 ? 36 : 7, -1, int(random() % 3) - 1);
        a->setControllerType(kind == 1 ? MIDIControllerType::Relative
                                       : kind == 2 ? MIDIControllerType::Button : MIDIControllerType::Fader);
        a->setDirectFeedbackIndex(random() % 2 ? 41 : -1);
        a->setDestinationPath(Destinations[random() % 4]);
        device->rebuildAssignmentTables();
        live.push_back(a);
        if (live.size() > 6) {
            const size_t which = random() % live.size();
            if (random() % 2)
                device->removeInputAssignment(live[which]);
            else
                device->removeAssignment(live[which]->nodePath());
            live.erase(live.begin() + long(which));
        }
        if (round % 100 == 99) {
            device->clearAssignments(false);
            live.clear();
        }
    }

    // Deleted with messages still in its buffers and threads still sending.
    in->stop();
    done.store(true);
    toggle.join();
    feedback.join();
    device.reset();
    flood.join();
}

TEST_F(MIDIDeviceThreadTest, RebuildAskedForInsideADispatchWaitsForIt)
{
    // An observer of the destination changes the assignment's own message on
    // the worker, inside the dispatch: the rebuild follows the dispatch
    // instead of locking the device a second time.
    MIDIInputAssignment* a =
        addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    a->setSoftTakeOver(false);
    struct Mover : Property::Observer
    {
        MIDIInputAssignment* assignment = nullptr;
        bool armed = false;
        void stateChanged(Property*) override
        {
            if (armed) {
                armed = false;
                assignment->setInputIndex1(8);
            }
        }
    } mover;
    mover.assignment = a;
    volume[0]->addObserver(&mover);
    mover.armed = true;
    inject(0xB0, 7, 127);
    sync();
    EXPECT_EQ(a->inputIndex1(), 8);
    inject(0xB0, 8, 0);
    sync();
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);
    mover.stopObserving();
}

TEST_F(MIDIDeviceThreadTest, RandomInputNeverReachesAssignmentsMalformed)
{
    // Seeded: bytes of every kind, lengths 0 to 5, through receive as a port
    // (or a plug-in) could hand them over.
    MIDIInputAssignment* fader =
        addAssignment(MIDIMessageKind::ControlChange, 7, -1, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    fader->setSoftTakeOver(false);
    addAssignment(MIDIMessageKind::ControlChange, 16, -1, MIDIControllerType::Relative, "/Engine/Deck2/Mixer/Volume");
    addAssignment(MIDIMessageKind::NoteRange, 120, -1, MIDIControllerType::KeyboardRange, "/Engine/Deck3/Mixer/Volume");
    addAssignment(MIDIMessageKind::PitchWheel, 0, -1, MIDIControllerType::Fader, "/Engine/Deck4/Mixer/Volume");
    addAssignment(MIDIMessageKind::Aftertouch, 5, -1, MIDIControllerType::Fader, "/Engine/Deck1/Deck/Play");
    addAssignment(MIDIMessageKind::ProgramChange, 0, -1, MIDIControllerType::Fader, "/Engine/Deck2/Deck/Play");
    addAssignment(MIDIMessageKind::ChannelPressure, 0, -1, MIDIControllerType::Fader, "/Engine/Deck3/Deck/Play");
    vyr::ref_ptr<RecordingClock> clock(new RecordingClock);
    device->setClockInput(clock);

    std::mt19937 random(48);
    for (int i = 0; i < 50000; ++i) {
        vyrMidiMessage m;
        const int length = int(random() % 6);
        for (int b = 0; b < length; ++b) {
            uint8_t byte = uint8_t(random());
            if (b == 0 && random() % 3 != 0)
                byte |= 0x80;
            else if (b > 0 && random() % 10 != 0)
                byte &= 0x7F;
            m.bytes.push_back(byte);
        }
        m.time = double(i) * 0.001;
        device->receive(nullptr, m);
    }
    // Every count is settled: what was stored has been read.
    sync();
    EXPECT_EQ(device->pendingInput(), 0);
    for (int d = 0; d < 4; ++d) {
        const float v = value(volume[d]);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // The fader still answers.
    inject(0xB0, 7, 127);
    sync();
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);
}
