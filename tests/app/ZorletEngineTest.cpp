// The engine root node built headless: a real state map, timer and device
// manager (null audio endpoint, no MIDI ports), folders in a temporary
// directory. The test thread plays both the main thread and, where a test
// calls processAudio itself, the audio thread.

#include "app/ZorletEngine.h"
#include "EventLoopWait.h"
#include "ToneFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StallingFileSystem.h"
#include "tests/support/ThreadsNamed.h"

#include "core/EngineState.h"
#include "controllers/ControllerDeviceHandler.h"
#include "controls/global/FxControl.h"
#include "controls/global/MasterControl.h"
#include "devices/WASAPICombinedDevice.h"
#include "devices/WASAPIOutDevice.h"
#include "devices/vyrClient.h"
#include "devices/vyrDeviceHotPlugger.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrHostCallback.h"
#include "devices/vyrMidiMessage.h"
#include "engine/AudioSource.h"
#include "engine/BackgroundRecorder.h"
#include "engine/Device.h"
#include "engine/DirectAccessSource.h"
#include "engine/RecorderFeed.h"
#include "engine/Sequencer.h"
#include "engine/SignalPath.h"
#include "engine/TrackFolderWork.h"
#include "engine/TimeStretchableAudioSource.h"
#include "engine/EngineListener.h"
#include "gui/IProgressInterface.h"
#include "media/AudioCDManager.h"
#include "media/AudioHelpers.h"
#include "media/FModAudioFormat.h"
#include "media/IpodDatabase.h"
#include "media/PeakFileStore.h"
#include "media/TrackMetaDataCache.h"
#include "platform/AudioEndpointLister.h"
#include "platform/MidiLoopback.h"
#include "platform/NullAudioEndpoint.h"
#include "platform/OneShotTimers.h"
#include "resources/BuiltinResources.h"
#include "state/ChildList.h"
#include "state/ZorletStateMap.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <juce_events/juce_events.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace vyr::platform;

namespace {

// Records every step the engine announces, and what the test wants to know
// at that moment.
class RecordingProgress : public IProgressInterface
{
public:
    std::function<void()> atEachStep;
    std::vector<std::pair<float, QString>> steps;

    void setProgress(float fraction, const QString& message) override
    {
        steps.emplace_back(fraction, message);
        if (atEachStep)
            atEachStep();
    }
    void setStatusMsg(const QString&) override {}
    void setProgressValue(float) override {}
};

// Remembers the time of the last idle pass that called it.
class TimeProbeTicks : public ZorletTimer::TimeReceiver
{
public:
    TimeProbeTicks(Key key, ZorletTimer* timer) : TimeReceiver(key, timer) {}
    void tick(double now, double delta, ZorletTimer*) override
    {
        lastNow = now;
        lastDelta = delta;
        ++ticks;
    }
    double lastNow = -1.0;
    double lastDelta = -1.0;
    int ticks = 0;
};
using TimeProbe = ZorletTimer::Receiver<TimeProbeTicks>;

// A device-change source that never reports: the manager needs one.
struct QuietDeviceChanges : DeviceChangeSource
{
    bool start(Handler) override { return true; }
    std::optional<int> countMultimediaDevices() override { return 1; }
    std::string kind() const override { return "test"; }
};

// The state map, the timer and the engine, built and taken down in the
// application's order.
struct Rig
{
    explicit Rig(vyrDeviceManager* deviceManager = nullptr)
    {
        engine = new ZorletTimer::Receiver<ZorletEngine>(map.get(), timer.get(), deviceManager);
    }
    ~Rig() { engine = nullptr; }

    void init(IProgressInterface* progress = nullptr)
    {
        engine->initEngine(progress, nullptr);
        // The tests drive the idle themselves.
        engine->idleTimer()->stop();
    }
    // Buffers of frames each on the calling thread, which plays the audio thread.
    void buffers(int count, int32_t frames)
    {
        std::vector<float> left(size_t(std::max(frames, 1))), right(left.size());
        float* master[2] = {left.data(), right.data()};
        float* cue[2] = {nullptr, nullptr};
        IZorletEngine::ChannelPairSet outputs = {}, inputs = {}, controlInputs = {};
        for (int i = 0; i < count; ++i)
            engine->processAudio(master, outputs, cue, inputs, controlInputs, frames);
    }
    vyr::ref_ptr<Property> property(const char* path) { return map->property(path); }
    vyr::ref_ptr<TwoStateTranslator> twoState(const char* path)
    {
        return property(path)->translator<TwoStateTranslator>();
    }
    ControllerDeviceHandler::Calls calls() { return engine->controllerDeviceHandler()->calls(); }
    void midi()
    {
        const vyrMidiMessage message = vyrMidiMessage::controlChange(0, 7, 100);
        engine->handleMidiInput(nullptr, &message, 1);
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get())};
    vyr::ref_ptr<ZorletEngine> engine;
};

// The names of the child nodes listed at path, in list order.
QStringList childNodes(StateMap* map, const char* path)
{
    QStringList names;
    std::vector<ChildList::Entry> entries;
    if (!ChildList::parse(map->property(path)->state(), entries))
        return {QStringLiteral("<unreadable>")};
    for (const ChildList::Entry& e : entries)
        if (e.type == "Node")
            names << QString::fromUtf8(e.name);
    return names;
}

class ZorletEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerBuiltinResources());
        ASSERT_TRUE(m_dir.isValid());
        m_previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data")));
        QDir().mkpath(m_dir.filePath("app/Constants"));
        writeConstants("5");
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.setValue(QStringLiteral("ApplicationPath"), m_dir.filePath("app"));
        settings.sync();
    }
    void TearDown() override
    {
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.remove(QStringLiteral("ApplicationPath"));
        settings.sync();
        qputenv("XDG_DATA_HOME", m_previousDataHome);
    }

    // The constants file beside the application; numFX empty leaves NumFX out.
    void writeConstants(const QString& numFX)
    {
        QFile file(m_dir.filePath("app/Constants/Constants.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "/Constants/LimiterActive\tTrue\n";
        if (!numFX.isEmpty())
            text += "/Constants/NumFX\t" + numFX.toUtf8() + "\n";
        file.write(text);
    }

    QTemporaryDir m_dir;
    QByteArray m_previousDataHome;
};

TEST_F(ZorletEngineTest, BuildsTheEngineChildrenInOrderWithTheirSplashSteps)
{
    Rig rig;
    RecordingProgress progress;
    rig.init(&progress);

    EXPECT_EQ(childNodes(rig.map.get(), "/Engine/children"),
              QStringList({"Locations", "Browser", "Preferences", "AssignmentLearner", "Deck1", "Deck2", "Deck3",
                           "Deck4", "Master", "HyperFX", "Sequencer", "ToolBar", "WaveForm", "GigTimer",
                           "ControllerDevicesControl", "Snapshots"}));
    EXPECT_EQ(childNodes(rig.map.get(), "/Engine/Deck2/children"), QStringList({"Deck", "Mixer"}));
    EXPECT_EQ(childNodes(rig.map.get(), "/Engine/Deck2/Mixer/children"), QStringList({"FXRack"}));
    EXPECT_EQ(childNodes(rig.map.get(), "/Engine/Preferences/children"),
              QStringList({"CalibrationControl1", "CalibrationControl2", "CalibrationControl3",
                           "CalibrationControl4"}));
    // The control-state nodes hang below the engine without being listed.
    EXPECT_TRUE(rig.map->hasProperty("/Engine/ControlStates/children"));
    EXPECT_TRUE(rig.map->hasProperty("/Engine/ControlStatesForFaders/children"));

    const std::vector<std::pair<float, QString>> expected = {
        {0.4f, "Creating control layer ..."},
        {0.4f, "Initializing Assignment system ..."},
        {0.45f, "Creating deck ... 0"},
        {0.45f, "Creating deck ... 1"},
        {0.45f, "Creating deck ... 2"},
        {0.45f, "Creating deck ... 3"},
        {0.5f, "Creating assignments infrastructure ..."},
        {0.55f, "Initializing MIDI subsystem ..."},
        {0.6f, "Creating DSP ..."},
        {0.65f, "Creating DSP ..."},
        {0.7f, "Initializing audio device manager ..."},
        {0.75f, "Updating observers..."},
    };
    ASSERT_EQ(progress.steps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(progress.steps[i].first, expected[i].first) << i;
        EXPECT_EQ(progress.steps[i].second, expected[i].second) << i;
    }
    // The folders the handler and the learner were given come from the locations.
    EXPECT_EQ(rig.engine->controllerDeviceHandler()->userAssignmentPath(),
              getUserAssignmentPath(rig.map.get()).path());
    EXPECT_FALSE(rig.map->deSerializer());
}

TEST_F(ZorletEngineTest, NumFXGivesEveryRackItsSlots)
{
    struct Case
    {
        QString constant;
        int perDeck;
    };
    for (const Case& c : {Case{"2", 2}, Case{"", 4}, Case{"-3", 0}}) {
        SCOPED_TRACE(c.constant.toStdString());
        writeConstants(c.constant);
        Rig rig;
        rig.init();
        EXPECT_EQ(rig.engine->numFX(), c.perDeck);
        ASSERT_EQ(rig.engine->fxControls().size(), size_t(4 * c.perDeck));
        QStringList slotNames;
        for (int j = 1; j <= c.perDeck; ++j)
            slotNames << QStringLiteral("FX%1").arg(j);
        for (int deck = 1; deck <= 4; ++deck) {
            const QByteArray rack = "/Engine/Deck" + QByteArray::number(deck) + "/Mixer/FXRack/children";
            EXPECT_EQ(childNodes(rig.map.get(), rack.constData()), slotNames) << deck;
        }
        // Deck after deck, slot after slot.
        if (c.perDeck == 2) {
            EXPECT_EQ(rig.engine->fxControls()[3]->deckIndex(), 1);
            EXPECT_EQ(rig.engine->fxControls()[3]->slotIndex(), 1);
        }
    }
}

TEST_F(ZorletEngineTest, SavedMixerModeSurvivesARestartWhileSupportedFileTypesAndQuitStartAfresh)
{
    const QStringList patterns = QString::fromStdString(supportedFileWildcards().toStdString())
                                     .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    ASSERT_FALSE(patterns.isEmpty());
    {
        Rig rig;
        rig.init();
        EXPECT_TRUE(rig.twoState("/Engine/MixerMode")->isOn());
        EXPECT_TRUE(rig.engine->device()->internalMixer());
        EXPECT_EQ(rig.property("/Engine/SupportedFileTypes")->translator<StringListTranslator>()->entries(),
                  patterns);

        rig.twoState("/Engine/MixerMode")->setOn(false);
        EXPECT_FALSE(rig.engine->device()->internalMixer());
        rig.map->setPropertyValue(rig.property("/Engine/SupportedFileTypes").get(),
                                  makeStringListState(0, 0, {"*.none"}));
        EXPECT_FALSE(rig.twoState("/Engine/Quit")->isOn());
        rig.twoState("/Engine/Quit")->setOn(true); // a save made while quitting
        rig.property("/Engine/SaveState")->translator<TwoStateTranslator>()->setOn(true);
        ASSERT_TRUE(QFile::exists(engineStateFile(rig.map.get())));
    }
    Rig restarted;
    restarted.init();
    EXPECT_FALSE(restarted.twoState("/Engine/MixerMode")->isOn());
    // Observers heard the restored value once, at the end of start-up.
    EXPECT_FALSE(restarted.engine->device()->internalMixer());
    EXPECT_EQ(restarted.property("/Engine/SupportedFileTypes")->translator<StringListTranslator>()->entries(),
              patterns);
    EXPECT_FALSE(restarted.twoState("/Engine/Quit")->isOn());
}

TEST_F(ZorletEngineTest, IdleIsInertUntilInitialisationEnds)
{
    Rig rig;
    std::atomic<bool> jobRan{false};
    rig.timer->postToIdle([&] { jobRan = true; });
    RecordingProgress progress;
    int stepsSeenEarly = 0;
    progress.atEachStep = [&] {
        // Every step runs an idle pass; none may do anything yet.
        if (!jobRan && !rig.engine->isInitialized())
            ++stepsSeenEarly;
    };
    rig.engine->idle();
    EXPECT_FALSE(jobRan);
    rig.engine->initEngine(&progress, nullptr);
    EXPECT_EQ(stepsSeenEarly, int(progress.steps.size()));
    EXPECT_FALSE(jobRan);
    EXPECT_TRUE(rig.engine->isInitialized());

    // Now the 40 ms idle runs by itself.
    EXPECT_TRUE(rig.engine->idleTimer()->isActive());
    EXPECT_EQ(rig.engine->idleTimer()->interval(), 40);
    EXPECT_TRUE(waitFor([&] { return jobRan.load(); }));
}

TEST_F(ZorletEngineTest, ProcessAudioPreparesOnceWhenTheBlockGrowsAndAdvancesTheClock)
{
    Rig rig;
    rig.init();
    TimeProbe probe(rig.timer.get());
    rig.timer->addReceiver(&probe);
    Device* device = rig.engine->device();
    ASSERT_TRUE(device);

    rig.buffers(3, 256);
    EXPECT_EQ(device->prepareCount(), 1);
    rig.buffers(1, 512);
    EXPECT_EQ(device->prepareCount(), 2);
    EXPECT_EQ(device->maxBlockSize(), 512);
    rig.buffers(2, 256);
    EXPECT_EQ(device->prepareCount(), 2);
    EXPECT_EQ(rig.engine->maxBlockSize(), 512);
    EXPECT_DOUBLE_EQ(device->sampleRate(), 44100.0);

    rig.engine->idle();
    EXPECT_NEAR(probe.lastNow, (5 * 256 + 512) / 44100.0, 1e-9);
    rig.timer->removeReceiver(&probe);
}

TEST_F(ZorletEngineTest, AudioFormatReachesTheMixerAtTheNextBuffer)
{
    Rig rig;
    rig.init();
    Device* device = rig.engine->device();
    rig.buffers(1, 512);
    ASSERT_EQ(device->prepareCount(), 1);

    struct Case
    {
        uint32_t rate;
        uint32_t block;
        int prepares;
        double preparedRate;
        int32_t preparedBlock;
    };
    // Same rate, smaller block: nothing. New rate, smaller block: the new
    // rate with the larger block kept. A larger block: prepared. Rate 0: refused.
    for (const Case& c : {Case{44100, 128, 1, 44100.0, 512}, Case{48000, 128, 2, 48000.0, 512},
                          Case{48000, 1024, 3, 48000.0, 1024}, Case{0, 2048, 3, 48000.0, 1024}}) {
        SCOPED_TRACE(c.rate);
        const int before = device->prepareCount();
        rig.engine->setAudioFormat({c.rate, c.block});
        EXPECT_EQ(device->prepareCount(), before) << "applied before the buffer";
        rig.buffers(1, 64);
        EXPECT_EQ(device->prepareCount(), c.prepares);
        EXPECT_DOUBLE_EQ(device->sampleRate(), c.preparedRate);
        EXPECT_EQ(device->maxBlockSize(), c.preparedBlock);
        EXPECT_DOUBLE_EQ(rig.engine->sampleRate(), c.preparedRate);
    }
}

// The rate chosen in the device list is only a wish: the engine counts in
// the rate the device's periods come at, from the first buffer at a new one.
TEST_F(ZorletEngineTest, SampleRateFollowsTheRateTheDeviceRunsAtNotTheChosenOne)
{
    Rig rig;
    rig.init();
    TimeProbe probe(rig.timer.get());
    rig.timer->addReceiver(&probe);
    Device* device = rig.engine->device();
    rig.engine->setAudioFormat({44100, 512});
    rig.buffers(1, 512);
    ASSERT_DOUBLE_EQ(rig.engine->sampleRate(), 44100.0);

    struct Step
    {
        const char* what;
        uint32_t chosen;       // a format set before the buffers; 0: none
        uint32_t chosenBlock;
        uint32_t deviceRate;   // told before each buffer
        double rate;
        int32_t block;
        int prepares;          // of the mixer, during the step
    };
    const Step steps[] = {
        {"the device runs at its own rate", 0, 0, 48000, 48000.0, 512, 1},
        {"the same rate again prepares nothing", 0, 0, 48000, 48000.0, 512, 0},
        {"a chosen rate the device did not take", 96000, 512, 48000, 48000.0, 512, 0},
        {"a larger block with it is still taken", 96000, 1024, 48000, 48000.0, 1024, 1},
        {"the device reopened at another rate", 0, 0, 44100, 44100.0, 1024, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.chosen)
            rig.engine->setAudioFormat({s.chosen, s.chosenBlock});
        const int before = device->prepareCount();
        rig.engine->idle();
        const double from = probe.lastNow;
        for (int i = 0; i < 4; ++i) {
            rig.engine->setDeviceSampleRate(s.deviceRate);
            rig.buffers(1, 480);
        }
        rig.engine->idle();
        EXPECT_DOUBLE_EQ(rig.engine->sampleRate(), s.rate);
        EXPECT_DOUBLE_EQ(device->sampleRate(), s.rate);
        EXPECT_EQ(device->maxBlockSize(), s.block);
        EXPECT_EQ(device->prepareCount() - before, s.prepares);
        // The engine's time (clock, time displays) runs at the device's pace.
        EXPECT_NEAR(probe.lastNow - from, 4 * 480 / s.rate, 1e-9);
    }
    rig.timer->removeReceiver(&probe);
}

TEST_F(ZorletEngineTest, LongBuffersAreMixedInPiecesTheMixerCanHold)
{
    Rig rig;
    rig.init();
    TimeProbe probe(rig.timer.get());
    rig.timer->addReceiver(&probe);
    Device* device = rig.engine->device();
    ASSERT_EQ(device->blockCapacity(), Device::InitialBlockSize);

    // 10000 frames arrive as 4096 + 4096 + 1808; deck 4 (on the right
    // crossfader side, full at its centre) plays 0.25 into the master
    // throughout, at unity master volume.
    vyr::ref_ptr<Property> volume = rig.engine->masterControl()->leaf(MasterControl::MasterVolume);
    volume->translator<NormalizedFloatTranslator>()->setQmlValue(1.0f);
    // The deck plays its line input, through a channel without equaliser.
    device->signalPath(3)->setLineInput(true);
    device->signalPath(3)->setEqualizerInChain(false);
    const int32_t frames = 10000;
    std::vector<float> in(frames, 0.25f), left(frames, 0.0f), right(frames, 0.0f);
    float* master[2] = {left.data(), right.data()};
    IZorletEngine::ChannelPairSet outputs = {}, inputs = {}, controlInputs = {};
    inputs[3][0] = inputs[3][1] = in.data();
    rig.engine->processAudio(master, outputs, nullptr, inputs, controlInputs, frames);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0.25f), frames);
    EXPECT_EQ(std::count(right.begin(), right.end(), 0.25f), frames);
    EXPECT_EQ(device->maxBlockSize(), Device::InitialBlockSize);
    rig.engine->idle();
    EXPECT_NEAR(probe.lastNow, frames / 44100.0, 1e-9);

    // An announced larger block grows the buffers on this thread, before the
    // first such buffer arrives.
    rig.engine->setAudioFormat({48000, 8192});
    EXPECT_EQ(device->blockCapacity(), 8192);
    rig.buffers(1, 8192);
    EXPECT_EQ(device->maxBlockSize(), 8192);
    EXPECT_DOUBLE_EQ(device->sampleRate(), 48000.0);
    rig.timer->removeReceiver(&probe);
}

