#pragma once
// An in-memory byte queue that reads like a random-access Qt device: writers
// append at the back, a reader opens the device and reads from the front with
// the ordinary device calls, and bytes that have been dealt with are dropped
// from the front with consume().
//
//   vyrUtils::RingBuffer buf;
//   buf.append(bytes, n);                      // any time, open or not
//   buf.open(QIODevice::ReadOnly); ... buf.read(...); ...
//   const qint64 used = buf.pos(); buf.close(); buf.consume(used);
//
// Bytes live in a list of chunks of at least 64 KiB, so appending never moves
// stored bytes and dropping never copies. The buffer has no lock: its user
// serialises writers and the reading cycle.

#include <QByteArray>
#include <QIODevice>

#include <cstdint>
#include <deque>

namespace vyrUtils {

class RingBuffer : public QIODevice
{
    Q_OBJECT
public:
    static constexpr int64_t MinChunkCapacity = 65536;

    explicit RingBuffer(QObject* parent = nullptr);
    ~RingBuffer() override;

    bool isSequential() const override { return false; }
    // The device is always unbuffered: the reader position is ours alone, so a
    // read-ahead inside QIODevice could never disagree with it.
    bool open(OpenMode mode) override;
    qint64 size() const override { return m_size; }
    bool seek(qint64 pos) override;

    void append(const char* data, int64_t length);
    void appendArray(const QByteArray& array);
    // Drops n bytes from the front (clamped to what is held) and puts the
    // reader at the new front.
    void consume(int64_t n);
    // Drops the bytes before the device position and closes the device.
    void consumeRead();
    void clear();
    // The first byte held and, in length, how many bytes follow it inside the
    // first chunk; null with length 0 when nothing is held.
    const char* peek(int64_t& length) const;
    void dropFirstChunk();

    // Diagnostics for tests and benchmarks.
    int chunkCount() const { return int(m_chunks.size()); }
    int64_t chunkCapacity(int index) const;
    int64_t head() const { return m_head; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    struct Chunk
    {
        QByteArray bytes;     // capacity bytes allocated (or a shared array)
        int64_t filled = 0;
        int64_t capacity = 0;
    };

    void positionReader(int64_t pos);

    std::deque<Chunk> m_chunks;
    int64_t m_readPos = 0;
    int64_t m_size = 0;
    int m_chunkIndex = -1;
    int64_t m_chunkOffset = 0;
    int64_t m_head = 0;
};

} // namespace vyrUtils
