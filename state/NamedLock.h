#pragma once
// A mutex shared by name with other processes of the same user, for guarding
// data that two programs exchange (see SharedMemoryHandler).
//
//   Zorlet::NamedLock* lock = Zorlet::NamedLock::create("DeckView", this);
//   if (lock && lock->lock(100)) { ...; lock->unlock(); }
//
// Created by create() (the side that owns the name: the name goes when this
// object does) or attach() (a side that opens an existing name). A thread may
// take the lock again while it holds it, and releases it as often. When a
// holder dies, the next taker gets the lock and a warning: the data it guards
// may be half written. Safe to use from any thread.

#include <QObject>
#include <QString>

#include <memory>

namespace vyr {
namespace platform {
class PosixMutex;
}
} // namespace vyr

namespace Zorlet {

class NamedLock : public QObject
{
    Q_OBJECT
public:
    // Creates the named mutex, or opens it when it exists; null (with a
    // warning) when neither works.
    static NamedLock* create(const QString& name, QObject* parent = nullptr);
    // Opens an existing named mutex; null (with a warning) when there is none.
    static NamedLock* attach(const QString& name, QObject* parent = nullptr);
    ~NamedLock() override;

    // Waits without limit; false (logged) when the lock could not be taken.
    [[nodiscard]] bool lock();
    // Waits at most ms milliseconds (without limit when negative, only tries
    // with 0); true when the lock was taken.
    [[nodiscard]] bool lock(int ms);
    void unlock();

    const QString& name() const noexcept { return m_name; }

private:
    NamedLock(const QString& name, std::unique_ptr<vyr::platform::PosixMutex> handle, QObject* parent);

    const QString m_name;
    std::unique_ptr<vyr::platform::PosixMutex> m_handle;
};

} // namespace Zorlet
