#pragma once
// A named pipe that no reader can wait on for long: code that opens it for
// reading would wait for a writer for ever, so a watcher thread opens and
// closes its writing end whenever a reader has it open, which lets that
// reader go (it reads the end of the file), and counts each time it did.
// A test of code that must never open the pipe fails on the count instead
// of hanging.
//
//   testsupport::WatchedPipe pipe(folder + "/pipe.mp3");
//   ASSERT_TRUE(pipe.valid());
//   load(folder + "/pipe.mp3");
//   EXPECT_EQ(pipe.readersLetGo(), 0);
//
// The watcher looks every few milliseconds; a reader that opens and closes
// the pipe in between goes unseen. The pipe is removed at the end.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

class WatchedPipe
{
public:
    explicit WatchedPipe(std::string path) : m_path(std::move(path))
    {
        m_valid = ::mkfifo(m_path.c_str(), 0644) == 0;
        if (m_valid)
            m_watcher = std::thread([this] { watch(); });
    }

    ~WatchedPipe()
    {
        m_stop = true;
        if (m_watcher.joinable())
            m_watcher.join();
        if (m_valid)
            ::unlink(m_path.c_str());
    }

    WatchedPipe(const WatchedPipe&) = delete;
    WatchedPipe& operator=(const WatchedPipe&) = delete;

    bool valid() const { return m_valid; }
    const std::string& path() const { return m_path; }
    // How many times a reader had the pipe open (most likely waiting in open()).
    int readersLetGo() const { return m_letGo.load(); }

private:
    void watch()
    {
        while (!m_stop) {
            // Without a reader this fails at once (ENXIO); with one it
            // succeeds, and closing it again ends the reader's wait.
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                ++m_letGo;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string m_path;
    bool m_valid = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_letGo{0};
    std::thread m_watcher;
};

} // namespace testsupport
