/*
 * Keeps a list of texts with its selected, default and stored index in one flat value, and lets
 * QML and controllers move the selection. buildStringList() lays the value out and StringListView
 * decodes it; the getters go through current(), which reads the property's value into a view.
 * Index, store and editable changes travel as messages that translateMessage() applies to a copy,
 * while setEntries() replaces the value outright. Controllers use positions 0..1, converted by
 * indexFromPosition() and positionFromIndex().
 */
#include "translators/StringListTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"
#include "translators/TranslatorMath.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstring>
#include <limits>

namespace {

constexpr int64_t CountOffset = 12;
constexpr int64_t DefaultOffset = 16;
constexpr int64_t IndexOffset = 20;
constexpr int64_t StoredOffset = 24;

// Layout: a 28-byte header, one int32 offset per entry, the NUL-terminated texts and one spare
// byte. Off, Low and High need 28 + 12 + 13 + 1 = 54 bytes, with texts at 40, 44 and 48.
State buildStringList(int index, int defaultIndex, const std::vector<QByteArray>& entries)
{
    int64_t size = StringListView::HeaderSize + 4 * int64_t(entries.size()) + 1;
    for (const QByteArray& e : entries)
        size += e.size() + 1;
    // The sum is 64-bit so that it can't wrap before this test. The retry without entries needs 29
    // bytes, so the recursion ends there.
    if (size > std::numeric_limits<int32_t>::max() / 2) {
        qWarning() << "makeStringListState:" << entries.size() << "entries need" << size
                   << "bytes, too many; built an empty list";
        return buildStringList(index, defaultIndex, {});
    }
    const int32_t n = int32_t(entries.size());
    State s = State::allocate(StateType::StringList, int32_t(size));
    vyr::writeLE<uint8_t>(s, ControllerHeader::Editable, 1);
    vyr::writeLE<int32_t>(s, CountOffset, n);
    vyr::writeLE<int32_t>(s, DefaultOffset, defaultIndex);
    vyr::writeLE<int32_t>(s, IndexOffset, index);
    int32_t offset = StringListView::HeaderSize + 4 * n;
    for (int32_t i = 0; i < n; ++i) {
        vyr::writeLE<int32_t>(s, StringListView::HeaderSize + 4 * int64_t(i), offset);
        const QByteArray& e = entries[size_t(i)];
        if (!e.isEmpty())
            std::memcpy(s.mutableData() + offset, e.constData(), size_t(e.size()));
        offset += e.size() + 1; // the NUL is already there
    }
    return s;
}

// Adding 0.5 rounds to the nearest entry: with four entries, 0.5 gives 3 * 0.5 + 0.5 = 2. The
// position isn't clamped here.
int32_t indexFromPosition(float x, int32_t count)
{
    if (count < 2)
        return 0;
    return vyr::saturatingInt(double(count - 1) * double(x) + 0.5);
}

// Entry 1 of four gives 1 / 3. The count check avoids a division by zero for a single entry.
float positionFromIndex(int32_t index, int32_t count)
{
    return count >= 2 ? float(index) / float(count - 1) : 0.0f;
}

// The entry that a normalized limit selects; the 0.1 lets a fraction such as
// 0.3333 of four entries select its entry despite float error.
int32_t entryOfLimit(float limit, int32_t count)
{
    return vyr::saturatingInt(double(count - 1) * double(limit) + 0.1);
}

} // namespace

