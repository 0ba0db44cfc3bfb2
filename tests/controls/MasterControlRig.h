/*
 * Puts a real MasterControl between a state map it reads and an engine that only records, so a
 * test can change one property and compare the resulting engine calls as text. A write goes
 * through a property's translator, the node reacts to the change, and the recording engine or its
 * master section adds a line to the one CallLog they share. The rig's constructor prepares the
 * properties that must exist before the node; build() then creates the node, and startEngine()
 * declares the mixer alive and sends the first notifications. Until build() has run there is no
 * node, so the leaf accessors must not be used.
 */
#pragma once
// The master control node over a recording engine facade: every facade call
// the node makes is written down as text ("setCueMix(0.25)"), and the mixer
// can be declared alive or gone. So that the node is tested alone, without the
// deck, preference and controller nodes, the rig creates the properties of theirs it
// observes, with their kinds: per deck "Mixer/PFL", "Deck/Phase" (display 0
// to 4), "Deck/TimecodeChannel", "Deck/DeckOwnsTimeCodeChannel" and
// "Deck/StealExternalControl"; "/Engine/Preferences/CueExclusive";
// "/Engine/MixerMode"; the deck-switch lists and "MCInDevices" below
// "/Engine/ControllerDevicesControl".
//
// Values are written as the user interface does (on the calling thread,
// internal source) or as a controller does (on a thread of its own, the
// controller interface, applied at once).

#include "controls/global/MasterControl.h"

#include "tests/core/TimerTestSupport.h"
#include "core/ZorletTimer.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "engine/MasterSectionWrapper.h"
#include "state/ChildList.h"
#include "state/RefcountedStateNode.h"
#include "state/ZorletStateMap.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mastertest {

