// A controller played over a non-echoing loopback pair, reaching the engine
// the way the application wires it: the host starts the MIDI input and hands
// what arrives to the audio client, the client to the engine, the engine to
// its controller device handler; the null audio device runs the engine all
// the while. The controller answers the identity request at once.

#include "tests/devices/HostTestSupport.h"
#include "EventLoopWait.h"
#include "MachineLoad.h"

#include "app/ZorletClient.h"
#include "app/ZorletEngine.h"
#include "controllers/AssignmentLearner.h"
#include "core/EngineState.h"
#include "controllers/ControllerDeviceHandler.h"
#include "controllers/MIDIDevice.h"
#include "controllers/MIDIInputAssignment.h"
#include "controllers/MIDIOutputAssignment.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "devices/vyrHost.h"
#include "engine/Device.h"
#include "engine/EngineWrapper.h"
#include "engine/MClockSender.h"
#include "engine/Sequencer.h"
#include "devices/vyrMidiMessage.h"
#include "platform/MidiLoopback.h"
#include "resources/BuiltinResources.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"
#include "vfs/vyrVfs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace vyr::platform;

namespace {

const std::vector<uint8_t> IdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
const std::vector<uint8_t> IdentityAnswer = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x33, 0xF7};
// The pad's fader is deck 1's channel fader.
const char* const FaderPath = "/Engine/Deck1/Mixer/Volume";

uint32_t packed(int b0, int b1, int b2)
{
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16;
}

ExternalControllerTranslator* controllerOf(const vyr::ref_ptr<Property>& p)
{
    return ExternalControllerTranslator::of(p->translator().get());
}

class ControllerEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerBuiltinResources());
        ASSERT_TRUE(dir.isValid());
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
        QDir().mkpath(dir.filePath("app/Constants"));
        QFile constants(dir.filePath("app/Constants/Constants.txt"));
        ASSERT_TRUE(constants.open(QIODevice::WriteOnly | QIODevice::Truncate));
        constants.write("/Constants/LimiterActive\tTrue\n/Constants/NumFX\t2\n");
        constants.close();
        // What learning a control change makes of it.
        QDir().mkpath(dir.filePath("app/AssignmentFiles"));
        QFile defaults(dir.filePath("app/AssignmentFiles/DefaultAssignments.xml"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly | QIODevice::Truncate));
        defaults.write("<Defaults><DefaultPath><CCAssignment><ContinuousValue ControllerType=\"Fader\" SoftTakeOver=\"Off\"/>"
                       "</CCAssignment></DefaultPath></Defaults>");
        defaults.close();
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.setValue(QStringLiteral("ApplicationPath"), dir.filePath("app"));
        settings.sync();

        // The application's factory: assignments keep their settings in translators of their own.
        rig.map = new ZorletStateMap(translators.get(), nullptr);
        pairName = std::string("e2e-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        controller = MidiLoopback::create(pairName, MidiLoopback::Echo::Off);
        controller->setSentHandler([this](const MidiLoopback::Sent& sent) {
            if (sent.isLong && sent.bytes == IdentityRequest)
                controller->injectLong(IdentityAnswer);
        });
        // The null device runs on its real-time clock for as long as the test.
        hosttest::EndpointSetup setup;
        setup.periods = 0;
        card = hosttest::makeEndpoint("Card", "id-card", setup);
        rig.lister->setEndpoints({card.listed});
        rig.lister->setDefault(AudioFlow::Render, card.listed);
    }

    void TearDown() override
    {
        host.reset();
        client.reset();
        controller->setSentHandler({});
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.remove(QStringLiteral("ApplicationPath"));
        settings.sync();
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    // Host, client and engine, started in the application's order.
    void start()
    {
        host = std::make_unique<vyrHost>(rig.paths(), rig.map.get(), [this](vyrDeviceCallback* callback) {
            vyrDeviceManager::Options options;
            options.endpoints = rig.lister;
            options.hotPlugger = rig.hot.plugger;
            options.midiPorts = [this](MidiDirection) {
                return std::vector<MidiPortInfo>{{MidiPortId::loopbackPair(pairName), "Pad", pairName}};
            };
            return new vyrDeviceManager(callback, options);
        });
        vfs = new vyrVfs;
        client.reset(new ZorletClient(host.get(), vfs, rig.map.get(), host->deviceManager()));
        client->setEngineFactory([this](StateMap* map, ZorletTimer* timer, vyrDeviceManager* manager) {
            engine = new ZorletTimer::Receiver<ZorletEngine>(map, timer, manager);
            return vyr::ref_ptr<IZorletEngine>(engine.get());
        });
        host->initDeviceIdentifier();
        client->initEngine(nullptr, nullptr);
    }

    // The user's mapping of the pad: CC 7 drives the channel fader, which is sent back as CC 7.
    QString writeMapping()
    {
        const QString folder = dir.filePath("data/BRUSEC/Vesklin/UserAssignmentFiles");
        QDir().mkpath(folder);
        const QString file = QDir(folder).filePath("Midi::In::PadAssignments.xml");
        QFile mapping(file);
        EXPECT_TRUE(mapping.open(QIODevice::WriteOnly));
        mapping.write(QByteArray("<!DOCTYPE ZorletMIDIDeviceAssignments>\n<ZorletMIDIDeviceAssignments>\n"
                                 " <ZorletMIDIInputAssignment DestinationPath=\"")
                      + FaderPath
                      + "\" ControllerType=\"Fader\" SoftTakeOver=\"True\" InputType=\"ControlChange\""
                        " InputIndex1=\"7\" InputChannel=\"0\"/>\n <ZorletMIDIOutputAssignment SourcePath=\""
                      + FaderPath
                      + "\" Mode=\"ShowValue\" OutputType=\"ControlChange\" OutputIndex=\"7\" OutputChannel=\"0\"/>\n"
                        "</ZorletMIDIDeviceAssignments>\n");
        return file;
    }

    ControllerDeviceHandler* handler() { return engine->controllerDeviceHandler(); }
    MIDIDevice* pad()
    {
        const auto devices = handler()->openMIDIDevices();
        const auto it = devices.find(0);
        return it == devices.end() ? nullptr : it->second;
    }
    uint64_t audioFrames() { return card.inner->stats().framesRendered.load(); }
    void move(int cc, int value) { controller->injectShort(packed(0xB0, cc, value)); }
    bool sentControlChange(int cc)
    {
        for (const MidiLoopback::Sent& s : controller->takeSent())
            if (!s.isLong && s.bytes.size() >= 2 && s.bytes[0] == 0xB0 && s.bytes[1] == cc)
                return true;
        return false;
    }
    vyr::ref_ptr<Property> property(const char* path) { return rig.map->property(path); }

    QTemporaryDir dir;
    QByteArray previousDataHome;
    std::string pairName;
    std::shared_ptr<MidiLoopback> controller;
    vyr::ref_ptr<TranslatorFactory> translators{new ZorletTranslatorFactory};
    hosttest::Rig rig{"e2e"};
    hosttest::Endpoint card;
    vyr::ref_ptr<vyrVfs> vfs;
    std::unique_ptr<vyrHost> host;
    std::unique_ptr<ZorletClient> client;
    vyr::ref_ptr<ZorletEngine> engine;
};

} // namespace

