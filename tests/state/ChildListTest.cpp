/*
 * Checks the child list value: its byte layout, how add and remove messages change it, lookups by
 * name, and the refusal of malformed bytes. A test typically builds a list, passes it with a
 * message through ChildList::translate, and reads the result back as names, as parsed entries or
 * as raw bytes. The bytes are a 32-bit entry count, then for each entry a name length, the name, a
 * type length and the type. Lengths include a terminating zero byte where one is stored. A list
 * that does not parse is refused whole, and translating it gives it back unchanged.
 */
#include "StateTestSupport.h"

#include "state/ChildList.h"

#include <gtest/gtest.h>

#include <random>

using namespace statetest;

namespace {

QByteArray bytesOf(const State& s)
{
    // A state without bytes becomes a null array, and its data() is not touched.
    return s._size > 0 ? QByteArray(s.data(), s._size) : QByteArray();
}

State listOf(const QByteArray& bytes)
{
    return State::fromBytes(StateType::ChildList, bytes.constData(), bytes.size());
}

QByteArray le(int32_t v)
{
    // Copies v as it lies in memory, so the result is little-endian on a little-endian host.
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

State apply(const State& list, const State& message)
{
    return ChildList::translate(list, message);
}

std::vector<ChildList::Entry> entriesOf(const State& s)
{
    std::vector<ChildList::Entry> e;
    // EXPECT instead of ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. After a failed parse the test goes on with whatever e holds.
    EXPECT_TRUE(ChildList::parse(s, e));
    return e;
}

} // namespace

TEST(ChildListTest, EmptyValueReadsAsEmptyListAndTakesAnEntry)
{
    // This state has no bytes at all, not even a count, and still reads as a list of no entries.
    const State empty = State::allocate(StateType::ChildList, 0);
    EXPECT_TRUE(entriesOf(empty).empty());
    EXPECT_TRUE(ChildList::names(empty).isEmpty());

    const State one = apply(empty, ChildList::makeAddMessage("Deck", QByteArray()));
    // count, nameLength, "Deck" and its zero byte, typeLength 0
    EXPECT_EQ(one._size, 4 + 8 + 5 + 0);
    // The name length is 5 because QByteArray("Deck", 5) takes in the literal's zero byte. The
    // type has length 0 and no bytes after it.
    EXPECT_EQ(bytesOf(one), le(1) + le(5) + QByteArray("Deck", 5) + le(0));
    const auto e = entriesOf(one);
    ASSERT_EQ(e.size(), 1u);
    // The parsed name comes without the zero byte that its length counts.
    EXPECT_EQ(e[0].name, QByteArray("Deck"));
    EXPECT_TRUE(e[0].type.isNull());
}

TEST(ChildListTest, AddingAListedNameAppendsASecondEntry)
{
    State list = makeChildListState();
    list = apply(list, ChildList::makeAddMessage("X", "Node"));
    list = apply(list, ChildList::makeAddMessage("X", "Node"));
    EXPECT_EQ(ChildList::names(list), QStringList({"X", "X"}));
    EXPECT_EQ(entriesOf(list)[1].type, QByteArray("Node"));
}

TEST(ChildListTest, ListFromNamesHasFourZeroByteTypesAndKeepsUtf8)
{
    const State ab = makeChildListStateFromList({"A", "B"});
    // 4 for the count, then 14 for each entry: 4 name length, 2 for the letter and its zero, 4
    // type length, 4 zero bytes.
    EXPECT_EQ(ab._size, 32);
    for (const ChildList::Entry& e : entriesOf(ab)) {
        EXPECT_EQ(e.typeLength, 4);
        EXPECT_EQ(e.type, QByteArray(""));
        // QByteArray compares null and empty as equal, so this check is what tells a stored empty
        // type from an absent one.
        EXPECT_FALSE(e.type.isNull());
    }
    // The literal is split before "e" because e is a hex digit and would otherwise be read as part
    // of the \x9f escape.
    const QString name = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e/\xe2\x82\xac");
    const State utf = makeChildListStateFromList({name});
    EXPECT_EQ(ChildList::names(utf), QStringList({name}));
    EXPECT_EQ(entriesOf(utf)[0].name, name.toUtf8());
}

TEST(ChildListTest, RemovingKeepsTheOtherEntriesInOrder)
{
    const State abc = makeChildListStateFromList({"a", "bb", "ccc"});
    const State first = apply(abc, ChildList::makeRemoveMessage(0));
    EXPECT_EQ(ChildList::names(first), QStringList({"bb", "ccc"}));
    // Comparing with a freshly built list shows that the count was lowered too and that no bytes
    // of the removed entry stayed behind.
    EXPECT_EQ(bytesOf(first), bytesOf(makeChildListStateFromList({"bb", "ccc"})));
    const State last = apply(abc, ChildList::makeRemoveMessage(2));
    EXPECT_EQ(bytesOf(last), bytesOf(makeChildListStateFromList({"a", "bb"})));
    const State middle = apply(abc, ChildList::makeRemoveMessage(1));
    EXPECT_EQ(ChildList::names(middle), QStringList({"a", "ccc"}));
}

TEST(ChildListTest, OtherMessagesAndBadIndexesLeaveTheListAsItIs)
{
    LogCapture capture;
    const State abc = makeChildListStateFromList({"a", "b", "c"});
    // With three entries, 3 is the first index past the end.
    for (int32_t index : {-1, 3, 1000, std::numeric_limits<int32_t>::min()}) {
        const State out = apply(abc, ChildList::makeRemoveMessage(index));
        EXPECT_EQ(out, abc) << index;
    }
    // The value 1 would be a valid index here, so the unchanged list shows that the message's type
    // code decides, not its payload.
    EXPECT_EQ(apply(abc, makeInt(1, 1035)), abc);
    EXPECT_TRUE(logContains("remove message for index"));
}

TEST(ChildListTest, LookupsFindNamesByteForByte)
{
    const State list = makeChildListStateFromList({"Deck", "deck", "Deck"});
    EXPECT_EQ(ChildList::indexOf(list, "deck"), 1);
    // With duplicates, the lowest index is returned.
    EXPECT_EQ(ChildList::indexOf(list, "Deck"), 0);
    EXPECT_FALSE(ChildList::contains(list, "DECK"));
    EXPECT_FALSE(ChildList::contains(makeInt(5), "Deck"));
}

// Each of these claims more than its bytes hold, or leaves bytes unexplained.
TEST(ChildListTest, TruncatedAndHostileListsAreRefusedWhole)
{
    LogCapture capture;
    const QByteArray good = bytesOf(makeChildListStateFromList({"Deck", "Mixer"}));
    // The good list is 39 bytes: 4 for the count, 17 for Deck, 18 for Mixer. Cutting 3 leaves one
    // of the four bytes of the last type, so everything before it still reads well. Raising the
    // count to 3 makes the parser look for an entry past the end, and the trailing bytes leave two
    // that no entry accounts for.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"three bytes", QByteArray("\x01\x00\x00", 3)},
        {"negative count", le(-1)},
        {"count beyond size", le(0x7fffffff)},
        {"count one too many", le(3) + good.mid(4)},
        {"name length beyond size", le(1) + le(1000) + QByteArray("ab", 2)},
        {"negative name length", le(1) + le(-8) + le(0)},
        {"type length beyond size", le(1) + le(2) + QByteArray("a\0", 2) + le(50)},
        {"negative type length", le(1) + le(2) + QByteArray("a\0", 2) + le(-1)},
        {"missing type length", le(1) + le(2) + QByteArray("a\0", 2)},
        {"trailing bytes", good + QByteArray("zz")},
        {"cut in the last entry", good.left(good.size() - 3)},
    };
    for (const auto& c : cases) {
        const State hostile = listOf(c.second);
        std::vector<ChildList::Entry> entries;
        EXPECT_FALSE(ChildList::parse(hostile, entries)) << c.first;
        // Holds even when the first entries were whole, as in the cut list: a failed parse hands
        // out no partial result.
        EXPECT_TRUE(entries.empty()) << c.first;
        EXPECT_TRUE(ChildList::names(hostile).isEmpty()) << c.first;
        EXPECT_EQ(apply(hostile, ChildList::makeAddMessage("x", "Node")), hostile) << c.first;
        EXPECT_EQ(apply(hostile, ChildList::makeRemoveMessage(0)), hostile) << c.first;
    }
    std::vector<ChildList::Entry> entries;
    // Four zero bytes would read as a count of 0, so this is refused for its type, not for its
    // bytes.
    EXPECT_FALSE(ChildList::parse(makeInt(0), entries));
    EXPECT_FALSE(ChildList::parseLogged(listOf(le(-1)), entries, "ChildListTest"));
    EXPECT_TRUE(logContains("ChildListTest: child list of type 5 and 4 bytes refused"));
}

