#include "engine/TakeFileStream.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// As much as a file stream keeps before it writes.
constexpr size_t BufferBytes = 32768;

} // namespace

TakeFileStream::TakeFileStream(int fd, const juce::String& path) : m_fd(fd), m_path(path), m_buffer(BufferBytes) {}

TakeFileStream::~TakeFileStream()
{
    writeBuffer();
    ::close(m_fd);
}

void TakeFileStream::flush()
{
    if (writeBuffer() && ::fsync(m_fd) != 0 && m_error.isEmpty())
        m_error = std::strerror(errno);
}

bool TakeFileStream::setPosition(juce::int64 position)
{
    if (position == getPosition())
        return true;
    // Only what waits in the buffer goes out first: the disk is asked to
    // keep it at a flush alone, once for each update of the header.
    writeBuffer();
    const off_t at = ::lseek(m_fd, off_t(position), SEEK_SET);
    if (at < 0) {
        if (m_error.isEmpty())
            m_error = std::strerror(errno);
        return false;
    }
    m_position = at;
    return m_position == position;
}

juce::int64 TakeFileStream::getPosition()
{
    return m_position + juce::int64(m_used);
}

bool TakeFileStream::write(const void* data, size_t bytes)
{
    if (m_used + bytes > m_buffer.size() && !writeBuffer())
        return false;
    if (bytes >= m_buffer.size())
        return writeOut(static_cast<const char*>(data), bytes);
    std::memcpy(m_buffer.data() + m_used, data, bytes);
    m_used += bytes;
    return true;
}

bool TakeFileStream::writeBuffer()
{
    const size_t used = m_used;
    m_used = 0;
    return writeOut(m_buffer.data(), used);
}

bool TakeFileStream::writeOut(const char* data, size_t bytes)
{
    // A short write says nothing of its cause; the next one tells it (a full
    // disk, or a file at the largest size the process may write).
    while (bytes > 0) {
        const ssize_t written = ::write(m_fd, data, bytes);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (m_error.isEmpty())
                m_error = written < 0 ? juce::String(std::strerror(errno)) : juce::String("the data could not be written");
            return false;
        }
        data += written;
        bytes -= size_t(written);
        m_position += written;
    }
    return true;
}
