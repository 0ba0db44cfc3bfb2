#include "library/HashedMediaList.h"

#include <QStringList>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace {

int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Decimal digits of any script; ASCII ones without the table look-up.
inline int digitOf(QChar c)
{
    const ushort u = c.unicode();
    if (u < 0x80)
        return u >= '0' && u <= '9' ? u - '0' : -1;
    return c.digitValue();
}

inline bool isDigit(QChar c)
{
    return digitOf(c) >= 0;
}

// Compares the digit runs x[xs, xe) and y[ys, ye) by value, whatever their
// length: past the leading zeros the longer run is the larger number, and
// runs of equal length compare digit by digit.
int compareDigitRuns(const QChar* x, int xs, int xe, const QChar* y, int ys, int ye)
{
    while (xs < xe && digitOf(x[xs]) == 0)
        ++xs;
    while (ys < ye && digitOf(y[ys]) == 0)
        ++ys;
    if (xe - xs != ye - ys)
        return xe - xs < ye - ys ? -1 : 1;
    for (; xs < xe; ++xs, ++ys) {
        const int dx = digitOf(x[xs]);
        const int dy = digitOf(y[ys]);
        if (dx != dy)
            return dx < dy ? -1 : 1;
    }
    return 0;
}

// The fields of a length text as hours, minutes and seconds; false for a
// text of another shape.
bool parseTime(const QString& text, qint64 fields[3])
{
    // Fields between ":" (empty ones skipped), each of ASCII digits.
    qint64 values[3];
    int count = 0;
    const QChar* c = text.constData();
    const QChar* const end = c + text.size();
    while (c < end) {
        if (*c == QLatin1Char(':')) {
            ++c;
            continue;
        }
        if (count == 3)
            return false;
        qint64 value = 0;
        int digits = 0;
        for (; c < end && *c != QLatin1Char(':'); ++c, ++digits) {
            const ushort u = c->unicode();
            if (u < '0' || u > '9')
                return false;
            if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
                return false; // beyond what toLongLong reads
            value = value * 10 + (u - '0');
        }
        values[count++] = value;
    }
    if (count == 1)
        return false;
    fields[0] = fields[1] = fields[2] = 0;
    for (int i = 0; i < count; ++i)
        fields[3 - count + i] = values[i];
    return true;
}

int compareNaturalRaw(const QChar* x, int xSize, const QChar* y, int ySize)
{
    int xi = 0;
    int yi = 0;
    for (;;) {
        const int common = std::min(xSize - xi, ySize - yi);
        int n = 0;
        int digitsBefore = 0; // the digits that end the common part
        while (n < common && x[xi + n] == y[yi + n]) {
            digitsBefore = isDigit(x[xi + n]) ? digitsBefore + 1 : 0;
            ++n;
        }
        if (n == common) {
            const int xl = xSize - xi;
            const int yl = ySize - yi;
            return xl == yl ? 0 : (xl < yl ? -1 : 1);
        }
        const QChar cx = x[xi + n];
        const QChar cy = y[yi + n];
        if (!isDigit(cx) || !isDigit(cy))
            return cx.unicode() < cy.unicode() ? -1 : 1;
        const int xs = xi + n - digitsBefore;
        const int ys = yi + n - digitsBefore;
        int xe = xi + n;
        while (xe < xSize && isDigit(x[xe]))
            ++xe;
        int ye = yi + n;
        while (ye < ySize && isDigit(y[ye]))
            ++ye;
        if (const int byValue = compareDigitRuns(x, xs, xe, y, ys, ye))
            return byValue;
        xi = xe;
        yi = ye;
    }
}

// What compareNaturalRaw needs of the start of a text, from a position
// where every sorted text has the same units before and no digit just
// before: the first four units and the leading number, when it is made of
// ASCII digits (at most 18). Most comparisons of a sort end there, without
// reading the texts; compareHeads answers only where its answer is the one
// compareNaturalRaw gives for that pair, so a sort asking it first keeps
// the comparator's order exactly.
struct NaturalHead
{
    quint64 units;  // the first unit in the top 16 bits; 0 past the end
    quint64 number; // the leading run's value
    int digits;     // the leading run's length; 0: no run or one the head cannot use
    ushort after;   // the unit after the run
    bool endsAfterRun;
};

constexpr int kUndecided = 2;

