/*
 * Keeps one process-wide list of texts for the user and a list of calls to run once they are
 * taken, both behind one mutex. Posting fills the lists, and taking swaps both out in a single
 * locked step. An atomic flag lets a frequent poller skip the lock.
 */
#include "state/UserMessages.h"

#include <QDebug>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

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

// What runs once the messages waiting now are taken.
std::vector<std::function<void()>>& takenCalls()
{
    static std::vector<std::function<void()>> calls;
    return calls;
}

// Mirrors queue().isEmpty(); written under the lock, read without it.
std::atomic<bool> waiting{false};

} // namespace

void postUserMessage(const QString& text)
{
    postUserMessage(text, nullptr);
}

void postUserMessage(const QString& text, std::function<void()> whenTaken)
{
    qWarning().noquote() << text;
    std::lock_guard<std::mutex> hold(queueLock());
    QStringList& pending = queue();
    // A text already waiting counts as queued even when the list is full, so its whenTaken is
    // still kept.
    const bool queued = pending.contains(text) || pending.size() < MaxPendingUserMessages;
    if (queued && !pending.contains(text))
        pending.append(text);
    if (queued && whenTaken)
        takenCalls().push_back(std::move(whenTaken));
    waiting.store(!pending.isEmpty(), std::memory_order_release);
}

QStringList takeUserMessages()
{
    QStringList taken;
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> hold(queueLock());
        taken.swap(queue());
        calls.swap(takenCalls());
        waiting.store(false, std::memory_order_release);
    }
    // Run outside the lock, so that a call may itself post a message without deadlocking.
    for (const auto& call : calls)
        call();
    return taken;
}

bool userMessagesWaiting() noexcept
{
    return waiting.load(std::memory_order_acquire);
}

} // namespace vyr
