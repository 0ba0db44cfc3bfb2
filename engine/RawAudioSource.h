#pragma once
// An AudioSource over a decoded cache file (".raw"): no header, frames in
// order, each a little-endian 32-bit float left sample followed by the right
// one, so frame n starts at byte 8 n. The deck loader writes such a file while
// it reads an audio CD track, and the deck plays it as it grows.
//
//   vyr::ref_ptr<AudioSource> source(new RawAudioSource(cachePath));  // throws when unreadable
//   int got = source->read(995, 10, left, right);   // 5 when the file holds 1000 frames
//
// Threads: every reading thread opens the file for itself on its first read;
// the source is built before it is shared.

#include "engine/AudioSource.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class RawAudioSource : public AudioSource, public virtual vyr::refcounted
{
public:
    // Takes the file's length now; throws std::runtime_error("Couldn't open
    // file!") when the file cannot be opened for reading.
    explicit RawAudioSource(const QString& path);
    ~RawAudioSource() override;
    RawAudioSource(const RawAudioSource&) = delete;
    RawAudioSource& operator=(const RawAudioSource&) = delete;

    // Writes the whole frames the file holds from startFrame on (at most
    // frameCount) and answers their number; reads what the file holds now,
    // also beyond the length taken at construction. Throws like the
    // constructor when this thread cannot open the file.
    int read(int startFrame, int frameCount, float* left, float* right) override;

    // Frames in the file when the source was built (file size / 8).
    int64_t length() const noexcept { return m_length; }
    const QString& path() const noexcept { return m_path; }

private:
    std::shared_ptr<QFile> threadFile();

    std::mutex m_filesLock;   // the map only
    std::map<std::thread::id, std::shared_ptr<QFile>> m_files;
    const QString m_path;
    int64_t m_length = 0;
};
