#pragma once
// The node "Snapshots" below "/Engine": the saved deck and mixer settings
// the user recalls. The engine root creates it, gives it the snapshot folder
// and lets it list the snapshots: the built-in ones under
// ":/BuildInSnapShots/" and the files of the folder. For now it keeps that
// list (snapshotFiles) and builds no snapshot nodes. Main thread.

#include "core/ZorletNode.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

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

private:
    vyr::weak_ref<ZorletTimer> m_timer;
    const QString m_version;
    QDir m_folder;
    QStringList m_files;
};
