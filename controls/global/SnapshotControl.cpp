/*
 * Turns three trigger properties and the saved child list into snapshot nodes and files, and keeps
 * the per-deck stacks of applied modules. The constructor builds the initial snapshot while
 * m_constructing is true, which keeps triggers, list entries and stack captures quiet.
 * setSnapshotFolder has to run before loadSnapshots, which matches saved names with files. Adding,
 * duplicating, loading and the list factory share makeListSnapshot, so a name is checked in one
 * place. m_snapshots owns the listed snapshots, while the stacks hold plain pointers to their
 * modules.
 */
#include "controls/global/SnapshotControl.h"

#include "controls/ControlValues.h"
#include "core/ZorletTimer.h"
#include "state/ChildList.h"
#include "state/RefcountedStateNode.h"
#include "state/StateMap.h"
#include "state/UserMessages.h"
#include "translators/ChildListTranslator.h"

#include "state/PropertyUtilities.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/IntegerTranslator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <iterator>
#include <limits>

// Builds the snapshot a child-list value adds with the entry "UNKNOWN".
class Snapshot::SnapShotFactory : public ChildListTranslator::ChildFactory
{
public:
    // The control is held weakly, so a list change that arrives while it is going away finds null
    // instead of a dead object.
    SnapShotFactory(Property* children, SnapshotControl* control) : ChildFactory(children, false), m_control(control)
    {
    }
    State createChild(const QByteArray& name, const QByteArray& type) override
    {
        if (type != "UNKNOWN")
            return State();
        // The base calls this for names new to the list only; a name that
        // already has a node, or an unsafe one, builds nothing.
        vyr::ref_ptr<SnapshotControl> control = m_control.lock();
        // During construction a list entry builds nothing; saved names get their snapshots later
        // from loadSnapshots.
        if (control && !control->isConstructing())
            control->makeListSnapshot(name);
        // The node is made as a side effect through makeListSnapshot, which adds it to the list
        // itself, so the returned state is empty on every path.
        return State();
    }

private:
    vyr::weak_ref<SnapshotControl> m_control;
};

