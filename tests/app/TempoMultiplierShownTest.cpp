// The multiplier a deck shows is the one the tempo it shows was made with
// when a load brings no track: a load that fails leaves the tempo of the
// track the deck held and the multiplier that tempo was made with, also
// where a multiplier was pressed for the track that did not come; an eject
// or another load that cuts an instant doubling leaves nothing lit of the
// doubling's multiplier, neither the source's that its copy brought nor one
// pressed on the deck for it. The engine root runs as the program runs it.

#include "DeckTempoSession.h"

#include "translators/NormalizedFloatTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace tempomultipliershown {

using namespace decktempo;

constexpr int A = 0, D = 3;

bool isOn(Session& s, int deck, const char* leaf)
{
    return s.deckLeaf(deck, leaf)->translator<TwoStateTranslator>()->isOn();
}

float bpmShown(Session& s, int deck)
{
    return s.deckLeaf(deck, "CurrentBPM")->translator<NormalizedFloatTranslator>()->unnormalized();
}

bool doublingAvailable(Session& s)
{
    return s.map->property("/Engine/Master/InstantDoublingAvailable")->translator<TwoStateTranslator>()->isOn();
}

// Waits without running the main thread's events: no engine idle pass
// comes meanwhile, and so no report a doubling's alignment waits for.
bool waitWithoutIdle(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The fileLoaded reports of the decks, heard after the decks' own controls,
// which make an instant doubling's copy in theirs.
class LoadsHeard : public EngineObserver
{
public:
    explicit LoadsHeard(EngineListener* listener) : m_listener(listener) { m_listener->addObserver(this); }
    ~LoadsHeard() override { m_listener->removeObserver(this); }
    LoadsHeard(const LoadsHeard&) = delete;
    LoadsHeard& operator=(const LoadsHeard&) = delete;
    void fileLoaded(int deck) override
    {
        if (deck >= 0 && deck < 4)
            ++m_loaded[deck];
    }
    int loaded(int deck) const { return m_loaded[deck].load(); }

private:
    EngineListener* const m_listener;
    std::atomic<int> m_loaded[4] = {};
};

class TempoMultiplierShownTest : public NewTracks
{
protected:
    void SetUp() override
    {
        NewTracks::SetUp();
        m_broken = m_dir.filePath(QStringLiteral("broken.wav"));
        QFile file(m_broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(4096, 'x')), 4096);
    }

    // Nothing here reads the files beside a track: a short one, which its
    // first load analyses at once.
    QString shortTrack(double bpm = 120.0)
    {
        const QString track = m_dir.filePath(QStringLiteral("short-%1.wav").arg(++m_shortTracks));
        EXPECT_TRUE(rendertest::writeClicks(track, 15.0, bpm));
        return track;
    }

    // The deck holds a track of its own, at the multiplier pressed.
    void loadAt(Session& s, int deck, const QString& track, double multiplier)
    {
        s.setTrackName(deck, track);
        ASSERT_TRUE(s.loaded(deck, juce::String::fromUTF8(track.toUtf8().constData())) && s.showsTrackTempo(deck))
            << "deck " << deck + 1 << " did not load its track";
        if (multiplier == 1.0)
            return;
        const double tempo = s.signalPath(deck)->source()->gridTempo() * multiplier;
        multiplierPressed(multiplier, deck)(s);
        ASSERT_TRUE(waitFor([&] { return std::fabs(s.reports->tempo(deck) - tempo) < 0.05; }, 20000))
            << "deck " << deck + 1 << " does not play at " << multiplier;
        ASSERT_TRUE(s.showsTrackTempo(deck));
    }

    QString m_broken;
    int m_shortTracks = 0;
};

// The load of a broken file onto a deck holding a track at *1/2 (60 BPM)
// fails, asked from a controller's thread (it begins at the engine's next
// idle, after the presses) or from the browser.
TEST_F(TempoMultiplierShownTest, ALoadThatFailsLeavesTheMultiplierTheTempoShownWasMadeWith)
{
    const struct
    {
        const char* name;
        bool askedElsewhere;
        std::vector<double> pressed;
    } cases[] = {
        {"*2 pressed as a controller asks for the load", true, {2.0}},
        {"*2, then *1, pressed as a controller asks for the load", true, {2.0, 1.0}},
        {"asked for by a controller, nothing pressed", true, {}},
        {"loaded from the browser, nothing pressed", false, {}},
    };
    int wrong = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        loadAt(s, A, shortTrack(), 0.5);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitFor([&] { return s.timer->onMainThread(); }, 20000));
        if (c.askedElsewhere)
            std::thread([&] { s.setTrackName(A, m_broken); }).join();
        else
            s.setTrackName(A, m_broken);
        for (const double m : c.pressed)
            multiplierPressed(m, A)(s);
        const vyr::ref_ptr<StringTranslator> failed = s.deckLeaf(A, "LoadFailed")->translator<StringTranslator>();
        ASSERT_TRUE(waitFor([&] { return failed->string() == m_broken && !isOn(s, A, "SongLoaded"); }, 20000))
            << "the broken file's load did not fail: LoadFailed '" << failed->string().toStdString()
            << "', SongLoaded " << isOn(s, A, "SongLoaded") << ", track " << s.signalPath(A)->trackPath();
        if (s.multiplierShown(A) != "*1/2" || std::fabs(bpmShown(s, A) - 60.0) > 0.05) {
            ++wrong;
            ADD_FAILURE() << "the deck shows " << s.multiplierShown(A).toStdString() << " at " << bpmShown(s, A)
                          << " BPM, not *1/2 at 60";
        }
    }
    std::printf("failed loads showing a multiplier the tempo shown was not made with: %d of %d\n", wrong,
                int(std::size(cases)));
}

