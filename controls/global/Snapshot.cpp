/*
 * Keeps a set of mixer, effect, key and crossfader values and writes them back to their properties
 * when the snapshot becomes active. Each value is a unit, the units of one section of one deck
 * form a module, and the modules of one section form a group with an enable and a state list. The
 * constructor creates the leaves; idle() later builds groups, modules and units, and until then
 * there is nothing to capture, apply or load. A press of Active changes ActiveState, ActiveState
 * applies or releases the groups, and every module reports to the owning control. Files carry the
 * stored values keyed by property path.
 */
#include "controls/global/Snapshot.h"

#include "controls/ControlValues.h"
#include "controls/global/SnapshotControl.h"
#include "core/ZorletTimer.h"
#include "translators/ActionHoldTranslator.h"
#include "translators/ConstantsReader.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include "state/SaveFileCommit.h"
#include <QThread>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

using controlvalue::indexOf;
using controlvalue::isOn;
using controlvalue::setIndex;
using controlvalue::setOn;
using controlvalue::textOf;

namespace {

// The controller interface of a property whose translator is a T, kept
// referenced for the call; null when the property carries another kind.
template <class T>
struct UnitFace
{
    explicit UnitFace(const vyr::ref_ptr<Property>& p) : translator(p ? p->translator<T>() : nullptr) {}
    ExternalControllerTranslator* get() const { return translator.get(); }
    vyr::ref_ptr<T> translator;
};

// Takes whatever translator the property carries, as long as ExternalControllerTranslator::of
// finds a controller interface on it. The translator itself is kept referenced, because get()
// looks the interface up from it on each call.
template <>
struct UnitFace<ExternalControllerTranslator>
{
    explicit UnitFace(const vyr::ref_ptr<Property>& p) : translator(p ? p->translator() : nullptr) {}
    ExternalControllerTranslator* get() const { return ExternalControllerTranslator::of(translator.get()); }
    vyr::ref_ptr<Translator> translator;
};

State latchOffOn(bool on)
{
    return makeTwoStateState(on ? 1 : 0, 0, "Latch Off", "Latch On");
}

State offOn(bool on)
{
    return makeTwoStateState(on ? 1 : 0, 0, "Off", "On");
}

} // namespace

// ---------------------------------------------------------------------------
// Units

template <class T>
class Snapshot::Module::ModuleUnit final : public Snapshot::Module::IModuleUnit
{
public:
    ModuleUnit(Module* module, vyr::ref_ptr<Property> property) : m_module(module), m_property(std::move(property)) {}

    // Looks the translator up afresh on each call, so nothing is cached if the property's
    // translator is replaced. A property without a usable interface reads 0.
    float value() const override
    {
        UnitFace<T> face(m_property);
        if (!face.get()) {
            missing();
            return 0.0f;
        }
        return face.get()->value();
    }
    // Remembers the value only after a write was made; with no usable interface lastApplied()
    // keeps what it had. It holds the value requested, which is not read back from the property.
    void apply(float value) override
    {
        UnitFace<T> face(m_property);
        if (!face.get()) {
            missing();
            return;
        }
        face.get()->setValue(value, ChangeSource::Internal, ChangeKind::SnapshotRecall);
        m_lastApplied = value;
    }
    float lastApplied() const override { return m_lastApplied; }
    float stored() const override { return m_stored; }
    void store() override { m_stored = value(); }
    void setStored(float value) override { m_stored = value; }
    std::string path() const override { return m_property ? std::string(m_property->path()) : std::string(); }

private:
    void missing() const { m_module->snapshot()->reportMissingUnit(path()); }

    Module* const m_module;
    const vyr::ref_ptr<Property> m_property;
    float m_stored = 0.0f;
    float m_lastApplied = 0.0f;
};

// ---------------------------------------------------------------------------
// Modules

Snapshot::Module::Module(Snapshot* snapshot, ModuleGroup* group, int sectionType, int deck)
    : m_snapshot(snapshot), m_sectionType(sectionType), m_deck(deck), m_source(this), m_group(group)
{
    // A module's position in its group is its order of construction. setSourceMapping uses deck
    // numbers as these positions, so modules have to be built in deck order.
    if (m_group)
        m_group->addModule(this);
}

Snapshot::Module::~Module() = default;

// Appends to m_units and m_stored together, so index i means the same value in both. The first
// stored value is the property's present one, so an apply before any capture writes back what was
// found here.
void Snapshot::Module::addUnit(IModuleUnit* unit)
{
    if (!unit)
        return;
    m_units.emplace_back(unit);
    m_stored.push_back(unit->value());
}

