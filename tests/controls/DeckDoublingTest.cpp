// Instant doubling between the deck nodes of four decks over recording
// facades: the engine's reports (file loaded, positions, play state) are
// raised by the test through the listener.

#include "DeckControlRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using mastertest::CallLog;

class DoublingDeck : public decktest::RecordingDeck
{
public:
    DoublingDeck(CallLog* log, int deck) : RecordingDeck(log, deck), m_log(log), m_deck(deck) {}
    void copyDeckFrom(int32_t from) override { m_log->add(name("copyDeckFrom").c_str(), int(from)); }
    void prepareInstantDouble() override { m_log->add(name("prepareInstantDouble").c_str()); }
    bool restorePeakData() override
    {
        m_log->add(name("restorePeakData").c_str());
        return true;
    }
    void play() override { m_log->add(name("play").c_str()); }
    void pause() override { m_log->add(name("pause").c_str()); }
    void loadTrack(const std::string& path, int32_t saveFirst) override
    {
        m_log->add(name("loadTrack").c_str(), path, int(saveFirst));
    }
    void loadTrackAt(const std::string& path, int32_t saveFirst, int32_t startFrame) override
    {
        m_log->add(name("loadTrackAt").c_str(), path, int(saveFirst), int(startFrame));
    }
    void setSongPosition(int32_t frame) override { m_log->add(name("setSongPosition").c_str(), int(frame)); }
    void setTempo(double bpm, int32_t anchor, bool keepPhase) override
    {
        m_log->add(name("setTempo").c_str(), bpm, int(anchor), keepPhase);
    }
    void multiplyTempoTo(double multiplier, double highest) override
    {
        m_log->add(name("multiplyTempoTo").c_str(), multiplier, highest);
    }
    void copyMarksFrom(int32_t from) override
    {
        m_log->add(name("copyMarksFrom").c_str(), int(from));
        if (duringCopy)
            duringCopy();
    }
    // Where the engine has the deck stand.
    int32_t position() override { return standsAt; }
    int32_t standsAt = 0;
    void setLoopActive(bool on) override { m_log->add(name("setLoopActive").c_str(), on); }
    void setLoopLength(double beats, bool changed, bool q) override
    {
        m_log->add(name("setLoopLength").c_str(), beats, changed, q);
    }
    void setLoopOut(bool smart) override { m_log->add(name("setLoopOut").c_str(), smart); }
    void jumpToQuickCue(int32_t i) override { m_log->add(name("jumpToQuickCue").c_str(), int(i)); }
    // "A:beginDoubling(3)": kept apart from the doubling's own calls.
    void beginDoubling(int32_t from) override
    {
        m_log->add(hold("beginDoubling").c_str(), int(from));
        m_holding = holdsPresses;
    }
    // As the engine holds them: kept, the held presses run after the
    // doubling's end is told; cut, they go.
    void endDoubling(bool keep, std::function<void()> placed) override
    {
        m_log->add(hold("endDoubling").c_str(), int(keep));
        m_holding = false;
        std::vector<std::function<void()>> held;
        held.swap(m_held);
        if (!keep)
            return;
        for (const auto& press : held)
            press();
        if (placed)
            placed();
    }
    bool holdPressForDoubling(std::function<void()> press) override
    {
        if (!m_holding || DeckWrapper::DoublingCopy::onThisThread(m_deck))
            return false;
        m_log->add(hold("held").c_str());
        m_held.push_back(std::move(press));
        return true;
    }
    // Whether a doubling onto the deck holds the presses handed to it.
    bool holdsPresses = false;
    // What happens as the copy takes the source's marks (on the target's
    // loader thread in the program, where the user goes on meanwhile).
    std::function<void()> duringCopy;

private:
    // "A.play" for deck A.
    std::string name(const char* call) const { return std::string(1, char('A' + m_deck)) + "." + call; }
    std::string hold(const char* call) const { return std::string(1, char('A' + m_deck)) + ":" + call; }
    CallLog* const m_log;
    const int m_deck;
    bool m_holding = false;
    std::vector<std::function<void()>> m_held;
};

class DoublingEngine : public mastertest::RecordingEngine
{
public:
    explicit DoublingEngine(CallLog* log) : RecordingEngine(log)
    {
        for (int d = 0; d < 4; ++d)
            m_decks[d] = std::make_unique<DoublingDeck>(log, d);
    }
    DeckWrapper* deck(int index) override { return index >= 0 && index < 4 ? m_decks[index].get() : nullptr; }
    DoublingDeck& doublingDeck(int index) { return *m_decks[index]; }

private:
    std::unique_ptr<DoublingDeck> m_decks[4];
};

