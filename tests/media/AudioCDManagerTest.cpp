// Audio CD tracks: ".cda" paths to drive and track, shared per-drive readers,
// and the samples of a disc, read from a disc image through the same library
// calls a drive uses.
#include "AudioFixtures.h"

#include "media/AudioCDManager.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace fixtures;

namespace {

// A sector holds 588 stereo frames and a second has 75 sectors, so 150 sectors last two seconds.
// The cue sheet below states the start of track 2 as 00:02:00 in plain text and must be changed
// together with this number.
constexpr int kTrack1Sectors = 150;
constexpr int kTrack2Sectors = 100;

// Neighbouring frames differ by 7 and the channels by 1000, so a read that is off by one frame or
// swaps the channels shows. The remainder keeps values from -15000 to 14999, within 16 bits: frame
// 0 gives -15000 on the left and -14000 on the right.
int16_t track2Sample(int frame, int channel)
{
    return static_cast<int16_t>((frame * 7 + channel * 1000) % 30000 - 15000);
}

// A two-track disc image: a sine pair in track 1, a ramp pattern in track 2.
std::string writeDiscImage()
{
    const std::string dir = tempDir();
    const int frames1 = kTrack1Sectors * 588, frames2 = kTrack2Sectors * 588;
    const auto left = sine(kLeftHz, frames1, 16);
    const auto right = sine(kRightHz, frames1, 16);
    std::vector<char> bin;
    // Low byte first, the byte order that BINARY means in the cue sheet.
    auto put = [&bin](int16_t v) {
        bin.push_back(static_cast<char>(v & 0xff));
        bin.push_back(static_cast<char>((v >> 8) & 0xff));
    };
    for (int i = 0; i < frames1; ++i) {
        // sine() puts its 16-bit values in the upper half of 32 bits; the shift brings them back
        // down.
        put(static_cast<int16_t>(left[static_cast<size_t>(i)] >> 16));
        put(static_cast<int16_t>(right[static_cast<size_t>(i)] >> 16));
    }
    for (int i = 0; i < frames2; ++i) {
        put(track2Sample(i, 0));
        put(track2Sample(i, 1));
    }
    // The stream is a temporary, so the file is closed at the end of the statement and complete
    // before anything opens the image.
    std::ofstream(dir + "/disc.bin", std::ios::binary).write(bin.data(), static_cast<std::streamsize>(bin.size()));
    std::ofstream(dir + "/disc.cue") << "FILE \"disc.bin\" BINARY\n"
                                        "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                        "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n";
    return dir + "/disc.cue";
}

} // namespace

// Track numbers in the file names start at 1 and the result at 0, so Track05 gives 4. The
// variables start at -9, which shows that a refused path leaves both of them untouched.
TEST(AudioCDManagerTest, CdaPathsGiveDriveAndTrack)
{
    AudioCDManager manager(juce::StringArray{"/dev/sr0", "/dev/sr1"});
    struct Case
    {
        const char* path;
        bool found;
        int drive, track;
    };
    const Case cases[] = {
        {"/dev/sr0/Track05.cda", true, 0, 4},
        {"/dev/sr1/Track12.cda", true, 1, 11},
        {"/dev/sr0/TRACK05.CDA", false, -9, -9},   // the extension's letter case counts
        {"/DEV/SR0/Track05.cda", false, -9, -9},   // so does the drive's
        {"/dev/sr2/Track01.cda", false, -9, -9},   // not a known drive
        {"/dev/sr0/Track01.mp3", false, -9, -9},
        {"/dev/sr0/sub/Track01.cda", false, -9, -9},
    };
    for (const Case& c : cases) {
        int drive = -9, track = -9;
        EXPECT_EQ(manager.getDriveAndTrack(juce::File(c.path), drive, track), c.found) << c.path;
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(track, c.track) << c.path;
    }
}

