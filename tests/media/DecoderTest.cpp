// Decoding every format the program plays, through the reader the deck
// loader's order picks, against generated stereo sines.
#include "AudioFixtures.h"

#include "media/DecoderAudioFormatReader.h"
#include "media/FModAudioFormat.h"
#include "media/WMAAudioFormat.h"
#include "media/WMFAudioFormat.h"
#include "platform/FfmpegDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

using namespace fixtures;

namespace {

// Gives each test its own FModSystem, set up before the body and released after it. Readers are
// locals of the test bodies, so they are gone before TearDown() resets the system. The plain
// TEST_F tests share this class too and must not call GetParam(), which works only in
// parameterised tests.
class DecoderTest : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override { system = std::make_unique<FModSystem>(); }
    void TearDown() override { system.reset(); }
    std::unique_ptr<FModSystem> system;
};

// The format name becomes part of the test name. GoogleTest requires such names to be unique and
// without spaces or dashes.
std::string paramName(const ::testing::TestParamInfo<std::string>& info)
{
    return info.param;
}

const std::vector<std::string> kLossless = {"FLAC16", "FLAC24", "WAV16", "WAV24", "AIFF16", "AIFF24"};
const std::vector<std::string> kLossy = {"MP3", "OGG", "M4A", "WMA"};
// The formats for AccessTest, which casts their reader to DecoderAudioFormatReader; a format
// opened by some other kind of reader would fail there at once.
const std::vector<std::string> kDecoded = {"FLAC16", "FLAC24", "MP3", "OGG", "M4A", "WMA"};

} // namespace

// ---------------------------------------------------------------- lossless: exact

using LosslessDecodeTest = DecoderTest;

TEST_P(LosslessDecodeTest, MatchesTheSourceSampleForSample)
{
    const Format& f = format(GetParam());
    auto reader = openInProgramOrder(file(f));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getFormatName(), juce::String(f.readerName));
    EXPECT_EQ(reader->lengthInSamples, kFrames);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, kRate);
    EXPECT_EQ(static_cast<int>(reader->bitsPerSample), f.bits);

    const auto got = readAll(*reader, 0, kFrames);
    ASSERT_EQ(got.size(), 2u);
    // The expected tone is generated at the bit depth of the format, so 24 bit files are held to
    // all 24 bits. Each channel is compared with its own frequency constant, which also catches
    // swapped channels as long as the two differ.
    EXPECT_EQ(got[0], sine(kLeftHz, kFrames, f.bits));
    EXPECT_EQ(got[1], sine(kRightHz, kFrames, f.bits));
}

INSTANTIATE_TEST_SUITE_P(Formats, LosslessDecodeTest, ::testing::ValuesIn(kLossless), paramName);

// ---------------------------------------------------------------- lossy: pitch, level, length

using LossyDecodeTest = DecoderTest;

// Lossy coding changes the samples, so nothing is compared one by one here. Pitch within 1 Hz and
// level within 1 dB are measured over a whole second instead.
TEST_P(LossyDecodeTest, KeepsEachChannelsPitchLevelAndLength)
{
    const Format& f = format(GetParam());
    auto reader = openInProgramOrder(file(f));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getFormatName(), juce::String(f.readerName));
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, kRate);
    EXPECT_EQ(reader->bitsPerSample, 16u);
    // Lossy codecs work in blocks of fixed size, so the length may differ from the source by up to
    // one codec frame in either direction.
    EXPECT_LE(std::llabs(reader->lengthInSamples - kFrames), f.codecFrame) << "length " << reader->lengthInSamples;

    const auto got = readAll(*reader, 0, static_cast<int>(reader->lengthInSamples));
    ASSERT_EQ(got.size(), 2u);
    // One second well after the encoder delay and away from the end.
    const int from = kRate / 4, count = kRate;
    // The level of the left source tone serves as the reference for both channels.
    const double sourceDb = levelDb(sine(kLeftHz, kFrames, 16), from, count);
    EXPECT_NEAR(frequency(got[0], from, count, kRate), kLeftHz, 1.0);
    EXPECT_NEAR(frequency(got[1], from, count, kRate), kRightHz, 1.0);
    EXPECT_NEAR(levelDb(got[0], from, count), sourceDb, 1.0);
    EXPECT_NEAR(levelDb(got[1], from, count), sourceDb, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, LossyDecodeTest, ::testing::ValuesIn(kLossy), paramName);

