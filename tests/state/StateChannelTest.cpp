/*
 * Checks both ends of a state channel: the bytes that send() writes to a pipe, and the slot calls
 * that come out when such bytes are read back. Outgoing tests capture frames in a RecordingPipe
 * and read fields at computed offsets. Incoming tests push frames into a MessageHandler with
 * receive(), cut them into messages with collect(), then let processMessageHandler() turn them
 * into calls that RecordingChannel notes down. The last test puts a real StateMap in the
 * receiver's place to see requests answered.
 */
#include "StateTestSupport.h"

#include "state/MessageHandler.h"
#include "state/StateChannel.h"
#include "state/StateMap.h"

#include <gtest/gtest.h>

#include <QIODevice>

#include <cstdint>
#include <cstring>

using namespace statetest;

namespace {

struct Call
{
    int kind;
    std::string path;
    State value;
};

class RecordingChannel : public StateChannel
{
public:
    using StateChannel::StateChannel;
    bool set(const char* path, const State& v) override { calls.push_back({Set, path, v}); return true; }
    void modify(const char* path, const State& v) override { calls.push_back({Modify, path, v}); }
    // Notes the request before looking the path up, with an empty State because a request carries
    // no value. For a path missing from stored, v is left as the caller passed it.
    void get(const char* path, State& v) override
    {
        calls.push_back({Request, path, State()});
        auto it = stored.find(path);
        if (it != stored.end())
            v = it->second;
    }
    void changed(const char* path, const State& v) override { calls.push_back({Changed, path, v}); }

    std::vector<Call> calls;
    std::map<std::string, State> stored;
};

// The plain framing: a 32-bit length, then that many bytes.
class FramedProtocol : public MessageProtocol
{
public:
    // Gives no message when the length field is incomplete, negative or larger than what has
    // arrived. The second check runs after the four length bytes have been read, so a false return
    // can leave the device position moved. PartlyReceivedMessageWaitsForItsRest expects all 10
    // bytes to be still buffered, which leaves restoring them to the handler.
    bool take(QIODevice* device, QByteArray& out) override
    {
        if (device->bytesAvailable() < 4)
            return false;
        int32_t length = 0;
        device->read(reinterpret_cast<char*>(&length), 4);
        if (length < 0 || device->bytesAvailable() < length)
            return false;
        out = device->read(length);
        return true;
    }
};

void appendInt(QByteArray& out, int32_t v)
{
    out.append(reinterpret_cast<const char*>(&v), 4);
}

// A message as a handler keeps it (no length field).
constexpr int64_t ActualSize = INT64_MIN;

// Builds kind, path length, path, then type, size and data, leaving the last three out for a
// request. Kind 1 with path "/A" and the default value gives 4 + 4 + 2 + 4 + 4 + 4 = 22 bytes.
// declaredSize writes a size field that disagrees with the data; its default lies outside the
// int32 range, so even -5 can be declared.
QByteArray message(int32_t kind, const QByteArray& path, int32_t type = 9,
                   const QByteArray& bytes = QByteArray("\x05\0\0\0", 4), int64_t declaredSize = ActualSize)
{
    QByteArray m;
    appendInt(m, kind);
    appendInt(m, path.size());
    m += path;
    if (kind != StateChannel::Request) {
        appendInt(m, type);
        appendInt(m, declaredSize != ActualSize ? int32_t(declaredSize) : bytes.size());
        m += bytes;
    }
    return m;
}

QByteArray framed(const QByteArray& m)
{
    QByteArray f;
    appendInt(f, m.size());
    return f + m;
}

int32_t intAt(const QByteArray& bytes, int offset)
{
    int32_t v = 0;
    vyr::readLE(bytes.constData(), bytes.size(), offset, v);
    return v;
}

} // namespace

// A null pipe turns a Set into a direct call of the channel's own slot, finished before send()
// returns; the other three kinds vanish.
TEST(StateChannelTest, WithoutPipeOnlySetReachesOwnSlot)
{
    vyr::ref_ptr<RecordingChannel> channel(new RecordingChannel(nullptr));
    const State value = makeInt(7);
    channel->send(StateChannel::Set, "/A/B", value);
    channel->send(StateChannel::Modify, "/A/B", value);
    channel->send(StateChannel::Request, "/A/B", value);
    channel->send(StateChannel::Changed, "/A/B", value);
    ASSERT_EQ(channel->calls.size(), 1u);
    EXPECT_EQ(channel->calls[0].kind, StateChannel::Set);
    EXPECT_EQ(channel->calls[0].path, "/A/B");
    EXPECT_EQ(channel->calls[0].value, value);
}