TEST(ChildListTest, AddMessagesWhoseLengthsDoNotMatchAreIgnored)
{
    LogCapture capture;
    const State list = makeChildListStateFromList({"a"});
    // An add message holds both lengths first, then the name and the type. The last case describes
    // 8 + 2 bytes but brings 15. The two lengths of 0x7fffffff, added in 32 bits, would wrap to -2
    // and with the 8 header bytes seem to need just 6.
    const std::vector<QByteArray> messages = {
        QByteArray(),
        le(5),
        le(5) + le(0) + QByteArray("ab"),
        le(-1) + le(0),
        le(0) + le(-4) + QByteArray("abcd"),
        le(0x7fffffff) + le(0x7fffffff),
        le(2) + le(0) + QByteArray("ab") + QByteArray("extra"),
    };
    for (const QByteArray& m : messages) {
        const State message = State::fromBytes(ChildList::AddMessage, m.constData(), m.size());
        EXPECT_EQ(apply(list, message), list) << m.toHex().constData();
    }
}

TEST(ChildListTest, AbsentNameAndTypeAreStoredWithLengthZero)
{
    const State m = ChildList::makeAddMessage(QByteArray(), QByteArray());
    // The two zero lengths and nothing else; no terminating byte is written for an absent name.
    EXPECT_EQ(m._size, 8);
    const State list = apply(makeChildListState(), m);
    const auto e = entriesOf(list);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].nameLength, 0);
    EXPECT_TRUE(e[0].name.isNull());
}

