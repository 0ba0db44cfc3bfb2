/*
 * Checks ZorletClient against a rig of scripted devices, from its state-map properties and channel
 * routing to its idle figures, MIDI and key forwarding, content folders and shutdown. In the
 * fixture tests a host is made first, then the client over that host's device manager, and an
 * engine factory is set before initEngine, which is where the client obtains its engine. Tests
 * then either call the audio callback directly with their own buffers, which makes each result
 * exact, or let a null device's thread drive it. A manual clock and a scripted memory reader
 * replace real time and real memory use, so load and megabyte figures can be compared as fixed
 * numbers. At the end the host goes before the client.
 */
#include "ClientTestSupport.h"
#include "tests/devices/AudioTestSupport.h"
#include "tests/devices/HostTestSupport.h"

#include "app/ZorletClient.h"
#include "devices/vyrHost.h"
#include "platform/ProcessMemory.h"
#include "state/ChildList.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/IntegerTranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace clienttest;
using namespace hosttest;
using namespace vyr::platform;

namespace {

const char* const kMaster = "/Client/MasterOutput";
const char* const kCue = "/Client/CueOutput";

// Memory readings the test chooses, in megabytes; -1 is "cannot be read".
std::vector<int64_t> s_readings;
// Index of the reading the next call hands out; each ScriptedMemory sets it back to 0.
size_t s_next = 0;

// Installed as a plain function pointer, so it can carry no state of its own and reads the two
// variables above. Once the list is used up, the last reading repeats. The list must hold at least
// one entry, because back() on an empty vector is undefined.
std::optional<uint64_t> scriptedMemory()
{
    const int64_t mb = s_next < s_readings.size() ? s_readings[s_next++] : s_readings.back();
    if (mb < 0)
        return std::nullopt;
    // Megabytes become bytes: 123 << 20 is 128974848.
    return uint64_t(mb) << 20;
}

// Swaps the process-wide memory reader for the scripted one and puts the previous one back on
// destruction, so later tests are not left with these readings. Use one at a time: the readings
// are shared, and a second instance would overwrite those of the first without restoring them.
class ScriptedMemory
{
public:
    explicit ScriptedMemory(std::vector<int64_t> readings)
    {
        s_readings = std::move(readings);
        s_next = 0;
        m_previous = setProcessMemoryReader(&scriptedMemory);
    }
    ~ScriptedMemory() { setProcessMemoryReader(m_previous); }

private:
    ProcessMemoryReader m_previous;
};

// Reads the value in its own unit (50 for 50 %) rather than the normalized one. The local keeps
// the translator referenced while the raw pointer is in use. The path must exist, as nothing here
// checks for null.
float unnormalizedAt(StateMap* map, const char* path)
{
    const auto t = map->property(path)->translator();
    return ExternalControllerTranslator::of(t.get())->unnormalized();
}

int integerAt(StateMap* map, const char* path)
{
    return map->property(path)->translator<IntegerTranslator>()->value();
}

// SetUp prepares the endpoints but builds neither host nor client, so a test can still replace the
// card or install a memory reader before it calls makeHostAndClient().
class ZorletClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        card = makeEndpoint("Card", "id-card", setup);
        rig.lister->setEndpoints({card.listed});
        rig.lister->setDefault(AudioFlow::Render, card.listed);
        rig.midi.set({}, {});
    }
    // The order is explicit because the members alone would go the other way round: client is
    // declared after host and would be destroyed first.
    void TearDown() override
    {
        host.reset();
        client.reset();
    }
    // Reads the endpoints as they stand at this moment, so a test that wants another card must set
    // it on the lister before this call. The client is given the fixture's manual clock, so time
    // passes for its profiler when a test or the fake engine moves that clock.
    void makeHostAndClient()
    {
        host = rig.makeHost();
        vfs = new vyrVfs;
        client.reset(new ZorletClient(host.get(), vfs, rig.map.get(), host->deviceManager(), clock));
    }
    // Call it after makeHostAndClient(), since it dereferences client, and before initEngine,
    // which runs the factory. The returned ref_ptr adds a reference to the fixture's engine, so
    // both the test and the client hold it.
    void useFakeEngine()
    {
        client->setEngineFactory([this](StateMap* map, ZorletTimer* timer, vyrDeviceManager* manager) {
            factoryMap = map;
            factoryTimer = timer;
            factoryManager = manager;
            return vyr::ref_ptr<IZorletEngine>(engine.get());
        });
    }
    StateMap* map() { return rig.map.get(); }

    // Declared first and therefore destroyed last, so it is still capturing while the members
    // below are torn down.
    LogCapture log;
    EndpointSetup setup;
    Rig rig{"client"};
    Endpoint card;
    ManualClock clock;
    vyr::ref_ptr<vyrVfs> vfs;
    vyr::ref_ptr<FakeEngine> engine{new FakeEngine};
    // These three record what the factory was handed and stay null until initEngine has run it.
    StateMap* factoryMap = nullptr;
    ZorletTimer* factoryTimer = nullptr;
    vyrDeviceManager* factoryManager = nullptr;
    std::unique_ptr<vyrHost> host;
    std::unique_ptr<ZorletClient> client;
};

} // namespace