TEST_F(ZorletEngineTest, MidiPanicFollowsTheSmoothedIdleInterval)
{
    Rig rig;
    rig.init();
    rig.engine->setAudioFormat({48000, 480});
    vyr::ref_ptr<TwoStateTranslator> panic = rig.twoState("/Engine/MidiPanic");
    ASSERT_TRUE(panic);

    struct Gap
    {
        double seconds;
        double smoothed;
        bool panic;
    };
    // 6 s of audio between idle passes, four times, then short gaps until it recovers.
    const std::vector<Gap> gaps = {{6.0, 2.4, false},    {6.0, 3.84, false},   {6.0, 4.704, false},
                                   {6.0, 5.2224, true},  {0.04, 3.14944, false}};
    int forwarded = 0;
    for (const Gap& g : gaps) {
        SCOPED_TRACE(g.smoothed);
        rig.buffers(int(std::lround(g.seconds / 0.01)), 480);
        rig.engine->idle();
        EXPECT_NEAR(rig.engine->smoothedTickInterval(), g.smoothed, 1e-6);
        EXPECT_EQ(panic->isOn(), g.panic);
        rig.midi();
        if (!g.panic)
            ++forwarded;
        EXPECT_EQ(rig.calls().midiBlocks, forwarded);
    }
}

TEST_F(ZorletEngineTest, MasterTempoIsAnnouncedOnlyWhenItChanges)
{
    Rig rig;
    rig.init();
    rig.buffers(3, 256);
    // Raised on the audio thread, heard at the next idle pass.
    EXPECT_EQ(rig.engine->masterControl()->masterTempoChanges(), 0);
    rig.engine->idle();
    EXPECT_EQ(rig.engine->masterControl()->masterTempoChanges(), 1);
    EXPECT_DOUBLE_EQ(rig.engine->masterControl()->masterTempo(), 120.0);
    rig.buffers(5, 256);
    rig.engine->idle();
    EXPECT_EQ(rig.engine->masterControl()->masterTempoChanges(), 1);
}

namespace {

// A clock input played into the engine's own entry, each tick stamped when
// it came, with the clock ("External") leading the master tempo.
struct ClockInRig : Rig
{
    ClockInRig()
    {
        init();
        property("/Engine/Master/MasterDeckSet")->translator<StringListTranslator>()->setIndex(4);
        buffers(2, 480);
        engine->idle();
        clock()->transport(0);
        clock()->clockTick(stamp, 0.0); // the downbeat
    }
    Sequencer* clock() { return engine->sequencer(); }
    // One beat of 24 ticks lasting seconds.
    void beat(double seconds)
    {
        for (int i = 0; i < 24; ++i) {
            stamp += seconds / 24.0;
            clock()->clockTick(stamp, 0.0);
        }
    }
    double shownTempo()
    {
        return ExternalControllerTranslator::of(property("/Engine/Master/MasterTempo")->translator().get())
            ->unnormalized();
    }

    double stamp = 1.0;
};

} // namespace

// The master tempo shows the clock's tempo at the next idle pass, rounded to
// a hundredth, and the rounding goes back to the clock. A main thread that
// gets round to a tempo only after the clock measured the next beat shows
// the old one on its way, but leaves the clock at the newer beat's.
TEST_F(ZorletEngineTest, AClockInputsTempoShownLateLeavesTheClockAtItsNewerBeat)
{
    struct Case
    {
        const char* name;
        bool nextBeatBeforeTheIdlePass;
        double clockTempo;
    };
    // Beats of 486 ms (123.457 BPM, shown 123.46) and 476 ms (126.050).
    for (const Case& c : {Case{"shown at once", false, 123.46}, Case{"shown late", true, 60.0 / 0.476}}) {
        ClockInRig rig;
        rig.beat(0.486);
        rig.buffers(1, 480); // the audio thread takes the tempo up and reports it
        ASSERT_NEAR(rig.clock()->tempo(), 60.0 / 0.486, 1e-6) << c.name;
        if (c.nextBeatBeforeTheIdlePass)
            rig.beat(0.476);
        rig.engine->idle();
        for (int i = 0; i < 2; ++i) {
            rig.buffers(1, 480);
            rig.engine->idle();
        }
        EXPECT_NEAR(rig.clock()->tempo(), c.clockTempo, 1e-4) << c.name;
        EXPECT_NEAR(rig.shownTempo(), c.clockTempo, 0.005) << c.name;
    }
}

// The audio thread reads the clock's tempo at the start of a buffer and
// hands the master tempo back to it: a beat the clock input measures in
// between must stay, on whichever side of the buffer it lands.
TEST_F(ZorletEngineTest, ConcurrentClockInputBeatsAreNotUndoneByTheAudioThread)
{
    ClockInRig rig;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> buffers{0};
    std::thread audio([&] {
        while (!stop.load()) {
            rig.buffers(1, 64);
            buffers.fetch_add(1);
        }
    });
    // Beats alternate between two tempos more than 2 BPM apart, so that
    // each one sets the measured tempo, in pairs close enough for the
    // audio thread to read the first and hand it back after the second.
    int lost = 0, pairs = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    for (; pairs < 30000 && elapsed.elapsed() < 5000 && lost == 0; ++pairs) {
        rig.beat(0.5);
        rig.beat(0.46);
        const int64_t seen = buffers.load();
        while (buffers.load() < seen + 2)
            std::this_thread::yield();
        lost += rig.clock()->tempo() != rig.clock()->measuredTempo();
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(lost, 0) << "in " << pairs << " pairs of beats the clock kept the first beat's tempo";
}

class DeviceManagerRig
{
public:
    DeviceManagerRig()
    {
        auto lister = std::make_shared<SnapshotAudioEndpointLister>();
        NullAudioConfig config;
        config.name = QStringLiteral("Null Output");
        AudioEndpointPtr out = std::make_shared<ListedAudioEndpoint>(std::make_shared<NullAudioEndpoint>(config),
                                                                     config.name, QStringLiteral("null-out"));
        lister->setEndpoints({out});
        lister->setDefault(AudioFlow::Render, out);
        vyrDeviceManager::Options options;
        options.endpoints = lister;
        options.hotPlugger = vyrDeviceHotPluggerPtr(new vyrDeviceHotPlugger(
            std::make_unique<QuietDeviceChanges>(), std::make_shared<ManualOneShotTimers>()));
        options.midiPorts = [](MidiDirection) { return std::vector<MidiPortInfo>(); };
        manager = new vyrDeviceManager(&callback, options);
    }

    vyrHostCallback callback;
    vyrDeviceManagerPtr manager;
};

TEST_F(ZorletEngineTest, DeviceEventSixRefreshesTheControllersOnceOnTheRefreshThread)
{
    DeviceManagerRig devices;
    Rig rig(devices.manager.get());
    rig.init();
    const ControllerDeviceHandler::Calls before = rig.calls();

    // Other device-list events start nothing.
    for (vyrDeviceListObserverEventType e : {DeviceListEndpointActive, DeviceListEndpointGone,
                                             DeviceListDefaultInputChanged, DeviceListDefaultOutputChanged,
                                             DeviceListCombinedDeviceSwitched})
        devices.manager->notifyObserver(e, nullptr);
    rig.engine->waitForControllerRefreshes();
    EXPECT_EQ(rig.calls().rescans, before.rescans);

    // The notifier does not wait for the refresh, which waits for the engine's mutex.
    rig.engine->controllerDeviceMutex().lock();
    QElapsedTimer notifying;
    notifying.start();
    devices.manager->notifyObserver(DeviceListMidiRescanned, nullptr);
    EXPECT_LT(notifying.elapsed(), 1000);
    std::thread midiThread([&] { rig.midi(); });
    midiThread.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rig.calls().rescans, before.rescans);
    rig.engine->controllerDeviceMutex().unlock();
    rig.engine->waitForControllerRefreshes();

    const ControllerDeviceHandler::Calls after = rig.calls();
    EXPECT_EQ(after.rescans, before.rescans + 1);
    EXPECT_EQ(after.saves, before.saves + 1);
    EXPECT_TRUE(after.order.endsWith("sr")) << after.order.toStdString();
    EXPECT_NE(after.lastRescanThread, std::this_thread::get_id());
    // MIDI that arrived during the refresh went on to the handler without
    // waiting for the engine's mutex (an analysis waits for answers that come this way).
    EXPECT_EQ(after.midiBlocks, before.midiBlocks + 1);
}

