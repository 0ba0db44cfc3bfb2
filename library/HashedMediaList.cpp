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
    quint64 units = 0;  // the first unit in the top 16 bits; 0 past the end
    quint64 number = 0; // the leading run's value
    int digits = 0;     // the leading run's length; 0: no run or one the head cannot use
    ushort after = 0;   // the unit after the run
    bool endsAfterRun = false;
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
    NaturalHead head;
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
    QVector<Slot> old;
    old.swap(m_slots);
    m_slots.resize(capacity);
    m_live = 0;
    m_used = 0;
    for (const Slot& slot : qAsConst(old))
        if (slot.row >= 0)
            insert(slot.key, slot.row);
}

int HashedMediaList::KeyIndex::find(const QString& key, uint hash, int* free) const
{
    if (free)
        *free = -1;
    const int mask = m_slots.size() - 1;
    if (mask < 0)
        return -1;
    const Slot* table = m_slots.constData();
    for (int i = int(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = table[i];
        if (slot.row == Empty) {
            if (free && *free < 0)
                *free = i;
            return -1;
        }
        if (slot.row == Removed) {
            if (free && *free < 0)
                *free = i;
        } else if (slot.hash == hash && slot.key == key) {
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
        m_slots[at].row = row;
        return;
    }
    Slot& slot = m_slots[free];
    if (slot.row == Empty)
        ++m_used;
    slot.key = key;
    slot.hash = hash;
    slot.row = row;
    ++m_live;
}

void HashedMediaList::KeyIndex::remove(const QString& key)
{
    const int at = find(key, qHash(key), nullptr);
    if (at < 0)
        return;
    Slot& slot = m_slots[at];
    slot.key = QString();
    slot.row = Removed;
    --m_live;
}

int HashedMediaList::KeyIndex::value(const QString& key, int none) const
{
    const int at = find(key, qHash(key), nullptr);
    return at >= 0 ? m_slots.at(at).row : none;
}

std::vector<int> HashedMediaList::KeyIndex::slotsOfRows(int rowCount) const
{
    std::vector<int> slotOfRow(rowCount, -1);
    for (int i = 0; i < m_slots.size(); ++i) {
        const int row = m_slots.at(i).row;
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
    for (Slot& slot : m_slots)
        if (slot.row >= 0)
            slot.row = newRow[slot.row];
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

void HashedMediaList::sort(int column, int order, std::shared_mutex* rowData)
{
    if (column == -1)
        return;
    // The comparator's order, with each row's text (and, for lengths, its
    // time fields) taken once instead of at every comparison, the texts
    // side by side in one buffer so comparisons stay in the cache, and most
    // natural comparisons answered by the texts' heads alone. Mixed texts
    // need not compare transitively (no key can stand for them), so the same
    // stable algorithm over the same sequence, asking a comparison that
    // answers each pair as the comparator does, keeps the comparator's result.
    struct Key
    {
        int offset;
        int size;
        const MediaItem* identity;
        int row;
        bool isTime;
        NaturalHead head;
    };
    struct Time
    {
        qint64 fields[3];
    };
    const int count = m_items.size();
    const bool lengths = column == MediaItem::LengthColumn;
    std::vector<Key> keys(count);
    std::vector<Time> times(lengths ? count : 0);
    std::vector<QChar> texts;
    texts.reserve(size_t(count) * 24);
    // While the rows' keys are read anyway: whether the index records every
    // song row's key, each once, so that the sort only has to move its rows
    // instead of hashing every key again.
    const bool keepIndex = !m_updating;
    std::vector<int> slotOfRow = keepIndex ? m_rowOfKey.slotsOfRows(count) : std::vector<int>();
    bool indexHolds = keepIndex;
    int songRows = 0;
    {
        std::shared_lock<std::shared_mutex> lock;
        if (rowData)
            lock = std::shared_lock<std::shared_mutex>(*rowData);
        // The rows' objects lie scattered in memory, each text at the end of
        // a chain of pointers. Following the chains in stages, each a short
        // loop whose rounds do not wait for each other, lets the processor
        // fetch many rows at once instead of one pointer at a time.
        constexpr int ahead = 8;
        std::vector<const QVariant*> values(count);
        std::vector<const Song*> songs(count);
        for (int i = 0; i < count; ++i) {
            if (i + ahead < count)
                __builtin_prefetch(m_items.at(i + ahead).data());
            if (const MediaItem* item = m_items.at(i).data()) {
                values[i] = &item->valueRef(column);
                songs[i] = item->song().data();
            }
        }
        static const QString none;
        std::vector<const QString*> textOf(count, &none);
        // Where each text's characters are stored, so that the copy below
        // can fetch them early: finding them through the string would wait.
        std::vector<const void*> storage(count, nullptr);
        // Values of another type than text, converted.
        std::vector<QString> converted;
        converted.reserve(count);
        for (int i = 0; i < count; ++i) {
            if (i + ahead < count) {
                __builtin_prefetch(values[i + ahead]);
                __builtin_prefetch(songs[i + ahead]);
            }
            if (const QVariant* value = values[i]) {
                if (value->userType() == QMetaType::QString) {
                    textOf[i] = static_cast<const QString*>(value->constData());
                    storage[i] = const_cast<QString*>(textOf[i])->data_ptr();
                } else {
                    converted.push_back(value->toString());
                    textOf[i] = &converted.back();
                }
            }
            if (indexHolds && songs[i]) {
                ++songRows;
                indexHolds = slotOfRow[i] >= 0 && m_rowOfKey.slotHolds(slotOfRow[i], songs[i]->fullPath());
            }
        }
        for (int i = 0; i < count; ++i) {
            if (i + ahead < count && storage[i + ahead]) {
                __builtin_prefetch(storage[i + ahead]);
                __builtin_prefetch(static_cast<const char*>(storage[i + ahead]) + 64);
            }
            const QString& text = *textOf[i];
            Key& key = keys[i];
            key.offset = int(texts.size());
            key.size = text.size();
            texts.insert(texts.end(), text.constData(), text.constData() + text.size());
            key.isTime = lengths && parseTime(text, times[i].fields);
            key.identity = m_items.at(i).data();
            key.row = i;
        }
    }
    indexHolds = indexHolds && songRows == m_rowOfKey.liveCount();
    const QChar* const buffer = texts.data();
    // The units every text begins with decide no comparison: the heads start
    // after them, though not inside a number (its digits before count).
    int shared = 0;
    if (!lengths && count > 0) {
        shared = keys[0].size;
        const QChar* const start = buffer + keys[0].offset;
        for (int i = 1; i < count && shared > 0; ++i) {
            const QChar* const text = buffer + keys[i].offset;
            int n = 0;
            const int limit = std::min(shared, keys[i].size);
            while (n < limit && text[n] == start[n])
                ++n;
            shared = n;
        }
        while (shared > 0 && isDigit(start[shared - 1]))
            --shared;
        for (Key& key : keys)
            key.head = naturalHead(buffer + key.offset + shared, key.size - shared);
    }
    const bool rising = order == 1;
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const Key& first = rising ? a : b;
        const Key& second = rising ? b : a;
        int result;
        if (!lengths) {
            result = compareHeads(first.head, first.size - shared, second.head, second.size - shared);
            if (result == kUndecided)
                result = compareNaturalRaw(buffer + first.offset + shared, first.size - shared,
                                           buffer + second.offset + shared, second.size - shared);
        } else if (first.isTime && second.isTime) {
            const qint64* x = times[first.row].fields;
            const qint64* y = times[second.row].fields;
            result = 0;
            for (int f = 0; f < 3 && result == 0; ++f)
                if (x[f] != y[f])
                    result = x[f] < y[f] ? -1 : 1;
        } else {
            result = sign(QStringView(buffer + first.offset, first.size)
                              .compare(QStringView(buffer + second.offset, second.size), Qt::CaseSensitive));
        }
        return result < 0 || (result == 0 && std::less<const MediaItem*>()(first.identity, second.identity));
    });
    MediaItemsVector items;
    items.reserve(count);
    for (const Key& key : keys)
        items.append(m_items.at(key.row));
    m_items = items;
    if (!indexHolds) {
        reindex();
        return;
    }
    std::vector<int> newRow(count);
    for (int i = 0; i < count; ++i)
        newRow[keys[i].row] = i;
    m_rowOfKey.moveRows(newRow);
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
