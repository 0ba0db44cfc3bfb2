// What each format accepts by name, and the tag texts its readers answer.
#include "AudioFixtures.h"

#include "media/FModAudioFormat.h"
#include "media/WMAAudioFormat.h"
#include "media/WMFAudioFormat.h"

#include <asffile.h>
#include <commentsframe.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <tpropertymap.h>
#include <vorbisfile.h>
#include <xiphcomment.h>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace fixtures;

namespace {

// The FMOD system is made before each test body and destroyed with the fixture, after the body's
// own locals. Readers held in a test body are therefore gone before the system they may depend on.
class FormatTagsTest : public ::testing::Test
{
protected:
    void SetUp() override { system = std::make_unique<FModSystem>(); }
    std::unique_ptr<FModSystem> system;
};

// TagLib reads a plain char pointer as Latin-1 by default, which would turn the two UTF-8 bytes of
// "É" into two separate characters. Naming the encoding here keeps accented test texts intact.
TagLib::String utf8(const char* text)
{
    return TagLib::String(text, TagLib::String::UTF8);
}

} // namespace

TEST_F(FormatTagsTest, EachFormatAcceptsItsOwnExtensionsInAnyLetterCase)
{
    struct Case
    {
        const char* name;
        bool wma, fmod, wmf;
    };
    // A name can belong to two formats at once: .wma is claimed by both the WMA and the FMOD
    // format. The .wmv and .aiff rows belong to none, so a format that accepts too much fails
    // there.
    const Case cases[] = {
        {"a.wma", true, true, false},   {"a.WMA", true, true, false},  {"a.wmv", false, false, false},
        {"a.mp3", false, true, false},  {"a.OGG", false, true, false}, {"a.oga", false, true, false},
        {"a.flac", false, true, false}, {"a.wav", false, true, false}, {"a.m3u", false, true, false},
        {"a.m4a", false, false, true},  {"a.M4A", false, false, true}, {"a.mp4", false, false, true},
        {"a.aac", false, false, true},  {"a.aiff", false, false, false},
    };
    WMAAudioFormat wma;
    FModAudioFormat fmod;
    WMFAudioFormat wmf;
    for (const Case& c : cases) {
        // Nothing creates these files, so the answers have to come from the name alone.
        const juce::File f("/music/" + juce::String(c.name));
        EXPECT_EQ(wma.canHandleFile(f), c.wma) << c.name;
        EXPECT_EQ(fmod.canHandleFile(f), c.fmod) << c.name;
        EXPECT_EQ(wmf.canHandleFile(f), c.wmf) << c.name;
    }
}