TEST_F(ControllerEndToEndTest, FaderMovesTheChannelVolumeAndItsChangeIsSentBackThroughHostClientAndEngine)
{
    const QString file = writeMapping();
    start();
    ASSERT_TRUE(waitFor([&] { return audioFrames() > 0; }));
    ASSERT_TRUE(pad());
    EXPECT_EQ(handler()->pairedOutputs().size(), 1u);
    ASSERT_EQ(pad()->inputAssignments().size(), 1);
    EXPECT_EQ(getUserAssignmentPath(rig.map.get()).path(), QFileInfo(file).path());

    // Soft takeover: the fader catches the channel's volume near its middle, then follows.
    const vyr::ref_ptr<Property> fader = property(FaderPath);
    ASSERT_TRUE(fader && controllerOf(fader));
    controllerOf(fader)->setValue(0.5f, ChangeSource::Internal, ChangeKind::Plain);
    move(7, 64);
    move(7, 76);
    ASSERT_TRUE(waitFor([&] { return std::fabs(controllerOf(fader)->value() - 76.f / 127.f) < 0.02f; }))
        << controllerOf(fader)->value();

    // The engine's own change goes back to the controller.
    controller->takeSent();
    controllerOf(fader)->setValue(0.9f, ChangeSource::Internal, ChangeKind::Plain);
    bool fed = false;
    EXPECT_TRUE(waitFor([&] {
        controller->flush();
        return fed = fed || sentControlChange(7);
    }));

    // Learning: the next control change is taken for the path asked.
    const vyr::ref_ptr<Property> learn = property("/Engine/AssignmentLearner/LearnPath");
    ASSERT_TRUE(learn && learn->translator<StringTranslator>());
    learn->translator<StringTranslator>()->setString("/Engine/Master/CrossfaderMasterValue");
    move(9, 30);
    ASSERT_TRUE(waitFor([&] { return pad()->inputAssignments().size() == 2; }));
    EXPECT_EQ(pad()->inputAssignments().last()->destinationPath(), "/Engine/Master/CrossfaderMasterValue");

    // The audio thread kept running through all of it.
    const uint64_t frames = audioFrames();
    EXPECT_TRUE(waitFor([&] { return audioFrames() > frames; }));

    // Exit preparation saves the learnt mapping.
    QFile::remove(file);
    client->prepareExit();
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains(FaderPath + QByteArray("\""))) << text.toStdString();
    EXPECT_TRUE(text.contains("/Engine/Master/CrossfaderMasterValue")) << text.toStdString();
}

// ThreadSanitizer: the controller floods the pad while the refresh thread
// rescans the ports and the main thread switches the pad off and on; the
// null device runs the engine throughout and never waits for any of it.
TEST_F(ControllerEndToEndTest, ThreadedFloodsRescansAndSwitchesLeaveTheAudioThreadRunning)
{
    writeMapping();
    start();
    ASSERT_TRUE(waitFor([&] { return audioFrames() > 0 && pad(); }));
    const QByteArray name = handler()->portDisplayNames().value(0).toUtf8();
    const vyr::ref_ptr<TwoStateTranslator> padSwitch =
        property(("/Engine/ControllerDevicesControl/MIDIDevices/" + name).constData())->translator<TwoStateTranslator>();
    ASSERT_TRUE(padSwitch);

    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (int i = 0; flooding.load() && i < 20000; ++i) {
            move(7, i % 128);
            controller->injectShort(packed(0x90, 36, i % 2 ? 100 : 0));
        }
    });
    for (int round = 0; round < 4; ++round) {
        host->deviceManager()->notifyObserver(DeviceListMidiRescanned, nullptr);
        padSwitch->setOn(false);
        QCoreApplication::processEvents();
        padSwitch->setOn(true);
        QCoreApplication::processEvents();
        engine->waitForControllerRefreshes();
    }
    flooding.store(false);
    flood.join();
    engine->waitForControllerRefreshes();

    // The audio thread went on, and the pad ends open and mapped.
    const uint64_t frames = audioFrames();
    EXPECT_TRUE(waitFor([&] { return audioFrames() > frames; }));
    ASSERT_TRUE(waitFor([&] { return pad() != nullptr; }));
    EXPECT_EQ(pad()->inputAssignments().size(), 1);
    EXPECT_GE(handler()->calls().rescans, 4);
    const vyr::ref_ptr<Property> fader = property(FaderPath);
    controllerOf(fader)->setValue(0.5f, ChangeSource::Internal, ChangeKind::Plain);
    move(7, 64);
    move(7, 20);
    EXPECT_TRUE(waitFor([&] { return std::fabs(controllerOf(fader)->value() - 0.16f) < 0.02f; }))
        << controllerOf(fader)->value();
}

// ---- The MIDI beat clock through the pad's ports, on the null device's clock

