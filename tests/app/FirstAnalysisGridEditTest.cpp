// A grid edit made while a deck analyses a track loaded for the first time:
// a tempo typed (as "@deck1.setTempo 126 0 0" does) and the grid moved on
// the waveform, 0.1, 1, 5 and 8 s into the analysis. The engine root runs as
// the program runs it (an audio thread of its own, the idle timer, the
// loaders on their threads), the analysis at the economy pace, whose pauses
// the test counts as its clock: the analysis waits in the pause where the
// press comes until the press is made. When the analysis ends, the user's
// values are in the deck, in a later load of the track on deck 2, and in the
// files beside the track after the quit (the beat grid's own and the
// analysis block); the analysis's overview and the marks the user did not
// touch are still the analysis's.

#include "ClickTrack.h"
#include "EventLoopWait.h"

#include "app/ZorletEngine.h"
#include "engine/DeckWrapper.h"
#include "engine/Device.h"
#include "engine/DirectAccessSource.h"
#include "engine/EngineWrapper.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "engine/TrackFolderWork.h"
#include "media/BeatDetector.h"
#include "media/PeakFileStore.h"
#include "resources/BuiltinResources.h"
#include "state/ZorletStateMap.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace firstanalysis {

constexpr int Frames = 256;
// 60 s: at the economy pace (three pauses of 300 ms a slice of about 6 s)
// the analysis takes about 10 s and finds a first grid once it has taken
// 30 s of the track, about 5.4 s into it.
constexpr double TrackSeconds = 60.0;
constexpr double TypedTempo = 126.0;
constexpr int Moved = 3000;

// The grid's tempo and first bar, and the marks beside it.
struct Seen
{
    double tempo = -1.0;
    int firstBar = -1;
    int loopIn = 0, loopOut = 0, cuePoint = 0;
    int peaks = 0;

    static Seen of(TimeStretchableAudioSource& s)
    {
        Seen seen;
        if (const vyr::ref_ptr<BeatDetector> grid = s.deck()->grid().current()) {
            seen.tempo = grid->getCurrentBpm();
            seen.firstBar = grid->getFirstBarPosition();
        }
        seen.loopIn = s.loopIn();
        seen.loopOut = s.loopOut();
        seen.cuePoint = s.cuePoint();
        seen.peaks = -1;
        return seen;
    }
    // What the files beside the track hold (false without them): the tempo
    // and first bar of the beat grid's own file, the analysis block's marks
    // and its overview, whose tempo must be the grid's.
    static bool inFiles(const QString& track, Seen& seen)
    {
        PeakFileStore store;
        int version = PeakFileStore::currentVersion;
        const juce::String path = juce::String::fromUTF8(track.toUtf8().constData());
        const juce::MemoryBlock block = store.readAnalysis(path, version);
        if (block.getSize() < 8 + 8 * 4 + 4)
            return false;
        juce::MemoryInputStream in(block, false);
        const double blockTempo = in.readDouble();
        seen.loopIn = in.readInt();
        seen.loopOut = in.readInt();
        seen.cuePoint = in.readInt();
        for (int q = 0; q < TimeStretchableAudioSource::QuickCueCount; ++q)
            in.readInt();
        seen.peaks = in.readInt() / 4;
        const int frames = int(rendertest::ClickRate * TrackSeconds);
        vyr::ref_ptr<BeatDetector> grid(new BeatDetector(rendertest::ClickRate, frames, 5.0, nullptr));
        if (!grid->load(track, false))
            return false;
        grid->refreshGrid();
        seen.tempo = grid->getCurrentBpm();
        seen.firstBar = grid->getFirstBarPosition();
        if (std::fabs(blockTempo - seen.tempo) >= 0.01)
            seen.tempo = -blockTempo;   // the two files disagree
        return true;
    }
    std::string text() const
    {
        char line[200];
        std::snprintf(line, sizeof line, "tempo %.3f, first bar %d, loop %d-%d, cue %d, %d peaks", tempo, firstBar,
                      loopIn, loopOut, cuePoint, peaks);
        return line;
    }
};

