#include "controls/global/SnapshotControl.h"

#include "core/ZorletTimer.h"

#include <QDebug>

SnapshotControl::SnapshotControl(ZorletTimer* timer, const QString& version, vyr::INode* parent,
                                 const QByteArray& name, StateMap* map)
    : ZorletNode(parent, name, map), m_timer(timer), m_version(version)
{
}

SnapshotControl::~SnapshotControl()
{
    stopObserving();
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
