/*
 * Reads, builds and edits child lists stored as packed bytes: a 4-byte count, then for each entry
 * a name length, the name, a type length and the type. Edits are messages: add() and removeAll()
 * send them through the property's state map, and translate() computes the list that results from
 * one, answering the current value when it refuses. Parsing checks the whole layout first, so the
 * editing helpers can copy by offset without checking the list again.
 */
#include "state/ChildList.h"

#include "state/ByteIO.h"
#include "state/Property.h"
#include "state/StateMap.h"
#include "state/StateTypes.h"

#include <QDebug>

#include <cstring>
#include <limits>

namespace ChildList {

namespace {

constexpr int64_t MaxValueSize = std::numeric_limits<int32_t>::max();

// The text of a length-prefixed field: its bytes up to the first zero byte.
// A length of 0 is an absent text.
QByteArray fieldText(const char* bytes, int32_t length)
{
    if (length <= 0)
        return QByteArray();
    // Without a zero byte the search stops at length, so an unterminated text is taken whole and
    // nothing behind it is read.
    return QByteArray(bytes, int(qstrnlen(bytes, uint(length))));
}

// Why a value is not a well-formed list, or null when it is one.
const char* parseInto(const State& value, std::vector<Entry>& entries)
{
    entries.clear();
    if (value._type != StateType::ChildList)
        return "not a child list";
    // A value without bytes counts as an empty list; reading its count would fail.
    if (value._size == 0)
        return nullptr;
    int32_t count = 0;
    if (!vyr::readLE(value, 0, count))
        return "shorter than its count";
    // Every entry needs at least its two lengths: a count that cannot fit is
    // refused before anything is reserved for it.
    if (count < 0 || int64_t(count) * 8 > int64_t(value._size) - 4)
        return "count does not fit the value";
    // The check above bounds this: a 12-byte value passes with a count of 1 (8 bytes needed, 8
    // left) but not with 2.
    entries.reserve(size_t(count));
    int64_t at = 4;
    for (int32_t i = 0; i < count; ++i) {
        Entry e;
        // The sum is made in 64 bits, so a huge length cannot wrap round and pass.
        if (!vyr::readLE(value, at, e.nameLength) || e.nameLength < 0 || at + 4 + e.nameLength > value._size)
            return "name length does not fit the value";
        const char* name = value.data() + at + 4;
        // With the 2-byte name "A" plus zero at offset 4, the type length is read at 10.
        at += 4 + int64_t(e.nameLength);
        if (!vyr::readLE(value, at, e.typeLength) || e.typeLength < 0 || at + 4 + e.typeLength > value._size)
            return "type length does not fit the value";
        const char* type = value.data() + at + 4;
        at += 4 + int64_t(e.typeLength);
        e.name = fieldText(name, e.nameLength);
        e.type = fieldText(type, e.typeLength);
        if (e.typeLength > 0 && e.type.isNull())
            e.type = QByteArray(""); // present but empty
        entries.push_back(std::move(e));
    }
    // The bytes must be used up exactly, because translateAdd() puts a new entry at the very end.
    if (at != value._size)
        return "bytes after the last entry";
    return nullptr;
}

// Counts the stored lengths, not the trimmed texts, so that offsets stay right for padded or
// unterminated fields.
int64_t entryBytes(const Entry& e)
{
    return 8 + int64_t(e.nameLength) + int64_t(e.typeLength);
}

// The message holds both lengths before both texts, while a list puts each length before its own
// text. Both forms take equally many bytes: a 10-byte message makes a 4-byte empty list 14 bytes
// long. An unset State means refusal.
State translateAdd(const State& list, const std::vector<Entry>& entries, const State& message)
{
    int32_t nameLength = 0;
    int32_t typeLength = 0;
    if (!vyr::readLE(message, 0, nameLength) || !vyr::readLE(message, 4, typeLength) || nameLength < 0
        || typeLength < 0 || 8 + int64_t(nameLength) + int64_t(typeLength) != message._size) {
        qWarning() << "ChildList: add message of" << message._size << "bytes does not match its lengths; ignored";
        return State();
    }
    const int64_t newSize = int64_t(list._size) + message._size;
    if (newSize > MaxValueSize || entries.size() >= size_t(std::numeric_limits<int32_t>::max())) {
        qWarning() << "ChildList: list too large to add an entry; ignored";
        return State();
    }
    State out = State::allocate(StateType::ChildList, int32_t(newSize));
    std::memcpy(out.mutableData(), list.data(), size_t(list._size));
    // Overwrites the old count just copied; the list must therefore already have its four count
    // bytes, which translate() sees to.
    vyr::writeLE<int32_t>(out, 0, int32_t(entries.size()) + 1);
    // The entry is stored exactly as the message carries it.
    char* at = out.mutableData() + list._size;
    const char* payload = message.data() + 8;
    std::memcpy(at, &nameLength, 4);
    std::memcpy(at + 4, payload, size_t(nameLength));
    std::memcpy(at + 4 + nameLength, &typeLength, 4);
    std::memcpy(at + 8 + nameLength, payload + nameLength, size_t(typeLength));
    return out;
}

State translateRemove(const State& list, const std::vector<Entry>& entries, const State& message)
{
    int32_t index = -1;
    if (message._size != 4 || !vyr::readLE(message, 0, index) || index < 0 || size_t(index) >= entries.size()) {
        qWarning() << "ChildList: remove message for index" << index << "of a list of" << entries.size()
                   << "entries; ignored";
        return State();
    }
    // Sums the entries before the index: with two 10-byte entries, index 1 starts at 14, and
    // removing it leaves 14 of 24 bytes and no tail.
    int64_t offset = 4;
    for (int32_t i = 0; i < index; ++i)
        offset += entryBytes(entries[size_t(i)]);
    const int64_t removed = entryBytes(entries[size_t(index)]);
    State out = State::allocate(StateType::ChildList, int32_t(list._size - removed));
    std::memcpy(out.mutableData(), list.data(), size_t(offset));
    const int64_t tail = list._size - offset - removed;
    if (tail > 0)
        std::memcpy(out.mutableData() + offset, list.data() + offset + removed, size_t(tail));
    vyr::writeLE<int32_t>(out, 0, int32_t(entries.size()) - 1);
    return out;
}

} // namespace

bool parse(const State& value, std::vector<Entry>& entries)
{
    // A failed parse may have filled some entries already; clearing them keeps callers from using
    // half a list.
    if (parseInto(value, entries)) {
        entries.clear();
        return false;
    }
    return true;
}

bool parseLogged(const State& value, std::vector<Entry>& entries, const char* where)
{
    if (const char* why = parseInto(value, entries)) {
        entries.clear();
        qWarning().nospace() << where << ": child list of type " << value._type << " and " << value._size
                             << " bytes refused: " << why;
        return false;
    }
    return true;
}

bool contains(const State& value, const QByteArray& name)
{
    return indexOf(value, name) >= 0;
}

// The first of several equal names wins; -1 also stands for a malformed value.
int indexOf(const State& value, const QByteArray& name)
{
    std::vector<Entry> entries;
    if (!parse(value, entries))
        return -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name)
            return int(i);
    }
    return -1;
}

