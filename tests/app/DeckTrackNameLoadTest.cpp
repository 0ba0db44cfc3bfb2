// A track loaded into the whole engine by the deck's TrackName, as the
// browser loads one: the deck's loader thread opens it in the background,
// artist and title come from its tags, and Unload empties the deck again.

#include "tests/support/AudioGuardedTest.h"
#include "app/tools/OfflineRenderer.h"
#include "EventLoopWait.h"
#include "tests/library/ScanFixtures.h"

#include "app/ZorletEngine.h"
#include "engine/Device.h"
#include "engine/SignalPath.h"
#include "state/StateMap.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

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