TEST_F(ZorletClientTest, TheClientNodeAndItsProperties)
{
    makeHostAndClient();
    EXPECT_EQ(QString::fromUtf8(client->path()), "/Client");
    EXPECT_STREQ(client->metaObject()->className(), "ZorletClient");
    EXPECT_TRUE(client->inherits("vyrClient"));
    EXPECT_TRUE(client->inherits("ZorletNode"));
    // qobject_cast goes through the meta-object, static_cast through the C++ type; both must lead
    // to the same base object.
    EXPECT_EQ(qobject_cast<vyrClient*>(client.get()), static_cast<vyrClient*>(client.get()));

    EXPECT_EQ(map()->property("/Client/Quit")->translator()->metaObject()->className(), QString("TwoStateTranslator"));
    EXPECT_EQ(map()->property("/Client/CPUUsage")->translator()->string(), "0 %");
    EXPECT_EQ(unnormalizedAt(map(), "/Client/CPUUsage"), 0.f);
    EXPECT_EQ(integerAt(map(), "/Client/MemoryUsed"), 0);
    EXPECT_EQ(integerAt(map(), "/Client/MemoryPeak"), 0);
    // Filled at once from the manager's combined device (built around the
    // default output), before any device is chosen.
    EXPECT_EQ(entriesAt(map(), kMaster), QStringList{"Stereo Output 0"});
    // Only the two output lists are saved with the node.
    const State children = map()->property("/Client/children")->state();
    // A name in the children state is what marks a node as saved; the other properties exist in
    // the map without being listed there.
    EXPECT_TRUE(ChildList::contains(children, "MasterOutput"));
    EXPECT_TRUE(ChildList::contains(children, "CueOutput"));
    EXPECT_FALSE(ChildList::contains(children, "CPUUsage"));
    EXPECT_FALSE(ChildList::contains(children, "Quit"));
    EXPECT_EQ(client->memoryThreshold(), 500);
    // Building the client creates no engine; that waits for initEngine.
    EXPECT_EQ(client->engine(), nullptr);
}

