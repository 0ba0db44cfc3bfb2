#pragma once
// Writes interleaved 32-bit float samples to a WAV file (IEEE float format,
// little-endian). The header is written at open with zero sizes and patched
// by close, so an interrupted file still opens in most readers. Not
// thread-safe; the null device calls it from its own clock thread.

#include <QString>

#include <cstdint>
#include <cstdio>

namespace vyr::platform {

class FloatWavWriter
{
public:
    FloatWavWriter() = default;
    ~FloatWavWriter();
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    // Creates or truncates path. False (and nothing open) on failure.
    bool open(const QString& path, int channels, uint32_t rate);
    bool isOpen() const noexcept { return m_file != nullptr; }
    // Appends frames of interleaved samples; false on a write error or when
    // the file would pass the 4 GiB a WAV size field can describe.
    bool write(const float* interleaved, uint32_t frames);
    // Patches the sizes and closes; true when everything reached the disk.
    bool close();
    uint64_t framesWritten() const noexcept { return m_frames; }

private:
    bool writeHeader();

    std::FILE* m_file = nullptr;
    int m_channels = 0;
    uint32_t m_rate = 0;
    uint64_t m_frames = 0;
    bool m_ok = true;
};

} // namespace vyr::platform
