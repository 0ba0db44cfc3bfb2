#pragma once
// Deck 1's control node (with its speed and play/cue nodes) and the
// preferences node over a recording engine facade that also writes down the
// tempo calls and the engine-wide preference settings. The engine timer runs
// on a clock the test moves (run), so tap series end by engine time only.
// So that the nodes are tested alone, the rig creates the master leaves they
// observe: "MasterDeck", "MasterDeckSet", "AutoMasterDeck", "AnchorEditMode".

#include "DeckControlRig.h"
#include "controls/PreferencesControl.h"
#include "controls/SpeedControl.h"
#include "tests/core/TimerTestSupport.h"

#include <cmath>

namespace speedtest {

using mastertest::CallLog;

class TempoDeck : public decktest::RecordingDeck
{
public:
    explicit TempoDeck(CallLog* log) : RecordingDeck(log, 0), m_log(log) {}
    void setTempo(double bpm, int32_t anchor, bool keepPhase) override
    {
        m_log->add("setTempo", bpm, int(anchor), keepPhase);
    }
    void multiplyTempoTo(double multiplier, double highestTempo) override
    {
        m_log->add("multiplyTempoTo", multiplier, highestTempo);
        // The grid takes every step here.
        gridMultiplier = multiplier;
    }
    double controlsTempoMultiplier() override { return gridMultiplier; }
    // A load asked for whose track has not placed its marks yet.
    bool loadPending() override { return pending; }
    // The loads asked for and announced: a load the test asks for counts
    // itself in asked; the listener's newFile is announced by announce().
    uint64_t trackAsked() override { return asked; }
    uint64_t trackAnnounced() override { return announced; }
    void ask()
    {
        pending = true;
        ++asked;
    }
    void announce() { announced = asked; }
    bool pending = false;
    uint64_t asked = 0, announced = 0;
    double gridMultiplier = 1.0;
    void tapTempo(bool tap) override { m_log->add("tapTempo", tap); }
    void resetTempo() override { m_log->add("resetTempo"); }
    void flattenTempo() override { m_log->add("flattenTempo"); }
    void setSpeedHold(bool on) override { m_log->add("setSpeedHold", on); }
    void addAnchor(int32_t position, int32_t b) override { m_log->add("addAnchor", int(position), int(b)); }
    int32_t getNearestBeatPosition() override { return 4410; }

private:
    CallLog* const m_log;
};

class PreferenceEngine : public mastertest::RecordingEngine
{
public:
    explicit PreferenceEngine(CallLog* log) : RecordingEngine(log), m_log(log), m_deck(log) {}
    DeckWrapper* deck(int index) override { return index == 0 ? &m_deck : nullptr; }
    TempoDeck& tempoDeck() { return m_deck; }
    void setRelativeModeBehaviour(int32_t b) override { m_log->add("setRelativeModeBehaviour", int(b)); }
    void setSkipProtection(bool on) override { m_log->add("setSkipProtection", on); }
    void setSyncMode(int32_t mode) override { m_log->add("setSyncMode", int(mode)); }
    void setMidiClockOutputOffset(double bars) override { m_log->add("setMidiClockOutputOffset", bars); }
    void setMidiClockInputPhaseOffset(double bars) override { m_log->add("setMidiClockInputPhaseOffset", bars); }
    void setMidiStopBehaviour(bool passStop) override { m_log->add("setMidiStopBehaviour", passStop); }

private:
    CallLog* const m_log;
    TempoDeck m_deck;
};

class SpeedRig
{
public:
    explicit SpeedRig(bool alive = true)
    {
        listener->setEngineWrapper(engine.get());
        timer->initForEngine();
        timer->idlePass(); // the test's thread is the main thread from here on
        const QStringList masters = {"Deck A", "Deck B", "Deck C", "Deck D", "MBC"};
        create("/Engine/Master/MasterDeck", makeStringListState(4, 4, masters));
        create("/Engine/Master/MasterDeckSet", makeStringListState(4, 4, masters));
        create("/Engine/Master/AutoMasterDeck", makeTwoStateState(0, 0, "Off", "On"));
        create("/Engine/Master/AnchorEditMode", makeTwoStateState(0, 0, "Off", "On"));
        prefs = new PreferencesControl(root.get(), listener.get(), map.get());
        root->addChild(prefs.get());
        deckNode = new RefcountedStateNode(root.get(), "Deck1", map.get());
        root->addChild(deckNode.get());
        deck = new DeckControl(deckNode.get(), 0, listener.get(), map.get(), timer.get());
        deckNode->addChild(deck.get());
        engine->alive = alive;
        map->notifyAllObservers();
        log.take();
    }
    ~SpeedRig()
    {
        deckNode->removeChild(deck.get());
        root->removeChild(deckNode.get());
        root->removeChild(prefs.get());
    }

    vyr::ref_ptr<Property> leaf(const char* name) const { return map->property(QByteArray("/Engine/Deck1/Deck/") + name); }
    vyr::ref_ptr<Property> pref(const char* name) const
    {
        return map->property(QByteArray("/Engine/Preferences/") + name);
    }
    vyr::ref_ptr<Property> at(const char* path) const { return map->property(path); }
    static ExternalControllerTranslator* controllable(const vyr::ref_ptr<Property>& p)
    {
        return ExternalControllerTranslator::of(p->translator().get());
    }
    static float value(const vyr::ref_ptr<Property>& p) { return controllable(p)->value(); }
    static float units(const vyr::ref_ptr<Property>& p) { return controllable(p)->unnormalized(); }
    static void setValue(const vyr::ref_ptr<Property>& p, float v) { controllable(p)->setValue(v, 0, 0); }
    static void setUnits(const vyr::ref_ptr<Property>& p, float u)
    {
        p->translator<NormalizedFloatTranslator>()->setUnnormalized(u);
    }
    static bool editable(const vyr::ref_ptr<Property>& p) { return controllable(p)->editable(); }
    static QString text(const vyr::ref_ptr<Property>& p) { return p->translator()->string(); }
    static int index(const vyr::ref_ptr<Property>& p) { return p->translator<StringListTranslator>()->index(); }
    static void setIndex(const vyr::ref_ptr<Property>& p, int i) { p->translator<StringListTranslator>()->setIndex(i); }
    static bool isOn(const vyr::ref_ptr<Property>& p) { return p->translator<TwoStateTranslator>()->isOn(); }
    static void setOn(const vyr::ref_ptr<Property>& p, bool on) { p->translator<TwoStateTranslator>()->setOn(on); }
    // A button pressed and released.
    static void press(const vyr::ref_ptr<Property>& p)
    {
        setOn(p, true);
        setOn(p, false);
    }
    void setText(const vyr::ref_ptr<Property>& p, const QString& t) { p->translator<StringTranslator>()->setString(t); }

    // A track announced and loaded, with its tempo.
    void load(double bpm = 120.0)
    {
        listener->newFile(0, "/music/a.wav", false);
        listener->fileLoaded(0);
        listener->tempoChanged(0, bpm, false, bpm);
    }

    // Engine time passes in buffers of 20 ms with an idle pass after each.
    void run(double seconds) { runEngineTime(*timer, clock, seconds); }

    ManualClock clock;
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    vyr::ref_ptr<RefcountedStateNode> deckNode;
    CallLog log;
    vyr::ref_ptr<PreferenceEngine> engine{new PreferenceEngine(&log)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get(), clock)};
    vyr::ref_ptr<PreferencesControl> prefs;
    vyr::ref_ptr<DeckControl> deck;

private:
    void create(const QByteArray& path, const State& initial)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
    }
};

} // namespace speedtest
