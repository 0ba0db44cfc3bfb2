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
#include <vector>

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
    // Lists the built-in snapshots, then the folder's files, each by name.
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

private:
    std::vector<Snapshot::Module*>* stackOf(int sectionType, int deck);

    vyr::weak_ref<ZorletTimer> m_timer;
    const QString m_version;
    QDir m_folder;
    QStringList m_files;
    std::atomic<bool> m_constructing{true};
    std::vector<Snapshot::Module*> m_stacks[Snapshot::SectionCount][Snapshot::DeckCount];
    vyr::ref_ptr<Snapshot> m_initialState;
};