// Uses no fixture because each case needs a rig of its own, with the channel count set before the
// endpoint is made. A list gets one entry per whole pair, so 6 channels give 3 entries and 1
// channel gives none. The cue defaults to the second pair when there is one and otherwise to index
// 0, which is also what the empty list reports.
TEST(ZorletClientOutputListTest, TheOutputListsFollowTheChannelCountOfTheDevice)
{
    struct Case
    {
        int channels;
        QStringList entries;
        int cue;
    };
    const Case cases[] = {
        {8, {"Stereo Output 0", "Stereo Output 1", "Stereo Output 2", "Stereo Output 3"}, 1},
        {6, {"Stereo Output 0", "Stereo Output 1", "Stereo Output 2"}, 1},
        {2, {"Stereo Output 0"}, 0},
        {1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        LogCapture log;
        Rig rig("client-lists");
        EndpointSetup setup;
        setup.channels = c.channels;
        const Endpoint card = makeEndpoint("Card", "id-card", setup);
        rig.lister->setEndpoints({card.listed});
        rig.lister->setDefault(AudioFlow::Render, card.listed);
        rig.midi.set({}, {});
        auto host = rig.makeHost();
        vyr::ref_ptr<vyrVfs> vfs(new vyrVfs);
        auto client = std::make_unique<ZorletClient>(host.get(), vfs, rig.map.get(), host->deviceManager());
        // Called once the client exists, so that the client takes part when the host settles on
        // its device; the log line naming the card is checked below.
        host->initDeviceIdentifier();

        StateMap* m = rig.map.get();
        EXPECT_EQ(entriesAt(m, kMaster), c.entries);
        EXPECT_EQ(entriesAt(m, kCue), c.entries);
        EXPECT_EQ(listAt(m, kMaster)->index(), 0);
        EXPECT_EQ(listAt(m, kCue)->index(), c.cue);
        EXPECT_EQ(listAt(m, kCue)->defaultIndex(), c.cue);
        EXPECT_EQ(client->masterPair(), 0);
        EXPECT_EQ(client->cuePair(), c.cue);
        EXPECT_EQ(client->audioDeviceName(), "Default Device");
        EXPECT_TRUE(log.contains("\"Card\""));
        // Without this the client, declared later, would be destroyed before the host at the end
        // of the scope.
        host.reset();
    }
}

// The lists keep four entries in every case while the number of output channels varies, so a
// selection can point past the pairs a buffer has. The callback then wraps it: with 4 outputs
// there are 2 pairs, and master 3 lands on pair 1, channels 2 and 3.
TEST_F(ZorletClientTest, MasterAndCuePairsLandOnTheirChannels)
{
    makeHostAndClient();
    useFakeEngine();
    client->initEngine(nullptr, nullptr);
    ASSERT_EQ(client->engine(), engine.get());

    // The fake engine writes one constant per channel, so a sample's value tells which engine
    // output it came from.
    const float M0 = FakeEngine::MasterLeft, M1 = FakeEngine::MasterRight;
    const float C0 = FakeEngine::CueLeft, C1 = FakeEngine::CueRight;
    struct Case
    {
        int outputs;
        int master;
        int cue;
        std::vector<float> expected; // per channel
    };
    const Case cases[] = {
        {8, 0, 1, {M0, M1, C0, C1, 0, 0, 0, 0}},
        {8, 3, 0, {C0, C1, 0, 0, 0, 0, M0, M1}},
        {4, 3, 0, {C0, C1, M0, M1}},     // 3 mod 2 pairs: the second pair
        {2, 0, 1, {C0, C1}},             // one pair for both; the cue is written last
        {8, -1, 2, {M0, M1, 0, 0, C0, C1, 0, 0}}, // no selection: the first pair
        {1, 0, 1, {0}},                  // no whole pair: silence
        {0, 0, 1, {}},
    };
    const QStringList four{"Stereo Output 0", "Stereo Output 1", "Stereo Output 2", "Stereo Output 3"};
    FakeOutput device(8, 480, 48000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outputs << " outputs, master " << c.master << ", cue " << c.cue);
        map()->property(kMaster)->setValue(makeStringListState(c.master, 0, four), true);
        map()->property(kCue)->setValue(makeStringListState(c.cue, 0, four), true);
        // The getter returns the selection as it was made, 3 or -1 included; fitting it to the
        // available pairs happens in the audio callback.
        ASSERT_EQ(client->masterPair(), c.master);
        ASSERT_EQ(client->cuePair(), c.cue);

        // Starts at 0, which is the value expected on every channel that neither master nor cue is
        // routed to.
        std::vector<std::vector<float>> channels(size_t(c.outputs), std::vector<float>(16, 0.f));
        std::vector<float*> pointers;
        for (auto& ch : channels)
            pointers.push_back(ch.data());
        client->audioDeviceIOCallback(&device, 0, nullptr, c.outputs, pointers.data(), 16);

        EXPECT_EQ(engine->lastFrames.load(), 16);
        EXPECT_TRUE(engine->lastSetsNull.load());
        // Below two outputs there is no pair to offer, so the engine gets a null master, yet it is
        // still called with the full 16 frames.
        EXPECT_EQ(engine->lastMasterNull.load(), c.outputs < 2);
        for (size_t ch = 0; ch < channels.size(); ++ch)
            for (float v : channels[ch])
                ASSERT_EQ(v, c.expected[ch]) << "channel " << ch;
    }
}