// Replaces all stored values with the present ones; addUnit keeps the two lists the same length,
// so no bounds check is needed.
void Snapshot::Module::capture()
{
    for (size_t i = 0; i < m_units.size(); ++i)
        m_stored[i] = m_units[i]->value();
}

void Snapshot::Module::setStoredValue(size_t i, float value)
{
    if (i < m_stored.size())
        m_stored[i] = value;
}

// Writes the stored values of the source module into this module's own properties. With deck A's
// module mapped to deck C's, the values stored for C go to A's controls. A null source means the
// deck takes no part: nothing is written and the control is not told.
void Snapshot::Module::apply(bool notify)
{
    Module* src = source();
    if (!src)
        return;
    // When notification is asked for but the control is gone, no value is written at all.
    // Otherwise the control hears of the module before its first value changes.
    if (notify) {
        vyr::ref_ptr<SnapshotControl> hold;
        SnapshotControl* owner = m_snapshot->liveOwner(hold);
        if (!owner)
            return;
        owner->moduleApplied(this, m_sectionType, m_deck);
    }
    const std::vector<float>& values = src->m_stored;
    for (size_t i = 0; i < m_units.size(); ++i) {
        // The source may hold fewer values than this module has units. Units before that point
        // stay written and the rest keep their values.
        if (i >= values.size()) {
            qWarning() << "Somethings wrong with the Snapshot module";
            return;
        }
        m_units[i]->apply(values[i]);
    }
}

// Writes no value itself; it only tells the control that this module has let go. Without notify it
// does nothing.
void Snapshot::Module::release(bool notify)
{
    if (!notify)
        return;
    vyr::ref_ptr<SnapshotControl> hold;
    if (SnapshotControl* owner = m_snapshot->liveOwner(hold))
        owner->moduleReleased(this, m_sectionType, m_deck);
}

// Records the mark in any case, but moves the section's state list only along permitted steps: to
// Active from On or Over, and to Over from Active alone. A list showing On therefore stays On when
// a module is marked Over.
void Snapshot::Module::setMark(int mark)
{
    m_mark = mark;
    const vyr::ref_ptr<Property>& list = m_group ? m_group->stateList() : vyr::ref_ptr<Property>();
    const int shown = indexOf(list);
    // A list showing Off stays Off whatever the mark.
    if (shown <= MarkOff)
        return;
    if (mark == MarkActive && shown != MarkActive)
        setIndex(list, MarkActive);
    else if (mark == MarkOver && shown == MarkActive)
        setIndex(list, MarkOver);
}

// ---------------------------------------------------------------------------
// Groups

Snapshot::ModuleGroup::ModuleGroup(vyr::ref_ptr<Property> stateList, vyr::ref_ptr<Property> enable)
    : m_stateList(std::move(stateList)), m_enable(std::move(enable))
{
}

Snapshot::ModuleGroup::~ModuleGroup() = default;

// Has an effect only on a group that was given a block property with a two-state translator;
// idle() gives one to the FX group alone.
void Snapshot::ModuleGroup::setBlock(bool on)
{
    if (m_block && m_block->translator<TwoStateTranslator>())
        setOn(m_block, on);
}

// The enable is read only here, at the moment of applying. Switching a section on while the
// snapshot is active does not apply it until the next activation.
void Snapshot::ModuleGroup::apply()
{
    if (!isOn(m_enable))
        return;
    // Active must show before the modules run, because setMark moves a list to Over only from
    // Active.
    setIndex(m_stateList, MarkActive);
    // The block stays on across the writes of all decks and goes off once after the last, not
    // around each module.
    setBlock(true);
    for (Module* m : m_modules)
        m->apply(true);
    setBlock(false);
    m_applied = true;
}

// Goes by m_applied and not by the enable, so a section whose enable was switched off while active
// is still released, and one that was never applied is left alone.
void Snapshot::ModuleGroup::release()
{
    if (!m_applied)
        return;
    setIndex(m_stateList, MarkOn);
    setBlock(true);
    for (Module* m : m_modules)
        m->release(true);
    setBlock(false);
    m_applied = false;
}

