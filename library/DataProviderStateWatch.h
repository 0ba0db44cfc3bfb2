#pragma once
// How a library location announces that its source changed (a drive came or
// went, the music folder moved, the iTunes library was rewritten, a folder
// turned out to have children). A provider and all its clones share one
// watch through a QSharedPointer; subclasses add what they observe.
//
// dataUpdated may be emitted on any thread; receivers on the main thread get
// it queued (DeviceMonitor::eStatus is a registered meta type).

#include "library/DeviceMonitor.h"

#include <QObject>
#include <QString>

class StateMap;

class DataProviderStateWatch : public QObject
{
    Q_OBJECT

public:
    explicit DataProviderStateWatch(QObject* parent = nullptr);
    ~DataProviderStateWatch() override;

    // A watch that follows properties takes them from the map here; called
    // once on the main thread when the browser builds its providers.
    virtual void setStateMap(StateMap* map);

signals:
    void dataUpdated(DeviceMonitor::eStatus status, const QString& path);
};
