#pragma once
// A MIDI device wired the way the program wires it, with the test playing
// the controller: a loopback pair that does not echo (the test injects what
// the controller sends and reads what the program sent), the input port
// feeding the device, the output port paired with it, and the assignments'
// world of InputAssignmentFixture. Waiting is for events (a property
// change), bounded only as a failure guard.

#include "InputAssignmentTestSupport.h"

#include "controllers/ControllerDeviceHandler.h"
#include "controllers/MIDIDevice.h"
#include "controllers/MIDIInputAssignment.h"
#include "controllers/MIDIPortFeed.h"
#include "devices/midiInDevice.h"
#include "devices/midiOutDevice.h"
#include "platform/MidiLoopback.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace assignmenttest {

using PortFeed = MIDIPortFeed;

// Counts a property's changes (not the call made when it starts observing)
// and lets a test wait for a count. With hold(), the first change blocks
// the changing thread until release().
class PropertyWatch : public Property::Observer
{
public:
    explicit PropertyWatch(Property* p)
    {
        p->addObserver(this);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changes = 0;
        m_started = true;
    }
    ~PropertyWatch() override
    {
        release();
        stopObserving();
    }

    void stateChanged(Property*) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_started)
            return;
        ++m_changes;
        m_cv.notify_all();
        if (m_holdNext) {
            m_holdNext = false;
            m_held = true;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return !m_held; });
        }
    }

    int changes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }
    // True once the count reached n (false after 20 s: a failure, not a timing).
    bool waitFor(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_changes >= n; });
    }
    // The next change holds its thread until release.
    void hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdNext = true;
    }
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_held; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_holdNext = false;
        m_cv.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_changes = 0;
    bool m_started = false;
    bool m_holdNext = false;
    bool m_held = false;
};

// The clock input of a device, recording what reaches it.
class RecordingClock : public MidiBeatClockHandler
{
public:
    void transport(int kind) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        transports.push_back(kind);
    }
    void clockTick(double, double) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++ticks;
    }
    void setClockSender(MidiBeatClockSender*) override {}

    std::mutex mutex;
    int ticks = 0;
    std::vector<int> transports;
};

// An output assignment's stand-in: counts the re-sends the device asks for.
class CountingOutput : public Assignment
{
public:
    CountingOutput(StateMap* map, ControllerDevice* device, int32_t number)
        : Assignment(1, number, QStringLiteral("Controller"), map, device)
    {
    }
    ~CountingOutput() override { detachObservers(); }
    void conditionChanged() override { resends.fetch_add(1); }
    std::atomic<int> resends{0};
};

inline uint32_t packed(int b0, int b1, int b2)
{
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16;
}

class MIDIDeviceFixture : public InputAssignmentFixture
{
protected:
    std::string pairName;
    std::shared_ptr<vyr::platform::MidiLoopback> pair;
    vyr::ref_ptr<midiInDevice> in;
    vyrMidiOutDevicePtr out;
    vyr::ref_ptr<ControllerDeviceHandler> handler;
    std::unique_ptr<MIDIDevice> device;
    std::unique_ptr<PortFeed> feed;
    vyr::ref_ptr<Property> syncTarget;
    std::unique_ptr<PropertyWatch> syncWatch;
    int syncs = 0;
    int nextNumber = 2;

    void SetUp() override
    {
        InputAssignmentFixture::SetUp();
        pairName = std::string("midi-device-")
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        pair = vyr::platform::MidiLoopback::create(pairName, vyr::platform::MidiLoopback::Echo::Off);
        const auto id = vyr::platform::MidiPortId::loopbackPair(pairName);
        in = vyr::ref_ptr<midiInDevice>(new midiInDevice(id, QStringLiteral("Midi::In::Test")));
        out = vyrMidiOutDevicePtr(new midiOutDevice(id, QStringLiteral("Midi::Out::Test")));
        handler = vyr::ref_ptr<ControllerDeviceHandler>(
            new ControllerDeviceHandler(nullptr, map, nullptr, nullptr, timer, nullptr));
        makeDevice();
    }

    void TearDown() override
    {
        destroyDevice();
        syncWatch.reset();
        InputAssignmentFixture::TearDown();
    }

    // With a learner the sentinel tells its expression, so no learn takes it.
    void makeDevice(AssignmentLearner* learner = nullptr, MIDIDeviceInfo info = MIDIDeviceInfo())
    {
        device.reset(new ZorletTimer::Receiver<MIDIDevice>(1, QString::fromStdString(pairName), map, learner, timer,
                                                           nullptr, handler));
        feed.reset(new PortFeed(device.get()));
        info.outputPort = out;
        device->setDeviceInfo(info);
        ASSERT_TRUE(in->start(feed.get()));
        // The sentinel: a note on channel 16 that toggles a property of its own.
        syncTarget = target("/Test/Sync", makeTwoStateState(0, 0, "Off", "On"));
        MIDIInputAssignment* s = device->createInputAssignment(1000, nullptr, QString());
        s->setMessage(MIDIMessageKind::Note, 127, -1, 15);
        s->setButtonInteraction(ButtonInteractionType::ToggleValues);
        s->setDestinationPath("/Test/Sync");
        if (learner)
            s->setTellExpression(true);
        device->rebuildAssignmentTables();
        syncWatch.reset(new PropertyWatch(syncTarget.get()));
        syncs = 0;
    }

    // Ports first: nothing feeds the device once it goes.
    void destroyDevice()
    {
        if (in)
            in->stop();
        device.reset();
        feed.reset();
    }

    // Everything injected so far has been applied: the sentinel, injected
    // last, is applied last.
    void sync()
    {
        pair->injectShort(packed(0x9F, 127, 127));
        pair->flush();
        ASSERT_TRUE(syncWatch->waitFor(++syncs)) << "the device did not apply its input";
    }

    void inject(int b0, int b1, int b2) { pair->injectShort(packed(b0, b1, b2)); }

    MIDIInputAssignment* addAssignment(int32_t type, int32_t index, int32_t channel, int32_t controllerType,
                                       const char* destination)
    {
        MIDIInputAssignment* a = device->createInputAssignment(nextNumber, nullptr, QString());
        nextNumber += 2;
        a->setMessage(type, index, -1, channel);
        a->setControllerType(controllerType);
        a->setDestinationPath(destination);
        device->rebuildAssignmentTables();
        return a;
    }

    // What the program sent, short messages as "B0 07 7F", long ones "F0 ... F7".
    QStringList sent()
    {
        QStringList out;
        for (const auto& s : pair->takeSent()) {
            QStringList bytes;
            size_t n = s.bytes.size();
            // A short message shows its three packed bytes: keep those of its kind.
            if (!s.isLong)
                n = std::min(n, size_t(std::max(1, vyr::platform::midiMessageLength(s.bytes[0]))));
            for (size_t i = 0; i < n; ++i)
                bytes << QString::asprintf("%02X", s.bytes[i]);
            out << bytes.join(' ');
        }
        return out;
    }
};

} // namespace assignmenttest