// Sets which module's stored values the target deck's module will apply; a negative source
// detaches it. For example, target 0 and source 2 make the first deck take the third deck's
// values. Positions beyond the group fall back to the first module.
void Snapshot::ModuleGroup::setSourceMapping(int target, int source)
{
    const int count = int(m_modules.size());
    if (count == 0)
        return;
    // A group with one module, as the Crossfader section has, always uses its own values, even
    // when the source is negative. Deck enables therefore do not switch the crossfader section
    // off.
    if (count == 1) {
        m_modules[0]->setSource(m_modules[0]);
        return;
    }
    Module* t = m_modules[target >= 0 && target < count ? target : 0];
    if (source < 0)
        t->setSource(nullptr);
    else
        t->setSource(m_modules[source < count ? source : 0]);
}

// ---------------------------------------------------------------------------
// The node

Snapshot::Snapshot(ZorletTimer* timer, vyr::INode* parent, const std::string& name, StateMap* map,
                   bool initialState, SnapshotControl* owner)
    : ZorletNode(parent, QByteArray::fromStdString(name), map),
      m_timer(timer),
      m_owner(owner),
      m_ownerBuildingPointer(owner),
      m_initialState(initialState),
      m_path(path())
{
    // A control still being built holds no count yet, so its handle cannot
    // be locked; it builds its own initial snapshot and tells it when done.
    m_ownerBuilding.store(owner && owner->isConstructing(), std::memory_order_release);
    qDebug().noquote() << "Created snapshot with path:" << ('"' + QString::fromUtf8(m_path) + '"');

    const int O = StateNode::Observe;
    const int L = StateNode::List;
    const int F = StateNode::Force;
    createPropertyFlags(m_swap, "Swap", latchOffOn(false), O | L);
    static const char* const deckLetters[DeckCount] = {"DeckA", "DeckB", "DeckC", "DeckD"};
    for (int d = 0; d < DeckCount; ++d)
        createPropertyFlags(m_deckEnable[d], deckLetters[d], offOn(initialState), O | L);
    // Each deck starts with itself as source. Entry 0 is "No Deck", so the list index is one above
    // the 0-based deck: the third deck starts at index 3, "Deck C", which setMapping turns into 2.
    for (int d = 0; d < DeckCount; ++d)
        createPropertyFlags(m_deckSource[d], "DeckSource" + QByteArray::number(d + 1),
                            makeStringListStateFromString(d + 1, d + 1, "No Deck,Deck A,Deck B,Deck C,Deck D"),
                            O | L);
    createPropertyFlags(m_fileName, "FileName", makeStringState(QByteArray::fromStdString(name)), L | F);
    createPropertyFlags(m_fileMissing, "FileMissing", makeTwoStateState(0, 0, "File Found", "File Missing"), O | F);
    createPropertyFlags(m_activeState, "ActiveState", offOn(false), O | F);
    createPropertyFlags(m_name, "Name", makeStringState("New Snapshot"), L);
    // Latch is created without Observe: activeChanged reads it at each press or release, so
    // turning it has no effect of its own.
    createPropertyFlags(m_latch, "Latch", latchOffOn(false), L);
    createPropertyFlags(m_active, "Active", makeHoldActionState(0, 0, "Off", "On"), O | L | F);
    createPropertyFlags(m_learn, "Learn", makeTwoStateState(0, 0, "Idle", "Learn"), O | L | F);
    struct SectionLeaf
    {
        int section;
        const char* enable;
        const char* list;
    };
    static const SectionLeaf sections[SectionCount] = {
        {Key, "Key", "KeyState"},         {FX, "FX", "FXState"},
        {EqKills, "EqKills", "EqKillsState"}, {EqKnobs, "EqKnobs", "EqKnobsState"},
        {Crossfader, "Crossfader", "CrossfaderState"}, {Volume, "Volume", "VolumeState"},
        {Gain, "Gain", "GainState"},
    };
    // The leaves are stored under their section number, so the order of the table decides only the
    // order of creation.
    for (const SectionLeaf& s : sections)
        createPropertyFlags(m_enable[s.section], s.enable, latchOffOn(initialState), O | L);
    for (const SectionLeaf& s : sections)
        createPropertyFlags(m_stateList[s.section], s.list, makeStringListStateFromString(0, 0, "Off,On,Active,Over"),
                            F);

    // These two properties lie outside this node, so they are observed explicitly. Without a map
    // both stay null, and learnChanged checks for that.
    if (map) {
        m_learnSnapShot = map->property("/Engine/AssignmentLearner/LearnSnapShot");
        m_quit = map->property("/Engine/Quit");
        m_learnSnapShot->addObserver(this);
        m_quit->addObserver(this);
    }
    // The Swap value is recorded before m_constructing is cleared. stateChanged drops everything
    // until then, and afterwards compares Swap with this first value.
    m_swapSeen.store(isOn(m_swap), std::memory_order_release);
    m_constructing.store(false, std::memory_order_release);

    vyr::ref_ptr<SnapshotControl> hold;
    SnapshotControl* control = liveOwner(hold);
    // A snapshot of the list is adopted by the list node; only one whose
    // path the control forms is its child (adopting would re-parent it).
    if (control && static_cast<vyr::INode*>(control) == parent)
        control->addChild(this);
}

