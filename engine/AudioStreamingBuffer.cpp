#include "engine/AudioStreamingBuffer.h"

#include "engine/Device.h"
#include "engine/KeepUntilExit.h"
#include "platform/ProAudioThread.h"

#include <QDebug>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

// Per block number, the slot holding it. Entries are atomics because the
// reading thread and a control thread may map blocks at the same moment; the
// table itself never changes size: setLength publishes a new one.
struct AudioStreamingBuffer::BlockTable : public vyr::refcounted
{
    explicit BlockTable(int32_t n) : length(n), entries(new std::atomic<uint8_t>[size_t(n)])
    {
        for (int32_t i = 0; i < n; ++i)
            entries[i].store(Unmapped, std::memory_order_relaxed);
    }

    const int32_t length;
    const std::unique_ptr<std::atomic<uint8_t>[]> entries;
};

// ---------------------------------------------------------------- BlockRef

AudioStreamingBuffer::BlockRef& AudioStreamingBuffer::BlockRef::operator=(BlockRef&& o) noexcept
{
    if (this != &o) {
        Block* old = m_block;
        m_block = o.m_block;
        o.m_block = nullptr;
        if (old)
            releaseHold(*old);
    }
    return *this;
}

void AudioStreamingBuffer::BlockRef::reset() noexcept
{
    if (m_block)
        releaseHold(*m_block);
    m_block = nullptr;
}

// ---------------------------------------------------------------- store

// The slots, the window, their memory and the source: everything a pass of
// the worker touches. The buffer and its worker thread each hold it.
struct AudioStreamingBuffer::Store : public vyr::refcounted
{
    explicit Store(vyr::ref_ptr<AudioSource> trackSource) : source(std::move(trackSource))
    {
        // Every sample the reading thread may touch exists and is zero before
        // it can read: it never meets an unmapped page.
        const size_t slotSamples = size_t(2) * BlockFrames;
        const size_t total = slotSamples * SlotCount + size_t(2) * WindowFrames;
        memory.reset(new float[total]());
        for (int i = 0; i < SlotCount; ++i) {
            blocks[i].frames = BlockFrames;
            blocks[i].data = memory.get() + slotSamples * size_t(i);
            blocks[i].index = uint8_t(i);
        }
        window.frames = WindowFrames;
        window.data = memory.get() + slotSamples * SlotCount;
        window.index = Unmapped;
    }

    // Loads the requested window and slots, slots in ascending frame order.
    void serviceRequests();
    void loadBlock(Block& block);
    int readSource(int32_t start, int32_t count, float* left, float* right) noexcept;

    const vyr::ref_ptr<AudioSource> source;
    std::unique_ptr<float[]> memory;
    Block blocks[SlotCount]; // the slots
    Block window;
    std::atomic<int32_t> available{0};
    // The buffer went: a pass under way reads no further block, for no one.
    std::atomic<bool> closing{false};
};

// ---------------------------------------------------------------- worker

AudioStreamingBuffer::StreamingThread::StreamingThread(vyr::ref_ptr<Store> store)
    : ZorletThread(6, -1), m_store(std::move(store))
{
    sem_init(&m_semaphore, 0, 0);
}

AudioStreamingBuffer::StreamingThread::~StreamingThread()
{
    stop();
    sem_destroy(&m_semaphore);
}

void AudioStreamingBuffer::StreamingThread::stop()
{
    m_stop.store(true);
    sem_post(&m_semaphore);
    ZorletThread::stop(-1);
}

bool AudioStreamingBuffer::StreamingThread::stopSoon()
{
    m_stop.store(true);
    sem_post(&m_semaphore);
    return ZorletThread::stop(StopWaitMs);
}

void AudioStreamingBuffer::StreamingThread::wake() noexcept
{
    sem_post(&m_semaphore);
}

bool AudioStreamingBuffer::StreamingThread::abandon() noexcept
{
    int32_t owned = Owned;
    return m_keeper.compare_exchange_strong(owned, Abandoned, std::memory_order_acq_rel);
}