class DoublingRig
{
public:
    DoublingRig()
    {
        listener->setEngineWrapper(engine.get());
        const QStringList masters = {"Deck A", "Deck B", "Deck C", "Deck D", "MBC"};
        create("/Engine/Master/MasterDeck", makeStringListState(4, 4, masters));
        create("/Engine/Master/InstantDoublingAvailable", makeTwoStateState(1, 1, "Enabled", "Disabled"));
        create("/Engine/Master/ZorletMode", makeTwoStateState(1, 1, "Two Decks", "Four Decks"));
        create("/Engine/Preferences/AutoGain",
               makeStringListState(6, 6, {"Off", "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8"}));
        for (int d = 0; d < 4; ++d) {
            const QByteArray deck = "/Engine/Deck" + QByteArray::number(d + 1);
            create(deck + "/Mixer/EqGain", makeNormalizedFloatState(0.5f, 0.5f, 0, 1, 0, "%.2f", 0));
            nodes[d] = new RefcountedStateNode(root.get(), "Deck" + QByteArray::number(d + 1), map.get());
            root->addChild(nodes[d].get());
            decks[d] = new DeckControl(nodes[d].get(), d, listener.get(), map.get(), timer.get());
            nodes[d]->addChild(decks[d].get());
        }
        engine->alive = true;
        map->notifyAllObservers();
        log.take();
    }
    ~DoublingRig()
    {
        for (int d = 0; d < 4; ++d) {
            nodes[d]->removeChild(decks[d].get());
            root->removeChild(nodes[d].get());
        }
    }

    vyr::ref_ptr<Property> leaf(int deck, const char* name) const
    {
        return map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Deck/" + name);
    }
    vyr::ref_ptr<Property> at(const char* path) const { return map->property(path); }
    static bool isOn(const vyr::ref_ptr<Property>& p) { return p->translator<TwoStateTranslator>()->isOn(); }
    static void setOn(const vyr::ref_ptr<Property>& p, bool on) { p->translator<TwoStateTranslator>()->setOn(on); }
    static int index(const vyr::ref_ptr<Property>& p) { return p->translator<StringListTranslator>()->index(); }
    static void setIndex(const vyr::ref_ptr<Property>& p, int i) { p->translator<StringListTranslator>()->setIndex(i); }
    static bool editable(const vyr::ref_ptr<Property>& p)
    {
        return ExternalControllerTranslator::of(p->translator().get())->editable();
    }
    // The deck's track as the browser loads it, reported loaded.
    void load(int deck, const QString& path)
    {
        leaf(deck, "TrackName")->translator<StringTranslator>()->setString(path);
        listener->fileLoaded(deck);
    }
    void press(int deck) { setOn(leaf(deck, "DoubleInstance"), true); }
    bool doubling(int deck) const { return isOn(leaf(deck, "InstantDoubling")); }
    bool available() const { return isOn(at("/Engine/Master/InstantDoublingAvailable")); }
    // The calls of the doubling's operations ("A.play()"), taken from the log.
    std::vector<std::string> doublingCalls()
    {
        std::vector<std::string> out;
        for (const std::string& c : log.take())
            if (c.size() > 2 && c[1] == '.')
                out.push_back(c);
        return out;
    }
    // The doubling's calls with the holds of the target's presses among them.
    std::vector<std::string> callsAndHolds()
    {
        std::vector<std::string> out;
        for (const std::string& c : log.take())
            if (c.size() > 2 && (c[1] == '.' || c[1] == ':'))
                out.push_back(c);
        return out;
    }
    void playing(int deck, bool on)
    {
        setOn(leaf(deck, "Play"), on);
        listener->playStateChanged(deck, on);
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    vyr::ref_ptr<RefcountedStateNode> nodes[4];
    CallLog log;
    vyr::ref_ptr<DoublingEngine> engine{new DoublingEngine(&log)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get())};
    vyr::ref_ptr<DeckControl> decks[4];

private:
    void create(const QByteArray& path, const State& initial)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
    }
};

using Calls = std::vector<std::string>;

bool contains(const Calls& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

} // namespace

TEST(DeckDoublingTest, EachDeckStartsOnItsDefaultSource)
{
    DoublingRig rig;
    // A doubles D, B doubles C, C doubles B, D doubles A.
    const int sources[4] = {3, 2, 1, 0};
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        const int entry = DoublingRig::index(rig.leaf(d, "DoubleInstanceTarget"));
        EXPECT_EQ(entry, DeckControl::defaultDoublingEntry(d));
        EXPECT_EQ(DeckControl::doublingSourceOf(d, entry), sources[d]);
    }
}

