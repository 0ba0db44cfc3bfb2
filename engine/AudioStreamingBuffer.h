#pragma once
// A deck's window onto its decoded track: 32 slots of 44100 frames and one
// window of 88200 frames, all allocated and zeroed at construction, filled on
// demand by a worker thread that reads the track's AudioSource. The audio
// thread reads frames without ever waiting: a frame whose block is not in
// memory yet reads as silence while its load is requested.
//
//   vyr::ref_ptr<AudioStreamingBuffer> buffer(new AudioStreamingBuffer(source, device));
//   buffer->setLength(trackFrames);                 // loader: makes the frames readable
//   buffer->setMarker(3, cuePoint);                 // control thread: keep the cue's blocks resident
//   buffer->readInterpolated(pos, false, true, &l, &r);   // audio thread
//
// Threads. readFrame, readInterpolated, readWindow, keepAhead and isPending
// belong to one reading thread at a time (the audio thread): they take no
// lock, allocate nothing and wake the worker with a semaphore post. setMarker and setLength may run on any
// other thread (they are serialised among themselves). The hand-off is made of
// per-slot atomic words: a user count (a slot someone holds is never reused;
// a slot being reset is held exclusively by its resetter), a state word (idle,
// requested, loading, being reset), the frames present and the loaded flag. The
// block table is published through an atomic pointer; a table that setLength
// replaces goes to the Device's release queue, because the audio thread may
// still be reading it. The buffer itself must be released off the audio thread
// (its destructor stops the worker): owners retire it through the Device.
// The slots, the window and the source are counted apart from the buffer and
// held by the worker too: a worker whose read does not return (a file on a
// share that stopped answering) is waited for a short while only, then left
// to end by itself with everything it still fills and reads.

#include "engine/AudioSource.h"
#include "state/ZorletThread.h"
#include "state/refcounted.h"

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class Device;

class AudioStreamingBuffer : public virtual vyr::refcounted
{
public:
    static constexpr int32_t BlockFrames = 44100;
    static constexpr int32_t WindowFrames = 88200;
    static constexpr int MarkerCount = 9;
    static constexpr int SlotCount = 32;
    // A table entry naming no slot; also the window's index.
    static constexpr uint8_t Unmapped = 255;

    // Threaded: the worker thread runs from construction. Manual: no thread;
    // whoever drives the buffer calls serviceRequests() (tests, offline runs).
    enum class Worker { Threaded, Manual };

    // One slot or the window. Fields other threads read are atomics.
    struct Block
    {
        std::atomic<int32_t> start{-1};    // first frame, -1 = free
        std::atomic<int32_t> users{0};     // holders; ResetHold while being reset
        std::atomic<int32_t> state{0};     // Idle, Requested, Loading, Resetting
        std::atomic<int32_t> valid{0};     // frames present from start on
        std::atomic<int32_t> loaded{0};    // 1 once the worker read the block
        std::atomic<int32_t> readAt{-1};   // available frames when it was last read
        std::atomic<uint8_t> touched{0};   // the neighbour prefetch ran once
        int32_t frames = 0;                // capacity: BlockFrames or WindowFrames
        float* data = nullptr;             // frames left samples, then frames right samples
        uint8_t index = Unmapped;          // slot number, Unmapped for the window
    };

    // A counted hold on a block: while it lives the block is never reset.
    class BlockRef
    {
    public:
        BlockRef() noexcept = default;
        BlockRef(BlockRef&& o) noexcept : m_block(o.m_block) { o.m_block = nullptr; }
        BlockRef& operator=(BlockRef&& o) noexcept;
        BlockRef(const BlockRef&) = delete;
        BlockRef& operator=(const BlockRef&) = delete;
        ~BlockRef() { reset(); }

        Block* get() const noexcept { return m_block; }
        Block* operator->() const noexcept { return m_block; }
        explicit operator bool() const noexcept { return m_block != nullptr; }
        int32_t start() const noexcept { return m_block ? m_block->start.load(std::memory_order_acquire) : -1; }
        void reset() noexcept;

    private:
        friend class AudioStreamingBuffer;
        // Takes over a hold the caller already counted.
        explicit BlockRef(Block* adopted) noexcept : m_block(adopted) {}
        Block* m_block = nullptr;
    };

