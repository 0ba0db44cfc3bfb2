// What the library learns from the decks of the whole engine: the session
// playlist takes the tracks that played, and nothing a deck failed to load.
// The browser observes the engine root's own deck leaves, as in the program.

#include "EventLoopWait.h"
#include "ToneFile.h"

#include "app/ZorletEngine.h"
#include "app/tools/OfflineRenderer.h"
#include "browser/ZorletBrowserController.h"
#include "engine/Device.h"
#include "engine/SignalPath.h"
#include "library/DatabaseEngine.h"
#include "library/PlayListProvider.h"
#include "qml/ZorletScriptRoot.h"
#include "state/StateMap.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

class DecksInTheLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("Library"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("Playlists"));
        RenderOptions options;
        options.seconds = 1.0;
        renderer = std::make_unique<OfflineRenderer>(options);
        QString error;
        ASSERT_TRUE(renderer->prepare(&error)) << error.toStdString();
        map = renderer->stateMap();
        text("/Engine/Locations/DatabasePath")->setString(dir.filePath("Library"));
        text("/Engine/Locations/PlaylistPath")->setString(dir.filePath("Playlists"));
        root = std::make_unique<ZorletScriptRoot>(map, nullptr);
        browser = std::make_unique<ZorletBrowserController>(root.get(), nullptr, root.get());
    }

    void TearDown() override
    {
        browser.reset();
        root.reset();
        renderer.reset();
    }

    vyr::ref_ptr<StringTranslator> text(const QByteArray& path) const
    {
        return map->property(path)->translator<StringTranslator>();
    }
    vyr::ref_ptr<StringTranslator> deckText(const char* leaf) const
    {
        return text(QByteArray("/Engine/Deck1/Deck/") + leaf);
    }
    void play(bool on) const
    {
        map->property("/Engine/Deck1/Deck/Play")->translator<TwoStateTranslator>()->setOn(on);
    }
    // Runs engine idle passes (where the decks load) and the main thread's
    // events (where the browser acts) until condition holds.
    bool settle(const std::function<bool()>& condition)
    {
        return waitFor([&] {
            renderer->engine()->stepIdle();
            return condition();
        });
    }
    SignalPath* deck() const { return renderer->engine()->device()->signalPath(0); }

    QStringList sessionPlaylistFiles()
    {
        auto* playlists = dynamic_cast<PlayListProvider*>(browser->providerForPath("/PlayLists/"));
        if (!playlists || !playlists->sessionPlaylist())
            return {"no session playlist"};
        SongsVector songs;
        auto engine = browser->database()->createEngine();
        if (!engine || !engine->fetchAllSongs(playlists->sessionPlaylist(), songs))
            return {"the session playlist cannot be read"};
        QStringList paths;
        for (const SongPtr& song : songs)
            paths << song->path();
        return paths;
    }

    QTemporaryDir dir;
    std::unique_ptr<OfflineRenderer> renderer;
    StateMap* map = nullptr;
    std::unique_ptr<ZorletScriptRoot> root;
    std::unique_ptr<ZorletBrowserController> browser;
};

} // namespace

TEST_F(DecksInTheLibraryTest, PlayOnATrackThatFailedToLoadLeavesTheSessionPlaylistAlone)
{
    const QString words = dir.filePath("words.mp3");
    {
        QFile file(words);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("only words, no music\n").repeated(50));
    }
    const QString tone = dir.filePath("tone.wav");
    ASSERT_TRUE(writeSineWav(tone, 440.0, 3.0));

    deckText("TrackName")->setString(words);
    ASSERT_TRUE(settle([&] { return deckText("LoadFailed")->string() == words; }));
    play(true);
    renderer->engine()->stepIdle();
    QCoreApplication::processEvents();
    play(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(sessionPlaylistFiles(), QStringList());

    // A track that loads and plays afterwards goes in as ever.
    deckText("TrackName")->setString(tone);
    ASSERT_TRUE(settle([&] { return deck()->hasTrack(); }));
    play(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(sessionPlaylistFiles(), QStringList({tone}));
}
