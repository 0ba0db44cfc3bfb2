#pragma once
// The stream a recording take is written through: the descriptor that made
// or opened the take's file (openRecordTake), buffered, so the take's folder
// is opened once. Moving to another place writes out what waits in the
// buffer, and a flush also asks the disk to keep it, as a file stream does;
// a failed write or move keeps its reason. The stream owns the descriptor and closes it.
//
//   auto stream = std::make_unique<TakeFileStream>(take.fd, path);
//   writer.reset(wav.createWriterFor(stream.release(), rate, 2, 16, {}, 0));
//
// One thread: the take's own, which makes, writes and closes its file.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

class TakeFileStream final : public juce::OutputStream
{
public:
    TakeFileStream(int fd, const juce::String& path);
    ~TakeFileStream() override;
    TakeFileStream(const TakeFileStream&) = delete;
    TakeFileStream& operator=(const TakeFileStream&) = delete;

    void flush() override;
    bool setPosition(juce::int64 position) override;
    juce::int64 getPosition() override;
    bool write(const void* data, size_t bytes) override;

    const juce::String& path() const noexcept { return m_path; }
    // Whether a write or a flush failed, and why (the system's words).
    bool failed() const noexcept { return m_error.isNotEmpty(); }
    const juce::String& error() const noexcept { return m_error; }

private:
    bool writeOut(const char* data, size_t bytes);
    bool writeBuffer();

    const int m_fd;
    const juce::String m_path;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    // Where the descriptor stands: the buffer's bytes go there next.
    juce::int64 m_position = 0;
    juce::String m_error;
};
