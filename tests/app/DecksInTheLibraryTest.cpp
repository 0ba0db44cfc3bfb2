// What the library learns from the decks of the whole engine: the session
// playlist takes the tracks that played, and nothing a deck failed to load;
// a track new to the library comes in with its tags, as a scanned one;
// a song's length follows what a deck decoded of its file; a track loaded
// while the previous load still reports keeps its title and its play. The
// browser observes the engine root's own deck leaves, as in the program.

#include "EventLoopWait.h"
#include "ToneFile.h"
#include "tests/library/ScanFixtures.h"

#include "app/ZorletEngine.h"
#include "app/tools/OfflineRenderer.h"
#include "media/AudioReaderFactory.h"
#include "browser/ZorletBrowserController.h"
#include "engine/Device.h"
#include "engine/DirectAccessSource.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "library/DataSpider.h"
#include "library/DatabaseEngine.h"
#include "library/PlayListProvider.h"
#include "qml/ZorletScriptRoot.h"
#include "state/StateMap.h"
#include "state/UserMessages.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A FLAC file of a sine, seconds long, cut after the bytes of keepSeconds.
bool cutFlac(const QString& path, double seconds, double keepSeconds)
{
    if (!scanfixtures::sineFlac(path, seconds))
        return false;
    QFile file(path);
    return file.resize(qint64(double(file.size()) * keepSeconds / seconds));
}

// A WAV file of heldSeconds whose data chunk claims claimedSeconds.
bool overclaimingWav(const QString& path, double heldSeconds, double claimedSeconds)
{
    if (!writeSineWav(path, 440.0, heldSeconds))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray bytes = file.readAll();
    const int data = bytes.indexOf("data");
    const quint32 claimed = quint32(claimedSeconds * 44100.0) * 4;
    char size[4];
    for (int i = 0; i < 4; ++i)
        size[i] = char((claimed >> (8 * i)) & 0xff);
    return data > 0 && file.seek(data + 4) && file.write(size, 4) == 4;
}

// Holds the thread that sets a text leaf to one text inside that change
// until release() says so (or 20 s passed), as a slow observer of a deck's
// leaves holds the thread that reports to the deck.
class HeldText : public Property::Observer
{
public:
    HeldText(vyr::ref_ptr<Property> property, QString text, std::function<bool()> release)
        : m_property(std::move(property)), m_text(std::move(text)), m_release(std::move(release))
    {
        m_property->addObserver(this);
    }
    ~HeldText() override { stopObserving(); }
    void stateChanged(Property* property) override
    {
        vyr::ref_ptr<Translator> t = property->translator();
        if (!t || t->string() != m_text || m_done.exchange(true))
            return;
        m_held.set_value();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_release() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    std::future<void> held() { return m_held.get_future(); }

private:
    vyr::ref_ptr<Property> m_property;
    const QString m_text;
    const std::function<bool()> m_release;
    std::atomic<bool> m_done{false};
    std::promise<void> m_held;
};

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