QStringList names(const State& value)
{
    QStringList out;
    std::vector<Entry> entries;
    if (!parse(value, entries))
        return out;
    for (const Entry& e : entries)
        out << QString::fromUtf8(e.name);
    return out;
}

// A null text gets length 0 and an empty one length 1 for its zero byte, so the two stay distinct.
// Name "A" with a null type gives lengths 2 and 0, 10 bytes in all.
State makeAddMessage(const QByteArray& name, const QByteArray& type)
{
    const int32_t nameLength = name.isNull() ? 0 : name.size() + 1;
    const int32_t typeLength = type.isNull() ? 0 : type.size() + 1;
    State m = State::allocate(AddMessage, 8 + nameLength + typeLength);
    vyr::writeLE(m, 0, nameLength);
    vyr::writeLE(m, 4, typeLength);
    // allocate() zeroes the bytes, so each text ends with its zero byte.
    if (nameLength > 0)
        std::memcpy(m.mutableData() + 8, name.constData(), size_t(name.size()));
    if (typeLength > 0)
        std::memcpy(m.mutableData() + 8 + nameLength, type.constData(), size_t(type.size()));
    return m;
}

State makeRemoveMessage(int32_t index)
{
    return vyr::makeValueState<int32_t>(RemoveMessage, index);
}

State translate(const State& current, const State& message)
{
    if (message._type != AddMessage && message._type != RemoveMessage)
        return current;
    // Gives a list without bytes a real count of 0, which the helpers copy and then overwrite.
    const State list =
        current._type == StateType::ChildList && current._size == 0 ? makeChildListState() : current;
    std::vector<Entry> entries;
    if (!parseLogged(list, entries, "ChildList::translate"))
        return current;
    const State out = message._type == AddMessage ? translateAdd(list, entries, message)
                                                  : translateRemove(list, entries, message);
    return out.isUnset() ? current : out;
}

void add(Property* list, const QByteArray& name, const QByteArray& type)
{
    vyr::ref_ptr<StateMap> map = list ? list->map() : nullptr;
    if (!map)
        return;
    map->sendPropertyMessage(list, makeAddMessage(name, type));
}

// Removes one entry per message and looks the name up afresh each time, since every removal shifts
// the later indexes. Returns how many removals changed the list.
int removeAll(Property* list, const QByteArray& name)
{
    vyr::ref_ptr<StateMap> map = list ? list->map() : nullptr;
    if (!map)
        return 0;
    int removed = 0;
    for (;;) {
        const State before = list->state();
        const int index = indexOf(before, name);
        if (index < 0)
            break;
        map->sendPropertyMessage(list, makeRemoveMessage(index));
        // A filter may refuse the removal; then the list stays as it was and
        // asking again would never end.
        if (list->state() == before)
            break;
        ++removed;
    }
    return removed;
}

} // namespace ChildList

State makeChildListState()
{
    State s = State::allocate(StateType::ChildList, 4);
    vyr::writeLE<int32_t>(s, 0, 0);
    return s;
}

State makeChildListStateFromList(const QStringList& names)
{
    QByteArray bytes;
    auto appendInt = [&bytes](int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    appendInt(int32_t(names.size()));
    for (const QString& n : names) {
        const QByteArray utf8 = n.toUtf8();
        appendInt(utf8.size() + 1);
        bytes.append(utf8);
        bytes.append('\0');
        // The type is four zero bytes, which parse as present but empty, unlike an absent type of
        // length 0. A list of just "A" thus takes 4 + 6 + 8 = 18 bytes.
        appendInt(4);
        bytes.append(4, '\0');
    }
    return State::fromBytes(StateType::ChildList, bytes.constData(), bytes.size());
}
