/*
 * Exercises a byte buffer that stores its data in chunks and is read as a QIODevice. append fills
 * the room left in the last chunk and then starts another of at least 65536 bytes, while
 * appendArray gives each array its own chunk. Reading only moves the position; bytes leave the
 * buffer through consume and its relatives, which work from the front and keep the offset into the
 * first chunk as head.
 */
#include "state/RingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using vyrUtils::RingBuffer;

namespace {

// The bytes run from 0 to 127 and start over, so lost or swapped bytes show up. With start set to
// the length of an earlier block, the pattern continues without a break.
std::vector<char> counting(size_t n, int start = 0)
{
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = char((start + int(i)) & 0x7f);
    return v;
}

} // namespace

TEST(RingBufferTest, LargeWriteMakesOneChunkOfItsSizeAndNextWriteStartsMinimumChunk)
{
    RingBuffer buf;
    const auto big = counting(70000);
    buf.append(big.data(), int64_t(big.size()));
    ASSERT_EQ(buf.chunkCount(), 1);
    EXPECT_EQ(buf.chunkCapacity(0), 70000);
    // The first chunk was made exactly 70000 bytes large and is full, so even 10 bytes need a new
    // chunk.
    buf.append("0123456789", 10);
    ASSERT_EQ(buf.chunkCount(), 2);
    EXPECT_EQ(buf.chunkCapacity(1), 65536);
    EXPECT_EQ(buf.size(), 70010);
}

TEST(RingBufferTest, SmallWritesShareOneChunk)
{
    RingBuffer buf;
    const auto part = counting(100);
    for (int i = 0; i < 10; ++i)
        buf.append(part.data(), 100);
    EXPECT_EQ(buf.chunkCount(), 1);
    EXPECT_EQ(buf.chunkCapacity(0), 65536);
    EXPECT_EQ(buf.size(), 1000);
}

TEST(RingBufferTest, WriteFillsRoomOfLastChunkThenStartsOneMore)
{
    RingBuffer buf;
    const auto a = counting(65000);
    const auto b = counting(1000, 65000);
    buf.append(a.data(), int64_t(a.size()));
    // The first chunk has 65536 - 65000 = 536 bytes left, so this write is split: 536 bytes go
    // there and 464 into the second chunk.
    buf.append(b.data(), int64_t(b.size()));
    ASSERT_EQ(buf.chunkCount(), 2);
    EXPECT_EQ(buf.chunkCapacity(1), 65536);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    const QByteArray all = buf.readAll();
    ASSERT_EQ(all.size(), 66000);
    for (int i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], char(i & 0x7f)) << i;
}

TEST(RingBufferTest, OneReadContinuesAcrossChunkBoundary)
{
    RingBuffer buf;
    buf.appendArray(QByteArray("abc"));
    buf.appendArray(QByteArray("defg"));
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    char out[7] = {};
    EXPECT_EQ(buf.read(out, 7), 7);
    EXPECT_EQ(QByteArray(out, 7), QByteArray("abcdefg"));
    EXPECT_TRUE(buf.atEnd());
}

TEST(RingBufferTest, ConsumingWholeFirstChunkRemovesItAndResetsHead)
{
    RingBuffer buf;
    buf.appendArray(QByteArray("abc"));
    buf.appendArray(QByteArray("defg"));
    buf.consume(2);
    EXPECT_EQ(buf.head(), 2);
    EXPECT_EQ(buf.chunkCount(), 2);
    // The first chunk holds 3 bytes and head is at 2, so one more byte uses it up. The chunk goes,
    // and head starts again at 0 in the next.
    buf.consume(1);
    EXPECT_EQ(buf.chunkCount(), 1);
    EXPECT_EQ(buf.head(), 0);
    EXPECT_EQ(buf.size(), 4);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    EXPECT_EQ(buf.readAll(), QByteArray("defg"));
}

