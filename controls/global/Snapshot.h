#pragma once
// One recallable set of deck, mixer, effect-slot and crossfader settings:
// the node "<parent>/<name>" with its Active button, its section and deck
// enables, and the modules that hold the recorded values.
//
//   vyr::ref_ptr<Snapshot> s(new Snapshot(timer, list, "Intro", map, false, control));
//   list->addChild(s.get());
//   s->idle();        // builds the groups, modules and units (once)
//   s->captureAll();  // records the current settings
//   // pressing "<path>/Active" applies the enabled sections; releasing it
//   // (or a second press with Latch on) brings back what was there.
//
// A recall writes every covered property through its controller interface
// (change kind SnapshotRecall, no soft takeover), so the deck, mixer,
// effect and master nodes react as they would to a controller. Applies and
// releases run on the main thread only: an Active or ActiveState change made
// on another thread is re-posted to the engine idle. The recall stacks that
// make recalls nest are the SnapshotControl's.
//
// Threads: property reactions on any thread (see above); idle, capture,
// apply, release and leaveControl on the main thread.

#include "core/ZorletNode.h"
#include "state/Property.h"

#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QXmlStreamWriter;

class SnapshotControl;
class StateMap;
class ZorletTimer;

class Snapshot : public ZorletNode
{
public:
    // Section types, also the index of each deck's stack in the control.
    enum Section : int { Key = 0, EqKills = 1, EqKnobs = 2, Gain = 3, Volume = 4, FX = 5, Crossfader = 6 };
    static constexpr int SectionCount = 7;
    static constexpr int DeckCount = 4;
    // Module marks: the indices of a section's state list "Off,On,Active,Over".
    enum Mark : int { MarkOff = 0, MarkOn = 1, MarkActive = 2, MarkOver = 3 };
    // Effect slots per deck when "/Constants/NumFX" holds no number, and the
    // most the engine builds.
    static constexpr int DefaultNumFX = 4;
    static constexpr int MaxNumFX = 64;

    class ModuleGroup;
    class SnapShotFactory;

    // Snapshot files: larger ones are refused unread.
    static constexpr qint64 MaxFileSize = 1 << 20;
    // The "name" and "value" attributes of the root's child elements, in
    // document order, as a file was read.
    using FileValues = std::vector<std::pair<QString, QString>>;

    // The units of one section of one deck (or of the master crossfader) and
    // one recorded value per unit.
    class Module
    {
    public:
        // One covered property, read and written as a normalized number.
        class IModuleUnit
        {
        public:
            virtual ~IModuleUnit() = default;
            virtual float value() const = 0;
            virtual void apply(float value) = 0;
            virtual float lastApplied() const = 0;
            virtual float stored() const = 0;
            virtual void store() = 0;
            virtual void setStored(float value) = 0;
            virtual std::string path() const = 0;
        };
        // T: the translator class the property must carry (or
        // ExternalControllerTranslator: any controllable translator).
        template <class T>
        class ModuleUnit;

        // Appends itself to the group; its source is itself.
        Module(Snapshot* snapshot, ModuleGroup* group, int sectionType, int deck);
        virtual ~Module();
        Module(const Module&) = delete;
        Module& operator=(const Module&) = delete;

        // notify: tell the control first (it keeps the recall stacks).
        virtual void apply(bool notify);
        virtual void release(bool notify);

        // Takes ownership; records the property's current value.
        void addUnit(IModuleUnit* unit);
        // Every stored value = its unit's current value.
        void capture();
        void setMark(int mark);
        // Null: the deck receives nothing.
        void setSource(Module* source) { m_source.store(source, std::memory_order_release); }
        Module* source() const { return m_source.load(std::memory_order_acquire); }

        int sectionType() const { return m_sectionType; }
        int deck() const { return m_deck; }
        int mark() const { return m_mark; }
        ModuleGroup* group() const { return m_group; }
        Snapshot* snapshot() const { return m_snapshot; }
        const std::vector<float>& storedValues() const { return m_stored; }
        void setStoredValue(size_t i, float value);
        // One "snap" element per unit with its stored value.
        void writeXml(QXmlStreamWriter& writer) const;
        // Each unit takes the value of the first element naming its path;
        // a unit no element names keeps its value.
        void readXml(const FileValues& values);
        const std::vector<std::unique_ptr<IModuleUnit>>& units() const { return m_units; }

    private:
        Snapshot* const m_snapshot;
        const int m_sectionType;
        const int m_deck;
        std::vector<float> m_stored;
        std::vector<std::unique_ptr<IModuleUnit>> m_units;
        std::atomic<Module*> m_source;
        ModuleGroup* const m_group;
        int m_mark = MarkOff;
    };

    // The modules of one section over all decks, with the section's enable
    // and state list; applied and released as a whole.
    class ModuleGroup
    {
    public:
        ModuleGroup(vyr::ref_ptr<Property> stateList, vyr::ref_ptr<Property> enable);
        virtual ~ModuleGroup();
        ModuleGroup(const ModuleGroup&) = delete;
        ModuleGroup& operator=(const ModuleGroup&) = delete;