// ---------------------------------------------------------------- the end of the track

using EndOfTrackTest = DecoderTest;

TEST_P(EndOfTrackTest, ReadsPastTheEndAreZeros)
{
    const Format& f = format(GetParam());
    auto reader = openInProgramOrder(file(f));
    ASSERT_NE(reader, nullptr);
    // Taken from the reader and not from kFrames, because a lossy file may come out slightly
    // longer or shorter than its source.
    const int64_t length = reader->lengthInSamples;

    // Straddling the end: real audio up to it, zeros after it.
    auto got = readAll(*reader, length - 5000, 7000);
    ASSERT_EQ(got.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        // The read began 5000 frames before the end, so index 5000 is the first frame past it.
        for (int i = 5000; i < 7000; ++i)
            ASSERT_EQ(got[c][static_cast<size_t>(i)], 0) << "channel " << c << " frame " << i;
        int nonZero = 0;
        // Guards against a reader that answers zeros for the whole read. A sine passes through
        // zero, so a few zero samples among the 1000 are allowed.
        for (int i = 0; i < 1000; ++i)
            nonZero += got[c][static_cast<size_t>(i)] != 0;
        EXPECT_GT(nonZero, 900);
    }
    // Wholly past the end.
    got = readAll(*reader, length + 10000, 512);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& channel : got)
        for (int32_t v : channel)
            ASSERT_EQ(v, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, EndOfTrackTest, ::testing::ValuesIn(std::vector<std::string>{
                                                      "FLAC16", "FLAC24", "WAV16", "AIFF24", "MP3", "OGG", "M4A", "WMA"}),
                         paramName);

// ---------------------------------------------------------------- sequential and random access

using AccessTest = DecoderTest;

TEST_P(AccessTest, BlocksAndSeeksGiveTheSameSamplesAsOneRead)
{
    const Format& f = format(GetParam());
    auto opened = openInProgramOrder(file(f));
    // The cast is needed for decoder(), through which the seek count is read below.
    auto* reader = dynamic_cast<DecoderAudioFormatReader*>(opened.get());
    ASSERT_NE(reader, nullptr);
    const int length = static_cast<int>(reader->lengthInSamples);
    const auto whole = readAll(*reader, 0, length);
    ASSERT_EQ(whole.size(), 2u);

    // A fresh reader read in 256-frame blocks from the start never seeks.
    auto again = openInProgramOrder(file(f));
    auto* sequential = dynamic_cast<DecoderAudioFormatReader*>(again.get());
    sequential->prepareToRead(256);
    std::vector<int32_t> left(256), right(256);
    // Stops before a last partial block, so up to 255 frames at the end are left out of this
    // comparison.
    for (int at = 0; at + 256 <= length; at += 256) {
        int* dest[2] = {left.data(), right.data()};
        ASSERT_TRUE(sequential->read(dest, 2, at, 256, false));
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(left[static_cast<size_t>(i)], whole[0][static_cast<size_t>(at + i)]) << "frame " << at + i;
            ASSERT_EQ(right[static_cast<size_t>(i)], whole[1][static_cast<size_t>(at + i)]) << "frame " << at + i;
        }
    }
    // Equal samples alone would not show this: a reader that seeks before each block could deliver
    // them too, only more slowly.
    EXPECT_EQ(sequential->decoder().seekCount(), 0);

    // Jumps backwards and far forwards land on the same samples; lossy
    // decoders settle within their pre-roll, so they are compared by error.
    const int positions[] = {90000, 3000, 60000, 0, 100, 44100};
    // The reader stands at the end after the full read, so 90000 is already a jump back. Reading
    // at 100 after 0 goes back into the block just delivered, frames 0 to 2047. Each position plus
    // 2048 must stay within the track, as the full read is indexed without a check.
    for (int at : positions) {
        const auto part = readAll(*reader, at, 2048);
        ASSERT_EQ(part.size(), 2u);
        // Sums over both channels. The limit of -40 dB means that the error holds less than a
        // ten-thousandth of the signal's energy; the added 1.0 keeps the logarithm and the
        // division defined when a sum is zero.
        double error = 0.0, energy = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2048; ++i) {
                // Converted to double before subtracting, because the squared difference of two 24
                // bit samples would overflow an int.
                const double a = part[c][static_cast<size_t>(i)], b = whole[c][static_cast<size_t>(at + i)];
                error += (a - b) * (a - b);
                energy += b * b;
            }
        if (f.lossless)
            EXPECT_EQ(error, 0.0) << "at " << at;
        else
            EXPECT_LT(10.0 * std::log10((error + 1.0) / (energy + 1.0)), -40.0) << "at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AccessTest, ::testing::ValuesIn(kDecoded), paramName);