TEST_F(ZorletClientTest, EightChannelsOnTheNullDeviceCarryMasterAndCueOnTheirPairs)
{
    // Acceptance path: host, client and engine over the null device, the
    // rendered audio read back from the device's file.
    const QString wav = rig.dir.filePath("out.wav");
    // The endpoint made in SetUp already took the default setup, so the card is made again and
    // listed again after these changes.
    setup.channels = 8;
    setup.periods = 4;
    setup.wavPath = wav;
    card = makeEndpoint("Card", "id-card", setup);
    rig.lister->setEndpoints({card.listed});
    rig.lister->setDefault(AudioFlow::Render, card.listed);

    makeHostAndClient();
    useFakeEngine();
    client->initEngine(nullptr, nullptr);
    host->initDeviceIdentifier();
    EXPECT_EQ(entriesAt(map(), kMaster).size(), 4);
    // Four calls match the four periods the device is set to run.
    ASSERT_TRUE(audiotest::waitFor([&] { return engine->processCalls.load(std::memory_order_acquire) >= 4; }));
    // The host goes before the file is opened, so the device is no longer being driven when its
    // output is read back.
    host.reset();

    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray d = f.readAll();
    // Skips the chunk's four-letter tag and its 4-byte size to reach the first sample. If the tag
    // is missing, indexOf gives -1 and the offset becomes 7, which the assertion below rejects.
    const int at = d.indexOf("data") + 8;
    ASSERT_GT(at, 8);
    // Eight channels of 4-byte floats make 32 bytes a frame, so 4 periods of 480 frames are 1920
    // frames or 61440 bytes.
    const int frames = (d.size() - at) / (8 * 4);
    EXPECT_EQ(frames, 4 * 480);
    // With the default selections, master on pair 0 carries 1 and 2, cue on pair 1 carries 3 and
    // 4, and the other pairs stay silent.
    const float expected[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    for (int i = 0; i < frames; ++i) {
        float frame[8];
        // Copied out because the samples may sit at an offset in the byte array that is not
        // aligned for float.
        std::memcpy(frame, d.constData() + at + i * 32, 32);
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ(frame[c], expected[c]) << "frame " << i << " channel " << c;
    }
}

// Idle calls are counted, not timed: 21 calls leave the three figures alone, the 22nd refreshes
// them, and the count then starts over. The memory reading of 123 on the first refresh also shows
// that the quiet calls read nothing, since any earlier read would have used it up.
TEST_F(ZorletClientTest, FiguresChangeOnlyOnTheTwentySecondIdleCall)
{
    ScriptedMemory memory({123, 124});
    makeHostAndClient();
    useFakeEngine();
    // The engine advances the same clock the client measures with, so its pretended work shows up
    // as load.
    engine->clock = &clock;
    engine->ticksPerBuffer = 5000; // 5 ms of a 10 ms buffer
    client->initEngine(nullptr, nullptr);

    FakeOutput device(2, 480, 48000);
    std::vector<float> l(480), r(480);
    float* outs[2] = {l.data(), r.data()};
    client->audioDeviceIOCallback(&device, 0, nullptr, 2, outs, 480);
    client->audioDeviceIOCallback(&device, 0, nullptr, 2, outs, 480);
    // 480 frames at 48000 Hz last 10 ms, and 5 ms of work in them is a load of 0.5.
    EXPECT_DOUBLE_EQ(client->profiler().load(), 0.5);
    EXPECT_DOUBLE_EQ(client->profiler().bufferDuration, 0.01);

    for (int i = 0; i < 21; ++i)
        client->idle();
    EXPECT_EQ(unnormalizedAt(map(), "/Client/CPUUsage"), 0.f);
    EXPECT_EQ(integerAt(map(), "/Client/MemoryUsed"), 0);
    EXPECT_EQ(integerAt(map(), "/Client/MemoryPeak"), 0);

    client->idle();
    EXPECT_FLOAT_EQ(unnormalizedAt(map(), "/Client/CPUUsage"), 50.f);
    EXPECT_EQ(map()->property("/Client/CPUUsage")->translator()->string(), "50 %");
    EXPECT_EQ(integerAt(map(), "/Client/MemoryUsed"), 123);
    EXPECT_EQ(integerAt(map(), "/Client/MemoryPeak"), 123);

    // 2 ms of work in a 10 ms buffer is 20 %; the old 50 % must stay visible until the next
    // refresh.
    engine->ticksPerBuffer = 2000;
    client->audioDeviceIOCallback(&device, 0, nullptr, 2, outs, 480);
    client->audioDeviceIOCallback(&device, 0, nullptr, 2, outs, 480);
    for (int i = 0; i < 21; ++i)
        client->idle();
    EXPECT_FLOAT_EQ(unnormalizedAt(map(), "/Client/CPUUsage"), 50.f);
    client->idle();
    EXPECT_FLOAT_EQ(unnormalizedAt(map(), "/Client/CPUUsage"), 20.f);
    EXPECT_EQ(integerAt(map(), "/Client/MemoryUsed"), 124);
}

// A warning needs a reading that is both a new peak and above the threshold, and each warning
// raises the threshold by 100. So 520 passes 500 and sets 600, 530 is a new peak below 600, 610
// sets 700, 590 is no new peak, and 650 is one that stays under 700. A failed reading shows 0 MB
// and leaves the peak at 650.
TEST_F(ZorletClientTest, MemoryWarningsNeedANewPeakAboveTheThreshold)
{
    ScriptedMemory memory({480, 520, 530, 610, 590, 650, -1});
    makeHostAndClient();
    struct Step
    {
        int used;
        int peak;
        int threshold;
        bool warns;
    };
    const Step steps[] = {
        {480, 480, 500, false}, {520, 520, 600, true},  {530, 530, 600, false},
        {610, 610, 700, true},  {590, 610, 700, false}, {650, 650, 700, false},
        {0, 650, 700, false}, // unreadable: 0 MB
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.used);
        // The log keeps growing over the steps, so each one compares against the count taken just
        // before it.
        const int before = int(log.lines().filter("MEMORY WARNING").size());
        client->updateMemoryMetrics();
        EXPECT_EQ(integerAt(map(), "/Client/MemoryUsed"), s.used);
        EXPECT_EQ(integerAt(map(), "/Client/MemoryPeak"), s.peak);
        EXPECT_EQ(client->memoryThreshold(), s.threshold);
        const QStringList warnings = log.lines().filter("MEMORY WARNING");
        EXPECT_EQ(warnings.size(), before + (s.warns ? 1 : 0));
        if (s.warns) {
            EXPECT_TRUE(warnings.last().contains(
                QString("ZorletClient::updateMemoryMetrics() MEMORY WARNING: Memory exeeded a Threshold; Current: %1 MB")
                    .arg(s.used)))
                << warnings.last().toStdString();
        }
    }
}

