#include "platform/AutoResetEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vyr::platform {

AutoResetEvent::AutoResetEvent() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

AutoResetEvent::~AutoResetEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void AutoResetEvent::signal() noexcept
{
    if (m_fd < 0)
        return;
    const uint64_t one = 1;
    // EAGAIN only when the counter is saturated, which still reads as signalled.
    [[maybe_unused]] ssize_t n = ::write(m_fd, &one, sizeof one);
}

bool AutoResetEvent::consume() noexcept
{
    if (m_fd < 0)
        return false;
    uint64_t count = 0;
    return ::read(m_fd, &count, sizeof count) == ssize_t(sizeof count) && count > 0;
}

} // namespace vyr::platform