TEST(StateChannelTest, FramesHaveDocumentedSizes)
{
    // total is the whole frame and length the number in its first field, so length is total - 4.
    // For the Set row: 4 length + 4 kind + 4 path length + 10 path + 4 type + 4 size + 4 data =
    // 34, with 30 in the field. A request stops after the path.
    struct Case { int32_t kind; QByteArray path; int32_t valueSize; int total; int length; };
    const Case cases[] = {
        {StateChannel::Request, "/Engine/Ab", 0, 22, 18},
        {StateChannel::Set, "/Engine/Ab", 4, 34, 30},
        {StateChannel::Changed, "/Engine/Ab", 0, 30, 26},
        {StateChannel::Modify, "", 4, 24, 20},
        {StateChannel::Request, "", 0, 12, 8},
    };
    for (const Case& c : cases) {
        RecordingPipe pipe;
        vyr::ref_ptr<RecordingChannel> channel(new RecordingChannel(&pipe));
        State value = State::allocate(9, c.valueSize);
        channel->send(c.kind, c.path.constData(), value);
        auto out = pipe.take();
        ASSERT_EQ(out.size(), 1u);
        const QByteArray& f = out[0];
        EXPECT_EQ(f.size(), c.total) << c.kind << " " << c.path.constData();
        EXPECT_EQ(intAt(f, 0), c.length);
        EXPECT_EQ(intAt(f, 4), c.kind);
        EXPECT_EQ(intAt(f, 8), c.path.size());
        EXPECT_EQ(f.mid(12, c.path.size()), c.path);
        if (c.kind != StateChannel::Request) {
            EXPECT_EQ(intAt(f, 12 + c.path.size()), 9);
            EXPECT_EQ(intAt(f, 16 + c.path.size()), c.valueSize);
        }
    }
}

TEST(StateChannelTest, SentMessagesArriveAsTheSameSlotCalls)
{
    RecordingPipe pipe;
    vyr::ref_ptr<RecordingChannel> sender(new RecordingChannel(&pipe));
    vyr::ref_ptr<RecordingChannel> receiver(new RecordingChannel(nullptr));
    sender->sendSet("/A", makeInt(1));
    sender->sendModify("/B", makeInt(2, AddMessage));
    sender->sendChanged("/C", makeInt(3));

    MessageHandler handler;
    handler.setProtocol(new FramedProtocol);
    for (const QByteArray& f : pipe.take())
        handler.receive(f.constData(), f.size());
    handler.collect();
    // -1 means no limit; the return value is the number of messages taken.
    EXPECT_EQ(receiver->processMessageHandler(&handler, -1), 3);
    ASSERT_EQ(receiver->calls.size(), 3u);
    EXPECT_EQ(receiver->calls[0].kind, StateChannel::Set);
    EXPECT_EQ(receiver->calls[0].path, "/A");
    EXPECT_EQ(receiver->calls[0].value, makeInt(1));
    EXPECT_EQ(receiver->calls[1].kind, StateChannel::Modify);
    EXPECT_EQ(receiver->calls[1].value, makeInt(2, AddMessage));
    EXPECT_EQ(receiver->calls[2].kind, StateChannel::Changed);
    EXPECT_EQ(receiver->calls[2].path, "/C");
}