// No factory is set, so initEngine leaves the engine null but still provides the timer. The audio
// callback must go on feeding the profiler, and MIDI and key input must be accepted without an
// engine to pass them to.
TEST_F(ZorletClientTest, WithoutAnEngineBuffersAreMeasuredAndMidiAndKeysDropped)
{
    makeHostAndClient();
    client->initEngine(nullptr, nullptr); // no engine to build
    EXPECT_EQ(client->engine(), nullptr);
    EXPECT_TRUE(client->timer());
    EXPECT_TRUE(log.contains("no engine to build"));

    FakeOutput device(2, 256, 44100);
    std::vector<float> l(256, 0.f), r(256, 0.f);
    float* outs[2] = {l.data(), r.data()};
    client->audioDeviceIOCallback(&device, 0, nullptr, 2, outs, 256);
    EXPECT_EQ(client->profiler().blockSize, 256u);
    EXPECT_EQ(client->profiler().sampleRate, 44100u);
    // About 5.8 ms, taken from the frame count of the callback and the rate of the device.
    EXPECT_DOUBLE_EQ(client->profiler().bufferDuration, 256.0 / 44100.0);
    EXPECT_EQ(l[0], 0.f);

    vyrMidiMessage m = vyrMidiMessage::controlChange(0, 7, 100);
    client->deviceMessage(nullptr, 1, &m);
    KeySource keys;
    client->connectKeyboardHandler(&keys, [] { return KeyEvent::fromKey(true, Qt::Key_A, 30, false); });
    keys.trigger();
    EXPECT_EQ(engine->midiCalls, 0);
    EXPECT_TRUE(engine->keys.empty());
}