// The order matters: the list node and its factory come first, then the initial snapshot is
// applied, and only then does m_constructing drop. Without a map, m_deletedProperty stays null and
// removeSnapshot skips that write.
SnapshotControl::SnapshotControl(ZorletTimer* timer, const QString& version, vyr::INode* parent,
                                 const QByteArray& name, StateMap* map)
    : ZorletNode(parent, name, map), m_timer(timer), m_version(version), m_map(map)
{
    using controlvalue::F;
    using controlvalue::O;
    createPropertyFlags(m_newSnapshot, "NewSnapshot", makeTriggerActionState(0, 0, "", "Snapshot Created"), F);
    createPropertyFlags(m_addSnapshot, "AddSnapshot", makeTriggerActionState(0, 0, "", "Snapshot Added"), O | F);
    createPropertyFlags(m_deleteSnapshot, "DeleteSnapshot", makeTriggerActionState(0, 0, "", "Snapshot Deleted"),
                        O | F);
    createPropertyFlags(m_duplicateSnapshot, "DuplicateSnapshot",
                        makeTriggerActionState(0, 0, "", "Snapshot Duplicated"), O | F);
    createPropertyFlags(m_currentSnapshot, "CurrentSnapshot",
                        makeIntegerState(-1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
                        F);
    if (map)
        m_deletedProperty = map->property("/Engine/ControllerDevicesControl/DeletedProperty");
    m_list = new RefcountedStateNode(this, "List", map);
    addChild(m_list.get());
    m_listChildren = m_list->childrenProperty();
    if (m_listChildren)
        m_factory.reset(new Snapshot::SnapShotFactory(m_listChildren.get(), this));
    // Its modules form the bottom of every stack, pushed without capture or
    // marks while the control is still constructing.
    m_initialState = new Snapshot(timer, this, "InitialState", map, true, this);
    m_initialState->idle();
    m_initialState->captureAll();
    m_initialState->applyGroups();
    qDebug().noquote() << "Initial Snapshot path:" << QString::fromUtf8(m_initialState->path());
    // The release store pairs with the acquire load in isConstructing, so a thread that sees false
    // also sees everything built before it. From here on moduleApplied captures and marks, and
    // stateChanged reacts to triggers.
    m_constructing.store(false, std::memory_order_release);
    m_initialState->ownerBuilt();
}

// Tears down in dependency order: notifications stop, the factory lets go of the list property,
// the snapshots leave the control, and the stacks are emptied before the initial snapshot, whose
// modules they point to, is dropped.
SnapshotControl::~SnapshotControl()
{
    stopObserving();
    if (m_factory)
        m_factory->detachFromProperty();
    m_factory.reset();
    for (vyr::ref_ptr<Snapshot>& s : m_snapshots)
        s->leaveControl();
    m_snapshots.clear();
    // The stacks go without a write: the settings stay as they are.
    for (auto& section : m_stacks)
        for (std::vector<Snapshot::Module*>& s : section)
            s.clear();
    m_initialState = nullptr;
}

// The one range check for the stacks. Both indexes count from 0, and null means out of range, so
// callers have to test the result before using it.
std::vector<Snapshot::Module*>* SnapshotControl::stackOf(int sectionType, int deck)
{
    if (sectionType < 0 || sectionType >= Snapshot::SectionCount || deck < 0 || deck >= Snapshot::DeckCount)
        return nullptr;
    return &m_stacks[sectionType][deck];
}

// Returns a copy, so a caller can walk it while applies and releases change the real stack. The
// const_cast only reuses the range check and modifies nothing.
std::vector<Snapshot::Module*> SnapshotControl::stack(int sectionType, int deck) const
{
    return const_cast<SnapshotControl*>(this)->stackOf(sectionType, deck)
               ? m_stacks[sectionType][deck]
               : std::vector<Snapshot::Module*>();
}

// Example: with [I] on the stack, applying A captures I, marks it MarkOver and gives [I, A].
// Applying B then finds two entries, so nothing is captured, A is marked MarkOver and the stack
// becomes [I, A, B]. The capture has to come before the new module writes, or the bottom would
// record the new settings instead of the old ones.
void SnapshotControl::moduleApplied(Snapshot::Module* module, int sectionType, int deck)
{
    std::vector<Snapshot::Module*>* s = stackOf(sectionType, deck);
    if (!s || !module)
        return;
    if (!isConstructing()) {
        // The bottom records the settings of the moment just before the
        // first snapshot takes this section over.
        if (s->size() == 1)
            s->front()->capture();
        if (!s->empty())
            s->back()->setMark(Snapshot::MarkOver);
    }
    s->push_back(module);
}

// Only releasing the module on top writes settings. With [I, A, B], releasing B marks A active and
// applies it, leaving [I, A]; releasing A instead finds B above it, so A is just taken out and
// nothing is written.
void SnapshotControl::moduleReleased(Snapshot::Module* module, int sectionType, int deck)
{
    std::vector<Snapshot::Module*>* s = stackOf(sectionType, deck);
    if (!s || !module)
        return;
    const auto last = std::find(s->rbegin(), s->rend(), module);
    // Turns the reverse iterator into an index from the bottom: for B in [I, A, B] the distance to
    // rend is 3, which gives 2. A module that is not in the stack gives 0, and the top > 0 test
    // then prevents any write.
    const size_t top = last == s->rend() ? 0 : size_t(std::distance(last, s->rend()) - 1);
    if (s->size() == top + 1 && top > 0) {
        Snapshot::Module* below = (*s)[top - 1];
        below->setMark(Snapshot::MarkActive);
        below->apply(false);
    }
    const auto first = std::find(s->begin(), s->end(), module);
    if (first != s->end()) {
        s->erase(first);
        module->setMark(Snapshot::MarkOn);
    }
}

// The stacks hold plain pointers, so a snapshot's modules have to be out of them before the
// snapshot is destroyed. This removes every occurrence in every section and deck, and sets no
// marks on the modules left behind.
void SnapshotControl::forgetModules(const Snapshot* snapshot)
{
    for (auto& section : m_stacks)
        for (std::vector<Snapshot::Module*>& s : section)
            s.erase(std::remove_if(s.begin(), s.end(),
                                   [snapshot](Snapshot::Module* m) { return m->snapshot() == snapshot; }),
                    s.end());
}

// The folder is kept even if it cannot be created; loadSnapshots then warns and goes on with the
// built-ins alone.
void SnapshotControl::setSnapshotFolder(const QDir& folder)
{
    m_folder = folder;
    if (!m_folder.exists() && !QDir().mkpath(m_folder.absolutePath()))
        qWarning().noquote() << "SnapshotControl: could not create the snapshot folder"
                             << QDir::toNativeSeparators(m_folder.absolutePath());
}

vyr::ref_ptr<RefcountedStateNode> SnapshotControl::list() const
{
    return m_list;
}

// The name doubles as the key in the list, so an unsafe or taken one is refused with a warning and
// null, which callers have to handle. The node joins the list before idle is called, and
// m_snapshots then keeps a reference until removal or destruction.
vyr::ref_ptr<Snapshot> SnapshotControl::makeListSnapshot(const QByteArray& name)
{
    if (!m_list || !Snapshot::isSafeName(QString::fromUtf8(name)) || m_list->hasChild(name)) {
        qWarning().noquote() << "SnapshotControl: refused the snapshot name" << QString::fromUtf8(name);
        return nullptr;
    }
    vyr::ref_ptr<ZorletTimer> timer = m_timer.lock();
    vyr::ref_ptr<Snapshot> snapshot(new Snapshot(timer.get(), m_list.get(), name.toStdString(), m_map, false, this));
    m_list->addChild(snapshot.get());
    snapshot->idle();
    m_snapshots.push_back(snapshot);
    return snapshot;
}

// The path is recorded before reading, so it is known whatever the read yields; duplicateSnapshot
// and removeSnapshot later work from it.
void SnapshotControl::readInto(Snapshot* snapshot, const QString& filePath)
{
    snapshot->setSourceFile(filePath);
    snapshot->readFile(filePath, m_version);
}

// Works in two passes: saved names first, in their saved order, then the files no saved name
// claimed. The folder has to be set beforehand, because a default QDir stands for the working
// directory.
void SnapshotControl::loadSnapshots()
{
    m_files.clear();
    const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase;
    const QStringList builtIns = QDir(QStringLiteral(":/BuildInSnapShots")).entryList(QDir::Files, order);
    qDebug() << "Buildin Snapshots:" << builtIns;
    for (const QString& name : builtIns)
        m_files << QStringLiteral(":/BuildInSnapShots/") + name;
    if (m_folder.exists()) {
        const QString folder = m_folder.absolutePath();
        for (const QString& name : m_folder.entryList(QDir::Files, order))
            m_files << folder + QLatin1Char('/') + name;
    } else {
        qWarning().nospace() << "SnapshotControl: Zorlet was not able to find the folder '"
                             << m_folder.absolutePath() << "'";
    }
    if (!m_list)
        return;
    // File name -> path; a folder file does not replace a built-in of its name.
    QStringList pending = m_files;
    // Removes the match from pending, so each file serves one snapshot and the rest are the
    // unlisted ones. Built-ins were added first, so on equal names the built-in is taken and the
    // folder file stays for the second pass.
    auto takeFile = [&pending](const QString& name) {
        for (int i = 0; i < pending.size(); ++i) {
            if (pending[i].section(QLatin1Char('/'), -1) == name)
                return pending.takeAt(i);
        }
        return QString();
    };

    // The engine state keeps List's children as its saved node elements, in
    // their order: restoring the node (not its subtree) lists their names.
    // Each snapshot's own values come with its leaves as they are built.
    m_list->restoreState(false, nullptr);
    // A separate list of names is walked because the loop itself changes the child list, by
    // removing unsafe names and adding nodes.
    const QStringList saved = m_listChildren ? ChildList::names(m_listChildren->state()) : QStringList();
    for (const QString& name : saved) {
        if (!Snapshot::isSafeName(name)) {
            qWarning().noquote() << "SnapshotControl: refused the listed snapshot name" << name;
            ChildList::removeAll(m_listChildren.get(), name.toUtf8());
            continue;
        }
        // A name saved twice is already a child the second time and is passed over quietly,
        // without the warning makeListSnapshot would log.
        vyr::ref_ptr<Snapshot> snapshot = m_list->hasChild(name.toUtf8())
                                              ? vyr::ref_ptr<Snapshot>()
                                              : makeListSnapshot(name.toUtf8());
        if (!snapshot)
            continue;
        const QString file = takeFile(name);
        if (!file.isEmpty() && Snapshot::isSnapshotFile(file, m_version)) {
            readInto(snapshot.get(), file);
        } else {
            // The node stays in the list without its file. Its name goes into m_missingNames, so
            // newSnapshotPath does not hand it out again. A file that isSnapshotFile rejects ends
            // up here too.
            if (m_map)
                controlvalue::setOn(m_map->property(snapshot->leafPath("FileMissing")), true);
            m_missingNames << name;
        }
    }
    for (const QString& file : pending) {
        if (!Snapshot::isSnapshotFile(file, m_version))
            continue;
        QString name = file.section(QLatin1Char('/'), -1);
        // A folder file named like a listed node is listed under the next
        // free name.
        for (int n = 2; m_list->hasChild(name.toUtf8()); ++n)
            name = file.section(QLatin1Char('/'), -1) + QLatin1Char('_') + QString::number(n);
        vyr::ref_ptr<Snapshot> snapshot = makeListSnapshot(name.toUtf8());
        if (snapshot)
            readInto(snapshot.get(), file);
    }
}

// The index counts names in the child list, not entries of m_snapshots, which are in creation
// order, so the lookup goes through the name. A negative index, one past the end, or a name
// without a Snapshot node gives null.
Snapshot* SnapshotControl::snapshotAt(int index) const
{
    if (!m_list || !m_listChildren || index < 0)
        return nullptr;
    const QStringList names = ChildList::names(m_listChildren->state());
    if (index >= names.size())
        return nullptr;
    for (vyr::INode* c : m_list->childrenNamed(names[index].toUtf8()))
        if (auto* s = dynamic_cast<Snapshot*>(c))
            return s;
    return nullptr;
}

// Example: if snap1 is a file in the folder and snap2 is a listed node, the result ends in snap3.
// The file is not created here, so the name is not reserved.
QString SnapshotControl::newSnapshotPath() const
{
    const QString folder = m_folder.absolutePath();
    for (int i = 1;; ++i) {
        const QString name = QStringLiteral("snap%1").arg(i);
        if (m_missingNames.contains(name) || (m_list && m_list->hasChild(name.toUtf8()))
            || QFile::exists(QStringLiteral(":/BuildInSnapShots/") + name))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        if (!QFileInfo::exists(path))
            return path;
    }
}

void SnapshotControl::setActionsEditable(bool on)
{
    controlvalue::setEditable(m_addSnapshot, on);
    controlvalue::setEditable(m_deleteSnapshot, on);
    controlvalue::setEditable(m_duplicateSnapshot, on);
}

void SnapshotControl::created()
{
    controlvalue::setOn(m_newSnapshot, true);
}

// The node name is the last part of the path, because loadSnapshots later pairs saved names with
// files by exactly that part. The settings are captured before the file is written.
bool SnapshotControl::addSnapshot()
{
    setActionsEditable(false);
    const QString path = newSnapshotPath();
    const QByteArray name = path.section(QLatin1Char('/'), -1).toUtf8();
    vyr::ref_ptr<Snapshot> snapshot = makeListSnapshot(name);
    bool ok = false;
    if (snapshot) {
        snapshot->captureAll();
        QString reason;
        ok = snapshot->writeFile(path, m_version, &reason);
        if (ok) {
            snapshot->setSourceFile(path);
        } else {
            // No file, no snapshot: the list stays as it was.
            snapshot->leaveControl();
            m_list->removeChildNode(snapshot.get());
            m_snapshots.erase(std::remove(m_snapshots.begin(), m_snapshots.end(), snapshot), m_snapshots.end());
            qWarning().noquote() << "SnapshotControl: the snapshot" << path << "could not be added";
            vyr::postUserMessage(QCoreApplication::translate("ZorletGUI", "The snapshot could not be saved as %1: %2.")
                                     .arg(path, reason));
        }
    }
    setActionsEditable(true);
    if (ok)
        created();
    return ok;
}

// Copies the source's file rather than capturing the current settings, so a snapshot without a
// source file cannot be duplicated.
bool SnapshotControl::duplicateSnapshot(int index)
{
    Snapshot* source = snapshotAt(index);
    if (!source || source->sourceFile().isEmpty())
        return false;
    QFile from(source->sourceFile());
    if (!from.open(QIODevice::ReadOnly))
        return false;
    // Reading one byte past the limit shows an oversized file without loading all of it: it yields
    // MaxFileSize + 1 bytes and is refused.
    const QByteArray bytes = from.read(Snapshot::MaxFileSize + 1);
    if (bytes.size() > Snapshot::MaxFileSize)
        return false;
    const QString target = newSnapshotPath();
    {
        // Exclusive creation: a file that appeared meanwhile is never replaced.
        QFile to(target);
        if (!to.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return false;
        // A partly written file is removed, or the next loadSnapshots would come across it in the
        // folder.
        if (to.write(bytes) != bytes.size() || !to.flush()) {
            to.close();
            to.remove();
            qWarning().noquote() << "SnapshotControl: could not duplicate into" << target;
            return false;
        }
    }
    // The actions are locked only after the last early return, so no failure above can leave them
    // locked.
    setActionsEditable(false);
    const QByteArray name = target.section(QLatin1Char('/'), -1).toUtf8();
    vyr::ref_ptr<Snapshot> snapshot = makeListSnapshot(name);
    if (snapshot) {
        readInto(snapshot.get(), target);
        // These are copied after the file is read, so the source's present values replace whatever
        // the file set. ActiveState is not among them, so the copy does not take over the source's
        // recall state.
        static const char* const leaves[] = {"Name",    "Latch",  "Swap",        "Key",   "FX",
                                             "EqKills", "EqKnobs", "Crossfader", "Volume", "Gain",
                                             "DeckSource1", "DeckA", "DeckSource2", "DeckB", "DeckSource3",
                                             "DeckC", "DeckSource4", "DeckD"};
        if (m_map)
            for (const char* leaf : leaves)
                copyPropertyValue(m_map, source->leafPath(leaf), snapshot->leafPath(leaf));
    }
    setActionsEditable(true);
    if (snapshot)
        created();
    return bool(snapshot);
}

void SnapshotControl::removeSnapshot(int index)
{
    // This reference keeps the snapshot alive after the list and m_snapshots have let go of it.
    vyr::ref_ptr<Snapshot> snapshot(snapshotAt(index));
    if (!snapshot)
        return;
    setActionsEditable(false);
    if (m_map)
        controlvalue::setOn(m_map->property(snapshot->leafPath("ActiveState")), false);
    if (m_deletedProperty)
        controlvalue::setText(m_deletedProperty, QString::fromUtf8(snapshot->leafPath("Active")));
    // Only the file this snapshot was read from or written to, and only
    // inside the folder: a built-in or a file elsewhere stays.
    const QString file = snapshot->sourceFile();
    // The trailing slash makes the prefix test exact: for the folder "/a/snaps", a file
    // "/a/snaps2/x" does not match. Built-in paths start with ":/" and fail it too.
    const QString folder = m_folder.absolutePath() + QLatin1Char('/');
    if (!file.isEmpty() && file.startsWith(folder) && Snapshot::isSafeName(file.mid(folder.size())))
        QFile::remove(file);
    snapshot->leaveControl();
    m_list->removeChildNode(snapshot.get());
    m_snapshots.erase(std::remove(m_snapshots.begin(), m_snapshots.end(), snapshot), m_snapshots.end());
    setActionsEditable(true);
}

// Reacts only to a trigger switched on; changes of presentation and anything during construction
// are ignored.
void SnapshotControl::stateChanged(Property* property)
{
    if (!property || isConstructing() || controlvalue::isPresentationChange(property))
        return;
    const bool add = property == m_addSnapshot.get();
    const bool del = property == m_deleteSnapshot.get();
    const bool dup = property == m_duplicateSnapshot.get();
    if ((!add && !del && !dup) || !controlvalue::isOn(vyr::ref_ptr<Property>(property)))
        return;
    vyr::ref_ptr<IntegerTranslator> current =
        m_currentSnapshot ? m_currentSnapshot->translator<IntegerTranslator>() : nullptr;
    // The selection is read now rather than in the job, so a change of CurrentSnapshot before the
    // idle runs does not redirect the action. Without a translator, -1 makes snapshotAt return
    // null and nothing happens.
    const int index = current ? current->value() : -1;
    auto job = [this, add, del, index] {
        if (add)
            addSnapshot();
        else if (del)
            removeSnapshot(index);
        else
            duplicateSnapshot(index);
    };
    const QCoreApplication* app = QCoreApplication::instance();
    vyr::ref_ptr<ZorletTimer> timer = m_timer.lock();
    if (!app || QThread::currentThread() == app->thread() || !timer) {
        job();
        return;
    }
    // Nodes and files are the main thread's: a controller's press waits for the idle.
    vyr::ref_ptr<SnapshotControl> hold(this);
    // The job captures a bare this, so hold travels with it to keep the control alive until it has
    // run.
    timer->postToIdle([hold, job] { job(); });
}
