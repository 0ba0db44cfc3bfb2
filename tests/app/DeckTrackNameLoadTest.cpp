// A track loaded into the whole engine by the deck's TrackName, as the
// browser loads one: the deck's loader thread opens it in the background,
// artist and title come from its tags, and Unload empties the deck again.

#include "tests/support/AudioGuardedTest.h"
#include "app/tools/OfflineRenderer.h"
#include "EventLoopWait.h"
#include "RenderAudio.h"
#include "tests/support/RawNameFiles.h"
#include "tests/library/ScanFixtures.h"

#include "app/ZorletEngine.h"
#include "engine/Device.h"
#include "engine/SignalPath.h"
#include "state/StateMap.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString text(StateMap* map, const char* leaf)
{
    return map->property(QByteArray("/Engine/Deck1/Deck/") + leaf)->translator<StringTranslator>()->string();
}

void setText(StateMap* map, const char* leaf, const QString& value)
{
    map->property(QByteArray("/Engine/Deck1/Deck/") + leaf)->translator<StringTranslator>()->setString(value);
}

} // namespace

// The controls drive a real engine: the render must neither allocate nor block.
class DeckTrackNameLoadTest : public AudioGuardedTest
{
};

TEST_F(DeckTrackNameLoadTest, TrackNameLoadsInTheBackgroundAndUnloadEmptiesTheDeck)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("tagged.wav");
    ASSERT_TRUE(scanfixtures::taggedTone(path, scanfixtures::Tags("The Artist", "The Title"), 44100 * 3));
    RenderOptions o;
    o.seconds = 0.5;
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    StateMap* map = renderer.stateMap();
    SignalPath* deck = renderer.engine()->device()->signalPath(0);

    setText(map, "TrackName", path);
    ASSERT_TRUE(waitFor([&] { return deck->hasTrack() && text(map, "SongName") == "The Title"; }));
    EXPECT_EQ(text(map, "ArtistName"), "The Artist");
    EXPECT_EQ(deck->trackPath(), juce::String(path.toStdString()));

    // Refused: the deck keeps its track and TrackName shows it again.
    setText(map, "TrackName", dir.filePath("other.MP2"));
    EXPECT_EQ(text(map, "TrackName"), path);
    EXPECT_TRUE(deck->hasTrack());

    map->property("/Engine/Deck1/Deck/Unload")->translator<TwoStateTranslator>()->setOn(true);
    EXPECT_FALSE(map->property("/Engine/Deck1/Deck/Unload")->translator<TwoStateTranslator>()->isOn());
    EXPECT_EQ(text(map, "TrackName"), QString());
    EXPECT_EQ(text(map, "ArtistName"), QString());
    ASSERT_TRUE(waitFor([&] { return !deck->hasTrack(); }));
}

// A file named in Latin-1 (not UTF-8), as the library lists it: the deck
// loads it by its bytes, reads its tags and plays it.
TEST_F(DeckTrackNameLoadTest, ANameThatIsNotUtf8LoadsAndPlays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    rawnamefiles::RemoveOnExit cleanup(dir.path());
    const QString made = dir.filePath("made.wav");
    ASSERT_TRUE(scanfixtures::taggedTone(made, scanfixtures::Tags("Latin Artist", "Cafe"), 44100 * 3));
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), (QFile::encodeName(dir.path()) + "/caf\xE9.wav").constData()),
              0);
    const QString path = dir.path() + "/caf\\xE9.wav";

    RenderOptions o;
    o.seconds = 1.5;
    o.keepAudio = true;
    o.script = QStringLiteral("0 /Engine/Deck1/Deck/TrackName %1\n"
                              "0.5 /Engine/Deck1/Deck/Play on\n")
                   .arg(path);
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    StateMap* map = renderer.stateMap();
    SignalPath* deck = renderer.engine()->device()->signalPath(0);
    EXPECT_TRUE(deck->hasTrack());
    EXPECT_EQ(QString::fromUtf8(deck->trackPath().toRawUTF8()), path);
    EXPECT_EQ(text(map, "TrackName"), path);
    EXPECT_EQ(text(map, "SongName"), "Cafe");
    EXPECT_EQ(text(map, "ArtistName"), "Latin Artist");
    const std::vector<float>& master = renderer.masterLeft();
    EXPECT_LT(renderaudio::rms(master, 0.0, 0.45), 1e-4); // loaded, paused
    EXPECT_GT(renderaudio::rms(master, 0.7, 1.4), 0.01);  // playing
}
