#include "controls/global/SnapshotControl.h"

#include "core/ZorletTimer.h"

#include <QDebug>

#include <algorithm>
#include <iterator>

SnapshotControl::SnapshotControl(ZorletTimer* timer, const QString& version, vyr::INode* parent,
                                 const QByteArray& name, StateMap* map)
    : ZorletNode(parent, name, map), m_timer(timer), m_version(version)
{
    // Its modules form the bottom of every stack, pushed without capture or
    // marks while the control is still constructing.
    m_initialState = new Snapshot(timer, this, "InitialState", map, true, this);
    m_initialState->idle();
    m_initialState->captureAll();
    m_initialState->applyGroups();
    qDebug().noquote() << "Initial Snapshot path:" << QString::fromUtf8(m_initialState->path());
    m_constructing.store(false, std::memory_order_release);
    m_initialState->ownerBuilt();
}

SnapshotControl::~SnapshotControl()
{
    stopObserving();
    // The stacks go without a write: the settings stay as they are.
    for (auto& section : m_stacks)
        for (std::vector<Snapshot::Module*>& s : section)
            s.clear();
    m_initialState = nullptr;
}

std::vector<Snapshot::Module*>* SnapshotControl::stackOf(int sectionType, int deck)
{
    if (sectionType < 0 || sectionType >= Snapshot::SectionCount || deck < 0 || deck >= Snapshot::DeckCount)
        return nullptr;
    return &m_stacks[sectionType][deck];
}

std::vector<Snapshot::Module*> SnapshotControl::stack(int sectionType, int deck) const
{
    return const_cast<SnapshotControl*>(this)->stackOf(sectionType, deck)
               ? m_stacks[sectionType][deck]
               : std::vector<Snapshot::Module*>();
}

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

void SnapshotControl::moduleReleased(Snapshot::Module* module, int sectionType, int deck)
{
    std::vector<Snapshot::Module*>* s = stackOf(sectionType, deck);
    if (!s || !module)
        return;
    const auto last = std::find(s->rbegin(), s->rend(), module);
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

void SnapshotControl::forgetModules(const Snapshot* snapshot)
{
    for (auto& section : m_stacks)
        for (std::vector<Snapshot::Module*>& s : section)
            s.erase(std::remove_if(s.begin(), s.end(),
                                   [snapshot](Snapshot::Module* m) { return m->snapshot() == snapshot; }),
                    s.end());
}

void SnapshotControl::setSnapshotFolder(const QDir& folder)
{
    m_folder = folder;
    if (!m_folder.exists() && !QDir().mkpath(m_folder.absolutePath()))
        qWarning().noquote() << "SnapshotControl: could not create the snapshot folder"
                             << QDir::toNativeSeparators(m_folder.absolutePath());
}

void SnapshotControl::loadSnapshots()
{
    m_files.clear();
    if (!m_folder.exists()) {
        qWarning().nospace() << "SnapshotControl: Zorlet was not able to find the folder '"
                             << m_folder.absolutePath() << "'";
        return;
    }
    const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase;
    const QStringList builtIns = QDir(QStringLiteral(":/BuildInSnapShots")).entryList(QDir::Files, order);
    qDebug() << "Buildin Snapshots:" << builtIns;
    for (const QString& name : builtIns)
        m_files << QStringLiteral(":/BuildInSnapShots/") + name;
    const QString folder = m_folder.absolutePath();
    for (const QString& name : m_folder.entryList(QDir::Files, order))
        m_files << folder + QDir::separator() + name;
}