TEST_F(DecoderTest, ReadsOnAnOffsetWriteOnlyTheFramesAskedFor)
{
    auto reader = openInProgramOrder(file(format("FLAC16")));
    ASSERT_NE(reader, nullptr);
    // The 7 marks untouched slots. After a read of 200 frames the buffer holds 50 zeros, 150
    // frames of audio and 100 slots that must still be 7.
    std::vector<int> left(300, 7), right(300, 7);
    int* dest[2] = {left.data(), right.data()};
    // A start before the track: JUCE's base zeroes the first 50 frames itself
    // and asks the reader for the rest at an offset into the buffer.
    ASSERT_TRUE(reader->read(dest, 2, -50, 200, false));
    const auto source = sine(kLeftHz, 150, 16);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(left[static_cast<size_t>(i)], 0);
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(left[static_cast<size_t>(50 + i)], source[static_cast<size_t>(i)]);
    for (int i = 200; i < 300; ++i)
        ASSERT_EQ(left[static_cast<size_t>(i)], 7) << "written past the frames asked for";
}

TEST_F(DecoderTest, StereoFileReadWithoutRightBufferDeliversTheLeftChannel)
{
    auto reader = openInProgramOrder(file(format("FLAC16")));
    auto* r = dynamic_cast<DecoderAudioFormatReader*>(reader.get());
    ASSERT_NE(r, nullptr);
    std::vector<int> left(1000);
    // The null entry stands for a missing right buffer.
    int* dest[2] = {left.data(), nullptr};
    ASSERT_EQ(r->readNextBlock(dest, 1000), 1000);
    ASSERT_EQ(r->readNextBlock(dest, 1000), 1000);
    const auto source = sine(kLeftHz, 2000, 16);
    // The second block overwrote the first, so the buffer must hold source frames 1000 to 1999.
    // This shows that the position moves on by whole frames even when one channel is not
    // delivered.
    EXPECT_TRUE(std::equal(left.begin(), left.end(), source.begin() + 1000));
}

TEST_F(DecoderTest, NextBlockAnswersFramesDeliveredUpToTheEnd)
{
    FModAudioFormat fmod;
    // Made directly by the format class and not through openInProgramOrder(), because the test
    // needs this reader type for readNextBlock().
    std::unique_ptr<FModAudioFormatReader> r(fmod.createReaderForFile(juce::File(file(format("FLAC16")))));
    ASSERT_NE(r, nullptr);
    r->prepareToRead(261888);
    std::vector<int> left(100000), right(100000);
    int* dest[2] = {left.data(), right.data()};
    EXPECT_EQ(r->readNextBlock(dest, 100000), 100000);
    // The track ends inside this block, so the answer is the remainder and not the 100000 asked
    // for; from then on it is 0. The numbers require kFrames to lie between 100000 and 200000.
    EXPECT_EQ(r->readNextBlock(dest, 100000), kFrames - 100000);
    EXPECT_EQ(r->readNextBlock(dest, 100000), 0);
}

TEST_F(DecoderTest, WmaNextBlockAdvancesByTheCountAsked)
{
    WMAAudioFormat wma;
    const juce::File f(file(format("WMA")));
    ASSERT_TRUE(wma.canHandleFile(f));
    std::unique_ptr<WMAAudioFormatReader> r(wma.createReaderForFile(f));
    ASSERT_NE(r, nullptr);
    std::vector<int> left(65536), right(65536);
    int* dest[2] = {left.data(), right.data()};
    EXPECT_EQ(r->readNextBlock(dest, 65536), 65536);
    // Unlike the reader in the test above, this one answers the full count even when the track
    // ends inside the block. A caller cannot tell the end from the return value and has to use the
    // length.
    EXPECT_EQ(r->readNextBlock(dest, 65536), 65536);   // crosses the end: zeros after it
    // This slot is frame 2 · 65536 - 1 = 131071, past the end of the track.
    EXPECT_EQ(right[65535], 0);
}