Snapshot::~Snapshot()
{
    // A controller's thread may still be in a reaction.
    stopObserving();
    // Leaving the control may release groups, which passes module pointers to it, so this has to
    // happen while groups and modules still exist.
    leaveControl();
    vyr::ref_ptr<SnapshotControl> hold;
    if (SnapshotControl* control = liveOwner(hold)) {
        if (static_cast<vyr::INode*>(control) == parent())
            control->removeChild(this);
    }
    // The groups go first because they hold plain pointers to the modules.
    m_groups.clear();
    m_modules.clear();
}

// Returns the control, or null when it is gone. The caller's hold keeps it alive while the pointer
// is used; during the control's own constructor no count can be taken, so the plain pointer is
// returned and hold stays empty.
SnapshotControl* Snapshot::liveOwner(vyr::ref_ptr<SnapshotControl>& hold) const
{
    hold = m_owner.lock();
    if (hold)
        return hold.get();
    return m_ownerBuilding.load(std::memory_order_acquire) ? m_ownerBuildingPointer : nullptr;
}

QByteArray Snapshot::leafPath(const char* leaf) const
{
    return m_path + '/' + leaf;
}

// A group is recognised by the section of its first module. Before idle() has built the groups,
// the result is null.
Snapshot::ModuleGroup* Snapshot::groupOf(int sectionType) const
{
    for (const std::unique_ptr<ModuleGroup>& g : m_groups)
        if (!g->modules().empty() && g->modules().front()->sectionType() == sectionType)
            return g.get();
    return nullptr;
}

// The flag is shared by the whole snapshot: only the first unusable property is logged, and later
// ones stay silent even if their path differs.
void Snapshot::reportMissingUnit(const std::string& path)
{
    if (!m_missingReported.exchange(true, std::memory_order_acq_rel))
        qWarning().noquote() << "SnapshotControl:" << QString::fromUtf8(m_path)
                             << "covers a property without a usable controller interface:"
                             << QString::fromStdString(path) << "(reads 0, takes no write)";
}