bool StringListView::read(const State& value)
{
    // Cleared first, so that after a failed read entry() and find() see an empty list and not the
    // previous one.
    m_value = State();
    count = 0;
    if (value._size <= 0 || !value.data())
        return false;
    int32_t n = 0;
    // The count comes from the value, so the table size is computed in 64 bits; a huge count can't
    // wrap round and pass. The extra 1 is the spare byte that even an empty list carries.
    if (value._size < HeaderSize + 1 || !vyr::readLE(value, CountOffset, n) || n < 0
        || HeaderSize + 4 * int64_t(n) + 1 > value._size) {
        qWarning() << "StringListTranslator: malformed list value of" << value._size << "bytes; read as empty";
        return false;
    }
    uint8_t editableByte = 1;
    vyr::readLE(value, ControllerHeader::LastChangeKind, lastChangeKind);
    vyr::readLE(value, ControllerHeader::LastSource, lastSource);
    vyr::readLE(value, ControllerHeader::Editable, editableByte);
    vyr::readLE(value, DefaultOffset, defaultIndex);
    vyr::readLE(value, IndexOffset, index);
    vyr::readLE(value, StoredOffset, storedIndex);
    editable = editableByte != 0;
    count = n;
    m_value = value;
    return true;
}

// read() checks that the offset table fits, not the offsets in it, so they are checked here: a
// text must start behind the table and inside the value. strnlen() stops at the value's end even
// when the NUL is missing.
QByteArray StringListView::entry(int32_t i) const
{
    int32_t offset = 0;
    if (i < 0 || i >= count || !vyr::readLE(m_value, HeaderSize + 4 * int64_t(i), offset)
        || offset < HeaderSize + 4 * int64_t(count) || offset >= m_value._size)
        return QByteArray();
    const char* text = m_value.data() + offset;
    return QByteArray(text, int(strnlen(text, size_t(m_value._size - offset))));
}

// Compares bytes exactly, case included; of duplicate entries the first wins.
int32_t StringListView::find(const char* utf8Text) const
{
    if (!utf8Text)
        return -1;
    const QByteArray wanted(utf8Text);
    for (int32_t i = 0; i < count; ++i)
        if (entry(i) == wanted)
            return i;
    return -1;
}

State makeStringListStateFromString(int index, int defaultIndex, const std::string& utf8Entries)
{
    std::vector<QByteArray> pieces;
    size_t pos = 0;
    while (pos < utf8Entries.size()) {
        size_t comma = utf8Entries.find(',', pos);
        if (comma == std::string::npos)
            comma = utf8Entries.size();
        pieces.emplace_back(utf8Entries.data() + pos, int(comma - pos));
        pos = comma + 1;
    }
    return buildStringList(index, defaultIndex, pieces);
}

State makeStringListState(int index, int defaultIndex, const QStringList& entries)
{
    std::vector<QByteArray> pieces;
    pieces.reserve(size_t(entries.size()));
    for (const QString& e : entries)
        pieces.push_back(e.toUtf8());
    return buildStringList(index, defaultIndex, pieces);
}

// read() checks the layout but not the type, so the caller must pass a list value. An x of 1.5 on
// four entries gives 5, outside the list.
int stringListIndexFromValue(float x, const State& value)
{
    StringListView v;
    return v.read(value) ? indexFromPosition(x, v.count) : 0;
}

float stringListValueFromIndex(int index, const State& value)
{
    StringListView v;
    return v.read(value) ? positionFromIndex(index, v.count) : 0.0f;
}

int stringListFindEntry(const char* utf8Text, const State& value)
{
    StringListView v;
    return v.read(value) ? v.find(utf8Text) : -1;
}

int stringListCurrentIndex(const State& value)
{
    StringListView v;
    return v.read(value) ? v.index : -1;
}

StringListTranslator::StringListTranslator(Property* property) : Translator(property) {}

// False for an unset property, another type or a malformed value; callers then return their
// fallback or send nothing. The view holds its own State, so it stays usable after this local one
// is gone.
bool StringListTranslator::current(StringListView& view) const
{
    const State value = propertyState();
    if (value.isUnset() || !checkState(value, StateType::StringList))
        return false;
    return view.read(value);
}

