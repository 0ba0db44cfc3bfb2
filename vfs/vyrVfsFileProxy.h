#pragma once
// Serves the bytes of one file inside a container, as if they were a file of
// their own: positions run from 0 to size, reads never pass the file's end,
// and "vfsx" contents are unscrambled in the caller's buffer.
//
//   std::unique_ptr<vyrVfsFileProxy> p = vfs->lookup("Devices/KnownDevices.xml");
//   if (p && p->open()) { char buf[64]; qint64 n = p->read(buf, sizeof buf); }
//
// Each proxy opens its own handle on the container file, so proxies on
// different threads share no position. One proxy is used by one thread at a
// time. The container must outlive the proxy (the vfs keeps it alive).

#include <QFile>

#include <cstdint>

class vyrVfsFile;

class vyrVfsFileProxy
{
public:
    // offset and size as stored in the file record; -1 in either reads as 0.
    vyrVfsFileProxy(const vyrVfsFile* container, int64_t offset, int64_t size);
    virtual ~vyrVfsFileProxy();

    vyrVfsFileProxy(const vyrVfsFileProxy&) = delete;
    vyrVfsFileProxy& operator=(const vyrVfsFileProxy&) = delete;

    bool open();
    bool close();
    int64_t read(char* data, int64_t maximum);
    bool seek(int64_t position);
    int64_t pos() const;
    int64_t size() const noexcept { return m_size; }

    const vyrVfsFile* container() const noexcept { return m_container; }
    int64_t offset() const noexcept { return m_offset; }

private:
    QFile m_file;
    int64_t m_offset;
    int64_t m_size;
    const vyrVfsFile* m_container;
};
