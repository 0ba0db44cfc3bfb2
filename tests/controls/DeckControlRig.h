/*
 * Runs the control nodes of the first deck against an engine that only writes down what it is
 * told, so a test can compare engine calls as text. DeckRig builds the state tree, the observed
 * leaves and the deck node, then runs the start-up pass and empties the log. A test changes leaves
 * through the rig's helpers and reads the resulting calls with takeCalls(), or plays the engine's
 * part by calling the listener and reads the leaves. Deck, mixer channel and master calls share
 * one log, so their order among each other can be seen.
 */
#pragma once
// The deck control node (with its play/cue node) over a recording engine
// facade: every deck call is written down as text ("loadTrack(/a.wav,1)").
// So that the deck nodes are tested alone, the rig creates the leaves of other nodes
// the deck nodes observe, with their kinds: "/Engine/Master/MasterDeck",
// "MasterDeckSet", "AutoMasterDeck", the preferences "TransportMode",
// "QuantizeTo16th", "AutoRelativeSpeed", "SendMIDIBeatFlash" (the deck's
// speed node builds "Speed" and "SpeedState").

#include "MasterControlRig.h"
#include "controls/DeckControl.h"
#include "controls/PlayCueControl.h"
#include "engine/DeckWrapper.h"
#include "engine/MixerChannelWrapper.h"
#include "controls/MixerControl.h"
#include "translators/ActionHoldTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TimeTranslator.h"

#include <utility>

namespace decktest {

using mastertest::CallLog;

// The base class is given a null pointer in place of an engine deck, so a deck call has to be
// overridden here to be recorded. The lines carry no deck index, as there is one recorded deck.
class RecordingDeck : public DeckWrapper
{
public:
    RecordingDeck(CallLog* log, int deck) : DeckWrapper(nullptr, deck), m_log(log) {}
    void loadTrack(const std::string& path, int32_t saveFirst) override { m_log->add("loadTrack", path, int(saveFirst)); }
    void play() override { m_log->add("play"); }
    void pause() override { m_log->add("pause"); }
    void setLoopActive(bool on) override { m_log->add("setLoopActive", on); }
    void setLoopIn(bool q) override { m_log->add("setLoopIn", q); }
    // The call is logged before refuse() runs, so it stands in the log ahead of whatever the
    // listener's callback sets off. The two loop calls below keep the same order.
    void setLoopOut(bool smart) override
    {
        m_log->add("setLoopOut", smart);
        refuse();
    }
    void setLoopLength(double beats, bool changed, bool q) override
    {
        m_log->add("setLoopLength", beats, changed, q);
        refuse();
    }
    void resizeLoop(double beats, bool changed, bool q) override
    {
        m_log->add("resizeLoop", beats, changed, q);
        refuse();
    }
    // Answers from loopSet and leaves no line in the log, so questions from the nodes do not
    // disturb a comparison of calls.
    bool hasLoop() override { return loopSet; }
    void setQuickCue(int32_t i, bool q) override { m_log->add("setQuickCue", int(i), q); }
    void jumpToQuickCue(int32_t i) override { m_log->add("jumpToQuickCue", int(i)); }
    void clearQuickCues(bool keep) override { m_log->add("clearQuickCues", keep); }
    void seekForward(bool on) override { m_log->add("seekForward", on); }
    void seekBackward(bool on) override { m_log->add("seekBackward", on); }
    void offsetForward(bool phase) override { m_log->add("offsetForward", phase); }
    void offsetBackward(bool phase) override { m_log->add("offsetBackward", phase); }
    void startNudge(bool forward, bool phase) override { m_log->add("startNudge", forward, phase); }
    void stopNudge() override { m_log->add("stopNudge"); }
    void setSongPosition(int32_t frame) override { m_log->add("setSongPosition", int(frame)); }
    void setKeyTempoLock(bool on) override { m_log->add("setKeyTempoLock", on); }
    void setAbsoluteMode(bool on) override { m_log->add("setAbsoluteMode", on); }
    void setKey(double k) override { m_log->add("setKey", k); }
    void setSpeed(double r, bool a, bool b) override { m_log->add("setSpeed", r, a, b); }
    void setCuePoint(bool q) override { m_log->add("setCuePoint", q); }
    void beginManualMove() override { m_log->add("beginManualMove"); }
    void endManualMove() override { m_log->add("endManualMove"); }
    void setAwayFromCue(bool on) override { m_log->add("setAwayFromCue", on); }
    void setTimecodeChannel(int32_t i) override { m_log->add("setTimecodeChannel", int(i)); }
    void setExternalControl(bool on, bool reset) override { m_log->add("setExternalControl", on, reset); }
    void setRelativeSpeedMode(bool on) override { m_log->add("setRelativeSpeedMode", on); }
    void setAutoRelativeSpeed(bool on) override { m_log->add("setAutoRelativeSpeed", on); }

