/*
 * Queues bytes in a deque of chunks and serves them through QIODevice calls. Appends fill the last
 * chunk or add one, while consume() removes bytes at the front and leaves m_head as the count
 * already dropped from the first chunk. Device positions count from that front, and
 * positionReader() turns one into a chunk index and offset. Whatever removes chunks must
 * reposition the reader, because those indexes shift.
 */
#include "state/RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace vyrUtils {

RingBuffer::RingBuffer(QObject* parent) : QIODevice(parent) {}

RingBuffer::~RingBuffer() = default;

bool RingBuffer::open(OpenMode mode)
{
    // ReadWrite contains the ReadOnly bit, so it rewinds too; a write-only open leaves the reader
    // alone.
    if (mode & ReadOnly)
        positionReader(0);
    return QIODevice::open(mode | Unbuffered);
}

bool RingBuffer::seek(qint64 pos)
{
    QIODevice::seek(pos);
    positionReader(pos);
    return true;
}

int64_t RingBuffer::chunkCapacity(int index) const
{
    if (index < 0 || index >= int(m_chunks.size()))
        return 0;
    return m_chunks[size_t(index)].capacity;
}

// Index -1 means nothing to read. With m_head 10 and chunks filled to 100 and 50, position 95
// gives 105, hence offset 5 in the second chunk.
void RingBuffer::positionReader(int64_t pos)
{
    m_readPos = pos;
    m_chunkOffset = 0;
    if (m_chunks.empty() || pos < 0 || pos >= m_size) {
        m_chunkIndex = -1;
        return;
    }
    int64_t off = m_head + pos;
    size_t i = 0;
    while (i < m_chunks.size() && off >= m_chunks[i].filled) {
        off -= m_chunks[i].filled;
        ++i;
    }
    if (i == m_chunks.size()) {
        m_chunkIndex = -1;
        return;
    }
    m_chunkIndex = int(i);
    m_chunkOffset = off;
}

qint64 RingBuffer::readData(char* data, qint64 maxSize)
{
    if (m_chunkIndex < 0 || maxSize <= 0 || m_readPos >= m_size)
        return 0;
    qint64 copied = 0;
    while (copied < maxSize) {
        const Chunk& c = m_chunks[size_t(m_chunkIndex)];
        const int64_t len = std::min<int64_t>(maxSize - copied, c.filled - m_chunkOffset);
        std::memcpy(data + copied, c.bytes.constData() + m_chunkOffset, size_t(len));
        copied += len;
        m_readPos += len;
        m_chunkOffset += len;
        // Running off the last chunk parks the reader at -1, so bytes appended later are read only
        // after a seek or reopen.
        if (m_chunkOffset >= c.filled) {
            ++m_chunkIndex;
            m_chunkOffset = 0;
            if (m_chunkIndex >= int(m_chunks.size())) {
                m_chunkIndex = -1;
                break;
            }
        }
    }
    return copied;
}

qint64 RingBuffer::writeData(const char* data, qint64 size)
{
    append(data, size);
    return size;
}

void RingBuffer::append(const char* data, int64_t length)
{
    if (length <= 0 || !data)
        return;
    int64_t left = length;
    while (left > 0) {
        if (m_chunks.empty() || m_chunks.back().filled == m_chunks.back().capacity) {
            Chunk c;
            // Sized for all that is left, so one append adds at most one chunk: 100000 bytes get a
            // single chunk of 100000.
            c.capacity = std::max(left, MinChunkCapacity);
            c.bytes = QByteArray(int(c.capacity), Qt::Uninitialized);
            m_chunks.push_back(std::move(c));
        }
        Chunk& last = m_chunks.back();
        const int64_t n = std::min(left, last.capacity - last.filled);
        // The chunk is never shared while it still has room (appendArray adds
        // full chunks), so writing into it detaches nothing.
        std::memcpy(last.bytes.data() + last.filled, data, size_t(n));
        last.filled += n;
        data += n;
        left -= n;
    }
    m_size += length;
}

void RingBuffer::appendArray(const QByteArray& array)
{
    if (array.isEmpty())
        return;
    Chunk c;
    c.bytes = array;
    c.filled = c.capacity = array.size();
    m_chunks.push_back(std::move(c));
    m_size += array.size();
}

void RingBuffer::consume(int64_t n)
{
    n = std::clamp<int64_t>(n, 0, m_size);
    int64_t left = n;
    while (left > 0 && !m_chunks.empty()) {
        const int64_t inFirst = m_chunks.front().filled - m_head;
        const int64_t f = std::min(left, inFirst);
        // An emptied chunk goes at once, which keeps m_head below the first chunk's fill.
        if (f == inFirst) {
            m_chunks.pop_front();
            m_head = 0;
        } else {
            m_head += f;
        }
        left -= f;
    }
    m_size -= n;
    positionReader(0);
}

void RingBuffer::consumeRead()
{
    // The position must be used before close(), which resets it.
    consume(pos());
    close();
}

void RingBuffer::clear()
{
    m_chunks.clear();
    m_size = 0;
    m_head = 0;
    positionReader(0);
}

const char* RingBuffer::peek(int64_t& length) const
{
    if (m_chunks.empty() || m_size == 0) {
        length = 0;
        return nullptr;
    }
    const Chunk& c = m_chunks.front();
    // The length passed in is an upper limit: 10 stays 10 when the chunk holds 40 more.
    length = std::min(length, c.filled - m_head);
    return c.bytes.constData() + m_head;
}

void RingBuffer::dropFirstChunk()
{
    if (m_chunks.empty())
        return;
    // Bytes before m_head have already left m_size, so only the rest is subtracted.
    m_size -= m_chunks.front().filled - m_head;
    m_head = 0;
    m_chunks.pop_front();
    positionReader(0);
}

} // namespace vyrUtils