TEST_F(ZorletEngineTest, ConcurrentRefreshesRunOneAtATimeAndEveryKeyArrives)
{
    DeviceManagerRig devices;
    Rig rig(devices.manager.get());
    rig.init();
    std::vector<std::thread> notifiers;
    for (int t = 0; t < 4; ++t)
        notifiers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                devices.manager->notifyObserver(DeviceListMidiRescanned, nullptr);
                rig.midi();
            }
        });
    for (int i = 0; i < 50; ++i)
        rig.engine->handleKeyEvent(KeyEvent{KeyEvent::KeyPress, Qt::Key_A, 30, 0, false});
    for (std::thread& t : notifiers)
        t.join();
    rig.engine->waitForControllerRefreshes();
    const ControllerDeviceHandler::Calls calls = rig.calls();
    EXPECT_EQ(calls.rescans, 20);
    EXPECT_EQ(calls.keyEvents, 50);
    EXPECT_EQ(calls.mostAtOnce, 1);
}

TEST_F(ZorletEngineTest, KeyEventsActWhileARescanWaitsForIdentityAnswers)
{
    // One controller output that leaves the identity request unanswered: the
    // rescan waits there, holding the engine's controller lock, until the
    // test lets the wait end.
    const std::string pairName = "silent-controller-key-test";
    const std::shared_ptr<MidiLoopback> loop = MidiLoopback::create(pairName, MidiLoopback::Echo::Off);
    vyrHostCallback callback;
    vyrDeviceManager::Options options;
    {
        auto lister = std::make_shared<SnapshotAudioEndpointLister>();
        NullAudioConfig config;
        config.name = QStringLiteral("Null Output");
        AudioEndpointPtr out = std::make_shared<ListedAudioEndpoint>(std::make_shared<NullAudioEndpoint>(config),
                                                                     config.name, QStringLiteral("null-out"));
        lister->setEndpoints({out});
        lister->setDefault(AudioFlow::Render, out);
        options.endpoints = lister;
        options.hotPlugger = vyrDeviceHotPluggerPtr(new vyrDeviceHotPlugger(
            std::make_unique<QuietDeviceChanges>(), std::make_shared<ManualOneShotTimers>()));
        options.midiPorts = [&](MidiDirection d) {
            std::vector<MidiPortInfo> ports;
            if (d == MidiDirection::Output)
                ports.push_back({MidiPortId::loopbackPair(pairName), "Silent Box", pairName});
            return ports;
        };
    }
    vyrDeviceManagerPtr manager(new vyrDeviceManager(&callback, options));
    Rig rig(manager.get());
    rig.init();
    QTemporaryDir assignments;
    ASSERT_TRUE(assignments.isValid());
    QFile known(assignments.filePath("KnownMIDIDevices.xml"));
    ASSERT_TRUE(known.open(QIODevice::WriteOnly));
    known.write("<!DOCTYPE Devices><Devices><IdRequest message=\"7E 7F 06 01\"/></Devices>");
    known.close();
    ControllerDeviceHandler* handler = rig.engine->controllerDeviceHandler();
    handler->setAssignmentPath(assignments.path());

    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false, released = false;
    handler->setAnswerWaiter([&](AutoResetEvent&, int32_t) {
        std::unique_lock<std::mutex> lock(mutex);
        waiting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return false;
    });
    auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    };

    const ControllerDeviceHandler::Calls before = rig.calls();
    manager->notifyObserver(DeviceListMidiRescanned, nullptr);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting; }));
    }
    // A watchdog ends the wait after a while, so that a key that waits for
    // the rescan fails the test instead of hanging it.
    std::atomic<bool> keyDone{false};
    std::thread watchdog([&] {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!keyDone.load() && elapsed.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        release();
    });
    rig.engine->handleKeyEvent(KeyEvent{KeyEvent::KeyPress, Qt::Key_A, 30, 0, false});
    bool releasedFirst = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        releasedFirst = released;
    }
    keyDone.store(true);
    watchdog.join();
    EXPECT_FALSE(releasedFirst) << "the key waited for the rescan";
    EXPECT_EQ(rig.calls().keyEvents, before.keyEvents + 1);
    rig.engine->waitForControllerRefreshes();
    handler->setAnswerWaiter(nullptr);
    rig.engine = nullptr;
}

TEST_F(ZorletEngineTest, MidiIsDroppedAfterPrepareExitWhileKeysStillArrive)
{
    Rig rig;
    rig.init();
    rig.engine->startControllerDevices();
    EXPECT_EQ(rig.calls().analyses, 1);
    rig.midi();
    EXPECT_EQ(rig.calls().midiBlocks, 1);

    rig.engine->prepareExit();
    EXPECT_TRUE(rig.engine->isExiting());
    EXPECT_EQ(rig.calls().saves, 1);
    rig.midi();
    rig.midi();
    EXPECT_EQ(rig.calls().midiBlocks, 1);
    rig.engine->handleKeyEvent(KeyEvent{KeyEvent::KeyRelease, Qt::Key_B, 48, 0, false});
    EXPECT_EQ(rig.calls().keyEvents, 1);
    // The audio entry keeps running.
    rig.buffers(1, 128);
    EXPECT_EQ(rig.engine->maxBlockSize(), 128);
}

TEST_F(ZorletEngineTest, DestructionLogsItsStepsInOrderAndEndsTheSingletons)
{
    ASSERT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    QStringList logged;
    {
        Rig rig;
        rig.init();
        EXPECT_TRUE(PeakFileStore::instance());
        EXPECT_TRUE(TrackMetaDataCache::instance());
        EXPECT_TRUE(IpodDatabase::instance());
        EXPECT_TRUE(AudioCDManager::instance());
        EXPECT_TRUE(FModSystem::instance());
        EXPECT_TRUE(juce::MessageManager::getInstanceWithoutCreating());

        {
            LogCapture log;
            rig.engine = nullptr;
            logged = log.lines();
        }
        // The timer outlives the engine and no longer calls it.
        rig.timer->idlePass();
    }
    QStringList steps;
    for (const QString& line : logged) {
        const int at = line.indexOf(QLatin1String("ZorletEngine::~ZorletEngine()"));
        if (at >= 0)
            steps << line.mid(at + int(strlen("ZorletEngine::~ZorletEngine()"))).trimmed();
    }
    EXPECT_EQ(steps, QStringList({"", "Deleting singletons...", "Stopping all threads ?!...",
                                  "Deallocating Manager...", "Deleting EngineHandler...", "Done."}))
        << logged.join('\n').toStdString();
    EXPECT_FALSE(PeakFileStore::instance());
    EXPECT_FALSE(TrackMetaDataCache::instance());
    EXPECT_FALSE(IpodDatabase::instance());
    EXPECT_FALSE(AudioCDManager::instance());
    EXPECT_FALSE(FModSystem::instance());
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
}

// The audio stops before the engine goes (the host goes first), so what a
// deck's source posted to the audio thread then is never run: the engine's
// teardown must still end the source, and the loader thread that was
// analysing its track, before the singletons that loader writes to go.
TEST_F(ZorletEngineTest, ALoaderThreadStillAnalysingAtTeardownEndsBeforeTheSingletons)
{
    // Shared with the loader thread, which may outlive the test.
    struct Gate
    {
        std::atomic<bool> pausing{false};
        std::atomic<bool> released{false};
        std::atomic<bool> stopped{false};
        std::atomic<bool> storeAtStop{false};
        std::atomic<bool> left{false};
    };
    const auto gate = std::make_shared<Gate>();
    const QString track = m_dir.filePath(QStringLiteral("analysed.wav"));
    ASSERT_TRUE(writeSineWav(track, 440.0, 2.0));
    {
        Rig rig;
        rig.init();
        SignalPath* deck = rig.engine->device()->signalPath(0);
        ASSERT_NE(deck, nullptr);
        deck->setSourceHook([gate](TimeStretchableAudioSource& s) {
            s.loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
            // The first pause of the analysis holds the loader until it is
            // stopped, or until the test lets it go.
            s.loader()->setSlicePause([gate](int) {
                gate->pausing = true;
                try {
                    while (!gate->released)
                        boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
                } catch (const boost::thread_interrupted&) {
                    gate->storeAtStop = PeakFileStore::instance() != nullptr;
                    gate->stopped = true;
                    throw;
                }
                gate->left = true;
                throw boost::thread_interrupted();
            });
        });
        deck->setThreadedLoads(true);
        deck->load(juce::String::fromUTF8(track.toUtf8().constData()), false);
        rig.engine->stepIdle();
        ASSERT_TRUE(waitFor([&] { return gate->pausing.load(); }));
        deck->source()->play();

        rig.engine = nullptr;
        EXPECT_TRUE(gate->stopped) << "the loader still runs after the engine went";
        EXPECT_TRUE(gate->storeAtStop) << "the analysis files' store went before the loader";
    }
    if (!gate->stopped) {
        gate->released = true;
        EXPECT_TRUE(waitFor([&] { return gate->left.load(); }));
    }
}