namespace {

vyr::ref_ptr<StringListTranslator> listOf(const vyr::ref_ptr<Property>& p)
{
    return p ? p->translator<StringListTranslator>() : nullptr;
}

void setOn(const vyr::ref_ptr<Property>& p, bool on)
{
    p->translator<TwoStateTranslator>()->setOn(on);
}

bool isOn(const vyr::ref_ptr<Property>& p)
{
    return p->translator<TwoStateTranslator>()->isOn();
}

} // namespace

// The clock runs from MasterTempo (master "External") out of the pad's
// output: 48 ticks a second against the frames the null device renders in
// real time, started with one 0xFA on a downbeat and stopped with one 0xFC.
TEST_F(ControllerEndToEndTest, ClockOutTicksAtTheMasterTempoAgainstTheRenderedFrames)
{
    const machineload::StallWatch watch;
    start();
    ASSERT_TRUE(waitFor([&] { return audioFrames() > 0 && pad(); }));
    struct Tick
    {
        uint64_t frames;
        std::chrono::steady_clock::time_point time;
    };
    std::mutex sentLock;
    std::vector<Tick> ticks;
    int starts = 0, stops = 0;
    controller->setSentHandler([&](const MidiLoopback::Sent& sent) {
        if (sent.isLong) {
            if (sent.bytes == IdentityRequest)
                controller->injectLong(IdentityAnswer);
            return;
        }
        std::lock_guard<std::mutex> lock(sentLock);
        if (!sent.bytes.empty() && sent.bytes[0] == 0xF8)
            ticks.push_back({audioFrames(), std::chrono::steady_clock::now()});
        starts += !sent.bytes.empty() && sent.bytes[0] == 0xFA;
        stops += !sent.bytes.empty() && sent.bytes[0] == 0xFC;
    });
    listOf(property("/Engine/Master/MasterDeckSet"))->setIndex(4);
    property("/Engine/Master/MasterTempo")->translator<NormalizedFloatTranslator>()->setUnnormalized(120.0f);
    const vyr::ref_ptr<StringListTranslator> out = listOf(property("/Engine/ControllerDevicesControl/MCOutDevices"));
    ASSERT_TRUE(out && out->numEntries() >= 2);
    out->setIndex(1);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(sentLock);
        return !ticks.empty();
    }));

    const vyr::ref_ptr<Property> waiting = property("/Engine/Master/WaitingForDownbeat");
    setOn(property("/Engine/Master/SendMidiDownBeat"), true);
    EXPECT_TRUE(isOn(waiting));
    ASSERT_TRUE(waitFor([&] { return !isOn(waiting); }, 5000));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(sentLock);
        return starts == 1;
    }));
    // Within a block or two of the bar line (a late callback on a busy machine).
    const double phase = engine->sequencer()->sender()->lastStartPhase();
    EXPECT_TRUE(phase < 0.03 || phase > 0.97) << phase;

    // Ten seconds of the frames the device renders at its own rate.
    const double rate = card.inner->config().mixRate;
    const uint64_t from = audioFrames();
    const uint64_t to = from + uint64_t(10.0 * rate);
    const uint64_t lateFrom = card.inner->stats().lateWindows.load();
    ASSERT_TRUE(waitFor([&] { return audioFrames() >= to; }, 20000));
    std::vector<Tick> window;
    {
        std::lock_guard<std::mutex> lock(sentLock);
        for (const Tick& t : ticks)
            if (t.frames >= from && t.frames < to)
                window.push_back(t);
    }
    ASSERT_GT(window.size(), 2u);
    const double meanMs = std::chrono::duration<double, std::milli>(window.back().time - window.front().time).count()
                          / double(window.size() - 1);
    // The sender keeps steady time while the null device renders in bursts
    // when the machine is busy: then the window can hold ticks more or less.
    const bool off = std::fabs(double(window.size()) - 480.0) > 2.0 || std::fabs(meanMs - 20.833) > 0.1;

    setOn(property("/Engine/Master/SendMidiDownBeat"), false);
    setOn(property("/Engine/Master/SendMidiStop"), true);
    EXPECT_FALSE(isOn(waiting));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(sentLock);
        return stops == 1;
    }));
    EXPECT_EQ(starts, 1);
    out->setIndex(0);

    // The stretches in which the device was late: those in which its audio
    // side was away while it played periods late, as it tells them, or,
    // when it kept too few of them, the seconds of the window in which it
    // rendered two periods fewer frames than the time on the wall allowed
    // (a frame count read at a tick is up to a period old).
    std::vector<machineload::LatePeriod> behind;
    const vyr::platform::NullAudioStats& stats = card.inner->stats();
    const uint64_t lateTo = stats.lateWindows.load();
    for (uint64_t i = lateFrom; i < lateTo; ++i) {
        vyr::platform::NullLateWindow w;
        if (!stats.lateWindow(i, w)) {
            behind.clear();
            break;
        }
        const auto at = [](int64_t ns) { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)); };
        behind.push_back(machineload::LatePeriod::away(
            at(w.fromNs), at(w.toNs),
            QStringLiteral("the device played %1 late (its audio side was away for %2 ms)")
                .arg(w.periods == 1 ? QStringLiteral("a period") : QStringLiteral("%1 periods").arg(w.periods))
                .arg(double(w.toNs - w.fromNs) * 1e-6, 0, 'f', 1)
                .toStdString()));
    }
    const double period = card.inner->config().periodFrames;
    const bool told = !behind.empty();
    for (std::size_t a = 0, b; !told && a + 1 < window.size(); a = b) {
        b = std::min(window.size() - 1, a + 48);
        const double allowed = std::chrono::duration<double>(window[b].time - window[a].time).count() * rate;
        const double missing = allowed - double(window[b].frames - window[a].frames);
        if (missing > 2.0 * period)
            behind.push_back({window[a].time, window[b].time,
                              QStringLiteral("the device rendered %1 frames fewer than the time allowed")
                                  .arg(missing, 0, 'f', 0)
                                  .toStdString()});
    }
    const std::string ticked = QStringLiteral("%1 ticks came %2 ms apart in ten seconds of frames")
                                   .arg(window.size())
                                   .arg(meanMs, 0, 'f', 3)
                                   .toStdString();
    const std::string hold = off ? watch.holdDuring(behind) : std::string();
    if (!hold.empty())
        GTEST_SKIP() << ticked << ", as " << hold << " (" << watch.text() << ")";
    const std::string watched = watch.text() + "; " + watch.lateWithoutHold(behind);
    EXPECT_NEAR(double(window.size()), 480.0, 2.0) << watched;
    EXPECT_NEAR(meanMs, 20.833, 0.1) << watched;
    // The device catches up on the periods it played late, so a program that
    // stalls now and then still sends its ticks on time on average: the
    // periods it played late tell, and only a hold of the machine excuses
    // them.
    const std::string lateUnheld = told ? watch.lateWithoutHold(behind) : std::string();
    EXPECT_TRUE(lateUnheld.empty()) << ticked << "; " << watch.text() << "; " << lateUnheld;
}

