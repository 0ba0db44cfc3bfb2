// The offline renderer: the whole engine root rendered on an audio thread of
// its own in step with the idle, script changes between blocks, the script
// reader (checked against random input), and the WAV outputs.

#include "tests/support/AudioGuardedTest.h"
#include "app/tools/OfflineRenderer.h"
#include "app/tools/RenderScript.h"

#include "ToneFile.h"
#include "app/ZorletEngine.h"
#include "engine/Device.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "state/StateMap.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <random>

namespace {

// Checks OfflineRenderer by exact samples, counts and error texts. A test fills a RenderOptions,
// calls prepare(), which refuses bad options and malformed script lines, then run(), and
// afterwards reads the report, the kept master and cue samples or the state of the engine. The
// options from oneSecond() keep the audio in memory and are the valid base that several tests
// change in one place. RenderScript::parse() is also fed directly, where only the reading of lines
// matters, and wavSamples() reads the output files back from disk.
RenderOptions oneSecond()
{
    RenderOptions o;
    o.seconds = 1.0;
    o.keepAudio = true;
    o.equalizers = false; // the line inputs reach the outputs sample for sample
    return o;
}

// The samples of a 32-bit float stereo WAV file's data chunk.
std::vector<float> wavSamples(const QString& path)
{
    // Returns an empty vector when the file cannot be opened or has no complete data chunk header,
    // so a caller must check the size before it indexes the samples.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The first "data" in the file is taken for the chunk's name, so nothing ahead of it in the
    // header may contain those four letters.
    const int data = bytes.indexOf("data");
    if (data < 0 || bytes.size() < data + 8)
        return {};
    // The four bytes after the name hold the chunk's length in bytes, little-endian as in every
    // RIFF file. They are copied as they stand, which needs a little-endian host.
    uint32_t size = 0;
    std::memcpy(&size, bytes.constData() + data + 4, 4);
    std::vector<float> samples(size / 4);
    // The copy ends where the file ends even if the header promises more; samples missing from a
    // short file stay zero.
    std::memcpy(samples.data(), bytes.constData() + data + 8, std::min<size_t>(size, bytes.size() - data - 8));
    return samples;
}

} // namespace

// A real engine renders: the render must neither allocate nor block.
class OfflineRendererTest : public AudioGuardedTest
{
};

// Uses constant inputs that a float holds exactly (0.25, halved to 0.125), so the samples can be
// compared with EXPECT_EQ and a change of volume can be placed to the frame.
TEST_F(OfflineRendererTest, RenderThreadStepsWithTheIdleAndAppliesTheScriptBetweenBlocks)
{
    RenderOptions o = oneSecond();
    o.lineInputs[2] = "dc:0.25";   // deck 3: on the right crossfader side, full at its centre
    o.script = "0 /Engine/Master/MasterVolume 1\n"
               "0 /Engine/Master/CueVolume 1\n"
               "0 @channel3.setPfl 1\n"
               "0.5 @master.setMasterVolume 0.5\n";
    OfflineRenderer renderer(o);
    std::vector<double> idleTimes;
    renderer.afterIdle = [&](double seconds) { idleTimes.push_back(seconds); };
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

    const RenderReport& r = renderer.report();
    EXPECT_EQ(r.frames, 44100u);
    // Rounded up: 44100 frames make 172 full blocks of 256 and one more for the remaining 68
    // frames, 173 in all.
    EXPECT_EQ(r.buffers, (44100u + 255u) / 256u);
    EXPECT_EQ(r.scriptEvents, 4u);
    // One second holds 25 steps of 40 ms. The last step falls due at the very end of the render,
    // so this count also shows that the final, partly filled block still gets its idle pass.
    ASSERT_EQ(r.idlePasses, 25u);
    ASSERT_EQ(idleTimes.size(), 25u);
    for (size_t k = 0; k < idleTimes.size(); ++k) {
        // After every 40 ms of rendered time, at the end of the block that crossed it.
        EXPECT_GE(idleTimes[k], 0.04 * double(k + 1) - 1e-9) << k;
        // A pass may come late by less than one block, about 5.8 ms. The bound is taken from the
        // ideal time and not from the previous pass, so lateness cannot add up over the render.
        EXPECT_LT(idleTimes[k], 0.04 * double(k + 1) + 256.0 / 44100.0) << k;
    }
    // Without the guard the counts say nothing, so they are left unchecked and the rest of the
    // test still holds.
    if (r.guardAvailable) {
        EXPECT_EQ(r.guard.allocations, 0u);
        EXPECT_EQ(r.guard.blockingWaits, 0u);
    }

    // The volume change landed at the first block boundary after 0.5 s
    // (frame 22272) and ramped over that block.
    const std::vector<float>& master = renderer.masterLeft();
    // An assertion that ends the test, because the fixed indices below would otherwise read
    // outside the vector.
    ASSERT_EQ(master.size(), 44100u);
    EXPECT_EQ(master[100], 0.25f);
    EXPECT_EQ(master[22271], 0.25f);
    // 0.5 s is frame 22050, inside block 86, so the change waits for block 87 at 87 * 256 = 22272.
    // Frame 22400 is the middle of that block and must lie strictly between the two levels; frame
    // 22528 opens block 88 and must have reached the new one.
    EXPECT_GT(master[22400], 0.125f);
    EXPECT_LT(master[22400], 0.25f);
    EXPECT_EQ(master[22528], 0.125f);
    EXPECT_EQ(master[44099], 0.125f);
    // The cue carries the deck before its fader, whatever the master does.
    EXPECT_EQ(renderer.cueLeft()[100], 0.25f);
    EXPECT_EQ(renderer.cueRight()[44099], 0.25f);
}