void AudioStreamingBuffer::StreamingThread::run()
{
    const vyr::ref_ptr<Store> store = std::move(m_store);
    serve(*store);
    // Abandoned: nobody will join this thread, so the system lets it go
    // as it ends. The store goes with the last of this thread's uses.
    if (m_keeper.exchange(Ended, std::memory_order_acq_rel) == Abandoned)
        pthread_detach(pthread_self());
}

void AudioStreamingBuffer::StreamingThread::serve(Store& store)
{
    // The audio thread plays what this thread has read: it asks for
    // real-time priority too, below the audio thread's own.
    vyr::platform::enterProAudio("vesklin-stream", vyr::platform::ProAudioFeederPriority);
    while (!m_stop.load()) {
        store.serviceRequests();
        // Surplus posts (requests the pass above already served) only cost
        // an empty pass.
        for (;;) {
            if (m_stop.load())
                return;
            timespec until{};
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_sec += 1;
            if (sem_timedwait(&m_semaphore, &until) == 0)
                break;
        }
    }
}

void AudioStreamingBuffer::leave(std::unique_ptr<StreamingThread> worker)
{
    keepUntilExit(std::move(worker));
}

// ---------------------------------------------------------------- buffer

AudioStreamingBuffer::AudioStreamingBuffer(vyr::ref_ptr<AudioSource> source, vyr::weak_ref<Device> device,
                                           Worker worker)
    : m_store(new Store(std::move(source))), m_device(std::move(device)), m_slots(m_store->blocks),
      m_window(m_store->window), m_available(m_store->available)
{
    if (worker == Worker::Threaded) {
        m_worker.reset(new StreamingThread(m_store));
        m_worker->start(-2);
    }
}

AudioStreamingBuffer::~AudioStreamingBuffer()
{
    m_store->closing.store(true, std::memory_order_release);
    // A worker still in a read after the wait holds the store and the
    // source itself, and is left to end when its read returns.
    if (m_worker && !m_worker->stopSoon() && m_worker->abandon()) {
        qWarning("Streaming: the track's reader did not answer within %d ms; left to end by itself",
                 StreamingThread::StopWaitMs);
        leave(std::move(m_worker));
    }
    m_worker.reset();
    m_recent.reset();
    m_previousRecent.reset();
    m_readAhead.reset();
    m_readBehind.reset();
    m_kept.reset();
    m_keptNext.reset();
    for (MarkerRefs& m : m_markers) {
        m.current.reset();
        m.previous.reset();
        m.next.reset();
    }
}

const vyr::ref_ptr<AudioSource>& AudioStreamingBuffer::source() const noexcept
{
    return m_store->source;
}

int32_t AudioStreamingBuffer::tableLength() const noexcept
{
    const BlockTable* table = m_table.load(std::memory_order_acquire);
    return table ? table->length : 0;
}

