#pragma once
// Runs DataProviderWorkers: at most one per key at a time, at most 10 at
// once, each handed back to this object's thread when its work is done.
//
//   DataProviderWorkerPool pool(model);          // one per browser model
//   if (pool.start(worker)) running = worker;    // owns the worker either way
//   pool.forgetTask(running);                    // results no longer wanted
//
// Everything but the work step runs on the thread the pool lives on (the
// main thread). A forgotten worker frees its key at once, gives up its
// folder calls (FolderCall), runs on to its end, and is deleted without its
// hand-over. The destructor tells the tasks still running to give up their
// folder calls too, waits for them at most EndWaitMs and deletes every
// worker not yet handed back, without hand-over; what is still running then
// is logged and kept, with its threads, to the end of the process.

#include <QObject>
#include <QSet>
#include <QString>

class DataProviderWorker;
class QThreadPool;

class DataProviderWorkerPool : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxThreads = 10;
    // How long the destructor waits for the tasks still running.
    static constexpr int EndWaitMs = 2000;

    explicit DataProviderWorkerPool(QObject* parent = nullptr);
    ~DataProviderWorkerPool() override;

    // True when the worker went to a pool thread. An uninitialised worker is
    // deleted silently, one whose key is running with a warning; false then.
    bool start(DataProviderWorker* worker);
    // Frees the worker's key, drops its hand-over and gives up the folder
    // call it waits for; it runs on to its end. A worker this pool does not
    // hold is left alone.
    void forgetTask(DataProviderWorker* worker);

    bool isRunning(const QString& key) const { return m_runningKeys.contains(key); }
    // Workers started and not yet handed back.
    int pendingCount() const { return m_workers.size(); }

private slots:
    void taskFinished(DataProviderWorker* worker);

private:
    QThreadPool* m_threads;
    QSet<QString> m_runningKeys;
    QSet<DataProviderWorker*> m_workers;
};