// A file that stops answering (a share that dropped out), shared with the
// engine's thread waiting in it, which may outlive the engine. While the
// stall is on, a call through wait() holds until the file answers: when the
// test says so, or after 20 s should a teardown wait for it.
struct FileStall
{
    std::mutex lock;
    std::condition_variable changed;
    bool stalling = false;
    bool waiting = false;   // a call waits in the file
    bool answered = false;
    bool returned = false;  // that call went on
    std::atomic<bool> sourceGone{false};

    void wait()
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!stalling)
            return;
        waiting = true;
        changed.notify_all();
        changed.wait(hold, [this] { return answered; });
        returned = true;
        changed.notify_all();
    }
    void answer()
    {
        std::lock_guard<std::mutex> hold(lock);
        answered = true;
        changed.notify_all();
    }
    // True when it came within 20 s.
    template <typename Condition>
    bool waitUntil(Condition condition)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), condition);
    }
    bool answeredYet()
    {
        std::lock_guard<std::mutex> hold(lock);
        return answered;
    }
};

// Answers a stall 20 s on unless it was answered before; the destructor
// answers it at once and joins.
class LastResort
{
public:
    explicit LastResort(std::shared_ptr<FileStall> stall)
        : m_stall(std::move(stall)), m_thread([stall = m_stall] {
              if (!stall->waitUntil([&] { return stall->answered; }))
                  stall->answer();
          })
    {
    }
    ~LastResort()
    {
        m_stall->answer();
        m_thread.join();
    }
    LastResort(const LastResort&) = delete;
    LastResort& operator=(const LastResort&) = delete;

private:
    const std::shared_ptr<FileStall> m_stall;
    std::thread m_thread;
};

// A deck's file can stop answering after it loaded (a share that dropped
// out): the deck's streaming thread then waits in a read for as long as the
// file stalls. The engine's teardown does not wait with it; the thread, let
// go later, finds the track's source and the memory it reads into still
// there, and lets them go as it ends.
TEST_F(ZorletEngineTest, ATeardownLeavesAStreamingThreadStuckInAFileThatStoppedAnsweringToEndByItself)
{
    // Reads the track's file, once the stall is on after waiting for it.
    class StallingSource : public AudioSource, public vyr::refcounted
    {
    public:
        StallingSource(vyr::ref_ptr<AudioSource> file, std::shared_ptr<FileStall> stall)
            : m_file(std::move(file)), m_stall(std::move(stall))
        {
        }
        ~StallingSource() override { m_stall->sourceGone = true; }
        int read(int startFrame, int frameCount, float* left, float* right) override
        {
            m_stall->wait();
            return m_file->read(startFrame, frameCount, left, right);
        }

    private:
        const vyr::ref_ptr<AudioSource> m_file;
        const std::shared_ptr<FileStall> m_stall;
    };
    const auto stall = std::make_shared<FileStall>();
    const QString track = m_dir.filePath(QStringLiteral("stalls.wav"));
    ASSERT_TRUE(writeSineWav(track, 440.0, 20.0));
    bool answeredAtTeardown = false;
    {
        std::unique_ptr<LastResort> lastResort;
        Rig rig;
        rig.init();
        SignalPath* deck = rig.engine->device()->signalPath(0);
        ASSERT_NE(deck, nullptr);
        deck->setSourceHook([stall](TimeStretchableAudioSource& s) {
            s.loader()->setSlicePause([](int) {});
            s.loader()->setSourceWrapper([stall](vyr::ref_ptr<AudioSource> file) {
                return vyr::ref_ptr<AudioSource>(new StallingSource(std::move(file), stall));
            });
        });
        deck->setThreadedLoads(true);
        deck->load(juce::String::fromUTF8(track.toUtf8().constData()), false);
        rig.engine->stepIdle();
        ASSERT_TRUE(waitFor([&] { return deck->source() && deck->source()->loader()->hasAnalysis(); }));
        {
            std::lock_guard<std::mutex> hold(stall->lock);
            stall->stalling = true;
        }
        // A place the deck has not read yet: the streaming thread goes to the file for it.
        deck->source()->loader()->setMarker(15 * 44100, 3);
        ASSERT_TRUE(stall->waitUntil([&] { return stall->waiting; })) << "the streaming thread never read the track";
        lastResort = std::make_unique<LastResort>(stall);
        rig.engine = nullptr;
        answeredAtTeardown = stall->answeredYet();
    }
    EXPECT_FALSE(answeredAtTeardown) << "the teardown waited for the file to answer";
    EXPECT_TRUE(waitFor([&] { return stall->sourceGone.load(); }, 20000))
        << "the track's source stayed after the streaming thread's read returned";
}

// A track on a share that drops out while the deck is still loading it: the
// deck's loader waits in the file for as long as it stalls. The teardown
// leaves it there; once the file answers, the loader sees the stop and ends
// without touching the deck that has gone.
TEST_F(ZorletEngineTest, ATeardownLeavesALoaderThreadStuckInAFileItWasOpeningToEndByItself)
{
    const auto stall = std::make_shared<FileStall>();
    stall->stalling = true;
    const QString track = m_dir.filePath(QStringLiteral("stalls while loading.wav"));
    ASSERT_TRUE(writeSineWav(track, 440.0, 5.0));
    bool answeredAtTeardown = false;
    QStringList warnings;
    {
        std::unique_ptr<LastResort> lastResort;
        Rig rig;
        rig.init();
        SignalPath* deck = rig.engine->device()->signalPath(0);
        ASSERT_NE(deck, nullptr);
        deck->setSourceHook([stall](TimeStretchableAudioSource& s) {
            s.loader()->setSlicePause([](int) {});
            // The track's source opens as the load goes on, and stalls there.
            s.loader()->setSourceWrapper([stall](vyr::ref_ptr<AudioSource> file) {
                stall->wait();
                return file;
            });
        });
        deck->setThreadedLoads(true);
        deck->load(juce::String::fromUTF8(track.toUtf8().constData()), false);
        rig.engine->stepIdle();
        ASSERT_TRUE(stall->waitUntil([&] { return stall->waiting; })) << "the loader never opened the track";
        lastResort = std::make_unique<LastResort>(stall);
        LogCapture log;
        rig.engine = nullptr;
        warnings = log.of(QtWarningMsg);
        answeredAtTeardown = stall->answeredYet();
    }
    EXPECT_FALSE(answeredAtTeardown) << "the teardown waited for the file to answer";
    const bool toldLeft = warnings.filter(QStringLiteral("left to end by itself")).size() == 1;
    EXPECT_TRUE(toldLeft) << "warnings:\n" << warnings.join('\n').toStdString();
    EXPECT_TRUE(stall->waitUntil([&] { return stall->returned; }));
    // The loader goes on from the file's answer to its stop here, after the
    // deck went: nothing it reaches then may be gone (a crash or the thread
    // sanitizer's stage would tell).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Only a loader waiting on its file is left behind: one held elsewhere (on a
// busy machine, in the middle of analysing a slice for the deck) may still
// touch the deck, and the teardown waits for it however long it takes.
TEST_F(ZorletEngineTest, ATeardownWaitsForALoaderHeldOutsideItsFileCallsBeyondTheTimeAStalledFileIsGiven)
{
    struct Hold
    {
        std::atomic<bool> holding{false};
        std::atomic<bool> done{false};
    };
    const auto hold = std::make_shared<Hold>();
    const QString track = m_dir.filePath(QStringLiteral("busy loader.wav"));
    ASSERT_TRUE(writeSineWav(track, 440.0, 2.0));
    QStringList warnings;
    {
        Rig rig;
        rig.init();
        SignalPath* deck = rig.engine->device()->signalPath(0);
        ASSERT_NE(deck, nullptr);
        deck->setSourceHook([hold](TimeStretchableAudioSource& s) {
            // Deaf to the stop, and three times the wait a stalled file gets.
            s.loader()->setSlicePause([hold](int) {
                if (hold->done.exchange(true))
                    return;
                hold->holding = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(3 * DirectAccessSource::StopWaitMs));
                hold->holding = false;
            });
        });
        deck->setThreadedLoads(true);
        deck->load(juce::String::fromUTF8(track.toUtf8().constData()), false);
        rig.engine->stepIdle();
        ASSERT_TRUE(waitFor([&] { return hold->holding.load(); }));
        LogCapture log;
        rig.engine = nullptr;
        warnings = log.of(QtWarningMsg);
        EXPECT_FALSE(hold->holding) << "the teardown went on while the loader was still held";
    }
    EXPECT_TRUE(warnings.filter(QStringLiteral("left to end by itself")).isEmpty()) << warnings.join('\n').toStdString();
}