TEST(RingBufferTest, SeekToEndOfFirstChunkReadsSecondChunkFirst)
{
    RingBuffer buf;
    buf.appendArray(QByteArray("abc"));
    buf.appendArray(QByteArray("XYZ"));
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    // Position 3 is both the end of the first chunk and the start of the second; it has to count
    // as the latter, or the read would find no bytes.
    ASSERT_TRUE(buf.seek(3));
    char c = 0;
    ASSERT_EQ(buf.read(&c, 1), 1);
    EXPECT_EQ(c, 'X');
}

TEST(RingBufferTest, SeekToSizeAndEmptyBufferReadNothing)
{
    RingBuffer empty;
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    char c;
    EXPECT_EQ(empty.read(&c, 1), 0);
    EXPECT_TRUE(empty.atEnd());

    RingBuffer buf;
    buf.append("abc", 3);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    ASSERT_TRUE(buf.seek(3));
    EXPECT_EQ(buf.read(&c, 1), 0);
}

TEST(RingBufferTest, RandomAccessDeviceIsAtEndExactlyAtSize)
{
    RingBuffer buf;
    EXPECT_FALSE(buf.isSequential());
    buf.append("abcd", 4);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    char out[3];
    buf.read(out, 3);
    EXPECT_FALSE(buf.atEnd());
    buf.read(out, 1);
    EXPECT_TRUE(buf.atEnd());
}

TEST(RingBufferTest, ConsumeAfterPartialReadKeepsUnreadBytesAtFront)
{
    // The cycle of a message handler: read whole messages, close, drop them.
    RingBuffer buf;
    buf.append("hello world", 11);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    EXPECT_EQ(buf.read(6), QByteArray("hello "));
    // Taken before close() so that it still counts the 6 bytes read.
    const qint64 used = buf.pos();
    buf.close();
    buf.consume(used);
    buf.append("!", 1);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    EXPECT_EQ(buf.readAll(), QByteArray("world!"));
}

TEST(RingBufferTest, ConsumeReadDropsBytesBeforePositionAndCloses)
{
    RingBuffer buf;
    buf.append("abcdef", 6);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    buf.read(4);
    // Does the close and consume steps in one call: 4 of the 6 bytes were read, so 2 remain.
    buf.consumeRead();
    EXPECT_FALSE(buf.isOpen());
    EXPECT_EQ(buf.size(), 2);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    EXPECT_EQ(buf.readAll(), QByteArray("ef"));
}

TEST(RingBufferTest, PeekIsCutToFirstChunkAndDropFirstChunkShrinks)
{
    RingBuffer buf;
    // Goes in as the number of bytes wanted and comes back as the number available at the returned
    // pointer, which is 0 with a null pointer when the buffer is empty.
    int64_t length = 10;
    EXPECT_EQ(buf.peek(length), nullptr);
    EXPECT_EQ(length, 0);

    buf.appendArray(QByteArray("abc"));
    buf.appendArray(QByteArray("defg"));
    buf.consume(1);
    length = 10;
    const char* p = buf.peek(length);
    ASSERT_NE(p, nullptr);
    // Of the 10 bytes wanted only "bc" lies in the first chunk, so a caller has to ask again for
    // the rest.
    EXPECT_EQ(length, 2);
    EXPECT_EQ(QByteArray(p, 2), QByteArray("bc"));

    // Removes only the 2 bytes still unread in the first chunk, so the size goes from 6 to 4.
    buf.dropFirstChunk();
    EXPECT_EQ(buf.size(), 4);
    EXPECT_EQ(buf.head(), 0);
    buf.clear();
    EXPECT_EQ(buf.size(), 0);
    EXPECT_EQ(buf.chunkCount(), 0);
    buf.dropFirstChunk(); // nothing held: nothing happens
}

TEST(RingBufferTest, ConsumeMoreThanHeldIsClamped)
{
    RingBuffer buf;
    buf.append("abc", 3);
    buf.consume(100);
    EXPECT_EQ(buf.size(), 0);
    EXPECT_EQ(buf.chunkCount(), 0);
}
