#pragma once
// The base of the library's background tasks: a keyed piece of provider work
// that runs on a DataProviderWorkerPool thread (proc) and hands its result
// back on the pool's thread, normally the main thread (finish).
//
//   class ReadThing : public DataProviderWorker {
//       ReadThing(busy, IDataProvider* p) : DataProviderWorker(busy) { if (worthIt) init(key, p); }
//       void proc() override { clone()->cd(...); clone()->fetchFolders(m_found); }   // pool thread
//       void finish() override { model->insert(m_found); }                         // main thread
//   };
//   pool->start(new ReadThing(busy, provider));    // the pool owns it from here
//
// A worker that never calls init is never run. The work step touches the
// provider only through the clone taken by init, so the shared provider's
// current folder never moves. Construction, init, the hand-over and the
// deletion happen on the pool's thread; only proc runs elsewhere. Every
// worker counts one in the busy counter from construction to deletion.

#include "library/BusyCounterGuard.h"

#include <QObject>
#include <QRunnable>
#include <QString>

#include <atomic>
#include <memory>

class IDataProvider;

class DataProviderWorker : public QObject, public QRunnable
{
    Q_OBJECT

public:
    explicit DataProviderWorker(vyr::ref_ptr<Property> busyCounter);
    ~DataProviderWorker() override;

    // Pool thread: proc between the two log lines, then done.
    void run() final;

    const QString& key() const { return m_key; }
    // While set, the pool runs the worker and hands its result over.
    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }
    // The provider given to init; not owned. Rows a task creates name it.
    IDataProvider* provider() const { return m_provider; }
    // The worker's own copy of the provider, for the work step; owned.
    IDataProvider* clone() const { return m_clone.get(); }

    // One debug line: the message, the key and the local time.
    void log(const QString& message) const;

    // Tasks inside their work step at this moment, over every pool.
    static int runningTaskCount();

signals:
    void done(DataProviderWorker* worker);

protected:
    // Sets the key and takes the provider's clone; a null provider, or one
    // that gives no clone, leaves the worker uninitialised.
    void init(const QString& key, IDataProvider* provider);
    // A kind whose work failed clears its flag in proc to skip its hand-over.
    void clearInitialized() { m_initialized.store(false, std::memory_order_release); }

    // The work step, on a pool thread.
    virtual void proc() = 0;
    // The hand-over, on the pool's thread, only while still initialised.
    virtual void finish() = 0;

private:
    friend class DataProviderWorkerPool;

    BusyCounterGuard m_busy;
    QString m_key;
    IDataProvider* m_provider = nullptr;
    std::unique_ptr<IDataProvider> m_clone;
    std::atomic<bool> m_initialized{false};
    // Set by the pool's forgetTask; read and written on the pool's thread only.
    bool m_forgotten = false;
    // Waits (briefly) until run has left emit done: the queued hand-over can
    // arrive while the pool thread is still inside the emission, which reads
    // the worker. Called by the pool before the hand-over and the deletion.
    void awaitRunEnd() const;

    // Published by the pool before the hand-off to a pool thread and by run
    // as its very last step, so each side sees what the other wrote (also
    // for ThreadSanitizer, which does not see the hand-offs inside Qt).
    std::atomic<bool> m_handedToThread{false};
    std::atomic<bool> m_runEnded{false};
    // Set by the pool as it ends or forgets the worker: the work's waits for
    // a folder that stopped answering give up (FolderCall).
    std::atomic<bool> m_giveUp{false};
};