    // The library's own reading of the song's tags, as a listing asks for
    // it; the song gets its row first when it has none.
    bool readTags(const QString& path)
    {
        SongPtr song;
        if (auto engine = browser->database()->createEngine()) {
            song = engine->findSong("/FileSystem/", path);
            if (!song) {
                song = SongPtr(new Song("/FileSystem/", path));
                engine->insertSong(song);
                engine->commit();
            }
        }
        if (!song)
            return false;
        // The end of this reading, which writes the library last: the
        // queue's end after the song came back, not the end of a reading
        // begun before (the listing the controller started with).
        struct Seen
        {
            std::atomic<bool> came{false};
            std::atomic<bool> done{false};
        };
        const auto seen = std::make_shared<Seen>();
        DataSpider* spider = browser->metadataSpider();
        const QMetaObject::Connection arriving = QObject::connect(
            spider, &DataSpider::arrivedSong, spider,
            [seen, key = song->fullPath()](SongPtr arrived, int) {
                // The reading works on a copy of its own.
                if (arrived && arrived->fullPath() == key)
                    seen->came = true;
            },
            Qt::DirectConnection);
        const QMetaObject::Connection ending = QObject::connect(
            spider, &DataSpider::finishedQueue, spider, [seen] { seen->done = seen->done || seen->came; },
            Qt::DirectConnection);
        spider->getMetaInfo({song}, true, nullptr, SpiderJob::Normal, false);
        const bool read = waitFor([&] { return seen->done.load(); });
        QObject::disconnect(arriving);
        QObject::disconnect(ending);
        return read;
    }
    QString storedLength(const QString& path)
    {
        auto engine = browser->database()->createEngine();
        const SongPtr song = engine ? engine->findSong("/FileSystem/", path) : SongPtr();
        return song ? song->length() : QStringLiteral("no row");
    }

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
    // Told once, before the deck reports the failure. Taken here: left in
    // the queue, a later skin in this process would show it and its box
    // would take that skin's keys.
    const QStringList told = vyr::takeUserMessages();
    EXPECT_EQ(told.filter(QStringLiteral("Deck A cannot load")).size(), 1) << told.join('|').toStdString();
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

// A file that enters the library through a deck (dropped on it, or loaded
// by its path) has its tags read as a scanned file has: its row, its line in
// the session playlist's file and the library's search know its title,
// artist and length; also when the run ends as the track starts.
TEST_F(DecksInTheLibraryTest, ATrackNewToTheLibraryIsFiledWithItsTagsWhenItStarts)
{
    struct Case
    {
        const char* file;
        const char* artist;
        const char* title;
        int seconds;
        bool quitAtOnce; // the run ends right after the start
    };
    const Case cases[] = {
        {"first-time.wav", "Deck Artist", "Deck Title", 7, false},
        {"last-one.wav", "Closing Artist", "Closing Title", 5, true},
    };
    auto* playlists = dynamic_cast<PlayListProvider*>(browser->providerForPath("/PlayLists/"));
    ASSERT_TRUE(playlists && playlists->sessionPlaylist());
    const QString playlistFile = dir.filePath("Playlists/" + playlists->sessionPlaylist()->name() + ".M3U");
    const auto fileText = [&] {
        QFile file(playlistFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("no file");
    };
    QString expectedFile = "#EXTM3U\n";
    QStringList played;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        ASSERT_TRUE(scanfixtures::taggedTone(path, scanfixtures::Tags(c.artist, c.title), 44100 * c.seconds));
        ASSERT_EQ(storedLength(path), "no row");
        const auto stored = [&] {
            auto engine = browser->database()->createEngine();
            return engine ? engine->findSong("/FileSystem/", path) : SongPtr();
        };
        expectedFile += QStringLiteral("#EXTINF:%1,%2 - %3\n%4\n").arg(c.seconds).arg(c.artist, c.title, path);
        played << path;

        play(false);
        deckText("TrackName")->setString(path);
        ASSERT_TRUE(settle([&] { return deck()->hasTrack(); }));
        play(true);
        if (c.quitAtOnce) {
            map->property("/Engine/Quit")->translator<TwoStateTranslator>()->setOn(true);
        } else {
            // Read off the main thread: the file follows once the tags are stored.
            settle([&] {
                const SongPtr song = stored();
                return song && !song->title().isEmpty() && fileText() == expectedFile;
            });
        }
        EXPECT_EQ(sessionPlaylistFiles(), played);
        const SongPtr song = stored();
        ASSERT_TRUE(song);
        EXPECT_EQ(song->title(), QString(c.title));
        EXPECT_EQ(song->artist(), QString(c.artist));
        EXPECT_EQ(song->length(), QStringLiteral("00:%1").arg(c.seconds, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(fileText(), expectedFile);
        SongsVector found;
        auto engine = browser->database()->createEngine();
        ASSERT_TRUE(engine && engine->searchSongs({QString(c.artist).toLower()}, -1, found));
        QStringList foundPaths;
        for (const SongPtr& one : found)
            foundPaths << one->path();
        EXPECT_EQ(foundPaths, QStringList({path}));
    }
}

// A file that holds less than its header claims: the library's reading takes
// the header's length, the deck decodes what the file holds, and from then on
// the library shows what the deck decoded, also after the deck has let the
// file go (which rewrites its analysis file) and the tags were read again.
TEST_F(DecksInTheLibraryTest, TheLibraryLengthFollowsWhatADeckDecodedOfAFileCutShort)
{
    struct Case
    {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* decoded;
    };
    const Case cases[] = {
        {"cut.flac", [](const QString& p) { return cutFlac(p, 30.0, 7.4); }, "00:07"},
        {"claims.wav", [](const QString& p) { return overclaimingWav(p, 5.0, 600.0); }, "00:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(c.make(path));
        {
            // Made well before the library read it (whose times keep whole seconds).
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        std::unique_ptr<juce::AudioFormatReader> reader(createAudioReader(juce::String(path.toStdString())));
        ASSERT_TRUE(reader);
        const QString held =
            DataSpider::lengthText(QString::number(std::llround(double(reader->lengthInSamples) * 1000.0 / reader->sampleRate)));
        ASSERT_EQ(held, c.decoded);

        ASSERT_TRUE(readTags(path));
        EXPECT_NE(storedLength(path), held) << "the header's length, before any deck decoded the file";

        deckText("TrackName")->setString(path);
        ASSERT_TRUE(settle([&] { return deck()->hasTrack() && storedLength(path) == held; }))
            << storedLength(path).toStdString();

        map->property("/Engine/Deck1/Deck/Unload")->translator<TwoStateTranslator>()->setOn(true);
        ASSERT_TRUE(settle([&] { return !deck()->hasTrack(); }));
        ASSERT_TRUE(readTags(path));
        EXPECT_EQ(storedLength(path), held);
    }
}

// A track loaded while the deck is still being told of the previous one (its
// loader's thread held inside the report of that track's tags, as a slow
// observer holds it) keeps its own title, is no failed load and counts as
// played: nothing of the previous load reaches the deck after the new one.
TEST_F(DecksInTheLibraryTest, ATrackLoadedOverALoadStillReportingKeepsItsTitleAndItsPlay)
{
    const QString first = dir.filePath("first.wav"), second = dir.filePath("second.wav");
    ASSERT_TRUE(scanfixtures::taggedTone(first, scanfixtures::Tags("First Artist", "First Title"), 44100));
    ASSERT_TRUE(scanfixtures::taggedTone(second, scanfixtures::Tags("Second Artist", "Second Title"), 44100));

    std::vector<vyr::ref_ptr<TimeStretchableAudioSource>> sources;   // kept to see their loaders end
    std::atomic<DirectAccessSource*> firstLoader{nullptr};
    deck()->setSourceHook([&](TimeStretchableAudioSource& s) {
        s.loader()->setSlicePause([](int) {});
        s.loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
        sources.emplace_back(&s);
        DirectAccessSource* none = nullptr;
        firstLoader.compare_exchange_strong(none, s.loader());
    });
    std::atomic<bool> secondLoaded{false};
    HeldText held(map->property("/Engine/Deck1/Deck/ArtistName"), "First Artist", [&] {
        return secondLoaded.load() || firstLoader.load()->ZorletThread::stopRequested();
    });
    std::future<void> firstHeld = held.held();

    // The first track loads on a thread of its own, as in the program.
    deck()->setThreadedLoads(true);
    deckText("TrackName")->setString(first);
    ASSERT_TRUE(settle([&] { return firstHeld.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    deck()->setThreadedLoads(false);
    deckText("TrackName")->setString(second);
    ASSERT_TRUE(settle([&] { return deck()->trackPath() == juce::String(second.toStdString()) && deck()->hasTrack(); }));
    secondLoaded = true;
    sources.front()->loader()->stop();   // whatever the first load still had to say is said
    renderer->engine()->stepIdle();
    QCoreApplication::processEvents();

    EXPECT_EQ(deckText("TrackName")->string(), second);
    EXPECT_EQ(deckText("ArtistName")->string(), "Second Artist");
    EXPECT_EQ(deckText("SongName")->string(), "Second Title");
    EXPECT_EQ(deckText("LoadFailed")->string(), "");
    play(true);
    QCoreApplication::processEvents();
    play(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(sessionPlaylistFiles(), QStringList({second}));
    deck()->setSourceHook([](TimeStretchableAudioSource& s) {
        s.loader()->setSlicePause([](int) {});
        s.loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
    });
}