TEST_F(ZorletClientTest, TheEngineSeesInputOnlyAfterItsInitialisation)
{
    makeHostAndClient();
    useFakeEngine();
    // A marker that is neither null nor a real engine: finding null afterwards proves that the
    // hook ran and saw no engine. It is compared and never dereferenced.
    IZorletEngine* seenDuringInit = reinterpret_cast<IZorletEngine*>(1);
    engine->onInit = [&] { seenDuringInit = client->engine(); };
    client->initEngine(nullptr, nullptr);
    EXPECT_EQ(seenDuringInit, nullptr);
    EXPECT_EQ(client->engine(), engine.get());
    // The controllers start after the engine's own initialisation, since they may deliver input as
    // soon as they run.
    EXPECT_EQ(engine->steps, (std::vector<std::string>{"init", "controllers"}));
    EXPECT_EQ(factoryMap, map());
    EXPECT_EQ(factoryTimer, client->timer().get());
    EXPECT_EQ(factoryManager, host->deviceManager());
}

TEST_F(ZorletClientTest, MidiAndKeysReachTheEngine)
{
    makeHostAndClient();
    useFakeEngine();
    client->initEngine(nullptr, nullptr);

    FakeOutput port(0, 0, 0);
    vyrMidiMessage records[2] = {vyrMidiMessage::noteOn(0, 60, 100), vyrMidiMessage::noteOff(0, 60)};
    client->deviceMessage(&port, 2, records);
    EXPECT_EQ(engine->midiCalls, 1);
    EXPECT_EQ(engine->midiDevice, &port);
    // Compares addresses: the engine receives the caller's own array, not a copy, so the records
    // are good for the length of the call.
    EXPECT_EQ(engine->midiRecords, records);
    EXPECT_EQ(engine->midiCount, 2);

    KeySource keys;
    KeyEvent last = KeyEvent::fromKey(true, Qt::Key_A, 30, false);
    // The callback is asked for the event at each trigger, so changing last between triggers
    // changes what the engine gets.
    client->connectKeyboardHandler(&keys, [&] { return last; });
    keys.trigger();
    last = KeyEvent::fromKey(false, Qt::Key_A, 30, true);
    keys.trigger();
    ASSERT_EQ(engine->keys.size(), 2u);
    // A key built with true arrives as type 6, one built with false as type 7.
    EXPECT_EQ(engine->keys[0].type, 6);
    EXPECT_EQ(engine->keys[0].key, int(Qt::Key_A));
    EXPECT_EQ(engine->keys[0].scanCode, 30);
    EXPECT_EQ(engine->keys[0].reserved, 0);
    EXPECT_FALSE(engine->keys[0].autoRepeat);
    EXPECT_EQ(engine->keys[1].type, 7);
    EXPECT_TRUE(engine->keys[1].autoRepeat);
}