// Ticks at 126 BPM from the pad, chosen as the clock input, lead the engine:
// a start makes the next tick the downbeat, the master tempo follows within
// eight beats, and a stop pauses the synced deck unless told to keep it.
TEST_F(ControllerEndToEndTest, ClockInLeadsTheMasterTempoAndItsStopPausesTheSyncedDeck)
{
    start();
    ASSERT_TRUE(waitFor([&] { return audioFrames() > 0 && pad(); }));
    const vyr::ref_ptr<StringListTranslator> in = listOf(property("/Engine/ControllerDevicesControl/MCInDevices"));
    ASSERT_TRUE(in && in->numEntries() >= 2);
    in->setIndex(1);
    EXPECT_EQ(listOf(property("/Engine/Master/MasterDeck"))->index(), 4);
    // The handler takes the pad as its clock input at an idle pass when a
    // refresh holds it.
    ASSERT_TRUE(waitFor([&] { return handler()->clockInputIndex() == 0; }));
    Sequencer* clock = engine->sequencer();

    // The pad sends a tick every 1/24 beat from the first on, and the driver
    // stamps each with the moment it came (whole milliseconds). The thread
    // that plays the pad shares a busy machine: a tick it hands over late
    // still bears the moment it was due, as one that reached a driver on
    // time and the program late. The main thread gets round to the engine's
    // reports only after the last tick, as a main thread kept busy would.
    const auto interval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(60.0 / 126.0 / 24.0));
    const auto due = std::make_shared<std::atomic<int64_t>>(0);
    controller->setClock([due] { return due->load(); });
    const auto first = std::chrono::steady_clock::now();
    auto tick = [&](int i) {
        const auto at = first + i * interval;
        std::this_thread::sleep_until(at);
        due->store(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
        controller->injectShort(0xF8);
    };

    // The downbeat: the clock's bar begins where the first tick was handled,
    // between its injection and the end of its delivery. The clock's bar
    // runs from the engine's first buffer: a downbeat before that one lands
    // on the bar's start, where the clock was made.
    ASSERT_TRUE(waitFor([&] { return engine->framesMixed() > 0; }));
    controller->injectShort(0xFA);
    const double injected = clock->now();
    tick(0);
    controller->flush();
    const double delivered = clock->now();
    const Sequencer::Stamp bar = clock->positionStamp();
    const double bpm = clock->tempo();
    // Where the bar stood at the end of the delivery, from the nearest downbeat.
    const double atDelivered = bar.position - beatclock::barsIn(bar.time - delivered, bpm);
    const double sinceDownbeat = atDelivered - std::round(atDelivered);
    const double slack = beatclock::barsIn(2.0, bpm);
    EXPECT_GE(sinceDownbeat, -slack) << "bar " << bar.position << " at " << bar.time << " ms";
    EXPECT_LE(sinceDownbeat, beatclock::barsIn(delivered - injected, bpm) + slack)
        << "bar " << bar.position << " at " << bar.time << " ms, the tick injected at " << injected
        << " ms and delivered by " << delivered << " ms";

    for (int i = 1; i <= 24 * 8; ++i)
        tick(i);
    controller->flush();
    // A beat between stamps of whole milliseconds lasts 476 or 477 ms: the
    // clock measures within those two tempos, and shows them to a hundredth.
    const double slowest = 60.0 / 0.477 - 0.005, fastest = 60.0 / 0.476 + 0.005;
    const vyr::ref_ptr<Property> tempo = property("/Engine/Master/MasterTempo");
    const bool followed = waitFor([&] {
        const double shown = controllerOf(tempo)->unnormalized();
        return shown >= slowest && shown <= fastest;
    });
    const double shown = controllerOf(tempo)->unnormalized(), measured = clock->tempo();
    EXPECT_TRUE(followed) << "the master tempo shows " << shown;
    EXPECT_GE(measured, slowest);
    EXPECT_LE(measured, fastest);

    // The synced deck pauses on a received stop, but not with the stop kept.
    const vyr::ref_ptr<Property> sync = property("/Engine/Deck1/Deck/Sync");
    const vyr::ref_ptr<Property> playing = property("/Engine/Deck1/Deck/Play");
    setOn(sync, true);
    engine->engineWrapper()->setMidiStopBehaviour(true);
    setOn(playing, true);
    ASSERT_TRUE(isOn(playing));
    controller->injectShort(0xFC);
    controller->flush();
    QCoreApplication::processEvents();
    EXPECT_TRUE(isOn(playing));
    engine->engineWrapper()->setMidiStopBehaviour(false);
    controller->injectShort(0xFC);
    EXPECT_TRUE(waitFor([&] { return !isOn(playing); }, 2000));
    in->setIndex(0);
}