    // What the worker reads into; defined with the buffer's code.
    struct Store;

    // The worker: one pass over the requested blocks, then a wait for the
    // next request (a semaphore post, or one second).
    class StreamingThread final : public ZorletThread
    {
    public:
        // How long the buffer's end waits for a pass that is reading: a
        // block's read takes milliseconds, and a file that stopped answering
        // must not hold the quit.
        static constexpr int32_t StopWaitMs = 500;

        explicit StreamingThread(vyr::ref_ptr<Store> store);
        ~StreamingThread();
        // Ends the thread after its current pass and waits for it.
        void stop();
        // Asks the thread to end after its current read and waits up to
        // StopWaitMs for it; false when it is still reading then.
        bool stopSoon();
        // After a stopSoon that ran out: the thread is no longer waited for
        // and lets its system thread go as it ends; this object must outlive
        // it. False when the thread ended meanwhile (stop then joins it).
        bool abandon() noexcept;
        // Lock-free and allocation-free: the audio thread's way to ask for work.
        void wake() noexcept;

    protected:
        void run() override;

    private:
        enum Keeper : int32_t { Owned, Abandoned, Ended };
        void serve(Store& store);

        // Taken over by the thread as it starts, so that it holds the store
        // for as long as it runs.
        vyr::ref_ptr<Store> m_store;
        // Who joins the thread: the owner, or nobody once abandoned; the
        // thread marks its end here.
        std::atomic<int32_t> m_keeper{Owned};
        std::atomic<bool> m_stop{false};
        sem_t m_semaphore;
    };

    // device receives replaced block tables (none: they are kept until the
    // buffer goes).
    explicit AudioStreamingBuffer(vyr::ref_ptr<AudioSource> source, vyr::weak_ref<Device> device = {},
                                  Worker worker = Worker::Threaded);
    ~AudioStreamingBuffer() override;
    AudioStreamingBuffer(const AudioStreamingBuffer&) = delete;
    AudioStreamingBuffer& operator=(const AudioStreamingBuffer&) = delete;

    // ---- Any thread but the reading one
    // Frames [0, frames] become readable. The block table gets frames / 44100
    // + 1 entries; a table of a new size is swapped in with the blocks mapped
    // so far. frames below 0 count as 0.
    void setLength(int32_t frames);
    // Pins the blocks at, before and after frame for marker 0..8 (a frame
    // outside the track unpins), and requests them.
    void setMarker(int marker, int32_t frame);

    // ---- The reading thread (setMarker also uses them)
    // The block holding frame, mapped into a free slot when it is not yet:
    // held, or none outside the table or when every slot is held.
    BlockRef findBlock(int32_t frame);
    BlockRef adjacentBlock(const BlockRef& block, bool next);
    // Asks the worker to load the block, unless it is requested, loading or
    // being reset already.
    void requestBlock(Block* block) noexcept;
    // One frame. Outside [0, available frames]: silence, true. A block not
    // loaded yet: silence, true (its load requested). No slot free: silence,
    // false.
    bool readFrame(int32_t frame, bool backward, float* left, float* right)
    {
        // Nearly every read lands in the block read last, loaded, its
        // neighbours asked for: its samples are taken here without a call.
        if (const Block* block = m_recent.get()) {
            const int32_t start = block->start.load(std::memory_order_relaxed);
            if (frame >= start && block->touched.load(std::memory_order_relaxed) != 0
                && block->loaded.load(std::memory_order_acquire) == 1
                && frame - start < block->valid.load(std::memory_order_acquire)
                && frame <= m_available.load(std::memory_order_acquire)) {
                *left = block->data[frame - start];
                *right = block->data[block->frames + frame - start];
                return true;
            }
        }
        return readFrameThroughTable(frame, backward, left, right);
    }
    // A fractional frame: linear between two frames, or through four frames
    // (Catmull-Rom) when cubic. Negative frames give silence.
    void readInterpolated(double frame, bool backward, bool cubic, double* left, double* right)
    {
        if (!readWholeFrame(frame, backward, left, right))
            readBetweenFrames(frame, backward, cubic, left, right);
    }
    // readInterpolated of a whole frame (all a deck reads at its own pitch),
    // which needs no interpolation; false, reading nothing, for any other.
    bool readWholeFrame(double frame, bool backward, double* left, double* right)
    {
        if (!(frame >= 0.0 && frame < double(INT32_MAX - 2) && double(int32_t(frame)) == frame))
            return false;
        float l = 0.0f, r = 0.0f;
        readFrame(int32_t(frame), backward, &l, &r);
        *left = l;
        *right = r;
        return true;
    }
    // count (at most 88200) consecutive samples of channel 0 (left) or 1 from
    // frame on, or null when they are not in memory yet (a load is asked for
    // when they are outside the window); retry at the next pass. The pointer
    // is valid until this thread asks for another window.
    const float* readWindow(int channel, int32_t frame, int32_t count);
    // Keeps the block holding frame and the one after it in memory, asked
    // for, like a marker's: for a place the reader will move to without
    // reading its way there (where a deck playing backwards for the Reverse
    // effect lands on release), which the slots it reads meanwhile would
    // otherwise never load, or take back. Cheap while frame stays in the
    // kept block. A frame below 0 lets them go.
    void keepAhead(int32_t frame);
    // Whether the block holding frame sits in a slot, still to be read: its
    // audio is on the way. False once loaded, outside the track, and for a
    // block no slot took (nothing will arrive for it until someone asks).
    bool isPending(int32_t frame) const noexcept;