// Covers a number, a switch written as a word and a switch written as a digit.
TEST_F(OfflineRendererTest, PropertyLinesSetTypedPropertiesFromText)
{
    RenderOptions o = oneSecond();
    o.lineInputs[3] = "dc:0.5";
    o.script = "0 /Engine/Master/MasterVolume 1\n"
               "0 /Constants/MeterDecay 0.1\n"
               "0.25 /Engine/MixerMode off\n"
               "0.75 /Engine/MixerMode 1\n";
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    EXPECT_NEAR(renderer.engine()->device()->meterDecay(), 0.1, 1e-6);
    EXPECT_TRUE(renderer.engine()->device()->internalMixer());
    const std::vector<float>& master = renderer.masterLeft();
    // The three frames lie well inside the three phases: the mixer goes off at the first block
    // boundary after frame 11025 and on again at the first after frame 33075.
    EXPECT_EQ(master[5000], 0.5f);
    EXPECT_EQ(master[22050], 0.0f) << "external mixing: the master rests";
    EXPECT_EQ(master[40000], 0.5f);

    RenderOptions bad = oneSecond();
    bad.script = "0.1 /Engine/MixerMode maybe\n";
    OfflineRenderer refused(bad);
    // prepare() accepts this line because the path and the presence of a value are in order;
    // whether the text fits the property's type comes out only in run(). Facade calls differ:
    // their arguments are already checked in prepare().
    ASSERT_TRUE(refused.prepare(&error));
    EXPECT_FALSE(refused.run(&error));
    EXPECT_EQ(error, "line 1: /Engine/MixerMode takes on or off, not \"maybe\"");
}

TEST_F(OfflineRendererTest, ScriptLinesAreCheckedBeforeAnythingRenders)
{
    struct Case
    {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"soon @master.setCueMix 0.5", "line 1: \"soon\" is not a time in seconds"},
        {"\n# fine\n-1 @master.setCueMix 0.5", "line 3: \"-1\" is not a time in seconds"},
        {"1", "line 1: a time needs a target"},
        {"1 master.setCueMix 0.5", "line 1: \"master.setCueMix\" is neither a property path (/...) nor a facade call (@...)"},
        {"1 @mixer.setCueMix 0.5", "line 1: \"@mixer.setCueMix\" names no facade (engine, master, deck1-4, channel1-4)"},
        {"1 @deck5.play", "line 1: \"@deck5.play\" names no facade (engine, master, deck1-4, channel1-4)"},
        {"1 @master.setCueMixx 0.5", "line 1: master has no operation \"setCueMixx\""},
        {"1 @master.setCueMix", "line 1: master.setCueMix takes (number), not \"\""},
        {"1 @master.setCueMix half", "line 1: master.setCueMix takes (number), not \"half\""},
        {"1 @master.setDeckSync 2", "line 1: master.setDeckSync takes (integer, on/off), not \"2\""},
        {"1 @deck1.play now", "line 1: deck1.play takes (), not \"now\""},
        {"1 /Engine/MixerMode", "line 1: /Engine/MixerMode needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RenderOptions o = oneSecond();
        o.script = c.script;
        OfflineRenderer renderer(o);
        QString error;
        EXPECT_FALSE(renderer.prepare(&error));
        // prepare() puts "script " before the reader's message; an error from parse() itself
        // starts at "line".
        EXPECT_EQ(error.toStdString(), std::string("script ") + c.error);
        EXPECT_EQ(renderer.engine(), nullptr) << "nothing was built";
    }

    // A text argument takes the rest of the line; events come in time order.
    std::vector<RenderScriptEvent> events;
    QString error;
    ASSERT_TRUE(RenderScript::parse("2 @channel1.setEffect 0 Dual  Filter\n"
                                    "1 @deck2.loadTrack \"/music/a b.wav\" 0\n"
                                    "1 /Constants/Note some text\n",
                                    events, &error))
        << error.toStdString();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].target, "deck2.loadTrack") << "equal times keep their order";
    EXPECT_EQ(events[0].line, 2);
    // The event keeps the line number it had in the text, not its place after sorting, so that a
    // later error can still point at the right line.
    EXPECT_EQ(events[0].arguments, (QStringList{"/music/a b.wav", "0"}));
    EXPECT_EQ(events[1].arguments, QStringList{"some text"});
    EXPECT_EQ(events[2].arguments, (QStringList{"0", "Dual  Filter"}));
}