TEST_F(DecoderTest, ReadersOnTwoThreadsDecodeIndependently)
{
    const std::string path = file(format("MP3"));
    auto reference = openInProgramOrder(path);
    const auto expected = readAll(*reference, 0, static_cast<int>(reference->lengthInSamples));
    // Each thread writes only to its own entry, and the entries are read after both joins, so no
    // lock is needed.
    std::vector<std::vector<int32_t>> results[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            // Each thread opens its own reader on the same file. If opening fails, the result
            // stays empty and the comparison on the main thread reports it.
            auto reader = openInProgramOrder(path);
            if (reader)
                results[t] = readAll(*reader, 0, static_cast<int>(reader->lengthInSamples));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected);
}

// ---------------------------------------------------------------- refusals

TEST_F(DecoderTest, WmaWithVideoIsRefused)
{
    const std::string path = tempDir() + "/video.wma";
    // The last argument says whether the video stream comes first. Here the audio comes first, and
    // the file must be refused all the same, unlike an MP4 in the next test.
    ASSERT_TRUE(writeWithVideo(path, "asf", "wmv2", "wmav2", false));
    WMAAudioFormat wma;
    const juce::File f(path);
    // The file passes this check, so the refusal comes from creating the reader, once the streams
    // are known.
    ASSERT_TRUE(wma.canHandleFile(f));
    EXPECT_EQ(wma.createReaderForStream(f.createInputStream().release()), nullptr);
}

TEST_F(DecoderTest, Mp4ReaderTakesAudioFirstAndRefusesVideoFirst)
{
    const std::string videoFirst = tempDir() + "/videofirst.mp4";
    const std::string audioFirst = tempDir() + "/audiofirst.mp4";
    ASSERT_TRUE(writeWithVideo(videoFirst, "mp4", "mpeg4", "aac", true));
    ASSERT_TRUE(writeWithVideo(audioFirst, "mp4", "mpeg4", "aac", false));
    WMFAudioFormat wmf;
    // Wrapped in a unique_ptr so that a reader returned against expectation is freed and does not
    // leak out of the failing test.
    EXPECT_EQ(std::unique_ptr<WMFAudioFormatReader>(wmf.createReaderForFile(juce::File(videoFirst))), nullptr);
    std::unique_ptr<WMFAudioFormatReader> r(wmf.createReaderForFile(juce::File(audioFirst)));
    ASSERT_NE(r, nullptr);
    const auto got = readAll(*r, 0, kRate / 2);
    // Measures a quarter of a second starting at frame 4096, which leaves out the encoder's start
    // and stays within the half second read.
    EXPECT_NEAR(frequency(got[0], 4096, kRate / 4, kRate), kLeftHz, 1.0);
}

TEST_F(DecoderTest, M4aWithoutAacIsRefusedByTheAacReader)
{
    const std::string path = tempDir() + "/alac.m4a";
    const auto left = sine(kLeftHz, 20000, 16);
    // A copy, so that changing the codec does not alter the shared format entry that other tests
    // use. The container and extension stay those of M4A, which leaves the codec as the reason for
    // the refusal.
    Format alac = format("M4A");
    alac.codec = "alac";
    ASSERT_TRUE(encode(path, alac, {&left, &left}));
    WMFAudioFormat wmf;
    EXPECT_EQ(std::unique_ptr<WMFAudioFormatReader>(wmf.createReaderForFile(juce::File(path))), nullptr);
}

using TruncatedTest = DecoderTest;

TEST_P(TruncatedTest, TruncatedFilesAreRefusedWithoutCrash)
{
    const Format& f = format(GetParam());
    const std::string whole = file(f);
    const std::string base = std::string(f.name) + "-cut-";
    // Cut in the header, early in the audio, and at its middle.
    for (double keep : {0.0005, 0.02, 0.5}) {
        // The share becomes part of the file name, for example 0.02 gives 200, so that the three
        // cuts of a format do not overwrite each other.
        const std::string path = copyTruncated(whole, keep, base + std::to_string(static_cast<int>(keep * 10000)) + f.extension);
        EXPECT_EQ(openInProgramOrder(path), nullptr) << f.name << " kept " << keep;
    }
}

// A cut FLAC file plays what it holds instead (TruncatedFlacPlaysWhatItHolds).
INSTANTIATE_TEST_SUITE_P(Formats, TruncatedTest,
                         ::testing::ValuesIn(std::vector<std::string>{"MP3", "OGG", "M4A", "WMA"}), paramName);