constexpr quint64 kPowersOfTen[19] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull};

NaturalHead naturalHead(const QChar* text, int size)
{
    NaturalHead head = {};
    for (int i = 0; i < 4 && i < size; ++i)
        head.units |= quint64(text[i].unicode()) << (48 - 16 * i);
    int run = 0;
    quint64 value = 0;
    bool ascii = true;
    while (run < size && isDigit(text[run])) {
        const ushort u = text[run].unicode();
        ascii = ascii && u < 0x80;
        if (ascii && run < 18)
            value = value * 10 + (u - '0');
        ++run;
    }
    if (run > 0 && run <= 18 && ascii) {
        head.digits = run;
        head.number = value;
        head.endsAfterRun = run == size;
        head.after = run < size ? text[run].unicode() : 0;
    }
    return head;
}

// The leading runs of two heads when the first is the shorter: -1, 1 or
// kUndecided (never 0, as equal runs leave the rest to compare).
int compareShorterRun(const NaturalHead& x, const NaturalHead& y)
{
    if (y.number / kPowersOfTen[y.digits - x.digits] != x.number) {
        // The runs part inside x's, so they compare by value; equal values
        // (leading zeros) leave the rest to compare.
        if (x.number == y.number)
            return kUndecided;
        return x.number < y.number ? -1 : 1;
    }
    // x's run is the start of y's: x ends there (shorter), or its next unit,
    // not a digit, meets one of y's digits by code.
    if (x.endsAfterRun)
        return -1;
    return x.after < '0' ? -1 : 1;
}

// compareNaturalRaw's answer for texts whose heads these are (sizes counted
// from the same position), or kUndecided.
int compareHeads(const NaturalHead& x, int xSize, const NaturalHead& y, int ySize)
{
    const quint64 diff = x.units ^ y.units;
    const int first = diff ? __builtin_clzll(diff) / 16 : 4;
    if (first >= std::min(xSize, ySize))
        return xSize == ySize ? 0 : (xSize < ySize ? -1 : 1);
    if (first < 4) {
        const QChar cx(ushort(x.units >> (48 - 16 * first)));
        const QChar cy(ushort(y.units >> (48 - 16 * first)));
        if (!isDigit(cx) || !isDigit(cy))
            return cx.unicode() < cy.unicode() ? -1 : 1;
    }
    if (x.digits == 0 || y.digits == 0)
        return kUndecided;
    if (x.digits == y.digits)
        return x.number == y.number ? kUndecided : (x.number < y.number ? -1 : 1);
    if (x.digits < y.digits)
        return compareShorterRun(x, y);
    const int mirrored = compareShorterRun(y, x);
    return mirrored == kUndecided ? kUndecided : -mirrored;
}

// What a sort knows of one row: its text for the column, and what the
// comparisons need of it.
struct SortKey
{
    const QChar* text;
    int size;
    int row; // in the list being sorted
    const MediaItem* identity;
    bool isSong;
    bool isTime;
    union {
        NaturalHead head; // not for lengths
        qint64 time[3];   // lengths, when isTime
    };
};

} // namespace

class SortKeys
{
public:
    int column = -1;
    // Units every text begins with, and how many of them the heads skip
    // (the same, stepped back out of a number).
    std::vector<QChar> prefix;
    int shared = 0;
    // The rows the keys were taken from, in the keys' order; holding them
    // keeps another item from taking one's address.
    MediaItemsVector items;
    std::vector<SortKey> keys;
    // Where the keys' texts are; shared with the sorts that reuse them.
    std::vector<std::shared_ptr<const std::vector<QChar>>> texts;
};

namespace {

// Keys kept over many sorts leave texts behind that no key uses any more (a
// changed row's old text) and collect small buffers: once the buffers hold
// twice what the keys use, or many of them, the texts move into one buffer,
// in the keys' order.
void compactTexts(SortKeys& keys)
{
    size_t used = 0;
    for (const SortKey& key : keys.keys)
        used += size_t(key.size);
    size_t held = 0;
    for (const auto& buffer : keys.texts)
        held += buffer->size();
    if (keys.texts.size() <= 8 && held <= 2 * used + 4096)
        return;
    std::vector<QChar> texts;
    texts.reserve(used);
    std::vector<size_t> offsets;
    offsets.reserve(keys.keys.size());
    for (const SortKey& key : keys.keys) {
        offsets.push_back(texts.size());
        texts.insert(texts.end(), key.text, key.text + key.size);
    }
    auto buffer = std::make_shared<const std::vector<QChar>>(std::move(texts));
    for (size_t i = 0; i < keys.keys.size(); ++i)
        keys.keys[i].text = buffer->data() + offsets[i];
    keys.texts.assign(1, std::move(buffer));
}

} // namespace

