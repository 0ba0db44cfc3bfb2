/*
 * Asks the system about files by the bytes of their names and reads them through a plain
 * descriptor. A juce::File passes through qtPathOf to the platform functions, and an empty path is
 * answered before any system query. openNativeInputStream checks the file's type by name, opens
 * it, checks the open descriptor again and then gives that descriptor to a NativeFileInputStream,
 * which closes it when destroyed.
 */
#include "media/NativeFile.h"

#include "platform/NativePath.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// JUCE's FileInputStream opens by the UTF-8 text; this one by the bytes.
class NativeFileInputStream : public juce::InputStream
{
public:
    NativeFileInputStream(int fd, juce::int64 length) : m_fd(fd), m_length(length) {}
    ~NativeFileInputStream() override { ::close(m_fd); }

    juce::int64 getTotalLength() override { return m_length; }
    bool isExhausted() override { return m_position >= m_length; }
    juce::int64 getPosition() override { return m_position; }

    bool setPosition(juce::int64 position) override
    {
        // Clamped, so this cannot fail: with a length of 1000, a request for 1500 lands on 1000
        // and one for -5 on 0.
        m_position = juce::jlimit<juce::int64>(0, m_length, position);
        return true;
    }

    int read(void* destination, int bytes) override
    {
        if (bytes <= 0)
            return 0;
        int done = 0;
        while (done < bytes) {
            // pread takes the offset from m_position, so seeking needs no system call and the
            // descriptor's own offset plays no part.
            const ssize_t n = ::pread(m_fd, static_cast<char*>(destination) + done, size_t(bytes - done),
                                      off_t(m_position));
            if (n < 0 && errno == EINTR)
                continue;
            // End of file and a read error both stop here, and the bytes already read still count:
            // 4096 asked with 1000 left answers 1000.
            if (n <= 0)
                break;
            done += int(n);
            m_position += n;
        }
        return done;
    }

private:
    const int m_fd;
    // The size at opening; read() goes by the file's actual end instead.
    const juce::int64 m_length;
    juce::int64 m_position = 0;
};

} // namespace

QString qtPathOf(const juce::File& file)
{
    return QString::fromUtf8(file.getFullPathName().toRawUTF8());
}

std::string nativeFileName(const QString& path)
{
    return vyr::platform::nativePath(path).toStdString();
}

std::string nativeFileName(const juce::File& file)
{
    return nativeFileName(qtPathOf(file));
}

bool nativeFileExists(const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && vyr::platform::nativeExists(qtPathOf(file));
}

bool nativeFileExists(const QString& path)
{
    return !path.isEmpty() && vyr::platform::nativeExists(path);
}

bool nativeIsFile(const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && vyr::platform::nativeIsFile(qtPathOf(file));
}

bool nativeIsFolder(const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && vyr::platform::nativeIsDir(qtPathOf(file));
}

juce::int64 nativeFileSize(const juce::File& file)
{
    const qint64 size = file.getFullPathName().isEmpty() ? -1 : vyr::platform::nativeFileSize(qtPathOf(file));
    // An empty path or a negative size becomes 0, the same answer as for an empty file.
    return size < 0 ? 0 : juce::int64(size);
}

bool nativeHasReadAccess(const juce::File& file)
{
    // access() judges by the real user id, not the effective one.
    return file.getFullPathName().isNotEmpty() && ::access(nativeFileName(file).c_str(), R_OK) == 0;
}

std::unique_ptr<juce::InputStream> openNativeInputStream(const juce::File& file)
{
    // Opening a named pipe for reading waits for a writer, for ever if none
    // comes, and opening a device may do something: only regular files are
    // opened, and without waiting, in case the name changed in between.
    if (!nativeIsFile(file))
        return nullptr;
    const int fd = ::open(nativeFileName(file).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    // F_SETFL comes last, so it never works from a failed F_GETFL's -1.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<NativeFileInputStream>(fd, juce::int64(st.st_size));
}
