// The four reader back ends: which files each takes, their tag fields,
// lengths and PCM.
#include "AudioFixtures.h"
#include "MediaTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WatchedPipe.h"
#include "TaggedFixtures.h"

#include "media/AACTagReader.h"
#include "media/AudioReaderFactory.h"
#include "media/FMODReaderImpl.h"
#include "media/FModAudioFormat.h"
#include "media/NativeFile.h"
#include "media/TagLibReaderImpl.h"
#include "media/TagReader.h"
#include "media/TrackMetaDataCache.h"
#include "media/WMATagReader.h"
#include "platform/FfmpegDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <unistd.h>

namespace {

// The fixtures hand out std::string paths while the readers take QString. fromStdString reads the
// bytes as UTF-8, so non-ASCII names survive.
QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

class ReaderBackEndsTest : public ::testing::Test
{
protected:
    // The readers are locals of each test body, so they are destroyed before this system, which
    // lives in the fixture object until the body has returned.
    void SetUp() override { system = std::make_unique<FModSystem>(); }
    std::unique_ptr<FModSystem> system;
};

// Past the codecs' start-up: the sine's steady level.
double rmsOf(const std::vector<float>& x, int from, int to)
{
    // Summed in double, so that adding tens of thousands of small squares does not lose precision
    // as a float sum would.
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(x[size_t(i)]) * double(x[size_t(i)]);
    // The range is half open and must not be empty: with to equal to from this divides zero by
    // zero and gives NaN, which fails a later EXPECT_NEAR.
    return std::sqrt(sum / (to - from));
}

} // namespace