// Builds the groups, modules and units once; a non-empty m_groups makes later calls return at
// once. When the map or the control is not available it returns before creating anything, so a
// later call can still succeed.
void Snapshot::idle()
{
    vyr::ref_ptr<StateMap> map = stateMap();
    if (!map || !m_groups.empty())
        return;
    // The configured count is bounded before use: -3 gives 0, and the FX modules then have no
    // units.
    const int numFX = std::clamp<int32_t>(ConstantsReader(map.get(), "/Constants/").readInt("NumFX", DefaultNumFX),
                                          0, MaxNumFX);
    vyr::ref_ptr<SnapshotControl> hold;
    if (!liveOwner(hold)) {
        qDebug() << "Snapshot::idle(): No SnapshotControl, no cookies";
        return;
    }

    // This is also the order in which applyGroups writes the sections and releaseGroups lets them
    // go, since both walk m_groups from the front.
    static const int groupOrder[SectionCount] = {Key, EqKills, EqKnobs, FX, Gain, Volume, Crossfader};
    ModuleGroup* groupFor[SectionCount] = {};
    for (int section : groupOrder) {
        m_groups.emplace_back(new ModuleGroup(m_stateList[section], m_enable[section]));
        groupFor[section] = m_groups.back().get();
    }
    groupFor[FX]->setBlockProperty(map->property("/Engine/BlockEffectUpdates"));

    using NF = Module::ModuleUnit<NormalizedFloatTranslator>;
    using TS = Module::ModuleUnit<TwoStateTranslator>;
    using SL = Module::ModuleUnit<StringListTranslator>;
    using EC = Module::ModuleUnit<ExternalControllerTranslator>;
    // The constructor enters the module in its section's group, while m_modules gets it in build
    // order, which is the order writeFile follows.
    auto module = [&](int section, int deck) {
        m_modules.emplace_back(new Module(this, groupFor[section], section, deck));
        return m_modules.back().get();
    };
    // Paths count decks from 1 and modules from 0. The ascending loop puts each deck's module at
    // the position equal to its deck number in every group but the crossfader's, as
    // setSourceMapping requires.
    for (int n = 1; n <= DeckCount; ++n) {
        const QByteArray base = "/Engine/Deck" + QByteArray::number(n);
        auto at = [&](const char* relative) { return map->property(base + relative); };
        const int deck = n - 1;
        Module* key = module(Key, deck);
        key->addUnit(new NF(key, at("/Deck/Key")));
        key->addUnit(new TS(key, at("/Deck/KeyTempoLock")));
        Module* kills = module(EqKills, deck);
        for (const char* leaf : {"/Mixer/EqHighKill", "/Mixer/EqMidKill", "/Mixer/EqLowKill"})
            kills->addUnit(new TS(kills, at(leaf)));
        Module* knobs = module(EqKnobs, deck);
        for (const char* leaf : {"/Mixer/EqHigh", "/Mixer/EqMid", "/Mixer/EqLow"})
            knobs->addUnit(new NF(knobs, at(leaf)));
        Module* gain = module(Gain, deck);
        gain->addUnit(new NF(gain, at("/Mixer/EqGain")));
        Module* volume = module(Volume, deck);
        volume->addUnit(new NF(volume, at("/Mixer/Volume")));
        Module* fx = module(FX, deck);
        // Units are applied in the order they are added, so a slot's effect is selected before its
        // switches and knobs are written. Each slot adds six units: three slots make 18. Every
        // deck gets the same layout, so stored values line up when one deck is the source of
        // another.
        for (int slot = 1; slot <= numFX; ++slot) {
            const QByteArray s = base + "/Mixer/FXRack/FX" + QByteArray::number(slot) + "/";
            fx->addUnit(new SL(fx, map->property(s + "Effect")));
            fx->addUnit(new TS(fx, map->property(s + "Enable")));
            fx->addUnit(new TS(fx, map->property(s + "SendMode")));
            fx->addUnit(new NF(fx, map->property(s + "Mix")));
            fx->addUnit(new NF(fx, map->property(s + "ParamKnob")));
            fx->addUnit(new TS(fx, map->property(s + "ParamButtonState")));
        }
    }
    // The crossfader belongs to no deck; its single module is entered as deck 0.
    Module* master = module(Crossfader, 0);
    master->addUnit(new NF(master, map->property("/Engine/Master/Crossfader")));
    master->addUnit(new NF(master, map->property("/Engine/Master/CrossfaderCurve")));
    // This unit accepts any translator with a controller interface instead of requiring one
    // particular kind.
    master->addUnit(new EC(master, map->property("/Engine/Master/CrossfaderStyleSelect")));

    // setMapping does nothing until this flag is set, so it has to come before the loop. The loop
    // then picks up the enables as they stand, including changes made before the modules existed.
    m_built.store(true, std::memory_order_release);
    for (int d = 0; d < DeckCount; ++d)
        setMapping(d);
}

void Snapshot::captureAll()
{
    for (const std::unique_ptr<Module>& m : m_modules)
        m->capture();
}

void Snapshot::applyGroups()
{
    for (const std::unique_ptr<ModuleGroup>& g : m_groups)
        g->apply();
}

void Snapshot::releaseGroups()
{
    for (const std::unique_ptr<ModuleGroup>& g : m_groups)
        g->release();
}

// Runs its body once, whether called ahead of the destructor or from it. The flag is set first, so
// queued jobs and later presses find the snapshot gone and do nothing.
void Snapshot::leaveControl()
{
    if (m_left.exchange(true, std::memory_order_acq_rel))
        return;
    vyr::ref_ptr<SnapshotControl> hold;
    SnapshotControl* control = liveOwner(hold);
    if (!control)
        return;
    // The release comes before forgetModules, so that the control is told of each released module
    // before it is asked to forget them.
    if (m_applied) {
        releaseGroups();
        m_applied = false;
    }
    control->forgetModules(this);
}

// Works out the deck's source and hands it to every group. With Swap off an enabled deck uses its
// own values and a disabled one gets -1; with Swap on the DeckSource list decides, so "Deck B",
// index 2, gives 1 and "No Deck" gives -1.
void Snapshot::setMapping(int deck)
{
    if (!m_built.load(std::memory_order_acquire))
        return;
    int source = -1;
    if (m_sourceMode.load(std::memory_order_acquire))
        source = indexOf(m_deckSource[deck]) - 1;
    else if (isOn(m_deckEnable[deck]))
        source = deck;
    if (source < -1)
        source = -1;
    for (const std::unique_ptr<ModuleGroup>& g : m_groups)
        g->setSourceMapping(deck, source);
}

