#pragma once
// A pool of small positive ids: 1, 2, 3 ... handed out in order, a returned
// id handed out again before any new one (the last returned first).
//
//   IndexPool pool;            // no bound; IndexPool(15) gives at most 1..15
//   int id = pool.allocate();  // 0 when a bounded pool is full
//   pool.release(id);
//
// A value type: copies share their data until one of them changes.
// Iteration visits the ids in use in the order they were handed out.

#include <QSharedDataPointer>
#include <QVector>

#include <cstdint>
#include <iterator>

class IndexPoolData;

class IndexPool
{
public:
    // The largest id an unbounded pool will claim: a claim names the id, so
    // it must not grow the table to any size a caller asks for.
    static constexpr int32_t MaxUnboundedClaim = 1 << 20;

    // maximum -1: no bound.
    explicit IndexPool(int32_t maximum = -1);
    IndexPool(const IndexPool& other);
    IndexPool& operator=(const IndexPool& other);
    ~IndexPool();

    int32_t maximum() const;
    // A new id, or 0 when a bounded pool is full.
    int32_t allocate();
    // Takes this very id out of the pool; false when it is in use already,
    // not positive, above the maximum, or above MaxUnboundedClaim without one.
    bool claim(int32_t id);
    // Returns an id to the pool; ids not in use are ignored.
    void release(int32_t id);
    // True when the id is not handed out (also 0, negatives and unknown ids).
    bool isFree(int32_t id) const;
    // The number of ids in use.
    int count() const;
    bool isEmpty() const { return count() == 0; }

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = int32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const int32_t*;
        using reference = int32_t;

        int32_t operator*() const { return m_id; }
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return m_id == other.m_id; }
        bool operator!=(const const_iterator& other) const { return m_id != other.m_id; }

    private:
        friend class IndexPool;
        const_iterator(const IndexPoolData* data, int32_t id) : m_data(data), m_id(id) {}
        const IndexPoolData* m_data;
        int32_t m_id;
    };
    const_iterator begin() const;
    const_iterator end() const;

private:
    QSharedDataPointer<IndexPoolData> d;
};