// Plays the audio thread: a buffer every few milliseconds, as a sound card would.
class AudioThread
{
public:
    explicit AudioThread(ZorletEngine* engine)
        : m_thread([this, engine] {
              std::vector<float> left(Frames), right(Frames);
              float* master[2] = {left.data(), right.data()};
              float* cue[2] = {nullptr, nullptr};
              IZorletEngine::ChannelPairSet outputs = {}, inputs = {}, controlInputs = {};
              while (!m_stop.load()) {
                  engine->processAudio(master, outputs, cue, inputs, controlInputs, Frames);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~AudioThread() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The analysis's clock: the pauses it asks for, counted instead of slept.
// The pause in which the clock reaches the press's moment waits until the
// test has pressed.
class AnalysisClock
{
public:
    explicit AnalysisClock(int pressMs) : m_pressMs(pressMs) {}
    void pause(int ms)
    {
        const int before = m_elapsedMs.fetch_add(ms);
        if (before > m_pressMs || before + ms <= m_pressMs)
            return;
        m_held = true;
        while (!m_pressed.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool held() const { return m_held.load(); }
    void pressed() { m_pressed = true; }

private:
    const int m_pressMs;
    std::atomic<int> m_elapsedMs{0};
    std::atomic<bool> m_held{false}, m_pressed{false};
};

class FirstAnalysisGridEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerBuiltinResources());
        ASSERT_TRUE(m_dir.isValid());
        m_previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data")));
        QDir().mkpath(m_dir.filePath("app/Constants"));
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.setValue(QStringLiteral("ApplicationPath"), m_dir.filePath("app"));
        settings.sync();
    }
    void TearDown() override
    {
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.remove(QStringLiteral("ApplicationPath"));
        settings.sync();
        qputenv("XDG_DATA_HOME", m_previousDataHome);
    }

    QTemporaryDir m_dir;
    QByteArray m_previousDataHome;
};

// One start of the program: deck 1's analysis keeps the test's clock, the
// other decks' run without pauses.
class Session
{
public:
    explicit Session(AnalysisClock& clock)
    {
        engine = new ZorletTimer::Receiver<ZorletEngine>(map.get(), timer.get(), nullptr);
        engine->initEngine(nullptr, nullptr);
        engine->setAudioFormat({44100, Frames});
        engine->device()->setNormalQuality(false);
        for (int d = 0; d < 4; ++d) {
            engine->device()->signalPath(d)->setSourceHook([d, &clock](TimeStretchableAudioSource& s) {
                if (d == 0)
                    s.loader()->setSlicePause([&clock](int ms) { clock.pause(ms); });
                else
                    s.loader()->setSlicePause([](int) {});
            });
            engine->device()->signalPath(d)->setThreadedLoads(true);
        }
        audio = std::make_unique<AudioThread>(engine.get());
    }
    ~Session() { quit(); }

    void quit()
    {
        if (audio)
            audio->stop();
        engine = nullptr;
    }
    void setTrackName(int deck, const QString& track)
    {
        map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Deck/TrackName")
            ->translator<StringTranslator>()
            ->setString(track);
    }
    SignalPath* signalPath(int deck) { return engine->device()->signalPath(deck); }
    DeckWrapper* facade(int deck) { return engine->engineWrapper()->deck(deck); }
    // The deck's source once it holds the track with its analysis.
    vyr::ref_ptr<TimeStretchableAudioSource> loaded(int deck, const juce::String& track)
    {
        vyr::ref_ptr<TimeStretchableAudioSource> found;
        waitFor(
            [&] {
                vyr::ref_ptr<TimeStretchableAudioSource> s = signalPath(deck)->source();
                if (s && s->loader()->hasAnalysis() && s->loader()->path() == track)
                    found = s;
                return bool(found);
            },
            60000);
        return found;
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get())};
    vyr::ref_ptr<ZorletEngine> engine;
    std::unique_ptr<AudioThread> audio;
};

TEST_F(FirstAnalysisGridEditTest, AGridEditDuringTheFirstAnalysisIsInTheDeckALaterLoadAndTheFiles)
{
    enum Edit { Tempo = 1, Move = 2 };
    const struct
    {
        const char* name;
        int edits;
    } edits[] = {{"a tempo typed", Tempo}, {"the grid moved", Move}, {"a tempo typed, then the grid moved", Tempo | Move}};
    // When the user presses, and whether the analysis has found a grid by then.
    const struct
    {
        int ms;
        bool gridFound;
    } presses[] = {{100, false}, {1000, false}, {5000, false}, {8000, true}};
    const int frames = int(rendertest::ClickRate * TrackSeconds);
    const int overview = (frames + 255) / 256;
    int lostInDeck = 0, lostInLoad = 0, lostInFiles = 0, cases = 0;
    for (const auto& edit : edits)
        for (const auto& press : presses) {
            const int pressMs = press.ms;
            SCOPED_TRACE(std::string(edit.name) + ", " + std::to_string(pressMs) + " ms into the analysis");
            ++cases;
            // A track never analysed.
            const QString track = m_dir.filePath(QStringLiteral("new-%1.wav").arg(cases));
            ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
            const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
            // What the user made: the analysis's tempo (about 120) unless
            // typed, its bars (from frame 0) moved; a bar's start may be
            // told in any bar.
            const auto holdsTheEdit = [&](const Seen& s) {
                const bool tempo = edit.edits & Tempo ? std::fabs(s.tempo - TypedTempo) < 0.01
                                                      : std::fabs(s.tempo - 120.0) < 0.05;
                const double bar = 4.0 * 60.0 * rendertest::ClickRate / std::fabs(s.tempo);
                const double off = std::remainder(s.firstBar - (edit.edits & Move ? Moved : 0), bar);
                return tempo && std::fabs(off) <= 1.0;
            };
            AnalysisClock clock(pressMs);
            Seen inDeck, inLoad, inFiles;
            {
                Session s(clock);
                s.setTrackName(0, track);
                ASSERT_TRUE(waitFor([&] { return clock.held(); }, 60000)) << "the analysis did not come that far";
                {
                    vyr::ref_ptr<TimeStretchableAudioSource> analysing = s.signalPath(0)->source();
                    ASSERT_TRUE(analysing && analysing->length() > 0 && !analysing->hasTrack())
                        << "the deck is not analysing the track";
                    const vyr::ref_ptr<BeatDetector> grid = analysing->deck()->grid().current();
                    BeatRecord beat;
                    int count = 0;
                    if (grid)
                        grid->getBeats(&beat, 1, count);
                    ASSERT_EQ(count > 0, press.gridFound) << "the analysis is not where the case presses";
                }
                if (edit.edits & Tempo)
                    s.facade(0)->setTempo(TypedTempo, 0, false);
                if (edit.edits & Move)
                    s.facade(0)->offsetPhase(Moved);
                clock.pressed();
                vyr::ref_ptr<TimeStretchableAudioSource> source = s.loaded(0, trackPath);
                ASSERT_TRUE(source) << "the analysis did not end";
                inDeck = Seen::of(*source);
                source = nullptr;
                if (!holdsTheEdit(inDeck)) {
                    ++lostInDeck;
                    ADD_FAILURE() << "the deck holds " << inDeck.text();
                }
                s.setTrackName(1, track);
                vyr::ref_ptr<TimeStretchableAudioSource> later = s.loaded(1, trackPath);
                ASSERT_TRUE(later) << "deck 2 did not load the track";
                inLoad = Seen::of(*later);
                later = nullptr;
                if (!holdsTheEdit(inLoad)) {
                    ++lostInLoad;
                    ADD_FAILURE() << "deck 2 loaded " << inLoad.text();
                }
                s.quit();
            }
            ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
            ASSERT_TRUE(Seen::inFiles(track, inFiles)) << "no analysis beside the track";
            if (!holdsTheEdit(inFiles)) {
                ++lostInFiles;
                ADD_FAILURE() << "the files hold " << inFiles.text();
            }
            // The rest is the analysis's: the whole track's overview, its
            // loop over the whole track, the cue at its start.
            EXPECT_EQ(inFiles.peaks, overview);
            EXPECT_EQ(inFiles.loopIn, inDeck.loopIn);
            EXPECT_EQ(inFiles.loopOut, inDeck.loopOut);
            EXPECT_EQ(inFiles.cuePoint, 0);
            EXPECT_EQ(inLoad.loopIn, inDeck.loopIn);
            EXPECT_EQ(inLoad.loopOut, inDeck.loopOut);
        }
    std::printf("grid edits during the first analysis: lost in the deck %d, in a later load %d, in the files %d, "
                "of %d\n",
                lostInDeck, lostInLoad, lostInFiles, cases);
}

} // namespace firstanalysis
