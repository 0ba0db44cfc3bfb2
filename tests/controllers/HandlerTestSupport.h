#pragma once
// The controller device handler with controllers the test plays: each fake
// controller is a non-echoing loopback pair listed under an input and an
// output name of the test's choosing; it answers the identity request sent
// to its output at once, only after the first wait, or never. The device
// manager lists them; their input ports feed the handler's MIDI entry. The
// analysis waits through a waiter that ends as soon as the outcome is known
// (an answer signalled, a controller that will not answer), so no test
// waits out the analysis's real timeouts.

#include "MIDIDeviceTestSupport.h"

#include "tests/devices/DeviceListTestSupport.h"
#include "controllers/ControllerDeviceHandler.h"
#include "controllers/MIDIListener.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrDeviceManagerLegacyHelper.h"
#include "devices/vyrHostCallback.h"
#include "engine/MidiBeatClockHandler.h"
#include "platform/AudioEndpointLister.h"
#include "platform/NullAudioEndpoint.h"
#include "state/RefcountedStateNode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <poll.h>

namespace handlertest {

using namespace assignmenttest;

enum class Answer { Now, Late, Never };

const std::vector<uint8_t> IdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

struct FakeController
{
    std::string pairName;
    std::string inName;
    std::string outName;
    Answer answer = Answer::Never;
    std::vector<uint8_t> answerBytes;
    std::shared_ptr<vyr::platform::MidiLoopback> loop;
};

// The clock input and sender side of the beat clock, recording what the handler attaches.
class ClockRecorder : public MidiBeatClockHandler
{
public:
    void transport(int) override {}
    void clockTick(double, double) override { ticks.fetch_add(1); }
    void setClockSender(MidiBeatClockSender* s) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        senders.push_back(s);
    }
    MidiBeatClockSender* last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return senders.empty() ? nullptr : senders.back();
    }
    std::mutex mutex;
    std::vector<MidiBeatClockSender*> senders;
    std::atomic<int> ticks{0};
};

// Hands what the started input ports deliver to the handler, as the host does.
class HandlerFeed : public vyrMidiListener
{
public:
    std::atomic<ControllerDeviceHandler*> handler{nullptr};
    void deviceMessage(vyrDevice* port, int count, const vyrMidiMessage* messages) override
    {
        if (ControllerDeviceHandler* h = handler.load())
            h->handleMidiInput(port, messages, count);
    }
};

class HandlerFixture : public InputAssignmentFixture
{
protected:
    QTemporaryDir folder;
    std::vector<FakeController> controllers;
    vyrHostCallback callback;
    devlist::HotPlug hot;
    vyrDeviceManagerPtr manager;
    std::vector<vyrMidiInDevicePtr> startedInputs;
    HandlerFeed feed;
    vyr::ref_ptr<RefcountedStateNode> engine, controlStates, controlStatesForFaders;
    vyr::ref_ptr<ClockRecorder> beatClock{new ClockRecorder};
    vyr::ref_ptr<ControllerDeviceHandler> handler;

    // The waiter's view of the request under way.
    std::mutex waitMutex;
    bool silent = false;
    FakeController* late = nullptr;
    FakeController* lateArmed = nullptr;

    void SetUp() override
    {
        InputAssignmentFixture::SetUp();
        engine = new RefcountedStateNode(nullptr, "Engine", map.get());
        controlStates = new RefcountedStateNode(engine.get(), "ControlStates", map.get());
        engine->addChild(controlStates.get());
        controlStatesForFaders = new RefcountedStateNode(engine.get(), "ControlStatesForFaders", map.get());
        engine->addChild(controlStatesForFaders.get());
        QDir().mkpath(folder.filePath("User"));
        QDir().mkpath(folder.filePath("Shipped/DeviceInfoFiles"));
        QDir().mkpath(folder.filePath("Shipped/PresetAssignmentFiles"));
    }

    void TearDown() override
    {
        stopInputs();
        // As the engine does at the quit: the devices close, and their worker
        // threads end, before the handler goes, so that no worker that still
        // handles a message holds the last reference to it.
        if (handler)
            handler->closeAllDevices();
        handler.reset();
        for (FakeController& c : controllers)
            c.loop->setSentHandler({});
        InputAssignmentFixture::TearDown();
    }

