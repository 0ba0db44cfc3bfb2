/*
 * Finds how many bytes of RAM the process occupies, through an installed reader when there is one
 * and from /proc otherwise. The /proc path scales the page count in statm by the page size and
 * turns to the status text when that gives no value. Parsing is kept apart from reading, so both
 * parsers work on whatever text they are handed. Threads share the reader pointer and the kept
 * statm descriptor, both atomic.
 */
#include "platform/ProcessMemory.h"

#include <QFile>
#include <QList>

#include <atomic>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace vyr {
namespace platform {

namespace {

std::atomic<ProcessMemoryReader> s_reader{nullptr};

// /proc files report a size of 0: read until the end instead.
QByteArray readProcFile(const char* path)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

std::optional<uint64_t> multiply(uint64_t a, uint64_t b)
{
    // Dividing first detects an overflow without causing one: with b = 4096, an a above 2^52 - 1
    // gives no value.
    if (b != 0 && a > std::numeric_limits<uint64_t>::max() / b)
        return std::nullopt;
    return a * b;
}

// statm, kept open: reading it again from its start costs one system call.
QByteArray readStatm()
{
    static std::atomic<int> kept{-1};
    int fd = kept.load(std::memory_order_acquire);
    if (fd < 0) {
        // A thread that loses the exchange below gets the winner's descriptor in fd and reads
        // through that.
        const int opened = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
        if (opened < 0)
            return QByteArray();
        // Another thread may have opened it meanwhile: one descriptor is kept.
        if (kept.compare_exchange_strong(fd, opened, std::memory_order_acq_rel))
            fd = opened;
        else
            ::close(opened);
    }
    char text[256];
    ssize_t n;
    // pread takes its own offset, so threads sharing the descriptor do not move each other's
    // position.
    do
        n = ::pread(fd, text, sizeof text - 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return readProcFile("/proc/self/statm");
    return QByteArray(text, int(n));
}

std::optional<uint64_t> readFromProc()
{
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        if (auto bytes = residentBytesFromStatm(readStatm(), uint64_t(page)))
            return bytes;
    }
    return residentBytesFromStatus(readProcFile("/proc/self/status"));
}

} // namespace

std::optional<uint64_t> residentBytesFromStatm(const QByteArray& statm, uint64_t pageSize)
{
    const QList<QByteArray> fields = statm.simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    // Example: "1000 250 30" with 4096-byte pages gives 250 * 4096 = 1024000 bytes.
    const qulonglong pages = fields[1].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return multiply(pages, pageSize);
}

std::optional<uint64_t> residentBytesFromStatus(const QByteArray& status)
{
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("VmRSS:"))
            continue;
        // "VmRSS:   2048 kB" becomes "2048" and "kB", hence 2097152 bytes. A missing unit reads as
        // empty and counts as bytes; an unknown one gives no value.
        const QList<QByteArray> parts = line.mid(6).simplified().split(' ');
        bool ok = false;
        const qulonglong amount = parts.value(0).toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        const QByteArray unit = parts.value(1).toLower();
        uint64_t scale = 1;
        if (unit == "kb")
            scale = 1024;
        else if (unit == "mb")
            scale = 1024 * 1024;
        else if (!unit.isEmpty() && unit != "b")
            return std::nullopt;
        return multiply(amount, scale);
    }
    return std::nullopt;
}

std::optional<uint64_t> processWorkingSetBytes()
{
    if (ProcessMemoryReader reader = s_reader.load(std::memory_order_acquire))
        return reader();
    return readFromProc();
}

ProcessMemoryReader setProcessMemoryReader(ProcessMemoryReader reader)
{
    return s_reader.exchange(reader, std::memory_order_acq_rel);
}

} // namespace platform
} // namespace vyr