TEST(DeckDoublingTest, DoubleInstanceIsEditableOnlyForALoadedSourceWhileAvailable)
{
    DoublingRig rig;
    const vyr::ref_ptr<Property> button = rig.leaf(0, "DoubleInstance");
    EXPECT_FALSE(DoublingRig::editable(button));
    rig.load(3, "/music/a.wav");
    EXPECT_TRUE(DoublingRig::editable(button));
    DoublingRig::setOn(rig.at("/Engine/Master/InstantDoublingAvailable"), false);
    EXPECT_FALSE(DoublingRig::editable(button));
    DoublingRig::setOn(rig.at("/Engine/Master/InstantDoublingAvailable"), true);
    EXPECT_TRUE(DoublingRig::editable(button));
    DoublingRig::setIndex(rig.leaf(0, "DoubleInstanceTarget"), 0); // deck B: empty
    EXPECT_FALSE(DoublingRig::editable(button));
    rig.listener->fileLoadingAborted(3);
    DoublingRig::setIndex(rig.leaf(0, "DoubleInstanceTarget"), 2);
    EXPECT_FALSE(DoublingRig::editable(button));
}

TEST(DeckDoublingTest, EmptySourceSetsTheButtonBackAndLoadsNothing)
{
    DoublingRig rig;
    rig.press(0);
    EXPECT_FALSE(DoublingRig::isOn(rig.leaf(0, "DoubleInstance")));
    EXPECT_TRUE(rig.available());
    EXPECT_FALSE(rig.doubling(0));
    EXPECT_TRUE(rig.doublingCalls().empty());
    EXPECT_EQ(DoublingRig::index(rig.at("/Engine/Preferences/AutoGain")), 6);
}

TEST(DeckDoublingTest, StoppedSourceLoadsIntoTheTargetAndMovesItToTheSourcePosition)
{
    DoublingRig rig;
    rig.load(3, "/music/a.wav");
    rig.leaf(3, "TrackPosition")->translator<IntegerTranslator>()->setValue(88200);
    rig.engine->doublingDeck(3).standsAt = 88200;
    rig.log.take();
    rig.press(0);
    // The target loads standing where the source stands.
    EXPECT_EQ(rig.doublingCalls(), (Calls{"D.prepareInstantDouble()", "A.loadTrackAt(/music/a.wav,1,88200)"}));
    EXPECT_TRUE(rig.doubling(0));
    EXPECT_FALSE(rig.available());
    EXPECT_EQ(DoublingRig::index(rig.at("/Engine/Preferences/AutoGain")), 0);

    rig.listener->fileLoaded(0);
    EXPECT_EQ(rig.doublingCalls(), (Calls{"A.copyMarksFrom(3)", "A.setSongPosition(88200)"}));
    EXPECT_FALSE(rig.doubling(0));
    EXPECT_TRUE(rig.available());
    EXPECT_EQ(DoublingRig::index(rig.at("/Engine/Preferences/AutoGain")), 6);
}

TEST(DeckDoublingTest, TrackAlreadyOnTheTargetIsCopiedAtOnceWithoutReloading)
{
    DoublingRig rig;
    rig.load(3, "/music/a.wav");
    rig.load(0, "/music/a.wav");
    rig.log.take();
    rig.press(0);
    const Calls calls = rig.doublingCalls();
    EXPECT_TRUE(contains(calls, "A.restorePeakData()"));
    EXPECT_FALSE(contains(calls, "A.loadTrack(/music/a.wav,0)"));
    EXPECT_TRUE(contains(calls, "A.setSongPosition(0)"));
    EXPECT_FALSE(rig.doubling(0));
}

TEST(DeckDoublingTest, PlayingSourceStartsTheTargetAndAlignsItAtTheNextReport)
{
    DoublingRig rig;
    rig.load(3, "/music/a.wav");
    rig.playing(3, true);
    rig.log.take();
    rig.press(0);
    rig.listener->fileLoaded(0);
    EXPECT_EQ(rig.doublingCalls(), (Calls{"D.prepareInstantDouble()", "A.loadTrack(/music/a.wav,1)",
                                     "A.copyMarksFrom(3)", "A.copyDeckFrom(3)", "A.play()"}));
    EXPECT_TRUE(rig.doubling(0));
    EXPECT_FALSE(rig.available());
    // Not playing yet: the source's report waits.
    rig.listener->positionChanged(3, 1000, 0.0, 22050.0);
    EXPECT_TRUE(rig.doublingCalls().empty());
    rig.listener->playStateChanged(0, true);
    rig.listener->positionChanged(3, 2000, 0.0, 22050.0);
    EXPECT_EQ(rig.doublingCalls(), (Calls{"A.copyDeckFrom(3)"}));
    EXPECT_FALSE(rig.doubling(0));
    EXPECT_TRUE(rig.available());
    rig.listener->positionChanged(3, 3000, 0.0, 22050.0);
    EXPECT_TRUE(rig.doublingCalls().empty());
}