// Before an engine exists, choosing 96000 leaves the client's format as it was. The selection
// itself is asserted, so the unchanged rate cannot come from a choice that failed.
TEST_F(ZorletClientTest, SampleRateChangesReachTheEngineOnlyOnceItExists)
{
    makeHostAndClient();
    host->initDeviceIdentifier();
    const EngineAudioFormat before = client->audioFormat();
    ASSERT_TRUE(selectAt(map(), "/Host/AudioDeviceSampleRates", "96000"));
    EXPECT_EQ(client->audioFormat().sampleRate, before.sampleRate);

    useFakeEngine();
    client->initEngine(nullptr, nullptr);
    ASSERT_TRUE(selectAt(map(), "/Host/AudioDeviceSampleRates", "44100"));
    ASSERT_FALSE(engine->formats.empty());
    EXPECT_EQ(engine->formats.back().sampleRate, 44100u);
    EXPECT_EQ(client->audioFormat().sampleRate, 44100u);
}

// The engine hears, with each period, the rate of the device whose period it
// is: a device reopened at another rate is followed at once.
TEST_F(ZorletClientTest, EachPeriodTellsTheEngineTheRateItsDeviceRunsAt)
{
    makeHostAndClient();
    useFakeEngine();
    client->initEngine(nullptr, nullptr);
    std::vector<float> left(16), right(16);
    float* outputs[2] = {left.data(), right.data()};
    // The client and engine stay while the device object is replaced for each rate, and no format
    // is announced in between; the rate can reach the engine through the callback alone.
    for (int rate : {48000, 44100, 96000}) {
        SCOPED_TRACE(rate);
        FakeOutput device(2, 16, rate);
        client->audioDeviceIOCallback(&device, 0, nullptr, 2, outputs, 16);
        EXPECT_EQ(engine->deviceRate.load(), uint32_t(rate));
    }
}