TEST_F(DecoderTest, WavWhoseDataChunkClaimsMoreThanTheFileHoldsPlaysWhatItHolds)
{
    // The "data" size of a cut download or a recording that ran out of disk
    // claims ten times the audio that follows it.
    for (const char* name : {"WAV16", "WAV24"}) {
        SCOPED_TRACE(name);
        const Format& f = format(name);
        // Works on a copy, as the generated file is used by other tests as well.
        const std::string path = copyAs(file(f), std::string(name) + "-claims-more" + f.extension);
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
        // Finds the first "data" in the file. The size check below confirms that this is the chunk
        // header and not a chance match: WAV16 has 4 bytes per stereo frame, WAV24 has 6.
        const size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        uint32_t size = 0;
        std::memcpy(&size, &bytes[data + 4], 4);
        ASSERT_EQ(size, uint32_t(kFrames * 2 * (f.bits / 8)));
        const uint32_t claimed = size * 10;
        // The buffer iterators above read past the stream object, so no end-of-file flag is set
        // that would make this seek fail. The size field follows the four letters of the chunk
        // name.
        io.seekp(std::streamoff(data + 4));
        io.write(reinterpret_cast<const char*>(&claimed), 4);
        // Flushes the changed size to disk before the reader opens the file.
        io.close();

        auto reader = openInProgramOrder(path);
        ASSERT_NE(reader, nullptr);
        // The length must come from the bytes present, not from the claimed size, which would give
        // ten times as many frames.
        EXPECT_EQ(reader->lengthInSamples, kFrames);
        const auto channels = readAll(*reader, 0, kFrames);
        EXPECT_EQ(channels[0], sine(kLeftHz, kFrames, f.bits));
    }
}

TEST_F(DecoderTest, TruncatedFlacPlaysWhatItHolds)
{
    for (const char* name : {"FLAC16", "FLAC24"}) {
        const Format& f = format(name);
        const std::string whole = file(f);
        // Cut in the header: nothing to play. Cut in the audio: the part before the cut.
        EXPECT_EQ(openInProgramOrder(copyTruncated(whole, 0.0005, std::string(name) + "-cut-header" + f.extension)),
                  nullptr)
            << name;
        for (double keep : {0.26, 0.5}) {
            SCOPED_TRACE(std::string(name) + " kept " + std::to_string(keep));
            const std::string path =
                copyTruncated(whole, keep, std::string(name) + "-plays-" + std::to_string(int(keep * 100)) + f.extension);
            auto reader = openInProgramOrder(path);
            ASSERT_NE(reader, nullptr);
            const int64_t held = reader->lengthInSamples;
            // The cut is a share of the bytes, and FLAC blocks differ in size, so the share of
            // frames matches only roughly: half the file may hold 40 to 60 % of the track.
            EXPECT_GT(held, int64_t(kFrames * (keep - 0.1)));
            EXPECT_LT(held, int64_t(kFrames * (keep + 0.1)));
            // The part that is there decodes sample for sample.
            const int frames = int(held) - f.codecFrame;
            // Stops one codec frame short of the reported length, which leaves the block at the
            // cut out of the exact comparison.
            const auto channels = readAll(*reader, 0, frames);
            ASSERT_EQ(channels.size(), 2u);
            const auto left = sine(kLeftHz, kFrames, f.bits);
            EXPECT_TRUE(std::equal(channels[0].begin(), channels[0].end(), left.begin()));
        }
    }
}

TEST_F(DecoderTest, WavAndAiffCutInTheirHeaderAreRefused)
{
    for (const char* name : {"WAV16", "AIFF24"})
        for (double bytes : {8.0, 20.0}) {
            const Format& f = format(name);
            const std::string path = copyTruncated(file(f), bytes, std::string(name) + "-header" + f.extension);
            EXPECT_EQ(openInProgramOrder(path), nullptr) << name << " cut to " << bytes << " bytes";
        }
}

