/*
 * Wraps a named inter-process mutex in a QObject. Both factories obtain the handle first and build
 * the object only when that worked, so lock() and unlock() use the handle without a null check.
 * The detailed results of the handle are reduced to true or false, and what the result cannot tell
 * goes to the log.
 */
#include "state/NamedLock.h"

#include "platform/PosixIpc.h"

#include <QDebug>

namespace Zorlet {

NamedLock::NamedLock(const QString& name, std::unique_ptr<vyr::platform::PosixMutex> handle, QObject* parent)
    : QObject(parent), m_name(name), m_handle(std::move(handle))
{
}

NamedLock::~NamedLock() = default;

NamedLock* NamedLock::create(const QString& name, QObject* parent)
{
    int error = 0;
    std::unique_ptr<vyr::platform::PosixMutex> handle = vyr::platform::PosixMutex::create(name, &error);
    if (!handle) {
        qWarning() << Q_FUNC_INFO << "Cannot create mutex" << name << vyr::platform::errorText(error);
        return nullptr;
    }
    // With a null parent the caller must delete the lock; otherwise QObject parentage does.
    return new NamedLock(name, std::move(handle), parent);
}

NamedLock* NamedLock::attach(const QString& name, QObject* parent)
{
    int error = 0;
    std::unique_ptr<vyr::platform::PosixMutex> handle = vyr::platform::PosixMutex::open(name, &error);
    if (!handle) {
        qWarning() << Q_FUNC_INFO << "Cannot attach mutex" << name << vyr::platform::errorText(error);
        return nullptr;
    }
    return new NamedLock(name, std::move(handle), parent);
}

bool NamedLock::lock()
{
    return lock(-1);
}

bool NamedLock::lock(int ms)
{
    switch (m_handle->lock(ms)) {
    case vyr::platform::PosixMutex::Locked:
        return true;
    case vyr::platform::PosixMutex::Recovered:
        // The caller now holds the mutex and must unlock it as usual. The return value is the same
        // as for a normal lock, so only the log shows that the guarded data may need checking.
        qWarning() << Q_FUNC_INFO << "mutex" << m_name
                   << "taken over from a holder that ended without releasing it";
        return true;
    case vyr::platform::PosixMutex::TimedOut:
        // Not logged, since running out of time is an ordinary outcome of a limited wait: lock(0)
        // on a mutex held by another thread ends here.
        return false;
    case vyr::platform::PosixMutex::Failed:
        break;
    }
    // Reached only through Failed; the other cases have returned.
    qWarning() << Q_FUNC_INFO << "mutex" << m_name << "could not be taken";
    return false;
}

void NamedLock::unlock()
{
    if (!m_handle->unlock())
        qWarning() << Q_FUNC_INFO << "mutex" << m_name << "released by a thread that does not hold it";
}

} // namespace Zorlet