TEST(AudioCDManagerTest, ReadsTheDiscsTracksExactly)
{
    const std::string cue = writeDiscImage();
    // The path of the cue sheet takes the place of a drive name, so its tracks are found as if
    // they lay in a directory of that name.
    AudioCDManager manager(juce::StringArray{juce::String(cue)});
    int drive = -1, track = -1;
    ASSERT_TRUE(manager.getDriveAndTrack(juce::File(cue + "/Track02.cda"), drive, track));
    AudioCDReaderPtr reader = manager.getReader(drive);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getNumTracks(), 2);
    EXPECT_TRUE(reader->isTrackAudio(1));
    EXPECT_EQ(reader->getPositionOfTrackStart(0), 0);
    EXPECT_EQ(reader->getPositionOfTrackStart(1), kTrack1Sectors * 588);
    // The index after the last track gives the end of the disc: 250 sectors of 588 frames, or
    // 147000.
    EXPECT_EQ(reader->getPositionOfTrackStart(2), (kTrack1Sectors + kTrack2Sectors) * 588);
    EXPECT_EQ(reader->lengthInSamples, (kTrack1Sectors + kTrack2Sectors) * 588);
    EXPECT_EQ(reader->sampleRate, 44100.0);

    const juce::ScopedLock hold(manager.getLock());
    // Track 2 from an unaligned start across several sectors.
    const int start = reader->getPositionOfTrackStart(track) + 1000;
    const auto got = readAll(*reader, start, 5000);
    ASSERT_EQ(got.size(), 2u);
    for (int i = 0; i < 5000; ++i) {
        // The reader delivers 16-bit samples in the upper half of 32 bits, hence the factor 65536.
        // Reading starts at frame 89200 of the disc, which is 412 frames into sector 151.
        ASSERT_EQ(got[0][static_cast<size_t>(i)], track2Sample(1000 + i, 0) * 65536) << i;
        ASSERT_EQ(got[1][static_cast<size_t>(i)], track2Sample(1000 + i, 1) * 65536) << i;
    }
    // Track 1 is the sine pair.
    const auto first = readAll(*reader, 0, 2000);
    EXPECT_EQ(first[0], sine(kLeftHz, 2000, 16));
    EXPECT_EQ(first[1], sine(kRightHz, 2000, 16));
    // Past the end of the disc: zeros.
    const auto tail = readAll(*reader, reader->lengthInSamples - 100, 400);
    // The first 100 frames still lie on the disc. readAll() fills its buffers with a non-zero
    // pattern beforehand, so these zeros must come from the reader.
    for (int i = 100; i < 400; ++i)
        ASSERT_EQ(tail[0][static_cast<size_t>(i)], 0);
    // Frame 50 is real audio, with the value 6250 before scaling, so a reader that answers the
    // whole request with zeros fails here.
    EXPECT_NE(tail[0][50], 0);
}

TEST(AudioCDManagerTest, DecksShareADrivesReaderUntilTheLastLetsGo)
{
    const std::string cue = writeDiscImage();
    AudioCDManager manager(juce::StringArray{juce::String(cue)});
    AudioCDReaderPtr deckA = manager.getReader(0);
    AudioCDReaderPtr deckB = manager.getReader(0);
    ASSERT_NE(deckA, nullptr);
    EXPECT_EQ(deckA, deckB);
    // A weak pointer watches the reader without keeping it alive, so it expires as soon as the
    // last deck lets go.
    std::weak_ptr<AudioCDReader> watch = deckA;
    deckA.reset();
    EXPECT_FALSE(watch.expired());
    deckB.reset();
    EXPECT_TRUE(watch.expired());   // the manager keeps no reader alive
    // Letting go is not final: the next request opens the drive anew.
    EXPECT_NE(manager.getReader(0), nullptr);
}

TEST(AudioCDManagerTest, DrivesWithoutADiscGiveNoReader)
{
    AudioCDManager manager(juce::StringArray{juce::String(tempDir() + "/no-such-drive")});
    // Index 0 is in the list but cannot be opened; 1 and -1 lie outside it. The answer is the same
    // null pointer for all three.
    EXPECT_EQ(manager.getReader(0), nullptr);
    EXPECT_EQ(manager.getReader(1), nullptr);
    EXPECT_EQ(manager.getReader(-1), nullptr);
}

TEST(AudioCDManagerTest, TheProcessManagerListsThePresentDrives)
{
    // The process-wide pointer is null before a manager exists and again after the inner block
    // destroys it, so no other manager may be alive during this test.
    EXPECT_EQ(AudioCDManager::instance(), nullptr);
    {
        AudioCDManager manager;
        EXPECT_EQ(AudioCDManager::instance(), &manager);
        // On a machine without a CD drive the list is empty and every lookup says no.
        EXPECT_EQ(manager.getCDNames(), AudioCDReader::getAvailableCDNames());
        int drive = -1, track = -1;
        EXPECT_FALSE(manager.getDriveAndTrack(juce::File("/nowhere/Track01.cda"), drive, track));
    }
    EXPECT_EQ(AudioCDManager::instance(), nullptr);
}