TEST_F(OfflineRendererTest, RandomScriptsAreReadOrRefusedWithTheirLine)
{
    const std::vector<std::string> pieces = {"0", "1.5", "-2", "nan", "1e308", "@master.", "@deck1.play",
                                             "@channel4.setGain", "@engine.setSyncAll", "/Engine/MixerMode", "/",
                                             "@", ".", "on", "x", "#", "\t", " ", "\n", "\r\n", "\xc3\xa9", "\xff"};
    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a
    // failing round comes back on the next run. Plain remainders are used because the results of
    // the standard distributions differ between libraries.
    std::mt19937 random(20240611u);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // From 0 to 23 pieces, so empty scripts occur too.
        const int count = int(random() % 24);
        for (int i = 0; i < count; ++i) {
            // About one piece in five is a raw byte, which brings in control characters and broken
            // UTF-8 that the list does not hold.
            if (random() % 5 == 0)
                text += char(random() % 256);
            else
                text += pieces[random() % pieces.size()];
            if (random() % 3 == 0)
                text += ' ';
        }
        std::vector<RenderScriptEvent> events;
        QString error;
        // The length is passed explicitly because the text may contain zero bytes, at which a
        // plain C string would end.
        if (RenderScript::parse(QString::fromUtf8(text.data(), int(text.size())), events, &error)) {
            // Also catches a "nan" taken as a time next to another event, since a comparison with
            // NaN is false.
            for (size_t i = 1; i < events.size(); ++i)
                ASSERT_LE(events[i - 1].seconds, events[i].seconds) << text;
        } else {
            ASSERT_TRUE(error.startsWith("line ")) << text << " -> " << error.toStdString();
        }
    }
}

TEST_F(OfflineRendererTest, WritesTheMasterAndTheCueToWavFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RenderOptions o;
    // 0.1 s at 48 kHz is 4800 frames in 48 blocks of 100; each file holds two interleaved samples
    // a frame, hence the 2 * 4800 below.
    o.seconds = 0.1;
    o.sampleRate = 48000;
    o.blockSize = 100;
    o.lineInputs[2] = "sine:1000:0.5";
    o.equalizers = false;
    o.script = "0 @channel3.setPfl on\n"
               "0 /Engine/Master/MasterVolume 1\n"
               "0 /Engine/Master/CueVolume 1\n";
    o.masterPath = dir.filePath("master.wav");
    o.cuePath = dir.filePath("cue.wav");
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    const std::vector<float> master = wavSamples(o.masterPath);
    const std::vector<float> cue = wavSamples(o.cuePath);
    ASSERT_EQ(master.size(), 2u * 4800u);
    ASSERT_EQ(cue.size(), 2u * 4800u);
    float peak = 0.0f;
    for (float v : master)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 1e-3);
    // Left and right alternate, so 2 * 12 is the left sample of frame 12 and the next one its
    // right. Frame 12 lies a quarter of the way into the 48-frame period of 1 kHz at 48 kHz.
    EXPECT_EQ(master[2 * 12], cue[2 * 12]) << "the deck on cue at cue mix 0 is the headphones";
    EXPECT_EQ(master[2 * 12 + 1], master[2 * 12]) << "both channels";
}