State StringListTranslator::translateMessage(State current, const State& message)
{
    using namespace StringListMessage;
    // Relies on the three message numbers being consecutive; a new one has to extend this range as
    // well as the switch.
    if (message._type < SetIndex || message._type > SetEditable)
        return current;
    StringListView view;
    if (current._type != StateType::StringList || !view.read(current))
        return current; // a value without bytes changes nothing
    State next = current.deepCopy();
    switch (message._type) {
    case SetIndex: {
        int32_t index = 0, source = 0, kind = 0;
        if (!vyr::readLE(message, 0, index) || !vyr::readLE(message, 4, source) || !vyr::readLE(message, 8, kind))
            break;
        vyr::writeLE(next, IndexOffset, index);
        // A source of -1 moves the index but leaves the recorded last source and kind as they
        // were.
        if (source != -1) {
            vyr::writeLE(next, ControllerHeader::LastSource, source);
            vyr::writeLE(next, ControllerHeader::LastChangeKind, kind);
        }
        return next;
    }
    case StoreIndex: {
        int32_t stored = 0;
        if (!vyr::readLE(message, 0, stored))
            break;
        vyr::writeLE(next, StoredOffset, stored);
        return next;
    }
    case SetEditable: {
        uint8_t b = 0;
        if (!vyr::readLE(message, 0, b))
            break;
        vyr::writeLE<uint8_t>(next, ControllerHeader::Editable, b != 0);
        return next;
    }
    default:
        return current;
    }
    // Reached when a payload is too short; the copy is dropped and the value stays unchanged.
    qWarning() << "StringListTranslator: message" << message._type << "of" << message._size
               << "bytes is too short; ignored";
    return current;
}

QString StringListTranslator::string() const
{
    StringListView v;
    if (!current(v) || v.index < 0 || v.index >= v.count)
        return QString();
    return QString::fromUtf8(v.entry(v.index));
}

void StringListTranslator::onStateChanged()
{
    emit valueChanged();
    emit toggled();
    emit stringChanged();
    emit flashChanged();
    emit editableChanged();
    Translator::onStateChanged();
}

QString StringListTranslator::entriesText() const
{
    return entries().join(QLatin1Char(','));
}

QStringList StringListTranslator::entries() const
{
    StringListView v;
    QStringList out;
    if (current(v))
        for (int32_t i = 0; i < v.count; ++i)
            out << QString::fromUtf8(v.entry(i));
    return out;
}

QStringList StringListTranslator::translatedEntries() const
{
    StringListView v;
    QStringList out;
    if (current(v))
        for (int32_t i = 0; i < v.count; ++i)
            out << QCoreApplication::translate("PropertyValue", v.entry(i).constData());
    return out;
}

// The stored index, last source and last change kind start over too, and the list becomes editable
// again.
void StringListTranslator::setEntries(const QStringList& entries)
{
    setState(makeStringListState(0, 0, entries));
}

// Position 1 is the last entry and 0 the first, so in a list of four, on selects index 3, while
// state() reports on for any index but 0.
void StringListTranslator::setOn(bool on)
{
    setValue(on ? 1.0f : 0.0f, ChangeSource::Internal, ChangeKind::Plain);
}

bool StringListTranslator::state() const
{
    StringListView v;
    return current(v) && v.index != 0;
}

int StringListTranslator::numEntries() const
{
    StringListView v;
    return current(v) ? v.count : 0;
}

int StringListTranslator::index() const
{
    StringListView v;
    return current(v) ? v.index : -1;
}

int StringListTranslator::defaultIndex() const
{
    StringListView v;
    return current(v) ? v.defaultIndex : -1;
}

QString StringListTranslator::translatedString() const
{
    StringListView v;
    if (!current(v) || v.index < 0 || v.index >= v.count)
        return QString();
    return QCoreApplication::translate("StateTranslator", v.entry(v.index).constData());
}

int StringListTranslator::indexOf(const char* utf8Text) const
{
    StringListView v;
    return current(v) ? v.find(utf8Text) : 0;
}

