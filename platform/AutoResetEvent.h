#pragma once
// An auto-reset event over an eventfd: any thread signals it, one waiter
// polls its descriptor and consumes the signal. signal() and consume() are
// single system calls that never block, so the audio thread may use both.

namespace vyr::platform {

class AutoResetEvent
{
public:
    AutoResetEvent();
    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    bool isValid() const noexcept { return m_fd >= 0; }
    int fd() const noexcept { return m_fd; }
    void signal() noexcept;
    // Clears the event; true when it was signalled.
    bool consume() noexcept;

private:
    int m_fd = -1;
};

} // namespace vyr::platform
