/*
 * Maps positions within one stored file onto the container file by adding m_offset. open has to
 * succeed before read or seek can work, and read takes its place from the file handle, so a seek
 * decides where the next read begins.
 */
#include "vfs/vyrVfsFileProxy.h"

#include "vfs/vyrVfsFile.h"

#include <algorithm>

vyrVfsFileProxy::vyrVfsFileProxy(const vyrVfsFile* container, int64_t offset, int64_t size)
    : m_offset(offset == -1 ? 0 : offset), m_size(size == -1 ? 0 : size), m_container(container)
{
}

vyrVfsFileProxy::~vyrVfsFileProxy() = default;

bool vyrVfsFileProxy::open()
{
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(m_container->fileName());
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    if (m_size < 0 || m_offset < 0)
        return false;
    return m_file.seek(m_offset);
}

bool vyrVfsFileProxy::close()
{
    m_file.close();
    return true;
}

bool vyrVfsFileProxy::seek(int64_t position)
{
    // m_size itself is allowed: it is the file's end, where read returns 0.
    if (position < 0 || position > m_size)
        return false;
    return m_file.seek(m_offset + position);
}

int64_t vyrVfsFileProxy::pos() const
{
    return m_file.isOpen() ? m_file.pos() - m_offset : 0;
}

int64_t vyrVfsFileProxy::read(char* data, int64_t maximum)
{
    if (!m_file.isOpen() || maximum <= 0)
        return 0;
    const int64_t at = m_file.pos() - m_offset;
    // A position outside the file's data (the container changed under us)
    // serves nothing rather than a neighbour's bytes.
    if (at < 0 || at >= m_size)
        return 0;
    // With size 100, position 90 and maximum 64 this reads 10 bytes.
    const int64_t n = std::min(maximum, m_size - at);
    const int64_t count = m_file.read(data, n);
    // scramble works with the position within the stored file, not the container, so at is passed
    // without m_offset.
    if (count > 0 && m_container->isScrambled())
        vyrVfsFile::scramble(data, count, at);
    return count;
}
