#pragma once
// A two-copy exchange of one record between any number of writer threads and
// one reader (the audio thread) that never waits. Writers take turns under a
// recursive mutex and change the write copy; the reader switches to the last
// published copy by one compare-and-swap on the state word.
//
//   { Cell::Writer w(cell); w.record().knob = 0.5; }      // any thread: publishes on leaving
//   bool fresh; const Record& r = cell.take(&fresh);       // audio thread
//
// Why it is safe: a writer changes only copies[writeIndex], the reader reads
// only copies[readIndex]. While a publication waits (state 1) the two indexes
// differ, so the reader's switch lands on the finished write copy; while a
// writer holds its access the state is 0 (its publication taken back or not
// yet made), so the reader cannot switch under it. After the reader switched
// (state 2) the next writer first moves to the other copy and fills it from
// the one the reader now uses, so writers continue from the newest record and
// never touch the reader's copy. Several publications before the reader looks
// collapse into one. The reader keeps whatever it took for the rest of its
// block. Objects a copy holds are released by the writer that overwrites the
// copy, never by the reader.
//
// Threads: Writer on any thread but the reader's (nested accesses on one
// thread are allowed; only the outermost publishes); take and current on the
// reader's thread only.

#include <atomic>
#include <mutex>

namespace vyr::thread {

template <class T>
class MultipleWriterSingleReaderPingPong
{
public:
    MultipleWriterSingleReaderPingPong() = default;
    MultipleWriterSingleReaderPingPong(const MultipleWriterSingleReaderPingPong&) = delete;
    MultipleWriterSingleReaderPingPong& operator=(const MultipleWriterSingleReaderPingPong&) = delete;

    // One writer access: open on construction, closed on every exit path.
    // A modified access publishes when it is the outermost one.
    class Writer
    {
    public:
        explicit Writer(MultipleWriterSingleReaderPingPong& cell, bool modified = true)
            : m_cell(cell), m_record(cell.beginWrite()), m_modified(modified)
        {
        }
        ~Writer() { m_cell.endWrite(m_modified); }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        T& record() noexcept { return m_record; }

    private:
        MultipleWriterSingleReaderPingPong& m_cell;
        T& m_record;
        const bool m_modified;
    };

    T& beginWrite()
    {
        m_mutex.lock();
        if (m_nesting == 0) {
            int published = Published;
            if (m_state.compare_exchange_strong(published, Idle, std::memory_order_acq_rel))
                m_dirty = true;  // an unread publication goes on in this access
            int taken = Taken;
            if (m_state.compare_exchange_strong(taken, Idle, std::memory_order_acq_rel)) {
                const int read = m_writeIndex;  // the reader switched to the copy last written
                m_writeIndex = 1 - read;
                m_copies[m_writeIndex] = m_copies[read];
            }
        }
        ++m_nesting;
        return m_copies[m_writeIndex];
    }

    void endWrite(bool modified)
    {
        if (modified)
            m_dirty = true;
        if (--m_nesting == 0 && m_dirty) {
            m_dirty = false;
            m_state.store(Published, std::memory_order_release);
        }
        m_mutex.unlock();
    }

    // Reader: switches to a waiting publication (fresh = true) and returns
    // the copy to use until the next take.
    const T& take(bool* fresh = nullptr) noexcept
    {
        int published = Published;
        const bool switched = m_state.compare_exchange_strong(published, Taken, std::memory_order_acq_rel);
        if (switched)
            m_readIndex = 1 - m_readIndex;
        if (fresh)
            *fresh = switched;
        return m_copies[m_readIndex];
    }
    // Reader: the copy in use, without looking for a publication.
    const T& current() const noexcept { return m_copies[m_readIndex]; }

private:
    enum : int { Idle = 0, Published = 1, Taken = 2 };

    std::recursive_mutex m_mutex;
    std::atomic<int> m_state{Idle};
    int m_nesting = 0;
    T m_copies[2];
    int m_readIndex = 1;   // reader only
    int m_writeIndex = 0;  // writers only, under the mutex
    bool m_dirty = false;
};

}  // namespace vyr::thread