// The loader events of the decks, with the track each names, from any thread.
struct DeckLoadEvents : EngineObserver
{
    void newFile(int deck, const char* path, bool) override { add(deck, "newFile " + QString::fromUtf8(path)); }
    void fileLoaded(int deck) override { add(deck, QStringLiteral("fileLoaded")); }
    void fileLoadingAborted(int deck) override { add(deck, QStringLiteral("fileLoadingAborted")); }
    void add(int deck, const QString& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        events << QStringLiteral("%1 %2").arg(deck).arg(what);
    }
    bool heard(const QString& event)
    {
        std::lock_guard<std::mutex> hold(lock);
        return events.contains(event);
    }
    QStringList take()
    {
        std::lock_guard<std::mutex> hold(lock);
        QStringList out;
        out.swap(events);
        return out;
    }
    std::mutex lock;
    QStringList events;
};

// A share that a test stalls, holding a 5 s tone as name: the tone's file in
// the backing folder, and the track as a deck is given it, on the share.
class ToneShare : public testsupport::StallingFileSystem
{
public:
    ToneShare(const QString& backingFolder, const QString& mountPoint, const QString& name)
        : StallingFileSystem(backingFolder, mountPoint, 30), m_file(backingFolder + QLatin1Char('/') + name),
          m_track(mountPoint + QLatin1Char('/') + name)
    {
        m_written = mounted() && writeSineWav(m_file, 440.0, 5.0);
    }
    bool written() const { return m_written; }
    const QString& file() const { return m_file; }
    const QString& track() const { return m_track; }
    juce::String trackPath() const { return juce::String::fromUTF8(m_track.toUtf8().constData()); }

private:
    QString m_file;
    QString m_track;
    bool m_written = false;
};