        void addModule(Module* module) { m_modules.push_back(module); }
        // Held on while the group writes; replaces an earlier one.
        void setBlockProperty(vyr::ref_ptr<Property> block) { m_block = std::move(block); }
        void apply();
        void release();
        // source < 0: the target deck receives nothing.
        void setSourceMapping(int target, int source);

        const std::vector<Module*>& modules() const { return m_modules; }
        const vyr::ref_ptr<Property>& stateList() const { return m_stateList; }
        bool isApplied() const { return m_applied; }

    private:
        void setBlock(bool on);

        std::vector<Module*> m_modules;
        vyr::ref_ptr<Property> m_stateList;
        vyr::ref_ptr<Property> m_enable;
        vyr::ref_ptr<Property> m_block;
        bool m_applied = false;
    };

    // parent: where the path is formed; owner: the control that keeps the
    // recall stacks (adopts the snapshot when it is also the parent).
    Snapshot(ZorletTimer* timer, vyr::INode* parent, const std::string& name, StateMap* map, bool initialState,
             SnapshotControl* owner);
    ~Snapshot() override;

    // Builds the groups, modules and units, and the deck mappings. Once.
    void idle();
    void captureAll();
    // Writes the stored values atomically (the old file, if any, stays
    // whole on failure); false when the file could not be written.
    // reason, when given, receives why a write failed.
    bool writeFile(const QString& filePath, const QString& version, QString* reason = nullptr) const;
    // Reads stored values and switches on the section and deck enables the
    // file names. False (logged, nothing read) for a file that cannot be
    // opened, is too large or not well-formed; false with FileMissing on for
    // another root or version.
    bool readFile(const QString& filePath, const QString& version);
    // A readable, well-formed file of root "Snapshot" and that version (a
    // file that fails is logged unless only its root or version differ).
    static bool isSnapshotFile(const QString& filePath, const QString& version);
    // A name a snapshot node, list entry or file may carry: not empty, not
    // "." or "..", no "/" or "\\".
    static bool isSafeName(const QString& name);
    // The file this snapshot was read from or written to (empty: none).
    void setSourceFile(const QString& filePath) { m_sourceFile = filePath; }
    QString sourceFile() const { return m_sourceFile; }
    void applyGroups();
    void releaseGroups();
    // Called by the control that is being built, once it counts as alive.
    void ownerBuilt() { m_ownerBuilding.store(false, std::memory_order_release); }
    // The snapshot leaves its control: released when applied, out of every
    // stack, and a re-posted press of it does nothing from now on.
    void leaveControl();
    bool hasLeftControl() const { return m_left.load(std::memory_order_acquire); }

    bool isInitialState() const { return m_initialState; }
    bool isApplied() const { return m_applied; }
    const std::vector<std::unique_ptr<Module>>& modules() const { return m_modules; }
    const std::vector<std::unique_ptr<ModuleGroup>>& groups() const { return m_groups; }
    // The group of a section type (null before idle).
    ModuleGroup* groupOf(int sectionType) const;
    // "<path>/<leaf>" as this snapshot's properties are named.
    QByteArray leafPath(const char* leaf) const;
    // Logs a unit without a usable translator, the first time only.
    void reportMissingUnit(const std::string& path);

protected:
    void stateChanged(Property* property) override;

private:
    // The control while it lives (held in hold), else null.
    SnapshotControl* liveOwner(vyr::ref_ptr<SnapshotControl>& hold) const;
    void activeChanged(bool active);
    void syncToActiveState();
    void learnChanged();
    void setMapping(int deck);
    bool onMainThread() const;

    vyr::weak_ref<ZorletTimer> m_timer;
    vyr::weak_ref<SnapshotControl> m_owner;
    SnapshotControl* const m_ownerBuildingPointer;
    std::atomic<bool> m_ownerBuilding{false};
    const bool m_initialState;
    const QByteArray m_path;
    std::atomic<bool> m_sourceMode{false};
    // Swap's value when last heard (the restored one at first).
    std::atomic<bool> m_swapSeen{false};
    std::atomic<bool> m_constructing{true};
    std::atomic<bool> m_left{false};
    std::atomic<bool> m_built{false};
    std::atomic<bool> m_missingReported{false};
    bool m_applied = false; // main thread

    vyr::ref_ptr<Property> m_swap;
    vyr::ref_ptr<Property> m_deckEnable[DeckCount];
    vyr::ref_ptr<Property> m_deckSource[DeckCount];
    vyr::ref_ptr<Property> m_fileName;
    vyr::ref_ptr<Property> m_fileMissing;
    vyr::ref_ptr<Property> m_activeState;
    vyr::ref_ptr<Property> m_name;
    vyr::ref_ptr<Property> m_latch;
    vyr::ref_ptr<Property> m_active;
    vyr::ref_ptr<Property> m_learn;
    vyr::ref_ptr<Property> m_enable[SectionCount];
    vyr::ref_ptr<Property> m_stateList[SectionCount];
    vyr::ref_ptr<Property> m_learnSnapShot;
    vyr::ref_ptr<Property> m_quit;

    std::vector<std::unique_ptr<Module>> m_modules;
    std::vector<std::unique_ptr<ModuleGroup>> m_groups;
    QString m_sourceFile; // main thread
};
