/*
 * Streams float samples to disk behind a fixed 58-byte header that is written twice: at open to
 * reserve its place, and at close with the final sizes. The frame count links the two, growing
 * only when a whole block was written. A short write makes the writer refuse further samples and
 * leaves the header unpatched.
 */
#include "platform/FloatWavWriter.h"

#include <QFile>

#include <cstring>

namespace vyr::platform {

namespace {

constexpr uint32_t kHeaderBytes = 12 + 8 + 18 + 8 + 4 + 8; // RIFF, fmt(18), fact, data
// Leaves room for the header, so the RIFF size, which includes most of it, also fits in 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;

void put16(uint8_t*& p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p += 2;
}

void put32(uint8_t*& p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
    p += 4;
}

void putTag(uint8_t*& p, const char* tag)
{
    std::memcpy(p, tag, 4);
    p += 4;
}

} // namespace

FloatWavWriter::~FloatWavWriter()
{
    close();
}

bool FloatWavWriter::open(const QString& path, int channels, uint32_t rate)
{
    close();
    if (channels <= 0 || rate == 0)
        return false;
    m_file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!m_file)
        return false;
    m_channels = channels;
    m_rate = rate;
    m_frames = 0;
    m_ok = true;
    if (!writeHeader()) {
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    return true;
}

// Leaves the file position just past the header, which is where samples must start after open.
// Calling it between writes would make the next samples overwrite the first ones. For 100 stereo
// frames the data size is 800 and the RIFF size 850.
bool FloatWavWriter::writeHeader()
{
    const uint64_t dataBytes = m_frames * uint64_t(m_channels) * 4;
    uint8_t header[kHeaderBytes];
    uint8_t* p = header;
    putTag(p, "RIFF");
    put32(p, uint32_t(kHeaderBytes - 8 + dataBytes));
    putTag(p, "WAVE");
    putTag(p, "fmt ");
    put32(p, 18);
    put16(p, 3); // IEEE float
    put16(p, uint16_t(m_channels));
    put32(p, m_rate);
    put32(p, m_rate * uint32_t(m_channels) * 4);
    put16(p, uint16_t(m_channels * 4));
    put16(p, 32);
    put16(p, 0); // no extension
    putTag(p, "fact");
    put32(p, 4);
    put32(p, uint32_t(m_frames));
    putTag(p, "data");
    put32(p, uint32_t(dataBytes));
    return std::fseek(m_file, 0, SEEK_SET) == 0
        && std::fwrite(header, 1, sizeof header, m_file) == sizeof header;
}

bool FloatWavWriter::write(const float* interleaved, uint32_t frames)
{
    if (!m_file || !m_ok)
        return false;
    const uint64_t bytes = uint64_t(frames) * uint64_t(m_channels) * 4;
    // Refuses the whole block before writing any of it and leaves m_ok set, so close can still
    // patch the header for what was accepted.
    if (m_frames * uint64_t(m_channels) * 4 + bytes > kMaxDataBytes)
        return false;
    // Samples go out little-endian whatever the host's order.
    static_assert(sizeof(float) == 4, "32-bit float expected");
    const size_t samples = size_t(frames) * size_t(m_channels);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    m_ok = std::fwrite(interleaved, sizeof(float), samples, m_file) == samples;
#else
    for (size_t i = 0; i < samples && m_ok; ++i) {
        uint32_t v;
        std::memcpy(&v, &interleaved[i], 4);
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        m_ok = std::fwrite(b, 1, 4, m_file) == 4;
    }
#endif
    if (m_ok)
        m_frames += frames;
    return m_ok;
}

bool FloatWavWriter::close()
{
    if (!m_file)
        return true;
    bool ok = m_ok && writeHeader();
    // fclose stands first so the file is closed even if the header failed; it also flushes, so its
    // result counts.
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    return ok;
}

} // namespace vyr::platform