// The offsets must match those that translateMessage() reads for SetIndex. The order differs from
// the float translator's SetValue, which starts with the kind.
void StringListTranslator::sendIndex(int32_t index, int32_t source, int32_t kind)
{
    State m = State::allocate(StringListMessage::SetIndex, 12);
    vyr::writeLE(m, 0, index);
    vyr::writeLE(m, 4, source);
    vyr::writeLE(m, 8, kind);
    sendMessage(m);
}

void StringListTranslator::setIndex(int i)
{
    StringListView v;
    if (current(v) && i >= 0 && i < v.count)
        sendIndex(i, ChangeSource::Internal, ChangeKind::Unnamed);
}

void StringListTranslator::setValue(float value, int source, int changeKind)
{
    StringListView v;
    if (current(v))
        sendIndex(indexFromPosition(vyr::clampUnit(value), v.count), source, changeKind);
}

float StringListTranslator::value() const
{
    StringListView v;
    return current(v) ? positionFromIndex(v.index, v.count) : 0.0f;
}

float StringListTranslator::defaultValue() const
{
    StringListView v;
    return current(v) ? positionFromIndex(v.defaultIndex, v.count) : 0.0f;
}

// The limit is the highest position allowed. With four entries, limit 1 and lowLimit 0, index 3
// gives candidate 4, above the top of 3, so it goes to 0 with roundRobin and stays at 3 without.
void StringListTranslator::incValue(float, float limit, float lowLimit, bool roundRobin)
{
    StringListView v;
    if (!current(v))
        return;
    // Saturating, because a stored index may be any int32 and a plain addition could overflow.
    int32_t candidate = vyr::saturatingAdd(v.index, 1);
    const int32_t top = entryOfLimit(limit, v.count);
    if (candidate > top)
        candidate = roundRobin ? entryOfLimit(lowLimit, v.count) : top;
    sendIndex(candidate, ChangeSource::Internal, ChangeKind::Increment);
}

// Here limit is the lowest position and highLimit the place to wrap to. With four entries and
// limit 0, index 0 gives -1, which becomes 0, or 3 with roundRobin and highLimit 1.
void StringListTranslator::decValue(float, float limit, float highLimit, bool roundRobin)
{
    StringListView v;
    if (!current(v))
        return;
    int32_t candidate = vyr::saturatingAdd(v.index, -1);
    const int32_t bottom = entryOfLimit(limit, v.count);
    if (candidate < bottom)
        candidate = roundRobin ? entryOfLimit(highLimit, v.count) : bottom;
    sendIndex(candidate, ChangeSource::Internal, ChangeKind::Decrement);
}

void StringListTranslator::resetToDefault()
{
    StringListView v;
    if (current(v))
        sendIndex(v.defaultIndex, ChangeSource::Internal, ChangeKind::Default);
}

void StringListTranslator::storeValue()
{
    StringListView v;
    if (!current(v))
        return;
    sendMessage(vyr::makeValueState<int32_t>(StringListMessage::StoreIndex, v.index));
}

// Until storeValue() has taken effect on a new list the stored index is 0, so this selects the
// first entry.
void StringListTranslator::recallStoredValue()
{
    StringListView v;
    if (current(v))
        sendIndex(v.storedIndex, ChangeSource::Internal, ChangeKind::Unnamed);
}

int32_t StringListTranslator::lastChangeKind() const
{
    StringListView v;
    return current(v) ? v.lastChangeKind : 0;
}

bool StringListTranslator::editable() const
{
    StringListView v;
    return current(v) ? v.editable : true;
}

void StringListTranslator::setEditable(bool on)
{
    sendMessage(vyr::makeValueState<uint8_t>(StringListMessage::SetEditable, on ? 1 : 0));
}

float StringListTranslator::unnormalized() const
{
    StringListView v;
    return current(v) ? float(v.index) : 0.0f;
}
