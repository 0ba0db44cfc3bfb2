#pragma once
// The row store of the browser's song table: the rows in display order and
// a hash from each song row's key (Song::fullPath) to its row number, so a
// row is found by its song without a scan. Batch updates defer re-indexing;
// sort orders numbers inside texts by value and lengths as times.
//
//   HashedMediaList rows;
//   rows.beginUpdate();
//   rows.append(chunk);
//   rows.sort(MediaItem::TitleColumn, Qt::DescendingOrder);   // rising titles
//   rows.endUpdate();                                         // indexes every row
//   int row = rows.indexOf(song->fullPath());
//
// A value type: copies share rows and hash until one of them changes, so a
// list can be handed to another thread by copy (also in a queued signal, as
// the meta type "HashedMediaList"). One list object is used by one thread
// at a time.

#include "library/MediaItem.h"

#include <QHash>
#include <QMetaType>
#include <QString>

#include <memory>
#include <shared_mutex>
#include <vector>

// Orders rows by the text of their value in one column: the length column as
// times ("m:s", "h:m:s"), every other column in natural order (digit runs by
// their value). Equal texts are ordered by the rows' addresses, so no two
// rows compare equal. Order 1 (Qt::DescendingOrder) sorts rising values
// first, any other order falling values first.
class MediaItemLessThan
{
public:
    MediaItemLessThan(int column, int order) : column(column), order(order) {}

    bool operator()(const MediaItemPtr& a, const MediaItemPtr& b) const;

    // Negative, 0 or positive. Where both texts continue with digits after
    // their common beginning, the whole digit runs there compare by value
    // (any length, leading zeros ignored); then the rest after them the
    // same way. Otherwise UTF-16 units compare, case-sensitively, and a
    // prefix comes first.
    static int compareNatural(const QString& x, const QString& y);
    // "h:m:s", "m:s" or no fields (0:0:0), fields of decimal digits, empty
    // fields dropped, compared field by field; texts of any other shape
    // compare as plain texts.
    static int compareTimes(const QString& x, const QString& y);

    int column;
    int order;
};

// The texts one sort took from a list's rows for its column, in the sorted
// order, kept so that the next sort of that column reads only rows it does
// not hold. Never changed once made, so sorts on other threads may share it.
class SortKeys;
using SortKeysPtr = std::shared_ptr<const SortKeys>;

// What a sort may take from an earlier sort of its column, and what it
// leaves for the next one.
struct SortKeyCache
{
    // Texts an earlier sort made (null, or another column's: none). A row
    // holding the same item at the same place as there, and not in changed,
    // is not read again: its values, its song and the song's key must not
    // have changed since, unless the item is listed in changed.
    SortKeysPtr earlier;
    // Items whose values, song or key changed since earlier was made, in
    // rising address order.
    std::vector<const MediaItem*> changed;
    // Filled by the sort: its texts, for the next sort of the column.
    SortKeysPtr made;
};

class HashedMediaList
{
public:
    HashedMediaList() = default;
    // Shares the other's rows and hash; no batch update is open in the copy.
    HashedMediaList(const HashedMediaList& other);
    // Shares the other's rows and hash; this list's batch state stays.
    HashedMediaList& operator=(const HashedMediaList& other);

    void beginUpdate() { m_updating = true; }
    // Closes the batch and indexes every row.
    void endUpdate();
    bool isUpdating() const { return m_updating; }
    // Outside a batch: empties the hash and indexes every row.
    void reindex();

    // Rows added by append and insert must be song rows.
    void append(const MediaItemPtr& item);
    void append(const MediaItemsVector& items);
    // Before row (clamped into the list).
    void insert(int row, const MediaItemPtr& item);
    // Also records the key during a batch; the previous item's key stays.
    void replace(int row, const MediaItemPtr& item);
    // After the song of a row changed its key: moves the row from oldKey to
    // the current key, when oldKey was recorded.
    void updateKey(const QString& oldKey);
    // Takes the row at the lower number out and puts it at the higher one;
    // the rows between move one place towards the front.
    void moveItem(int a, int b);
    // Removes count rows from row on (nothing when row is not in the list;
    // the count is cut at the end of the list).
    void removeRows(int row, int count);
    // Removes every row holding this item.
    void removeItem(const MediaItem* item);
    void clear();
    // In MediaItemLessThan's order; nothing for column -1. Each row's key is
    // read once, under rowData (shared) when given; with a cache, only the
    // rows its earlier keys do not hold are read (see SortKeyCache).
    void sort(int column, int order, std::shared_mutex* rowData = nullptr, SortKeyCache* cache = nullptr);

    // The row recorded for the key, or -1. Inside a batch it may be stale.
    int indexOf(const QString& key) const;
    // The row's item for the key, or a null pointer.
    const MediaItemPtr& item(const QString& key) const;
    const MediaItemPtr& at(int row) const { return m_items.at(row); }
    const MediaItemsVector& items() const { return m_items; }
    int size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }

private:
    // Records the keys of the song rows from first to last (inclusive),
    // outside a batch.
    void indexRange(int first, int last);

    // Key to row, in one open-addressed array: filling it for 100 000 rows
    // allocates once, where a node-based hash allocates per row (and frees
    // per row when the last copy of a list goes). Copies share the array.
    class KeyIndex
    {
    public:
        void clear();
        void reserve(int count);
        void insert(const QString& key, int row);
        void remove(const QString& key);
        int value(const QString& key, int none) const;
        int liveCount() const { return m_live; }
        // Per row below rowCount: the slot recording it (-1 for none).
        std::vector<int> slotsOfRows(int rowCount) const;
        // Whether the slot records this key (which is compared only when the
        // texts are not shared).
        bool slotHolds(int slot, const QString& key) const;
        // Every recorded row r becomes newRow[r].
        void moveRows(const std::vector<int>& newRow);

    private:
        struct Slot
        {
            QString key;
            uint hash = 0;
        };
        static constexpr int Empty = -1;
        static constexpr int Removed = -2;
        // The slot of the key, or -1; free: where it would go.
        int find(const QString& key, uint hash, int* free) const;
        void rebuild(int capacity);

        // Both a power of two long, or empty. The rows apart from the keys:
        // a sort renumbers the rows of a table that other lists share, and
        // copying plain numbers costs nothing per key.
        QVector<Slot> m_slots;
        QVector<int> m_rows; // Empty, Removed or the key's row
        int m_live = 0;
        int m_used = 0; // live and removed slots
    };

    MediaItemsVector m_items;
    KeyIndex m_rowOfKey;
    bool m_updating = false;
};

Q_DECLARE_METATYPE(HashedMediaList)