TEST_F(ReaderBackEndsTest, EachBackEndTakesOnlyItsOwnFiles)
{
    struct Case
    {
        const char* format;
        bool fmod, aac, wma, taglib;
    };
    // The sets overlap: WMA opens in both the FMOD and the WMA reader, and TagLib takes all seven
    // formats. AIFF16 is the one format here that no PCM reader accepts.
    const Case cases[] = {
        {"MP3", true, false, false, true},  {"FLAC16", true, false, false, true}, {"WAV16", true, false, false, true},
        {"OGG", true, false, false, true},  {"M4A", false, true, false, true},    {"WMA", true, false, true, true},
        {"AIFF16", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const QString path = q(fixtures::file(fixtures::format(c.format)));
        // New readers for each format, so an isOpen() result cannot be left over from the format
        // before.
        FMODReaderImpl fmod;
        AACTagReader aac;
        WMATagReader wma;
        TagLibReaderImpl taglib;
        EXPECT_EQ(fmod.open(path), c.fmod);
        EXPECT_EQ(aac.open(path), c.aac);
        EXPECT_EQ(wma.open(path), c.wma);
        EXPECT_EQ(taglib.open(path), c.taglib);
        EXPECT_EQ(fmod.isOpen(), c.fmod);
        EXPECT_EQ(aac.isOpen(), c.aac);
        EXPECT_EQ(wma.isOpen(), c.wma);
        EXPECT_FALSE(taglib.isOpen()); // tags only, never PCM
    }
}

TEST_F(ReaderBackEndsTest, RefusedFileLeavesTheEarlierFileOpen)
{
    FMODReaderImpl fmod;
    ASSERT_TRUE(fmod.open(q(fixtures::file(fixtures::format("FLAC16")))));
    // Kept to show that the two refusals below leave the open file's length untouched, not just
    // its open flag.
    const int frames = fmod.lengthSamples();
    EXPECT_FALSE(fmod.open(q(fixtures::file(fixtures::format("M4A")))));
    EXPECT_FALSE(fmod.open(q(fixtures::file(fixtures::format("AIFF16")))));
    EXPECT_TRUE(fmod.isOpen());
    EXPECT_EQ(fmod.lengthSamples(), frames);

    // A file the format takes by name but cannot decode: the earlier reader is gone.
    const std::string broken = fixtures::writeRandom("broken.mp3", 4000, 7);
    // Unlike the M4A and AIFF16 refusals above, this failure comes after the old reader was given
    // up. A caller that sees open() return false must therefore ask isOpen() before it reads on.
    EXPECT_FALSE(fmod.open(q(broken)));
    EXPECT_FALSE(fmod.isOpen());
    EXPECT_EQ(fmod.lengthMs(), 0);
    EXPECT_EQ(fmod.getField(12), QString());
}

TEST_F(ReaderBackEndsTest, LengthsAndFormatNumbersAgree)
{
    struct Case
    {
        const char* format;
        int bits;
    };
    // Lossy formats have no sample size of their own, yet these readers report 16 bits for them,
    // and the byte length below is worked out from that number.
    for (const Case& c : {Case{"FLAC16", 16}, Case{"FLAC24", 24}, Case{"WAV16", 16}, Case{"MP3", 16},
                          Case{"M4A", 16}, Case{"WMA", 16}}) {
        SCOPED_TRACE(c.format);
        const QString path = q(fixtures::file(fixtures::format(c.format)));
        std::unique_ptr<AbstractReader> reader;
        if (QString(c.format) == "M4A")
            reader = std::make_unique<AACTagReader>();
        else if (QString(c.format) == "WMA")
            reader = std::make_unique<WMATagReader>();
        else
            reader = std::make_unique<FMODReaderImpl>();
        ASSERT_TRUE(reader->open(path));
        EXPECT_EQ(reader->channels(), 2);
        EXPECT_EQ(reader->sampleRate(), fixtures::kRate);
        EXPECT_EQ(reader->bitsPerSample(), c.bits);
        // The tolerances on time and frames leave room for the padding that lossy encoders add at
        // the start and end. Exact lengths would hold for the PCM formats only.
        EXPECT_NEAR(reader->lengthMs(), 2500, 60);
        EXPECT_NEAR(reader->lengthSamples(), fixtures::kFrames, 2700);
        // Frames times two channels times bytes per sample: at 24 bits, 10 frames make 10 * 2 * 3
        // = 60 bytes. The cast comes first so that the product is computed in 64 bits.
        EXPECT_EQ(reader->lengthBytes(), juce::int64(reader->lengthSamples()) * 2 * (c.bits / 8));
        // Field 7 is the length in milliseconds as plain digits, and it has to match lengthMs()
        // exactly, without the tolerance used above.
        EXPECT_EQ(reader->getField(7), QString::number(reader->lengthMs()));
    }
}

TEST_F(ReaderBackEndsTest, ReadPcmDeliversScaledFloatsInOrderUntilTheEnd)
{
    FMODReaderImpl fmod;
    ASSERT_TRUE(fmod.open(q(fixtures::file(fixtures::format("WAV16")))));
    // Left and right carry different frequencies, so swapped or doubled channels would fail the
    // comparison.
    const auto expectedLeft = fixtures::sine(fixtures::kLeftHz, fixtures::kFrames, 16);
    const auto expectedRight = fixtures::sine(fixtures::kRightHz, fixtures::kFrames, 16);
    const int block = 30000;
    std::vector<float> left(block), right(block);
    int at = 0;
    for (;;) {
        // Each call goes on where the last one stopped. The count returned may be less than the
        // block, so only that many entries of the buffers are compared.
        const int frames = fmod.readPcm(left.data(), right.data(), block);
        ASSERT_LE(frames, block);
        for (int i = 0; i < frames; ++i) {
            // The expected samples are integers at 32-bit full scale, and dividing by 2^31 brings
            // them into -1 to 1: 1073741824 becomes 0.5. ASSERT stops at the first wrong frame
            // instead of reporting thousands.
            ASSERT_FLOAT_EQ(left[size_t(i)], float(expectedLeft[size_t(at + i)]) / 2147483648.0f) << at + i;
            ASSERT_FLOAT_EQ(right[size_t(i)], float(expectedRight[size_t(at + i)]) / 2147483648.0f) << at + i;
        }
        at += frames;
        // Only a count of zero means the end. A short block does not end the loop, so the reader
        // must return zero once the file is used up.
        if (frames == 0)
            break;
    }
    EXPECT_EQ(at, fixtures::kFrames);
    // Mono reading of a stereo file: the left channel only.
    ASSERT_TRUE(fmod.open(q(fixtures::file(fixtures::format("WAV16")))));
    // Opening the same file again starts from its first frame, which is why index 10 is compared
    // with expected sample 10 and not with one further on.
    EXPECT_EQ(fmod.readPcm(left.data(), nullptr, 100), 100);
    EXPECT_FLOAT_EQ(left[10], float(expectedLeft[10]) / 2147483648.0f);
}

TEST_F(ReaderBackEndsTest, LossyBackEndsDeliverTheSineLevel)
{
    for (const char* format : {"MP3", "M4A", "WMA", "OGG"}) {
        SCOPED_TRACE(format);
        const QString path = q(fixtures::file(fixtures::format(format)));
        std::unique_ptr<AbstractReader> reader;
        if (QString(format) == "M4A")
            reader = std::make_unique<AACTagReader>();
        else if (QString(format) == "WMA")
            reader = std::make_unique<WMATagReader>();
        else
            reader = std::make_unique<FMODReaderImpl>();
        ASSERT_TRUE(reader->open(path));
        std::vector<float> left(40000), right(40000);
        // One call has to fill the whole request, even though a codec decodes in much smaller
        // packets.
        EXPECT_EQ(reader->readPcm(left.data(), right.data(), 40000), 40000);
        // A sine of amplitude A has an RMS of A divided by the square root of 2, so 0.5 would give
        // about 0.354. The level is compared rather than the samples because lossy coding changes
        // their values and may shift them in time.
        EXPECT_NEAR(rmsOf(left, 10000, 40000), fixtures::kAmplitude / std::sqrt(2.0), 0.02);
        EXPECT_NEAR(rmsOf(right, 10000, 40000), fixtures::kAmplitude / std::sqrt(2.0), 0.02);
    }
}

TEST_F(ReaderBackEndsTest, BrokenRequestsReadNothing)
{
    FMODReaderImpl fmod;
    std::vector<float> left(100);
    EXPECT_EQ(fmod.readPcm(left.data(), nullptr, 100), 0); // nothing open
    ASSERT_TRUE(fmod.open(q(fixtures::file(fixtures::format("WAV16")))));
    // With a file open, a zero count, a negative count and a missing left buffer each return 0.
    // The left buffer is required, whereas the right one may be null.
    EXPECT_EQ(fmod.readPcm(left.data(), nullptr, 0), 0);
    EXPECT_EQ(fmod.readPcm(left.data(), nullptr, -8), 0);
    EXPECT_EQ(fmod.readPcm(nullptr, nullptr, 100), 0);
    fmod.close();
    EXPECT_FALSE(fmod.isOpen());
    // After close() the format numbers fall back to zero instead of keeping those of the last
    // file.
    EXPECT_EQ(fmod.channels(), 0);
    EXPECT_EQ(fmod.lengthBytes(), 0);
}

TEST_F(ReaderBackEndsTest, FmodFindsId3v23FramesByTheirNamesAndTypeByExtension)
{
    tagged::Tags t;
    // Only artist and year are set, so the other fields asked for below show what a reader returns
    // for a missing tag.
    t.artist = "Only In TPE1";
    t.year = 1999;
    const QString path = q(tagged::taggedCopy("MP3", "tpe1-only.mp3", t));
    FMODReaderImpl fmod;
    ASSERT_TRUE(fmod.open(path));
    EXPECT_EQ(fmod.getField(0), "Only In TPE1");
    EXPECT_EQ(fmod.getField(13), "1999");
    EXPECT_EQ(fmod.getField(11), "MP3"); // no type tag: the extension
    // QString() compares equal to any empty string, so these lines check that there is no text and
    // do not tell a null string from an empty one. Field 99 must be just as quiet as a field
    // without a tag.
    EXPECT_EQ(fmod.getField(9), QString());
    EXPECT_EQ(fmod.getField(10), QString());
    EXPECT_EQ(fmod.getField(15), QString());
    EXPECT_EQ(fmod.getField(99), QString());
    TagLibReaderImpl taglib;
    ASSERT_TRUE(taglib.open(path));
    EXPECT_EQ(taglib.getField(11), "MP3");
}

TEST_F(ReaderBackEndsTest, FmodBitRateIsKilobitsPerSecondOverTheFile)
{
    FMODReaderImpl fmod;
    const QString path = q(fixtures::file(fixtures::format("MP3")));
    ASSERT_TRUE(fmod.open(path));
    // Bits divided by milliseconds are kilobits per second: 60000 bytes over 2500 ms give 480000 /
    // 2500 = 192. The size is that of the whole file, headers and tags included, so the result is
    // near the encoder's rate but not equal to it.
    const double expected = double(QFileInfo(path).size()) * 8.0 / fmod.lengthMs();
    EXPECT_EQ(fmod.getField(12), QString::number(std::llround(expected)));
    EXPECT_NEAR(fmod.getField(12).toDouble(), 192.0, 12.0);
}

TEST_F(ReaderBackEndsTest, WmaTempoOfZeroIsNoTempoAndBitRateIsInKilobits)
{
    tagged::Tags t = tagged::sampleTags();
    t.bpm = "0";
    const QString path = q(tagged::taggedCopy("WMA", "zero-bpm.wma", t));
    WMATagReader wma;
    ASSERT_TRUE(wma.open(path));
    // A stored "0" reads as empty text, the same as a file without the tag.
    EXPECT_EQ(wma.getField(4), QString());
    EXPECT_NEAR(wma.getField(12).toDouble(), 192.0, 10.0);
    // Here field 15 is the file name with its extension, while the FMOD reader returns nothing for
    // the same field.
    EXPECT_EQ(wma.getField(15), "zero-bpm.wma");
    EXPECT_EQ(wma.getField(7), QString::number(wma.lengthMs()));
}

TEST_F(ReaderBackEndsTest, TagLibLengthWithoutLengthFrameIsWholeSeconds)
{
    tagged::Tags t = tagged::sampleTags();
    TagLibReaderImpl taglib;
    ASSERT_TRUE(taglib.open(q(tagged::taggedCopy("MP3", "no-tlen.mp3", t))));
    // The audio lasts about 2500 ms, but without a length frame the value is cut to whole seconds
    // and then written in milliseconds: 2.5 s becomes 2 s, then "2000".
    EXPECT_EQ(taglib.getField(7), "2000");
    t.lengthFrame = "2512";
    ASSERT_TRUE(taglib.open(q(tagged::taggedCopy("MP3", "with-tlen.mp3", t))));
    EXPECT_EQ(taglib.getField(7), "2512");
    // The length is available only as the text of field 7. The numeric call stays 0, so code that
    // needs a number from this reader has to parse the field.
    EXPECT_EQ(taglib.lengthMs(), 0);
    EXPECT_EQ(taglib.readPcm(nullptr, nullptr, 100), 0);
}

TEST_F(ReaderBackEndsTest, TagLibOpensTheSamePathOnceAndForgetsAFailure)
{
    const QString path = q(tagged::taggedCopy("FLAC16", "once.flac", tagged::sampleTags()));
    TagLibReaderImpl taglib;
    ASSERT_TRUE(taglib.open(path));
    // The file is gone, yet the second open of the same path succeeds: it reads nothing.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(taglib.open(path));
    EXPECT_EQ(taglib.getField(0), QString::fromUtf8("Björk Ōtomo"));

    LogCapture log;
    // A different path is really tried, and its failure drops the earlier tags. This is the
    // opposite of the FMOD reader, which keeps its open file when it refuses a format.
    EXPECT_FALSE(taglib.open(path + ".missing"));
    EXPECT_EQ(log.count("failed"), 1);
    EXPECT_EQ(taglib.getField(0), QString());
    EXPECT_EQ(taglib.channels(), 0);
}

TEST_F(ReaderBackEndsTest, TagLibSampleSizeIsNotTheBitRate)
{
    struct Case
    {
        const char* format;
        int bits;
    };
    // MP3 has no fixed sample size, so TagLib's reader gives 0 here, whereas the FMOD reader
    // reports 16 for the same format.
    for (const Case& c : {Case{"FLAC24", 24}, Case{"WAV16", 16}, Case{"AIFF24", 24}, Case{"MP3", 0}}) {
        SCOPED_TRACE(c.format);
        TagLibReaderImpl taglib;
        ASSERT_TRUE(taglib.open(q(fixtures::file(fixtures::format(c.format)))));
        EXPECT_EQ(taglib.bitsPerSample(), c.bits);
        EXPECT_EQ(taglib.sampleRate(), fixtures::kRate);
        EXPECT_EQ(taglib.channels(), 2);
    }
}

TEST(ReaderLengthTest, LengthsTheirTypeCannotHoldReadAsNoLength)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const juce::int64 most = std::numeric_limits<juce::int64>::max();
    struct MsCase { juce::int64 frames; double rate; int ms; };
    // Results must fit an int. 4294967280 frames at 44100 Hz make 97391548 ms, which fits; at 1000
    // Hz they make 4294967280 ms, above 2147483647, and read as 0. Negative frames and rates that
    // are zero, negative or NaN also give 0.
    const MsCase ms[] = {
        {44100, 44100.0, 1000}, {4294967280LL, 44100.0, 97391548},
        {4294967280LL, 1000.0, 0}, // an end granule of 2^32 at a 1000 Hz header rate
        {most, 1.0, 0}, {-5, 44100.0, 0}, {100, 0.0, 0}, {100, -44100.0, 0}, {100, nan, 0},
    };
    for (const MsCase& c : ms)
        EXPECT_EQ(checkedLengthMs(c.frames, c.rate), c.ms) << c.frames << " at " << c.rate;

    struct FrameCase { juce::int64 frames; int expected; };
    // The limit is exact: the largest int passes, and one more reads as 0 rather than wrapping to
    // a negative count.
    const FrameCase frames[] = {{0, 0}, {44100, 44100}, {2147483647LL, 2147483647}, {2147483648LL, 0},
                                {4294967280LL, 0}, {-1, 0}, {most, 0}};
    for (const FrameCase& c : frames)
        EXPECT_EQ(checkedFrameCount(c.frames), c.expected) << c.frames;

    struct ByteCase { juce::int64 frames; int bits; int channels; juce::int64 bytes; };
    // The bits are multiplied out before the division by 8: 10 frames of 12 bits in 2 channels are
    // 240 bits, so 30 bytes, where dividing 12 by 8 first would give 20. A quarter of the largest
    // value at 8 bytes a frame overflows and gives 0.
    const ByteCase bytes[] = {{44100, 16, 2, 176400}, {10, 12, 2, 30}, {10, 20, 1, 25}, {most / 4, 32, 2, 0},
                              {-1, 16, 2, 0}, {100, 0, 2, 0}, {100, 16, 0, 0}};
    for (const ByteCase& c : bytes)
        EXPECT_EQ(checkedLengthBytes(c.frames, c.bits, c.channels), c.bytes) << c.frames << " " << c.bits;
}