// A stream carries no path, so the format remembers the file from the latest canHandleFile call
// and opens that one. The two calls have to stay paired: another canHandleFile in between changes
// which file is opened.
TEST_F(FormatTagsTest, WmaStreamReaderOpensTheFileLastAskedAbout)
{
    const juce::File wmaFile(file(format("WMA")));
    const juce::File other(copyOf("WMA", "other.wma"));
    WMAAudioFormat wma;
    // A missing file is accepted too, since acceptance does not depend on existence. Asking about
    // it first shows that the next question replaces the remembered path.
    ASSERT_TRUE(wma.canHandleFile(juce::File("/nowhere/missing.wma")));
    ASSERT_TRUE(wma.canHandleFile(other));
    // The stream belongs to another file; the reader still opens the last one asked about.
    std::unique_ptr<WMAAudioFormatReader> r(wma.createReaderForStream(wmaFile.createInputStream().release()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getMetadataValue("FileName"), juce::String("other.wma"));

    // A refused reader deletes the stream it was given.
    ASSERT_TRUE(wma.canHandleFile(juce::File("/nowhere/missing.wma")));
    // The stream itself belongs to a good file, yet the result is null because the remembered path
    // leads nowhere.
    EXPECT_EQ(wma.createReaderForStream(wmaFile.createInputStream().release()), nullptr);
}

TEST_F(FormatTagsTest, StreamFactoriesOfPathFormatsLeaveTheStreamToTheCaller)
{
    const juce::File f(file(format("MP3")));
    // The test keeps ownership throughout. The true passed below is JUCE's request to delete the
    // stream when opening fails; a factory that obeyed it would leave this pointer dangling, to be
    // deleted a second time at the end of the test.
    std::unique_ptr<juce::InputStream> stream(f.createInputStream().release());
    FModAudioFormat fmod;
    WMFAudioFormat wmf;
    EXPECT_EQ(fmod.createReaderFor(stream.get(), true), nullptr);
    EXPECT_EQ(wmf.createReaderFor(stream.get(), true), nullptr);
    EXPECT_GT(stream->getTotalLength(), 0);   // still ours and alive
}

TEST_F(FormatTagsTest, WmaReaderAnswersHeaderAttributesAndExactLength)
{
    const std::string path = copyOf("WMA", "tagged.wma");
    {
        // The inner scope closes TagLib's handle, so the saved tags are on disk before the reader
        // opens the same path.
        TagLib::ASF::File f(path.c_str());
        ASSERT_TRUE(f.isValid());
        f.tag()->setTitle(utf8("Nuit Étoilée"));
        // Two different artist texts go into the file. The reader's "Artist" answers
        // WM/AlbumArtist, while WMHeaderAttributes answers this author text, so mixing up the two
        // sources shows in the checks below.
        f.tag()->setArtist(utf8("Author Name"));
        f.tag()->setComment(utf8("A comment"));
        f.tag()->setAttribute("WM/AlbumArtist", utf8("Album Artist"));
        f.tag()->setAttribute("WM/AlbumTitle", utf8("The Album"));
        // This attribute is stored as a number, whereas the tempo and year are stored as text.
        // Readers have to hand back text for both kinds.
        f.tag()->setAttribute("WM/TrackNumber", TagLib::ASF::Attribute(7u));
        f.tag()->setAttribute("WM/BeatsPerMinute", utf8("128"));
        f.tag()->setAttribute("WM/Genre", utf8("House"));
        f.tag()->setAttribute("WM/Year", utf8("2011"));
        f.tag()->setAttribute("WM/Publisher", utf8("Label X"));
        ASSERT_TRUE(f.save());
    }
    WMAAudioFormat wma;
    std::unique_ptr<WMAAudioFormatReader> r(wma.createReaderForFile(juce::File(path)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getMetadataValue("Title"), juce::String::fromUTF8("Nuit Étoilée"));
    EXPECT_EQ(r->getMetadataValue("Artist"), juce::String("Album Artist"));
    EXPECT_EQ(r->getMetadataValue("Album"), juce::String("The Album"));
    EXPECT_EQ(r->getMetadataValue("TrackNumber"), juce::String("7"));
    EXPECT_EQ(r->getMetadataValue("BPM"), juce::String("128"));
    EXPECT_EQ(r->getMetadataValue("Genre"), juce::String("House"));
    EXPECT_EQ(r->getMetadataValue("Comment"), juce::String("A comment"));
    EXPECT_EQ(r->getMetadataValue("Year"), juce::String("2011"));
    EXPECT_EQ(r->getMetadataValue("Label"), juce::String("Label X"));
    // No key was written, and an absent attribute answers an empty string.
    EXPECT_EQ(r->getMetadataValue("Key"), juce::String());
    EXPECT_EQ(r->getMetadataValue("Bitrate"), juce::String("192000"));
    EXPECT_EQ(r->getMetadataValue("Type"), juce::String("WMA"));
    EXPECT_EQ(r->getMetadataValue("FileName"), juce::String("tagged.wma"));
    // Not rounded down to whole seconds: 2.5 s of audio is about 25,000,000 units.
    const juce::int64 units = r->getMetadataValue("Length").getLargeIntValue();
    // The unit is 100 ns, so 2.5 s times 10,000,000 gives 25,000,000. The tolerance is the
    // duration of 2048 samples, which at 44100 Hz is about 464,399 units.
    EXPECT_NEAR(static_cast<double>(units), 2.5e7, 2048 * 1e7 / kRate);
    // A length cut to 2 s would be 2 * kRate samples and leave no remainder.
    EXPECT_NE(r->lengthInSamples % kRate, 0);

    // The slots have a fixed order: title, album, author, genre, comment, track number, tempo, bit
    // rate, year. Callers index by position, so the array needs nine elements.
    juce::String texts[9];
    ASSERT_TRUE(WMHeaderAttributes().read(juce::String(path), texts));
    EXPECT_EQ(texts[0], juce::String::fromUTF8("Nuit Étoilée"));
    EXPECT_EQ(texts[1], juce::String("The Album"));
    EXPECT_EQ(texts[2], juce::String("Author Name"));
    EXPECT_EQ(texts[3], juce::String("House"));
    EXPECT_EQ(texts[4], juce::String("A comment"));
    EXPECT_EQ(texts[5], juce::String("7"));
    EXPECT_EQ(texts[6], juce::String("128"));
    EXPECT_EQ(texts[8], juce::String("2011"));
}

TEST_F(FormatTagsTest, HeaderAttributesOfAnMp3AndTheGenreAndBpmOnlyForm)
{
    const std::string path = copyOf("MP3", "attributes.mp3");
    {
        TagLib::MPEG::File f(path.c_str());
        // Passing true creates the ID3v2 tag if the file has none, so the pointer can be used
        // without a null check.
        auto* tag = f.ID3v2Tag(true);
        tag->setTitle(utf8("Title"));
        tag->setArtist(utf8("Artist"));
        tag->setAlbum(utf8("Album"));
        tag->setGenre(utf8("Techno"));
        tag->setTrack(3);
        tag->setYear(1999);
        // The tempo has no setter on the tag, so it goes in as a raw TBPM frame. addFrame takes
        // ownership of it, which is why nothing deletes it here.
        auto* bpm = new TagLib::ID3v2::TextIdentificationFrame("TBPM", TagLib::String::Latin1);
        bpm->setText("125");
        tag->addFrame(bpm);
        ASSERT_TRUE(f.save());
    }
    juce::String texts[9];
    ASSERT_TRUE(WMHeaderAttributes().read(juce::String(path), texts));
    EXPECT_EQ(texts[0], juce::String("Title"));
    EXPECT_EQ(texts[2], juce::String("Artist"));
    EXPECT_EQ(texts[5], juce::String("3"));
    EXPECT_EQ(texts[6], juce::String("125"));
    // Three percent of 192000 is 5760, so values from 186240 to 197760 pass.
    EXPECT_NEAR(texts[7].getIntValue(), 192000, 192000 * 0.03);   // bits per second, as the file's properties say
    EXPECT_EQ(texts[8], juce::String("1999"));

    // Seeded texts reveal which slots are written: the genre in 3 and the tempo in 6 are replaced,
    // while the title slot must keep its seed.
    juce::String only[9] = {"keep", "keep", "keep", "x", "keep", "keep", "y", "keep", "keep"};
    ASSERT_TRUE(WMHeaderAttributes().readGenreAndBpm(juce::String(path), only));
    EXPECT_EQ(only[0], juce::String("keep"));
    EXPECT_EQ(only[3], juce::String("Techno"));
    EXPECT_EQ(only[6], juce::String("125"));

    // A failed read reports false and leaves the caller's text as it was, so defaults set
    // beforehand survive.
    juce::String untouched[9] = {"keep"};
    EXPECT_FALSE(WMHeaderAttributes().read(juce::String(tempDir() + "/missing.mp3"), untouched));
    EXPECT_EQ(untouched[0], juce::String("keep"));
}

TEST_F(FormatTagsTest, FallbackReaderAnswersTagsByTheirNames)
{
    const std::string mp3 = copyOf("MP3", "names.mp3");
    {
        TagLib::MPEG::File f(mp3.c_str());
        auto* v2 = f.ID3v2Tag(true);
        v2->setArtist(utf8("Ärtist Ünicode"));
        auto* comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF16);
        // The description is stored beside the text in the same frame; getTag("COMM") has to
        // answer the text without it.
        comment->setDescription("desc");
        comment->setText(utf8("The comment"));
        v2->addFrame(comment);
        // This title is set on the ID3v1 tag and looked up as TITLE rather than by a frame
        // identifier. AllTags makes the save write both kinds of tag.
        f.ID3v1Tag(true)->setTitle("V1 Title");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::AllTags));
    }
    FModAudioFormat fmod;
    std::unique_ptr<FModAudioFormatReader> r(fmod.createReaderForFile(juce::File(mp3)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getTag("TPE1"), juce::String::fromUTF8("Ärtist Ünicode"));
    EXPECT_EQ(r->getTag("COMM"), juce::String("The comment"));
    EXPECT_EQ(r->getTag("TITLE"), juce::String("V1 Title"));
    EXPECT_EQ(r->getTag("tpe1"), juce::String());   // frame identifiers are exact
    EXPECT_EQ(r->getTag("none"), juce::String());

    const std::string ogg = copyOf("OGG", "names.ogg");
    {
        TagLib::Ogg::Vorbis::File f(ogg.c_str());
        // addField replaces existing fields of the same name by default, so one value is left to
        // find.
        f.tag()->addField("ARTIST", utf8("Vorbis Artist"));
        f.tag()->addField("TITLE", utf8("Vorbis Title"));
        ASSERT_TRUE(f.save());
    }
    std::unique_ptr<FModAudioFormatReader> o(fmod.createReaderForFile(juce::File(ogg)));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->getTag("artist"), juce::String("Vorbis Artist"));   // comment names ignore case
    EXPECT_EQ(o->getTag("TITLE"), juce::String("Vorbis Title"));
}