// The list is guarded by a mutex because calls arrive both from the test's own thread and from the
// short-lived controller threads.
class CallLog
{
public:
    // Arguments should be bool, int, double or std::string. A string literal would be printed as
    // "1", because a pointer converts to bool in preference to std::string.
    template <class... A>
    void add(const char* name, A... args)
    {
        std::string line = std::string(name) + "(";
        // Each argument is added with a comma in front: ("setDeckSync", 2, true) gives ",2,1", and
        // dropping the first character leaves "setDeckSync(2,1)".
        std::string joined;
        ((joined += "," + text(args)), ...);
        // The empty case is handled apart because substr(1) on an empty string throws, and calls
        // without arguments are recorded too.
        line += (joined.empty() ? joined : joined.substr(1)) + ")";
        // The line is complete before the lock is taken, so only the append itself is serialised.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(line);
    }
    // Returns a copy made under the lock and leaves the log as it is, so the same calls can still
    // be counted or taken later.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        // Swapping with an empty vector reads and clears in one locked step, so no call can slip
        // in between and be lost. Each take() therefore yields just the calls since the previous
        // one.
        out.swap(m_calls);
        return out;
    }
    // How many calls begin with the text (a name, or a name and its arguments).
    int count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // rfind with position 0 can match only at the start of the text, which makes it a prefix
        // test. Include the bracket to keep names apart: "setCrossfaderStyle(" does not count
        // setCrossfaderStyleOption calls, while "setCrossfaderStyle" would.
        return int(std::count_if(m_calls.begin(), m_calls.end(),
                                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

private:
    static std::string text(bool v) { return v ? "1" : "0"; }
    static std::string text(int v) { return std::to_string(v); }
    // QString::number keeps up to six significant digits and drops trailing zeros, so expected
    // texts read "setMasterVolume(1)", "setCueMix(0.25)" and "setMidiClockTempo(120)".
    static std::string text(double v) { return QString::number(v).toStdString(); }
    static std::string text(const std::string& v) { return v; }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The overrides write their line and do not forward to the base class, which is constructed with a
// null pointer.
class RecordingMasterSection : public MasterSectionWrapper
{
public:
    explicit RecordingMasterSection(CallLog* log) : MasterSectionWrapper(nullptr), m_log(log) {}

    void setInternalMixer(bool on) override { m_log->add("setInternalMixer", on); }
    void setCrossfaderStyle(int32_t style) override { m_log->add("setCrossfaderStyle", int(style)); }
    void setCrossfaderStyleOption(int8_t option) override { m_log->add("setCrossfaderStyleOption", int(option)); }
    void setCrossfaderPfl(bool on) override { m_log->add("setCrossfaderPfl", on); }
    void setCrossfaderPosition(double v) override { m_log->add("setCrossfaderPosition", v); }
    void setCrossfaderCurve(double v) override { m_log->add("setCrossfaderCurve", v); }
    void setCrossfaderTransform(bool left) override { m_log->add("setCrossfaderTransform", left); }
    void resetCrossfaderTransform() override { m_log->add("resetCrossfaderTransform"); }
    void setMasterVolume(double v) override { m_log->add("setMasterVolume", v); }
    void setHeadphoneVolume(double v) override { m_log->add("setHeadphoneVolume", v); }
    void setCueMix(double v) override { m_log->add("setCueMix", v); }
    void setSplitCue(bool on) override { m_log->add("setSplitCue", on); }
    void setMetronomeActive(bool on) override { m_log->add("setMetronomeActive", on); }
    void setDeckCrossfaderLeft(int32_t deck, bool on) override { m_log->add("setDeckCrossfaderLeft", int(deck), on); }
    void setDeckCrossfaderRight(int32_t deck, bool on) override
    {
        m_log->add("setDeckCrossfaderRight", int(deck), on);
    }
    void setDeckSync(int32_t deck, bool on) override { m_log->add("setDeckSync", int(deck), on); }
    void setMasterDeck(int32_t deck) override { m_log->add("setMasterDeck", int(deck)); }
    void setAutoMasterDeck(bool on) override { m_log->add("setAutoMasterDeck", on); }
    void setClockSourceDeck(int32_t deck) override { m_log->add("setClockSourceDeck", int(deck)); }
    void setRecordingFile(const std::string& path) override { m_log->add("setRecordingFile", path); }
    void setRecordingTakes(const std::string& path) override { m_log->add("setRecordingTakes", path); }
    void setTimecodeControlType(int32_t input, int32_t v) override
    {
        m_log->add("setTimecodeControlType", int(input), int(v));
    }
    void setTimecodePowerThreshold(int32_t input, int32_t v) override
    {
        m_log->add("setTimecodePowerThreshold", int(input), int(v));
    }
    void setTimecodeLeadIn(int32_t input, int32_t v) override { m_log->add("setTimecodeLeadIn", int(input), int(v)); }
    bool setRecording(bool on) override
    {
        m_log->add("setRecording", on);
        // Stopping reports success whatever failStart says; only a start can be refused. The
        // attempt is logged in both cases.
        return !on || !failStart.load();
    }

    // The recorder refuses to start.
    std::atomic<bool> failStart{false};

private:
    // Borrowed, not owned: the log has to outlive the section and the engine that contains it.
    CallLog* const m_log;
};

// The facade with a recording master section and engine-wide settings; its
// mixer counts as alive once the test says so.
class RecordingEngine : public EngineWrapper
{
public:
    explicit RecordingEngine(CallLog* log) : m_log(log), m_master(log) {}

    // The section is a member of the engine, so this pointer is valid only as long as the engine
    // lives.
    MasterSectionWrapper* masterSection() override { return &m_master; }
    bool mixerAlive() const override { return alive.load(); }
    double sampleRate() const override { return rate.load(); }
    void setNormalQuality(bool normal) override { m_log->add("setNormalQuality", normal); }
    void setTripletMode(bool on) override { m_log->add("setTripletMode", on); }
    void setSyncAll(bool on) override { m_log->add("setSyncAll", on); }
    void setMidiClockSourceDeck(int32_t deck) override { m_log->add("setMidiClockSourceDeck", int(deck)); }
    void setMidiClockTempo(double bpm) override { m_log->add("setMidiClockTempo", bpm); }
    void replaceMidiClockTempo(double reported, double bpm) override
    {
        m_log->add("replaceMidiClockTempo", reported, bpm);
    }
    void requestMidiClockStart() override { m_log->add("requestMidiClockStart"); }
    void sendMidiClockStop() override { m_log->add("sendMidiClockStop"); }

    // Atomic, like the rate, because a controller write is applied on its own thread and the node
    // may ask for it there.
    std::atomic<bool> alive{false};
    std::atomic<double> rate{44100.0};
    RecordingMasterSection& master() { return m_master; }

private:
    CallLog* const m_log;
    RecordingMasterSection m_master;
};

// Selects the path a write takes in setOn(), setPosition() and setIndex(), so one test body can
// run over both.
enum class Writer { UserInterface, Controller };

inline const char* writerName(Writer w)
{
    return w == Writer::UserInterface ? "user interface" : "controller thread";
}

// Counts the changes of a property and the threads they ran on.
class ChangeCounter : public Property::Observer
{
public:
    explicit ChangeCounter(const vyr::ref_ptr<Property>& p) : m_property(p)
    {
        // The default member initialisers, m_main included, have run before this body, so a
        // callback made from inside addObserver() already finds them set.
        p->addObserver(this);
        count = 0;   // observing a property with a value calls at once
    }
    // The property was handed a bare pointer to this object, so the observer has to leave before
    // its members are destroyed.
    ~ChangeCounter() override { stopObserving(); }
    void stateChanged(Property*) override
    {
        ++count;
        // Once a change has run on another thread the flag stays false, whatever follows.
        onMainThread = onMainThread && std::this_thread::get_id() == m_main;
    }
    std::atomic<int> count{0};
    // Also true when no change was seen, so it proves something only together with a count above
    // zero.
    std::atomic<bool> onMainThread{true};

private:
    vyr::ref_ptr<Property> m_property;
    // "Main" means the thread that constructed the counter, so construct it on the test's thread.
    const std::thread::id m_main = std::this_thread::get_id();
};

// Owns the node's surroundings as members, each test having its own set. Use start() when the
// start-up calls do not matter, or build() and startEngine() separately when the state between
// them does.
class MasterRig
{
public:
    MasterRig()
    {
        // The engine is attached while its mixer still counts as gone, so the node can be built
        // and written to without reaching the engine.
        listener->setEngineWrapper(engine.get());
        for (int d = 1; d <= 4; ++d) {
            const QByteArray deck = "/Engine/Deck" + QByteArray::number(d);
            create(deck + "/Mixer/PFL", makeTwoStateState(0, 0, "Off", "On"));
            create(deck + "/Deck/Phase", makeNormalizedFloatState(0, 0, 0, 4, 0, "%.2f", 0));
            create(deck + "/Deck/TimecodeChannel", makeStringListState(0, 0, {"Off", "Input 1", "Input 2"}));
            create(deck + "/Deck/DeckOwnsTimeCodeChannel", makeTriggerActionState(0, 0, "Idle", "Action"));
            create(deck + "/Deck/StealExternalControl", makeTriggerActionState(0, 0, "Off", "On"));
        }
        create("/Engine/Preferences/CueExclusive", makeTwoStateState(0, 0, "Off", "On"));
        create("/Engine/MixerMode", makeTwoStateState(1, 1, "Off", "On"));
    }
    ~MasterRig()
    {
        // The node is taken out of the tree while the map, listener and timer still exist. The
        // pointer is null if build() was never called or the test has already released the node.
        if (master)
            root->removeChild(master.get());
    }
    MasterRig(const MasterRig&) = delete;
    MasterRig& operator=(const MasterRig&) = delete;

    // The node as the engine start-up builds it, before the mixer exists;
    // the controller handler's lists come after it, as at start-up.
    void build()
    {
        // The node gets bare pointers to the root, listener, map and timer, which the rig keeps
        // alive through its own members.
        master = new MasterControl(root.get(), listener.get(), map.get(), timer.get());
        root->addChild(master.get());
        const QStringList decks = {"Deck 1", "Deck 2", "Deck 3", "Deck 4"};
        create("/Engine/ControllerDevicesControl/DeckSwitchLeft", makeStringListState(1, 1, decks));
        create("/Engine/ControllerDevicesControl/DeckSwitchRight", makeStringListState(2, 2, decks));
        create("/Engine/ControllerDevicesControl/MCInDevices", makeStringListState(0, 0, {"None", "Clock"}));
    }
    // The mixer comes alive and the start-up pass notifies every observer once.
    void startEngine()
    {
        // Must come before the notification: with the mixer gone the node applies nothing, and the
        // pass would be wasted.
        engine->alive = true;
        map->notifyAllObservers();
    }
    // Built, started, and the start-up's calls forgotten.
    void start()
    {
        build();
        startEngine();
        log.take();
    }

    vyr::ref_ptr<Property> leaf(MasterControl::Leaf which) const { return master->leaf(which); }
    vyr::ref_ptr<Property> at(const QByteArray& path) const { return map->property(path); }
    // Takes the number from 1 to 4 as it appears in the path, and the rest of the path below the
    // deck, such as "Mixer/PFL".
    vyr::ref_ptr<Property> deck(int number, const char* leaf) const
    {
        return at("/Engine/Deck" + QByteArray::number(number) + "/" + leaf);
    }
    // Tests number decks from 1, the node from 0. The log counts from 0 as well, so a change
    // through deckLeft(1) shows up as "setDeckCrossfaderLeft(0,...)".
    vyr::ref_ptr<Property> deckLeft(int number) const { return master->deckCrossfaderLeft(number - 1); }
    vyr::ref_ptr<Property> deckRight(int number) const { return master->deckCrossfaderRight(number - 1); }

    // ---- Writing

    static void setOn(const vyr::ref_ptr<Property>& p, bool on, Writer w = Writer::UserInterface)
    {
        if (w == Writer::UserInterface)
            p->translator<TwoStateTranslator>()->setOn(on);
        else
            controller(p, on ? 1.0f : 0.0f);
    }
    static void setPosition(const vyr::ref_ptr<Property>& p, float v, Writer w = Writer::UserInterface)
    {
        if (w == Writer::UserInterface)
            ExternalControllerTranslator::of(p->translator().get())
                ->setValue(v, ChangeSource::Internal, ChangeKind::Plain);
        else
            controller(p, v);
    }
    static void setIndex(const vyr::ref_ptr<Property>& p, int index, Writer w = Writer::UserInterface)
    {
        vyr::ref_ptr<StringListTranslator> t = p->translator<StringListTranslator>();
        // A controller can send only a position from 0 to 1, so the index is spread over the list:
        // entry 2 of four becomes 2/3. A list with fewer than two entries sends 0, which avoids
        // dividing by zero.
        if (w == Writer::UserInterface)
            t->setIndex(index);
        else
            controller(p, t->numEntries() > 1 ? float(index) / float(t->numEntries() - 1) : 0.0f);
    }
    // A display value through the translator's unit.
    static void setUnit(const vyr::ref_ptr<Property>& p, float unit)
    {
        p->translator<NormalizedFloatTranslator>()->setUnnormalized(unit);
    }
    static void setEditable(const vyr::ref_ptr<Property>& p, bool on)
    {
        ExternalControllerTranslator::of(p->translator().get())->setEditable(on);
    }

    // ---- Reading

    static bool isOn(const vyr::ref_ptr<Property>& p) { return p->translator<TwoStateTranslator>()->isOn(); }
    // The raw position from 0 to 1; unit() gives the same value on the display scale. A kill
    // attenuation at position 0.32 has the unit 54.
    static float position(const vyr::ref_ptr<Property>& p)
    {
        return ExternalControllerTranslator::of(p->translator().get())->value();
    }
    static float unit(const vyr::ref_ptr<Property>& p)
    {
        return ExternalControllerTranslator::of(p->translator().get())->unnormalized();
    }
    static int index(const vyr::ref_ptr<Property>& p) { return p->translator<StringListTranslator>()->index(); }
    static bool editable(const vyr::ref_ptr<Property>& p)
    {
        return ExternalControllerTranslator::of(p->translator().get())->editable();
    }
    static QString text(const vyr::ref_ptr<Property>& p) { return p->translator()->string(); }
    // The decks (1 to 4) whose PFL is on.
    std::vector<int> pflDecks() const
    {
        // Filled in ascending order, so a test can compare it directly with a literal list; it is
        // empty when no PFL is on.
        std::vector<int> on;
        for (int d = 1; d <= 4; ++d) {
            if (isOn(deck(d, "Mixer/PFL")))
                on.push_back(d);
        }
        return on;
    }

    // The order of these members matters: each is initialised from ones declared above it, and
    // they are destroyed in reverse. The log stands before the engine that points to it, and the
    // clock before the timer.
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    CallLog log;
    vyr::ref_ptr<RecordingEngine> engine{new RecordingEngine(&log)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    // Engine time moves only when a test moves it.
    ManualClock clock;
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get(), clock)};
    // Null until build() is called.
    vyr::ref_ptr<MasterControl> master;

private:
    void create(const QByteArray& path, const State& initial)
    {
        vyr::ref_ptr<Property> p;
        // The property handed back through p is not needed here; tests look it up again by its
        // path.
        map->createProperty(p, path, initial, true);
    }
    // A controller's MIDI thread: the controller interface, applied at once.
    static void controller(const vyr::ref_ptr<Property>& p, float v)
    {
        // Capturing by reference is sound because the thread is joined before this function
        // returns. The join also means the write and the reactions on that thread are finished, so
        // a test can check the log on its next line.
        std::thread midi([&] {
            vyr::ref_ptr<Translator> t = p->translator();
            ExternalControllerTranslator::of(t.get())->setValue(v, ChangeSource::Direct, ChangeKind::Plain);
        });
        midi.join();
    }
};

} // namespace mastertest