// A share that stops answering as a whole while a deck's track on it is
// analysed and played: the engine's end writes the track's marks and grid
// beside it on a thread of its own, waits for them a short while only, and
// says what it gave up; the track's loader and streaming threads are not
// waited for either.
TEST_F(ZorletEngineTest, ATeardownLeavesTheFilesBesideATrackOnAStalledShareToAThreadOfTheirOwnAndGivesThemUp)
{
    ToneShare share(m_dir.filePath("backing"), m_dir.filePath("share"), QStringLiteral("played.wav"));
    if (!share.mounted())
        GTEST_SKIP() << "no share to stall: " << share.why();
    ASSERT_TRUE(share.written());
    const QString track = share.track();
    const juce::String trackPath = share.trackPath();
    QStringList warnings;
    qint64 teardownMs = 0;
    {
        Rig rig;
        rig.init();
        SignalPath* deck = rig.engine->device()->signalPath(0);
        ASSERT_NE(deck, nullptr);
        deck->setSourceHook([](TimeStretchableAudioSource& s) { s.loader()->setSlicePause([](int) {}); });
        deck->setThreadedLoads(true);
        deck->load(trackPath, false);
        rig.engine->stepIdle();
        ASSERT_TRUE(waitFor([&] { return deck->source() && deck->source()->loader()->hasAnalysis(); }, 20000));
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(share.file() + QStringLiteral(".zad")); }, 20000));
        deck->play();
        rig.buffers(10, 512);

        share.stall();
        LogCapture log;
        QElapsedTimer teardown;
        teardown.start();
        rig.engine = nullptr;
        teardownMs = teardown.elapsed();
        warnings = log.of(QtWarningMsg);
    }
    share.answer();
    EXPECT_LT(teardownMs, 10000) << "the teardown waited for the share";
    EXPECT_EQ(warnings.filter(QStringLiteral("given up")).filter(track).size(), 1) << warnings.join('\n').toStdString();
    // Answered, the writes given up go on by themselves.
    EXPECT_TRUE(waitFor([&] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
}

// A quick cue as the deck's analysis file beside track holds it (-1: none, or
// no analysis there).
int storedQuickCue(const QString& track, int index)
{
    PeakFileStore store;
    int version = 0;
    const juce::MemoryBlock block = store.readAnalysis(juce::String::fromUTF8(track.toUtf8().constData()), version);
    if (block.getSize() < 8 + 4 * (3 + TimeStretchableAudioSource::QuickCueCount))
        return -1;
    juce::MemoryInputStream in(block, false);
    in.readDouble();   // the tempo
    in.readInt();      // the loop
    in.readInt();
    in.readInt();      // the cue point
    int cue = -1;
    for (int i = 0; i <= index; ++i)
        cue = in.readInt();
    return cue;
}

// The share stops answering as a deck's load ends: as the load writes the
// track's first analysis, or once the track has loaded, as the load lets go
// of the files it read. A quick cue set on the deck meanwhile is the user's:
// the deck lets go of the track (the engine's end, or a local track loaded
// onto it) without waiting for the share, the end names the track whose
// writes it gave up, and once the share answers the cue is beside the track.
TEST_F(ZorletEngineTest, AnEditMadeAsTheShareDropsOutAtTheEndOfALoadReachesTheTracksFilesOnceTheShareAnswers)
{
    struct Case
    {
        const char* what;
        bool atTheWrite;   // the share drops out as the first analysis is written, not once the track has loaded
        bool byLoad;       // a local track loaded onto the deck lets go of it, not the engine's end
    };
    const Case cases[] = {{"as the load writes the track's first analysis, then the end", true, false},
                          {"once the track has loaded, as the load lets go of its files, then the end", false, false},
                          {"as the load writes the track's first analysis, then a load", true, true},
                          {"once the track has loaded, as the load lets go of its files, then a load", false, true}};
    const QString local = m_dir.filePath(QStringLiteral("local.wav"));
    ASSERT_TRUE(writeSineWav(local, 1000.0, 5.0));
    const juce::String localPath = juce::String::fromUTF8(local.toUtf8().constData());
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToneShare share(m_dir.filePath(QStringLiteral("ends%1").arg(round)),
                        m_dir.filePath(QStringLiteral("endshare%1").arg(round)), QStringLiteral("ends.wav"));
        ++round;
        if (!share.mounted())
            GTEST_SKIP() << "no share to stall: " << share.why();
        ASSERT_TRUE(share.written());
        const QString track = share.track();
        const juce::String trackPath = share.trackPath();

        // Once the track has loaded, its load waits there until the share dropped out.
        struct Loaded : EngineObserver
        {
            void fileLoaded(int deck) override
            {
                if (deck != 0 || !holds)
                    return;
                reached = true;
                while (!go)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            bool holds = false;
            std::atomic<bool> reached{false};
            std::atomic<bool> go{false};
        } loaded;
        loaded.holds = !c.atTheWrite;
        QStringList warnings;
        qint64 teardownMs = 0;
        {
            Rig rig;
            rig.init();
            rig.engine->engineListenerObject()->addObserver(&loaded);
            // However the test ends, the load held in the observer goes on.
            const std::unique_ptr<Loaded, void (*)(Loaded*)> letGo(&loaded, [](Loaded* l) { l->go = true; });
            SignalPath* deck = rig.engine->device()->signalPath(0);
            ASSERT_NE(deck, nullptr);
            deck->setSourceHook([](TimeStretchableAudioSource& s) { s.loader()->setSlicePause([](int) {}); });
            deck->setThreadedLoads(true);
            if (c.atTheWrite)
                share.stallAt(QStringLiteral("ends.wav.xml"));   // the beat grid, written first
            deck->load(trackPath, false);
            rig.engine->stepIdle();
            if (c.atTheWrite)
                ASSERT_TRUE(share.waitForHeld(1)) << "the first analysis was not written";
            else
                ASSERT_TRUE(waitFor([&] { return loaded.reached.load(); }, 20000));
            deck->setQuickCueAt(2, 44100);
            ASSERT_TRUE(waitFor([&] { return deck->source() && deck->source()->quickCue(2) == 44100; }, 20000));
            if (!c.atTheWrite) {
                share.stall();
                loaded.go = true;
                ASSERT_TRUE(share.waitForHeld(1));
            }
            if (c.byLoad) {
                QElapsedTimer load;
                load.start();
                deck->load(localPath, true);   // as a new track from the browser, which saves the old one first
                rig.engine->stepIdle();
                ASSERT_TRUE(waitFor(
                    [&] {
                        return deck->source() && deck->source()->loader()->path() == localPath
                               && deck->source()->loader()->hasAnalysis();
                    },
                    20000));
                EXPECT_LT(load.elapsed(), 10000) << "the load waited for the share";
                share.answer();
                ASSERT_TRUE(waitFor([&] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
                EXPECT_EQ(storedQuickCue(share.file(), 2), 44100);
                continue;
            }

            LogCapture log;
            QElapsedTimer teardown;
            teardown.start();
            rig.engine = nullptr;
            teardownMs = teardown.elapsed();
            warnings = log.of(QtWarningMsg);
        }
        share.answer();
        EXPECT_LT(teardownMs, 10000) << "the teardown waited for the share";
        EXPECT_EQ(warnings.filter(QStringLiteral("given up")).filter(track).size(), 1) << warnings.join('\n').toStdString();
        ASSERT_TRUE(waitFor([&] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
        EXPECT_EQ(storedQuickCue(share.file(), 2), 44100);
    }
}

// A deck's loader waits in a share that stopped answering while the track
// loads: a load onto that deck, onto another one, or an eject of it, goes on
// at once, and the local track plays. The stuck loader is left; once the
// share answers it sees it was stopped, touches nothing of the deck, and
// lets the track's buffer go.
TEST_F(ZorletEngineTest, ALoadOrEjectBesideALoaderThreadStuckOnAStalledShareGoesOnWithoutIt)
{
    struct Case
    {
        const char* what;
        int deck;   // the deck the local track goes to (-1: an eject of deck 0)
        bool analysing;   // the share stalls once the track plays and is analysed, not before it opens
        const char* dropsAt = nullptr;   // the share stalls as the load reaches a file holding this, not before
    };
    const Case cases[] = {{"a local track onto the deck stuck opening its track", 0, false},
                          {"a local track onto another deck", 1, false},
                          {"an eject of the stuck deck", -1, false},
                          {"a local track onto the deck stuck analysing the track it plays", 0, true},
                          {"a local track onto the deck whose share dropped out as its tags were read", 0, false,
                           ".zad"}};
    const QString local = m_dir.filePath("local.wav");
    ASSERT_TRUE(writeSineWav(local, 1000.0, 5.0));
    const juce::String localPath = juce::String::fromUTF8(local.toUtf8().constData());
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToneShare share(m_dir.filePath(QStringLiteral("backing%1").arg(round)),
                        m_dir.filePath(QStringLiteral("share%1").arg(round)), QStringLiteral("stalls.wav"));
        ++round;
        if (!share.mounted())
            GTEST_SKIP() << "no share to stall: " << share.why();
        ASSERT_TRUE(share.written());
        const QString stalled = share.track();
        const juce::String stalledPath = share.trackPath();
        DeckLoadEvents events;
        qint64 mainThreadMs = 0;
        // The first analysis pause on the share's deck waits for the stall.
        struct Pause
        {
            std::atomic<bool> reached{false};
            std::atomic<bool> go{false};
        };
        const auto pause = std::make_shared<Pause>();
        pause->go = !c.analysing;
        {
            Rig rig;
            rig.init();
            rig.engine->engineListenerObject()->addObserver(&events);
            Device* device = rig.engine->device();
            for (int d = 0; d < 2; ++d) {
                device->signalPath(d)->setSourceHook([pause](TimeStretchableAudioSource& s) {
                    s.loader()->setSlicePause([pause](int) {
                        if (pause->reached.exchange(true))
                            return;
                        while (!pause->go)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    });
                });
                device->signalPath(d)->setThreadedLoads(true);
            }
            // However the test ends, the loader held at its pause goes on.
            const std::unique_ptr<Pause, void (*)(Pause*)> letGo(pause.get(), [](Pause* p) { p->go = true; });
            // As the browser loads and the eject button empties a deck.
            const auto trackName = [&](int deck, const QString& path) {
                rig.map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Deck/TrackName")
                    ->translator<StringTranslator>()
                    ->setString(path);
            };
            SignalPath* stuck = device->signalPath(0);
            rig.engine->stepIdle();
            vyr::weak_ref<AudioStreamingBuffer> stalledBuffer;
            if (c.analysing) {
                trackName(0, stalled);
                rig.engine->stepIdle();
                ASSERT_TRUE(waitFor([&] { return pause->reached.load(); }, 20000));
                stalledBuffer = stuck->source()->loader()->buffer();
                ASSERT_TRUE(stalledBuffer);
                stuck->play();
                rig.buffers(20, 512);
                share.stall();
                pause->go = true;
            } else {
                if (c.dropsAt)
                    share.stallAt(QString::fromLatin1(c.dropsAt));
                else
                    share.stall();
                trackName(0, stalled);
                rig.engine->stepIdle();
            }
            ASSERT_TRUE(share.waitForHeld(1)) << "the loader never reached the share";
            if (c.dropsAt) {
                EXPECT_NE(share.triggeredBy().find(c.dropsAt), std::string::npos) << share.triggeredBy();
            }

            // The main thread: the load or eject, the idle passes and the
            // buffers in which the deck's old source goes.
            QElapsedTimer mainThread;
            mainThread.start();
            if (c.deck < 0)
                trackName(0, QString());
            else
                trackName(c.deck, local);
            for (int i = 0; i < 5; ++i) {
                rig.buffers(1, 512);
                rig.engine->stepIdle();
            }
            mainThreadMs = mainThread.elapsed();
            EXPECT_LT(mainThreadMs, 5000) << "the main thread waited for the stuck loader";

            if (c.deck >= 0) {
                SignalPath* target = device->signalPath(c.deck);
                ASSERT_TRUE(waitFor(
                    [&] {
                        rig.engine->stepIdle();
                        return target->hasTrack() && target->trackPath() == localPath
                               && events.heard(QStringLiteral("%1 fileLoaded").arg(c.deck));
                    },
                    20000));
                // The deck plays the local track's own audio.
                const int frame = 22050 + 7;
                const double expected = 0.5 * std::sin(2.0 * M_PI * 1000.0 * frame / 44100.0);
                double left = 0.0, right = 0.0;
                EXPECT_TRUE(waitFor([&] {
                    target->source()->loader()->readInterpolated(double(frame), false, &left, &right);
                    return std::fabs(left - expected) < 1e-3;
                })) << left << " instead of " << expected;
                target->play();
                rig.buffers(20, 512);
                EXPECT_TRUE(target->isPlaying());
                EXPECT_GT(target->getPosition(), 0);
            }
            const QStringList beforeAnswer = events.take();

            share.answer();
            ASSERT_TRUE(waitFor([&] { return share.held() == 0; }));
            // The left loader goes on from the share's answer to its stop.
            for (int i = 0; i < 30; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                rig.buffers(1, 512);
                rig.engine->stepIdle();
                rig.engine->engineListenerObject()->deliverDeferred();
            }
            if (c.deck == 1) {
                // Nobody stopped that load: the track arrives once the share answers.
                EXPECT_TRUE(waitFor([&] {
                    rig.engine->stepIdle();
                    return stuck->hasTrack() && stuck->trackPath() == stalledPath;
                }, 20000));
            } else {
                const QStringList afterAnswer = events.take();
                EXPECT_TRUE(afterAnswer.filter(QRegularExpression(QStringLiteral("^0 "))).isEmpty())
                    << "before the answer:\n" << beforeAnswer.join('\n').toStdString() << "\nafter:\n"
                    << afterAnswer.join('\n').toStdString();
                EXPECT_EQ(stuck->trackPath(), c.deck == 0 ? localPath : juce::String());
            }
            if (c.analysing) {
                EXPECT_TRUE(waitFor([&] {
                    rig.buffers(1, 512);
                    rig.engine->stepIdle();
                    return !stalledBuffer;
                }, 20000)) << "the left loader kept the track's buffer";
            }
            rig.engine->engineListenerObject()->removeObserver(&events);
            rig.engine = nullptr;
        }
    }
}

TEST_F(ZorletEngineTest, EnginePropertiesDriveTheirTargets)
{
    Rig rig;
    // Read by the controller step at the end of start-up.
    vyr::ref_ptr<Property> autoSetup, autoDetect;
    rig.map->createProperty(autoSetup, "/Engine/Preferences/AutoSetupKnownDevices",
                            makeTwoStateState(1, 1, "No", "Yes"), true);
    rig.map->createProperty(autoDetect, "/Engine/ControllerDevicesControl/AutoDetect",
                            makeTwoStateState(0, 0, "Off", "On"), true);
    rig.init();
    EXPECT_TRUE(rig.twoState("/Engine/ControllerDevicesControl/AutoDetect")->isOn());

    PeakFileStore* store = PeakFileStore::instance();
    ASSERT_TRUE(store);
    rig.twoState("/Engine/WriteMetaData")->setOn(false);
    EXPECT_FALSE(store->isWriteEnabled());
    rig.twoState("/Engine/ReadMetaData")->setOn(false);
    EXPECT_FALSE(store->isReadEnabled());
    rig.twoState("/Engine/ReadMetaData")->setOn(true);
    EXPECT_TRUE(store->isReadEnabled());

    // Start-up told the engine the window's state once, which started the one-shot timer.
    EXPECT_TRUE(rig.engine->handler()->isActive());
    EXPECT_TRUE(waitFor([&] { return !rig.engine->handler()->isActive(); }));
    rig.twoState("/Engine/GuiWindowActiveState")->setOn(true);
    EXPECT_TRUE(rig.engine->guiWindowActiveState());
    EXPECT_TRUE(rig.engine->handler()->isActive());
    // One shot.
    EXPECT_TRUE(waitFor([&] { return !rig.engine->handler()->isActive(); }));

    {
        LogCapture log;
        // The engine is handed the capture's handler, installs it and logs through it.
        const QtMessageHandler capture = qInstallMessageHandler(nullptr);
        rig.engine->installMessageHandler(capture);
        EXPECT_TRUE(log.lines().contains("Installed a Message Handler Successfully!"));
    }
}

// A client that hands each device buffer to the engine, as the application's does.
class EngineClient : public vyrClient
{
public:
    EngineClient(vyrHostCallback* host, ZorletEngine* engine) : vyrClient(host), m_engine(engine) {}
    void audioDeviceIOCallback(vyrAudioDevice*, int, const float* const*, int numOutputs, float* const* outputs,
                               int frames) override
    {
        if (numOutputs >= 2) {
            float* pair[2] = {outputs[0], outputs[1]};
            IZorletEngine::ChannelPairSet none = {}, inputs = {}, controlInputs = {};
            m_engine->processAudio(pair, none, pair, inputs, controlInputs, frames);
        }
        calls.fetch_add(1, std::memory_order_release);
    }
    void deviceMessage(vyrDevice*, int, const vyrMidiMessage*) override {}
    void devicesChanged(const vyrIdentifiedDeviceList&) override {}

    std::atomic<int> calls{0};

private:
    ZorletEngine* m_engine;
};

TEST_F(ZorletEngineTest, NullDeviceAudioThreadDrivesTheEngineClock)
{
    Rig rig;
    rig.init();
    TimeProbe probe(rig.timer.get());
    rig.timer->addReceiver(&probe);
    rig.engine->setAudioFormat({48000, 480});

    vyrHostCallback host;
    EngineClient client(&host, rig.engine.get());
    WASAPICombinedDevice::Options options;
    options.realtimePriority = false;
    vyr::ref_ptr<WASAPICombinedDevice> combined(new WASAPICombinedDevice(&host, options));
    NullAudioConfig config;
    config.periodFrames = 480;
    config.clock = std::make_shared<LockstepNullAudioClock>(25);
    vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(std::make_shared<NullAudioEndpoint>(config)));
    ASSERT_TRUE(combined->addDevice(out.get(), true));
    ASSERT_TRUE(combined->start());
    ASSERT_TRUE(waitFor([&] { return client.calls.load(std::memory_order_acquire) >= 25; }));
    combined->stop();

    // The format was applied by the first buffer, which then needed no larger block.
    EXPECT_EQ(rig.engine->device()->prepareCount(), 1);
    EXPECT_DOUBLE_EQ(rig.engine->device()->sampleRate(), 48000.0);
    EXPECT_EQ(rig.engine->device()->maxBlockSize(), 480);
    rig.engine->idle();
    EXPECT_NEAR(probe.lastNow, 25 * 0.01, 1e-9);
    rig.timer->removeReceiver(&probe);
}

// REC pressed on the master section while the recording folder takes its
// time with every open (a sleeping network share): the main thread goes on
// with its idle passes while the recorder's writer waits for the folder,
// and the take holds every buffer from the one REC reached to the one REC
// off reached.
TEST_F(ZorletEngineTest, RecOnASlowFolderHoldsNeitherTheMainThreadNorTheTakesStart)
{
    const int32_t block = 480;
    const QString chosen = m_dir.filePath("set.wav");
    std::string take;
    std::atomic<bool> openedOnMainThread{false};
    {
        Rig rig;
        rig.init();
        Device* device = rig.engine->device();
        ASSERT_TRUE(device);
        rig.buffers(1, block);
        std::promise<void> answer;
        std::shared_future<void> folder = answer.get_future().share();
        const std::thread::id mainThread = std::this_thread::get_id();
        device->recorderFeed().recorder().setBeforeOpenHook([&, folder](const juce::String&) {
            openedOnMainThread = std::this_thread::get_id() == mainThread;
            folder.wait_for(std::chrono::seconds(20));
        });
        MasterControl* master = rig.engine->masterControl();
        master->leaf(MasterControl::RecordFile)->translator<StringTranslator>()->setString(chosen);
        rig.engine->idle();
        master->leaf(MasterControl::Record)->translator<TwoStateTranslator>()->setOn(true);
        // Two seconds of buffers and idle passes while the folder keeps the file.
        for (int i = 0; i < 200; ++i) {
            rig.buffers(1, block);
            rig.engine->idle();
        }
        answer.set_value();
        ASSERT_TRUE(device->recorderFeed().recorder().waitUntilWritten(10000));
        rig.engine->idle();
        for (int i = 0; i < 100; ++i) {
            rig.buffers(1, block);
            rig.engine->idle();
        }
        master->leaf(MasterControl::Record)->translator<TwoStateTranslator>()->setOn(false);
        rig.engine->idle();
        ASSERT_TRUE(device->recorderFeed().recorder().waitUntilWritten(10000));
        rig.engine->idle();
        take = master->leaf(MasterControl::RecordName)->translator<StringTranslator>()->string().toStdString();
        rig.engine = nullptr;
    }
    EXPECT_FALSE(openedOnMainThread.load());
    EXPECT_EQ(take, chosen.toStdString());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(juce::File(take).createInputStream().release(), true));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->lengthInSamples, juce::int64(300 * block));
}

// The program quits while REC runs into a folder on a share that stopped
// answering before the take's file could open: the engine's end waits a
// second or so for the recorder, not for the share, and the take is given
// up and logged; once the share answers, nothing of the take is left on it.
TEST_F(ZorletEngineTest, AQuitWhileTheRecordingFolderDoesNotAnswerEndsWithinSecondsAndGivesTheTakeUp)
{
    const QString backing = m_dir.filePath("backing");
    testsupport::StallingFileSystem share(backing, m_dir.filePath("share"), 30);
    if (!share.mounted())
        GTEST_SKIP() << share.why();
    const QString chosen = share.path() + QStringLiteral("/set.wav");
    double ended = -1.0;
    QStringList warnings;
    {
        Rig rig;
        rig.init();
        ASSERT_TRUE(rig.engine->device());
        rig.buffers(1, 480);
        MasterControl* master = rig.engine->masterControl();
        master->leaf(MasterControl::RecordFile)->translator<StringTranslator>()->setString(chosen);
        rig.engine->idle();
        share.stall();
        master->leaf(MasterControl::Record)->translator<TwoStateTranslator>()->setOn(true);
        for (int i = 0; i < 100; ++i) {
            rig.buffers(1, 480);
            rig.engine->idle();
        }
        ASSERT_TRUE(share.waitForHeld(1)) << "nothing asked the share for the take's file";
        LogCapture log;
        QElapsedTimer quit;
        quit.start();
        rig.engine = nullptr;
        ended = double(quit.elapsed()) / 1000.0;
        warnings = log.of(QtWarningMsg);
    }
    share.answer();
    EXPECT_LT(ended, 10.0) << "the quit waited for the share";
    EXPECT_EQ(warnings.filter(QStringLiteral("Recording: the folder of %1 did not answer before the end").arg(chosen)).size(),
              1)
        << warnings.join('\n').toStdString();
    EXPECT_TRUE(waitFor([] { return testsupport::threadsNamed("RecordTake") == 0; }, 20000))
        << "the take's thread did not end once the share answered";
    EXPECT_EQ(QDir(backing).entryList(QDir::Files), QStringList());
}

// Quitting while a take runs: the engine goes (the window closed, or a
// termination request took the same path) with frames still in the
// recorder's ring. The writer is held after its first chunk until the quit
// asks it to stop, so the ring is full at that moment.
TEST_F(ZorletEngineTest, QuittingWhileRecordingKeepsEveryRenderedFrame)
{
    const QString take = m_dir.filePath("take.wav");
    const int32_t block = 512;
    const int blocks = 40;
    {
        Rig rig;
        rig.init();
        Device* device = rig.engine->device();
        ASSERT_TRUE(device);
        vyr::ref_ptr<Property> volume = rig.engine->masterControl()->leaf(MasterControl::MasterVolume);
        volume->translator<NormalizedFloatTranslator>()->setQmlValue(1.0f);
        device->signalPath(3)->setLineInput(true);
        device->signalPath(3)->setEqualizerInChain(false);
        rig.buffers(1, block);

        BackgroundRecorder& recorder = device->recorderFeed().recorder();
        std::atomic<int> chunks{0};
        recorder.setBeforeWriteHook([&] {
            if (chunks.fetch_add(1) == 0)
                return;
            while (!recorder.stopRequested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        device->setRecordingFile(juce::String(take.toUtf8().constData()));
        ASSERT_TRUE(device->setRecording(true));
        rig.engine->idle();   // opens the file
        ASSERT_TRUE(recorder.accepting());

        std::vector<float> in(size_t(block), 0.25f), left(in.size()), right(in.size());
        float* master[2] = {left.data(), right.data()};
        IZorletEngine::ChannelPairSet outputs = {}, inputs = {}, controlInputs = {};
        inputs[3][0] = inputs[3][1] = in.data();
        for (int i = 0; i < blocks; ++i) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            rig.engine->processAudio(master, outputs, nullptr, inputs, controlInputs, block);
        }
        ASSERT_EQ(device->recorderFeed().recordedFrames(), uint64_t(blocks * block));
        ASSERT_EQ(left.back(), 0.25f);
        rig.engine = nullptr;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(juce::File(take.toStdString()).createInputStream().release(), true));
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->lengthInSamples, juce::int64(blocks * block));
    juce::AudioBuffer<float> recorded(2, blocks * block);
    reader->read(&recorded, 0, blocks * block, 0, true, true);
    // The take's last frame is the last one rendered: the master's 0.25.
    EXPECT_NEAR(recorded.getSample(0, blocks * block - 1), 0.25f, 1.0f / 32768.0f);
    EXPECT_NEAR(recorded.getSample(1, blocks * block - 1), 0.25f, 1.0f / 32768.0f);
}

} // namespace