TEST_F(ZorletClientTest, InitContentMountsTheContentFoldersAndGivesTheEngineTheFormat)
{
    makeHostAndClient();
    host->initDeviceIdentifier();
    useFakeEngine();
    client->initEngine(nullptr, nullptr);

    const QString app = QCoreApplication::applicationDirPath();
    QSettings settings;
    struct Case
    {
        QVariant setting;
        QString expected;
    };
    // The fifth folder depends on the stored setting: without one it falls below the home
    // directory, a relative name is resolved against the application's directory, and an absolute
    // path is used as it is.
    const Case cases[] = {
        {QVariant(), QDir::homePath() + "/Documents/Vesklin/User Content"},
        {QString("MyContent"), app + "/MyContent"},
        {rig.dir.path() + "/Elsewhere", rig.dir.path() + "/Elsewhere"},
    };
    for (const Case& c : cases) {
        if (c.setting.isValid())
            settings.setValue("Content Location", c.setting);
        else
            settings.remove("Content Location");
        // Asked anew for each case on the same client, so the setting has to be read at the call
        // and not kept from construction.
        const QStringList folders = client->contentFolders();
        ASSERT_EQ(folders.size(), 5);
        EXPECT_EQ(folders[0], rig.dir.path() + "/Content");
        EXPECT_EQ(folders[1], app + "/Content");
        EXPECT_EQ(folders[2], app + "/../Content");
        EXPECT_EQ(folders[3], app + "/../Resources/Content");
        EXPECT_EQ(folders[4], c.expected);
    }
    // QSettings is persistent, so a key left behind would reach initContent below and later runs.
    settings.remove("Content Location");

    client->initContent();
    ASSERT_FALSE(engine->formats.empty());
    EXPECT_EQ(engine->formats.back().sampleRate, 48000u);
    EXPECT_EQ(engine->formats.back().blockSize, 480u);
    // Ordinary files still open with the "vfs:" handler in place.
    QFile plain(rig.dir.filePath("plain.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(QFile::exists("vfs:/Devices/KnownDevices.xml"));
}

TEST_F(ZorletClientTest, ExitPreparationAndDestructionRunInOrder)
{
    // Lives outside the engine because the engine sets it while being destroyed, when its own
    // fields can no longer be read.
    std::atomic<bool> destroyed{false};
    makeHostAndClient();
    useFakeEngine();
    engine->destroyed = &destroyed;
    client->initEngine(nullptr, nullptr);
    client->initContent();
    // Usable until client.reset() and no further, because the fixture's own reference is dropped
    // on the next line.
    FakeEngine* raw = engine.get();
    engine.reset(); // the client holds the last reference

    vyrDeviceManagerPtr manager(host->deviceManager());
    // The count includes the reference taken on the line above, so the drop by one after
    // prepareExit is a reference given up during that call.
    const int32_t held = manager->refCount();
    client->prepareExit();
    EXPECT_EQ(raw->steps.back(), "prepareExit");
    EXPECT_EQ(manager->refCount(), held - 1);
    // Gives back the test's own reference, so that it does not keep the manager alive past the
    // host.
    manager.reset();

    host.reset();
    client.reset();
    EXPECT_TRUE(destroyed.load());
    const QStringList lines = log.lines();
    // Each search starts after the line found for the previous step, so the messages must appear
    // in this order. A missing message leaves found at -1, which is never greater than at and
    // fails the check.
    int at = -1;
    for (const char* step : {"Deleting engine...", "Deleting vfs file handler...", "Deleting audio rendering profiler..."}) {
        int found = -1;
        for (int i = at + 1; i < lines.size() && found < 0; ++i)
            if (lines[i].contains("ZorletClient::~ZorletClient") && lines[i].contains(step))
                found = i;
        EXPECT_GT(found, at) << step;
        at = found;
    }
}

// Runs selections, idle passes and the shutdown against a live audio thread, to exercise the state
// they share. The 60 idle calls include the 22nd and the 44th, so the figures are refreshed twice
// while buffers are still being measured.
TEST(ZorletClientThreadTest, SelectionsAndIdleWhileTheAudioThreadRuns)
{
    LogCapture log;
    Rig rig("client-thread");
    EndpointSetup setup;
    // Four pairs, so each index from i % 4 below is a valid entry.
    setup.channels = 8;
    setup.periods = 0; // real time
    const Endpoint card = makeEndpoint("Card", "id-card", setup);
    rig.lister->setEndpoints({card.listed});
    rig.lister->setDefault(AudioFlow::Render, card.listed);
    rig.midi.set({}, {});

    auto host = rig.makeHost();
    vyr::ref_ptr<vyrVfs> vfs(new vyrVfs);
    auto client = std::make_unique<ZorletClient>(host.get(), vfs, rig.map.get(), host->deviceManager());
    vyr::ref_ptr<FakeEngine> engine(new FakeEngine);
    client->setEngineFactory([&](StateMap*, ZorletTimer*, vyrDeviceManager*) {
        return vyr::ref_ptr<IZorletEngine>(engine.get());
    });
    client->initEngine(nullptr, nullptr);
    host->initDeviceIdentifier();
    // Makes sure the audio thread is already calling the engine before the selections begin;
    // otherwise the loop could finish without any overlap.
    ASSERT_TRUE(audiotest::waitFor([&] { return engine->processCalls.load() >= 2; }));

    const auto master = listAt(rig.map.get(), kMaster);
    for (int i = 0; i < 60; ++i) {
        master->setIndex(i % 4);
        client->idle();
        host->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Called while the device is still running, since audio stops when the host goes on the next
    // line.
    client->prepareExit();
    host.reset();
    client.reset();
    EXPECT_GE(engine->processCalls.load(), 2);
}
