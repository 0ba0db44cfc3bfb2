#include "library/DataProviderWorkerPool.h"

#include "library/DataProviderWorker.h"

#include "engine/KeepUntilExit.h"

#include <QDebug>
#include <QThreadPool>

#include <memory>

DataProviderWorkerPool::DataProviderWorkerPool(QObject* parent)
    : QObject(parent), m_threads(new QThreadPool(this))
{
    m_threads->setMaxThreadCount(maxThreads);
}

DataProviderWorkerPool::~DataProviderWorkerPool()
{
    // A task waiting for a folder that stopped answering (a share that
    // dropped out) gives the folder up; one still held after the wait is
    // left to end by itself, with the pool's threads and the workers, which
    // it still uses.
    for (DataProviderWorker* worker : qAsConst(m_workers))
        worker->m_giveUp.store(true, std::memory_order_release);
    if (!m_threads->waitForDone(EndWaitMs)) {
        QStringList keys;
        for (DataProviderWorker* worker : qAsConst(m_workers))
            if (!worker->m_runEnded.load(std::memory_order_acquire))
                keys << worker->key();
        qWarning("Quit: given up on the library tasks that did not end within %d ms: %s", EndWaitMs,
                 qPrintable(keys.join(QStringLiteral(", "))));
        m_threads->setParent(nullptr);
        keepUntilExit(std::unique_ptr<QThreadPool>(m_threads));
        for (DataProviderWorker* worker : qAsConst(m_workers)) {
            disconnect(worker, nullptr, this, nullptr);
            keepUntilExit(std::unique_ptr<DataProviderWorker>(worker));
        }
        return;
    }
    delete m_threads;
    // Their hand-overs are queued to this object and die with it; without
    // this their busy counts would never come back.
    for (DataProviderWorker* worker : qAsConst(m_workers)) {
        worker->awaitRunEnd();
        delete worker;
    }
}

bool DataProviderWorkerPool::start(DataProviderWorker* worker)
{
    if (!worker)
        return false;
    if (!worker->isInitialized()) {
        delete worker;
        return false;
    }
    if (!worker->key().isEmpty() && m_runningKeys.contains(worker->key())) {
        qWarning() << "DataProviderWorkerPool::start(). Data provider reader task was rejected" << worker->key();
        delete worker;
        return false;
    }
    connect(worker, &DataProviderWorker::done, this, &DataProviderWorkerPool::taskFinished);
    m_runningKeys.insert(worker->key());
    m_workers.insert(worker);
    worker->m_handedToThread.store(true, std::memory_order_release);
    m_threads->start(worker, 0);
    return true;
}

void DataProviderWorkerPool::forgetTask(DataProviderWorker* worker)
{
    if (!worker || !m_workers.contains(worker))
        return;
    if (!worker->m_forgotten)
        m_runningKeys.remove(worker->key());
    worker->m_forgotten = true;
    worker->clearInitialized();
    // Nobody wants its result: a folder call it waits for (a share that
    // stopped answering) is given up, so its pool thread is free for the
    // next task rather than held until the share answers.
    worker->m_giveUp.store(true, std::memory_order_release);
}

void DataProviderWorkerPool::taskFinished(DataProviderWorker* worker)
{
    if (!worker || !m_workers.remove(worker))
        return;
    worker->awaitRunEnd();
    // A forgotten worker's key may belong to a newer task by now.
    if (!worker->m_forgotten)
        m_runningKeys.remove(worker->key());
    if (worker->isInitialized())
        worker->finish();
    delete worker;
}