TEST(StateChannelTest, ReceivedMessagesAreCheckedAgainstLimits)
{
    struct Case { const char* name; QByteArray message; bool applied; const char* warning; };
    QByteArray shortPathLength; appendInt(shortPathLength, 1); shortPathLength.append("\x02\0", 2);
    // Both limits are tested at the edge: 65535 path bytes and 1 << 20 value bytes pass, one more
    // is refused. The too large value carries just 16 bytes, so it is the declared size that is
    // judged. In the message for "/A" the type is at 10, the size at 14 and the data at 18, so
    // left(12), left(16) and left(20) leave two bytes of the field they name. An unknown kind is
    // dropped without a log line.
    const Case cases[] = {
        {"longest path", message(1, QByteArray(65535, 'p')), true, nullptr},
        {"path too long", message(1, QByteArray(65536, 'p')), false, "Error reading path length:"},
        {"largest value", message(1, "/A", 14, QByteArray(1 << 20, 'v')), true, nullptr},
        {"value too large", message(1, "/A", 14, QByteArray(16, 'v'), (1 << 20) + 1), false, "Error reading State::_size"},
        {"negative size", message(1, "/A", 14, QByteArray(), -5), false, "Error reading State::_size"},
        {"unknown kind", message(5, "/A"), false, nullptr},
        {"kind zero", message(0, "/A"), false, nullptr},
        {"no kind", QByteArray("\x01\0", 2), false, "Error reading message type"},
        {"short path length", shortPathLength, false, "Error reading path length:"},
        {"short path", message(1, "/Abcdef").left(12), false, "Error reading path"},
        {"short type", message(1, "/A").left(12), false, "Error reading State::_type"},
        {"short size", message(1, "/A").left(16), false, "Error reading State::_size"},
        {"short data", message(1, "/A").left(20), false, "Error reading State::_data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        vyr::ref_ptr<RecordingChannel> receiver(new RecordingChannel(nullptr));
        MessageHandler handler;
        handler.setProtocol(new FramedProtocol);
        const QByteArray f = framed(c.message);
        handler.receive(f.constData(), f.size());
        handler.collect();
        // A refused message still counts as processed, so the result is 1 in all rows and calls
        // tells whether it was applied.
        EXPECT_EQ(receiver->processMessageHandler(&handler, -1), 1);
        EXPECT_EQ(receiver->calls.size(), c.applied ? 1u : 0u);
        if (c.warning)
            EXPECT_TRUE(logContains(c.warning)) << logLines().join('|').toStdString();
        else
            EXPECT_TRUE(logLines().isEmpty()) << logLines().join('|').toStdString();
    }
}

TEST(StateChannelTest, PathLengthWarningNamesTheKind)
{
    LogCapture log;
    vyr::ref_ptr<RecordingChannel> receiver(new RecordingChannel(nullptr));
    MessageHandler handler;
    handler.setProtocol(new FramedProtocol);
    // The number at the end of the warning is the kind, 4, and not the refused length of 70000.
    const QByteArray f = framed(message(4, QByteArray(70000, 'p')));
    handler.receive(f.constData(), f.size());
    handler.collect();
    receiver->processMessageHandler(&handler, -1);
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].contains("StateChannel::processMessageHandler"));
    EXPECT_TRUE(logLines()[0].trimmed().endsWith("Error reading path length: 4")) << logLines()[0].toStdString();
}

TEST(StateChannelTest, MalformedMessageInBatchIsSkippedAndOthersApply)
{
    LogCapture log;
    vyr::ref_ptr<RecordingChannel> receiver(new RecordingChannel(nullptr));
    MessageHandler handler;
    handler.setProtocol(new FramedProtocol);
    // The cut is made before framing, so the frame length matches the 16 bytes left and the stream
    // stays in step. The damage is inside one message, where one byte of the type remains, and
    // "/Third" still starts where the protocol looks for it.
    const QByteArray batch = framed(message(1, "/First")) + framed(message(1, "/Second").left(16))
                             + framed(message(4, "/Third"));
    handler.receive(batch.constData(), batch.size());
    handler.collect();
    EXPECT_EQ(receiver->processMessageHandler(&handler, -1), 3);
    ASSERT_EQ(receiver->calls.size(), 2u);
    EXPECT_EQ(receiver->calls[0].path, "/First");
    EXPECT_EQ(receiver->calls[1].path, "/Third");
    EXPECT_EQ(receiver->calls[1].kind, StateChannel::Changed);
    EXPECT_EQ(logCount("Error reading"), 1);
}

