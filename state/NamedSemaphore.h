#pragma once
// A counting semaphore shared by name with other processes of the same user:
// one side wakes, the other waits, for example to say that new data lies in
// shared memory.
//
//   Zorlet::NamedSemaphore* ready = Zorlet::NamedSemaphore::create("DeckViewReady", this);
//   ready->wake();                       // producer
//   if (ready->lock(500)) consume();     // consumer
//
// The count starts at 0 and never passes MaximumCount. Created by create()
// (the side that owns the name: the name goes when this object does) or
// attach(). Safe to use from any thread.

#include <QObject>
#include <QString>

#include <memory>

namespace vyr {
namespace platform {
class PosixSemaphore;
}
} // namespace vyr

namespace Zorlet {

class NamedSemaphore : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaximumCount = 1000;

    // Creates the named semaphore with count 0, or opens it when it exists;
    // null (with a warning) on failure.
    static NamedSemaphore* create(const QString& name, QObject* parent = nullptr);
    // Opens an existing named semaphore; null (with a warning) when there is none.
    static NamedSemaphore* attach(const QString& name, QObject* parent = nullptr);
    ~NamedSemaphore() override;

    // Takes one count, waiting at most ms milliseconds (without limit when
    // negative, only testing with 0); true when it was taken.
    bool lock(int ms);
    // Raises the count by one; a warning when it cannot (at the maximum).
    void wake();

    const QString& name() const noexcept { return m_name; }

private:
    NamedSemaphore(const QString& name, std::unique_ptr<vyr::platform::PosixSemaphore> handle, QObject* parent);

    const QString m_name;
    std::unique_ptr<vyr::platform::PosixSemaphore> m_handle;
};

} // namespace Zorlet