int MediaItemLessThan::compareNatural(const QString& x, const QString& y)
{
    return compareNaturalRaw(x.constData(), x.size(), y.constData(), y.size());
}

int MediaItemLessThan::compareTimes(const QString& x, const QString& y)
{
    qint64 a[3];
    qint64 b[3];
    if (!parseTime(x, a) || !parseTime(y, b))
        return sign(QString::compare(x, y, Qt::CaseSensitive));
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

bool MediaItemLessThan::operator()(const MediaItemPtr& a, const MediaItemPtr& b) const
{
    // The falling order is the rising one with the rows swapped: the same
    // as "not less" for two distinct rows, and never true for a row against
    // itself.
    const MediaItemPtr& first = order == 1 ? a : b;
    const MediaItemPtr& second = order == 1 ? b : a;
    const QString x = first ? first->value(column).toString() : QString();
    const QString y = second ? second->value(column).toString() : QString();
    const int result = column == MediaItem::LengthColumn ? compareTimes(x, y) : compareNatural(x, y);
    return result < 0 || (result == 0 && std::less<const MediaItem*>()(first.data(), second.data()));
}

void HashedMediaList::KeyIndex::clear()
{
    m_slots.clear();
    m_rows.clear();
    m_live = 0;
    m_used = 0;
}

void HashedMediaList::KeyIndex::reserve(int count)
{
    int capacity = 16;
    while (capacity < count * 2)
        capacity *= 2;
    if (capacity > m_slots.size())
        rebuild(capacity);
}

void HashedMediaList::KeyIndex::rebuild(int capacity)
{
    QVector<Slot> oldSlots;
    QVector<int> oldRows;
    oldSlots.swap(m_slots);
    oldRows.swap(m_rows);
    m_slots.resize(capacity);
    m_rows.fill(Empty, capacity);
    m_live = 0;
    m_used = 0;
    for (int i = 0; i < oldRows.size(); ++i)
        if (oldRows.at(i) >= 0)
            insert(oldSlots.at(i).key, oldRows.at(i));
}

int HashedMediaList::KeyIndex::find(const QString& key, uint hash, int* free) const
{
    if (free)
        *free = -1;
    const int mask = m_slots.size() - 1;
    if (mask < 0)
        return -1;
    const Slot* table = m_slots.constData();
    const int* rows = m_rows.constData();
    for (int i = int(hash) & mask;; i = (i + 1) & mask) {
        const int row = rows[i];
        if (row == Empty) {
            if (free && *free < 0)
                *free = i;
            return -1;
        }
        if (row == Removed) {
            if (free && *free < 0)
                *free = i;
        } else if (table[i].hash == hash && table[i].key == key) {
            return i;
        }
    }
}

void HashedMediaList::KeyIndex::insert(const QString& key, int row)
{
    // Room for one more, with a quarter of the slots always empty so every
    // probe ends.
    if ((m_used + 1) * 4 > m_slots.size() * 3)
        rebuild(std::max(16, (m_live + 1) * 4 > m_slots.size() * 3 / 2 ? m_slots.size() * 2 : m_slots.size()));
    const uint hash = qHash(key);
    int free = -1;
    const int at = find(key, hash, &free);
    if (at >= 0) {
        m_rows[at] = row;
        return;
    }
    if (m_rows.at(free) == Empty)
        ++m_used;
    Slot& slot = m_slots[free];
    slot.key = key;
    slot.hash = hash;
    m_rows[free] = row;
    ++m_live;
}

void HashedMediaList::KeyIndex::remove(const QString& key)
{
    const int at = find(key, qHash(key), nullptr);
    if (at < 0)
        return;
    m_slots[at].key = QString();
    m_rows[at] = Removed;
    --m_live;
}

int HashedMediaList::KeyIndex::value(const QString& key, int none) const
{
    const int at = find(key, qHash(key), nullptr);
    return at >= 0 ? m_rows.at(at) : none;
}

std::vector<int> HashedMediaList::KeyIndex::slotsOfRows(int rowCount) const
{
    std::vector<int> slotOfRow(rowCount, -1);
    const int* rows = m_rows.constData();
    for (int i = 0; i < m_rows.size(); ++i) {
        const int row = rows[i];
        if (row >= 0 && row < rowCount)
            slotOfRow[row] = i;
    }
    return slotOfRow;
}

bool HashedMediaList::KeyIndex::slotHolds(int slot, const QString& key) const
{
    const QString& recorded = m_slots.at(slot).key;
    return recorded.isSharedWith(key) || recorded == key;
}

void HashedMediaList::KeyIndex::moveRows(const std::vector<int>& newRow)
{
    for (int& row : m_rows)
        if (row >= 0)
            row = newRow[row];
}

HashedMediaList::HashedMediaList(const HashedMediaList& other)
    : m_items(other.m_items), m_rowOfKey(other.m_rowOfKey), m_updating(false)
{
}

HashedMediaList& HashedMediaList::operator=(const HashedMediaList& other)
{
    m_items = other.m_items;
    m_rowOfKey = other.m_rowOfKey;
    return *this;
}

void HashedMediaList::indexRange(int first, int last)
{
    if (m_updating)
        return;
    for (int row = std::max(first, 0); row <= last && row < m_items.size(); ++row) {
        const MediaItemPtr& item = m_items.at(row);
        if (item && item->song())
            m_rowOfKey.insert(item->song()->fullPath(), row);
    }
}

void HashedMediaList::endUpdate()
{
    m_updating = false;
    reindex();
}

void HashedMediaList::reindex()
{
    if (m_updating)
        return;
    m_rowOfKey.clear();
    m_rowOfKey.reserve(m_items.size());
    indexRange(0, m_items.size() - 1);
}

void HashedMediaList::append(const MediaItemPtr& item)
{
    m_items.append(item);
    indexRange(m_items.size() - 1, m_items.size() - 1);
}

void HashedMediaList::append(const MediaItemsVector& items)
{
    m_items.append(items);
    reindex();
}

void HashedMediaList::insert(int row, const MediaItemPtr& item)
{
    row = std::max(0, std::min(row, m_items.size()));
    m_items.insert(row, item);
    indexRange(row, m_items.size() - 1);
}

void HashedMediaList::replace(int row, const MediaItemPtr& item)
{
    if (row < 0 || row >= m_items.size())
        return;
    m_items[row] = item;
    if (item && item->song())
        m_rowOfKey.insert(item->song()->fullPath(), row);
}

void HashedMediaList::updateKey(const QString& oldKey)
{
    const int row = m_rowOfKey.value(oldKey, -1);
    if (row == -1)
        return;
    m_rowOfKey.remove(oldKey);
    if (row >= 0 && row < m_items.size()) {
        const MediaItemPtr& item = m_items.at(row);
        if (item && item->song())
            m_rowOfKey.insert(item->song()->fullPath(), row);
    }
}

void HashedMediaList::moveItem(int a, int b)
{
    const int low = std::min(a, b);
    const int high = std::max(a, b);
    if (low < 0 || high >= m_items.size() || low == high)
        return;
    m_items.move(low, high);
    indexRange(low, high);
}

void HashedMediaList::removeRows(int row, int count)
{
    if (row < 0 || row >= m_items.size() || count <= 0)
        return;
    count = std::min(count, m_items.size() - row);
    for (int i = 0; i < count; ++i) {
        const MediaItemPtr& item = m_items.at(row);
        if (item && item->song())
            m_rowOfKey.remove(item->song()->fullPath());
        m_items.remove(row);
    }
    indexRange(row, m_items.size() - 1);
}

void HashedMediaList::removeItem(const MediaItem* item)
{
    for (int row = m_items.size() - 1; row >= 0; --row)
        if (m_items.at(row).data() == item)
            removeRows(row, 1);
}

void HashedMediaList::clear()
{
    m_rowOfKey.clear();
    m_items.clear();
}

void HashedMediaList::sort(int column, int order, std::shared_mutex* rowData, SortKeyCache* cache)
{
    if (column == -1)
        return;
    // The comparator's order, with each row's text (and, for lengths, its
    // time fields) taken once instead of at every comparison, the texts
    // side by side in buffers so comparisons stay in the cache, and most
    // natural comparisons answered by the texts' heads alone. Mixed texts
    // need not compare transitively (no key can stand for them), so the same
    // stable algorithm over the same sequence, asking a comparison that
    // answers each pair as the comparator does, keeps the comparator's result.
    const int count = m_items.size();
    const bool lengths = column == MediaItem::LengthColumn;
    std::vector<SortKey> keys(count);
    const SortKeys* earlier = cache && cache->earlier && cache->earlier->column == column ? cache->earlier.get()
                                                                                          : nullptr;
    // A row whose item the earlier keys hold at the same place, unchanged,
    // takes its key from there; the rest are read.
    std::vector<int> toRead;
    if (earlier) {
        const int known = std::min(count, earlier->items.size());
        const auto changed = [cache](const MediaItem* item) {
            return !cache->changed.empty() &&
                   std::binary_search(cache->changed.begin(), cache->changed.end(), item,
                                      std::less<const MediaItem*>());
        };
        for (int i = 0; i < count; ++i) {
            const MediaItem* item = m_items.at(i).data();
            if (i < known && earlier->items.at(i).data() == item && !changed(item)) {
                keys[i] = earlier->keys[i];
                keys[i].row = i;
            } else {
                toRead.push_back(i);
            }
        }
    } else {
        toRead.resize(count);
        for (int i = 0; i < count; ++i)
            toRead[i] = i;
    }
    const int readCount = int(toRead.size());
    const bool reused = readCount < count;
    std::vector<QChar> texts;
    texts.reserve(size_t(readCount) * 24);
    std::vector<int> offsets(readCount);
    // While the rows' keys are read anyway: whether the index records every
    // song row's key, each once, so that the sort only has to move its rows
    // instead of hashing every key again. A reused row was checked when its
    // key was read, and its song's key has not changed since.
    const bool keepIndex = !m_updating;
    std::vector<int> slotOfRow = keepIndex ? m_rowOfKey.slotsOfRows(count) : std::vector<int>();
    bool indexHolds = keepIndex;
    int songRows = 0;
    if (reused && indexHolds) {
        for (int i = 0; i < count && indexHolds; ++i)
            if (keys[i].identity && keys[i].isSong) {
                ++songRows;
                indexHolds = slotOfRow[i] >= 0;
            }
    }
    if (readCount > 0) {
        std::shared_lock<std::shared_mutex> lock;
        if (rowData)
            lock = std::shared_lock<std::shared_mutex>(*rowData);
        // The rows' objects lie scattered in memory, each text at the end of
        // a chain of pointers. Following the chains in stages, each a short
        // loop whose rounds do not wait for each other, lets the processor
        // fetch many rows at once instead of one pointer at a time.
        constexpr int ahead = 8;
        std::vector<const QVariant*> values(readCount);
        std::vector<const Song*> songs(readCount);
        for (int j = 0; j < readCount; ++j) {
            if (j + ahead < readCount)
                __builtin_prefetch(m_items.at(toRead[j + ahead]).data());
            if (const MediaItem* item = m_items.at(toRead[j]).data()) {
                values[j] = &item->valueRef(column);
                songs[j] = item->song().data();
            }
        }
        static const QString none;
        std::vector<const QString*> textOf(readCount, &none);
        // Where each text's characters are stored, so that the copy below
        // can fetch them early: finding them through the string would wait.
        std::vector<const void*> storage(readCount, nullptr);
        // Values of another type than text, converted.
        std::vector<QString> converted;
        converted.reserve(readCount);
        for (int j = 0; j < readCount; ++j) {
            if (j + ahead < readCount) {
                __builtin_prefetch(values[j + ahead]);
                __builtin_prefetch(songs[j + ahead]);
            }
            if (const QVariant* value = values[j]) {
                if (value->userType() == QMetaType::QString) {
                    textOf[j] = static_cast<const QString*>(value->constData());
                    storage[j] = const_cast<QString*>(textOf[j])->data_ptr();
                } else {
                    converted.push_back(value->toString());
                    textOf[j] = &converted.back();
                }
            }
            if (indexHolds && songs[j]) {
                ++songRows;
                const int slot = slotOfRow[toRead[j]];
                indexHolds = slot >= 0 && m_rowOfKey.slotHolds(slot, songs[j]->fullPath());
            }
        }
        for (int j = 0; j < readCount; ++j) {
            if (j + ahead < readCount && storage[j + ahead]) {
                __builtin_prefetch(storage[j + ahead]);
                __builtin_prefetch(static_cast<const char*>(storage[j + ahead]) + 64);
            }
            const QString& text = *textOf[j];
            const int i = toRead[j];
            SortKey& key = keys[i];
            offsets[j] = int(texts.size());
            key.size = text.size();
            texts.insert(texts.end(), text.constData(), text.constData() + text.size());
            key.isTime = lengths && parseTime(text, key.time);
            key.identity = m_items.at(i).data();
            key.isSong = songs[j] != nullptr;
            key.row = i;
        }
    }
    indexHolds = indexHolds && songRows == m_rowOfKey.liveCount();
    // The buffer is complete: its texts stay where they are from here on.
    auto fresh = std::make_shared<const std::vector<QChar>>(std::move(texts));
    for (int j = 0; j < readCount; ++j)
        keys[toRead[j]].text = fresh->data() + offsets[j];
    // The units every text begins with decide no comparison: the heads start
    // after them, though not inside a number (its digits before count). The
    // reused texts all begin with the earlier sort's common units.
    std::vector<QChar> prefix;
    int shared = 0;
    if (!lengths && count > 0) {
        int from = 0;
        if (reused) {
            prefix = earlier->prefix;
        } else {
            prefix.assign(keys[0].text, keys[0].text + keys[0].size);
            from = 1;
        }
        for (int j = from; j < readCount && !prefix.empty(); ++j) {
            const SortKey& key = keys[toRead[j]];
            size_t n = 0;
            const size_t limit = std::min(prefix.size(), size_t(key.size));
            while (n < limit && key.text[n] == prefix[n])
                ++n;
            prefix.resize(n);
        }
        shared = int(prefix.size());
        while (shared > 0 && isDigit(prefix[shared - 1]))
            --shared;
        // The reused heads were taken past the same units, or all are taken again.
        const bool headsHold = reused && shared == earlier->shared;
        if (headsHold) {
            for (int j = 0; j < readCount; ++j) {
                SortKey& key = keys[toRead[j]];
                key.head = naturalHead(key.text + shared, key.size - shared);
            }
        } else {
            for (SortKey& key : keys)
                key.head = naturalHead(key.text + shared, key.size - shared);
        }
    }
    const bool rising = order == 1;
    std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
        const SortKey& first = rising ? a : b;
        const SortKey& second = rising ? b : a;
        int result;
        if (!lengths) {
            result = compareHeads(first.head, first.size - shared, second.head, second.size - shared);
            if (result == kUndecided)
                result = compareNaturalRaw(first.text + shared, first.size - shared, second.text + shared,
                                           second.size - shared);
        } else if (first.isTime && second.isTime) {
            result = 0;
            for (int f = 0; f < 3 && result == 0; ++f)
                if (first.time[f] != second.time[f])
                    result = first.time[f] < second.time[f] ? -1 : 1;
        } else {
            result = sign(QStringView(first.text, first.size)
                              .compare(QStringView(second.text, second.size), Qt::CaseSensitive));
        }
        return result < 0 || (result == 0 && std::less<const MediaItem*>()(first.identity, second.identity));
    });
    MediaItemsVector items;
    items.reserve(count);
    for (const SortKey& key : keys)
        items.append(m_items.at(key.row));
    m_items = items;
    if (indexHolds) {
        std::vector<int> newRow(count);
        for (int i = 0; i < count; ++i)
            newRow[keys[i].row] = i;
        m_rowOfKey.moveRows(newRow);
    } else {
        reindex();
    }
    if (!cache)
        return;
    auto made = std::make_shared<SortKeys>();
    made->column = column;
    made->prefix = std::move(prefix);
    made->shared = shared;
    made->items = m_items;
    if (reused)
        made->texts = earlier->texts;
    if (readCount > 0)
        made->texts.push_back(std::move(fresh));
    made->keys = std::move(keys);
    compactTexts(*made);
    cache->made = std::move(made);
}

int HashedMediaList::indexOf(const QString& key) const
{
    return m_rowOfKey.value(key, -1);
}

const MediaItemPtr& HashedMediaList::item(const QString& key) const
{
    static const MediaItemPtr none;
    const int row = indexOf(key);
    return row >= 0 && row < m_items.size() ? m_items.at(row) : none;
}
