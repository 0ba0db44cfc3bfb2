/*
 * Carries one task through its work step on a pool thread. init takes the clone and marks the
 * worker ready, run calls proc and then emits done, and atomic flags order the memory between the
 * pool's thread and the working one.
 */
#include "library/DataProviderWorker.h"

#include "library/FolderCall.h"
#include "library/IDataProvider.h"

#include <QDateTime>
#include <QDebug>

#include <thread>

namespace {

// Only feeds the log lines.
std::atomic<int> s_runningTasks{0};

} // namespace

DataProviderWorker::DataProviderWorker(vyr::ref_ptr<Property> busyCounter) : m_busy(std::move(busyCounter))
{
    // The pool deletes its workers on its own thread, after the hand-over.
    setAutoDelete(false);
}

DataProviderWorker::~DataProviderWorker() = default;

void DataProviderWorker::init(const QString& key, IDataProvider* provider)
{
    if (!provider)
        return;
    m_key = key;
    log(QStringLiteral("Task initialized"));
    m_provider = provider;
    m_clone.reset(provider->clone());
    m_initialized.store(m_clone != nullptr, std::memory_order_release);
}

void DataProviderWorker::run()
{
    // The value is ignored; the acquire pairs with the pool's release store, making init's writes
    // visible here.
    m_handedToThread.load(std::memory_order_acquire);
    // fetch_add returns the count before the change, so the first task logs 1.
    const int started = s_runningTasks.fetch_add(1) + 1;
    log(QStringLiteral("Task started. Working threads: %1").arg(started));
    {
        // Scoped to end with proc, before done is emitted.
        const FolderCallGiveUp giveUp(&m_giveUp);
        proc();
    }
    const int left = s_runningTasks.fetch_sub(1) - 1;
    log(QStringLiteral("Task finished. Working threads: %1").arg(left));
    emit done(this);
    // Nothing touches the worker after this store: the pool may delete it.
    m_runEnded.store(true, std::memory_order_release);
}

void DataProviderWorker::awaitRunEnd() const
{
    // Spins instead of blocking, since after done only run's last steps remain.
    while (!m_runEnded.load(std::memory_order_acquire))
        std::this_thread::yield();
}

void DataProviderWorker::log(const QString& message) const
{
    qDebug() << message << m_key
             << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

int DataProviderWorker::runningTaskCount()
{
    return s_runningTasks.load();
}