TEST(StateChannelTest, TakeMessagesHandsOutOldestFirst)
{
    MessageHandler handler;
    handler.setProtocol(new FramedProtocol);
    for (int i = 0; i < 5; ++i) {
        // One-letter payloads are not valid state messages, which shows that the handler queues
        // bytes without parsing them.
        const QByteArray f = framed(QByteArray(1, char('a' + i)));
        handler.receive(f.constData(), f.size());
    }
    handler.collect();
    const QList<QByteArray> two = handler.takeMessages(2);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0], QByteArray("a"));
    EXPECT_EQ(two[1], QByteArray("b"));
    EXPECT_EQ(handler.messageCount(), 3);
    const QList<QByteArray> rest = handler.takeMessages(-1);
    ASSERT_EQ(rest.size(), 3);
    EXPECT_EQ(rest[0], QByteArray("c"));
    EXPECT_EQ(handler.messageCount(), 0);
}

TEST(StateChannelTest, PartlyReceivedMessageWaitsForItsRest)
{
    MessageHandler handler;
    handler.setProtocol(new FramedProtocol);
    const QByteArray f = framed(message(1, "/Engine/Deck1/Volume"));
    // Ten bytes hold the length, the kind and half of the path length, so the protocol knows that
    // 40 bytes must follow the length field but finds six.
    handler.receive(f.constData(), 10);
    handler.collect();
    EXPECT_EQ(handler.messageCount(), 0);
    EXPECT_EQ(handler.bufferedBytes(), 10);
    handler.receive(f.constData() + 10, f.size() - 10);
    handler.collect();
    EXPECT_EQ(handler.bufferedBytes(), 0);
    const QList<QByteArray> got = handler.takeMessages(-1);
    ASSERT_EQ(got.size(), 1);
    // Framing the result again must give the bytes sent, so nothing was lost or doubled at the
    // split.
    EXPECT_EQ(framed(got[0]), f);
}

TEST(StateChannelTest, ProcessMessagesCollectsEveryHandler)
{
    vyr::ref_ptr<RecordingChannel> receiver(new RecordingChannel(nullptr));
    MessageHandler a, b;
    a.setProtocol(new FramedProtocol);
    b.setProtocol(new FramedProtocol);
    receiver->addMessageHandler(&a);
    receiver->addMessageHandler(&b);
    const QByteArray fa = framed(message(1, "/A")) + framed(message(1, "/A2"));
    const QByteArray fb = framed(message(1, "/B"));
    a.receive(fa.constData(), fa.size());
    b.receive(fb.constData(), fb.size());
    // No collect() here, unlike in the tests above: processMessages() does it for the registered
    // handlers. Handler a is emptied before b, which puts "/B" third.
    EXPECT_EQ(receiver->processMessages(), 3);
    ASSERT_EQ(receiver->calls.size(), 3u);
    EXPECT_EQ(receiver->calls[2].path, "/B");
    // The handlers are declared after receiver and so are destroyed before it; they are taken out
    // while they still exist.
    receiver->removeMessageHandler(&a);
    receiver->removeMessageHandler(&b);
}

TEST(StateChannelTest, RequestIsAnsweredWithStoredValueAndCreatesProperty)
{
    RecordingPipe pipe;
    vyr::ref_ptr<TestFactory> factory(new TestFactory);
    vyr::ref_ptr<StateMap> map(new StateMap(factory, &pipe, false));
    map->property("/Known")->setValue(makeInt(42), false);
    // Creating "/Known" sent its own request through the pipe; clearing that leaves the traffic
    // caused by the batch.
    pipe.take();

    MessageHandler handler;
    handler.setProtocol(new FramedProtocol);
    const QByteArray batch = framed(message(3, "/Known")) + framed(message(3, "/Unknown"));
    handler.receive(batch.constData(), batch.size());
    handler.collect();
    EXPECT_EQ(map->processMessageHandler(&handler, -1), 2);

    // The answer for the set value, then the new property's own request;
    // nothing answers for the value that is not set.
    const auto out = pipe.take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(intAt(out[0], 4), StateChannel::Changed);
    EXPECT_EQ(intAt(out[1], 4), StateChannel::Request);
    EXPECT_EQ(out[0].mid(12, 6), QByteArray("/Known"));
    // With a 6-byte path the type is at 18, the size at 22 and the value at 26.
    EXPECT_EQ(intAt(out[0], 26), 42);
    EXPECT_TRUE(map->hasProperty("/Unknown"));
    EXPECT_EQ(map->property("/Known")->requestCount(), 1);
}