    // Whether the deck answers that it holds a loop.
    bool loopSet = true;
    // Set: the next loop call makes no loop, and the engine says so within
    // the call, as a deck at the track's end does (looping: a loop plays on).
    EngineListener* refuseTo = nullptr;
    // Passed on with the refusal. Unlike refuseTo it is not reset afterwards, so a later refusal
    // in the same test uses it again.
    bool refusedLooping = false;

private:
    // Works once per setting: std::exchange clears refuseTo before the listener is called, so a
    // loop call made from inside loopNotMade() is not refused in turn. With refuseTo null, the
    // loop call is just logged.
    void refuse()
    {
        if (EngineListener* listener = std::exchange(refuseTo, nullptr))
            listener->loopNotMade(deckIndex(), refusedLooping);
    }

    // Not owned; the log must outlive the deck. DeckRig sees to that by declaring its log before
    // the engine.
    CallLog* const m_log;
};

// Records eight of the mixer channel's setters in the same way, again over a null base pointer.
// The lines do not name the channel.
class RecordingChannel : public MixerChannelWrapper
{
public:
    RecordingChannel(CallLog* log, int channel) : MixerChannelWrapper(nullptr, channel), m_log(log) {}
    void setGain(double v) override { m_log->add("setGain", v); }
    void setVolume(double v) override { m_log->add("setVolume", v); }
    void setEqHigh(double v) override { m_log->add("setEqHigh", v); }
    void setLineInput(bool on) override { m_log->add("setLineInput", on); }
    void setPfl(bool on) override { m_log->add("setPfl", on); }
    void setEqLowKill(bool on) override { m_log->add("setEqLowKill", on); }
    void setEffectsChained(bool on) override { m_log->add("setEffectsChained", on); }
    void setEffectsBypass(bool on) override { m_log->add("setEffectsBypass", on); }

private:
    CallLog* const m_log;
};

// Adds one deck and one mixer channel to the recording master engine, and hands the same log to
// all three.
class RecordingDeckEngine : public mastertest::RecordingEngine
{
public:
    explicit RecordingDeckEngine(CallLog* log) : RecordingEngine(log), m_deck(log, 0), m_channel(log, 0) {}
    // Only index 0 has a deck; any other index gives null, and so does mixerChannel() below. The
    // pointer leads to a member, so it is valid as long as the engine lives.
    DeckWrapper* deck(int index) override { return index == 0 ? &m_deck : nullptr; }
    MixerChannelWrapper* mixerChannel(int index) override { return index == 0 ? &m_channel : nullptr; }
    // Gives tests the concrete type, through which they set loopSet, refuseTo and refusedLooping.
    RecordingDeck& recordingDeck() { return m_deck; }

private:
    RecordingDeck m_deck;
    RecordingChannel m_channel;
};

// One deck at "/Engine/Deck1/Deck", ready for use once constructed: the start-up pass is over and
// the log is empty.
class DeckRig
{
public:
    DeckRig()
    {
        listener->setEngineWrapper(engine.get());
        deckNode = new RefcountedStateNode(root.get(), "Deck1", map.get());
        root->addChild(deckNode.get());
        const QStringList masters = {"Deck A", "Deck B", "Deck C", "Deck D", "MBC"};
        // Index 4 is "MBC", the last of the five names, so none of the four decks is the master at
        // the start.
        create("/Engine/Master/MasterDeck", makeStringListState(4, 4, masters));
        create("/Engine/Master/MasterDeckSet", makeStringListState(4, 4, masters));
        create("/Engine/Master/AutoMasterDeck", makeTwoStateState(0, 0, "Off", "On"));
        create("/Engine/Preferences/TransportMode", makeTwoStateState(0, 0, "Normal", "Reverse"));
        create("/Engine/Preferences/QuantizeTo16th", makeTwoStateState(0, 0, "Off", "On"));
        create("/Engine/Preferences/AutoRelativeSpeed", makeTwoStateState(0, 0, "Off", "On"));
        // The one switch here that starts on; the other two-state leaves start at their first
        // entry.
        create("/Engine/Preferences/SendMIDIBeatFlash", makeTwoStateState(1, 1, "Off", "On"));
        // Comes after the leaves above because the deck nodes observe them; they must exist with
        // their kinds by then.
        deck = new DeckControl(deckNode.get(), 0, listener.get(), map.get(), timer.get());
        deckNode->addChild(deck.get());
        // The engine is marked alive before every observer is notified once, and the calls which
        // that causes are thrown away. A test therefore sees only the calls of its own steps.
        engine->alive = true;
        map->notifyAllObservers();
        log.take();
    }
    ~DeckRig()
    {
        // The deck node leaves its parent before the parent leaves the root, the reverse of the
        // order in which they were added.
        deckNode->removeChild(deck.get());
        root->removeChild(deckNode.get());
    }