bool AudioStreamingBuffer::acquire(Block& block) noexcept
{
    if (block.users.fetch_add(1, std::memory_order_acq_rel) >= ResetHold) {
        block.users.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

void AudioStreamingBuffer::releaseHold(Block& block) noexcept
{
    block.users.fetch_sub(1, std::memory_order_acq_rel);
}

bool AudioStreamingBuffer::holds(const BlockRef& ref, int32_t frame) noexcept
{
    if (!ref)
        return false;
    const int32_t start = ref->start.load(std::memory_order_acquire);
    return start >= 0 && frame >= start && frame - start < ref->frames;
}

bool AudioStreamingBuffer::resetExclusively(Block& block) noexcept
{
    // Taking the block from a count of 0 to ResetHold makes every later
    // acquire fail until the reset is over, so no reader can take a hold on a
    // block whose start is about to change.
    // A held block is passed over without claiming its cache line.
    if (block.users.load(std::memory_order_relaxed) != 0)
        return false;
    int32_t free = 0;
    if (!block.users.compare_exchange_strong(free, ResetHold, std::memory_order_acq_rel))
        return false;
    int32_t state = Idle;
    if (!block.state.compare_exchange_strong(state, Resetting, std::memory_order_acq_rel)) {
        state = Requested;
        if (!block.state.compare_exchange_strong(state, Resetting, std::memory_order_acq_rel)) {
            block.users.fetch_sub(ResetHold, std::memory_order_acq_rel);
            return false;
        }
    }
    const int32_t oldStart = block.start.exchange(-1, std::memory_order_acq_rel);
    block.valid.store(0, std::memory_order_release);
    block.touched.store(0, std::memory_order_relaxed);
    block.loaded.store(0, std::memory_order_release);
    block.readAt.store(-1, std::memory_order_relaxed);
    block.state.store(Idle, std::memory_order_release);
    // The table entry goes only when it still names this slot: another slot
    // may have taken the block meanwhile.
    if (oldStart >= 0 && block.index != Unmapped)
        if (BlockTable* table = m_table.load(std::memory_order_acquire)) {
            const int32_t b = oldStart / BlockFrames;
            uint8_t mine = block.index;
            if (b < table->length)
                table->entries[b].compare_exchange_strong(mine, Unmapped, std::memory_order_acq_rel);
        }
    return true;
}

AudioStreamingBuffer::Block* AudioStreamingBuffer::reclaimSlot() noexcept
{
    for (Block& slot : m_slots) {
        if (resetExclusively(slot)) {
            // Keep one hold for the caller, give up the exclusive mark.
            slot.users.fetch_sub(ResetHold - 1, std::memory_order_acq_rel);
            return &slot;
        }
    }
    return nullptr;
}

AudioStreamingBuffer::BlockRef AudioStreamingBuffer::blockAt(int32_t blockNumber)
{
    BlockTable* table = m_table.load(std::memory_order_acquire);
    if (!table || blockNumber < 0 || blockNumber >= table->length)
        return {};
    const int32_t start = blockNumber * BlockFrames;
    std::atomic<uint8_t>& entry = table->entries[blockNumber];
    uint8_t seen = entry.load(std::memory_order_acquire);
    if (seen != Unmapped) {
        Block& slot = m_slots[seen];
        if (acquire(slot)) {
            // The entry may be stale: the slot counts only if it still holds
            // this block, and cannot change while we hold it.
            if (slot.start.load(std::memory_order_acquire) == start)
                return BlockRef(&slot);
            releaseHold(slot);
        }
    }
    Block* slot = reclaimSlot();
    if (!slot)
        return {};
    slot->start.store(start, std::memory_order_release);
    // When another thread mapped the block meanwhile its entry stays; this
    // slot holds the same frames and serves its holder just as well.
    entry.compare_exchange_strong(seen, slot->index, std::memory_order_acq_rel);
    return BlockRef(slot);
}

AudioStreamingBuffer::BlockRef AudioStreamingBuffer::findBlock(int32_t frame)
{
    if (frame < 0)
        return {};
    return blockAt(frame / BlockFrames);
}

AudioStreamingBuffer::BlockRef AudioStreamingBuffer::adjacentBlock(const BlockRef& block, bool next)
{
    if (!block)
        return {};
    const int32_t start = block.start();
    if (start < 0)
        return {};
    return blockAt(start / BlockFrames + (next ? 1 : -1));
}

void AudioStreamingBuffer::requestBlock(Block* block) noexcept
{
    if (!block)
        return;
    int32_t idle = Idle;
    if (block->state.compare_exchange_strong(idle, Requested, std::memory_order_acq_rel)) {
        m_requests.fetch_add(1, std::memory_order_relaxed);
        if (m_worker)
            m_worker->wake();
    }
}

void AudioStreamingBuffer::requestRefill(Block& block, int32_t available) noexcept
{
    // A block read while its source was shorter than now (a cache file that
    // grows) is read again for the frames that arrived since.
    if (block.loaded.load(std::memory_order_acquire) == 1
        && block.valid.load(std::memory_order_acquire) < block.frames
        && block.readAt.load(std::memory_order_acquire) < available)
        requestBlock(&block);
}

bool AudioStreamingBuffer::neighbourUnmapped(const Block& block, bool backward) const noexcept
{
    const BlockTable* table = m_table.load(std::memory_order_acquire);
    const int32_t start = block.start.load(std::memory_order_acquire);
    if (!table || start < 0)
        return false;
    const int32_t b = start / BlockFrames + (backward ? -1 : 1);
    if (b < 0 || b >= table->length)
        return false;
    const uint8_t entry = table->entries[b].load(std::memory_order_acquire);
    return entry == Unmapped || m_slots[entry].start.load(std::memory_order_acquire) != b * BlockFrames;
}

void AudioStreamingBuffer::prefetch(Block* block)
{
    requestBlock(block);
    // Both neighbours, whatever the direction: a scratch turns around.
    const int32_t b = block->start.load(std::memory_order_acquire) / BlockFrames;
    BlockRef ahead = blockAt(b + 1);
    requestBlock(ahead.get());
    m_readAhead = std::move(ahead);
    BlockRef behind = blockAt(b - 1);
    requestBlock(behind.get());
    m_readBehind = std::move(behind);
}

bool AudioStreamingBuffer::readFrameThroughTable(int32_t frame, bool backward, float* left, float* right)
{
    const BlockTable* table = m_table.load(std::memory_order_acquire);
    const int32_t available = m_available.load(std::memory_order_acquire);
    if (!table || table->length == 0 || frame > available || frame < 0) {
        *left = *right = 0.0f;
        return true;
    }

    BlockRef lookup;
    Block* block = nullptr;
    if (holds(m_recent, frame)) {
        block = m_recent.get();
    } else if (holds(m_previousRecent, frame)) {
        block = m_previousRecent.get();
    } else {
        lookup = findBlock(frame);
        requestBlock(lookup.get());
        block = lookup.get();
    }
    if (!block) {
        *left = *right = 0.0f;
        return false;
    }

    if (block->touched.load(std::memory_order_relaxed) == 0 && neighbourUnmapped(*block, backward))
        prefetch(block);
    block->touched.store(1, std::memory_order_relaxed);

    const int32_t i = frame - block->start.load(std::memory_order_relaxed);
    if (block->loaded.load(std::memory_order_acquire) == 1 && i < block->valid.load(std::memory_order_acquire)) {
        *left = block->data[i];
        *right = block->data[block->frames + i];
    } else {
        *left = *right = 0.0f;
        requestRefill(*block, available);
    }

    if (lookup) {
        if (neighbourUnmapped(*block, backward))
            prefetch(block);
        m_previousRecent = std::move(m_recent);
        m_recent = std::move(lookup);
    }
    return true;
}

void AudioStreamingBuffer::readBetweenFrames(double frame, bool backward, bool cubic, double* left, double* right)
{
    // Also refuses NaN, and positions no frame index can hold.
    if (!(frame >= 0.0) || frame >= double(INT32_MAX - 2)) {
        *left = *right = 0.0;
        return;
    }
    const int32_t d = int32_t(frame);
    const double f = frame - double(d);
    float l[4] = {}, r[4] = {};
    if (!cubic) {
        readFrame(d, backward, &l[0], &r[0]);
        readFrame(d + 1, backward, &l[1], &r[1]);
        *left = (1.0 - f) * l[0] + f * l[1];
        *right = (1.0 - f) * r[0] + f * r[1];
        return;
    }
    for (int k = 0; k < 4; ++k)
        readFrame(d - 1 + k, backward, &l[k], &r[k]);
    auto catmullRom = [f](double a, double b, double c, double e) {
        return b + 0.5 * f * (c - a + f * (2.0 * a - 5.0 * b + 4.0 * c - e + f * (3.0 * (b - c) + e - a)));
    };
    *left = catmullRom(l[0], l[1], l[2], l[3]);
    *right = catmullRom(r[0], r[1], r[2], r[3]);
}

const float* AudioStreamingBuffer::readWindow(int channel, int32_t frame, int32_t count)
{
    if (channel < 0 || channel > 1 || frame < 0)
        return nullptr;
    Block& w = m_window;
    // Held by anyone else means the worker is loading it.
    if (w.users.fetch_add(1, std::memory_order_acq_rel) != 0) {
        releaseHold(w);
        return nullptr;
    }
    if (count > WindowFrames) {
        releaseHold(w);
        return nullptr;
    }
    const int32_t start = w.start.load(std::memory_order_acquire);
    if (start >= 0) {
        const int32_t d = frame - start;
        if (d >= 0 && w.loaded.load(std::memory_order_acquire) == 1
            && w.valid.load(std::memory_order_acquire) - d >= count) {
            const float* samples = w.data + size_t(channel) * WindowFrames + d;
            releaseHold(w);
            return samples;
        }
        if (d >= 0 && WindowFrames - d >= count) {
            // Inside the window but not read (that far) yet.
            requestRefill(w, m_available.load(std::memory_order_acquire));
            releaseHold(w);
            return nullptr;
        }
    }
    releaseHold(w);
    if (resetExclusively(w)) {
        w.start.store(frame, std::memory_order_release);
        w.state.store(Requested, std::memory_order_release);
        w.users.fetch_sub(ResetHold, std::memory_order_acq_rel);
        m_requests.fetch_add(1, std::memory_order_relaxed);
        if (m_worker)
            m_worker->wake();
    }
    return nullptr;
}

void AudioStreamingBuffer::keepAhead(int32_t frame)
{
    if (frame < 0) {
        m_kept.reset();
        m_keptNext.reset();
        return;
    }
    if (!holds(m_kept, frame)) {
        // The new holds are taken before the old ones go: a block both keep
        // stays held throughout.
        BlockRef current = findBlock(frame);
        BlockRef next = adjacentBlock(current, true);
        m_kept = std::move(current);
        m_keptNext = std::move(next);
    }
    // Only blocks still to be read are asked for: a request for a loaded one
    // would wake the worker for nothing on every buffer.
    for (const BlockRef* ref : {&m_kept, &m_keptNext})
        if (*ref && (*ref)->loaded.load(std::memory_order_acquire) != 1)
            requestBlock(ref->get());
}

bool AudioStreamingBuffer::isPending(int32_t frame) const noexcept
{
    const BlockTable* table = m_table.load(std::memory_order_acquire);
    if (!table || frame < 0 || frame > m_available.load(std::memory_order_acquire))
        return false;
    const int32_t b = frame / BlockFrames;
    if (b >= table->length)
        return false;
    const uint8_t entry = table->entries[b].load(std::memory_order_acquire);
    if (entry == Unmapped)
        return false;
    const Block& slot = m_slots[entry];
    return slot.start.load(std::memory_order_acquire) == b * BlockFrames
           && slot.loaded.load(std::memory_order_acquire) != 1;
}

int AudioStreamingBuffer::Store::readSource(int32_t start, int32_t count, float* left, float* right) noexcept
{
    try {
        const int got = source ? source->read(start, count, left, right) : 0;
        return std::max(0, std::min(got, count));
    } catch (const std::exception& e) {
        qWarning("Streaming: reading %d frames at frame %d failed: %s", count, start, e.what());
    } catch (...) {
        qWarning("Streaming: reading %d frames at frame %d failed", count, start);
    }
    return 0;
}

void AudioStreamingBuffer::Store::loadBlock(Block& block)
{
    const int32_t present = available.load(std::memory_order_acquire);
    const int32_t start = block.start.load(std::memory_order_acquire);
    if (block.loaded.load(std::memory_order_acquire) != 1) {
        // Cleared first: what the source does not deliver plays as silence,
        // never as the audio the slot held before.
        std::memset(block.data, 0, sizeof(float) * size_t(2) * size_t(block.frames));
        const int got = readSource(start, block.frames, block.data, block.data + block.frames);
        block.readAt.store(present, std::memory_order_release);
        block.valid.store(got, std::memory_order_release);
        int32_t notYet = 0;
        block.loaded.compare_exchange_strong(notYet, 1, std::memory_order_acq_rel);
        return;
    }
    // Loaded, but short of frames that have arrived since: read the rest
    // behind the frames readers may be using.
    const int32_t valid = block.valid.load(std::memory_order_acquire);
    if (valid < block.frames && block.readAt.load(std::memory_order_acquire) < present) {
        const int got = readSource(start + valid, block.frames - valid, block.data + valid,
                                   block.data + block.frames + valid);
        block.readAt.store(present, std::memory_order_release);
        if (got > 0)
            block.valid.store(valid + got, std::memory_order_release);
    }
}

void AudioStreamingBuffer::serviceRequests()
{
    m_store->serviceRequests();
}

void AudioStreamingBuffer::Store::serviceRequests()
{
    {
        Block& w = window;
        if (acquire(w)) {
            int32_t requested = Requested;
            if (w.start.load(std::memory_order_acquire) >= 0
                && w.state.compare_exchange_strong(requested, Loading, std::memory_order_acq_rel)) {
                loadBlock(w);
                w.state.store(Idle, std::memory_order_release);
            }
            releaseHold(w);
        }
    }

    Block* list[SlotCount];
    int n = 0;
    for (Block& slot : blocks) {
        if (!acquire(slot))
            continue;
        int32_t requested = Requested;
        if (slot.start.load(std::memory_order_acquire) >= 0
            && slot.state.compare_exchange_strong(requested, Loading, std::memory_order_acq_rel))
            list[n++] = &slot;
        else
            releaseHold(slot);
    }
    // In file order: a forward start and its read-ahead block are decoded
    // the way the file is laid out.
    std::sort(list, list + n, [](const Block* a, const Block* b) {
        return a->start.load(std::memory_order_relaxed) < b->start.load(std::memory_order_relaxed);
    });
    for (int i = 0; i < n; ++i) {
        if (!closing.load(std::memory_order_acquire))
            loadBlock(*list[i]);
        list[i]->state.store(Idle, std::memory_order_release);
        releaseHold(*list[i]);
    }
}

void AudioStreamingBuffer::setLength(int32_t frames)
{
    if (frames < 0)
        frames = 0;
    const int32_t entries = frames / BlockFrames + 1;
    std::lock_guard<std::mutex> hold(m_controlLock);
    BlockTable* current = m_table.load(std::memory_order_acquire);
    const bool growing = !current || frames > m_available.load(std::memory_order_acquire);
    if (!growing)
        m_available.store(frames, std::memory_order_release);
    if (!current || current->length != entries) {
        vyr::ref_ptr<BlockTable> fresh(new BlockTable(entries));
        if (current)
            for (int32_t b = 0; b < std::min(entries, current->length); ++b)
                fresh->entries[b].store(current->entries[b].load(std::memory_order_acquire),
                                        std::memory_order_relaxed);
        m_table.store(fresh.get(), std::memory_order_release);
        vyr::ref_ptr<vyr::refcounted> old = std::move(m_ownedTable);
        m_ownedTable.reset(fresh.get());
        retireTable(std::move(old));
    }
    if (growing)
        m_available.store(frames, std::memory_order_release);
}

void AudioStreamingBuffer::retireTable(vyr::ref_ptr<vyr::refcounted> table)
{
    if (!table)
        return;
    // The reading thread may be inside the old table until its current
    // buffer ends.
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->retire(std::move(table));
    else
        m_keptTables.push_back(std::move(table));
}

void AudioStreamingBuffer::setMarker(int marker, int32_t frame)
{
    if (marker < 0 || marker >= MarkerCount)
        return;
    std::lock_guard<std::mutex> hold(m_controlLock);
    // The new holds are taken before the old ones go, so a block that stays
    // pinned is never free for a moment.
    BlockRef current = findBlock(frame);
    BlockRef previous = adjacentBlock(current, false);
    BlockRef next = adjacentBlock(current, true);
    MarkerRefs& refs = m_markers[marker];
    refs.current = std::move(current);
    refs.previous = std::move(previous);
    refs.next = std::move(next);
    requestBlock(refs.current.get());
    requestBlock(refs.previous.get());
    requestBlock(refs.next.get());
}