// ---- The engine's rate on the running device

// A rate chosen in the device list reopens the null card at that rate, and
// the engine counts in it from the next periods. A rate the card lists but
// will not open is refused: the card goes on at the rate it had and the list
// shows that rate again. A device opened at its own rate is followed too.
TEST_F(ControllerEndToEndTest, ARateChosenInTheListReopensTheDeviceAndTheEngineFollows)
{
    const auto nullCard = [](const char* name, uint32_t rate, uint32_t period, std::vector<uint32_t> refused) {
        NullAudioConfig config;
        config.name = QString::fromLatin1(name);
        config.mixRate = rate;
        config.periodFrames = period;
        config.refusedAtOpen = std::move(refused);
        hosttest::Endpoint e;
        e.inner = std::make_shared<NullAudioEndpoint>(config);
        e.listed = std::make_shared<ListedAudioEndpoint>(e.inner, config.name, QStringLiteral("id-") + config.name);
        return e;
    };
    const hosttest::Endpoint slow = nullCard("Slow", 44100, 441, {});
    const hosttest::Endpoint picky = nullCard("Picky", 48000, 480, {88200});
    rig.lister->setEndpoints({card.listed, slow.listed, picky.listed});
    // Some periods of an endpoint after now: the engine has had buffers since.
    const auto periodsPass = [&](const hosttest::Endpoint& e) {
        const uint64_t from = e.inner->stats().framesRendered.load();
        return waitFor([&] { return e.inner->stats().framesRendered.load() > from + 4 * e.inner->config().periodFrames; },
                       10000);
    };
    const auto rateShown = [&] { return hosttest::textAt(rig.map.get(), "/Host/AudioDeviceSampleRates"); };

    start();
    ASSERT_EQ(card.inner->config().mixRate, 48000u);
    ASSERT_TRUE(periodsPass(card));
    EXPECT_DOUBLE_EQ(engine->sampleRate(), 48000.0);
    EXPECT_DOUBLE_EQ(engine->device()->sampleRate(), 48000.0);

    const uint64_t streams = card.streamsStarted();
    ASSERT_TRUE(hosttest::selectAt(rig.map.get(), "/Host/AudioDeviceSampleRates", "96000"));
    EXPECT_EQ(card.streamsStarted(), streams + 1) << "reopened once";
    EXPECT_EQ(host->currentDevice()->getSampleRate(), 96000);
    ASSERT_EQ(client->audioFormat().sampleRate, 96000u);
    ASSERT_TRUE(periodsPass(card));
    EXPECT_DOUBLE_EQ(engine->sampleRate(), 96000.0);
    EXPECT_DOUBLE_EQ(engine->device()->sampleRate(), 96000.0);
    EXPECT_EQ(rateShown(), QStringLiteral("96000"));

    ASSERT_TRUE(hosttest::selectAt(rig.map.get(), "/Host/AudioDevices", "Picky"));
    ASSERT_TRUE(periodsPass(picky));
    const uint32_t pickyRate = uint32_t(host->currentDevice()->getSampleRate());
    ASSERT_NE(pickyRate, 88200u);
    ASSERT_TRUE(hosttest::selectAt(rig.map.get(), "/Host/AudioDeviceSampleRates", "88200"));
    EXPECT_EQ(host->currentDevice()->getSampleRate(), int(pickyRate)) << "the old rate is kept";
    EXPECT_EQ(rateShown(), QString::number(pickyRate));
    ASSERT_TRUE(periodsPass(picky)) << "and the card plays on";
    EXPECT_DOUBLE_EQ(engine->sampleRate(), double(pickyRate));

    ASSERT_TRUE(hosttest::selectAt(rig.map.get(), "/Host/AudioDevices", "Slow"));
    ASSERT_TRUE(periodsPass(slow));
    const double slowRate = host->currentDevice()->getSampleRate();
    EXPECT_DOUBLE_EQ(engine->sampleRate(), slowRate);
    EXPECT_DOUBLE_EQ(engine->device()->sampleRate(), slowRate);
}

