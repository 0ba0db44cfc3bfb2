// A deck's marks and grid edited by hand survive every way its track is
// loaded anew: a change of the time-stretch mode (which reloads the loaded
// decks), the same track loaded again, the track loaded onto another deck
// (which keeps it, or takes another track first), instant doubling, and an
// eject followed by a load. The engine root runs
// as the program runs it: an audio thread of its own, the idle timer, the
// loaders on their threads; only the moments of the steps vary, from a
// seed per run. The edit must be in the deck that loaded the track anew
// and, after the quit, in the files beside the track; with the track on
// several decks, the last edit made on any of them.

#include "EngineRootRun.h"
#include "EventLoopWait.h"
#include "HeldTrackFiles.h"
#include "tests/support/StallingFileSystem.h"

#include "app/ZorletEngine.h"
#include "engine/DeckWrapper.h"
#include "engine/Device.h"
#include "engine/DirectAccessSource.h"
#include "engine/EngineWrapper.h"
#include "engine/FrameCast.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "engine/TrackFolderWork.h"
#include "media/BeatAnalysisData.h"
#include "media/PeakFileStore.h"
#include "resources/BuiltinResources.h"
#include "state/ZorletStateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include "ClickTrack.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace reloadmarks {

constexpr int Frames = 256;
constexpr double TrackSeconds = 12.0;
constexpr int Runs = 20;

enum class Path { TimeStretchMode, SameTrackAgain, OntoAnotherDeck, MovedToAnotherDeck, InstantDoubling, EjectThenLoad };
enum class Edit { Grid, QuickCue, StoredLoop, CuePoint };

const char* nameOf(Path p)
{
    switch (p) {
    case Path::TimeStretchMode: return "the time-stretch mode changed";
    case Path::SameTrackAgain: return "the same track loaded again";
    case Path::OntoAnotherDeck: return "the track loaded onto another deck";
    case Path::MovedToAnotherDeck: return "another track loaded, the track onto another deck";
    case Path::InstantDoubling: return "instant doubling onto another deck";
    case Path::EjectThenLoad: return "an eject, then the track loaded";
    }
    return "";
}

const char* nameOf(Edit e)
{
    switch (e) {
    case Edit::Grid: return "a grid edit";
    case Edit::QuickCue: return "a quick cue set";
    case Edit::StoredLoop: return "a stored loop";
    case Edit::CuePoint: return "a cue point set";
    }
    return "";
}

// What a deck holds of the track: the marks and the grid's tempo.
struct Marks
{
    double tempo = -1.0;
    int loopIn = 0, loopOut = 0, cuePoint = 0;
    std::array<int, TimeStretchableAudioSource::QuickCueCount> quickCues{};

    static Marks of(TimeStretchableAudioSource& s)
    {
        Marks m;
        m.tempo = s.gridTempo();
        m.loopIn = s.loopIn();
        m.loopOut = s.loopOut();
        m.cuePoint = s.cuePoint();
        for (int i = 0; i < TimeStretchableAudioSource::QuickCueCount; ++i)
            m.quickCues[size_t(i)] = s.quickCue(i);
        return m;
    }
    // The part of the marks the edit made.
    bool holds(Edit e, const Marks& edited) const
    {
        switch (e) {
        case Edit::Grid: return std::fabs(tempo - edited.tempo) < 0.01;
        case Edit::QuickCue: return quickCues == edited.quickCues;
        case Edit::StoredLoop: return loopIn == edited.loopIn && loopOut == edited.loopOut;
        case Edit::CuePoint: return cuePoint == edited.cuePoint;
        }
        return false;
    }
    std::string text() const
    {
        char line[200];
        std::snprintf(line, sizeof line, "tempo %.3f, loop %d-%d, cue %d, quick cues %d %d %d %d %d", tempo, loopIn,
                      loopOut, cuePoint, quickCues[0], quickCues[1], quickCues[2], quickCues[3], quickCues[4]);
        return line;
    }
};

// The marks in the files beside the track: the analysis block's, with the
// tempo of the beat grid's own file.
bool marksInFiles(const QString& track, Marks& marks)
{
    PeakFileStore store;
    int version = PeakFileStore::currentVersion;
    const juce::String path = juce::String::fromUTF8(track.toUtf8().constData());
    const juce::MemoryBlock block = store.readAnalysis(path, version);
    if (block.getSize() < 8 + 8 * 4)
        return false;
    juce::MemoryInputStream in(block, false);
    in.readDouble();
    marks.loopIn = in.readInt();
    marks.loopOut = in.readInt();
    marks.cuePoint = in.readInt();
    for (int& q : marks.quickCues)
        q = in.readInt();
    BeatAnalysisData grid(TrackSeconds, int(rendertest::ClickRate), 60, 250);
    if (!grid.load(track, false))
        return false;
    marks.tempo = grid.getBpm();
    return true;
}

using AudioThread = EngineAudioThread;
using ReloadFolders = EngineRootFolders;

class DeckReloadMarksTest : public ReloadFolders, public ::testing::WithParamInterface<Path>
{
};

class DeckReloadOnAStalledShareTest : public ReloadFolders
{
protected:
    // Mounts the share that can stop answering, with the click track on it
    // (m_track); false where no share can be mounted.
    bool mountShare()
    {
        m_share = std::make_unique<testsupport::StallingFileSystem>(m_dir.filePath("backing"),
                                                                    m_dir.filePath("share"), 30);
        if (!m_share->mounted())
            return false;
        EXPECT_TRUE(rendertest::writeClicks(m_dir.filePath("backing/clicks.wav"), TrackSeconds));
        m_track = m_share->path() + QStringLiteral("/clicks.wav");
        return true;
    }

    std::unique_ptr<testsupport::StallingFileSystem> m_share;
    QString m_track;
};

// One start of the program: the engine root with its audio thread and idle
// timer, the track loaded on deck 1 as the browser loads it.
class Session : public EngineRootSession
{
public:
    Session() : EngineRootSession(Frames)
    {
        for (int d = 0; d < 4; ++d) {
            // The analysis of a new track runs without its pauses.
            engine->device()->signalPath(d)->setSourceHook(
                [](TimeStretchableAudioSource& s) { s.loader()->setSlicePause([](int) {}); });
            engine->device()->signalPath(d)->setThreadedLoads(true);
        }
        audio = std::make_unique<AudioThread>(engine.get());
    }
    ~Session() { quit(); }

    // The program's end: the audio stops, the engine goes.
    void quit()
    {
        if (audio)
            audio->stop();
        engine = nullptr;
    }

