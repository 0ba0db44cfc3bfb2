/*
 * Signals between processes through a semaphore found by name: wake() posts to it and lock() waits
 * to take what was posted. Unlike a mutex it has no owner, so the thread that wakes need not be
 * one that waited. As with NamedLock, an object is built only around a handle that was obtained,
 * and the factories return null otherwise.
 */
#include "state/NamedSemaphore.h"

#include "platform/PosixIpc.h"

#include <QDebug>

namespace Zorlet {

NamedSemaphore::NamedSemaphore(const QString& name, std::unique_ptr<vyr::platform::PosixSemaphore> handle,
                               QObject* parent)
    : QObject(parent), m_name(name), m_handle(std::move(handle))
{
}

NamedSemaphore::~NamedSemaphore() = default;

NamedSemaphore* NamedSemaphore::create(const QString& name, QObject* parent)
{
    int error = 0;
    std::unique_ptr<vyr::platform::PosixSemaphore> handle = vyr::platform::PosixSemaphore::create(name, 0, &error);
    if (!handle) {
        qWarning() << Q_FUNC_INFO << "Couldn't create semaphore:" << name << vyr::platform::errorText(error);
        return nullptr;
    }
    // The parent, when given, deletes the semaphore object; without one that is up to the caller.
    return new NamedSemaphore(name, std::move(handle), parent);
}

NamedSemaphore* NamedSemaphore::attach(const QString& name, QObject* parent)
{
    int error = 0;
    std::unique_ptr<vyr::platform::PosixSemaphore> handle = vyr::platform::PosixSemaphore::open(name, &error);
    if (!handle) {
        qWarning() << Q_FUNC_INFO << "Couldn't open semaphore:" << name << vyr::platform::errorText(error);
        return nullptr;
    }
    return new NamedSemaphore(name, std::move(handle), parent);
}

bool NamedSemaphore::lock(int ms)
{
    int error = 0;
    // Only Taken gives true. A timeout and a failed wait both give false, so a caller cannot tell
    // them apart by the result.
    switch (m_handle->wait(ms, &error)) {
    case vyr::platform::PosixSemaphore::Taken:
        return true;
    case vyr::platform::PosixSemaphore::TimedOut:
        // Each timeout writes a warning, unlike in NamedLock, so polling with short waits fills
        // the log.
        qWarning() << Q_FUNC_INFO << "Timeout while waiting for semaphore" << m_name;
        return false;
    case vyr::platform::PosixSemaphore::Failed:
        break;
    }
    return false;
}

void NamedSemaphore::wake()
{
    int error = 0;
    // MaximumCount goes along with every post. A refused post is logged but not reported to the
    // caller, who must not take a return from wake() as proof that a waiter was released.
    if (!m_handle->post(MaximumCount, &error))
        qWarning() << Q_FUNC_INFO << "Couldn't signal semaphore:" << m_name << vyr::platform::errorText(error);
}

} // namespace Zorlet
