/*
 * Checks how two length-prefixed protocols cut a byte stream into messages, using frames built by
 * hand. takeOnce() makes a single take() call on a buffer and reports its outcome, while
 * throughHandler() runs the whole receive, collect and takeMessages cycle on a stream cut into
 * chunks. A take has three outcomes: false while a frame is incomplete, true with a message, or
 * true with a null message when the length is refused. Tests that count warnings create their
 * LogCapture before feeding any bytes.
 */
#include "StateTestSupport.h"

#include "state/MessageHandler.h"
#include "state/MessageHandlerRegularProtocol.h"
#include "state/MessageHandlerWaveformProtocol.h"

#include <gtest/gtest.h>

#include <QBuffer>

using namespace statetest;

namespace {

// Copies the value in the machine's own byte order, so on a little-endian machine 5 becomes 05 00
// 00 00.
QByteArray int32Bytes(int32_t v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

// A four-byte length, then the payload: "one" makes a frame of 7 bytes.
QByteArray regularFrame(const QByteArray& payload)
{
    return int32Bytes(payload.size()) + payload;
}

// The header is 12 bytes, with the payload length in its last four; the length does not count the
// header.
QByteArray waveformFrame(int32_t a, int32_t b, const QByteArray& payload)
{
    return int32Bytes(a) + int32Bytes(b) + int32Bytes(payload.size()) + payload;
}

// What one take() call did. The position tells how many bytes it consumed, as the buffer starts at
// 0.
struct Taken
{
    bool result;
    QByteArray message;
    qint64 position;
};

// QBuffer needs a modifiable array, hence the copy, declared first so that it outlives the device.
// Each call starts from a fresh buffer, but state inside the protocol carries over between calls.
Taken takeOnce(MessageProtocol& protocol, const QByteArray& bytes)
{
    QByteArray data = bytes;
    QBuffer device(&data);
    device.open(QIODevice::ReadOnly);
    Taken t{false, QByteArray(), 0};
    t.result = protocol.take(&device, t.message);
    t.position = device.pos();
    return t;
}

// Feeds the bytes to a handler in chunks, collecting after each one.
QList<QByteArray> throughHandler(MessageProtocol* protocol, const QByteArray& stream, int chunkSize)
{
    MessageHandler handler;
    handler.setProtocol(protocol);
    QList<QByteArray> out;
    // chunkSize must be positive or the loop never ends; mid() shortens the last chunk to what is
    // left.
    for (int at = 0; at < stream.size(); at += chunkSize) {
        const QByteArray part = stream.mid(at, chunkSize);
        handler.receive(part.constData(), part.size());
        handler.collect();
        out += handler.takeMessages(-1);
    }
    // Holds only for streams that end on a frame boundary; a partial frame at the end would fail
    // here.
    EXPECT_EQ(handler.bufferedBytes(), 0);
    return out;
}

} // namespace

TEST(MessageHandlerRegularProtocolTest, LengthsUpToTheLimitAreMessages)
{
    struct Case { const char* name; int32_t length; };
    const Case cases[] = {{"empty", 0}, {"small", 5}, {"limit", 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zorlet::MessageHandlerRegularProtocol protocol;
        const QByteArray payload(c.length, 'p');
        // The extra bytes show that the take stops at the end of its own frame.
        const Taken t = takeOnce(protocol, regularFrame(payload) + "rest");
        EXPECT_TRUE(t.result);
        // A null message means a refused frame, so an empty payload must arrive empty but not
        // null. The comparison below cannot tell the two apart, since QByteArray treats them as
        // equal.
        EXPECT_FALSE(t.message.isNull());
        EXPECT_EQ(t.message, payload);
        EXPECT_EQ(t.position, 4 + c.length);
    }
}

TEST(MessageHandlerRegularProtocolTest, InvalidLengthsAreRefusedWithAWarning)
{
    struct Case { const char* name; int32_t length; int64_t skipped; int64_t pending; };
    // 65537: an oversize frame, dropped whole (here 10 of its bytes have
    // arrived); -1: not a frame at all, only its header goes.
    const Case cases[] = {{"oversize", 65537, 14, 65527}, {"negative", -1, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        Zorlet::MessageHandlerRegularProtocol protocol;
        const Taken t = takeOnce(protocol, int32Bytes(c.length) + QByteArray(10, 'x'));
        EXPECT_TRUE(t.result);
        EXPECT_TRUE(t.message.isNull());
        EXPECT_EQ(t.position, c.skipped);
        EXPECT_EQ(protocol.pendingSkip(), c.pending);
        EXPECT_EQ(logCount("Received invalid message size in regular protocol:"), 1);
    }
}

TEST(MessageHandlerRegularProtocolTest, AnIncompleteFrameWaitsForTheRest)
{
    Zorlet::MessageHandlerRegularProtocol protocol;
    const QByteArray frame = regularFrame("0123456789");
    // Three bytes do not even fill the length field; nine hold it and half the payload. The full
    // frame is then given from its start, so the failed takes must leave nothing behind in the
    // protocol.
    EXPECT_FALSE(takeOnce(protocol, frame.left(3)).result);
    EXPECT_FALSE(takeOnce(protocol, frame.left(9)).result);
    const Taken t = takeOnce(protocol, frame);
    EXPECT_TRUE(t.result);
    EXPECT_EQ(t.message, QByteArray("0123456789"));
}

TEST(MessageHandlerRegularProtocolTest, AnOversizeFrameIsSkippedWholeAndTheStreamStaysInStep)
{
    LogCapture capture;
    // The oversize payload looks like frames itself; none of it may surface.
    QByteArray junk;
    // Each piece is 8 bytes, so 8750 of them reach 70000, which is over the 65536 limit.
    while (junk.size() < 70000)
        junk += regularFrame("junk");
    junk.truncate(70000);
    const QByteArray stream = regularFrame("one") + regularFrame(junk) + regularFrame("") + int32Bytes(-5)
        + regularFrame("two");
    // One byte at a time splits every header, 7 ends the first chunk exactly after "one", 65536
    // ends inside the junk, and the last size delivers everything at once.
    for (int chunkSize : {1, 7, 1000, 65536, int(stream.size())}) {
        SCOPED_TRACE(chunkSize);
        const QList<QByteArray> messages = throughHandler(new Zorlet::MessageHandlerRegularProtocol, stream, chunkSize);
        EXPECT_EQ(messages, (QList<QByteArray>{"one", "", "two"}));
    }
    // Two refusals per run, the junk and the -5, over five chunk sizes. Skipping the junk across
    // many chunks must not warn again.
    EXPECT_EQ(logCount("Received invalid message size in regular protocol:"), 2 * 5);
}

TEST(MessageHandlerWaveformProtocolTest, KeepsTheHeaderInFrontOfThePayload)
{
    Zorlet::MessageHandlerWaveformProtocol protocol;
    const QByteArray frame = waveformFrame(7, -3, "peaks");
    const Taken t = takeOnce(protocol, frame + "next");
    EXPECT_TRUE(t.result);
    EXPECT_EQ(t.message, frame);
    EXPECT_EQ(t.position, frame.size());
    // Eleven bytes are one short of the header; fourteen hold it and two of the five payload
    // bytes.
    EXPECT_FALSE(takeOnce(protocol, frame.left(11)).result);
    EXPECT_FALSE(takeOnce(protocol, frame.left(14)).result);
    const Taken empty = takeOnce(protocol, waveformFrame(1, 2, ""));
    EXPECT_TRUE(empty.result);
    EXPECT_EQ(empty.message.size(), 12);
}

TEST(MessageHandlerWaveformProtocolTest, NegativeAndOverlongLengthsAreRefused)
{
    LogCapture capture;
    // A refused negative length takes only its 12 header bytes, so the frame right behind it must
    // still be read.
    const QByteArray negative = int32Bytes(1) + int32Bytes(2) + int32Bytes(-1);
    // One byte over the limit, with the payload present in full: it has to be skipped whole for
    // the last frame to be found.
    const QByteArray overlong = int32Bytes(1) + int32Bytes(2)
        + int32Bytes(Zorlet::MessageHandlerWaveformProtocol::MaxLength + 1)
        + QByteArray(Zorlet::MessageHandlerWaveformProtocol::MaxLength + 1, 'w');
    const QByteArray stream = negative + waveformFrame(3, 4, "a") + overlong + waveformFrame(5, 6, "b");
    const QList<QByteArray> messages =
        throughHandler(new Zorlet::MessageHandlerWaveformProtocol, stream, 1 << 20);
    EXPECT_EQ(messages, (QList<QByteArray>{waveformFrame(3, 4, "a"), waveformFrame(5, 6, "b")}));
    EXPECT_EQ(logCount("Received invalid message size in waveform protocol:"), 2);
}