TEST_F(FormatTagsTest, AacReaderAnswersItsMetadataGetters)
{
    const std::string path = copyOf("M4A", "tagged.m4a");
    {
        TagLib::MP4::File f(path.c_str());
        ASSERT_TRUE(f.isValid());
        f.tag()->setArtist(utf8("M4A Artist"));
        f.tag()->setTitle(utf8("M4A Title"));
        f.tag()->setAlbum(utf8("M4A Album"));
        f.tag()->setGenre(utf8("Disco"));
        f.tag()->setComment(utf8("Notes"));
        // setProperties removes what its map lacks, so the map starts from the tags already set.
        // An empty one would drop the artist, title and other texts written above.
        TagLib::PropertyMap props = f.properties();   // no track number, no year
        props.replace("BPM", utf8("0"));
        props.replace("LABEL", utf8("Imprint"));
        f.setProperties(props);
        // The key goes in as a freeform item under its full name, after the property map has been
        // applied, since that map was taken without it.
        f.tag()->setItem("----:com.apple.iTunes:initialkey", TagLib::MP4::Item(TagLib::StringList(utf8("8A"))));
        ASSERT_TRUE(f.save());
    }
    WMFAudioFormat wmf;
    std::unique_ptr<WMFAudioFormatReader> r(wmf.createReaderForFile(juce::File(path)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getArtist(), juce::String("M4A Artist"));
    EXPECT_EQ(r->getTitle(), juce::String("M4A Title"));
    EXPECT_EQ(r->getAlbum(), juce::String("M4A Album"));
    EXPECT_EQ(r->getGenre(), juce::String("Disco"));
    EXPECT_EQ(r->getComment(), juce::String("Notes"));
    EXPECT_EQ(r->getKey(), juce::String("8A"));
    EXPECT_EQ(r->getLabel(), juce::String("Imprint"));
    EXPECT_EQ(r->getBpm(), juce::String());          // "0" is no tempo
    EXPECT_EQ(r->getTrackNumber(), juce::String());  // 0 is no track
    EXPECT_EQ(r->getYear(), juce::String());
    EXPECT_EQ(r->getType(), juce::String("M4A"));
    // This getter answers the full path, unlike the WMA reader's "FileName", which is the name
    // alone.
    EXPECT_EQ(r->getFileName(), juce::String(path));
    EXPECT_EQ(r->getLength(), juce::String(r->getDurationMs()));
    // The tolerance is the duration of 1024 samples, about 23 ms at 44100 Hz.
    EXPECT_NEAR(static_cast<double>(r->getDurationMs()), 2500.0, 1024 * 1000.0 / kRate);
    // The shift divides by 1024, not 1000: 128000 bits per second would read as 125.
    EXPECT_EQ(r->getBitrate(), juce::String(r->decoder().bitRate() >> 10));
}

TEST_F(FormatTagsTest, AacWriterEncodesTagsAndAnswersReadBack)
{
    const std::string path = tempDir() + "/written.m4a";
    WMFAudioFormat wmf;
    // Each refused call differs from the accepted one below in a single respect: bit depth, sample
    // rate, channel count, then a folder that does not exist.
    EXPECT_EQ(wmf.createWriterForFile(juce::File(path), 44100, 2, 24), nullptr);
    EXPECT_EQ(wmf.createWriterForFile(juce::File(path), 22050, 2, 16), nullptr);
    EXPECT_EQ(wmf.createWriterForFile(juce::File(path), 44100, 3, 16), nullptr);
    EXPECT_EQ(wmf.createWriterForFile(juce::File(tempDir() + "/no/such/folder/x.m4a"), 44100, 2, 16), nullptr);

    std::unique_ptr<WMFAudioFormatWriter> w(wmf.createWriterForFile(juce::File(path), 44100, 2, 16));
    ASSERT_NE(w, nullptr);
    const auto left = sine(kLeftHz, kFrames, 16);
    const auto right = sine(kRightHz, kFrames, 16);
    // Audio goes in as blocks of 4410 frames with a shorter last one: 10000 frames would make
    // 4410, 4410 and 1180. Both plane pointers advance by the same offset, which keeps the
    // channels aligned.
    for (int at = 0; at < kFrames; at += 4410) {
        const int* planes[2] = {left.data() + at, right.data() + at};
        ASSERT_TRUE(w->write(planes, std::min(4410, kFrames - at)));
    }
    // The tags are set after the audio but before finishWriting, and must still reach the file.
    w->setArtist("Writer Artist");
    w->setTitle(juce::String::fromUTF8("Tïtle"));
    w->setTrackNumber(4);
    w->setBpm("126");
    w->setYear(2012);
    w->setKey("11B");
    EXPECT_TRUE(w->finishWriting());
    EXPECT_EQ(w->framesWritten(), kFrames);

    // The writer object is still alive here, so finishWriting itself has to leave a complete,
    // readable file.
    std::unique_ptr<WMFAudioFormatReader> r(wmf.createReaderForFile(juce::File(path)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getArtist(), juce::String("Writer Artist"));
    EXPECT_EQ(r->getTitle(), juce::String::fromUTF8("Tïtle"));
    EXPECT_EQ(r->getTrackNumber(), juce::String("4"));
    EXPECT_EQ(r->getBpm(), juce::String("126"));
    EXPECT_EQ(r->getYear(), juce::String("2012"));
    EXPECT_EQ(r->getKey(), juce::String("11B"));
    EXPECT_LE(std::llabs(r->lengthInSamples - kFrames), 1024);
    const auto got = readAll(*r, 0, kFrames);
    // The two channels carry different tones, so swapped or mixed channels fail even when the
    // length is right.
    EXPECT_NEAR(frequency(got[0], kRate / 4, kRate, kRate), kLeftHz, 1.0);
    EXPECT_NEAR(frequency(got[1], kRate / 4, kRate, kRate), kRightHz, 1.0);
}

TEST_F(FormatTagsTest, AacWriterReportsAFailedWrite)
{
    // A file on a full device: writing or completing it must not answer success.
    const std::string path = tempDir() + "/full.m4a";
    // On Linux, writes to /dev/full fail as if no space were left, so the link gives a full disk
    // under an ordinary .m4a name.
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    WMFAudioFormat wmf;
    std::unique_ptr<WMFAudioFormatWriter> w(wmf.createWriterForFile(juce::File(path), 44100, 2, 16));
    if (!w)
        SUCCEED() << "refused at open";
    else {
        const auto left = sine(kLeftHz, kFrames, 16);
        bool allWritten = true;
        for (int at = 0; at < kFrames; at += 4410) {
            const int* planes[2] = {left.data() + at, left.data() + at};
            // write stands on the left of && so that it is still called after an earlier failure,
            // as a caller that ignores the result would do.
            allWritten = w->write(planes, std::min(4410, kFrames - at)) && allWritten;
        }
        // The failure may surface in a block or only on completion, when buffered bytes go out.
        // Either is accepted; finishWriting is skipped once a block has failed.
        EXPECT_FALSE(allWritten && w->finishWriting());
    }
}