// Without an application object there is no main thread to compare with, so the caller's thread
// counts as it.
bool Snapshot::onMainThread() const
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Runs job on the main thread: at once there, else at the next engine idle,
// holding this snapshot; a snapshot that left its control by then is not touched.
template <class F>
static void onMain(Snapshot* self, bool onMainThread, vyr::weak_ref<ZorletTimer>& timerHandle, F job)
{
    if (onMainThread) {
        job();
        return;
    }
    vyr::ref_ptr<ZorletTimer> timer = timerHandle.lock();
    // With the timer gone there is no idle to wait for, so the job runs on the calling thread.
    if (!timer) {
        job();
        return;
    }
    // The job captures a plain pointer to the snapshot; this counted reference, stored with it,
    // keeps that pointer valid until the idle runs.
    vyr::ref_ptr<Snapshot> hold(self);
    timer->postToIdle([hold, job] {
        if (!hold->hasLeftControl())
            job();
    });
}

// Turns the button into ActiveState. With Latch on each press toggles and the release is ignored:
// press gives On, release leaves it, the next press gives Off. With Latch off ActiveState follows
// the button, and is written only when it differs.
void Snapshot::activeChanged(bool active)
{
    if (m_left.load(std::memory_order_acquire))
        return;
    if (isOn(m_latch)) {
        if (active)
            setOn(m_activeState, !isOn(m_activeState));
    } else if (isOn(m_activeState) != active) {
        setOn(m_activeState, active);
    }
}

// Compares ActiveState with what was last carried out, so a repeated report of the same state does
// nothing. Without a control m_applied stays as it was.
void Snapshot::syncToActiveState()
{
    if (m_left.load(std::memory_order_acquire))
        return;
    const bool on = isOn(m_activeState);
    if (on == m_applied)
        return;
    vyr::ref_ptr<SnapshotControl> hold;
    SnapshotControl* control = liveOwner(hold);
    if (on) {
        qDebug() << "Snapshot applied";
        if (!control)
            return;
        qDebug() << "Found a snapshot control;applying it";
        // Set before the values are written, so a report of ActiveState that arrives during the
        // writes finds the work already accounted for.
        m_applied = true;
        applyGroups();
    } else {
        qDebug() << "Snapshot released";
        if (!control)
            return;
        m_applied = false;
        releaseGroups();
    }
}

// Learn on offers the path of this snapshot's Active leaf to the assignment learner; Learn off
// empties the learner's text. When the learner was emptied first, stateChanged switches Learn off
// and this finds nothing left to clear, which ends the exchange.
void Snapshot::learnChanged()
{
    vyr::ref_ptr<StringTranslator> learner = m_learnSnapShot ? m_learnSnapShot->translator<StringTranslator>() : nullptr;
    if (!learner)
        return;
    if (isOn(m_learn))
        learner->setString(QString::fromUtf8(leafPath("Active")));
    else if (!learner->string().isEmpty())
        learner->setString(QString());
}

// Reactions run on the thread that made the change. Only Active and ActiveState are passed to the
// main thread; the others are handled on the spot.
void Snapshot::stateChanged(Property* property)
{
    if (!property || m_constructing.load(std::memory_order_acquire))
        return;
    // Editable, soft-takeover, learned-expression and flashing changes leave
    // the value as it was: none of them is a press.
    if (controlvalue::isPresentationChange(property))
        return;

    if (property == m_active.get()) {
        // Heard now, acted on in order on the main thread: a press and its
        // release both reach it, however quickly they follow each other.
        const bool active = isOn(m_active);
        onMain(this, onMainThread(), m_timer, [this, active] { activeChanged(active); });
        return;
    }
    if (property == m_activeState.get()) {
        // A snapshot created with its enables on is never applied or released through ActiveState.
        if (m_initialState)
            return;
        // Unlike the press above, the state is read when the job runs, so several quick changes
        // end in the latest one.
        onMain(this, onMainThread(), m_timer, [this] { syncToActiveState(); });
        return;
    }
    if (property == m_learn.get()) {
        learnChanged();
        return;
    }
    if (property == m_learnSnapShot.get()) {
        if (textOf(m_learnSnapShot).isEmpty() && isOn(m_learn))
            setOn(m_learn, false);
        return;
    }
    if (property == m_fileMissing.get()) {
        // While the file is missing Active cannot be edited; it becomes editable again when the
        // file is found.
        controlvalue::setEditable(m_active, !isOn(m_fileMissing));
        return;
    }
    if (property == m_swap.get()) {
        // Only a change of Swap turns the source mode: a restored "Latch On"
        // that the start-up notification pass reports again leaves the deck
        // enables in charge until Swap really changes.
        const bool on = isOn(m_swap);
        if (m_swapSeen.exchange(on, std::memory_order_acq_rel) == on)
            return;
        m_sourceMode.store(on, std::memory_order_release);
        // The mode decides where a deck's source comes from, so all four decks are worked out
        // again.
        for (int d = 0; d < DeckCount; ++d)
            setMapping(d);
        return;
    }
    if (property == m_quit.get()) {
        // Only the quit itself: the start-up's pass over every observer, and
        // the look-up's first call, report it off.
        controlvalue::Controllable active(m_active);
        if (!isOn(m_quit) || !active)
            return;
        // Puts "!! " in front of the learned expression once: a text that already contains the
        // mark, or reads Unassigned, is left as it is.
        const QString expression = active->learnedExpression();
        if (!expression.contains(QLatin1String("!!")) && !expression.contains(QLatin1String("Unassigned")))
            active->setLearnedExpression(QStringLiteral("!! ") + expression);
        return;
    }
    // Only the leaf that the present mode uses changes the mapping. A change to the other one is
    // not lost, because setMapping reads it when Swap turns.
    const bool sourceMode = m_sourceMode.load(std::memory_order_acquire);
    for (int d = 0; d < DeckCount; ++d) {
        if (property == m_deckEnable[d].get()) {
            if (!sourceMode)
                setMapping(d);
            return;
        }
        if (property == m_deckSource[d].get()) {
            if (sourceMode)
                setMapping(d);
            return;
        }
    }
}