    // The deck's source once it holds the track with its analysis, and is
    // not the source before (null: any).
    vyr::ref_ptr<TimeStretchableAudioSource> loaded(int deck, const juce::String& track,
                                                    const vyr::weak_ref<TimeStretchableAudioSource>& before = {})
    {
        vyr::ref_ptr<TimeStretchableAudioSource> found;
        waitFor(
            [&] {
                vyr::ref_ptr<TimeStretchableAudioSource> s = signalPath(deck)->source();
                // The outgoing source goes on this thread: get() does not race its end.
                if (s && s.get() != before.get() && s->loader()->hasAnalysis() && s->loader()->path() == track)
                    found = s;
                return bool(found);
            },
            30000);
        return found;
    }
    // Runs the main thread's events (the engine's idle among them) for ms.
    static void pass(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        waitFor([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
    }
};

// Moves the paused deck to frame and waits until it stands there.
bool standAt(Session& s, vyr::ref_ptr<TimeStretchableAudioSource> source, int frame, int deck = 0)
{
    s.facade(deck)->setSongPosition(frame);
    return waitFor([&] { return source->position() == frame; }, 20000);
}

// The edit of run on deck 1, different from every other run's.
bool edit(Session& s, vyr::ref_ptr<TimeStretchableAudioSource> source, Edit e, int run, std::mt19937& random)
{
    const int beat = int(rendertest::ClickRate / 2.0);
    switch (e) {
    case Edit::Grid:
        // As "@deck1.setTempo 126 0 0" does.
        s.facade(0)->setTempo(122.0 + run, 0, false);
        return true;
    case Edit::QuickCue: {
        const int index = int(random() % TimeStretchableAudioSource::QuickCueCount);
        if (!standAt(s, source, beat + run * 997 + index))
            return false;
        s.facade(0)->setQuickCue(index, false);
        return true;
    }
    case Edit::StoredLoop:
        if (!standAt(s, source, beat * (2 + run % 8) + run * 131))
            return false;
        s.facade(0)->setLoopIn(false);
        if (!standAt(s, source, beat * (12 + run % 5)))
            return false;
        s.facade(0)->setLoopOut(false);
        return true;
    case Edit::CuePoint:
        break;
    }
    return false;
}

// The path of the test loads the track anew (other: a second track);
// answers the deck that holds it then.
int loadAnew(Session& s, Path p, const QString& track, const QString& other, std::mt19937& random)
{
    switch (p) {
    case Path::TimeStretchMode:
        s.changeTimeStretchMode();
        return 0;
    case Path::SameTrackAgain:
        // What the deck's TrackName sends for the path it holds.
        s.facade(0)->loadTrack(track.toStdString(), 0);
        return 0;
    case Path::OntoAnotherDeck:
        s.setTrackName(1, track);
        return 1;
    case Path::MovedToAnotherDeck:
        s.setTrackName(0, other);
        Session::pass(int(random() % 80));
        s.setTrackName(1, track);
        return 1;
    case Path::InstantDoubling:
        // Deck D doubles deck A by default.
        s.deckLeaf(3, "DoubleInstance")->translator<TwoStateTranslator>()->setOn(true);
        return 3;
    case Path::EjectThenLoad:
        s.setTrackName(0, QString());
        Session::pass(int(random() % 80));
        s.setTrackName(0, track);
        return 0;
    }
    return 0;
}

TEST_P(DeckReloadMarksTest, AnEditIsInTheDeckThatLoadsTheTrackAnewAndInItsFilesAfterTheQuit)
{
    const Path path = GetParam();
    const QString track = m_dir.filePath("clicks.wav");
    ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
    const QString other = m_dir.filePath("other.wav");
    ASSERT_TRUE(rendertest::writeClicks(other, TrackSeconds / 2.0));
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    for (const Edit e : {Edit::Grid, Edit::QuickCue, Edit::StoredLoop}) {
        SCOPED_TRACE(nameOf(e));
        int lostInDeck = 0, lostInFiles = 0;
        for (int run = 0; run < Runs; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            std::mt19937 random(unsigned(1000 * int(path) + 100 * int(e) + run));
            Marks edited, after;
            {
                Session s;
                s.setTrackName(0, track);
                vyr::ref_ptr<TimeStretchableAudioSource> source = s.loaded(0, trackPath);
                ASSERT_TRUE(source) << "the track did not load";
                const Marks before = Marks::of(*source);
                ASSERT_TRUE(edit(s, source, e, run, random));
                edited = Marks::of(*source);
                ASSERT_FALSE(before.holds(e, edited)) << "the edit changed nothing: " << edited.text();
                const vyr::weak_ref<TimeStretchableAudioSource> outgoing(source.get());
                source = nullptr;
                Session::pass(int(random() % 120));
                const int deck = loadAnew(s, path, track, other, random);
                vyr::ref_ptr<TimeStretchableAudioSource> fresh =
                    s.loaded(deck, trackPath, deck == 0 ? outgoing : vyr::weak_ref<TimeStretchableAudioSource>());
                ASSERT_TRUE(fresh) << "the track did not load anew";
                const Marks reloaded = Marks::of(*fresh);
                if (!reloaded.holds(e, edited)) {
                    ++lostInDeck;
                    ADD_FAILURE() << "the deck lost the edit: " << edited.text() << " became " << reloaded.text();
                }
                fresh = nullptr;
                Session::pass(int(random() % 40));
                s.quit();
            }
            ASSERT_TRUE(marksInFiles(track, after)) << "no analysis beside the track";
            if (!after.holds(e, edited)) {
                ++lostInFiles;
                ADD_FAILURE() << "the files lost the edit: " << edited.text() << " became " << after.text();
            }
        }
        std::printf("%s, %s: lost in the deck %d of %d, in the files %d of %d\n", nameOf(path), nameOf(e),
                    lostInDeck, Runs, lostInFiles, Runs);
    }
}

// The track on several decks at once: each deck that holds it is edited in
// turn (in an order of the run's), then the track is loaded anew. The last
// edit, whichever deck it was made on, is what the loading deck shows and
// what the files keep; a deck whose marks the user did not change writes
// nothing over it, and an older edit on another deck does not win because
// its deck is saved later. A deck that doubles another is that deck's copy.
class TrackOnSeveralDecksTest : public ReloadFolders, public ::testing::WithParamInterface<int>
{
};

// The edit number serial of the test on deck, different from every other.
bool editDeck(Session& s, int deck, vyr::ref_ptr<TimeStretchableAudioSource> source, Edit e, int serial)
{
    const int beat = int(rendertest::ClickRate / 2.0);
    switch (e) {
    case Edit::Grid:
        s.facade(deck)->setTempo(100.0 + 0.25 * serial, 0, false);
        return true;
    case Edit::CuePoint:
        if (!standAt(s, source, beat + serial * 97, deck))
            return false;
        s.facade(deck)->setCuePoint(false);
        return true;
    case Edit::StoredLoop:
        if (!standAt(s, source, beat * (2 + serial % 8) + serial * 131, deck))
            return false;
        s.facade(deck)->setLoopIn(false);
        if (!standAt(s, source, beat * (12 + serial % 5) + serial * 131, deck))
            return false;
        s.facade(deck)->setLoopOut(false);
        return true;
    case Edit::QuickCue:
        if (!standAt(s, source, beat + serial * 89, deck))
            return false;
        s.facade(deck)->setQuickCue(serial % TimeStretchableAudioSource::QuickCueCount, false);
        return true;
    }
    return false;
}

// Edits each of the decks once, in an order of the run's; answers the marks
// of the last edit.
Marks editInTurn(Session& s, std::vector<int> decks, Edit e, int& serial, std::mt19937& random)
{
    std::shuffle(decks.begin(), decks.end(), random);
    Marks last;
    for (const int d : decks) {
        vyr::ref_ptr<TimeStretchableAudioSource> source = s.signalPath(d)->source();
        if (!source) {
            ADD_FAILURE() << "deck " << d + 1 << " holds no track";
            break;
        }
        const Marks before = Marks::of(*source);
        EXPECT_TRUE(editDeck(s, d, source, e, serial++)) << "deck " << d + 1 << " did not stand still";
        last = Marks::of(*source);
        EXPECT_FALSE(before.holds(e, last)) << "the edit on deck " << d + 1 << " changed nothing: " << last.text();
        Session::pass(int(random() % 40));
    }
    return last;
}

TEST_P(TrackOnSeveralDecksTest, TheLastEditOnAnyDeckIsInTheDeckThatLoadsTheTrackAndInItsFiles)
{
    const int holders = GetParam();
    const QString track = m_dir.filePath("clicks.wav");
    ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    int serial = 1;
    for (const Edit e : {Edit::Grid, Edit::CuePoint, Edit::StoredLoop}) {
        SCOPED_TRACE(nameOf(e));
        int lostInLoad = 0, lostInDoubling = 0, lostInFiles = 0;
        for (int run = 0; run < Runs; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            std::mt19937 random(unsigned(1000 * holders + 100 * int(e) + run));
            Marks last;
            {
                Session s;
                std::vector<int> decks;
                for (int d = 0; d < holders; ++d) {
                    s.setTrackName(d, track);
                    ASSERT_TRUE(s.loaded(d, trackPath)) << "deck " << d + 1 << " did not load the track";
                    decks.push_back(d);
                }

                // Onto a deck that does not hold it, or again onto one that does.
                last = editInTurn(s, decks, e, serial, random);
                Session::pass(int(random() % 80));
                const int loading = holders < 3 ? 2 : int(random() % unsigned(holders));
                vyr::ref_ptr<TimeStretchableAudioSource> before = s.signalPath(loading)->source();
                const vyr::weak_ref<TimeStretchableAudioSource> outgoing(before.get());
                before = nullptr;
                if (loading < holders)
                    s.facade(loading)->loadTrack(track.toStdString(), 0);
                else
                    s.setTrackName(loading, track);
                vyr::ref_ptr<TimeStretchableAudioSource> fresh = s.loaded(loading, trackPath, outgoing);
                ASSERT_TRUE(fresh) << "deck " << loading + 1 << " did not load the track";
                if (!Marks::of(*fresh).holds(e, last)) {
                    ++lostInLoad;
                    ADD_FAILURE() << "deck " << loading + 1 << " loaded " << Marks::of(*fresh).text()
                                  << ", the last edit was " << last.text();
                }
                fresh = nullptr;
                if (loading >= holders)
                    decks.push_back(loading);

                // Deck D doubles deck A, holding the track already or not: a
                // copy of A, whichever deck made the last edit.
                last = editInTurn(s, decks, e, serial, random);
                Session::pass(int(random() % 80));
                const Marks source = Marks::of(*s.signalPath(0)->source());
                const vyr::ref_ptr<Property> doubling = s.deckLeaf(3, "InstantDoubling");
                s.deckLeaf(3, "DoubleInstance")->translator<TwoStateTranslator>()->setOn(true);
                vyr::ref_ptr<TimeStretchableAudioSource> copy = s.loaded(3, trackPath);
                ASSERT_TRUE(copy) << "deck D did not double deck A";
                ASSERT_TRUE(waitFor([&] { return !doubling->translator<TwoStateTranslator>()->isOn(); }, 20000))
                    << "the doubling did not end";
                if (!Marks::of(*copy).holds(e, source)) {
                    ++lostInDoubling;
                    ADD_FAILURE() << "deck D doubled with " << Marks::of(*copy).text() << ", deck A holds "
                                  << source.text();
                }
                copy = nullptr;
                if (std::find(decks.begin(), decks.end(), 3) == decks.end())
                    decks.push_back(3);

                last = editInTurn(s, decks, e, serial, random);
                Session::pass(int(random() % 80));
                s.quit();
            }
            Marks after;
            ASSERT_TRUE(marksInFiles(track, after)) << "no analysis beside the track";
            if (!after.holds(e, last)) {
                ++lostInFiles;
                ADD_FAILURE() << "the files hold " << after.text() << ", the last edit was " << last.text();
            }
        }
        std::printf("%d decks, %s: the last edit lost in the loading deck %d, the source's marks lost in the "
                    "doubling %d, the last edit lost in the files %d, of %d\n",
                    holders, nameOf(e), lostInLoad, lostInDoubling, lostInFiles, Runs);
    }
}

// Several decks hold the track and the user edits different marks on
// different decks, or on one deck only: each mark keeps its last edit,
// whichever deck made it and whichever deck is saved last, through a change
// of the time-stretch mode, a deck let go of the track, and the quit.
using TrackOnSeveralDecksEditsTest = ReloadFolders;

TEST_F(TrackOnSeveralDecksEditsTest, EachMarkKeepsItsLastEditWhicheverDeckMadeIt)
{
    enum class Then { Nothing, TimeStretchMode, EjectFirst };
    struct Step
    {
        int deck;
        Edit edit;
    };
    struct Case
    {
        const char* name;
        int holders;
        std::vector<Step> before;
        Then then;
        std::vector<Step> after;
    };
    const Case cases[] = {
        {"the grid, the cue point and the loop on deck A, B and C untouched", 3,
         {{0, Edit::Grid}, {0, Edit::CuePoint}, {0, Edit::StoredLoop}}, Then::Nothing, {}},
        {"the same, then the time-stretch mode changed", 3,
         {{0, Edit::Grid}, {0, Edit::CuePoint}, {0, Edit::StoredLoop}}, Then::TimeStretchMode, {}},
        {"the grid on A, the cue point on B, the loop on C", 3,
         {{0, Edit::Grid}, {1, Edit::CuePoint}, {2, Edit::StoredLoop}}, Then::Nothing, {}},
        {"the grid on B, then on A; the loop on A, then on B", 2,
         {{1, Edit::Grid}, {0, Edit::Grid}, {0, Edit::StoredLoop}, {1, Edit::StoredLoop}}, Then::Nothing, {}},
        {"the grid on A, A let go of the track, a quick cue on B", 2, {{0, Edit::Grid}}, Then::EjectFirst,
         {{1, Edit::QuickCue}}},
        {"the cue point on B, the mode changed, the grid on C", 3, {{1, Edit::CuePoint}}, Then::TimeStretchMode,
         {{2, Edit::Grid}}},
    };
    const QString track = m_dir.filePath("clicks.wav");
    ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    constexpr int CaseRuns = 5;
    int serial = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int lost = 0, edits = 0;
        for (int run = 0; run < CaseRuns; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            std::mt19937 random{unsigned(run)};
            std::map<Edit, Marks> last;
            {
                Session s;
                for (int d = 0; d < c.holders; ++d) {
                    s.setTrackName(d, track);
                    ASSERT_TRUE(s.loaded(d, trackPath)) << "deck " << d + 1 << " did not load the track";
                }
                const auto make = [&](const Step& step) {
                    vyr::ref_ptr<TimeStretchableAudioSource> source = s.signalPath(step.deck)->source();
                    ASSERT_TRUE(source);
                    ASSERT_TRUE(editDeck(s, step.deck, source, step.edit, serial++));
                    last[step.edit] = Marks::of(*source);
                    Session::pass(int(random() % 40));
                };
                for (const Step& step : c.before)
                    make(step);
                if (c.then == Then::TimeStretchMode) {
                    std::vector<vyr::weak_ref<TimeStretchableAudioSource>> outgoing;
                    for (int d = 0; d < c.holders; ++d)
                        outgoing.emplace_back(s.signalPath(d)->source().get());
                    s.changeTimeStretchMode();
                    for (int d = 0; d < c.holders; ++d) {
                        vyr::ref_ptr<TimeStretchableAudioSource> fresh = s.loaded(d, trackPath, outgoing[size_t(d)]);
                        ASSERT_TRUE(fresh) << "deck " << d + 1 << " did not load the track anew";
                        for (const auto& edited : last)
                            EXPECT_TRUE(Marks::of(*fresh).holds(edited.first, edited.second))
                                << "deck " << d + 1 << " reloaded " << Marks::of(*fresh).text() << ", "
                                << nameOf(edited.first) << " was " << edited.second.text();
                    }
                } else if (c.then == Then::EjectFirst) {
                    s.setTrackName(0, QString());
                    ASSERT_TRUE(waitFor([&] { return s.signalPath(0)->trackPath().isEmpty(); }, 20000));
                }
                for (const Step& step : c.after)
                    make(step);
                Session::pass(int(random() % 80));
                s.quit();
            }
            Marks after;
            ASSERT_TRUE(marksInFiles(track, after)) << "no analysis beside the track";
            edits += int(last.size());
            for (const auto& edited : last)
                if (!after.holds(edited.first, edited.second)) {
                    ++lost;
                    ADD_FAILURE() << "the files hold " << after.text() << ", " << nameOf(edited.first) << " was "
                                  << edited.second.text();
                }
        }
        std::printf("%s: the files lost %d of %d last edits\n", c.name, lost, edits);
    }
}

// The files beside the track went while a deck held it: the deck, whose
// marks nobody changed, writes them again whole at the quit, as the load
// that analysed the track did.
TEST_F(TrackOnSeveralDecksEditsTest, AnUntouchedDeckWritesTheAnalysisTheFilesLack)
{
    const QString track = m_dir.filePath("clicks.wav");
    ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    Marks held, after;
    {
        Session s;
        s.setTrackName(0, track);
        vyr::ref_ptr<TimeStretchableAudioSource> source = s.loaded(0, trackPath);
        ASSERT_TRUE(source) << "the track did not load";
        held = Marks::of(*source);
        source = nullptr;
        // The load writes the analysis once it has it.
        ASSERT_TRUE(waitFor([&] { return marksInFiles(track, after); }, 20000)) << "the analysis was not written";
        ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
        PeakFileStore().removePeakFile(trackPath);
        ASSERT_TRUE(QFile::remove(BeatAnalysisData::analysisFilePath(track)));
        ASSERT_FALSE(marksInFiles(track, after));
        s.quit();
    }
    ASSERT_TRUE(marksInFiles(track, after)) << "no analysis beside the track after the quit";
    EXPECT_NEAR(after.tempo, held.tempo, 0.01);
    EXPECT_EQ(after.loopIn, held.loopIn);
    EXPECT_EQ(after.loopOut, held.loopOut);
}

// Decks A and C hold the track, and C's user edits a mark after A's last
// edit of it; then deck D doubles A: D takes A's marks as they are, but the
// doubling is no edit of the track, so the files keep C's edit after the
// quit, also where C let go of the track before the doubling. Where D held
// the track and its user edited the mark after C, the files keep D's edit,
// though D now shows A's.
TEST_F(TrackOnSeveralDecksEditsTest, ADoublingLeavesTheLastEditOfAnotherDeckInTheFiles)
{
    enum class C { Holds, LetGo };
    enum class D { Empty, HoldsTheTrack, EditedAfterC };
    constexpr int A = 0, OnC = 2, OnD = 3;
    const QString track = m_dir.filePath("clicks.wav");
    ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    int serial = 1100, lostOnD = 0, lostInFiles = 0, runs = 0;
    for (const Edit e : {Edit::CuePoint, Edit::StoredLoop, Edit::Grid})
        for (const C c : {C::Holds, C::LetGo})
            for (const D d : {D::Empty, D::HoldsTheTrack, D::EditedAfterC}) {
                SCOPED_TRACE(std::string(nameOf(e)) + (c == C::Holds ? ", C holding the track" : ", C let go of it")
                             + (d == D::Empty ? ", D empty"
                                              : d == D::HoldsTheTrack ? ", D holding the track"
                                                                      : ", D holding the track, edited after C"));
                ++runs;
                // Each run starts from the track's analysis alone.
                PeakFileStore().removePeakFile(trackPath);
                QFile::remove(BeatAnalysisData::analysisFilePath(track));
                Marks onA, last;
                {
                    Session s;
                    std::vector<int> holders{A, OnC};
                    if (d != D::Empty)
                        holders.push_back(OnD);
                    for (const int deck : holders) {
                        s.setTrackName(deck, track);
                        ASSERT_TRUE(s.loaded(deck, trackPath)) << "deck " << deck + 1 << " did not load the track";
                    }
                    const auto make = [&](int deck) {
                        vyr::ref_ptr<TimeStretchableAudioSource> source = s.signalPath(deck)->source();
                        ASSERT_TRUE(source);
                        ASSERT_TRUE(editDeck(s, deck, source, e, serial++));
                        last = Marks::of(*source);
                    };
                    make(A);
                    onA = last;
                    make(OnC);
                    if (d == D::EditedAfterC)
                        make(OnD);
                    if (HasFatalFailure())
                        return;
                    if (c == C::LetGo) {
                        s.setTrackName(OnC, QString());
                        ASSERT_TRUE(waitFor([&] { return s.signalPath(OnC)->trackPath().isEmpty(); }, 20000));
                    }
                    const vyr::ref_ptr<Property> doubling = s.deckLeaf(OnD, "InstantDoubling");
                    s.deckLeaf(OnD, "DoubleInstance")->translator<TwoStateTranslator>()->setOn(true);
                    ASSERT_TRUE(waitFor(
                        [&] {
                            const vyr::ref_ptr<TimeStretchableAudioSource> copy = s.signalPath(OnD)->source();
                            return !doubling->translator<TwoStateTranslator>()->isOn() && copy
                                   && copy->fileName() == trackPath && copy->hasTrack();
                        },
                        20000))
                        << "deck D did not double deck A";
                    const Marks copied = Marks::of(*s.signalPath(OnD)->source());
                    if (!copied.holds(e, onA)) {
                        ++lostOnD;
                        ADD_FAILURE() << "deck D doubled with " << copied.text() << ", deck A holds " << onA.text();
                    }
                    if (c == C::Holds) {
                        const Marks onC = Marks::of(*s.signalPath(OnC)->source());
                        EXPECT_TRUE(d == D::EditedAfterC || onC.holds(e, last)) << "deck C lost its edit: " << onC.text();
                    }
                    s.quit();
                }
                ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
                Marks after;
                ASSERT_TRUE(marksInFiles(track, after)) << "no analysis beside the track";
                if (!after.holds(e, last)) {
                    ++lostInFiles;
                    ADD_FAILURE() << "the files hold " << after.text() << ", the last edit was " << last.text()
                                  << ", deck A's " << onA.text();
                }
            }
    std::printf("a doubling beside another deck's later edit: D not A's copy %d, the last edit lost in the files %d, "
                "of %d\n",
                lostOnD, lostInFiles, runs);
}

// The track's share stops answering once the track was analysed and its
// grid edited: the mode change that reloads the deck takes the marks and
// leaves their writing to the track's own thread, so neither it nor the
// loads and ejects after it hold the surface longer than a deck's wait for
// its stuck loader, and the quit gives the files up after its own wait.
TEST_F(DeckReloadOnAStalledShareTest, TheMarksOfATrackOnAShareThatStoppedAnsweringHoldNeitherTheSurfaceNorTheQuit)
{
    if (!mountShare())
        GTEST_SKIP() << "no share to stall: " << m_share->why();
    testsupport::StallingFileSystem& share = *m_share;
    const QString track = m_track;
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    const QString local = m_dir.filePath("local.wav");
    ASSERT_TRUE(rendertest::writeClicks(local, TrackSeconds / 2.0));
    qint64 surfaceMs = 0, quitMs = 0;
    {
        Session s;
        s.setTrackName(0, track);
        s.setTrackName(1, local);
        ASSERT_TRUE(s.loaded(0, trackPath)) << "the track did not load";
        ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
        s.facade(0)->setTempo(126.0, 0, false);

        share.stall();
        QElapsedTimer surface;
        surface.start();
        // Deck 1 is reloaded (its loader then waits on the share), deck 2's
        // track goes onto deck 1 and the share's track onto deck 2.
        s.changeTimeStretchMode();
        Session::pass(200);
        s.setTrackName(0, local);
        s.setTrackName(1, track);
        Session::pass(200);
        s.setTrackName(1, QString());
        surfaceMs = surface.elapsed() - 400;
        EXPECT_LT(surfaceMs, 5000) << "the surface waited for the share";
        EXPECT_TRUE(share.waitForHeld(1)) << "nothing reached the share";

        QElapsedTimer quit;
        quit.start();
        s.quit();
        quitMs = quit.elapsed();
    }
    share.answer();
    EXPECT_LT(quitMs, 10000) << "the quit waited for the share";
    // Answered, the writes given up go on by themselves.
    EXPECT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
    std::printf("the surface held %lld ms, the quit %lld ms\n", static_cast<long long>(surfaceMs),
                static_cast<long long>(quitMs));
}

// The user presses on a deck while it loads its track anew: each press is
// kept over the marks the load restores, in the deck once it has loaded
// and in the files after the quit, however soon after the reload began it
// came. The deck, paused, stands where the reload puts it; every press
// there sets a mark away from what the deck held before.
// The marks the deck holds before the reload: none where a press during it
// would put them (the reloaded deck's frame, 0).
bool markAway(Session& s, vyr::ref_ptr<TimeStretchableAudioSource> source, int deck = 0)
{
    const int beat = int(rendertest::ClickRate / 2.0);
    if (!standAt(s, source, beat * 5 + 77, deck))
        return false;
    s.facade(deck)->setCuePoint(false);
    s.facade(deck)->setQuickCue(2, false);
    s.facade(deck)->setLoopIn(false);
    if (!standAt(s, source, beat * 11 + 31, deck))
        return false;
    s.facade(deck)->setLoopOut(false);
    s.facade(deck)->setTempo(117.0, 0, false);
    return waitFor([&] { return std::fabs(source->gridTempo() - 117.0) < 0.01; }, 20000);
}

// The four presses, on whatever source the deck has now.
void pressEveryMark(Session& s, double tempo, int deck = 0)
{
    s.facade(deck)->setTempo(tempo, 0, false);
    s.facade(deck)->setCuePoint(false);
    s.facade(deck)->setQuickCue(2, false);
    s.facade(deck)->setLoopIn(false);
    s.facade(deck)->setLoopLength(4.0, true, false);
}

// What the presses made on a deck standing at frame: empty when all is there.
std::string missedPresses(const Marks& m, double tempo, int frame)
{
    std::string missed;
    const double fourBeats = 4.0 * 60.0 * rendertest::ClickRate / tempo;
    if (std::fabs(m.tempo - tempo) >= 0.01)
        missed += " the grid's tempo;";
    if (m.cuePoint != frame)
        missed += " the cue point;";
    if (m.quickCues[2] != frame)
        missed += " the quick cue;";
    if (m.loopIn != frame || std::fabs(double(m.loopOut - m.loopIn) - fourBeats) > 2.0)
        missed += " the stored loop;";
    return missed.empty() ? missed : missed + " " + m.text();
}

// Deck 1 loads the track and holds marks away from where the presses put
// them; answers its source (null when it did not), which a reload replaces.
vyr::ref_ptr<TimeStretchableAudioSource> loadMarkedAway(Session& s, const QString& track,
                                                        const juce::String& trackPath)
{
    s.setTrackName(0, track);
    vyr::ref_ptr<TimeStretchableAudioSource> source = s.loaded(0, trackPath);
    return source && markAway(s, source) ? source : nullptr;
}

// Once deck 1 has loaded the track anew: what it lost of the presses (empty:
// nothing), and its marks.
std::string lostOnceLoaded(Session& s, const juce::String& trackPath,
                           const vyr::weak_ref<TimeStretchableAudioSource>& outgoing, double tempo, Marks& reloaded)
{
    vyr::ref_ptr<TimeStretchableAudioSource> fresh = s.loaded(0, trackPath, outgoing);
    if (!fresh)
        return " everything: the track did not load anew";
    // Every press has reached the deck once its idle has run.
    Session::pass(50);
    reloaded = Marks::of(*fresh);
    return missedPresses(reloaded, tempo, fresh->position());
}

// What the files lost after the quit of the marks the reloaded deck held (empty: nothing).
std::string lostInTheFiles(const QString& track, double tempo, const Marks& reloaded)
{
    Marks after;
    if (!marksInFiles(track, after))
        return "no analysis beside the track";
    if (missedPresses(after, tempo, reloaded.cuePoint).empty() && after.loopIn == reloaded.loopIn
        && after.loopOut == reloaded.loopOut)
        return {};
    return "the files hold " + after.text() + ", the deck " + reloaded.text();
}

using DeckReloadEditsTest = ReloadFolders;

TEST_F(DeckReloadEditsTest, AnEditMadeWhileTheDeckReloadsIsKeptInTheDeckAndInTheFiles)
{
    const QString track = m_dir.filePath("clicks.wav");
    ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    int lostInDeck = 0, lostInFiles = 0, cases = 0;
    double tempo = 131.0;
    for (const bool held : {false, true})
        for (const Path path : {Path::TimeStretchMode, Path::SameTrackAgain})
            for (const int delayMs : {0, 25, 50, 100, 200}) {
                SCOPED_TRACE(std::string(nameOf(path)) + ", pressed " + std::to_string(delayMs) + " ms after"
                             + (held ? ", the reload held by the track's files" : ""));
                tempo += 0.5;
                ++cases;
                Marks reloaded;
                {
                    Session s;
                    vyr::ref_ptr<TimeStretchableAudioSource> source = loadMarkedAway(s, track, trackPath);
                    ASSERT_TRUE(source) << "the track did not load, or the deck did not stand still";
                    const vyr::weak_ref<TimeStretchableAudioSource> outgoing(source.get());
                    source = nullptr;
                    // Held: the reload reads the files only after the work on
                    // them posted before it, which waits here until released,
                    // so every press comes while the deck reloads.
                    const auto release = holdTrackFiles(trackPath, held);
                    std::mt19937 unused;
                    loadAnew(s, path, track, QString(), unused);
                    // The delay counts from the reload's start: the deck's new source.
                    ASSERT_TRUE(waitFor([&] { return s.signalPath(0)->source().get() != outgoing.get(); }, 20000))
                        << "the reload did not begin";
                    if (delayMs > 0)
                        Session::pass(delayMs);
                    pressEveryMark(s, tempo);
                    if (held) {
                        EXPECT_FALSE(s.signalPath(0)->source()->loader()->hasAnalysis())
                            << "the reload was not held";
                        release->store(true);
                    }
                    const std::string missed = lostOnceLoaded(s, trackPath, outgoing, tempo, reloaded);
                    if (!missed.empty()) {
                        ++lostInDeck;
                        ADD_FAILURE() << "the deck lost" << missed;
                    }
                    s.quit();
                }
                const std::string missed = lostInTheFiles(track, tempo, reloaded);
                if (!missed.empty()) {
                    ++lostInFiles;
                    ADD_FAILURE() << missed;
                }
            }
    std::printf("presses during a reload: lost in the deck %d, in the files %d, of %d\n", lostInDeck, lostInFiles,
                cases);
}

// The reload waits on a share that stopped answering: what the user presses
// meanwhile is in the deck once the share answers and the track has loaded,
// and in the files after the quit.
TEST_F(DeckReloadOnAStalledShareTest, WhatIsPressedWhileTheReloadWaitsIsKeptOnceItLoads)
{
    if (!mountShare())
        GTEST_SKIP() << "no share to stall: " << m_share->why();
    testsupport::StallingFileSystem& share = *m_share;
    const QString track = m_track;
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    const double tempo = 133.0;
    Marks reloaded;
    {
        Session s;
        vyr::ref_ptr<TimeStretchableAudioSource> source = loadMarkedAway(s, track, trackPath);
        ASSERT_TRUE(source) << "the track did not load, or the deck did not stand still";
        ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
        const vyr::weak_ref<TimeStretchableAudioSource> outgoing(source.get());
        source = nullptr;

        share.stall();
        s.changeTimeStretchMode();
        ASSERT_TRUE(share.waitForHeld(1)) << "the reload did not reach the share";
        pressEveryMark(s, tempo);
        Session::pass(100);
        {
            vyr::ref_ptr<TimeStretchableAudioSource> waiting = s.signalPath(0)->source();
            ASSERT_TRUE(waiting && waiting.get() != outgoing.get()) << "the deck was not reloaded";
            ASSERT_FALSE(waiting->loader()->hasAnalysis()) << "the reload did not wait for the share";
        }
        share.answer();
        const std::string missed = lostOnceLoaded(s, trackPath, outgoing, tempo, reloaded);
        EXPECT_TRUE(missed.empty()) << "the deck lost" << missed;
        s.quit();
    }
    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
    const std::string missed = lostInTheFiles(track, tempo, reloaded);
    EXPECT_TRUE(missed.empty()) << missed;
}

// Two decks hold the track; a mark is set on one, the other sets it
// elsewhere, then the first sets it again where its own deck still had it:
// that last press is an edit like any other, and the deck that loads the
// track and the files get it.
TEST_F(TrackOnSeveralDecksEditsTest, AMarkSetAgainWhereItsOwnDeckHadItAfterAnotherHolderMovedItIsKept)
{
    // Each deck's press of the mark: value 0 for the deck that presses
    // twice, 1 for the other.
    const auto press = [](Session& s, int deck, vyr::ref_ptr<TimeStretchableAudioSource> source, Edit e, int value) {
        const int at[2] = {300000, 400000};
        switch (e) {
        case Edit::Grid:
            s.facade(deck)->setTempo(value == 0 ? 124.0 : 127.5, 0, false);
            return true;
        case Edit::CuePoint:
            if (!standAt(s, source, at[value], deck))
                return false;
            s.facade(deck)->setCuePoint(false);
            return true;
        case Edit::QuickCue:
            if (!standAt(s, source, at[value] + 11, deck))
                return false;
            s.facade(deck)->setQuickCue(3, false);
            return true;
        case Edit::StoredLoop:
            if (!standAt(s, source, at[value] - 90000, deck))
                return false;
            s.facade(deck)->setLoopIn(false);
            if (!standAt(s, source, at[value], deck))
                return false;
            s.facade(deck)->setLoopOut(false);
            return true;
        }
        return false;
    };
    int lostInLoad = 0, lostInFiles = 0, cases = 0;
    for (const Edit e : {Edit::CuePoint, Edit::QuickCue, Edit::StoredLoop, Edit::Grid})
        for (const int twice : {0, 1}) {
            SCOPED_TRACE(std::string(nameOf(e)) + ", set again on deck " + std::to_string(twice + 1));
            ++cases;
            // A track of its own: the decks start from its analysis, not from another case's marks.
            const QString track = m_dir.filePath(QStringLiteral("clicks-%1.wav").arg(cases));
            ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
            const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
            const int other = 1 - twice;
            Marks last;
            {
                Session s;
                for (int d = 0; d < 2; ++d) {
                    s.setTrackName(d, track);
                    ASSERT_TRUE(s.loaded(d, trackPath)) << "deck " << d + 1 << " did not load the track";
                }
                const vyr::ref_ptr<TimeStretchableAudioSource> mine = s.signalPath(twice)->source();
                const vyr::ref_ptr<TimeStretchableAudioSource> theirs = s.signalPath(other)->source();
                ASSERT_TRUE(press(s, twice, mine, e, 0));
                Session::pass(20);
                ASSERT_TRUE(press(s, other, theirs, e, 1));
                Session::pass(20);
                ASSERT_TRUE(press(s, twice, mine, e, 0));
                last = Marks::of(*mine);
                Session::pass(20);
                s.setTrackName(2, track);
                vyr::ref_ptr<TimeStretchableAudioSource> loading = s.loaded(2, trackPath);
                ASSERT_TRUE(loading) << "deck 3 did not load the track";
                if (!Marks::of(*loading).holds(e, last)) {
                    ++lostInLoad;
                    ADD_FAILURE() << "deck 3 loaded " << Marks::of(*loading).text() << ", the last press made "
                                  << last.text();
                }
                loading = nullptr;
                s.quit();
            }
            Marks after;
            ASSERT_TRUE(marksInFiles(track, after)) << "no analysis beside the track";
            if (!after.holds(e, last)) {
                ++lostInFiles;
                ADD_FAILURE() << "the files hold " << after.text() << ", the last press made " << last.text();
            }
        }
    std::printf("a mark set again on its own deck's value: lost in the loading deck %d, in the files %d, of %d\n",
                lostInLoad, lostInFiles, cases);
}

// The user presses on a deck as a load or a doubling puts it somewhere:
// instant doubling of a paused deck (the copy stands where its source
// stands) or of a playing one (the copy plays where its source plays), onto
// an empty deck, one that holds the track elsewhere or one that plays
// another track, and a reload of a playing deck, which stops it at the
// track's start. What each press sets lies where the deck stood at that
// press, however soon after the doubling or the load began it came: for a
// doubled deck, where its source stood or played then, which is where the
// copy's audio is. The deck then stands there, or plays in the loop the
// presses made; the files keep the marks after the quit.
enum class Presses { CueQuickCueJumpAndStoredLoop, LoopInThenLoopOut, Resize };

const char* nameOf(Presses p)
{
    switch (p) {
    case Presses::CueQuickCueJumpAndStoredLoop: return "cue point, quick cue, its jump, stored loop";
    case Presses::LoopInThenLoopOut: return "loop in, loop out";
    case Presses::Resize: return "a resize";
    }
    return "";
}

void press(Session& s, int deck, Presses p)
{
    switch (p) {
    case Presses::CueQuickCueJumpAndStoredLoop:
        s.facade(deck)->setCuePoint(false);
        s.facade(deck)->setQuickCue(2, false);
        s.facade(deck)->jumpToQuickCue(2);
        // A loop of four beats from where the deck stands.
        s.facade(deck)->setLoopLength(4.0, false, false);
        return;
    case Presses::LoopInThenLoopOut:
        s.facade(deck)->setLoopIn(false);
        s.facade(deck)->setLoopOut(false);
        return;
    case Presses::Resize:
        // Two beats that end where the deck stands (Shift with a loop size).
        s.facade(deck)->resizeLoop(2.0, false, false);
        return;
    }
}

// What of the presses' marks lies outside from..to (empty: nothing).
std::string pressedOutside(const Marks& m, Presses p, int from, int to)
{
    std::string outside;
    const auto check = [&](const char* what, int frame) {
        if (frame < from || frame > to)
            outside += std::string(" ") + what + " at " + std::to_string(frame) + ";";
    };
    const double beat = 60.0 * rendertest::ClickRate / m.tempo;
    const double length = double(m.loopOut - m.loopIn);
    switch (p) {
    case Presses::CueQuickCueJumpAndStoredLoop:
        check("the cue point", m.cuePoint);
        check("quick cue 3", m.quickCues[2]);
        check("loop in", m.loopIn);
        if (std::fabs(length - 4.0 * beat) > 2.0)
            outside += " a stored loop not four beats long;";
        break;
    case Presses::LoopInThenLoopOut:
        check("loop in", m.loopIn);
        if (std::fabs(length - beat / 4.0) > 2.0)
            outside += " a loop out not a quarter beat after loop in;";
        break;
    case Presses::Resize:
        // Loop out is the exact press, rounded up to a whole frame.
        if (m.loopOut < from || m.loopOut > to + 1)
            outside += " loop out at " + std::to_string(m.loopOut) + ";";
        if (length < 2.0 * beat - 2.0 || length > 3.0 * beat + 2.0)
            outside += " a resized loop not two beats from the beat before the press;";
        break;
    }
    return outside.empty() ? outside : outside + " " + m.text();
}

// What the files hold after the quit of the marks the presses made on a
// deck that stood within from..to: empty when they hold them as the deck did.
std::string pressesLostInTheFiles(const QString& track, Presses p, const Marks& deck, int from, int to)
{
    Marks after;
    if (!marksInFiles(track, after))
        return "no analysis beside the track";
    const bool kept = after.loopIn == deck.loopIn && after.loopOut == deck.loopOut
                      && (p != Presses::CueQuickCueJumpAndStoredLoop
                          || (after.cuePoint == deck.cuePoint && after.quickCues[2] == deck.quickCues[2]));
    const std::string outside = pressedOutside(after, p, from, to);
    if (kept && outside.empty())
        return {};
    return "the files hold" + (outside.empty() ? " " + after.text() : outside) + ", the deck " + deck.text();
}

TEST_F(DeckReloadEditsTest, WhatIsPressedAsALoadPutsTheDeckSomewhereLiesWhereTheDeckStood)
{
    enum class Load { Doubling, TimeStretchModeWhilePlaying, SameTrackWhilePlaying };
    // What deck D holds as it doubles deck A.
    enum class Target { Empty, TheTrackElsewhere, AnotherTrackPlaying };
    enum class Hold {
        None,
        // The track's files held until the presses are made.
        FileThread,
        // The same, the presses made on another thread (a controller's),
        // which the doubling does not hold while it reads the files.
        FileThreadPressedElsewhere,
        // Nothing held; the doubling pressed on another thread (a
        // controller's), so that the target's load begins at the engine's
        // next idle.
        DoublingPressedElsewhere
    };
    struct Case
    {
        const char* name;
        Load load;
        bool sourcePlays;
        Target target;
        int delayMs;
        Hold hold;
    };
    const Case cases[] = {
        {"D doubles paused A, pressed at once", Load::Doubling, false, Target::Empty, 0, Hold::None},
        {"D doubles paused A, pressed 100 ms after", Load::Doubling, false, Target::Empty, 100, Hold::None},
        {"D doubles paused A, pressed as the load waits", Load::Doubling, false, Target::Empty, 0, Hold::FileThread},
        {"D, holding the track elsewhere, doubles paused A, pressed at once", Load::Doubling, false,
         Target::TheTrackElsewhere, 0, Hold::None},
        {"D, holding the track elsewhere, doubles paused A, pressed 50 ms after", Load::Doubling, false,
         Target::TheTrackElsewhere, 50, Hold::None},
        {"D, holding the track elsewhere, doubles paused A, pressed elsewhere as the doubling reads the files",
         Load::Doubling, false, Target::TheTrackElsewhere, 0, Hold::FileThreadPressedElsewhere},
        {"D, playing another track, doubles paused A, pressed at once", Load::Doubling, false,
         Target::AnotherTrackPlaying, 0, Hold::None},
        {"D doubles playing A, pressed at once", Load::Doubling, true, Target::Empty, 0, Hold::None},
        {"D doubles playing A, pressed 100 ms after", Load::Doubling, true, Target::Empty, 100, Hold::None},
        {"D doubles playing A, pressed as the load waits", Load::Doubling, true, Target::Empty, 0, Hold::FileThread},
        {"D, holding the track elsewhere, doubles playing A, pressed at once", Load::Doubling, true,
         Target::TheTrackElsewhere, 0, Hold::None},
        {"D, holding the track elsewhere, doubles playing A, pressed elsewhere as the doubling reads the files",
         Load::Doubling, true, Target::TheTrackElsewhere, 0, Hold::FileThreadPressedElsewhere},
        {"D doubles playing A on another thread, pressed 20 ms after", Load::Doubling, true, Target::Empty, 20,
         Hold::DoublingPressedElsewhere},
        {"D, playing another track, doubles playing A, pressed 50 ms after", Load::Doubling, true,
         Target::AnotherTrackPlaying, 50, Hold::None},
        {"D, playing another track, doubles playing A, pressed as the load waits", Load::Doubling, true,
         Target::AnotherTrackPlaying, 0, Hold::FileThread},
        {"playing deck A reloaded by a mode change, pressed as the load waits", Load::TimeStretchModeWhilePlaying,
         true, Target::Empty, 0, Hold::FileThread},
        {"playing deck A reloaded by a mode change, pressed 100 ms after", Load::TimeStretchModeWhilePlaying, true,
         Target::Empty, 100, Hold::None},
        {"the same track loaded again on playing deck A, pressed as the load waits", Load::SameTrackWhilePlaying,
         true, Target::Empty, 0, Hold::FileThread},
        {"the same track loaded again on playing deck A, pressed 100 ms after", Load::SameTrackWhilePlaying, true,
         Target::Empty, 100, Hold::None},
    };
    constexpr int Paused = 200000, Elsewhere = 400000, PlayedFrom = 100000;
    const QString track = m_dir.filePath("clicks.wav");
    ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
    const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
    const QString other = m_dir.filePath("other.wav");
    ASSERT_TRUE(rendertest::writeClicks(other, TrackSeconds / 2.0));
    const juce::String otherPath = juce::String::fromUTF8(other.toUtf8().constData());
    int misplacedInDeck = 0, lostInFiles = 0, runs = 0;
    for (const Case& c : cases)
        for (const Presses p :
             {Presses::CueQuickCueJumpAndStoredLoop, Presses::LoopInThenLoopOut, Presses::Resize}) {
            const bool doubling = c.load == Load::Doubling;
            // A reloaded deck stands at the track's start, where no loop ends.
            if (!doubling && p == Presses::Resize)
                continue;
            SCOPED_TRACE(std::string(c.name) + ": " + nameOf(p));
            ++runs;
            const bool loads = !doubling || c.target != Target::TheTrackElsewhere;
            const int deck = doubling ? 3 : 0;
            Marks pressed;
            // Where the deck stood at the presses: where its source stood,
            // the frames its source played meanwhile, or the start.
            std::atomic<int> from{0}, to{0};
            {
                Session s;
                vyr::ref_ptr<TimeStretchableAudioSource> source = loadMarkedAway(s, track, trackPath);
                ASSERT_TRUE(source) << "the track did not load, or the deck did not stand still";
                if (doubling && c.target == Target::TheTrackElsewhere) {
                    s.setTrackName(3, track);
                    vyr::ref_ptr<TimeStretchableAudioSource> holder = s.loaded(3, trackPath);
                    ASSERT_TRUE(holder) << "deck D did not load the track";
                    ASSERT_TRUE(standAt(s, holder, Elsewhere, 3));
                } else if (doubling && c.target == Target::AnotherTrackPlaying) {
                    s.setTrackName(3, other);
                    vyr::ref_ptr<TimeStretchableAudioSource> playing = s.loaded(3, otherPath);
                    ASSERT_TRUE(playing) << "deck D did not load the other track";
                    s.deckLeaf(3, "Play")->translator<TwoStateTranslator>()->setOn(true);
                    const int start = playing->position();
                    ASSERT_TRUE(waitFor([&] { return playing->position() > start + 10000; }, 20000))
                        << "deck D did not play";
                }
                if (!c.sourcePlays) {
                    ASSERT_TRUE(standAt(s, source, Paused));
                    // Where the user sees deck A stand, which the doubling copies.
                    const vyr::ref_ptr<Property> shown = s.deckLeaf(0, "TrackPosition");
                    ASSERT_TRUE(waitFor([&] { return shown->translator<IntegerTranslator>()->value() == Paused; },
                                        20000))
                        << "deck A does not show where it stands";
                } else {
                    // A plays on from before its marks, not in their loop.
                    s.deckLeaf(0, "Loop")->translator<TwoStateTranslator>()->setOn(false);
                    s.facade(0)->setLoopActive(false);
                    ASSERT_TRUE(waitFor([&] { return !source->isLooping(); }, 20000)) << "deck A still loops";
                    ASSERT_TRUE(standAt(s, source, PlayedFrom));
                    s.deckLeaf(0, "Play")->translator<TwoStateTranslator>()->setOn(true);
                    ASSERT_TRUE(waitFor([&] { return source->position() > PlayedFrom + 10000; }, 20000))
                        << "deck A did not play";
                }
                const Marks before = Marks::of(*source);
                vyr::ref_ptr<TimeStretchableAudioSource> previous = s.signalPath(deck)->source();
                const vyr::weak_ref<TimeStretchableAudioSource> outgoing(previous.get());
                previous = nullptr;
                const auto release =
                    holdTrackFiles(trackPath, c.hold == Hold::FileThread || c.hold == Hold::FileThreadPressedElsewhere);
                // The presses and where the deck stood for them: where deck
                // A stood or played just before and just after them.
                const auto pressNow = [&] {
                    if (doubling && c.sourcePlays) {
                        // The copy plays where A plays, a frame either way
                        // (it takes A's place in whole frames).
                        from = source->position() - 1;
                        press(s, deck, p);
                        to = source->position() + 1;
                    } else {
                        from = to = doubling ? Paused : 0;
                        press(s, deck, p);
                    }
                };
                // Another thread presses once the doubling has begun, then lets the files go.
                struct Presser
                {
                    std::shared_ptr<std::atomic<bool>> release;
                    std::thread thread;
                    ~Presser()
                    {
                        release->store(true);
                        if (thread.joinable())
                            thread.join();
                    }
                } presser{release, {}};
                std::atomic<bool> pressedElsewhere{false};
                if (c.hold == Hold::FileThreadPressedElsewhere)
                    presser.thread = std::thread([&] {
                        const vyr::ref_ptr<Property> on = s.deckLeaf(3, "InstantDoubling");
                        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                        while (!on->translator<TwoStateTranslator>()->isOn() && std::chrono::steady_clock::now() < until)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        pressNow();
                        pressedElsewhere = true;
                        release->store(true);
                    });
                switch (c.load) {
                case Load::Doubling:
                    if (c.hold == Hold::DoublingPressedElsewhere)
                        std::thread([&] {
                            s.deckLeaf(3, "DoubleInstance")->translator<TwoStateTranslator>()->setOn(true);
                        }).join();
                    else
                        s.deckLeaf(3, "DoubleInstance")->translator<TwoStateTranslator>()->setOn(true);
                    break;
                case Load::TimeStretchModeWhilePlaying:
                    s.changeTimeStretchMode();
                    break;
                case Load::SameTrackWhilePlaying:
                    s.facade(0)->loadTrack(track.toStdString(), 0);
                    break;
                }
                // Pressed elsewhere, the doubling's load may begin after the presses.
                if (loads && c.hold != Hold::DoublingPressedElsewhere) {
                    ASSERT_TRUE(waitFor([&] { return s.signalPath(deck)->source().get() != outgoing.get(); },
                                        20000))
                        << "the load did not begin";
                }
                if (c.hold == Hold::FileThreadPressedElsewhere) {
                    ASSERT_TRUE(waitFor([&] { return pressedElsewhere.load(); }, 20000)) << "nothing was pressed";
                } else {
                    if (c.delayMs > 0)
                        Session::pass(c.delayMs);
                    pressNow();
                    if (c.hold == Hold::FileThread) {
                        EXPECT_FALSE(s.signalPath(deck)->source()->loader()->hasAnalysis()) << "the load was not held";
                        release->store(true);
                    }
                }
                vyr::ref_ptr<TimeStretchableAudioSource> fresh =
                    s.loaded(deck, trackPath, loads ? outgoing : vyr::weak_ref<TimeStretchableAudioSource>());
                ASSERT_TRUE(fresh) << "the track did not load";
                const vyr::ref_ptr<Property> doublingOn = s.deckLeaf(3, "InstantDoubling");
                ASSERT_TRUE(waitFor([&] { return !doublingOn->translator<TwoStateTranslator>()->isOn(); }, 20000))
                    << "the doubling did not end";
                // The presses have reached the deck once its loop is the one they made.
                const bool arrived = waitFor(
                    [&] {
                        const Marks now = Marks::of(*fresh);
                        return now.loopIn != before.loopIn || now.loopOut != before.loopOut;
                    },
                    10000);
                pressed = Marks::of(*fresh);
                const std::string outside = pressedOutside(pressed, p, from, to);
                if (!arrived || !outside.empty()) {
                    ++misplacedInDeck;
                    ADD_FAILURE() << "the deck stood at " << from << ".." << to << ", the presses "
                                  << (arrived ? "set" + outside : "set no loop: " + pressed.text());
                }
                // Where the presses left the deck: where it stood for them,
                // or playing on in the loop they made.
                const auto where = [&] {
                    return std::to_string(fresh->position()) + (fresh->isLooping() ? ", looping " : ", not looping ")
                           + std::to_string(fresh->loopIn()) + "-" + std::to_string(fresh->loopOut())
                           + (fresh->isPlaying() ? ", playing" : ", paused");
                };
                if (!doubling)
                    EXPECT_TRUE(waitFor([&] { return fresh->position() == 0; }, 5000))
                        << "the reloaded deck does not stand at the start: " << where();
                else if (!c.sourcePlays)
                    // A loop that ends there (a resize) is entered at its start.
                    EXPECT_TRUE(waitFor(
                        [&] {
                            const int at = fresh->position();
                            return at == Paused
                                   || (fresh->isLooping() && at == fresh->loopIn() && fresh->loopOut() >= Paused
                                       && fresh->loopOut() <= Paused + 1);
                        },
                        5000))
                        << "deck D does not stand where deck A stands: " << where();
                else
                    EXPECT_TRUE(waitFor(
                        [&] {
                            const int at = fresh->position();
                            return fresh->isLooping() && at >= pressed.loopIn && at <= pressed.loopOut;
                        },
                        5000))
                        << "deck D does not play in its loop " << pressed.loopIn << "-" << pressed.loopOut << ": "
                        << where();
                fresh = nullptr;
                source = nullptr;
                s.quit();
            }
            const std::string lost = pressesLostInTheFiles(track, p, pressed, from, to);
            if (!lost.empty()) {
                ++lostInFiles;
                ADD_FAILURE() << lost;
            }
        }
    std::printf("presses as a load puts the deck somewhere: away from the deck %d, lost in the files %d, of %d\n",
                misplacedInDeck, lostInFiles, runs);
}

// The user presses on deck D, through its leaves as the surface sends them,
// as D doubles deck A. Each press acts in the order made, where D stood at
// it: where A stood or played then, moved by D's own moves made before it,
// which is where the copy's audio is; so they come out as the same presses
// on a D that is A's copy already (the reference, pressed once D's doubling
// of A has ended), measured from where D stood at each. A doubling cut by
// another load or an eject writes none of them to the track's files, copies
// nothing onto what D takes instead and leaves doubling available. Each runs
// with D's load free and held at the track's files until the presses are
// made (the cuts only held: free, the doubling may end before the cut, and
// the presses are then the track's).
enum class Order {
    QuickCueSetThenCleared,
    LoopMadeThenSwitchedOff,
    QuickCueBeatJumpCuePoint,
    LoopInThenLoopOutAsTheSourcePauses,
    CutByAnotherLoad,
    CutByAnEject
};

const char* nameOf(Order o)
{
    switch (o) {
    case Order::QuickCueSetThenCleared: return "quick cue 2 set, the quick cues cleared 25 ms later";
    case Order::LoopMadeThenSwitchedOff: return "a loop of 4 made, switched off 20 ms later";
    case Order::QuickCueBeatJumpCuePoint: return "quick cue 2, a beat jump, the cue point";
    case Order::LoopInThenLoopOutAsTheSourcePauses: return "loop in, A paused 40 ms later, loop out";
    case Order::CutByAnotherLoad: return "marks pressed, then another track loaded on D";
    case Order::CutByAnEject: return "marks pressed, then D ejected";
    }
    return "";
}

bool isCut(Order o) { return o == Order::CutByAnotherLoad || o == Order::CutByAnEject; }

// A trigger of the deck's, pressed as a button presses it.
void trigger(Session& s, int deck, const char* leaf)
{
    const vyr::ref_ptr<TwoStateTranslator> t = s.deckLeaf(deck, leaf)->translator<TwoStateTranslator>();
    t->setOn(false);
    t->setOn(true);
}

void setOn(const vyr::ref_ptr<Property>& p, bool on) { p->translator<TwoStateTranslator>()->setOn(on); }
bool isOn(const vyr::ref_ptr<Property>& p) { return p->translator<TwoStateTranslator>()->isOn(); }

// Where a deck stood at a press, from..to.
struct Stood
{
    int from = 0, to = 0;
    bool holds(int frame) const { return frame >= from && frame <= to; }
    std::string text() const { return std::to_string(from) + ".." + std::to_string(to); }
};

// What the presses left on D: its marks, its loop and transport, how far it
// plays ahead of A, where it stood at each press, and what the files hold.
struct Left
{
    Marks deck;
    bool looping = false, loopLamp = false, playing = false;
    int at = 0, aheadOfA = 0;
    // The beat near where the presses were made (the grid's beats differ by
    // a few frames along the track), and a beat jump's whole frames.
    double beatLength = 0.0;
    int beat = 0;
    std::array<Stood, 4> stood;
    bool filesRead = false;
    Marks files;
    std::string text() const
    {
        std::string t = deck.text() + (looping ? ", looping" : ", not looping") + (loopLamp ? " (lamp on)" : "")
                        + (playing ? ", playing at " : ", standing at ") + std::to_string(at) + ", "
                        + std::to_string(aheadOfA) + " ahead of A, beats of " + std::to_string(beatLength)
                        + "; stood at";
        for (const Stood& s : stood)
            t += " " + s.text();
        return t;
    }
};

// What is wrong with what the presses of o left on D (empty: nothing).
std::string wrongOnTheDeck(Order o, bool sourcePlays, const Left& l)
{
    std::string wrong;
    const auto need = [&](bool ok, const char* what) {
        if (!ok)
            wrong += std::string(" ") + what + ";";
    };
    const Marks& m = l.deck;
    const double quarter = l.beatLength / 4.0;
    switch (o) {
    case Order::QuickCueSetThenCleared:
        need(m.quickCues[1] == -1, "quick cue 2 is not cleared");
        need(l.stood[2].holds(m.quickCues[4]), "quick cue 5 not where D stood");
        break;
    case Order::LoopMadeThenSwitchedOff:
        need(!l.looping, "D loops");
        need(!l.loopLamp, "the loop lamp is on");
        need(l.stood[0].holds(m.loopIn), "loop in not where D stood");
        need(std::fabs(m.loopOut - m.loopIn - 4.0 * l.beatLength) <= l.beatLength / 64.0, "a loop not four beats long");
        need(l.stood[2].holds(m.quickCues[4]), "quick cue 5 not where D stood");
        break;
    case Order::QuickCueBeatJumpCuePoint:
        need(l.stood[0].holds(m.quickCues[1]), "quick cue 2 not where D stood");
        need(l.stood[2].holds(m.cuePoint), "the cue point not a beat on");
        need(l.stood[3].holds(m.quickCues[4]), "quick cue 5 not a beat on");
        if (sourcePlays)
            need(l.playing && std::abs(l.aheadOfA - l.beat) <= 16, "D does not play a beat ahead of A");
        else
            need(!l.playing && l.at == m.cuePoint, "D does not stand a beat on");
        break;
    case Order::LoopInThenLoopOutAsTheSourcePauses: {
        const double length = m.loopOut - m.loopIn;
        const double quarters = std::nearbyint(length / quarter);
        need(l.stood[0].holds(m.loopIn), "loop in not where D stood");
        need(quarters >= 1.0 && std::fabs(length - quarters * quarter) <= quarter / 16.0, "no loop of whole quarter beats");
        need(l.looping && l.loopLamp, "no loop plays");
        need(l.at >= m.loopIn && l.at <= m.loopOut, "D is not in its loop");
        need(m.quickCues[4] >= 0, "quick cue 5 not set");
        break;
    }
    case Order::CutByAnotherLoad:
    case Order::CutByAnEject:
        break;
    }
    return wrong.empty() ? wrong : wrong + " " + l.text();
}

// What the files lost of the marks D holds (empty: nothing).
std::string wrongInTheFiles(const Left& l)
{
    if (!l.filesRead)
        return "no analysis beside the track";
    const Marks& f = l.files;
    const Marks& d = l.deck;
    if (f.quickCues == d.quickCues && f.cuePoint == d.cuePoint && f.loopIn == d.loopIn && f.loopOut == d.loopOut)
        return {};
    return "the files hold " + f.text() + ", D " + d.text();
}

// How far deck d plays ahead of deck a, both read from one buffer's
// report; at: where d plays.
int aheadOf(TimeStretchableAudioSource& d, TimeStretchableAudioSource& a, int* at = nullptr)
{
    for (;;) {
        const int before = a.position(), there = d.position();
        if (a.position() == before) {
            if (at)
                *at = there;
            return there - before;
        }
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// The track's files, byte for byte.
QByteArray trackFiles(const QString& track)
{
    return fileBytes(track + QStringLiteral(".zad")) + "|" + fileBytes(track + QStringLiteral(".xml"));
}

TEST_F(DeckReloadEditsTest, PressesOnADoublingDeckActInTheOrderMadeWhereTheDeckStoodAtEach)
{
    struct Case
    {
        Order order;
        bool sourcePlays;
    };
    const Case cases[] = {
        {Order::QuickCueSetThenCleared, false},  {Order::QuickCueSetThenCleared, true},
        {Order::LoopMadeThenSwitchedOff, true},  {Order::QuickCueBeatJumpCuePoint, false},
        {Order::QuickCueBeatJumpCuePoint, true}, {Order::LoopInThenLoopOutAsTheSourcePauses, true},
        {Order::CutByAnotherLoad, false},        {Order::CutByAnotherLoad, true},
        {Order::CutByAnEject, false},            {Order::CutByAnEject, true},
    };
    enum class Run { Reference, Doubling, DoublingHeld };
    constexpr int Paused = 200000, PlayedFrom = 100000;
    constexpr int D = 3;
    const QString other = m_dir.filePath("other.wav");
    ASSERT_TRUE(rendertest::writeClicks(other, TrackSeconds / 2.0));
    const juce::String otherPath = juce::String::fromUTF8(other.toUtf8().constData());
    int wrongInDeck = 0, wrongInFiles = 0, runs = 0;
    for (const Case& c : cases)
        for (const Run run : {Run::Reference, Run::Doubling, Run::DoublingHeld}) {
            const bool cut = isCut(c.order);
            if (cut && run != Run::DoublingHeld)
                continue;
            const bool doubling = run != Run::Reference;
            const bool held = run == Run::DoublingHeld;
            SCOPED_TRACE(std::string(nameOf(c.order)) + (c.sourcePlays ? ", A playing" : ", A paused")
                         + (run == Run::Reference ? ", on D once it doubled A"
                                                  : held ? ", as D doubles A, its load held" : ", as D doubles A"));
            ++runs;
            // A track of its own: each run starts from the track's analysis alone.
            const QString track = m_dir.filePath(QStringLiteral("order-%1.wav").arg(runs));
            ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
            const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
            Left left;
            QByteArray filesBefore;
            {
                Session s;
                // Presses where the deck stands, loop out in quarter beats, quick loops in beats.
                for (const auto& [name, on] : {std::pair<const char*, bool>{"QuantizeTo16th", false},
                                               {"LoopOutMode", false}, {"QuickloopSize", true}})
                    setOn(s.map->property(QByteArray("/Engine/Preferences/") + name), on);
                // Deck B leads: no sync pulls D back to A's bar after a beat jump.
                s.map->property("/Engine/Master/MasterDeckSet")->translator<StringListTranslator>()->setIndex(1);
                s.setTrackName(0, track);
                vyr::ref_ptr<TimeStretchableAudioSource> a = s.loaded(0, trackPath);
                ASSERT_TRUE(a) << "deck A did not load the track";
                const bool aPlays = c.sourcePlays;
                if (aPlays) {
                    ASSERT_TRUE(standAt(s, a, PlayedFrom));
                    setOn(s.deckLeaf(0, "Play"), true);
                    ASSERT_TRUE(waitFor([&] { return a->position() > PlayedFrom + 10000; }, 20000))
                        << "deck A did not play";
                } else {
                    ASSERT_TRUE(standAt(s, a, Paused));
                    const vyr::ref_ptr<Property> shown = s.deckLeaf(0, "TrackPosition");
                    ASSERT_TRUE(waitFor([&] { return shown->translator<IntegerTranslator>()->value() == Paused; },
                                        20000))
                        << "deck A does not show where it stands";
                }
                left.beatLength = a->beatLength();
                const int beat = truncToInt(left.beatLength);
                ASSERT_GT(beat, 0) << "the track has no beat grid";
                left.beat = beat;
                const vyr::ref_ptr<Property> doublingOn = s.deckLeaf(D, "InstantDoubling");
                const vyr::ref_ptr<Property> available = s.map->property("/Engine/Master/InstantDoublingAvailable");
                const vyr::ref_ptr<StringListTranslator> autoGain =
                    s.map->property("/Engine/Preferences/AutoGain")->translator<StringListTranslator>();
                const int autoGainBefore = autoGain->index();
                const auto doubleA = [&] { setOn(s.deckLeaf(D, "DoubleInstance"), true); };
                // D's place on A's copy, and where the presses count from.
                vyr::ref_ptr<TimeStretchableAudioSource> d;
                int shift = 0;
                if (!doubling) {
                    doubleA();
                    d = s.loaded(D, trackPath);
                    ASSERT_TRUE(d) << "deck D did not load the track";
                    ASSERT_TRUE(waitFor([&] { return !isOn(doublingOn); }, 20000)) << "the doubling did not end";
                    ASSERT_TRUE(waitFor([&] { return aPlays ? d->isPlaying() : d->position() == Paused; }, 20000))
                        << "deck D is not A's copy";
                    // The copy is in place once D takes a press at once (a
                    // press held until then would count from A), and the
                    // audio thread has taken the moves the presses held
                    // until then asked for: D has played two buffers since.
                    ASSERT_TRUE(waitFor([&] { return !s.facade(D)->holdPressForDoubling([] {}); }, 20000))
                        << "D's presses wait for its doubling";
                    for (int buffers = 0; aPlays && buffers < 2; ++buffers) {
                        const int at = d->position();
                        ASSERT_TRUE(waitFor([&] { return d->position() != at; }, 20000)) << "D does not play";
                    }
                } else {
                    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
                    filesBefore = trackFiles(track);
                }
                const auto stand = [&] { return doubling ? a->position() + shift : d->position(); };
                // A playing copy plays where A plays within a few frames.
                const int slack = aPlays ? 16 : 2;
                const auto pressAt = [&](int i, const std::function<void()>& press) {
                    left.stood[size_t(i)].from = stand() - slack;
                    press();
                    left.stood[size_t(i)].to = stand() + slack;
                };
                const auto release = holdTrackFiles(trackPath, held);
                struct Release
                {
                    std::shared_ptr<std::atomic<bool>> release;
                    ~Release() { release->store(true); }
                } releaseAtTheEnd{release};
                if (doubling)
                    doubleA();
                const auto marker = [&] { trigger(s, D, "SetQuickCue5"); };
                switch (c.order) {
                case Order::QuickCueSetThenCleared:
                    pressAt(0, [&] { trigger(s, D, "SetQuickCue2"); });
                    Session::pass(25);
                    pressAt(1, [&] { trigger(s, D, "ResetQuickCues"); });
                    pressAt(2, marker);
                    break;
                case Order::LoopMadeThenSwitchedOff:
                    pressAt(0, [&] { trigger(s, D, "SetLoop4"); });
                    Session::pass(20);
                    // A switch the user sees lit: the loop the press made.
                    EXPECT_TRUE(isOn(s.deckLeaf(D, "Loop"))) << "the loop lamp is off before the switch";
                    pressAt(1, [&] { setOn(s.deckLeaf(D, "Loop"), false); });
                    pressAt(2, marker);
                    break;
                case Order::QuickCueBeatJumpCuePoint:
                    pressAt(0, [&] { trigger(s, D, "SetQuickCue2"); });
                    Session::pass(20);
                    pressAt(1, [&] { trigger(s, D, "OffsetForward"); });
                    if (doubling) {
                        // What the user sees move is the copy's place once it is in place.
                        shift = beat;
                        Session::pass(20);
                    } else {
                        // The user sees D a beat on before the next press.
                        ASSERT_TRUE(waitFor([&] { return std::abs(aheadOf(*d, *a) - beat) <= 16; }, 20000))
                            << "the beat jump did not move D";
                    }
                    pressAt(2, [&] { trigger(s, D, "SetCuePoint"); });
                    pressAt(3, marker);
                    break;
                case Order::LoopInThenLoopOutAsTheSourcePauses:
                    pressAt(0, [&] { trigger(s, D, "LoopIn"); });
                    Session::pass(40);
                    setOn(s.deckLeaf(0, "Play"), false);
                    ASSERT_TRUE(waitFor([&] { return !a->isPlaying(); }, 20000)) << "deck A did not stop";
                    pressAt(1, [&] { trigger(s, D, "LoopOut"); });
                    pressAt(2, marker);
                    break;
                case Order::CutByAnotherLoad:
                case Order::CutByAnEject:
                    pressAt(0, [&] { trigger(s, D, "SetQuickCue2"); });
                    pressAt(1, [&] { trigger(s, D, "SetCuePoint"); });
                    pressAt(2, [&] { trigger(s, D, "LoopIn"); });
                    pressAt(3, [&] { trigger(s, D, "LoopOut"); });
                    if (c.order == Order::CutByAnotherLoad)
                        s.setTrackName(D, other);
                    else
                        trigger(s, D, "Unload");
                    break;
                }
                if (held) {
                    vyr::ref_ptr<TimeStretchableAudioSource> loading = s.signalPath(D)->source();
                    EXPECT_FALSE(loading->loader()->path() == trackPath && loading->loader()->hasAnalysis())
                        << "D's load was not held";
                    release->store(true);
                }
                std::string wrong;
                if (cut) {
                    if (c.order == Order::CutByAnotherLoad) {
                        d = s.loaded(D, otherPath);
                        ASSERT_TRUE(d) << "deck D did not load the other track";
                    } else {
                        ASSERT_TRUE(waitFor([&] { return s.signalPath(D)->source()->fileName().isEmpty(); }, 20000))
                            << "deck D was not ejected";
                    }
                    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
                    Session::pass(100);
                    if (isOn(doublingOn))
                        wrong += " D still doubles;";
                    if (!isOn(available))
                        wrong += " doubling is not available;";
                    if (autoGain->index() != autoGainBefore)
                        wrong += " the automatic gain is not the DJ's;";
                    if (d && (d->position() != 0 || d->isPlaying()))
                        wrong += " D " + std::string(d->isPlaying() ? "plays" : "stands") + " at "
                                 + std::to_string(d->position()) + " of the other track;";
                    if (!wrong.empty())
                        wrong = "the cut doubling left" + wrong;
                } else {
                    if (doubling) {
                        d = s.loaded(D, trackPath);
                        ASSERT_TRUE(d) << "deck D did not load the track";
                        ASSERT_TRUE(waitFor([&] { return !isOn(doublingOn); }, 20000)) << "the doubling did not end";
                    }
                    // The last press has acted once its quick cue is there; the
                    // deck moves where the presses put it at the audio thread's next buffers.
                    ASSERT_TRUE(waitFor([&] { return d->quickCue(4) >= 0; }, 20000)) << "the presses did not act";
                    const auto look = [&] {
                        left.deck = Marks::of(*d);
                        left.looping = d->isLooping();
                        left.loopLamp = isOn(s.deckLeaf(D, "Loop"));
                        left.playing = d->isPlaying();
                        left.aheadOfA = aheadOf(*d, *a, &left.at);
                        return wrongOnTheDeck(c.order, c.sourcePlays, left);
                    };
                    waitFor([&] { return look().empty(); }, 3000);
                    wrong = look();
                    if (!wrong.empty())
                        wrong = "D:" + wrong;
                }
                if (!wrong.empty()) {
                    ++wrongInDeck;
                    ADD_FAILURE() << wrong;
                }
                d = nullptr;
                a = nullptr;
                s.quit();
            }
            ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
            if (cut) {
                if (trackFiles(track) != filesBefore) {
                    ++wrongInFiles;
                    Marks after;
                    marksInFiles(track, after);
                    ADD_FAILURE() << "the cut doubling changed the track's files: they hold " << after.text();
                }
                continue;
            }
            left.filesRead = marksInFiles(track, left.files);
            const std::string wrong = wrongInTheFiles(left);
            if (!wrong.empty()) {
                ++wrongInFiles;
                ADD_FAILURE() << wrong;
            }
        }
    std::printf("presses on a doubling deck in the order made: wrong on the deck %d, in the files %d, of %d\n",
                wrongInDeck, wrongInFiles, runs);
}

// Three decks hold the track; deck A reloads (held at its file until
// released), and its quick cue 3 is pressed meanwhile, where A stands then
// (the track's start); then deck B sets that quick cue elsewhere, or clears
// the quick cues, or sets quick cue 4. A's press, which runs once A has
// loaded, is the older: every deck and the files keep B's press of quick
// cue 3, and take A's where B pressed another.
TEST_F(TrackOnSeveralDecksEditsTest, AQuickCueHeldWhileItsDeckReloadsLeavesALaterPressOnAnotherDeck)
{
    enum class Reload { SameTrackAgain, TimeStretchMode };
    enum class Later { QuickCueSet, QuickCuesCleared, AnotherQuickCueSet };
    constexpr int Earlier = 100000, OnB = 300000;
    struct Case
    {
        const char* name;
        Later later;
        // Quick cues 3 and 4 once A's press has run.
        int third, fourth;
    };
    const Case cases[] = {
        {"B sets quick cue 3", Later::QuickCueSet, OnB, -1},
        {"B clears the quick cues", Later::QuickCuesCleared, -1, -1},
        {"B sets quick cue 4", Later::AnotherQuickCueSet, 0, OnB},
    };
    int lostInDecks = 0, lostInFiles = 0, runs = 0;
    for (const Reload reload : {Reload::SameTrackAgain, Reload::TimeStretchMode})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(reload == Reload::SameTrackAgain ? "A loads its track again, "
                                                                      : "the time-stretch mode changes, ")
                         + c.name);
            ++runs;
            const QString track = m_dir.filePath(QStringLiteral("clicks-%1.wav").arg(runs));
            ASSERT_TRUE(rendertest::writeClicks(track, TrackSeconds));
            const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
            const auto wrong = [&c](const std::array<int, TimeStretchableAudioSource::QuickCueCount>& q) {
                if (q[2] == c.third && q[3] == c.fourth)
                    return std::string();
                return "quick cues 3 and 4 at " + std::to_string(q[2]) + " and " + std::to_string(q[3])
                       + ", the last presses made " + std::to_string(c.third) + " and " + std::to_string(c.fourth);
            };
            {
                Session s;
                for (int d = 0; d < 3; ++d) {
                    s.setTrackName(d, track);
                    ASSERT_TRUE(s.loaded(d, trackPath)) << "deck " << d + 1 << " did not load the track";
                }
                std::vector<vyr::weak_ref<TimeStretchableAudioSource>> outgoing;
                for (int d = 0; d < 3; ++d)
                    outgoing.emplace_back(s.signalPath(d)->source().get());
                // Every deck holds quick cue 3 where neither press puts it.
                ASSERT_TRUE(standAt(s, s.signalPath(0)->source(), Earlier));
                s.facade(0)->setQuickCue(2, false);

                // A's next load waits at its file until released.
                struct Gate
                {
                    std::atomic<bool> reached{false}, open{false};
                };
                const auto gate = std::make_shared<Gate>();
                struct OpenAtTheEnd
                {
                    std::shared_ptr<Gate> gate;
                    ~OpenAtTheEnd() { gate->open = true; }
                } openAtTheEnd{gate};
                s.signalPath(0)->setSourceHook([gate](TimeStretchableAudioSource& fresh) {
                    fresh.loader()->setSlicePause([](int) {});
                    fresh.loader()->setSourceWrapper([gate](vyr::ref_ptr<AudioSource> read) {
                        gate->reached = true;
                        while (!gate->open.load())
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        return read;
                    });
                });
                if (reload == Reload::SameTrackAgain)
                    s.facade(0)->loadTrack(track.toStdString(), 0);
                else
                    s.changeTimeStretchMode();
                ASSERT_TRUE(waitFor([&] { return gate->reached.load(); }, 20000)) << "A's reload did not begin";
                s.facade(0)->setQuickCue(2, false);

                vyr::ref_ptr<TimeStretchableAudioSource> b =
                    reload == Reload::TimeStretchMode ? s.loaded(1, trackPath, outgoing[1]) : s.signalPath(1)->source();
                ASSERT_TRUE(b) << "deck B did not load the track";
                if (reload == Reload::TimeStretchMode) {
                    ASSERT_TRUE(s.loaded(2, trackPath, outgoing[2])) << "deck C did not load the track";
                }
                if (c.later == Later::QuickCuesCleared) {
                    s.facade(1)->clearQuickCues(true);
                } else {
                    ASSERT_TRUE(standAt(s, b, OnB, 1));
                    s.facade(1)->setQuickCue(c.later == Later::QuickCueSet ? 2 : 3, false);
                }
                gate->open = true;
                vyr::ref_ptr<TimeStretchableAudioSource> a = s.loaded(0, trackPath, outgoing[0]);
                ASSERT_TRUE(a) << "deck A did not load the track anew";
                for (int d = 0; d < 3; ++d) {
                    const std::string held = wrong(Marks::of(*s.signalPath(d)->source()).quickCues);
                    if (!held.empty()) {
                        ++lostInDecks;
                        ADD_FAILURE() << "deck " << d + 1 << " holds " << held;
                    }
                }
                a = nullptr;
                b = nullptr;
                s.quit();
            }
            Marks after;
            ASSERT_TRUE(marksInFiles(track, after)) << "no analysis beside the track";
            const std::string held = wrong(after.quickCues);
            if (!held.empty()) {
                ++lostInFiles;
                ADD_FAILURE() << "the files hold " << held;
            }
        }
    std::printf("a quick cue held as its deck reloaded, against a later press: wrong in the decks %d of %d, in the "
                "files %d of %d\n",
                lostInDecks, 3 * runs, lostInFiles, runs);
}

std::string caseName(const ::testing::TestParamInfo<Path>& info)
{
    static const char* const names[] = {"TimeStretchMode", "SameTrackAgain", "OntoAnotherDeck",
                                        "MovedToAnotherDeck", "InstantDoubling", "EjectThenLoad"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Holders, TrackOnSeveralDecksTest, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 2 ? std::string("TwoDecks") : std::string("FourDecks");
                         });

INSTANTIATE_TEST_SUITE_P(EveryWay, DeckReloadMarksTest,
                         ::testing::Values(Path::TimeStretchMode, Path::SameTrackAgain, Path::OntoAnotherDeck,
                                           Path::MovedToAnotherDeck, Path::InstantDoubling, Path::EjectThenLoad),
                         caseName);

} // namespace reloadmarks