// Deck A doubles playing deck D and has loaded its track (the copy made,
// the alignment to come), with the log taken before the press.
static void copyOfPlayingDeckD(DoublingRig& r)
{
    r.load(3, "/music/a.wav");
    r.playing(3, true);
    r.log.take();
    r.press(0);
    r.listener->fileLoaded(0);
}

// What is pressed on the target waits from the doubling's start, before
// the source's marks are saved and the target reads its files or loads,
// until the copy has put the target where the source is: after the move
// for a paused source, after the alignment for a playing one (also where
// the alignment is dropped). A load that fails lets the presses go; a
// doubling of an empty deck holds nothing.
TEST(DeckDoublingTest, PressesOnTheTargetWaitFromTheStartUntilTheCopyHasPlacedIt)
{
    struct Case
    {
        const char* name;
        void (*act)(DoublingRig&);
        Calls calls;
    };
    const Case cases[] = {
        {"a paused source loaded into the target",
         [](DoublingRig& r) {
             r.load(3, "/music/a.wav");
             r.leaf(3, "TrackPosition")->translator<IntegerTranslator>()->setValue(88200);
             r.engine->doublingDeck(3).standsAt = 88200;
             r.log.take();
             r.press(0);
             r.listener->fileLoaded(0);
         },
         {"A:beginDoubling(3)", "D.prepareInstantDouble()", "A.loadTrackAt(/music/a.wav,1,88200)",
          "A.copyMarksFrom(3)", "A.setSongPosition(88200)", "A:endDoubling(1)"}},
        {"a paused source whose track the target holds",
         [](DoublingRig& r) {
             r.load(3, "/music/a.wav");
             r.load(0, "/music/a.wav");
             r.log.take();
             r.press(0);
         },
         {"A:beginDoubling(3)", "D.prepareInstantDouble()", "A.restorePeakData()", "A.copyMarksFrom(3)",
          "A.setSongPosition(0)", "A:endDoubling(1)"}},
        {"a playing source, aligned",
         [](DoublingRig& r) {
             copyOfPlayingDeckD(r);
             r.listener->playStateChanged(0, true);
             r.listener->positionChanged(3, 2000, 0.0, 22050.0);
         },
         {"A:beginDoubling(3)", "D.prepareInstantDouble()", "A.loadTrack(/music/a.wav,1)", "A.copyMarksFrom(3)",
          "A.copyDeckFrom(3)", "A.play()", "A.copyDeckFrom(3)", "A:endDoubling(1)"}},
        {"a playing source, the target stopped before the alignment",
         [](DoublingRig& r) {
             copyOfPlayingDeckD(r);
             r.listener->playStateChanged(0, false);
         },
         {"A:beginDoubling(3)", "D.prepareInstantDouble()", "A.loadTrack(/music/a.wav,1)", "A.copyMarksFrom(3)",
          "A.copyDeckFrom(3)", "A.play()", "A:endDoubling(1)"}},
        {"the target's load fails",
         [](DoublingRig& r) {
             r.load(3, "/music/a.wav");
             r.log.take();
             r.press(0);
             r.listener->fileLoadingAborted(0);
         },
         {"A:beginDoubling(3)", "D.prepareInstantDouble()", "A.loadTrack(/music/a.wav,1)", "A:endDoubling(0)"}},
        {"an empty source", [](DoublingRig& r) { r.press(0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoublingRig rig;
        c.act(rig);
        EXPECT_EQ(rig.callsAndHolds(), c.calls);
    }
}

struct DropCase
{
    const char* name;
    void (*act)(DoublingRig&);
};

class DeckDoublingDropTest : public ::testing::TestWithParam<DropCase>
{
};

// The alignment never comes when the target stops, loads something else or
// doubles again: the doubling ends there and doubling is available again.
TEST_P(DeckDoublingDropTest, PendingAlignmentEndsTheDoubling)
{
    DoublingRig rig;
    rig.load(3, "/music/a.wav");
    rig.playing(3, true);
    rig.press(0);
    rig.listener->fileLoaded(0);
    ASSERT_TRUE(rig.doubling(0));
    GetParam().act(rig);
    EXPECT_FALSE(rig.doubling(0));
    EXPECT_TRUE(rig.available());
    rig.log.take();
    rig.listener->playStateChanged(0, true);
    rig.listener->positionChanged(3, 2000, 0.0, 22050.0);
    EXPECT_FALSE(contains(rig.doublingCalls(), "A.copyDeckFrom(3)"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DeckDoublingDropTest,
    ::testing::Values(DropCase{"TargetStops", [](DoublingRig& r) { r.listener->playStateChanged(0, false); }},
                      DropCase{"TargetLoadsAnother",
                               [](DoublingRig& r) {
                                   r.leaf(0, "TrackName")->translator<StringTranslator>()->setString("/music/b.wav");
                               }},
                      DropCase{"SecondDoublingOfAnEmptyDeck",
                               [](DoublingRig& r) {
                                   DoublingRig::setIndex(r.leaf(0, "DoubleInstanceTarget"), 0);
                                   r.press(0);
                               }}),
    [](const ::testing::TestParamInfo<DropCase>& i) { return std::string(i.param.name); });

TEST(DeckDoublingTest, AbortedLoadEndsTheDoublingAndRestoresAvailability)
{
    DoublingRig rig;
    rig.load(3, "/music/a.wav");
    rig.press(0);
    ASSERT_FALSE(rig.available());
    rig.listener->fileLoadingAborted(0);
    EXPECT_FALSE(rig.doubling(0));
    EXPECT_TRUE(rig.available());
    // A late report of the aborted load copies nothing.
    rig.log.take();
    rig.listener->fileLoaded(0);
    EXPECT_TRUE(rig.doublingCalls().empty());
}

struct SyncCase
{
    const char* name;
    bool sourceSync;
    int masterDeck;
    bool targetExternal;
    bool targetSync;
    bool targetRelative;
};

class DeckDoublingSyncTest : public ::testing::TestWithParam<SyncCase>
{
};

TEST_P(DeckDoublingSyncTest, SyncFollowsTheSourceOrTheMasterUnlessExternallyControlled)
{
    const SyncCase c = GetParam();
    DoublingRig rig;
    rig.load(3, "/music/a.wav");
    DoublingRig::setOn(rig.leaf(3, "Sync"), c.sourceSync);
    DoublingRig::setIndex(rig.at("/Engine/Master/MasterDeck"), c.masterDeck);
    DoublingRig::setOn(rig.leaf(0, "ExternalControl"), c.targetExternal);
    rig.press(0);
    rig.listener->fileLoaded(0);
    EXPECT_EQ(DoublingRig::isOn(rig.leaf(0, "Sync")), c.targetSync);
    EXPECT_EQ(DoublingRig::isOn(rig.leaf(0, "RelativeMode")), c.targetRelative);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeckDoublingSyncTest,
    ::testing::Values(SyncCase{"SourceSynced", true, 4, false, true, false},
                      SyncCase{"SourceIsMaster", false, 3, false, true, false},
                      SyncCase{"Neither", false, 1, false, false, false},
                      SyncCase{"TargetExternal", true, 4, true, false, true}),
    [](const ::testing::TestParamInfo<SyncCase>& i) { return std::string(i.param.name); });

TEST(DeckDoublingTest, TwoDeckModeResetsEveryTargetToItsDefault)
{
    DoublingRig rig;
    for (int d = 0; d < 4; ++d)
        DoublingRig::setIndex(rig.leaf(d, "DoubleInstanceTarget"), d == 1 ? 0 : 1);
    DoublingRig::setOn(rig.at("/Engine/Master/ZorletMode"), false);
    for (int d = 0; d < 4; ++d)
        EXPECT_EQ(DoublingRig::index(rig.leaf(d, "DoubleInstanceTarget")), DeckControl::defaultDoublingEntry(d));
}

TEST(DeckDoublingTest, SpeedAndGainAreCopiedFromTheSource)
{
    DoublingRig rig;
    rig.load(3, "/music/a.wav");
    rig.leaf(3, "Speed")->translator<NormalizedFloatTranslator>()->setUnnormalized(4.0f);
    rig.map->property("/Engine/Deck4/Mixer/EqGain")->translator<NormalizedFloatTranslator>()->setUnnormalized(0.8f);
    rig.press(0);
    rig.listener->fileLoaded(0);
    EXPECT_FLOAT_EQ(rig.leaf(0, "Speed")->translator<NormalizedFloatTranslator>()->unnormalized(), 4.0f);
    EXPECT_FLOAT_EQ(rig.map->property("/Engine/Deck1/Mixer/EqGain")->translator<NormalizedFloatTranslator>()->unnormalized(),
                    0.8f);
}

// The source plays its track at *2. The copy takes the source's marks and
// grid, whose tempo that multiplier made, whatever the target held or
// loaded: it makes no tempo edit of its own, and the target shows and acts
// from the source's multiplier, so *1/2 pressed on both gives one tempo.
TEST(DeckDoublingTest, TheTargetTakesTheSourcesTempoAndActsFromItsMultiplier)
{
    const struct
    {
        const char* name;
        bool loadedAlready;
        double ownTempo;   // the target's tempo before, where it held the track
    } cases[] = {{"the target loads the track", false, 0.0},
                 {"the target holds the track", true, 120.0},
                 {"the target holds the track at a typed 110", true, 110.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DoublingRig rig;
        for (const int d : {3, 0}) {
            if (d == 0 && !c.loadedAlready)
                continue;
            rig.listener->newFile(d, "/music/a.wav", false);
            rig.load(d, "/music/a.wav");
            const double tempo = d == 0 ? c.ownTempo : 120.0;
            rig.listener->tempoChanged(d, tempo, false, tempo);
        }
        DoublingRig::setIndex(rig.leaf(3, "TempoMultiplier"), 8);
        rig.listener->tempoChanged(3, 240.0, false, 240.0);
        rig.log.take();
        rig.press(0);
        if (!c.loadedAlready) {
            rig.listener->newFile(0, "/music/a.wav", false);
            rig.listener->fileLoaded(0);
        }
        Calls tempoCalls;
        bool marksTaken = false;
        for (const std::string& c : rig.doublingCalls()) {
            marksTaken = marksTaken || c == "A.copyMarksFrom(3)";
            if (c.find("Tempo") != std::string::npos)
                tempoCalls.push_back(c);
        }
        EXPECT_TRUE(marksTaken);
        EXPECT_EQ(tempoCalls, Calls{});
        EXPECT_EQ(DoublingRig::index(rig.leaf(0, "TempoMultiplier")), 8);
        // *1/2 on both: the source from its reported 240, the target from
        // the grid it took (its own tempo not reported yet), then from its
        // report.
        DoublingRig::setIndex(rig.leaf(3, "TempoMultiplier"), 4);
        DoublingRig::setIndex(rig.leaf(0, "TempoMultiplier"), 4);
        EXPECT_EQ(rig.doublingCalls(), (Calls{"D.setTempo(60,0,1)", "A.multiplyTempoTo(0.25,599)"}));
        rig.listener->tempoChanged(0, 60.0, false, 60.0);
        DoublingRig::setIndex(rig.leaf(0, "TempoMultiplier"), 6);
        EXPECT_EQ(rig.doublingCalls(), (Calls{"A.setTempo(120,0,1)"}));
    }
}

// A load or an eject on the target, or another doubling, cuts a doubling
// that has not ended: the presses it holds go (endDoubling without keep,
// before the target's next load is asked for), nothing of the source is
// copied onto what the target takes instead, and InstantDoubling,
// InstantDoublingAvailable and the automatic gain are as before the doubling.
TEST(DeckDoublingTest, ALoadAnEjectOrAnotherDoublingOnTheTargetCutsADoublingThatHasNotEnded)
{
    struct Case
    {
        const char* name;
        bool sourcePlays;
        void (*cut)(DoublingRig&);
        Calls calls;
    };
    const auto loadAnother = [](DoublingRig& r) {
        r.leaf(0, "TrackName")->translator<StringTranslator>()->setString("/music/b.wav");
    };
    const auto eject = [](DoublingRig& r) { DoublingRig::setOn(r.leaf(0, "Unload"), true); };
    const Case cases[] = {
        {"another track loaded as the target loads", false, loadAnother,
         {"A:endDoubling(0)", "A.loadTrack(/music/b.wav,1)"}},
        {"ejected as the target loads", false, eject, {"A:endDoubling(0)", "A.loadTrack(,1)"}},
        {"another track loaded as the alignment waits", true, loadAnother,
         {"A:endDoubling(0)", "A.loadTrack(/music/b.wav,1)"}},
        {"ejected as the alignment waits", true, eject, {"A:endDoubling(0)", "A.loadTrack(,1)"}},
        {"a doubling of an empty deck as the alignment waits", true,
         [](DoublingRig& r) {
             DoublingRig::setIndex(r.leaf(0, "DoubleInstanceTarget"), 0);
             r.press(0);
         },
         {"A:endDoubling(0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoublingRig rig;
        rig.load(3, "/music/a.wav");
        rig.playing(3, c.sourcePlays);
        rig.press(0);
        if (c.sourcePlays)
            rig.listener->fileLoaded(0);
        ASSERT_TRUE(rig.doubling(0));
        rig.log.take();
        c.cut(rig);
        EXPECT_EQ(rig.callsAndHolds(), c.calls);
        EXPECT_FALSE(rig.doubling(0));
        EXPECT_TRUE(rig.available());
        EXPECT_EQ(DoublingRig::index(rig.at("/Engine/Preferences/AutoGain")), 6);
        // What the target reports of its new load or the source of its place copies nothing.
        rig.listener->fileLoaded(0);
        rig.listener->playStateChanged(0, true);
        rig.listener->positionChanged(3, 2000, 0.0, 22050.0);
        EXPECT_EQ(rig.callsAndHolds(), Calls{});
    }
}

// A press whose reaction reads the deck as it stands (its quick cue lamps,
// whether it holds a loop, its track's length) waits while a doubling onto
// the deck holds its presses, and reads the copy once it runs after the
// copy; the copy's own reactions (the source's loop, off, switched onto the
// target) pass meanwhile. The Loop lamp shows the held press over the
// copy's loop until it runs.
TEST(DeckDoublingTest, AReactionThatReadsTheDeckWaitsForTheCopyAndReadsIt)
{
    struct Case
    {
        const char* name;
        void (*press)(DoublingRig&);
        // What the target's load reports before it is loaded.
        void (*loaded)(DoublingRig&);
        Calls calls;
        bool loopLamp;
    };
    const auto none = [](DoublingRig&) {};
    const Case cases[] = {
        {"a jump to a quick cue the copy brings",
         [](DoublingRig& r) { DoublingRig::setOn(r.leaf(0, "JumpToQuickCue2"), true); },
         [](DoublingRig& r) { r.listener->quickCueChanged(0, 1, 5000, false); },
         {"A:held()", "A.copyMarksFrom(3)", "A.setSongPosition(88200)", "A:endDoubling(1)", "A.jumpToQuickCue(1)",
          "A.play()"},
         false},
        {"the loop switched on where the copy holds a loop",
         [](DoublingRig& r) {
             r.engine->doublingDeck(0).loopSet = false;
             DoublingRig::setOn(r.leaf(0, "Loop"), true);
         },
         [](DoublingRig& r) { r.engine->doublingDeck(0).loopSet = true; },
         {"A:held()", "A.copyMarksFrom(3)", "A.setLoopActive(0)", "A.setSongPosition(88200)", "A:endDoubling(1)",
          "A.setLoopActive(1)"},
         true},
        {"loop out as the source's loop is off",
         [](DoublingRig& r) { DoublingRig::setOn(r.leaf(0, "LoopOut"), true); }, none,
         {"A:held()", "A.copyMarksFrom(3)", "A.setLoopActive(0)", "A.setSongPosition(88200)", "A:endDoubling(1)",
          "A.setLoopOut(0)"},
         true},
        {"the track's end", [](DoublingRig& r) { DoublingRig::setOn(r.leaf(0, "SeekTrackEnd"), true); },
         [](DoublingRig& r) { r.listener->trackLengthChanged(0, 400000, 44100.0); },
         {"A:held()", "A.copyMarksFrom(3)", "A.setSongPosition(88200)", "A:endDoubling(1)",
          "A.setSongPosition(400000)"},
         false},
        {"a song position", [](DoublingRig& r) {
             r.leaf(0, "SetSongPosition")->translator<NormalizedFloatTranslator>()->setUnnormalized(0.5f);
         },
         [](DoublingRig& r) { r.listener->trackLengthChanged(0, 400000, 44100.0); },
         {"A:held()", "A.copyMarksFrom(3)", "A.setSongPosition(88200)", "A:endDoubling(1)",
          "A.setSongPosition(200000)"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoublingRig rig;
        rig.load(3, "/music/a.wav");
        rig.leaf(3, "TrackPosition")->translator<IntegerTranslator>()->setValue(88200);
        rig.engine->doublingDeck(3).standsAt = 88200;
    rig.engine->doublingDeck(3).standsAt = 88200;
        rig.engine->doublingDeck(0).holdsPresses = true;
        rig.press(0);
        rig.log.take();
        c.press(rig);
        Calls calls = rig.callsAndHolds();
        if (c.loopLamp) {
            EXPECT_TRUE(DoublingRig::isOn(rig.leaf(0, "Loop"))) << "the lamp does not show the press";
        }
        c.loaded(rig);
        rig.listener->fileLoaded(0);
        if (c.loopLamp) {
            EXPECT_TRUE(DoublingRig::isOn(rig.leaf(0, "Loop"))) << "the lamp does not show the press after the copy";
        }
        for (const std::string& call : rig.callsAndHolds())
            calls.push_back(call);
        EXPECT_EQ(calls, c.calls);
    }
}

// The source shows *2 for the tempo the copy takes. A cut leaves nothing
// of the doubling's multiplier lit on the target, which shows what it
// showed before (the track it loads for the doubling starts from *1): not
// the source's, also where the cut lands as the copy runs on the target's
// loader thread, nor one pressed on the target for the doubling. A
// doubling that has ended is the target's own: an eject then leaves its
// multiplier as it is.
TEST(DeckDoublingTest, ACutLeavesNothingOfTheDoublingsMultiplierLit)
{
    enum class Cut { Eject, OtherLoad };
    const struct
    {
        const char* name;
        bool sourcePlays;
        bool fourPressed;   // on the target as it loads, held for the copy
        bool cutAsTheCopyRuns;
        Cut cut;
        int shown;
    } cases[] = {
        {"ejected as the copy runs", false, false, true, Cut::Eject, 6},
        {"another track loaded as the copy runs", false, false, true, Cut::OtherLoad, 6},
        {"ejected as the alignment waits", true, false, false, Cut::Eject, 6},
        {"*4 pressed as it loads, then ejected as the copy runs", true, true, true, Cut::Eject, 6},
        {"*4 pressed as it loads, then another track loaded as the copy runs", false, true, true, Cut::OtherLoad,
         6},
        {"ejected once the doubling has ended", false, false, false, Cut::Eject, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DoublingRig rig;
        rig.listener->newFile(3, "/music/a.wav", false);
        rig.load(3, "/music/a.wav");
        rig.listener->tempoChanged(3, 120.0, false, 120.0);
        DoublingRig::setIndex(rig.leaf(3, "TempoMultiplier"), 8);
        rig.listener->tempoChanged(3, 240.0, false, 240.0);
        rig.playing(3, c.sourcePlays);
        rig.engine->doublingDeck(0).holdsPresses = true;
        rig.press(0);
        if (c.fourPressed)
            DoublingRig::setIndex(rig.leaf(0, "TempoMultiplier"), 12);
        rig.listener->newFile(0, "/music/a.wav", false);
        // The user's, on a thread of its own.
        const auto cut = [&rig, &c] {
            std::thread([&rig, &c] {
                if (c.cut == Cut::Eject)
                    DoublingRig::setOn(rig.leaf(0, "Unload"), true);
                else
                    rig.leaf(0, "TrackName")->translator<StringTranslator>()->setString("/music/b.wav");
            }).join();
        };
        if (c.cutAsTheCopyRuns)
            rig.engine->doublingDeck(0).duringCopy = cut;
        rig.listener->fileLoaded(0);
        rig.engine->doublingDeck(0).duringCopy = nullptr;
        if (!c.cutAsTheCopyRuns) {
            ASSERT_EQ(DoublingRig::index(rig.leaf(0, "TempoMultiplier")), 8) << "the target did not copy the source";
            ASSERT_EQ(rig.doubling(0), c.sourcePlays);
            cut();
        }
        // What the engine tells of the empty deck, or of the other track.
        if (c.cut == Cut::Eject)
            rig.listener->fileLoadingAborted(0);
        else
            rig.listener->newFile(0, "/music/b.wav", false);
        EXPECT_EQ(DoublingRig::index(rig.leaf(0, "TempoMultiplier")), c.shown);
    }
}

// Presses held for a doubling that is cut go with it: none reaches the
// deck afterwards.
TEST(DeckDoublingTest, PressesHeldForADoublingThatIsCutNeverAct)
{
    DoublingRig rig;
    rig.load(3, "/music/a.wav");
    rig.engine->doublingDeck(0).holdsPresses = true;
    rig.press(0);
    DoublingRig::setOn(rig.leaf(0, "JumpToQuickCue2"), true);
    DoublingRig::setOn(rig.leaf(0, "SeekTrackEnd"), true);
    rig.log.take();
    rig.leaf(0, "TrackName")->translator<StringTranslator>()->setString("/music/b.wav");
    rig.listener->quickCueChanged(0, 1, 5000, false);
    rig.listener->fileLoaded(0);
    EXPECT_EQ(rig.callsAndHolds(), (Calls{"A:endDoubling(0)", "A.loadTrack(/music/b.wav,1)"}));
}

// The source stops after the copy of it played, before the report the
// alignment waits for: it sends none, so the target's own next report ends
// the doubling, its held presses kept, and the copy plays on as it was put.
TEST(DeckDoublingTest, ASourceThatStopsBeforeTheAlignmentEndsTheDoublingAtTheTargetsNextReport)
{
    DoublingRig rig;
    copyOfPlayingDeckD(rig);
    rig.listener->playStateChanged(0, true);
    rig.listener->positionChanged(0, 4000, 0.0, 22050.0);
    ASSERT_TRUE(rig.doubling(0)) << "the doubling ended while the source played";
    DoublingRig::setOn(rig.leaf(3, "Play"), false);
    rig.log.take();
    rig.listener->positionChanged(0, 5000, 0.0, 22050.0);
    EXPECT_EQ(rig.callsAndHolds(), Calls{"A:endDoubling(1)"});
    EXPECT_FALSE(rig.doubling(0));
    EXPECT_TRUE(rig.available());
}