namespace {

// A file's value text as a stored value: anything that is not a finite
// number reads 0 (a stored NaN would reach the properties on a recall).
float fileValue(const QString& text)
{
    // The conversion expects "." as the decimal sign whatever the locale, matching writeXml: "0.5"
    // gives 0.5, while "0,5" gives 0.
    bool ok = false;
    const float v = text.trimmed().toFloat(&ok);
    return ok && std::isfinite(v) ? v : 0.0f;
}

} // namespace

// Writes one element per unit with the module's own stored values, not those of a mapped source
// deck. Because of the rounding, 0.123456789 becomes 0.123457 and reads back slightly different.
void Snapshot::Module::writeXml(QXmlStreamWriter& writer) const
{
    for (size_t i = 0; i < m_units.size() && i < m_stored.size(); ++i) {
        writer.writeEmptyElement(QStringLiteral("snap"));
        writer.writeAttribute(QStringLiteral("name"), QString::fromStdString(m_units[i]->path()));
        // Six significant digits, "." whatever the process locale.
        writer.writeAttribute(QStringLiteral("value"), QString::number(double(m_stored[i]), 'g', 6));
    }
}

// Matches by property path and not by position, so the order in the file does not matter. The
// first element with the path wins, and a unit the file does not mention keeps its stored value.
void Snapshot::Module::readXml(const FileValues& values)
{
    for (size_t i = 0; i < m_units.size() && i < m_stored.size(); ++i) {
        const QString path = QString::fromStdString(m_units[i]->path());
        for (const auto& element : values) {
            if (element.first == path) {
                m_stored[i] = fileValue(element.second);
                break;
            }
        }
    }
}

// QSaveFile collects the output in a temporary file and replaces the target only at the commit, so
// a failure on the way leaves the earlier file in place.
bool Snapshot::writeFile(const QString& filePath, const QString& version, QString* reason) const
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "Snapshot: cannot write" << filePath << ":" << file.errorString();
        if (reason)
            *reason = file.errorString();
        return false;
    }
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Snapshot"));
    writer.writeAttribute(QStringLiteral("rev"), version);
    for (const std::unique_ptr<Module>& module : m_modules)
        module->writeXml(writer);
    writer.writeEndElement();
    writer.writeEndDocument();
    QString why;
    // A cancelled QSaveFile cannot be committed, so a document cut short by a write error does not
    // replace the target.
    if (writer.hasError())
        file.cancelWriting();
    if (!vyr::commitSaveFile(file, &why)) {
        qWarning().noquote() << "Snapshot: cannot write" << filePath << ":" << why << "- the previous file is kept";
        if (reason)
            *reason = why;
        return false;
    }
    return true;
}

