/*
 * Runs the free helper functions of the media code over tables of inputs and expected results:
 * playable paths, type names, gain and time texts, temporary names, effect and genre names,
 * warnings and file order. Most tests only compare return values. The others touch state shared by
 * the whole process: the temporary-name test swaps TMPDIR and puts it back, and the warning test
 * removes its presenter again. The effect names registered here are not taken back.
 */
#include "media/AudioHelpers.h"

#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

using mediatest::JuceLogCapture;
using mediatest::TempFolder;

TEST(AudioHelpersTest, SupportedFilesFollowTheExtensionRule)
{
    struct Case { const char* path; bool supported; };
    // Only the last suffix of the file name counts, in either case: "a.mp3.txt" fails, and so does
    // a folder named like an audio file. A "._" prefix rules a file out whatever its extension.
    const Case cases[] = {
        {"/m/Track.mp3", true},       {"/m/Track.MP3", true},      {"/m/._Track.mp3", false},
        {"/m/a.aif", true},           {"/m/a.aiff", true},         {"/m/a.wav", true},
        {"/m/a.ogg", true},           {"/m/a.oga", true},          {"/m/a.flac", true},
        {"/m/a.aac", true},           {"/m/a.mp4", true},          {"/m/a.M4A", true},
        {"/m/a.wma", true},           {"/m/Track01.cda", true},    {"/m/a.zad", false},
        {"/m/a.mp3.txt", false},      {"/m/Track", false},         {"/m/folder.mp3/Track", false},
        {"/m/\xC3\x9C" "ber.flac", true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(isSupportedAudioPath(c.path), c.supported) << c.path;
        EXPECT_EQ(isSupportedAudioFile(juce::File(juce::String::fromUTF8(c.path))), c.supported) << c.path;
    }
}

TEST(AudioHelpersTest, WildcardsListEveryExtensionInOrder)
{
    EXPECT_EQ(supportedFileWildcards(),
              "*.mp3;*.aif;*.aiff;*.wav;*.ogg;*.oga;*.flac;*.aac;*.mp4;*.m4a;*.wma;*.cda;");
}

TEST(AudioHelpersTest, TypeNamesByExtension)
{
    struct Case { const char* extension; const char* name; };
    // Type names cover fewer extensions than the supported list: ".flac", ".oga" and ".cda" are
    // playable yet answer an empty name. The dot is part of the key, so "mp3" finds nothing.
    const Case cases[] = {{".mp3", "MP3"}, {".WAV", "WAV"}, {".m4a", "M4A"}, {".aif", "AIFF"},
                          {".AIFF", "AIFF"}, {".ogg", "OGG"}, {".wma", "WMA"}, {".aac", "AAC"},
                          {".mp4", "MP4"}, {".flac", ""}, {".oga", ""}, {".cda", ""}, {"mp3", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(typeNameForExtension(c.extension), c.name) << c.extension;
}

TEST(AudioHelpersTest, GainConversionsAndTexts)
{
    EXPECT_DOUBLE_EQ(decibelsToGain(0.0), 1.0);
    EXPECT_NEAR(decibelsToGain(-6.0), 0.501, 0.001);
    EXPECT_NEAR(decibelsToGain(-20.0), 0.1, 1e-12);
    EXPECT_NEAR(gainToDecibels(0.1), -20.0, 1e-12);
    EXPECT_EQ(gainToText(0.0), "-infinity");
    // 20 * log10(0.5) is -6.02, shown with one decimal. Gain 0 has no finite logarithm, hence the
    // word in its place.
    EXPECT_EQ(gainToText(0.5), "-6.0 dB");
    EXPECT_EQ(gainToText(1.0), "0.0 dB");
}

TEST(AudioHelpersTest, FormatSeconds)
{
    struct Case { int seconds; const char* text; };
    // Minutes are padded to two digits only behind an hour: 3725 = 3600 + 2 * 60 + 5 gives
    // "1:02:05", while 65 gives "1:05".
    const Case cases[] = {{3725, "1:02:05"}, {65, "1:05"}, {5, "0:05"}, {600, "10:00"}, {36000, "10:00:00"}};
    for (const Case& c : cases)
        EXPECT_EQ(formatSeconds(c.seconds), c.text) << c.seconds;
}

TEST(AudioHelpersTest, TempFileNamesAreReservedAndNeverShared)
{
    TempFolder dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // The expected paths lie in this folder, so the variable must point there before the first
    // name is requested.
    qputenv("TMPDIR", dir.folder().getFullPathName().toRawUTF8());

    // With 0.raw and 1.raw taken, the first free number is 2.
    ASSERT_TRUE(juce::File(dir.path("0.raw")).create());
    ASSERT_TRUE(juce::File(dir.path("1.raw")).create());
    const std::string first = makeUniqueTempFilePath(".raw");
    EXPECT_EQ(first, dir.path("2.raw").toStdString());
    // The file already exists when its name is returned. That is the reservation: without it the
    // next call would find 2.raw free and answer it again.
    EXPECT_TRUE(juce::File(juce::String::fromUTF8(first.c_str())).existsAsFile());
    EXPECT_EQ(makeUniqueTempFilePath(".raw"), dir.path("3.raw").toStdString());

    std::mutex lock;
    std::set<std::string> names;
    std::vector<std::thread> decks;
    for (int d = 0; d < 4; ++d)
        decks.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
            {
                // The name is made outside the lock so that calls from the four threads can
                // overlap; the mutex guards only the set.
                const std::string name = makeUniqueTempFilePath(".pcm");
                std::lock_guard<std::mutex> hold(lock);
                EXPECT_TRUE(names.insert(name).second) << name;
            }
        });
    for (std::thread& t : decks)
        t.join();
    EXPECT_EQ(names.size(), 100u);

    qputenv("TMPDIR", oldTmp);
    // qgetenv answers an empty array for an unset variable too, so an empty old value is restored
    // by unsetting.
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
}

TEST(AudioHelpersTest, EffectNameRegistry)
{
    registerEffectName("Echo", 3);
    registerEffectName("Flanger", 5);
    EXPECT_EQ(effectTypeForName("Echo", -1), 3);
    // The second argument is the answer for a name that was never registered.
    EXPECT_EQ(effectTypeForName("Unknown", 7), 7);
    EXPECT_EQ(effectNameForType(5), "Flanger");
    EXPECT_EQ(effectNameForType(4), "");
    EXPECT_EQ(effectNameForType(99), "");
    // Registering a known name again replaces its type.
    registerEffectName("Echo", 9);
    EXPECT_EQ(effectTypeForName("Echo", -1), 9);
}

TEST(AudioHelpersTest, Id3v1GenreNames)
{
    struct Case { int code; const char* name; };
    const Case cases[] = {{0, "Blues"}, {17, "Rock"}, {22, "Death metal"}, {40, "Alt. Rock"},
                          {67, "Psychedelic"}, {85, "Bebop"}, {123, "A Cappella"},
                          {136, "Christian Gangsta Rap"}, {140, "Contemporary Christian"},
                          {147, "Synthpop"}, {148, ""}, {-1, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(id3v1GenreName(c.code), c.name) << c.code;
}

TEST(AudioHelpersTest, WarningsGoToThePresenterOrTheLog)
{
    {
        JuceLogCapture log;
        showWarning("Disk full");
        EXPECT_TRUE(log.contains("Disk full"));
    }
    juce::String title, text;
    // The presenter writes to this test's local strings by reference, so it has to be cleared
    // before they go out of scope.
    setWarningPresenter([&](const juce::String& t, const juce::String& m) {
        title = t;
        text = m;
    });
    showWarning("Disk full");
    setWarningPresenter(nullptr);
    EXPECT_EQ(title, "Warning");
    EXPECT_EQ(text, "Disk full");
}

TEST(AudioHelpersTest, FileNameOrder)
{
    struct Case { const char* a; const char* b; int order; };
    // Leading numbers compare by value, so 2 sorts before 10; with equal numbers the rest decides.
    // Case is ignored, as "Abc" against "abc" shows.
    const Case cases[] = {
        {"2 Intro.mp3", "10 Outro.mp3", -1}, {"10 Outro.mp3", "2 Intro.mp3", 1},
        {"b.mp3", "A.mp3", 1},               {"_abc", "abd", -1},
        {"Abc", "abc", 0},                   {"3 a", "3 b", -1},
        {"x", "", 0},                        {"", "", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareFileNames(juce::String(c.a), juce::String(c.b)), c.order) << c.a << " / " << c.b;
    // Folders take no part: by full path "/x" would sort after "/a", but the names give 2 before
    // 10.
    EXPECT_EQ(compareFileNames(juce::File("/x/2 a.mp3"), juce::File("/a/10 b.mp3")), -1);
    EXPECT_EQ(FileComparator<juce::String>().compareElements("/z/2 a.mp3", "/a/10 b.mp3"), -1);
}

TEST(AudioHelpersTest, ListsSupportedFilesInNameOrder)
{
    TempFolder dir;
    ASSERT_TRUE(dir.isValid());
    // Created out of order, with a "._" name and a text file that must be dropped.
    for (const char* name : {"10 b.mp3", "2 a.mp3", "._2 a.mp3", "notes.txt", "_c.wav"})
        ASSERT_TRUE(juce::File(dir.path(name)).create());
    // A directory with a playable extension must not be listed as a file.
    ASSERT_TRUE(juce::File(dir.path("sub.mp3")).createDirectory());

    const std::vector<juce::String> files = listSupportedAudioFiles(dir.folder());
    const std::vector<juce::String> expected = {dir.path("2 a.mp3"), dir.path("10 b.mp3"), dir.path("_c.wav")};
    EXPECT_EQ(files, expected);
}