// Deck D, empty, doubles deck A, which holds the track at *2, and an eject
// or another load on D cuts the doubling: at its start (D's load held on
// the track's files), as the copy of A, playing, waits for its alignment
// (no idle pass has come since), with *4 pressed on D for the doubling or
// not. Beside them, an eject that cuts nothing: of a deck that holds its
// own track at *1/2, and of one whose doubling has ended.
TEST_F(TempoMultiplierShownTest, ACutDoublingLeavesNothingOfItsMultiplierLit)
{
    enum class Cut { Eject, OtherLoad };
    enum class When { NoDoubling, AsItLoads, AsTheAlignmentWaits, DoublingEnded };
    const struct
    {
        const char* name;
        When when;
        bool fourPressed;
        Cut cut;
        const char* shown;
    } cases[] = {
        {"ejected as it loads", When::AsItLoads, false, Cut::Eject, "*1"},
        {"*4 pressed as it loads, then ejected", When::AsItLoads, true, Cut::Eject, "*1"},
        {"ejected as the alignment waits", When::AsTheAlignmentWaits, false, Cut::Eject, "*1"},
        {"*4 pressed as it loads, then another track loaded", When::AsItLoads, true, Cut::OtherLoad, "*1"},
        {"holding a track of its own at *1/2, ejected", When::NoDoubling, false, Cut::Eject, "*1/2"},
        {"ejected once the doubling has ended", When::DoublingEnded, false, Cut::Eject, "*2"},
    };
    int wrong = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString track = shortTrack(), other = shortTrack(100.0);
        const juce::String trackPath = juce::String::fromUTF8(track.toUtf8().constData());
        Session s;
        const LoadsHeard heard(s.engine->engineListenerObject());
        loadAt(s, A, track, 2.0);
        if (c.when == When::NoDoubling)
            loadAt(s, D, other, 0.5);
        if (HasFatalFailure())
            return;
        if (c.when == When::AsTheAlignmentWaits) {
            s.deckLeaf(A, "Play")->translator<TwoStateTranslator>()->setOn(true);
            ASSERT_TRUE(waitFor([&] { return s.signalPath(A)->isPlaying(); }, 20000)) << "deck A does not play";
        }
        ASSERT_TRUE(waitFor([&] { return s.timer->onMainThread(); }, 20000));
        const auto release = holdTrackFiles(trackPath, c.when == When::AsItLoads);
        const int loadsBefore = heard.loaded(D);
        if (c.when != When::NoDoubling) {
            s.deckLeaf(D, "DoubleInstance")->translator<TwoStateTranslator>()->setOn(true);
            ASSERT_TRUE(isOn(s, D, "InstantDoubling")) << "deck D does not double deck A";
        }
        if (c.fourPressed)
            multiplierPressed(4.0, D)(s);
        if (c.when == When::AsTheAlignmentWaits) {
            ASSERT_TRUE(waitWithoutIdle([&] { return heard.loaded(D) > loadsBefore; })) << "deck D did not load";
            ASSERT_TRUE(s.multiplierShown(D) == "*2" && isOn(s, D, "InstantDoubling"))
                << "deck D did not copy deck A, or its alignment came";
        } else if (c.when == When::DoublingEnded) {
            ASSERT_TRUE(waitFor([&] { return !isOn(s, D, "InstantDoubling") && s.multiplierShown(D) == "*2"; }, 20000))
                << "deck D did not double deck A";
        }
        if (c.cut == Cut::Eject) {
            s.deckLeaf(D, "Unload")->translator<TwoStateTranslator>()->setOn(true);
            release->store(true);
            ASSERT_TRUE(waitFor([&] { return !isOn(s, D, "SongLoaded"); }, 20000)) << "deck D was not ejected";
        } else {
            s.setTrackName(D, other);
            release->store(true);
            ASSERT_TRUE(s.loaded(D, juce::String::fromUTF8(other.toUtf8().constData())) && s.showsTrackTempo(D))
                << "deck D did not load the other track";
            EXPECT_NEAR(s.signalPath(D)->source()->gridTempo(), 100.0, 0.05) << "a press for the doubling acted";
        }
        ASSERT_TRUE(waitFor([&] { return !isOn(s, D, "InstantDoubling") && doublingAvailable(s); }, 20000))
            << "the doubling did not end";
        if (s.multiplierShown(D) != c.shown) {
            ++wrong;
            ADD_FAILURE() << "deck D shows " << s.multiplierShown(D).toStdString() << ", not " << c.shown;
        }
    }
    std::printf("cut doublings and ejects showing another multiplier: %d of %d\n", wrong, int(std::size(cases)));
}

} // namespace tempomultipliershown
