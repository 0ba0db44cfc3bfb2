#include "state/UserMessages.h"

#include <QDebug>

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

} // namespace

void postUserMessage(const QString& text)
{
    qWarning().noquote() << text;
    std::lock_guard<std::mutex> hold(queueLock());
    QStringList& pending = queue();
    if (pending.size() < MaxPendingUserMessages && !pending.contains(text))
        pending.append(text);
}

QStringList takeUserMessages()
{
    std::lock_guard<std::mutex> hold(queueLock());
    QStringList taken;
    taken.swap(queue());
    return taken;
}

} // namespace vyr
