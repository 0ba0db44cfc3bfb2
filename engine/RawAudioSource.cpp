#include "engine/RawAudioSource.h"

#include "state/ByteIO.h"

#include <stdexcept>
#include <vector>

namespace {

constexpr int64_t BytesPerFrame = 8;
// Frames converted per file read, so a large request needs no large buffer.
constexpr int ChunkFrames = 4096;

} // namespace

RawAudioSource::RawAudioSource(const QString& path) : m_path(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Couldn't open file!");
    m_length = file.size() / 2 / 4;
}

RawAudioSource::~RawAudioSource() = default;

std::shared_ptr<QFile> RawAudioSource::threadFile()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(m_filesLock);
    auto found = m_files.find(self);
    if (found != m_files.end())
        return found->second;
    auto file = std::make_shared<QFile>(m_path);
    // Unbuffered: the file grows while it is read, and every read must see
    // what is there now.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw std::runtime_error("Couldn't open file!");
    m_files[self] = file;
    return file;
}

int RawAudioSource::read(int startFrame, int frameCount, float* left, float* right)
{
    if (frameCount <= 0 || startFrame < 0)
        return 0;
    std::shared_ptr<QFile> file = threadFile();
    const int64_t offset = int64_t(startFrame) * BytesPerFrame;
    if (file->pos() != offset && !file->seek(offset))
        return 0;

    char bytes[ChunkFrames * BytesPerFrame];
    int done = 0;
    while (done < frameCount) {
        const int want = std::min(ChunkFrames, frameCount - done);
        const int64_t got = file->read(bytes, want * BytesPerFrame);
        const int frames = got > 0 ? int(got / BytesPerFrame) : 0;
        for (int i = 0; i < frames; ++i) {
            vyr::readLE(bytes, got, i * BytesPerFrame, left[done + i]);
            vyr::readLE(bytes, got, i * BytesPerFrame + 4, right[done + i]);
        }
        done += frames;
        if (frames < want) {
            // A partial frame at the end: the next read starts at a whole frame.
            if (got > 0 && got % BytesPerFrame != 0)
                file->seek(offset + int64_t(done) * BytesPerFrame);
            break;
        }
    }
    return done;
}