// Random bytes as lists and as messages: nothing crashes, a list that parses
// has exactly the bytes its entries describe, and every translation leaves a
// well-formed list (or the input unchanged).
TEST(ChildListTest, FuzzedListsAndMessagesNeverBreakTheParser)
{
    LogCapture capture; // the refusals log; keep the output quiet
    // The fixed seed repeats the same rounds with the same library, so a failure can be
    // reproduced.
    std::mt19937 rng(20240517u);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 48);
    const QByteArray seed = bytesOf(makeChildListStateFromList({"Deck1", "Deck2", "Master"}));
    int parsed = 0;
    for (int round = 0; round < 4000; ++round) {
        QByteArray bytes;
        if (round % 2 == 0) {
            // Mutate a real list: most of the interesting damage is near-valid.
            bytes = seed;
            // Rounds are even here, so this is 1 or 3 edits.
            const int edits = 1 + round % 4;
            for (int i = 0; i < edits; ++i)
                bytes[byte(rng) % bytes.size()] = char(byte(rng));
            // Every fourth mutated list is also cut, to somewhere between 0 bytes and one less
            // than its full size.
            if (round % 8 == 0)
                bytes.truncate(byte(rng) % bytes.size());
        } else {
            const int n = length(rng);
            // About seven bytes in eight lie between 0 and 3, which makes small, plausible counts
            // and lengths far more frequent than evenly random bytes would.
            for (int i = 0; i < n; ++i)
                bytes.append(char(byte(rng) % 8 == 0 ? byte(rng) : byte(rng) % 4));
        }
        const State list = listOf(bytes);
        std::vector<ChildList::Entry> entries;
        if (ChildList::parse(list, entries)) {
            ++parsed;
            // An empty value has no count field, so it describes 0 bytes; the sum is 64-bit so
            // that large lengths cannot overflow it.
            int64_t described = bytes.isEmpty() ? 0 : 4;
            for (const ChildList::Entry& e : entries)
                described += 8 + int64_t(e.nameLength) + e.typeLength;
            EXPECT_EQ(described, bytes.size());
        }
        QByteArray m;
        const int n = length(rng);
        for (int i = 0; i < n; ++i)
            m.append(char(byte(rng) % 4));
        for (int32_t code : {int32_t(ChildList::AddMessage), int32_t(ChildList::RemoveMessage)}) {
            const State out = apply(list, State::fromBytes(code, m.constData(), m.size()));
            std::vector<ChildList::Entry> after;
            // A list that did not parse can pass this only by coming back equal, or by becoming
            // well-formed.
            EXPECT_TRUE(out == list || ChildList::parse(out, after));
        }
    }
    // Without a list that parsed, the byte count check above would never have run and the test
    // would prove nothing about it.
    EXPECT_GT(parsed, 0);
}
