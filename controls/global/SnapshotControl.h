#pragma once
// The node "Snapshots" below "/Engine": the saved deck and mixer settings
// the user recalls. The engine root creates it, gives it the snapshot folder
// and lets it list the snapshots: the built-in ones under
// ":/BuildInSnapShots/" and the files of the folder (snapshotFiles).
//
// It keeps the recall stacks through which applied snapshots nest: for each
// section of each deck the modules applied to it, bottom first. The newest
// applied module shows; releasing it writes the one below again. At the
// bottom lie the modules of the snapshot "InitialState"
// ("/Engine/Snapshots/InitialState"), built and applied when the control is
// built, which hold the settings as they were just before the first recall
// of that section.
//
// Main thread: construction, the stack operations (they run inside applies
// and releases, which snapshots keep on the main thread) and destruction.

#include "controls/global/Snapshot.h"
#include "core/ZorletNode.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class RefcountedStateNode;

class StateMap;
class ZorletTimer;

class SnapshotControl : public ZorletNode
{
public:
    SnapshotControl(ZorletTimer* timer, const QString& version, vyr::INode* parent, const QByteArray& name,
                    StateMap* map);
    ~SnapshotControl() override;

    // Keeps the folder and creates it when missing.
    void setSnapshotFolder(const QDir& folder);
    // Builds the snapshots of "List": the saved child names first, in their
    // order (a name whose file is gone is marked missing), then the built-in
    // and folder files not listed yet, by name. Built-ins load whatever
    // state the folder is in.
    void loadSnapshots();

    QDir snapshotFolder() const { return m_folder; }
    QStringList snapshotFiles() const { return m_files; }
    QString version() const { return m_version; }

    // The stack bookkeeping of one module's apply (before it writes) and release.
    void moduleApplied(Snapshot::Module* module, int sectionType, int deck);
    void moduleReleased(Snapshot::Module* module, int sectionType, int deck);
    // Takes every module of the snapshot out of the stacks, writing nothing.
    void forgetModules(const Snapshot* snapshot);
    // Bottom first; empty for a section or deck out of range.
    std::vector<Snapshot::Module*> stack(int sectionType, int deck) const;
    bool isConstructing() const { return m_constructing.load(std::memory_order_acquire); }
    vyr::ref_ptr<Snapshot> initialState() const { return m_initialState; }
    vyr::ref_ptr<RefcountedStateNode> list() const;
    QStringList missingNames() const { return m_missingNames; }
    // "<folder>/snap<n>" with the first n that is no folder file, no node of
    // List, no built-in and no missing name.
    QString newSnapshotPath() const;
    // Deletes the snapshot at that index of List's child list: released,
    // its Active path written to DeletedProperty, its own folder file removed
    // (a built-in only leaves the list).
    void removeSnapshot(int index);
    // The three actions (also run by their trigger properties).
    bool addSnapshot();
    bool duplicateSnapshot(int index);
    // Builds, lists and builds out a snapshot of List (the factory's and the
    // loader's path); null for an unsafe or taken name.
    vyr::ref_ptr<Snapshot> makeListSnapshot(const QByteArray& name);

protected:
    void stateChanged(Property* property) override;

private:
    Snapshot* snapshotAt(int index) const;
    void setActionsEditable(bool on);
    void created();
    std::vector<Snapshot::Module*>* stackOf(int sectionType, int deck);
    void readInto(Snapshot* snapshot, const QString& filePath);

    vyr::weak_ref<ZorletTimer> m_timer;
    const QString m_version;
    QDir m_folder;
    QStringList m_files;
    std::atomic<bool> m_constructing{true};
    std::vector<Snapshot::Module*> m_stacks[Snapshot::SectionCount][Snapshot::DeckCount];
    vyr::ref_ptr<Snapshot> m_initialState;
    StateMap* const m_map;
    vyr::ref_ptr<RefcountedStateNode> m_list;
    vyr::ref_ptr<Property> m_listChildren;
    std::unique_ptr<Snapshot::SnapShotFactory> m_factory;
    std::vector<vyr::ref_ptr<Snapshot>> m_snapshots; // creation order
    QStringList m_missingNames;
    vyr::ref_ptr<Property> m_newSnapshot;
    vyr::ref_ptr<Property> m_addSnapshot;
    vyr::ref_ptr<Property> m_deleteSnapshot;
    vyr::ref_ptr<Property> m_duplicateSnapshot;
    vyr::ref_ptr<Property> m_currentSnapshot;
    vyr::ref_ptr<Property> m_deletedProperty;
};