namespace {

// The page checksum of Ogg: CRC-32 with polynomial 0x04C11DB7, not
// reflected, over the page with its checksum field zeroed.
uint32_t oggChecksum(const std::string& page)
{
    // Starts at zero and is returned without a final inversion, unlike the common CRC-32 of zip
    // files.
    uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= uint32_t(byte) << 24;
        // The bit shifted out at the top decides whether the polynomial is applied. For the single
        // byte 0x01 the value starts as 0x01000000, seven shifts make it 0x80000000, and the
        // eighth yields 0x04C11DB7.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Gives the last page of an Ogg file another granule position, with a
// checksum that matches, as a damaged or hostile writer might.
void setLastGranule(const std::string& path, int64_t granule)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t page = bytes.rfind("OggS");
    // A failed ASSERT leaves only this helper, not the calling test, and it compiles here because
    // the function returns void.
    ASSERT_NE(page, std::string::npos);
    // Byte 26 of the page header holds the number of segments, and a table with one length byte
    // per segment starts at byte 27. Segments of 255 and 10 bytes make a page of 27 + 2 + 265 =
    // 294 bytes.
    const size_t segments = static_cast<unsigned char>(bytes[page + 26]);
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        length += static_cast<unsigned char>(bytes[page + 27 + i]);
    // Confirms that the match is a real page header: the last page has to end exactly where the
    // file does.
    ASSERT_EQ(page + length, bytes.size());
    std::memcpy(&bytes[page + 6], &granule, 8);
    // The granule has to be in place and this field zeroed before the checksum is computed, since
    // it covers the whole page; in any other order it would not match.
    std::memset(&bytes[page + 22], 0, 4);
    const uint32_t crc = oggChecksum(bytes.substr(page, length));
    std::memcpy(&bytes[page + 22], &crc, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

TEST_F(DecoderTest, OggWhoseLastPageClaimsBillionsOfFramesIsRefusedAsTruncated)
{
    // 0.3 s of audio whose end page claims 4.3 billion frames.
    const Format& f = format("OGG");
    const auto left = sine(kLeftHz, 13230, f.bits);
    const auto right = sine(kRightHz, 13230, f.bits);
    const std::string honest = tempDir() + "/short.ogg";
    ASSERT_TRUE(encode(honest, f, {&left, &right}));
    // The honest file is kept beside the changed one. It must still open at the end, which shows
    // that the granule, not the short length, causes the refusal.
    const std::string bogus = copyAs(honest, "bogus-granule.ogg");
    setLastGranule(bogus, 0xFFFFFFF0LL);

    FfmpegDecoder decoder;
    ASSERT_TRUE(decoder.openFile(bogus));
    // Opening succeeds because the container itself is readable; the false length is noticed when
    // the stream is selected.
    EXPECT_FALSE(decoder.selectStream(decoder.firstAudioStream()));
    // Finding the word at position 0 means that the message starts with it.
    EXPECT_EQ(decoder.error().rfind("truncated", 0), 0u) << decoder.error();
    EXPECT_EQ(openInProgramOrder(bogus), nullptr);

    auto reader = openInProgramOrder(honest);
    ASSERT_NE(reader, nullptr);
    EXPECT_NEAR(double(reader->lengthInSamples), 13230.0, 2048.0);
}

TEST_F(DecoderTest, RandomBytesAreRefusedWithoutCrash)
{
    for (const char* ext : {".mp3", ".ogg", ".oga", ".flac", ".wav", ".aiff", ".m4a", ".mp4", ".aac", ".wma", ".m3u"})
        for (unsigned seed = 1; seed <= 3; ++seed) {
            // The sizes are 4096, 16384 and 36864 bytes. The seed also fixes the contents, so a
            // failure can be repeated.
            const std::string path = writeRandom("random" + std::to_string(seed) + ext, 4096u * seed * seed, seed);
            EXPECT_EQ(openInProgramOrder(path), nullptr) << path;
        }
}

TEST_F(DecoderTest, EmptyAndMissingFilesAreRefused)
{
    const std::string empty = writeRandom("empty.mp3", 0, 1);
    EXPECT_EQ(openInProgramOrder(empty), nullptr);
    EXPECT_EQ(openInProgramOrder(tempDir() + "/missing.flac"), nullptr);
}

TEST_F(DecoderTest, WithoutTheSystemTheFallbackReaderRefusesEveryFile)
{
    // Done before the reader is made. TearDown() resets the pointer again, which has no effect on
    // an empty one. The MP3 file itself opens in the tests above, so the refusal is due to the
    // absent system.
    system.reset();
    FModAudioFormat fmod;
    EXPECT_EQ(std::unique_ptr<FModAudioFormatReader>(fmod.createReaderForFile(juce::File(file(format("MP3"))))), nullptr);
}