// The engine starts at 44.1 kHz and takes the render's rate from its first
// buffer on; the decks holding tracks follow it there, on the audio thread.
TEST_F(OfflineRendererTest, LoadedTracksFollowTheRenderRateFromTheFirstBufferWithoutAllocating)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const double tones[4] = {220.0, 330.0, 440.0, 550.0};
    std::array<QString, 4> tracks;
    for (int d = 0; d < 4; ++d) {
        tracks[std::size_t(d)] = dir.filePath(QStringLiteral("d%1.wav").arg(d + 1));
        ASSERT_TRUE(writeSineWav(tracks[std::size_t(d)], tones[d], 3.0, 0.1));
    }
    struct Case
    {
        uint32_t rate;
        int32_t block;
        double playAt;
    };
    const Case cases[] = {{48000, 256, 0.0}, {48000, 256, 0.5}, {96000, 512, 0.0}, {22050, 64, 0.0}, {44100, 256, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block << ", play at " << c.playAt << " s");
        RenderOptions o;
        o.sampleRate = c.rate;
        o.blockSize = c.block;
        o.seconds = 1.0;
        o.deckFiles = tracks;
        o.script = "0 @master.setMasterVolume 1\n";
        // The first arg() fills both %1 markers with the deck number, the second fills %2 with the
        // start time. With a start at 0.5 s the lines are not in time order, which the script
        // reader sorts out.
        for (int d = 1; d <= 4; ++d)
            o.script += QStringLiteral("0 @channel%1.setVolume 1\n%2 /Engine/Deck%1/Deck/Play on\n").arg(d).arg(c.playAt);
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
        const RenderReport& r = renderer.report();
        if (r.guardAvailable) {
            EXPECT_EQ(r.guard.allocations, 0u);
            EXPECT_EQ(r.guard.blockingWaits, 0u);
        }
        // Every output frame since the start (the first block boundary at or
        // after its time) took 44100 / rate track frames.
        const int64_t total = int64_t(c.rate);
        // Rounds the start up to a whole block. For 0.5 s at 48 kHz, frame 24000 becomes 94 * 256
        // = 24064; the remaining 23936 frames times 44100 / 48000 give an expected position of
        // 21991.
        const int64_t startedAt = (int64_t(std::llround(c.playAt * c.rate)) + c.block - 1) / c.block * c.block;
        const int expected = int(std::lround(double(total - startedAt) * 44100.0 / c.rate));
        for (int d = 0; d < 4; ++d)
            EXPECT_NEAR(renderer.engine()->device()->signalPath(d)->source()->position(), expected, 1) << "deck " << d + 1;
    }
}

TEST_F(OfflineRendererTest, RefusesOptionsItCannotRender)
{
    struct Case
    {
        std::function<void(RenderOptions&)> change;
        const char* error;
    };
    // Messages name decks from 1, so lineInputs[1] is deck 2. The frequency limit of 22050 Hz is
    // half the 44.1 kHz rate. "noise:0.1:2" fails on its extra number, not its size, as 2 is below
    // the limit of 4.
    const Case cases[] = {
        {[](RenderOptions& o) { o.sampleRate = 1000; }, "the sample rate must lie between 8000 and 384000 Hz"},
        {[](RenderOptions& o) { o.blockSize = 0; }, "the block size must lie between 1 and 16384 frames"},
        {[](RenderOptions& o) { o.seconds = 0.0; }, "the length must lie between 0 and 24 hours"},
        {[](RenderOptions& o) { o.lineInputs[1] = "saw:100"; },
         "deck 2: \"saw:100\": a line input is sine, square, click, noise or dc"},
        {[](RenderOptions& o) { o.lineInputs[0] = "sine:30000"; },
         "deck 1: \"sine:30000\": the frequency must lie between 0 and 22050 Hz"},
        {[](RenderOptions& o) { o.lineInputs[3] = "noise:0.1:2"; },
         "deck 4: \"noise:0.1:2\" is not KIND[:VALUE[:AMPLITUDE]] with an amplitude up to 4"},
        {[](RenderOptions& o) { o.lineInputs[3] = "dc:9"; },
         "deck 4: \"dc:9\" is not KIND[:VALUE[:AMPLITUDE]] with an amplitude up to 4"},
        {[](RenderOptions& o) { o.masterPath = "/nonexistent-folder/m.wav"; },
         "/nonexistent-folder/m.wav cannot be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case starts from fresh valid options, so the one changed field alone can cause the
        // refusal.
        RenderOptions o = oneSecond();
        c.change(o);
        OfflineRenderer renderer(o);
        QString error;
        // The unwritable path is refused here as well, before a render has been spent on it.
        EXPECT_FALSE(renderer.prepare(&error));
        EXPECT_EQ(error.toStdString(), c.error);
    }
}