    // Takes the name below the deck node: leaf("Key") is "/Engine/Deck1/Deck/Key". For leaves
    // elsewhere in the tree, at() takes the whole path.
    vyr::ref_ptr<Property> leaf(const char* name) const { return map->property(QByteArray("/Engine/Deck1/Deck/") + name); }
    vyr::ref_ptr<Property> at(const char* path) const { return map->property(path); }
    // For leaves that hold text; switches go through press(), the key through setKey().
    void setText(const char* name, const QString& text) { leaf(name)->translator<StringTranslator>()->setString(text); }
    QString text(const char* name) const { return leaf(name)->translator<StringTranslator>()->string(); }
    static void setOn(const vyr::ref_ptr<Property>& p, bool on) { p->translator<TwoStateTranslator>()->setOn(on); }
    static bool isOn(const vyr::ref_ptr<Property>& p) { return p->translator<TwoStateTranslator>()->isOn(); }
    // Sets the switch and leaves it there. A button that is held and let go needs a second call
    // with false.
    void press(const char* name, bool on = true) { setOn(leaf(name), on); }
    // Reads the key in its own unit and not as the normalized 0 to 1 position; setKey() writes in
    // the same unit.
    float key() const { return leaf("Key")->translator<NormalizedFloatTranslator>()->unnormalized(); }
    void setKey(float k) { leaf("Key")->translator<NormalizedFloatTranslator>()->setUnnormalized(k); }
    // Reads the leaf as an external controller sees it, whatever its kind, so it suits leaves that
    // have no helper of their own here.
    float value(const char* name) const { return ExternalControllerTranslator::of(leaf(name)->translator().get())->value(); }
    // A loaded, paused track of the given length at 44.1 kHz, its cue at 0.
    void loadTrackOf(double seconds)
    {
        // The length is given in frames, with the fraction cut off: 2.5 seconds become 110250
        // frames.
        listener->trackLengthChanged(0, int(seconds * 44100.0), 44100.0);
        listener->fileLoaded(0);
        listener->cuePointChanged(0, 0, true);
        listener->positionChanged(0, 0, 0.0, 22050.0);
    }

    // The engine calls since the last look whose names begin with one of
    // the prefixes (the log is emptied).
    std::vector<std::string> takeCalls(std::initializer_list<const char*> prefixes)
    {
        // The whole log is taken, so calls that match no prefix are lost to later looks. Prefixes
        // are matched at the start of the line: "setKey" also picks up setKeyTempoLock, while
        // "setKey(" does not. A call that fits two of the given prefixes is returned twice.
        std::vector<std::string> out;
        for (const std::string& c : log.take())
            for (const char* prefix : prefixes)
                if (c.rfind(prefix, 0) == 0)
                    out.push_back(c);
        return out;
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    vyr::ref_ptr<RefcountedStateNode> deckNode;
    // Declared before the engine, whose deck and channel keep a pointer to it; members are
    // destroyed in reverse order, so the log goes later.
    CallLog log;
    vyr::ref_ptr<RecordingDeckEngine> engine{new RecordingDeckEngine(&log)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get())};
    vyr::ref_ptr<DeckControl> deck;

private:
    void create(const QByteArray& path, const State& initial)
    {
        // Receives the new property and is dropped on return; tests reach the leaf again by its
        // path with at().
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
    }
};

} // namespace decktest
