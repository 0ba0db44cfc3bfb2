#include "state/UserMessages.h"

#include <QDebug>

#include <atomic>
#include <mutex>

namespace vyr {

namespace {

std::mutex& queueLock()
{
    static std::mutex lock;
    return lock;
}

QStringList& queue()
{
    static QStringList pending;
    return pending;
}

// Mirrors queue().isEmpty(); written under the lock, read without it.
std::atomic<bool> waiting{false};

} // namespace

void postUserMessage(const QString& text)
{
    qWarning().noquote() << text;
    std::lock_guard<std::mutex> hold(queueLock());
    QStringList& pending = queue();
    if (pending.size() < MaxPendingUserMessages && !pending.contains(text))
        pending.append(text);
    waiting.store(!pending.isEmpty(), std::memory_order_release);
}

QStringList takeUserMessages()
{
    std::lock_guard<std::mutex> hold(queueLock());
    QStringList taken;
    taken.swap(queue());
    waiting.store(false, std::memory_order_release);
    return taken;
}

bool userMessagesWaiting() noexcept
{
    return waiting.load(std::memory_order_acquire);
}

} // namespace vyr