// What a user may pick or a folder may hold under a music file's name: a
// named pipe (whose open would wait for a writer for ever), a device and a
// folder. Every way in refuses them without opening them. Each way runs in a
// child that a stuck read cannot hold for longer than a few seconds.
TEST_F(ReaderBackEndsTest, PipesDevicesAndFoldersNamedLikeMusicAreRefusedUnopened)
{
    mediatest::TempFolder folder;
    testsupport::WatchedPipe pipe(folder.path("pipe.mp3").toStdString());
    ASSERT_TRUE(pipe.valid());
    // The device is reached through a symbolic link, so a check has to look at the link's target
    // and not at the link itself.
    ASSERT_EQ(::symlink("/dev/null", folder.path("device.mp3").toRawUTF8()), 0);
    ASSERT_TRUE(QDir().mkdir(q(folder.path("folder.mp3").toStdString())));
    using Way = std::string (*)(const juce::String&);
    // Each way returns empty text for a proper refusal and otherwise says what happened. The
    // lambdas capture nothing, which lets them convert to the plain function pointer type.
    const std::pair<const char*, Way> ways[] = {
        {"stream",
         [](const juce::String& p) -> std::string { return openNativeInputStream(juce::File(p)) ? "opened" : ""; }},
        {"audio reader",
         [](const juce::String& p) -> std::string {
             return std::unique_ptr<juce::AudioFormatReader>(createAudioReader(p)) ? "made a reader" : "";
         }},
        {"decoder",
         [](const juce::String& p) -> std::string {
             FfmpegDecoder decoder;
             if (decoder.openFile(nativeFileName(juce::File(p))))
                 return "opened";
             // Failing is not enough here: the decoder must name the file type as its reason, or
             // the text it gave instead is reported.
             return decoder.error().find("not a regular file") == std::string::npos ? "said " + decoder.error() : "";
         }},
        {"tags",
         [](const juce::String& p) -> std::string {
             TagReader tags{vyr::ref_ptr<StateMap>()};
             return tags.open(q(p.toStdString()), false, true) ? "opened" : "";
         }},
        {"track record",
         [](const juce::String& p) -> std::string {
             // A refused file still yields a record, with the bare file name as artist: "pipe.mp3"
             // must give "pipe".
             TrackMetaData record;
             readTrackMetaData(juce::File(p), record);
             return record[TrackMetaData::Artist] == juce::File(p).getFileNameWithoutExtension()
                        ? ""
                        : "artist " + record[TrackMetaData::Artist].toStdString();
         }},
    };
    mediatest::JuceLogCapture log;
    for (const char* name : {"pipe.mp3", "device.mp3", "folder.mp3"})
        for (const auto& way : ways) {
            const juce::String path = folder.path(name);
            // The alarm is set inside the child, where its default action ends that process alone.
            // Set in the parent, it would kill the whole test run.
            EXPECT_EQ(testsupport::runInChild([&]() -> std::string {
                          ::alarm(10);
                          return way.second(path);
                      }),
                      "")
                << name << " through the " << way.first;
        }
    // A way might open the pipe and still report a refusal, so the texts above do not prove that
    // it stayed closed. This is asked once, after every way has run.
    EXPECT_EQ(pipe.readersLetGo(), 0) << "something opened the pipe and waited for a writer";
}