    void writeShipped(const QString& name, const QByteArray& bytes)
    {
        QFile f(folder.filePath("Shipped/" + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    void addController(const std::string& pair, const std::string& in, const std::string& out, Answer answer,
                       std::vector<uint8_t> answerBytes = {})
    {
        FakeController c{pair + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name(), in, out,
                         answer, std::move(answerBytes), nullptr};
        c.loop = vyr::platform::MidiLoopback::create(c.pairName, vyr::platform::MidiLoopback::Echo::Off);
        controllers.push_back(c);
    }

    // The device manager over the controllers, the handler, the inputs started.
    void makeHandler(AssignmentLearner* learner = nullptr)
    {
        auto lister = std::make_shared<vyr::platform::SnapshotAudioEndpointLister>();
        lister->setEndpoints({devlist::output("Null Output", "null-out")});
        vyrDeviceManager::Options options;
        options.endpoints = lister;
        options.hotPlugger = hot.plugger;
        options.midiPorts = [this](vyr::platform::MidiDirection d) {
            std::vector<vyr::platform::MidiPortInfo> ports;
            for (const FakeController& c : controllers) {
                const std::string& name = d == vyr::platform::MidiDirection::Input ? c.inName : c.outName;
                if (!name.empty())
                    ports.push_back({vyr::platform::MidiPortId::loopbackPair(c.pairName), name, c.pairName});
            }
            return ports;
        };
        manager = new vyrDeviceManager(&callback, options);
        for (FakeController& c : controllers) {
            FakeController* fake = &c;
            c.loop->setSentHandler([this, fake](const vyr::platform::MidiLoopback::Sent& sent) {
                if (!sent.isLong || sent.bytes != IdentityRequest)
                    return;
                std::lock_guard<std::mutex> lock(waitMutex);
                if (fake->answer == Answer::Now)
                    fake->loop->injectLong(fake->answerBytes);
                else if (fake->answer == Answer::Late)
                    late = fake;
                else
                    silent = true;
            });
        }
        handler = new ControllerDeviceHandler(engine.get(), map.get(), learner, beatClock.get(), timer.get(),
                                              manager.get());
        engine->addChild(handler.get());
        handler->setAssignmentPath(folder.filePath("Shipped"));
        handler->setUserAssignmentPath(folder.filePath("User"));
        handler->setMIDITranslatorPath(folder.filePath("Translators"));
        handler->setReactivateDelay(60000.0);
        handler->setAnswerWaiter([this](vyr::platform::AutoResetEvent& e, int32_t ms) { return wait(e, ms); });
        feed.handler.store(handler.get());
        for (const QString& name : vyrDeviceManagerLegacyHelper::getMidiInDeviceIds(manager.get())) {
            vyrMidiInDevicePtr in = manager->getMidiInDevice(name);
            ASSERT_TRUE(in && in->start(&feed)) << name.toStdString();
            startedInputs.push_back(in);
        }
    }

    void stopInputs()
    {
        for (const vyrMidiInDevicePtr& in : startedInputs)
            in->stop();
        startedInputs.clear();
        feed.handler.store(nullptr);
    }

    // Ends once the outcome of the request is known (20 s: a failure guard).
    bool wait(vyr::platform::AutoResetEvent& e, int32_t ms)
    {
        if (ms == ControllerDeviceHandler::LateAnswerWaitMs) {
            FakeController* fake = nullptr;
            {
                std::lock_guard<std::mutex> lock(waitMutex);
                std::swap(fake, lateArmed);
            }
            if (!fake)
                return false;
            fake->loop->injectLong(fake->answerBytes);
            return pollEvent(e, 20000);
        }
        for (int i = 0; i < 2000; ++i) {
            if (pollEvent(e, 10))
                return true;
            std::lock_guard<std::mutex> lock(waitMutex);
            if (silent) {
                silent = false;
                return false;
            }
            if (late) {
                lateArmed = late;
                late = nullptr;
                return false;
            }
        }
        return false;
    }

    static bool pollEvent(vyr::platform::AutoResetEvent& e, int ms)
    {
        pollfd fd{e.fd(), POLLIN, 0};
        return ::poll(&fd, 1, ms) > 0 && e.consume();
    }

    vyr::ref_ptr<Property> handlerProperty(const QByteArray& leaf)
    {
        return map->property("/Engine/ControllerDevicesControl/" + leaf);
    }
    vyr::ref_ptr<Property> deviceProperty(const QString& name)
    {
        return map->property("/Engine/ControllerDevicesControl/MIDIDevices/" + name.toUtf8());
    }
    MIDIDevice* deviceOf(int input)
    {
        const auto devices = handler->openMIDIDevices();
        const auto it = devices.find(input);
        return it == devices.end() ? nullptr : it->second;
    }
};

} // namespace handlertest