    // ---- The worker (or whoever drives a Manual buffer; any thread)
    // Loads the requested window and slots, slots in ascending frame order.
    void serviceRequests();

    int32_t availableFrames() const noexcept { return m_available.load(std::memory_order_acquire); }
    int32_t tableLength() const noexcept;
    // Successful requestBlock calls and window requests since construction.
    int64_t requestCount() const noexcept { return m_requests.load(std::memory_order_relaxed); }
    const vyr::ref_ptr<AudioSource>& source() const noexcept;

private:
    enum State : int32_t { Idle = 0, Requested = 1, Loading = 2, Resetting = 3 };
    // Added to a block's user count by the thread resetting it: no one else
    // can take a hold meanwhile.
    static constexpr int32_t ResetHold = 1 << 24;

    struct BlockTable;
    struct MarkerRefs
    {
        BlockRef current, previous, next;
    };

    // readFrame of a frame outside the block read last, or not in it yet.
    bool readFrameThroughTable(int32_t frame, bool backward, float* left, float* right);
    // readInterpolated of a frame that is not a whole one.
    void readBetweenFrames(double frame, bool backward, bool cubic, double* left, double* right);
    static bool acquire(Block& block) noexcept;
    static void releaseHold(Block& block) noexcept;
    static bool holds(const BlockRef& ref, int32_t frame) noexcept;
    // Takes a block exclusively and clears it (state Idle, start -1); false
    // when someone holds it or it is loading.
    bool resetExclusively(Block& block) noexcept;
    Block* reclaimSlot() noexcept;
    BlockRef blockAt(int32_t blockNumber);
    bool neighbourUnmapped(const Block& block, bool backward) const noexcept;
    void prefetch(Block* block);
    void requestRefill(Block& block, int32_t available) noexcept;
    void retireTable(vyr::ref_ptr<vyr::refcounted> table);
    // The worker could not be stopped in time: it is kept, never joined,
    // for as long as the process lives.
    static void leave(std::unique_ptr<StreamingThread> worker);

    // First: the members below name its parts, and it goes last.
    const vyr::ref_ptr<Store> m_store;
    const vyr::weak_ref<Device> m_device;
    Block (&m_slots)[SlotCount];
    Block& m_window;

    std::atomic<BlockTable*> m_table{nullptr};
    std::atomic<int32_t>& m_available;
    std::atomic<int64_t> m_requests{0};

    // The reading thread's holds.
    BlockRef m_recent, m_previousRecent, m_readAhead, m_readBehind;
    BlockRef m_kept, m_keptNext;

    // Control side, under m_controlLock.
    std::mutex m_controlLock;
    vyr::ref_ptr<vyr::refcounted> m_ownedTable;
    std::vector<vyr::ref_ptr<vyr::refcounted>> m_keptTables;
    MarkerRefs m_markers[MarkerCount];

    std::unique_ptr<StreamingThread> m_worker;
};