namespace {

// What a snapshot file holds, as far as the reader looks at it.
struct ParsedFile
{
    QString rootTag;
    QString rev;
    Snapshot::FileValues values;
    QStringList enables;
};

// False (logged) for a file that cannot be opened, is too large or is not
// well-formed XML.
bool parseSnapshotFile(const QString& filePath, ParsedFile& out)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Snapshot: cannot read" << filePath << ":" << file.errorString();
        return false;
    }
    // Read one byte past the limit: a device that reports no size (or a
    // wrong one) is still caught.
    const QByteArray bytes = file.read(Snapshot::MaxFileSize + 1);
    file.close();
    // A file of exactly the limit passes; the extra byte read above is what shows that there is
    // more.
    if (bytes.size() > Snapshot::MaxFileSize) {
        qWarning().noquote() << "Snapshot: refused" << filePath << "(larger than 1 MiB)";
        return false;
    }

    QXmlStreamReader reader(bytes);
    // Counts open elements: the root is at depth 1 and its children at 2.
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QXmlStreamAttributes attributes = reader.attributes();
            if (depth == 1) {
                out.rootTag = reader.name().toString();
                out.rev = attributes.value(QStringLiteral("rev")).toString();
            } else if (depth == 2) {
                // Any child of the root is recorded, whatever its tag; readXml later picks out
                // those whose name is a known path.
                out.values.emplace_back(attributes.value(QStringLiteral("name")).toString(),
                                        attributes.value(QStringLiteral("value")).toString());
            }
            if (depth > 1 && reader.name() == QLatin1String("enable"))
                out.enables << attributes.value(QStringLiteral("name")).toString();
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // atEnd() is also true after a parse error, so the error has to be asked for here. By then out
    // may be partly filled, and callers must not use it when the result is false.
    if (reader.hasError() || out.rootTag.isEmpty()) {
        qWarning().noquote() << "Snapshot: refused" << filePath << "(not well-formed:" << reader.errorString() << ")";
        return false;
    }
    return true;
}

} // namespace

// Accepts a name that stays a single path component: "Set 1" and "a..b" pass, while "..", "a/b"
// and an empty name do not.
bool Snapshot::isSafeName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Applies the same root tag and version test as readFile but changes nothing in any snapshot; the
// two tests have to stay in step.
bool Snapshot::isSnapshotFile(const QString& filePath, const QString& version)
{
    ParsedFile parsed;
    return parseSnapshotFile(filePath, parsed) && parsed.rootTag == QLatin1String("Snapshot") && parsed.rev == version;
}

// Loads stored values without writing them to the mixer; they take effect at the next apply. The
// whole file is parsed and checked first, so a refused file leaves the stored values and enables
// alone. The modules must already be built, as there is nothing to receive the values otherwise.
bool Snapshot::readFile(const QString& filePath, const QString& version)
{
    ParsedFile parsed;
    if (!parseSnapshotFile(filePath, parsed))
        return false;
    const QString& rootTag = parsed.rootTag;
    const QString& rev = parsed.rev;
    const FileValues& values = parsed.values;
    const QStringList& enables = parsed.enables;
    qDebug() << "StateSerializer Init:";

    if (rootTag != QLatin1String("Snapshot") || rev != version) {
        qWarning().noquote() << "Snapshot denied the File due to version mismatch. FileName: " + filePath;
        qWarning().noquote() << "File Version: " + rev;
        qWarning().noquote() << "Application Version: " + version;
        // A version mismatch is shown as a missing file, which through stateChanged also makes
        // Active not editable.
        controlvalue::setOn(m_fileMissing, true);
        return false;
    }

    for (const std::unique_ptr<Module>& module : m_modules)
        module->readXml(values);

    // Only the section and deck enables: a file must not be able to switch
    // on the Active state or Learn of the snapshot it is read into.
    struct Enable
    {
        const char* name;
        const vyr::ref_ptr<Property>* property;
    };
    const Enable allowed[] = {
        {"Key", &m_enable[Key]},         {"EqKills", &m_enable[EqKills]}, {"EqKnobs", &m_enable[EqKnobs]},
        {"Gain", &m_enable[Gain]},       {"Volume", &m_enable[Volume]},   {"FX", &m_enable[FX]},
        {"Crossfader", &m_enable[Crossfader]}, {"DeckA", &m_deckEnable[0]}, {"DeckB", &m_deckEnable[1]},
        {"DeckC", &m_deckEnable[2]},     {"DeckD", &m_deckEnable[3]},
    };
    // Enables are only ever switched on here: one the file does not list keeps its state, and
    // unknown names are passed over.
    for (const QString& name : enables) {
        for (const Enable& e : allowed) {
            if (name == QLatin1String(e.name)) {
                controlvalue::setOn(*e.property, true);
                break;
            }
        }
    }
    return true;
}