namespace {

// The same pad, with the program's own assignment folder: the one it finds
// from the folder it runs in, which holds the shipped files.
class ShippedLearnDefaultsTest : public ControllerEndToEndTest
{
protected:
    void SetUp() override
    {
        ControllerEndToEndTest::SetUp();
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.setValue(QStringLiteral("ApplicationPath"), QFileInfo(QStringLiteral(VESKLIN_BINARY)).path());
        settings.sync();
    }

    // Learns path from the next message and returns the assignment made.
    MIDIInputAssignment* learn(const char* path, uint32_t message)
    {
        const int before = pad()->inputAssignments().size();
        property("/Engine/AssignmentLearner/LearnPath")->translator<StringTranslator>()->setString(path);
        controller->injectShort(message);
        if (!waitFor([&] { return pad()->inputAssignments().size() == before + 1; }))
            return nullptr;
        MIDIInputAssignment* learned = pad()->inputAssignments().last();
        return learned->destinationPath() == QLatin1String(path) ? learned : nullptr;
    }

    void send(uint32_t message)
    {
        controller->injectShort(message);
        controller->flush();
    }
};

} // namespace

TEST_F(ShippedLearnDefaultsTest, LearnedFaderButtonAndJogEachActAsTheirKind)
{
    start();
    ASSERT_TRUE(waitFor([&] { return audioFrames() > 0; }));
    ASSERT_TRUE(pad());
    EXPECT_TRUE(QFileInfo::exists(getAssignmentPath(rig.map.get()).filePath("DefaultAssignments.xml")))
        << getAssignmentPath(rig.map.get()).path().toStdString();
    EXPECT_TRUE(QFileInfo::exists(getAssignmentPath(rig.map.get()).filePath("KnownMIDIDevices.xml")));
    EXPECT_TRUE(QFileInfo(getAssignmentPath(rig.map.get()).filePath("DeviceInfoFiles")).isDir());

    // A fader (CC 20) learned for the channel volume follows its position.
    const vyr::ref_ptr<Property> volume = property(FaderPath);
    MIDIInputAssignment* fader = learn(FaderPath, packed(0xB0, 20, 64));
    ASSERT_TRUE(fader);
    EXPECT_EQ(fader->controllerType(), MIDIControllerType::Fader);
    controllerOf(volume)->setValue(64.f / 127.f, ChangeSource::Internal, ChangeKind::Plain);
    for (int position : {64, 100, 20}) {
        send(packed(0xB0, 20, position));
        EXPECT_TRUE(waitFor([&] { return std::fabs(controllerOf(volume)->value() - float(position) / 127.f) < 0.01f; }))
            << position << ": " << controllerOf(volume)->value();
    }

    // A button (note 36) learned for play toggles it at each press.
    const vyr::ref_ptr<Property> play = property("/Engine/Deck1/Deck/Play");
    MIDIInputAssignment* button = learn("/Engine/Deck1/Deck/Play", packed(0x90, 36, 127));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->controllerType(), MIDIControllerType::Button);
    send(packed(0x80, 36, 0));
    const bool playing = play->translator<TwoStateTranslator>()->isOn();
    for (int press = 1; press <= 2; ++press) {
        send(packed(0x90, 36, 127));
        send(packed(0x80, 36, 0));
        const bool expected = (press % 2 == 1) != playing;
        EXPECT_TRUE(waitFor([&] { return play->translator<TwoStateTranslator>()->isOn() == expected; }))
            << "press " << press;
    }

    // A jog (CC 30) learned for the platter moves it forward on 1 and back on 127.
    const vyr::ref_ptr<Property> wheel = property("/Engine/Deck1/Deck/ExternalScratchWheelMove");
    ASSERT_TRUE(wheel && controllerOf(wheel));
    MIDIInputAssignment* jog = learn("/Engine/Deck1/Deck/ExternalScratchWheelMove", packed(0xB0, 30, 1));
    ASSERT_TRUE(jog);
    EXPECT_EQ(jog->controllerType(), MIDIControllerType::Relative);
    for (int step : {1, 127, 2, 126}) {
        send(packed(0xB0, 30, step));
        const bool forward = step < 64;
        EXPECT_TRUE(waitFor([&] {
            const float moved = controllerOf(wheel)->value();
            return forward ? moved > 0.0f : moved < 0.0f;
        })) << step << ": " << controllerOf(wheel)->value();
    }
}
